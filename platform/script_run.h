// Running a conversion script: the bytes the interpreter reads, starting the script and telling
// whether one runs, and the claim that keeps two conversions out of one folder. The files of a
// run are named by the caller; this layer only knows how the system runs and locks them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A conversion script and the files of its run that the system's side needs.
struct ScriptRun {
  std::string script;  // the script file
  std::string lock;    // the run's claim (ClaimRun): held while the run lives
  std::string input;   // Windows: the script's input, xcopy's answers, written here
  // Variables the script's programs get besides the program's own environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

// The script's text as the command interpreter reads it from the file, into `bytes`: the same
// bytes on POSIX, the console (OEM) code page on Windows. False when a character cannot be
// carried.
bool ScriptFileBytes(const std::string& text, std::string* bytes, std::string* err);

// Whether the script of `run` is being run now, or a program it started still runs (it holds the
// run's claim), by whichever instance of the program started it.
bool ScriptIsRunning(const ScriptRun& run);

// Holds the program's folder for one conversion: while the claim lives, and afterwards while the
// script started under it runs (the started process inherits it), no other claim on the same
// folder succeeds, in this program or in another instance of it.
class RunClaim {
 public:
  virtual ~RunClaim() = default;
};

// nullptr when a conversion holds `run`'s claim already, or runs its script (or the claim cannot
// be made).
std::unique_ptr<RunClaim> ClaimRun(const ScriptRun& run);

// Starts a conversion script in a process of its own and keeps track of it.
class ScriptStarter {
 public:
  virtual ~ScriptStarter() = default;
  // Starts the script visibly and returns at once; false with why it was not started.
  virtual bool StartScript(const ScriptRun& run, std::string* err) = 0;
  // Whether the script this starter started last still runs.
  virtual bool IsRunning() = 0;
};

// The system's own way of running a script. `program_dir` is the program's directory, where
// the program's companions lie (on POSIX the interpreter `runbat`).
std::unique_ptr<ScriptStarter> MakeSystemStarter(const std::string& program_dir);

// The same, for a console program: the script runs attached to the program's own terminal or
// console instead of a window of its own, and prints to its standard error, so that the program's
// standard output holds its own words alone; with `show_output` false what it prints goes
// nowhere. Claims, locks and the script's input are as with the system's starter.
std::unique_ptr<ScriptStarter> MakeConsoleStarter(const std::string& program_dir, bool show_output);

}  // namespace platform
