// The Windows implementation of the platform operations. Only Win32 API code here; strings are
// in the ANSI code page, so only the ...A functions.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/fail.h"
#include "platform/platform.h"
#include "platform/program_names.h"
#include "platform/text.h"
#include "platform/tool_support.h"

namespace platform {

namespace {

// The system's text for an error code, without the line break it ends with.
std::string SystemReason(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length ? std::string(text, length) : "error " + std::to_string(error);
  ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason;
}

// The command interpreter: %ComSpec%, else cmd.exe in the system directory.
std::string CommandInterpreter() {
  char buffer[MAX_PATH];
  DWORD length = ::GetEnvironmentVariableA("ComSpec", buffer, sizeof buffer);
  if (length > 0 && length < sizeof buffer) return std::string(buffer, length);
  length = ::GetSystemDirectoryA(buffer, sizeof buffer);
  if (length > 0 && length < sizeof buffer) return std::string(buffer, length) + "\\cmd.exe";
  return "cmd.exe";
}

// The script's path reaches cmd through this variable: on a command line cmd would expand
// %NAME% inside the path, while Windows' cmd does not expand an expanded value again.
constexpr char kScriptVariable[] = "PELAGROVE_SCRIPT";

class Win32Starter : public ScriptStarter {
 public:
  Win32Starter() = default;
  // For a console program: cmd shares the program's console, or, its output not shown, gets
  // one without a window.
  explicit Win32Starter(bool show_output) : creation_flags_(show_output ? 0 : CREATE_NO_WINDOW) {}

  ~Win32Starter() override {
    if (process_) ::CloseHandle(process_);
  }

  bool StartScript(const std::string& script_path, std::string* err) override {
    const DWORD attributes = ::GetFileAttributesA(script_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(SystemReason(::GetLastError()), err);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(SystemReason(ERROR_DIRECTORY), err);

    // /d: no AutoRun commands; /v:off: a "!" in a path stays a "!". cmd drops the outer pair
    // of quotes and runs the quoted path, where & ^ ( ) and blanks are literal.
    const std::string interpreter = CommandInterpreter();
    std::string command_line =
        "\"" + interpreter + "\" /d /v:off /c \"\"%" + std::string(kScriptVariable) + "%\"\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process = {};
    ::SetEnvironmentVariableA(kScriptVariable, script_path.c_str());
    // The packer records its output where the judgement looks for it.
    ::SetEnvironmentVariableA(kWrittenRecordVariable.c_str(),
                              WrittenRecordBeside(script_path).c_str());
    // Handles are inherited: the run's claim on the program's folder lives on in cmd.exe.
    const BOOL started =
        ::CreateProcessA(interpreter.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         creation_flags_, nullptr, nullptr, &startup, &process);
    const DWORD error = ::GetLastError();
    ::SetEnvironmentVariableA(kScriptVariable, nullptr);
    ::SetEnvironmentVariableA(kWrittenRecordVariable.c_str(), nullptr);
    if (!started) return Fail("cannot run " + interpreter + ": " + SystemReason(error), err);

    ::CloseHandle(process.hThread);
    if (process_) ::CloseHandle(process_);
    process_ = process.hProcess;
    script_path_ = script_path;
    return true;
  }

  // Also while a program the script started outlives the interpreter.
  bool IsRunning() override {
    return (process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ||
           (!script_path_.empty() && ScriptIsRunning(script_path_));
  }

 private:
  DWORD creation_flags_ = CREATE_NEW_CONSOLE;
  HANDLE process_ = nullptr;
  std::string script_path_;
};

}  // namespace

// Windows takes a forward slash between folders as well.
std::string_view DirectorySeparators() { return "\\/:"; }

char DirectorySeparator() { return '\\'; }

std::string StoredName(std::string name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

bool BackslashSeparatesDirectories() { return true; }

bool FileNamesIgnoreCase() { return true; }

std::filesystem::path NativePath(const std::string& path) {
  if (path.empty()) return {};
  const int length =
      ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
  return wide;
}

std::string NarrowPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                        length, nullptr, nullptr);
  return narrow;
}

// cmd.exe reads batch files in the console code page; the program's strings are ANSI. No
// best-fit mapping: a character the console page lacks must not turn into a look-alike (an
// "a" for an "\xe3") that names another file.
bool ScriptFileBytes(const std::string& text, std::string* bytes, std::string* err) {
  static const std::string kLacking = "a character that the console's code page lacks";
  bytes->clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int wide_length =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide_length == 0) return Fail(kLacking, err);
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_length);

