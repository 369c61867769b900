// The Windows implementation of the platform operations. Only Win32 API code here; strings are
// in the ANSI code page, so only the ...A functions.
#include <windows.h>

#include "platform/platform.h"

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
  ~Win32Starter() override {
    if (process_) ::CloseHandle(process_);
  }

  std::string Start(const std::string& script_path) override {
    const DWORD attributes = ::GetFileAttributesA(script_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return SystemReason(::GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return SystemReason(ERROR_DIRECTORY);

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
    const BOOL started =
        ::CreateProcessA(interpreter.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                         CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process);
    const DWORD error = ::GetLastError();
    ::SetEnvironmentVariableA(kScriptVariable, nullptr);
    if (!started) return "cannot run " + interpreter + ": " + SystemReason(error);

    ::CloseHandle(process.hThread);
    if (process_) ::CloseHandle(process_);
    process_ = process.hProcess;
    return {};
  }

  bool IsRunning() override {
    return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

 private:
  HANDLE process_ = nullptr;
};

}  // namespace

std::string_view DirectorySeparators() { return "\\:"; }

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

std::unique_ptr<ScriptStarter> MakeSystemStarter(const std::string& /*program_dir*/) {
  return std::make_unique<Win32Starter>();
}

}  // namespace platform
