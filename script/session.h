// One conversion session, whatever shows it: GO with the three field texts, and the waiting for
// the started conversion's judgement. A window shows what Go returns and asks Poll every
// kPollIntervalMs while Waiting(); the command line runs the same session without a window.
// Every judgement made is given to whoever asks: a run's own session, or, when that one is gone,
// the next session on the same folder. A verdict stays on the disk until the caller says it has
// shown it (Shown), so that no kill, at any moment, loses one.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/conversion.h"
#include "script/outcome.h"

class ConversionSession {
 public:
  // How often a window asks Poll while a conversion waits for its result.
  static constexpr int kPollIntervalMs = 250;

  // Conversions run with the tools and in the run's folder of `folders`, and start through
  // `starter`. A conversion that an earlier start of the program began and never judged (its
  // journal is there) waits from the start, as one GO started: closing the window during a run
  // is safe.
  ConversionSession(ProgramFolders folders, std::unique_ptr<platform::ScriptStarter> starter);
  // A judgement under way finishes first; its verdict is kept for the next session.
  ~ConversionSession();

  // GO. What it has to show, in order: the judgement of any conversion in the folder whose
  // script has ended meanwhile (judging it is what puts its proven dump in place, or removes its
  // staged file), then GO's own outcome. One that still runs makes GO refuse.
  std::vector<Outcome> Go(const std::string& old_dump, const std::string& new_dump,
                          const std::string& skin_dir);

  // What there is to show since last asked: a journal found unreadable and set aside, then the
  // judgement of the conversion that waits, once its script has ended and it has been judged on
  // a thread of its own (so that a window stays responsive). Each is given once.
  std::vector<Outcome> Poll();

  // The caller has shown the user everything Go and Poll gave so far (on a terminal, or in the
  // log and the box): the verdicts among it need not be kept any longer.
  void Shown();

  // Whether a conversion waits for its judgement, or something waits to be shown.
  bool Waiting() const {
    return conversion_.has_value() || judgement_.valid() || !unshown_.empty();
  }

  const ProgramFolders& folders() const { return folders_; }

 private:
  bool ScriptRuns();
  // Takes up a conversion the folder's journal records that nobody here started; what it has to
  // show at once (a journal set aside, a verdict kept) goes to `shown`.
  void TakeUpJournal(Outcome::Origin origin, std::vector<Outcome>* shown);
  // Judges the ended conversion on this thread, as GO needs it done before it goes on.
  void JudgeNow(std::vector<Outcome>* shown);
  // Done with the conversion once it has been judged, here or elsewhere: `outcome` is shown.
  void Judged(Outcome outcome, std::vector<Outcome>* shown);
  // Hands outcomes to the caller: the verdicts judged so far are the caller's to show.
  std::vector<Outcome> Given(std::vector<Outcome> outcomes);

  ProgramFolders folders_;
  // One starter for the session's whole life, so that GO can tell that its last script runs.
  std::unique_ptr<platform::ScriptStarter> starter_;
  std::optional<StartedConversion> conversion_;  // until it has been judged
  Outcome::Origin origin_ = Outcome::Origin::kThisSession;
  std::future<std::optional<Outcome>> judgement_;
  std::vector<Outcome> unshown_;
  std::vector<StartedConversion> to_drop_;  // runs whose verdicts are not given yet
  std::vector<StartedConversion> shown_;    // runs whose verdicts were given, not yet shown
};
