// pelagrove-cli: one conversion from a command line, through the same session as the windows:
// GO's checks and script, the script started beside the program, the result line once it has
// been judged. The exit status tells the result, so that scripts and builds can use it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/cli_options.h"
#include "platform/platform.h"
#include "platform/tool_support.h"
#include "script/session.h"
#include "script/shorten.h"

namespace {

enum ExitStatus { kWritten = 0, kFailed = 1, kRefused = 2, kUsage = 3, kBusy = 4 };

constexpr char kUsageLine[] =
    "Usage: pelagrove-cli [-q|--quiet] [--wait] [--] OLD-DUMP NEW-DUMP SKIN-DIR";

constexpr char kHelp[] =
    "Writes NEW-DUMP: the firmware dump OLD-DUMP with the skin folder SKIN-DIR over its\n"
    "usr/gp2x, as GO does in the pelagrove window. The four-line script run.bat runs in this\n"
    "terminal, which shows its lines as they run; relative paths are taken against the current\n"
    "directory. The result line goes to the standard output when the new dump was written,\n"
    "else to the standard error, with why GO refused or the conversion failed.\n"
    "\n"
    "The run's files (run.bat, run.log, run.journal, the work folder cramfs) lie in this\n"
    "program's folder where you may write there, else in your folder for its runs: on Linux\n"
    "$XDG_STATE_HOME/pelagrove or ~/.local/state/pelagrove, on Windows\n"
    "%LOCALAPPDATA%\\Pelagrove.\n"
    "\n"
    "  -q, --quiet  show nothing of the script's run, only the result line\n"
    "  --wait       when a conversion runs in the program's folder, wait until it has ended\n"
    "               instead of refusing\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "  --           end of the options: a path after it may start with '-'\n"
    "\n"
    "Exit status: 0 the new dump was written, 1 the conversion failed (an earlier new dump stays\n"
    "as it was), 2 GO refused and nothing was written, 3 a usage error, 4 a conversion runs in\n"
    "the program's folder (try again later, or use --wait).\n";

// The time between two looks at the running script: short beside any conversion, long beside
// the look itself (a lock test).
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// The time between two GOs while another conversion runs in the program's folder.
constexpr auto kWaitInterval = std::chrono::milliseconds(250);

// The script prints to the same terminal: what the program printed comes first (Print flushes).
void PrintLine(const std::string& line) { platform::Print(stdout, line + "\n"); }

void PrintError(const std::string& line) {
  platform::Print(stderr, "pelagrove-cli: " + line + "\n");
}

// The arguments after the program's name, as UTF-8 on Windows, where they are read in UTF-16.
std::vector<std::string> Arguments(int argc, char* argv[]) {
  std::vector<std::string> arguments;
  const std::vector<std::filesystem::path> all = platform::ProgramArguments(argc, argv);
  for (size_t i = 1; i < all.size(); ++i) arguments.push_back(platform::NarrowPath(all[i]));
  return arguments;
}

// Only a written new dump goes to the standard output; GO's refusals, failures and words on
// other conversions go to the standard error. The script's lines are the interpreter's to show.
void Show(const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::kStarted) return;
  if (outcome.kind == Outcome::Kind::kScriptUnwritten ||
      outcome.kind == Outcome::Kind::kNotStarted) {
    PrintError(outcome.reason);
    return;
  }
  for (const std::string& line : LogLines(outcome)) {
    if (outcome.kind == Outcome::Kind::kWritten && outcome.origin == Outcome::Origin::kThisSession)
      PrintLine(line);
    else
      platform::Print(stderr, line + "\n");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  CliOptions options;
  std::string why;
  if (!ParseCliArguments(Arguments(argc, argv), &options, &why)) {
    PrintError(why + "\n" + kUsageLine);
    return kUsage;
  }
  if (options.help) {
    platform::Print(stdout, std::string(kUsageLine) + "\n\n" + kHelp);
    return kWritten;
  }
  if (options.version) {
    PrintLine(std::string("pelagrove-cli ") + PELAGROVE_VERSION);
    return kWritten;
  }

  const std::string base_dir = BaseDirOf(platform::ProgramFilePath());
  ConversionSession session(FoldersFor(base_dir),
                            platform::MakeConsoleStarter(base_dir, !options.quiet));
  std::vector<Outcome> go;
  for (bool told = false;; std::this_thread::sleep_for(kWaitInterval)) {
    go = session.Go(options.paths[0], options.paths[1], options.paths[2]);
    if (go.back().kind != Outcome::Kind::kBusy || !options.wait) break;
    go.pop_back();
    for (const Outcome& outcome : go) Show(outcome);
    session.Shown();
    if (!std::exchange(told, true)) PrintError("waiting until the conversion that runs ends");
  }
  for (const Outcome& outcome : go) Show(outcome);
  session.Shown();
  switch (go.back().kind) {
    case Outcome::Kind::kStarted:
      break;
    case Outcome::Kind::kBusy:
      return kBusy;
    default:
      return kRefused;
  }

  Outcome::Kind verdict = Outcome::Kind::kFailed;
  while (session.Waiting()) {
    const std::vector<Outcome> outcomes = session.Poll();
    if (outcomes.empty()) std::this_thread::sleep_for(kPollInterval);
    for (const Outcome& outcome : outcomes) {
      Show(outcome);
      if (IsJudgement(outcome) && outcome.origin == Outcome::Origin::kThisSession)
        verdict = outcome.kind;
    }
    session.Shown();
  }
  return verdict == Outcome::Kind::kWritten ? kWritten : kFailed;
}
