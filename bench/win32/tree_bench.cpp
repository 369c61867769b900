// tree_bench FOLDER COUNT [TURN_MS]: the Win32 chooser's tree on a folder of COUNT subfolders, as
// the Qt tree_bench measures the Qt one. Shows TForm2 with FOLDER as its drive, expands that root
// entry as a key press would, and prints the longest gap between the ticks of a 10 ms timer from
// the key press until all subfolders are listed and the window has had half a second more to draw
// them. TURN_MS gives the tree another time budget per turn (a large one lists the folder in one
// turn, as the chooser did before it read big folders a part at a time).
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "forms/win32/Unit2.h"
#include "forms/win32/controls.h"

namespace {

using Clock = std::chrono::steady_clock;

TForm2* form2 = nullptr;
int count = 0;
Clock::time_point started;
long long last_tick = 0, longest_gap = 0, pressed_at = -1, listed_at = -1;

long long Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  const long long now = Now();
  if (pressed_at >= 0) longest_gap = std::max(longest_gap, now - last_tick);
  last_tick = now;
  if (pressed_at < 0 && now >= 500) {  // shown and settled: press the key that expands
    pressed_at = now;
    ::PostMessageA(form2->Dir1, WM_KEYDOWN, VK_RIGHT, 1);
  } else if (pressed_at >= 0 && listed_at < 0 &&
             static_cast<int>(TreeView_GetCount(form2->Dir1)) >= count + 1) {
    listed_at = now;
  } else if (listed_at >= 0 && now - listed_at >= 500) {
    ::PostQuitMessage(0);
  } else if (now >= 120000) {
    ::PostQuitMessage(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: tree_bench FOLDER COUNT [TURN_MS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  count = std::atoi(argv[2]);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  // The drive box shows the drive that holds the current folder.
  ::SetCurrentDirectoryA(folder.c_str());
  TForm2 chooser({folder});
  form2 = &chooser;
  if (argc == 4) chooser.SetTurnBudget(std::chrono::milliseconds(std::atoi(argv[3])));
  chooser.Show();
  started = Clock::now();
  ::SetTimer(nullptr, 0, 10, Tick);
  if (win32::RunMessageLoop() != 0) {
    std::fprintf(stderr, "tree_bench: the tree did not list %d subfolders in time\n", count);
    return 1;
  }
  std::printf("longest gap (ms) %lld\nloaded in (ms) %lld\n", longest_gap, listed_at - pressed_at);
  return 0;
}
