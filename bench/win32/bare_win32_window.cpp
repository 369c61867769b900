// bare_win32_window: the least Win32 program that shows a window like the main window (a tool
// window of the same client size), the floor for the program's start-up under Wine.
#include <windows.h>

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = instance;
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = "BareWindow";
  ::RegisterClassA(&window_class);
  constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT outer = {0, 0, 305, 284};
  ::AdjustWindowRectEx(&outer, style, FALSE, WS_EX_TOOLWINDOW);
  HWND window = ::CreateWindowExA(WS_EX_TOOLWINDOW, "BareWindow", "Bare Win32 window", style, 203,
                                  123, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                  nullptr, instance, nullptr);
  ::ShowWindow(window, show);
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);
  return 0;
}
