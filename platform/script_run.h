// Running a conversion script: the bytes the interpreter reads, starting the script and telling
// whether one runs, and the claim that keeps two conversions out of one folder.
#pragma once

#include <memory>
#include <string>

namespace platform {

// The script's text as the command interpreter reads it from the file, into `bytes`: the same
// bytes on POSIX, the console (OEM) code page on Windows. False when a character cannot be
// carried.
bool ScriptFileBytes(const std::string& text, std::string* bytes, std::string* err);

// Whether a conversion script at `script_path` is being run now, or a program it started still
// runs (it holds the run's claim, see ClaimRun), by whichever instance of the program started it.
bool ScriptIsRunning(const std::string& script_path);

// Holds the program's folder for one conversion: while the claim lives, and afterwards while the
// script started under it runs (the started process inherits it), no other claim on the same
// folder succeeds, in this program or in another instance of it.
class RunClaim {
 public:
  virtual ~RunClaim() = default;
};

// nullptr when a conversion in `base_dir` holds it already (or the claim cannot be made).
std::unique_ptr<RunClaim> ClaimRun(const std::string& base_dir);

// Starts a conversion script in a process of its own and keeps track of it.
class ScriptStarter {
 public:
  virtual ~ScriptStarter() = default;
  // Starts the script visibly and returns at once; false with why it was not started.
  virtual bool StartScript(const std::string& script_path, std::string* err) = 0;
  // Whether the script this starter started last still runs.
  virtual bool IsRunning() = 0;
};

// The system's own way of running a script. `program_dir` is the program's directory, where
// the program's companions lie (on POSIX the interpreter `runbat`).
std::unique_ptr<ScriptStarter> MakeSystemStarter(const std::string& program_dir);

// The same, for a console program: the script runs attached to the program's own terminal or
// console instead of a window of its own, and prints there; with `show_output` false what it
// prints goes nowhere. Claims, locks and the script's input are as with the system's starter.
std::unique_ptr<ScriptStarter> MakeConsoleStarter(const std::string& program_dir, bool show_output);

// The lock file beside the script at `script_path`, which a run's claim holds.
std::string RunLockBeside(const std::string& script_path);

// The record beside the script at `script_path` where its packer tells which file it wrote;
// both starters name it to the script's programs in the variable kWrittenRecordVariable.
std::string WrittenRecordBeside(const std::string& script_path);

}  // namespace platform
