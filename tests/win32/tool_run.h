// Runs one of the cramfs tools that ship, as a conversion's script runs it, and gives back its
// exit status and what it printed.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/test_support.h"

namespace test_support {

struct ToolRun {
  DWORD status = 255;
  std::string output;  // standard output and standard error
};

inline std::wstring Quoted(const std::filesystem::path& path) {
  return L"\"" + path.native() + L"\"";
}

// Runs `program` with `arguments`, which are quoted already, its output read through a pipe;
// `watch`, when given, is called with the process every 10 ms while it runs. A tool that crashes
// under Wine waits on Wine's debugger: after `limit_ms` (times the patience) it is ended,
// status 255.
inline ToolRun RunTool(const std::filesystem::path& program, const std::wstring& arguments,
                       const std::function<void(HANDLE process)>& watch = {},
                       DWORD limit_ms = 60000) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ToolRun run;
  if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) return run;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = startup.hStdError = write_end;
  std::wstring command = L"\"" + program.native() + L"\" " + arguments;
  PROCESS_INFORMATION process = {};
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
  ::CloseHandle(write_end);
  if (started) {
    // The tools print a line at most, which the pipe holds until they end.
    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG{limit_ms} * test_support::Patience();
    while (::WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
      if (watch) watch(process.hProcess);
      if (::GetTickCount64() > deadline) ::TerminateProcess(process.hProcess, 255);
    }
    ::GetExitCodeProcess(process.hProcess, &run.status);
    char buffer[4096];
    DWORD n = 0;
    while (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &n, nullptr) && n > 0 &&
           ::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
      run.output.append(buffer, n);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  ::CloseHandle(read_end);
  return run;
}

}  // namespace test_support
