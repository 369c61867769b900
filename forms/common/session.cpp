#include "forms/common/session.h"

#include <utility>

#include "script/journal.h"

namespace {

const std::string kJudgedElsewhere =
    "Another instance of the program judged this conversion; its log holds the result line.";

// Whether the journal is this conversion's: its staged file, the one GO made for it.
bool SameRun(const StartedConversion& a, const StartedConversion& b) {
  return a.new_dump == b.new_dump && a.staged.SameFileAs(b.staged);
}

// Judges a conversion whose script has ended. Nothing while another instance of the program holds
// the folder's claim (it judges, or runs a script): then ask again later. The journal stays until
// the judgement is done, so that one cut short is made again at the next start.
std::optional<std::vector<std::string>> Judge(const StartedConversion& conversion) {
  const auto claim = platform::ClaimRun(conversion.base_dir);
  if (!claim) return std::nullopt;
  StartedConversion journaled;
  if (std::string why;
      !ReadJournal(conversion.base_dir, &journaled, &why) || !SameRun(journaled, conversion))
    return std::vector<std::string>{kJudgedElsewhere};
  std::vector<std::string> lines;
  if (conversion.from_journal)
    lines.push_back(
        "A conversion started before the program last started has ended: " + conversion.old_dump +
        " with the skin " + conversion.skin_dir + " into " + conversion.new_dump + ".");
  lines.push_back(FinishConversion(conversion));
  DropJournal(conversion.base_dir);
  return lines;
}

}  // namespace

ConversionSession::ConversionSession(std::string base_dir,
                                     std::unique_ptr<platform::ScriptStarter> starter)
    : base_dir_(std::move(base_dir)), starter_(std::move(starter)) {
  StartedConversion journaled;
  if (std::string why; ReadJournal(base_dir_, &journaled, &why))
    conversion_ = std::move(journaled);
  else if (!why.empty())
    unshown_.push_back(SetJournalAside(base_dir_, why));
}

ConversionSession::~ConversionSession() {
  // A judgement under way finishes: it may be putting the proven dump in place.
  if (judgement_.valid()) judgement_.wait();
}

bool ConversionSession::ScriptRuns() {
  return starter_->IsRunning() || platform::ScriptIsRunning(base_dir_ + kScriptFileName);
}

void ConversionSession::Judged(std::optional<std::vector<std::string>> lines) {
  if (lines) conversion_.reset();
}

void ConversionSession::JudgeNow() {
  if (judgement_.valid()) Judged(judgement_.get());
  if (conversion_ && !ScriptRuns()) Judged(Judge(*conversion_));
}

GoView ConversionSession::Go(const std::string& old_dump, const std::string& new_dump,
                             const std::string& skin_dir) {
  JudgeNow();
  unshown_.clear();
  GoOutcome outcome = RunGo(base_dir_, old_dump, new_dump, skin_dir, *starter_);
  if (outcome.conversion) conversion_ = std::move(outcome.conversion);
  return {std::move(outcome.log), std::move(outcome.error)};
}

std::vector<std::string> ConversionSession::Poll() {
  if (!unshown_.empty()) return std::exchange(unshown_, {});
  if (judgement_.valid()) {
    if (judgement_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    std::optional<std::vector<std::string>> lines = judgement_.get();
    std::vector<std::string> shown = lines.value_or(std::vector<std::string>{});
    Judged(std::move(lines));
    return shown;
  }
  if (!conversion_ || ScriptRuns()) return {};
  judgement_ = std::async(std::launch::async, Judge, *conversion_);
  return {};
}
