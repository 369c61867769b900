// The POSIX implementation of the platform operations. Only generic POSIX and Linux code here.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "platform/fail.h"
#include "platform/mountinfo.h"
#include "platform/platform.h"
#include "platform/program_names.h"
#include "platform/script_lock.h"

extern char** environ;

namespace platform {

std::string_view DirectorySeparators() { return "/"; }

std::string StoredName(std::string name) { return name; }

char DirectorySeparator() { return '/'; }

bool BackslashSeparatesDirectories() { return false; }

bool FileNamesIgnoreCase() { return false; }

// Paths are bytes here, and so are std::filesystem's.
std::filesystem::path NativePath(const std::string& path) { return path; }
std::string NarrowPath(const std::filesystem::path& path) { return path.string(); }

// Links resolved as far as the path exists; the rest as typed, "." and ".." resolved.
std::filesystem::path CanonicalPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

std::string LongName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

void Print(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

// The interpreter reads the script's bytes as they are.
bool ScriptFileBytes(const std::string& text, std::string* bytes, std::string* /*err*/) {
  *bytes = text;
  return true;
}

// POSIX file systems keep no short forms: an existing path is its own short form.
std::string ShortPathName(const std::string& path) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
  return path;
}

bool KeepsShortForms() { return false; }

// Every byte but NUL and '/' may stand in a POSIX name, and names what it says.
bool CheckPathForm(const std::string& /*path*/, std::string* /*err*/) { return true; }

bool CheckFileName(const std::string& /*path*/, std::string* /*err*/) { return true; }

std::string UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/" + kWindowProgramName + "/";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.local/state/" + kWindowProgramName + "/";
  return {};
}

namespace {

std::string WithoutEndSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Reason() { return std::strerror(errno); }

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether `folder` is the user's alone, as XDG_RUNTIME_DIR or ~/.ssh must be: a folder, not a
// link, owned by the user, that no one else may write, in a parent where no one else may put
// another in its place. False with why, naming the folder and what is wrong with it.
bool CheckPrivateFolder(const std::string& folder, std::string* err) {
  const std::string path = WithoutEndSeparator(folder);
  const std::string named = "Your folder for the program's runs " + folder;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return Fail(named + " cannot be used: " + Reason(), err);
  if (S_ISLNK(info.st_mode))
    return Fail(named + " is a link; it must be a folder of your own. Remove the link.", err);
  if (!S_ISDIR(info.st_mode)) return Fail(named + " is not a folder; move it away.", err);
  if (info.st_uid != ::geteuid())
    return Fail(named + " belongs to another user (uid " + std::to_string(info.st_uid) +
                    "); it must be yours alone. Remove it, or set XDG_STATE_HOME to a folder "
                    "of yours.",
                err);
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return Fail(named + " may be written by others (mode " + OctalMode(info.st_mode) +
                    "); it must be yours alone. Check what it holds, then: chmod 700 " + path,
                err);
  // Others who may write the parent could put another folder in its place, unless the parent
  // keeps each entry to its owner (the sticky bit of /tmp).
  const std::string parent = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  if (::stat(parent.c_str(), &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) &&
      !(info.st_mode & S_ISVTX))
    return Fail(named + " lies in " + parent + ", which others may write (mode " +
                    OctalMode(info.st_mode) + "), so they could put another folder in its " +
                    "place. Set XDG_STATE_HOME to a folder of yours.",
                err);
  return true;
}

}  // namespace

bool MakePrivateFolder(const std::string& folder, std::string* err) {
  const std::string path = WithoutEndSeparator(folder);
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return Fail("Your folder for the program's runs " + folder + " cannot be made: " + part +
                      ": " + Reason(),
                  err);
    if (slash == std::string::npos) break;
  }
  return CheckPrivateFolder(folder, err);
}

std::string UserHomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir && *entry->pw_dir == '/' ? entry->pw_dir : std::string();
}

std::string UserDocumentsFolder() { return UserHomeFolder(); }

bool MayWriteIn(const std::string& folder) {
  std::string probe = folder;
  if (!probe.empty() && probe.back() != '/') probe += '/';
  probe += ".pelagrove-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool EnterDirectory(const std::string& directory, std::string* err) {
  if (::chdir(directory.c_str()) == 0) return true;
  return Fail("Cannot enter " + directory + ": " + std::strerror(errno), err);
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || length == sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

std::vector<std::string> Drives() {
  std::ifstream mountinfo("/proc/self/mountinfo", std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(mountinfo)),
                          std::istreambuf_iterator<char>());
  std::vector<std::string> drives;
  // Bind-mounted files (a container's /etc/hosts) are no drives.
  for (std::string& point : MountPointsIn(table)) {
    struct stat info;
    if (::stat(point.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) drives.push_back(point);
  }
  if (drives.empty()) drives.push_back("/");
  std::sort(drives.begin(), drives.end());
  return drives;
}

namespace {

class PosixSubfolderReader : public SubfolderReader {
 public:
  explicit PosixSubfolderReader(const std::string& folder) : it_(folder, error_) {}

  bool Read(std::size_t count, std::vector<std::string>& names) override {
    for (; count > 0 && !error_ && it_ != std::filesystem::directory_iterator();
         --count, it_.increment(error_)) {
      std::string name = it_->path().filename().string();
      std::error_code type_error;
      // The type comes with the name: nothing is looked up one by one.
      if (name.empty() || name.front() == '.' || !it_->is_directory(type_error)) continue;
      names.push_back(std::move(name));
    }
    return !error_ && it_ != std::filesystem::directory_iterator();
  }

 private:
  std::error_code error_;
  std::filesystem::directory_iterator it_;
};

}  // namespace

std::unique_ptr<SubfolderReader> ReadSubfolders(const std::string& folder) {
  return std::make_unique<PosixSubfolderReader>(folder);
}

bool FileSizeAndTime(const std::filesystem::path& path, std::uint64_t* size,
                     std::filesystem::file_time_type* time, std::string* err) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return Fail("cannot read " + path.string() + ": " + std::strerror(errno), err);
  using namespace std::chrono;
  *size = static_cast<std::uint64_t>(info.st_size);
  *time = time_point_cast<std::filesystem::file_time_type::duration>(file_clock::from_sys(
      sys_time<nanoseconds>(seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec))));
  return true;
}

