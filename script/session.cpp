#include "script/session.h"

#include <utility>

#include "script/judgement.h"

namespace {

// Judges a conversion whose script has ended. Nothing while another instance of the program holds
// the folder's claim (it judges, or runs a script): then ask again later. The verdict is kept in
// the journal until it has been shown, so that a judgement cut short is made again, and one made
// as the program closed is shown at the next start.
std::optional<Outcome> Judge(const StartedConversion& conversion) {
  const RunFolder run(conversion.base_dir);
  // Nothing is read or written in a folder that took the place of the run's.
  if (std::string why; !run.IsFolderOf(conversion, &why)) {
    Outcome failed(Outcome::Kind::kFailed);
    failed.reason = why;
    failed.aftermath = DropStagedOfLostRun(conversion);
    return failed;
  }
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

// A verdict kept in a journal, as shown.
Outcome KeptVerdict(const StartedConversion& conversion, Outcome::Origin origin) {
  Outcome outcome = *conversion.verdict;
  outcome.old_dump = conversion.old_dump;
  outcome.new_dump = conversion.new_dump;
  outcome.skin_dir = conversion.skin_dir;
  outcome.origin = origin;
  return outcome;
}

}  // namespace

ConversionSession::ConversionSession(ProgramFolders folders,
                                     std::unique_ptr<platform::ScriptStarter> starter)
    : folders_(std::move(folders)), starter_(std::move(starter)) {
  // Verdicts that a GO of an earlier start judged, then never showed.
  if (folders_.unusable.empty())
    for (StartedConversion& kept : RunFolder(folders_.run).KeptVerdicts()) {
      unshown_.push_back(KeptVerdict(kept, Outcome::Origin::kEarlierStart));
      to_drop_.push_back(std::move(kept));
    }
  TakeUpJournal(Outcome::Origin::kEarlierStart, &unshown_);
}

void ConversionSession::Shown() {
  for (const StartedConversion& run : std::exchange(shown_, {})) {
    const RunFolder folder(run.base_dir);
    // Only in the run's own folder, and only while no other instance holds it.
    std::string ignored;
    if (!folder.IsFolderOf(run, &ignored)) continue;
    if (const auto claim = folder.Claim()) folder.DropShownVerdict(run);
  }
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
      // A verdict this session has given already stays in the journal until shown.
      for (const auto* given : {&to_drop_, &shown_})
        for (const StartedConversion& run : *given)
          if (SameRun(run, journaled)) return;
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
  // Kept in the journal until whoever asked has shown it.
  const bool kept = outcome.kind != Outcome::Kind::kJudgedElsewhere;
  shown->push_back(std::move(outcome));
  if (kept) to_drop_.push_back(std::move(*conversion_));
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
  return Given(std::move(shown));
}

std::vector<Outcome> ConversionSession::Given(std::vector<Outcome> outcomes) {
  // What is given now is shown before the caller asks again: its verdicts may go once it says so.
  shown_.insert(shown_.end(), std::make_move_iterator(to_drop_.begin()),
                std::make_move_iterator(to_drop_.end()));
  to_drop_.clear();
  return outcomes;
}

std::vector<Outcome> ConversionSession::Poll() {
  std::vector<Outcome> shown = std::exchange(unshown_, {});
  if (!shown.empty()) return Given(std::move(shown));
  if (judgement_.valid()) {
    if (judgement_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    if (std::optional<Outcome> outcome = judgement_.get()) Judged(std::move(*outcome), &shown);
    return Given(std::move(shown));
  }
  if (!conversion_ || ScriptRuns()) return {};
  judgement_ = std::async(std::launch::async, Judge, *conversion_);
  return {};
}
