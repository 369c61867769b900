// window_latency PROGRAM_DIR OLD_DUMP NEW_DUMP SKIN_DIR: GO in the real Win32 main window, with a
// message posted to it every 5 ms from another thread until the conversion has been judged and
// its answer shown. Prints how long the posted messages waited for the window's thread to take
// them (the longest, the 99th percentile, how many), how long the whole took and when the longest
// wait ended, in ms from GO, and the log's last line. A message box is taken too: its own loop
// takes the messages meanwhile. The answer box is closed as soon as it shows, as a user would close
// it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "forms/win32/controls.h"
#include "forms/win32/startup.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr UINT kProbe = WM_APP + 7;

// When each probe was posted, by its number; how long each waited once taken.
std::vector<Clock::time_point> posted(1 << 20);
std::vector<Clock::duration> waits;
Clock::duration longest_so_far{};
Clock::time_point longest_taken;    // when the longest wait ended
Clock::duration longest_running{};  // the longest wait that ended while the conversion ran
bool judged = false;                // once the window no longer shows a conversion running

LRESULT CALLBACK TakeProbes(int code, WPARAM removed, LPARAM message) {
  const MSG* taken = reinterpret_cast<const MSG*>(message);
  if (code == HC_ACTION && removed == PM_REMOVE && taken->message == kProbe) {
    const Clock::time_point now = Clock::now();
    waits.push_back(now - posted[taken->wParam]);
    if (!judged) longest_running = std::max(longest_running, waits.back());
    if (waits.back() > longest_so_far) {
      longest_so_far = waits.back();
      longest_taken = now;
    }
  }
  return ::CallNextHookEx(nullptr, code, removed, message);
}

BOOL CALLBACK CloseBox(HWND window, LPARAM) {
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, 16);
  if (std::wstring(name) == L"#32770" && ::IsWindowVisible(window))
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

void CALLBACK Watch(HWND, UINT, UINT_PTR, DWORD) {
  ::EnumThreadWindows(::GetCurrentThreadId(), CloseBox, 0);
  if (!Form1->Converting()) {
    judged = true;
    ::PostQuitMessage(0);
  }
}

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main() {
  const auto arguments = platform::ProgramArguments(0, nullptr);
  if (arguments.size() != 5) {
    std::fprintf(stderr, "usage: window_latency PROGRAM_DIR OLD_DUMP NEW_DUMP SKIN_DIR\n");
    return 2;
  }
  SystemParts system = ThisSystem();
  system.program_file = platform::NarrowPath(arguments[1] / "pelagrove.exe");
  ProgramWindows windows(system, SW_SHOW);
  win32::SetText(Form1->Edit1, platform::NarrowPath(arguments[2]));
  win32::SetText(Form1->Edit2, platform::NarrowPath(arguments[3]));
  win32::SetText(Form1->Edit3, platform::NarrowPath(arguments[4]));
  ::SetWindowsHookExW(WH_GETMESSAGE, TakeProbes, nullptr, ::GetCurrentThreadId());

  const HWND window = Form1->handle;
  std::atomic<bool> done = false;
  std::thread poster([&] {
    for (WPARAM number = 0; !done && number < posted.size(); ++number) {
      posted[number] = Clock::now();
      ::PostMessageW(window, kProbe, number, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const Clock::time_point start = Clock::now();
  ::SendMessageW(Form1->Button1, BM_CLICK, 0, 0);
  ::SetTimer(nullptr, 0, 10, Watch);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (win32::TakeDialogKeys(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  const Clock::duration took = Clock::now() - start;
  done = true;
  poster.join();

  std::sort(waits.begin(), waits.end());
  const Clock::duration longest = waits.empty() ? Clock::duration() : waits.back();
  const Clock::duration p99 = waits.empty() ? Clock::duration() : waits[waits.size() * 99 / 100];
  std::printf("longest %.1f\np99 %.1f\nposted %zu\ntook %.0f\nlongest_ended %.0f\n", Ms(longest),
              Ms(p99), waits.size(), Ms(took), Ms(longest_taken - start));
  std::printf("longest_while_running %.1f\n", Ms(longest_running));
  const std::string log = win32::Text(Form1->Memo1);
  std::printf("last %s\n", log.substr(log.rfind('\n') + 1).c_str());
  return 0;
}