namespace {

bool IsProgramFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// PATH as execvp reads it: the system's default path when PATH is unset.
std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  std::string path(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (!path.empty()) ::confstr(_CS_PATH, path.data(), path.size());
  if (!path.empty()) path.pop_back();  // the terminating NUL
  return path;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsProgramFile(name) ? name : std::string();
  const std::string path = SearchPath();
  // Every entry counts, the empty ones too: POSIX takes an empty entry for the current directory.
  for (size_t start = 0;;) {
    const size_t end = path.find(':', start);
    const std::string directory = path.substr(start, end - start);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (IsProgramFile(candidate)) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

class PosixStarter : public ScriptStarter {
 public:
  explicit PosixStarter(std::string runbat) : runbat_(std::move(runbat)) {}
  // For a console program: no terminal window; the output to /dev/null unless shown.
  PosixStarter(std::string runbat, bool show_output)
      : runbat_(std::move(runbat)), in_console_(true), show_output_(show_output) {}

  bool StartScript(const ScriptRun& run, std::string* err) override {
    if (::access(runbat_.c_str(), X_OK) != 0)
      return Fail("cannot run the interpreter " + runbat_ + ": " + std::strerror(errno), err);
    if (::access(run.script.c_str(), R_OK) != 0) return Fail(std::strerror(errno), err);

    const std::vector<std::string> command = Command(run.script);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    // A session of its own, so that the script outlives the program as a console would.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In a console the script's lines go to the standard error: the standard output is the
    // console program's own, for its result.
    if (in_console_ && !show_output_) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (in_console_) {
      posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
    std::vector<std::string> variables;
    for (const auto& [name, value] : run.environment) variables.push_back(name + "=" + value);
    for (char** variable = environ; *variable; ++variable) {
      const std::string_view entry(*variable);
      const bool replaced = std::any_of(run.environment.begin(), run.environment.end(),
                                        [&](const auto& set) {
                                          return entry.starts_with(set.first + "=");
                                        });
      if (!replaced) variables.push_back(*variable);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return Fail("cannot run " + command.front() + ": " + std::strerror(error), err);

    run_ = run;
    auto running = std::make_shared<std::atomic<bool>>(true);
    running_ = running;
    // Reaps the child the moment it ends, so that it never lingers as a zombie.
    std::thread([pid, running] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      *running = false;
    }).detach();
    return true;
  }

  bool IsRunning() override {
    // A terminal may hand the script to a server process and end at once: the lock tells then.
    return (running_ && *running_) || (!run_.script.empty() && ScriptIsRunning(run_));
  }

 private:
  // [terminal -e] runbat SCRIPT. The cramfs tools keep the dump's owners and device nodes in
  // their attributes file, so no root rights are needed.
  std::vector<std::string> Command(const std::string& script_path) const {
    std::vector<std::string> command;
    if (!in_console_ && HasDisplay()) {
      std::string terminal = FindProgram("x-terminal-emulator");
      if (terminal.empty()) terminal = FindProgram("xterm");
      if (!terminal.empty()) command = {terminal, "-e"};
    }
    command.insert(command.end(), {runbat_, script_path});
    return command;
  }

  std::string runbat_;
  bool in_console_ = false;
  bool show_output_ = true;
  ScriptRun run_;
  std::shared_ptr<std::atomic<bool>> running_;
};

}  // namespace

// runbat holds the script's own lock; the run's claim is inherited by every program it starts,
// so a tool left running after runbat was killed still counts.
bool ScriptIsRunning(const ScriptRun& run) {
  return ScriptLockIsHeld(run.script) || ScriptLockIsHeld(run.lock);
}

std::vector<std::string> CommandExtensions() { return {}; }

// runbat's xcopy is its own built-in: no program file runs for it.
std::string CopyProgramFolder() { return {}; }

std::string RunnableFile(const std::string& command_path) {
  return IsProgramFile(command_path) ? command_path : std::string();
}

namespace {

// An flock on the folder's lock file. The descriptor is left open across exec, so that the
// script's interpreter, started while the claim lives, holds the lock until it ends.
class PosixRunClaim : public RunClaim {
 public:
  explicit PosixRunClaim(int fd) : fd_(fd) {}
  ~PosixRunClaim() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

// An flock on the lock file; a link standing at its name is replaced, never written through.
std::unique_ptr<RunClaim> ClaimLockFile(const std::string& lock) {
  struct stat info;
  if (::lstat(lock.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(lock.c_str());
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixRunClaim>(fd);
}

std::unique_ptr<RunClaim> ClaimRun(const ScriptRun& run) {
  // A runbat started by hand holds the script's own lock.
  if (ScriptLockIsHeld(run.script)) return nullptr;
  return ClaimLockFile(run.lock);
}

std::unique_ptr<ScriptStarter> MakeSystemStarter(const std::string& program_dir) {
  std::string directory = program_dir;
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return std::make_unique<PosixStarter>(directory + kInterpreterName);
}

std::unique_ptr<ScriptStarter> MakeConsoleStarter(const std::string& program_dir,
                                                  bool show_output) {
  std::string directory = program_dir;
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return std::make_unique<PosixStarter>(directory + kInterpreterName, show_output);
}

}  // namespace platform