  // UTF-8 carries every character and takes neither the flag nor the question.
  const UINT page = ::GetOEMCP();
  const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lost = FALSE;
  BOOL* const ask_lost = page == CP_UTF8 ? nullptr : &lost;
  const int length =
      ::WideCharToMultiByte(page, flags, wide.data(), wide_length, nullptr, 0, nullptr, ask_lost);
  if (length == 0 || lost) return Fail(kLacking, err);
  bytes->assign(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(page, flags, wide.data(), wide_length, bytes->data(), length, nullptr,
                        ask_lost);
  if (lost) return Fail(kLacking, err);
  return true;
}

std::vector<std::string> Drives() {
  char buffer[512] = {};
  const DWORD length = ::GetLogicalDriveStringsA(sizeof buffer - 1, buffer);
  std::vector<std::string> drives;
  for (const char* drive = buffer; length && length < sizeof buffer && *drive;
       drive += std::strlen(drive) + 1) {
    drives.push_back(LowerCase(drive));
  }
  std::sort(drives.begin(), drives.end());
  return drives;
}

namespace {

class Win32SubfolderReader : public SubfolderReader {
 public:
  explicit Win32SubfolderReader(const std::string& folder) {
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    search_ = ::FindFirstFileA((pattern + '*').c_str(), &found_);
  }
  ~Win32SubfolderReader() override {
    if (search_ != INVALID_HANDLE_VALUE) ::FindClose(search_);
  }

