// The few operations the program takes from the operating system. One implementation per
// system (posix.cpp, win32.cpp), chosen by the build; callers never test for the system.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The characters at which a path's directory part ends: "/" on POSIX, "\\:" on Windows.
std::string_view DirectorySeparators();

// A form of an existing path that names the same file or directory and holds no blanks where
// the system keeps such a form; "" when the path is empty or does not exist.
std::string ShortPathName(const std::string& path);

// The full path of the running program file; "" when it cannot be found.
std::string ProgramFilePath();

// Starts a conversion script in a process of its own and keeps track of it.
class ScriptStarter {
 public:
  virtual ~ScriptStarter() = default;
  // Starts the script visibly and returns at once. "" when started, else the reason it was not.
  virtual std::string Start(const std::string& script_path) = 0;
  // Whether a script started by this starter still runs.
  virtual bool IsRunning() = 0;
};

// The system's own way of running a script. `program_dir` is the program's directory, where
// the program's companions lie (on POSIX the interpreter `runbat`).
std::unique_ptr<ScriptStarter> MakeSystemStarter(const std::string& program_dir);

}  // namespace platform
