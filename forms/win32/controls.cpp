#include "forms/win32/controls.h"

#include <algorithm>
#include <map>

namespace win32 {

namespace {

// The form classes, so that the dialog keys go only to our windows.
constexpr const char* kFormClasses[] = {"TForm1", "TForm2"};

bool IsForm(HWND window) {
  char name[16] = {};
  ::GetClassNameA(window, name, sizeof name);
  for (const char* form : kFormClasses)
    if (lstrcmpA(name, form) == 0) return true;
  return false;
}

}  // namespace

void RegisterFormClass(const char* class_name, WNDPROC procedure) {
  WNDCLASSEXA window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleA(nullptr);
  window_class.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = class_name;
  ::RegisterClassExA(&window_class);  // fails harmlessly when registered already
}

HWND CreateToolWindow(const char* class_name, const char* caption, int left, int top, SIZE client,
                      bool in_taskbar, void* self) {
  constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD ex_style =
      WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT | (in_taskbar ? WS_EX_APPWINDOW : 0);
  RECT outer = {0, 0, client.cx, client.cy};
  ::AdjustWindowRectEx(&outer, style, FALSE, ex_style);
  return ::CreateWindowExA(ex_style, class_name, caption, style, left, top,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                           ::GetModuleHandleA(nullptr), self);
}

void CreateControls(HWND parent, std::span<const ControlRow> rows, HFONT font,
                    std::span<HWND> handles) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const ControlRow& row = rows[i];
    const RECT& r = row.rect;
    handles[i] =
        ::CreateWindowExA(row.ex_style, row.class_name, row.text, WS_CHILD | WS_VISIBLE | row.style,
                          r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)),
                          ::GetModuleHandleA(nullptr), nullptr);
    ::SendMessageA(handles[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
}

namespace {

// The smallest font height, in pixels, labels are taken down to.
constexpr int kSmallestLabelHeight = 8;

int TextWidth(HWND label, HFONT font) {
  const std::string text = Text(label);
  HDC dc = ::GetDC(label);
  const HGDIOBJ old_font = ::SelectObject(dc, font);
  SIZE extent = {};
  ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  ::SelectObject(dc, old_font);
  ::ReleaseDC(label, dc);
  return extent.cx;
}

SIZE SizeOf(HWND control) {
  RECT rect;
  ::GetWindowRect(control, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

void FitLabelsBefore(std::span<const HWND> labels, int fields_left) {
  // The labels start at the window's left edge.
  const auto fit = [&](HFONT font) {
    for (HWND label : labels)
      if (TextWidth(label, font) > fields_left) return false;
    return true;
  };
  int height = 11;
  while (!fit(FormFont(height)) && height > kSmallestLabelHeight) --height;
  const HFONT font = FormFont(height);
  for (HWND label : labels) {
    ::SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const SIZE size = SizeOf(label);
    const int width = std::min(std::max<int>(size.cx, TextWidth(label, font)), fields_left);
    ::SetWindowPos(label, nullptr, 0, 0, width, size.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

HFONT FormFont(int height) {
  static std::map<int, HFONT> fonts;
  HFONT& font = fonts[height];
  if (!font)
    font = ::CreateFontA(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
  return font;
}

std::string Text(HWND window) {
  std::string text(static_cast<size_t>(::GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool TakeDialogKeys(MSG& message) {
  const HWND form = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  return form && IsForm(form) && ::IsDialogMessageA(form, &message);
}

int RunMessageLoop() {
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (TakeDialogKeys(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

bool KeepFocusAcrossActivation(HWND window, WPARAM wparam, HWND& focus) {
  if (LOWORD(wparam) == WA_INACTIVE) {
    if (HWND now = ::GetFocus(); now && ::IsChild(window, now)) focus = now;
    return false;
  }
  if (!focus) return false;
  ::SetFocus(focus);
  return true;
}

}  // namespace win32
