// One conversion session, whatever shows it: GO with the three field texts, and the waiting for
// the started conversion's result. A window shows what Go returns and asks Poll every
// kPollIntervalMs while Waiting(); a console program can run the same session without a window.
#pragma once

#include <future>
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

  // Conversions run in `base_dir`, the program's folder, and start through `starter`. A
  // conversion that an earlier start of the program began and never judged (its journal is
  // there) waits from the start, as one GO started: closing the window during a run is safe.
  ConversionSession(std::string base_dir, std::unique_ptr<platform::ScriptStarter> starter);
  ~ConversionSession();

  // GO. A conversion whose script has ended meanwhile is judged first: judging it is what puts
  // its proven dump in place, or removes its staged file. One that still runs makes GO refuse.
  GoView Go(const std::string& old_dump, const std::string& new_dump, const std::string& skin_dir);

  // The lines for the log once the conversion that waits has been judged: its result line, after
  // a line naming the conversion when an earlier start of the program began it; or the line
  // saying that another instance judged it. Before them, once, the line saying that a journal
  // found at start could not be read and was set aside. Given once;
  // nothing while its script runs or its judgement, which runs on a thread of its own so that a
  // window stays responsive, is under way.
  std::vector<std::string> Poll();

  // Whether a conversion waits for its result, or a line waits to be shown.
  bool Waiting() const {
    return conversion_.has_value() || judgement_.valid() || !unshown_.empty();
  }

  const std::string& base_dir() const { return base_dir_; }

 private:
  bool ScriptRuns();
  // Judges the ended conversion on this thread, as GO needs it done before it goes on.
  void JudgeNow();
  // Done with the conversion once it has been judged, here or elsewhere.
  void Judged(std::optional<std::vector<std::string>> lines);

  std::string base_dir_;
  // One starter for the session's whole life, so that GO can tell that its last script runs.
  std::unique_ptr<platform::ScriptStarter> starter_;
  std::optional<StartedConversion> conversion_;  // until it has been judged
  std::future<std::optional<std::vector<std::string>>> judgement_;
  std::vector<std::string> unshown_;
};