  // `found_` holds the entry not yet taken, if any.
  bool Read(std::size_t count, std::vector<std::string>& names) override {
    for (; count > 0 && search_ != INVALID_HANDLE_VALUE; --count) {
      const DWORD attributes = found_.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && found_.cFileName[0] != '.' &&
          !(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
        names.push_back(found_.cFileName);
      if (!::FindNextFileA(search_, &found_)) {
        ::FindClose(search_);
        search_ = INVALID_HANDLE_VALUE;
      }
    }
    return search_ != INVALID_HANDLE_VALUE;
  }

 private:
  WIN32_FIND_DATAA found_ = {};
  HANDLE search_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<SubfolderReader> ReadSubfolders(const std::string& folder) {
  return std::make_unique<Win32SubfolderReader>(folder);
}

bool FileSizeAndTime(const std::filesystem::path& path, std::uint64_t* size,
                     std::filesystem::file_time_type* time, std::string* err) {
  std::error_code error;
  *size = std::filesystem::file_size(path, error);
  if (!error) *time = std::filesystem::last_write_time(path, error);
  if (error) return Fail("cannot read " + NarrowPath(path) + ": " + error.message(), err);
  return true;
}

// The find functions give each entry's size with its name: nothing is asked one by one.
std::string FirstFileLargerThan(const std::string& folder, std::uintmax_t limit) {
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  WIN32_FIND_DATAA found = {};
  const HANDLE search = ::FindFirstFileA((pattern + '*').c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  std::string larger;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const DWORD attributes = found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // a link: not followed
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      larger = FirstFileLargerThan(pattern + name, limit);
    } else if ((std::uintmax_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow) > limit) {
      larger = pattern + name;
    }
  } while (larger.empty() && ::FindNextFileA(search, &found));
  ::FindClose(search);
  return larger;
}

std::string FindProgram(const std::string& name) {
  char buffer[MAX_PATH];
  const DWORD length =
      ::SearchPathA(nullptr, name.c_str(), nullptr, sizeof buffer, buffer, nullptr);
  return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

// The run's claim is a handle on the lock file beside the script that cmd.exe and every program
// it starts inherit: while any of them runs, the file cannot be opened without sharing.
bool ScriptIsRunning(const std::string& script_path) {
  const std::string lock = RunLockBeside(script_path);
  const HANDLE file = ::CreateFileA(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The buffer holds MAX_PATH bytes and is declared one smaller, so a short form has at most
// 258 characters. When it does not fit, the system returns the size it would need.
std::string ShortPathName(const std::string& path) {
  char buffer[MAX_PATH] = {};
  const DWORD capacity = MAX_PATH - 1;
  const DWORD length = ::GetShortPathNameA(path.c_str(), buffer, capacity);
  if (length == 0) return {};
  if (length >= capacity) return path;
  return std::string(buffer, length);
}

bool KeepsShortForms() { return true; }

namespace {

// Windows opens the device, in any folder and with any extension, for these names: the part
// before the first dot, trailing blanks dropped. Superscript digits count as digits.
bool IsDeviceName(const std::string& name) {
  std::string base = LowerCase(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         std::string_view("123456789\xb9\xb2\xb3").find(base[3]) != std::string_view::npos;
}

}  // namespace

std::string UnholdableName(const std::string& name) {
  for (const unsigned char c : name) {
    if (c < 0x20) return "it holds a control character";
    if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return std::string("it holds ") + static_cast<char>(c) + ", which Windows allows in no name";
  }
  if (name.back() == '.' || name.back() == ' ')
    return std::string("it ends in a ") + (name.back() == '.' ? "dot" : "blank") +
           ", which Windows drops";
  if (IsDeviceName(name)) return "it is a Windows device name";
  return {};
}

bool CheckFileName(const std::string& path, std::string* err) {
  if (path.find_first_of("|<>*?") != std::string::npos)
    return Fail(path + " holds one of the characters | < > * ?, which Windows allows in no name.",
                err);
  if (!path.empty() && (path.back() == '\\' || path.back() == '/'))
    return Fail(path + " ends in a backslash: it names a folder, not a file.", err);
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t end = path.find_first_of("\\/", start);
    parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& folder = parts[i];
    if (folder.empty() || folder == "." || folder == ".." || (i == 0 && folder.ends_with(':')))
      continue;
    if (folder.back() == ' ' || folder.back() == '.')
      return Fail("the folder name \"" + folder + "\" ends in a " +
                      (folder.back() == ' ' ? "blank" : "dot") +
                      ", which Windows drops: the path would name another folder.",
                  err);
  }
  if (IsDeviceName(parts.back()))
    return Fail(parts.back() + " is a Windows device name, not a file, in every folder.", err);
  return true;
}

bool EnterDirectory(const std::string& directory, std::string* err) {
  if (::SetCurrentDirectoryA(directory.c_str())) return true;
  return Fail("Cannot enter " + directory + ": " + SystemReason(::GetLastError()), err);
}

std::string ProgramFilePath() {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return buffer.substr(0, length);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string RunnableFile(const std::string& command_path) {
  auto is_file = [](const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  const size_t name = command_path.find_last_of("\\/:");
  const bool has_extension =
      command_path.find('.', name == std::string::npos ? 0 : name + 1) != std::string::npos;
  if (has_extension && is_file(command_path)) return command_path;
  // cmd.exe tries the extensions of PATHEXT in turn.
  for (const char* extension : {".com", ".exe", ".bat", ".cmd"})
    if (is_file(command_path + extension)) return command_path + extension;
  return {};
}

namespace {

// The lock file opened without sharing; the handle is inheritable, so that the command
// interpreter, started while the claim lives, keeps it open until the script ends.
class Win32RunClaim : public RunClaim {
 public:
  explicit Win32RunClaim(HANDLE file) : file_(file) {}
  ~Win32RunClaim() override { ::CloseHandle(file_); }

 private:
  HANDLE file_;
};

}  // namespace

// The lock file opened unshared, by a handle the started script inherits.
std::unique_ptr<RunClaim> ClaimLockFile(const std::string& lock, const std::string& owner = "") {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE file = ::CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherited,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD written = 0;
  if (!owner.empty() &&
      (!::SetEndOfFile(file) ||
       !::WriteFile(file, owner.data(), static_cast<DWORD>(owner.size()), &written, nullptr) ||
       written != owner.size())) {
    ::CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<Win32RunClaim>(file);
}

std::unique_ptr<RunClaim> ClaimRun(const std::string& base_dir) {
  return ClaimLockFile(base_dir + kLockFileName);
}

std::unique_ptr<RunClaim> ClaimNewDump(const std::string& new_dump, const std::string& owner) {
  return ClaimLockFile(new_dump + kNewDumpLockSuffix, owner);
}

void RemoveNewDumpLock(const std::string& new_dump) {
  // Released first, as an open file cannot be deleted; one that a conversion opened meanwhile
  // cannot be deleted either, so its lock stays.
  if (ClaimNewDump(new_dump)) ::DeleteFileA((new_dump + kNewDumpLockSuffix).c_str());
}

std::unique_ptr<ScriptStarter> MakeSystemStarter(const std::string& /*program_dir*/) {
  return std::make_unique<Win32Starter>();
}

std::unique_ptr<ScriptStarter> MakeConsoleStarter(const std::string& /*program_dir*/,
                                                  bool show_output) {
  return std::make_unique<Win32Starter>(show_output);
}

}  // namespace platform
