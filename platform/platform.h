// The operations and facts the program takes from the operating system. One implementation per
// system (posix.cpp, win32.cpp), chosen by the build; callers never test for the system.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The characters at which a path's directory part ends: "/" on POSIX, "\\:" on Windows.
std::string_view DirectorySeparators();

// The separator the system writes between a folder and a name in it: '/' or '\\'.
char DirectorySeparator();

// Whether a backslash separates directories (Windows) rather than being a name's character.
bool BackslashSeparatesDirectories();

// Whether the file system takes names without regard to case (Windows).
bool FileNamesIgnoreCase();

// The path as std::filesystem must be given it to reach the file that the system's own calls
// and the tools reach by the same bytes, and back. On Windows the bytes are in the ANSI code
// page, which std::filesystem would otherwise take byte by byte.
std::filesystem::path NativePath(const std::string& path);
std::string NarrowPath(const std::filesystem::path& path);

// A form of an existing path that names the same file or directory and holds no blanks where
// the system keeps such a form; "" when the path is empty or does not exist.
std::string ShortPathName(const std::string& path);

// Whether the file system keeps a short form of each existing path (Windows). Where it does, a
// missing short form does not mean a missing path: access or the volume may deny it.
bool KeepsShortForms();

// Why the system cannot create a file under this name, or nullopt when it can as far as the
// name goes: on Windows device names (nul, con, com1...), the characters | < > * ?, folder names
// ending in a blank or a dot, a path ending in a backslash. Always nullopt on POSIX.
std::optional<std::string> UnusableName(const std::string& path);

// Makes `directory` the process's current directory; nullopt when done, else an error that
// names the directory and gives the system's reason.
std::optional<std::string> EnterDirectory(const std::string& directory);

// The full path of the running program file; "" when it cannot be found.
std::string ProgramFilePath();

// The script's text as the command interpreter reads it from the file: the same bytes on
// POSIX, the console (OEM) code page on Windows. nullopt when a character cannot be carried.
std::optional<std::string> ScriptFileBytes(const std::string& text);

// The drives of the drive box, sorted: POSIX the mount points of file systems that hold files,
// Windows the drive roots ("c:\\").
std::vector<std::string> Drives();

// The drive of `drives` that holds `path` (the innermost one), or "" when none does.
std::string DriveOf(const std::string& path, const std::vector<std::string>& drives);

// The names of the subfolders of `folder` that a user keeps: no dot-names, and on Windows no
// hidden or system folders. In the order the system lists them; empty when it cannot be read.
std::vector<std::string> Subfolders(const std::string& folder);

// Reads the subfolders of one folder a part at a time, so that a window can read a folder of
// many thousands between its other work. The names are those Subfolders gives.
class SubfolderReader {
 public:
  virtual ~SubfolderReader() = default;
  // Reads up to `count` more entries of the folder, adding the subfolders' names to `names`;
  // false once the folder has been read to its end or cannot be read.
  virtual bool Read(std::size_t count, std::vector<std::string>& names) = 0;
};

std::unique_ptr<SubfolderReader> ReadSubfolders(const std::string& folder);

// The executable file that the PATH gives for `name`, or "" when there is none. On POSIX a name
// with a '/' is that path itself, and an empty PATH entry is the current directory.
std::string FindProgram(const std::string& name);

// Whether a conversion script at `script_path` is being run now, or a program it started still
// runs (it holds the run's claim, see ClaimRun), by whichever instance of the program started it.
bool ScriptIsRunning(const std::string& script_path);

// The file that the command interpreter runs for the command `command_path` (on Windows with
// the extensions it tries), or "" when there is none.
std::string RunnableFile(const std::string& command_path);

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
  // Starts the script visibly and returns at once. nullopt when started, else why it was not.
  virtual std::optional<std::string> StartScript(const std::string& script_path) = 0;
  // Whether the script this starter started last still runs.
  virtual bool IsRunning() = 0;
};

// The system's own way of running a script. `program_dir` is the program's directory, where
// the program's companions lie (on POSIX the interpreter `runbat`).
std::unique_ptr<ScriptStarter> MakeSystemStarter(const std::string& program_dir);

}  // namespace platform
