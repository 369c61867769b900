#include "script/session.h"

#include <utility>

#include "script/judgement.h"

namespace {

// Whether the journal is this conversion's: its staged file, the one GO made for it.
bool SameRun(const StartedConversion& a, const StartedConversion& b) {
  return a.new_dump == b.new_dump && a.staged.SameFileAs(b.staged);
}

// Judges a conversion whose script has ended. Nothing while another instance of the program holds
// the folder's claim (it judges, or runs a script): then ask again later. The verdict is kept in
// the journal until it has been shown, so that a judgement cut short is made again, and one made
// as the program closed is shown at the next start.
std::optional<Outcome> Judge(const StartedConversion& conversion) {
  const RunFolder run(conversion.base_dir);
  const auto claim = run.Claim();
  if (!claim) return std::nullopt;
  StartedConversion journaled;
  if (std::string why;
      run.ReadJournal(&journaled, &why) != RunFolder::Journal::kRead ||
      !SameRun(journaled, conversion))
    return Outcome(Outcome::Kind::kJudgedElsewhere);
  if (!journaled.verdict) {
    journaled.verdict = FinishConversion(conversion);
    std::string ignored;  // unkept, it is still shown now; only a later start misses it
    run.WriteJournal(journaled, &ignored);
  }
  return journaled.verdict;
}

// The verdict has been shown: the journal goes, while it is still that run's.
void DropShownJournal(const StartedConversion& conversion) {
  const RunFolder run(conversion.base_dir);
  const auto claim = run.Claim();
  StartedConversion journaled;
  std::string why;
  if (claim && run.ReadJournal(&journaled, &why) == RunFolder::Journal::kRead &&
      SameRun(journaled, conversion))
    run.DropJournal();
}

}  // namespace

ConversionSession::ConversionSession(ProgramFolders folders,
                                     std::unique_ptr<platform::ScriptStarter> starter)
    : folders_(std::move(folders)), starter_(std::move(starter)) {
  TakeUpJournal(Outcome::Origin::kEarlierStart, &unshown_);
}

ConversionSession::~ConversionSession() {
  if (judgement_.valid()) judgement_.wait();
}

bool ConversionSession::ScriptRuns() { return ConversionRuns(RunFolder(folders_.run), *starter_); }

void ConversionSession::TakeUpJournal(Outcome::Origin origin, std::vector<Outcome>* shown) {
  if (!folders_.unusable.empty()) return;  // what lies there is not the user's to trust
  const RunFolder run(folders_.run);
  StartedConversion journaled;
  std::string why;
  switch (run.ReadJournal(&journaled, &why)) {
    case RunFolder::Journal::kNone:
      return;
    case RunFolder::Journal::kUnreadable:
      shown->push_back(run.SetJournalAside(why));
      return;
    case RunFolder::Journal::kRead:
      // A run whose program still lives is that program's to judge and to show.
      if (!journaled.verdict && StagedHeldByItsRun(journaled)) return;
      conversion_ = std::move(journaled);
      origin_ = origin;
  }
}

void ConversionSession::Judged(Outcome outcome, std::vector<Outcome>* shown) {
  if (outcome.kind != Outcome::Kind::kJudgedElsewhere) {
    outcome.old_dump = conversion_->old_dump;
    outcome.new_dump = conversion_->new_dump;
    outcome.skin_dir = conversion_->skin_dir;
    outcome.origin = origin_;
  }
  shown->push_back(std::move(outcome));
  DropShownJournal(*conversion_);
  conversion_.reset();
}

void ConversionSession::JudgeNow(std::vector<Outcome>* shown) {
  if (judgement_.valid()) {
    if (std::optional<Outcome> outcome = judgement_.get()) Judged(std::move(*outcome), shown);
  }
  if (!conversion_ || ScriptRuns()) return;
  if (std::optional<Outcome> outcome = Judge(*conversion_)) Judged(std::move(*outcome), shown);
}

std::vector<Outcome> ConversionSession::Go(const std::string& old_dump,
                                           const std::string& new_dump,
                                           const std::string& skin_dir) {
  std::vector<Outcome> shown = std::exchange(unshown_, {});
  JudgeNow(&shown);
  // A run that another instance started and left unjudged (its window closed): judged here, so
  // that its verdict is shown and its staged file does not stand in the way.
  if (!conversion_) {
    TakeUpJournal(Outcome::Origin::kOtherInstance, &shown);
    JudgeNow(&shown);
  }
  GoOutcome go = RunGo(folders_, old_dump, new_dump, skin_dir, *starter_);
  if (go.conversion && !conversion_) {
    conversion_ = std::move(go.conversion);
    origin_ = Outcome::Origin::kThisSession;
  }
  shown.push_back(std::move(go.outcome));
  return shown;
}

std::vector<Outcome> ConversionSession::Poll() {
  std::vector<Outcome> shown = std::exchange(unshown_, {});
  if (!shown.empty()) return shown;
  if (judgement_.valid()) {
    if (judgement_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    if (std::optional<Outcome> outcome = judgement_.get()) Judged(std::move(*outcome), &shown);
    return shown;
  }
  if (!conversion_ || ScriptRuns()) return {};
  judgement_ = std::async(std::launch::async, Judge, *conversion_);
  return {};
}
