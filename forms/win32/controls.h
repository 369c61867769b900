// The small pieces both windows are made of: a window class per form, a fixed-size tool window
// with a given client area, controls made from a table, and the one message loop. The windows
// are Unicode ones: their texts come and go as the program's UTF-8 through Text and SetText.
#pragma once

#include <windows.h>

#include <span>
#include <string>

namespace win32 {

// One control of a window: made in table order, which is also the order Tab moves in.
struct ControlRow {
  const wchar_t* class_name;
  const wchar_t* text;
  DWORD style;  // besides WS_CHILD | WS_VISIBLE
  RECT rect;    // left, top, right, bottom of the control in the client area
  int id;
  DWORD ex_style = 0;
};

// Registers a window class of the button-face colour whose procedure is `procedure`.
void RegisterFormClass(const wchar_t* class_name, WNDPROC procedure);

// A hidden fixed-size tool window (small caption, no sizing border) whose client area is
// `client` in size and whose outer top-left corner is at `left`, `top` of the screen. `self` is
// kept in the window's user data for the procedure to find. `in_taskbar`: whether the window
// has a taskbar button, which a tool window otherwise lacks.
HWND CreateToolWindow(const wchar_t* class_name, const wchar_t* caption, int left, int top,
                      SIZE client, bool in_taskbar, void* self);

// The object CreateToolWindow was given for `window`, or nullptr before it is known.
template <class T>
T* Self(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->handle = window;
  }
  return reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The one window procedure of both forms: hands each message to the member handler
// `Form::Handle` of the object CreateToolWindow was given.
template <class Form>
LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Form* const self = Self<Form>(window, message, lparam);
  if (self && self->handle == window) return self->Handle(message, wparam, lparam);
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Makes the controls of `rows` in `parent`, all with `font`; their handles go to `handles`.
void CreateControls(HWND parent, std::span<const ControlRow> rows, HFONT font,
                    std::span<HWND> handles);

// Makes each label as wide as its text, so that no font cuts its caption off, and keeps them
// all left of `fields_left`: where the font is wider than the layout was drawn for, the labels
// share the largest smaller size at which every caption fits.
void FitLabelsBefore(std::span<const HWND> labels, int fields_left);

// "MS Sans Serif" at a height of -11 pixels, the font of both windows; made once, kept to the
// end. Smaller heights for labels that would not fit otherwise.
HFONT FormFont(int height = 11);

// A window's text, in UTF-8.
std::string Text(HWND window);
// Sets a window's text from UTF-8.
void SetText(HWND window, const std::string& text);

// For WM_ACTIVATE: the focus leaves with the window and comes back to the control that had it,
// kept in `focus`. True when the message was handled (the focus was given back).
bool KeepFocusAcrossActivation(HWND window, WPARAM wparam, HWND& focus);

// Hands a message to the dialog keys (Tab, Enter, arrows) of the form it belongs to. True when
// it was used up there.
bool TakeDialogKeys(MSG& message);

// Runs the message loop until WM_QUIT; returns its exit code.
int RunMessageLoop();

}  // namespace win32
