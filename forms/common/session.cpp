#include "forms/common/session.h"

#include <utility>

ConversionSession::ConversionSession(std::string base_dir,
                                     std::unique_ptr<platform::ScriptStarter> starter)
    : base_dir_(std::move(base_dir)), starter_(std::move(starter)) {}

GoView ConversionSession::Go(const std::string& old_dump, const std::string& new_dump,
                             const std::string& skin_dir) {
  Poll();
  GoOutcome outcome = RunGo(base_dir_, old_dump, new_dump, skin_dir, *starter_);
  if (outcome.conversion) conversion_ = std::move(outcome.conversion);
  return {std::move(outcome.log), std::move(outcome.error)};
}

std::optional<std::string> ConversionSession::Poll() {
  if (!conversion_ || starter_->IsRunning()) return std::nullopt;
  const StartedConversion ended = *std::exchange(conversion_, std::nullopt);
  return FinishConversion(ended);
}
