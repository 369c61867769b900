// Start-up on Windows: both windows made and the main window shown by the one start-up, then
// the one message loop until the main window is closed.
#include <windows.h>

#include "forms/win32/controls.h"
#include "forms/win32/startup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  const ProgramWindows windows(ThisSystem(), show);
  return win32::RunMessageLoop();
}
