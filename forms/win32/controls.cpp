/*
 * Registers the form classes, creates their windows and controls from tables, and runs the message
 * loop that drives them. A form's class has to be registered before its window is created, and the
 * window has to exist before its controls, which are its children. Controls share cached fonts,
 * and label fitting picks a smaller one where captions are too wide. The loop offers each message
 * to the dialog keys first and dispatches only what they leave.
 */
#include "forms/win32/controls.h"

#include <algorithm>
#include <map>

#include "platform/wide.h"

namespace win32 {

namespace {

// The form classes, so that the dialog keys go only to our windows.
constexpr const wchar_t* kFormClasses[] = {L"TForm1", L"TForm2"};

bool IsForm(HWND window) {
  // A longer class name is cut to 15 characters, still too long to equal a form's name, so the cut
  // cannot cause a false match.
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, std::size(name));
  for (const wchar_t* form : kFormClasses)
    if (lstrcmpW(name, form) == 0) return true;
  return false;
}

bool IsPushButton(HWND window) {
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, std::size(name));
  // The button type is a number in the low style bits, not a set of flags, so it is masked out and
  // compared whole. In other window classes these bits mean something else, hence the name test as
  // well.
  const LONG_PTR type = ::GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
  return lstrcmpiW(name, L"Button") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

}  // namespace

void RegisterFormClass(const wchar_t* class_name, WNDPROC procedure) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  // The program's icon, number 1 of its resources (app/icon.rc), with its own small size for the
  // caption and the task bar.
  window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(1));
  window_class.hIconSm = static_cast<HICON>(
      ::LoadImageW(window_class.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system colour stands in for a brush as its index plus one, so that index 0 is not taken for
  // no brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = class_name;
  ::RegisterClassExW(&window_class);  // fails harmlessly when registered already
}

HWND CreateToolWindow(const wchar_t* class_name, const wchar_t* caption, int left, int top,
                      SIZE client, bool in_taskbar, void* self) {
  constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  // WS_EX_CONTROLPARENT lets Tab move among the child controls. A tool window has no task bar
  // button unless WS_EX_APPWINDOW forces one.
  const DWORD ex_style =
      WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT | (in_taskbar ? WS_EX_APPWINDOW : 0);
  RECT outer = {0, 0, client.cx, client.cy};
  ::AdjustWindowRectEx(&outer, style, FALSE, ex_style);
  // `self` reaches the window procedure in the creation messages, before this call returns.
  return ::CreateWindowExW(ex_style, class_name, caption, style, left, top,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                           ::GetModuleHandleW(nullptr), self);
}

// `handles` needs room for as many entries as `rows`. Creation order sets the tab order.
// Rectangles hold edges, not sizes: {0, 376, 209, 401} makes a control 209 wide and 25 high.
void CreateControls(HWND parent, std::span<const ControlRow> rows, HFONT font,
                    std::span<HWND> handles) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const ControlRow& row = rows[i];
    const RECT& r = row.rect;
    handles[i] =
        ::CreateWindowExW(row.ex_style, row.class_name, row.text, WS_CHILD | WS_VISIBLE | row.style,
                          r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)),
                          ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(handles[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
}

namespace {

// The smallest font height, in pixels, labels are taken down to.
constexpr int kSmallestLabelHeight = 8;

int TextWidth(HWND label, HFONT font) {
  const std::wstring text = platform::Wide(Text(label));
  HDC dc = ::GetDC(label);
  const HGDIOBJ old_font = ::SelectObject(dc, font);
  SIZE extent = {};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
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
  // Tries 11, 10, 9, then 8; the loop stops at 8 even if a label is still too wide, and the width
  // limit below then clips it.
  int height = 11;
  while (!fit(FormFont(height)) && height > kSmallestLabelHeight) --height;
  const HFONT font = FormFont(height);
  for (HWND label : labels) {
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const SIZE size = SizeOf(label);
    // Labels grow to their text but never shrink below their width unless the fields force it: 40
    // wide with text of 52 and fields at 50 gives 50.
    const int width = std::min(std::max<int>(size.cx, TextWidth(label, font)), fields_left);
    ::SetWindowPos(label, nullptr, 0, 0, width, size.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

HFONT FormFont(int height) {
  static std::map<int, HFONT> fonts;
  // One font per height, shared by its users and kept for the program's life, so callers must not
  // delete it. A failed creation leaves null here and is tried again next time.
  HFONT& font = fonts[height];
  if (!font)
    font = ::CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
  return font;
}

std::string Text(HWND window) {
  // The extra character holds the terminating null. The reported length may exceed the real one,
  // so the text is cut to what was copied.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return platform::Utf8(text);
}

void SetText(HWND window, const std::string& text) {
  ::SetWindowTextW(window, platform::Wide(text).c_str());
}

bool TakeDialogKeys(MSG& message) {
  const HWND form = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  if (!form || !IsForm(form)) return false;
  // Return presses the focused button however it got the focus: the dialog keys press only a
  // button they made the default by Tab, and a click or SetFocus makes none.
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
      IsPushButton(message.hwnd) && ::IsWindowEnabled(message.hwnd)) {
    ::SendMessageW(message.hwnd, BM_CLICK, 0, 0);
    return true;
  }
  // This also dispatches the form's ordinary messages, so true means the message must not be
  // dispatched again. Escape arrives at the form as WM_COMMAND with IDCANCEL.
  return ::IsDialogMessageW(form, &message);
}

int RunMessageLoop() {
  MSG message;
  // Zero means WM_QUIT, whose wParam is the exit code; -1 means an error and ends the loop too.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (TakeDialogKeys(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

bool KeepFocusAcrossActivation(HWND window, WPARAM wparam, HWND& focus) {
  if (LOWORD(wparam) == WA_INACTIVE) {
    // Only a child of this window replaces the remembered control; otherwise the earlier one
    // stays.
    if (HWND now = ::GetFocus(); now && ::IsChild(window, now)) focus = now;
    return false;
  }
  if (!focus) return false;
  ::SetFocus(focus);
  // True tells the caller to skip the default handling, which would move the focus to the window
  // itself.
  return true;
}

}  // namespace win32
