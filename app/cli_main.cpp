// pelagrove-cli: one conversion from a command line, through the same session as the windows:
// GO's checks and script, the script started beside the program, the result line once it has
// been judged. The exit status tells the result, so that scripts and builds can use it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_options.h"
#include "platform/platform.h"
#include "platform/tool_support.h"
#include "script/session.h"
#include "script/shorten.h"

namespace {

enum ExitStatus { kWritten = 0, kFailed = 1, kRefused = 2, kUsage = 3 };

constexpr char kUsageLine[] = "Usage: pelagrove-cli [--quiet] [--] OLD-DUMP NEW-DUMP SKIN-DIR";

constexpr char kHelp[] =
    "Writes NEW-DUMP: the firmware dump OLD-DUMP with the skin folder SKIN-DIR over its\n"
    "usr/gp2x, as GO does in the pelagrove window. The four-line script run.bat is written\n"
    "beside this program and runs in this terminal; relative paths are taken against the\n"
    "current directory.\n"
    "\n"
    "  --quiet    print only the result line (or the line saying why GO refused)\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "  --         end of the options: a path after it may start with '-'\n"
    "\n"
    "Exit status: 0 the new dump was written, 1 the conversion failed (an earlier new dump stays\n"
    "as it was), 2 GO refused and nothing was written, 3 a usage error.\n";

// The time between two looks at the running script: short beside any conversion, long beside
// the look itself (a lock test).
constexpr auto kPollInterval = std::chrono::milliseconds(10);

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

// Quiet, only a result line is printed: of a judgement, the verdict; of GO, its refusal.
void Show(const Outcome& outcome, bool quiet) {
  const std::vector<std::string> lines = LogLines(outcome);
  if (!quiet)
    for (const std::string& line : lines) PrintLine(line);
  else if (!lines.empty() && outcome.kind != Outcome::Kind::kStarted &&
           outcome.kind != Outcome::Kind::kScriptUnwritten)
    PrintLine(lines.back());
  if (outcome.kind == Outcome::Kind::kScriptUnwritten) PrintError(outcome.reason);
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
  ConversionSession session(base_dir, platform::MakeConsoleStarter(base_dir, !options.quiet));
  const std::vector<Outcome> go =
      session.Go(options.paths[0], options.paths[1], options.paths[2]);
  for (const Outcome& outcome : go) Show(outcome, options.quiet);
  if (go.back().kind != Outcome::Kind::kStarted) return kRefused;

  Outcome::Kind verdict = Outcome::Kind::kFailed;
  while (session.Waiting()) {
    const std::vector<Outcome> outcomes = session.Poll();
    if (outcomes.empty()) std::this_thread::sleep_for(kPollInterval);
    for (const Outcome& outcome : outcomes) {
      Show(outcome, options.quiet);
      if (IsJudgement(outcome)) verdict = outcome.kind;
    }
  }
  return verdict == Outcome::Kind::kWritten ? kWritten : kFailed;
}
