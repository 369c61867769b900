// One conversion session, whatever shows it: GO with the three field texts, and the waiting for
// the started conversion's result. A window shows what Go returns and asks Poll every
// kPollIntervalMs while Waiting(); a console program can run the same session without a window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/conversion.h"

// What GO has to show.
struct GoView {
  std::vector<std::string> log;      // the log's new lines, in place of all it held
  std::optional<std::string> error;  // for the error box: the script could not be written
};

class ConversionSession {
 public:
  // How often a window asks Poll while a conversion waits for its result.
  static constexpr int kPollIntervalMs = 250;

  // Conversions run in `base_dir`, the program's folder, and start through `starter`.
  ConversionSession(std::string base_dir, std::unique_ptr<platform::ScriptStarter> starter);

  // GO. A conversion whose script has ended meanwhile is judged first: judging it is what puts
  // an earlier dump back after a failure. One that still runs makes GO refuse.
  GoView Go(const std::string& old_dump, const std::string& new_dump, const std::string& skin_dir);

  // The result line of the conversion GO started, once its script has ended: given once, then
  // nothing waits any more. nullopt while the script runs or when nothing waits.
  std::optional<std::string> Poll();

  // Whether a conversion GO started waits for its result.
  bool Waiting() const { return conversion_.has_value(); }

 private:
  std::string base_dir_;
  // One starter for the session's whole life, so that GO can tell that its last script runs.
  std::unique_ptr<platform::ScriptStarter> starter_;
  std::optional<StartedConversion> conversion_;
};
