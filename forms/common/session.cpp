#include "forms/common/session.h"

#include <utility>

#include "script/journal.h"

namespace {

// Judges a conversion whose script has ended; the judgement is this session's only when it
// takes the journal, since another instance of the program may judge the same run.
std::vector<std::string> Judge(const StartedConversion& conversion) {
  if (!TakeJournal(conversion.base_dir)) return {};
  std::vector<std::string> lines;
  if (conversion.from_journal)
    lines.push_back("A conversion started before the program last started has ended: " +
                    conversion.old_dump + " with the skin " + conversion.skin_dir + " into " +
                    conversion.new_dump + ".");
  lines.push_back(FinishConversion(conversion));
  DropJournal(conversion.base_dir);
  return lines;
}

}  // namespace

ConversionSession::ConversionSession(std::string base_dir,
                                     std::unique_ptr<platform::ScriptStarter> starter)
    : base_dir_(std::move(base_dir)), starter_(std::move(starter)) {
  StartedConversion journaled;
  if (std::string ignored; ReadJournal(base_dir_, &journaled, &ignored))
    conversion_ = std::move(journaled);
}

ConversionSession::~ConversionSession() {
  // A judgement under way finishes: it may be putting an earlier dump back.
  if (judgement_.valid()) judgement_.wait();
}

bool ConversionSession::ScriptRuns() {
  return starter_->IsRunning() || platform::ScriptIsRunning(base_dir_ + kScriptFileName);
}

void ConversionSession::JudgeNow() {
  if (judgement_.valid()) judgement_.wait();
  judgement_ = {};
  if (conversion_ && !ScriptRuns()) Judge(*std::exchange(conversion_, std::nullopt));
}

GoView ConversionSession::Go(const std::string& old_dump, const std::string& new_dump,
                             const std::string& skin_dir) {
  JudgeNow();
  GoOutcome outcome = RunGo(base_dir_, old_dump, new_dump, skin_dir, *starter_);
  if (outcome.conversion) conversion_ = std::move(outcome.conversion);
  return {std::move(outcome.log), std::move(outcome.error)};
}

std::vector<std::string> ConversionSession::Poll() {
  if (judgement_.valid()) {
    if (judgement_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    return judgement_.get();
  }
  if (!conversion_ || ScriptRuns()) return {};
  judgement_ = std::async(std::launch::async, Judge, *std::exchange(conversion_, std::nullopt));
  return {};
}
