// What a conversion came to, as one value that the windows and the command line read: GO's
// answer, and the judgement of a run once its script has ended. LogLines words it for the log;
// nothing else words a result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The four lines of the conversion script: unpack, overlay the skin, pack, clean up.
using ScriptLines = std::array<std::string, 4>;

// The line the log ends GO's script with once the script is started.
inline const std::string kDoneLine = "Done...!";

// What the proof found of a new dump.
struct NewDumpFigures {
  std::uint64_t size = 0;       // in bytes
  std::uint64_t entries = 0;    // the root included
  std::uint64_t from_skin = 0;  // what the skin brought: its files and the folders made for them
  // How many bytes longer than the old dump it is, when its file system outgrew the old dump's
  // tail of one repeated byte; else 0.
  std::uint64_t longer = 0;

  bool operator==(const NewDumpFigures&) const = default;
};

struct Outcome {
  enum class Kind {
    kRefused,          // GO refused: nothing written, nothing started
    kBusy,             // GO refused because a conversion runs in the program's folder
    kScriptUnwritten,  // GO could not write the script: nothing started; for the error box
    kNotStarted,       // GO wrote the script but could not start it
    kStarted,          // the script runs; its judgement follows once it has ended
    kWritten,          // judged: the proven new dump stands at New-Dump
    kFailed,           // judged: no new dump; an earlier one stays as it was
    kJudgedElsewhere,  // judged by another instance of the program, whose log holds the result
    kNotice,           // a word on the program's own files (a journal set aside): `reason`
  };
  Outcome() = default;
  explicit Outcome(Kind of) : kind(of) {}

  Kind kind = Kind::kRefused;
  // Why: what GO refused or could not do, the first difference a failed run showed.
  std::string reason;
  std::string aftermath;  // kFailed: what stays of the run, when anything does, as sentences
  std::optional<ScriptLines> script;  // the script GO composed
  // The run judged (kWritten, kFailed, kJudgedElsewhere), and who started it.
  std::string old_dump, new_dump, skin_dir;
  enum class Origin { kThisSession, kEarlierStart, kOtherInstance };
  Origin origin = Origin::kThisSession;
  NewDumpFigures figures;  // kWritten

  bool operator==(const Outcome&) const = default;
};

// Whether the outcome is a judgement of a run (written, failed, judged elsewhere).
bool IsJudgement(const Outcome& outcome);

// The log's lines for the outcome.
std::vector<std::string> LogLines(const Outcome& outcome);

// The log's lines for several outcomes, in order.
std::vector<std::string> LogLines(const std::vector<Outcome>& outcomes);

// What a window shows in a box once outcomes have come to an answer, so that it can be read
// whole, without scrolling the log: a new dump written (good news), or why GO refused or a run
// failed. Nothing while the only outcome is a started run, whose answer comes with its judgement.
struct Answer {
  bool good = false;  // an information box, else an error box
  std::string title;
  std::string text;
  std::string written;  // the new dump, when the answer is that it was written; else ""

  bool operator==(const Answer&) const = default;
};
std::optional<Answer> AnswerOf(const std::vector<Outcome>& outcomes);
