// The Win32 windows, made by the program's own start-up and driven by messages: real windows on
// a real display (under Wine, an X server), real files in a temporary folder. The dialogs and
// the error box answer through their seam.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "forms/common/folders.h"
#include "forms/win32/controls.h"
#include "forms/win32/dialogs.h"
#include "forms/win32/startup.h"
#include "script/staged_commit.h"
#include "platform/text.h"
#include "script/conversion.h"
#include "tests/fake_starter.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// A script it starts runs until the test sets `running` to false.
class RunningStarter : public FakeStarter {
 public:
  bool StartScript(const platform::ScriptRun& run, std::string* err) override {
    running = true;
    return FakeStarter::StartScript(run, err);
  }
};

// The tests' paths are UTF-8, as the program's are.
std::string ReadFile(const std::string& path) {
  return test_support::ReadFile(platform::NativePath(path));
}

void WriteFile(const std::string& path, const std::string& text) {
  test_support::WriteFile(platform::NativePath(path), text);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

std::string Lower(const std::string& text) { return platform::LowerCase(text); }

std::string CurrentDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  return platform::NarrowPath(std::wstring(buffer, ::GetCurrentDirectoryW(MAX_PATH, buffer)));
}

// Handles what is waiting, as the program's message loop does.
void Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT || win32::TakeDialogKeys(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// A key as the message loop receives it for the control with the focus, and nothing after it.
void DeliverKey(UINT key) {
  MSG message = {::GetFocus(), WM_KEYDOWN, key, 1, 0, {}};
  if (!win32::TakeDialogKeys(message)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void PressKey(UINT key) {
  DeliverKey(key);
  Pump();
}

void Click(HWND button) {
  ::SendMessageA(button, BM_CLICK, 0, 0);
  Pump();
}

// The answer boxes shown, read and closed as a user does, from a timer of the test's thread that
// the box's own message loop runs.
struct ShownAnswer {
  std::string title;
  std::string text;
};
std::vector<ShownAnswer> shown_answers;

BOOL CALLBACK LongestStatic(HWND control, LPARAM longest) {
  wchar_t name[16] = {};
  ::GetClassNameW(control, name, 16);
  auto* text = reinterpret_cast<std::string*>(longest);
  if (std::wstring(name) == L"Static" && win32::Text(control).size() > text->size())
    *text = win32::Text(control);
  return TRUE;
}

BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, 16);
  if (std::wstring(name) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
  ShownAnswer answer{win32::Text(window), ""};
  ::EnumChildWindows(window, LongestStatic, reinterpret_cast<LPARAM>(&answer.text));
  shown_answers.push_back(answer);
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

void CALLBACK AnswerBoxes(HWND, UINT, UINT_PTR, DWORD) {
  ::EnumThreadWindows(::GetCurrentThreadId(), AnswerBox, 0);
}

// Once an answer box shows: Ctrl+C typed as the keyboard types it, then the clipboard read into
// `copied`, and the box answered.
std::string copied;
void CALLBACK CopyThenAnswer(HWND, UINT, UINT_PTR, DWORD) {
  const HWND box = ::GetActiveWindow();
  wchar_t name[16] = {};
  ::GetClassNameW(box, name, 16);
  if (std::wstring(name) != L"#32770") return;
  INPUT keys[4] = {};
  const WORD codes[] = {VK_CONTROL, 'C', 'C', VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = codes[i];
    keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  ::SendInput(4, keys, sizeof(INPUT));
  // The keys reach the box's loop between ticks.
  static int ticks = 0;
  if (++ticks < 4) return;
  ticks = 0;
  if (::OpenClipboard(nullptr)) {
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
      copied = platform::NarrowPath(std::wstring(static_cast<const wchar_t*>(::GlobalLock(data))));
      ::GlobalUnlock(data);
    }
    ::CloseClipboard();
  }
  AnswerBoxes(nullptr, 0, 0, 0);
}

// The rectangle of a control in its window's client area.
RECT PlaceOf(HWND control) {
  RECT rect;
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

struct Place {
  int left, top, width, height;
};

void ExpectPlace(HWND control, Place place, const char* name) {
  const RECT rect = PlaceOf(control);
  EXPECT_EQ(rect.left, place.left) << name;
  EXPECT_EQ(rect.top, place.top) << name;
  EXPECT_EQ(rect.right - rect.left, place.width) << name;
  EXPECT_EQ(rect.bottom - rect.top, place.height) << name;
}

// The window's client size and the screen position of its outer top-left corner.
void ExpectWindow(HWND window, Place place, const char* caption) {
  RECT client, outer;
  ::GetClientRect(window, &client);
  ::GetWindowRect(window, &outer);
  EXPECT_EQ(client.right, place.width) << caption;
  EXPECT_EQ(client.bottom, place.height) << caption;
  EXPECT_EQ(outer.left, place.left) << caption;
  EXPECT_EQ(outer.top, place.top) << caption;
  EXPECT_EQ(win32::Text(window), caption);
  const LONG_PTR style = ::GetWindowLongPtrA(window, GWL_STYLE);
  const LONG_PTR ex_style = ::GetWindowLongPtrA(window, GWL_EXSTYLE);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW) << caption;
  EXPECT_TRUE(style & WS_CAPTION) << caption;
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) << caption;
}

// The width of a label's caption in the label's own font.
int TextWidth(HWND label) {
  const std::string text = win32::Text(label);
  HDC dc = ::GetDC(label);
  const HGDIOBJ old_font =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(label, WM_GETFONT, 0, 0)));
  SIZE extent = {};
  ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  ::SelectObject(dc, old_font);
  ::ReleaseDC(label, dc);
  return extent.cx;
}

// The entry's text as the tree holds it, in UTF-16, given in UTF-8.
std::string TreeText(HWND tree, HTREEITEM entry) {
  wchar_t text[MAX_PATH] = {};
  TVITEMW item = {};
  item.mask = TVIF_TEXT;
  item.hItem = entry;
  item.pszText = text;
  item.cchTextMax = MAX_PATH;
  ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return platform::NarrowPath(std::wstring(text));
}

int TreeImage(HWND tree, HTREEITEM entry) {
  TVITEMW item = {};
  item.mask = TVIF_IMAGE;
  item.hItem = entry;
  ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return item.iImage;
}

std::vector<std::string> ChildTexts(HWND tree, HTREEITEM entry) {
  std::vector<std::string> texts;
  for (HTREEITEM child = TreeView_GetChild(tree, entry); child;
       child = TreeView_GetNextSibling(tree, child))
    texts.push_back(TreeText(tree, child));
  return texts;
}

HTREEITEM Selected() { return TreeView_GetSelection(Form2->Dir1); }

// Whether the console's code page carries the character: its bytes there read back as itself.
bool ConsoleCarries(const std::wstring& character) {
  const UINT page = ::GetOEMCP();
  char bytes[8] = {};
  const int size = ::WideCharToMultiByte(page, 0, character.data(), int(character.size()), bytes,
                                         sizeof bytes, nullptr, nullptr);
  wchar_t back[8] = {};
  const int length = ::MultiByteToWideChar(page, 0, bytes, size, back, 8);
  return std::wstring(back, length) == character;
}

// The first character of `text` (UTF-8) that the console's code page lacks, in UTF-8 and as
// "U+XXXX"; nothing when it carries them all. Surrogate pairs are out of these tests' texts.
std::optional<std::pair<std::string, std::string>> FirstLacking(const std::string& text) {
  const std::wstring wide = platform::NativePath(text).native();
  for (const wchar_t c : wide) {
    if (ConsoleCarries(std::wstring(1, c))) continue;
    char point[16];
    std::snprintf(point, sizeof point, "U+%04X", static_cast<unsigned>(c));
    return std::pair{platform::NarrowPath(std::wstring(1, c)), std::string(point)};
  }
  return std::nullopt;
}

// A letter beyond ASCII (UTF-8) that the console code page carries (`carried`) or lacks. Those
// that the ANSI page 1252 lacks or holds at another number than Latin-1 come first: a conversion
// that goes through ANSI, or takes bytes as Latin-1, names another file only with those.
std::optional<std::string> Letter(bool carried) {
  for (const wchar_t* letter : {L"\u03a9", L"\u0416", L"\u65e5", L"\u00e9", L"\u00df"})
    if (ConsoleCarries(letter) == carried) return platform::NarrowPath(std::wstring(letter));
  return std::nullopt;
}

// Each test gets fresh windows, made by the program's start-up for a program in a temporary
// folder whose name holds a blank, and the current directory it had before.
class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_directory_ = CurrentDirectory();
    root_ = platform::NarrowPath(fs::temp_directory_path()) + "pelagrove-forms";
    fs::remove_all(platform::NativePath(root_));
    program_dir_ = root_ + "\\program folder";
    dumps_ = root_ + "\\dumps";
    skin_ = root_ + "\\skin";
    for (const std::string& dir : {program_dir_, dumps_, skin_})
      fs::create_directories(platform::NativePath(dir));
    WriteFile(skin_ + "\\menu.png", "png");
    // A cramfs image made by the build with mkfs.cramfs, and the tools' stand-ins beside the
    // program, as GO checks for both.
    const fs::path tests_dir = fs::path(platform::ProgramFilePath()).parent_path();
    old_dump_ = dumps_ + "\\old.dump";
    fs::copy_file(tests_dir / "tiny.dump", platform::NativePath(old_dump_));
    for (const char* tool : {"cramfsck.exe", "mkcramfs.exe"})
      fs::copy_file(tests_dir / tool, platform::NativePath(program_dir_) / tool);
    // An error box nobody expected must fail the test, not wait for a click that never comes.
    dialogs::CatchNextError();
    shown_answers.clear();
    answer_boxes_ = ::SetTimer(nullptr, 0, 50, AnswerBoxes);
    Start(platform::Drives());
  }

  // GO, and its answer once its checks are done.
  void Go() {
    Click(Form1->Button1);
    for (int i = 0; i < 400 * test_support::Patience() && Form1->Checking(); ++i) {
      ::Sleep(25);
      Pump();
    }
    ASSERT_FALSE(Form1->Checking()) << "GO's checks never ended";
  }

  // The windows as the program's start-up makes them, for the program in program_dir_, with
  // `drives` in the drive box. GO's scripts go to a starter owned by the window; the test keeps
  // a pointer to steer it. With `system_starter` they run for real, in the system's cmd.exe.
  void Start(const std::vector<std::string>& drives, bool system_starter = false) {
    forms_.reset();
    starter_ = nullptr;
    StarterMaker make_starter = [this](const std::string&) {
      auto fake = std::make_unique<RunningStarter>();
      starter_ = fake.get();
      return fake;
    };
    if (system_starter) make_starter = platform::MakeSystemStarter;
    forms_ = std::make_unique<ProgramWindows>(
        SystemParts{program_dir_ + "\\pelagrove.exe", drives, make_starter});
  }

  void TearDown() override {
    ::KillTimer(nullptr, answer_boxes_);
    EXPECT_EQ(dialogs::LastError(), expected_error_) << "an error box nobody expected";
    forms_.reset();
    Pump();
    ::SetCurrentDirectoryW(platform::NativePath(start_directory_).c_str());
    std::error_code ignored;
    fs::remove_all(platform::NativePath(root_), ignored);
    fs::remove_all("C:\\pelagrove-tree", ignored);
  }

  void ShowMain() {
    ::ShowWindow(Form1->handle, SW_SHOW);
    ::SetForegroundWindow(Form1->handle);
    Pump();
  }

  void FillFields(const std::string& old_dump, const std::string& new_dump,
                  const std::string& skin) {
    win32::SetText(Form1->Edit1, old_dump);
    win32::SetText(Form1->Edit2, new_dump);
    win32::SetText(Form1->Edit3, skin);
  }

  std::vector<std::string> Log() const { return Lines(win32::Text(Form1->Memo1)); }

  std::string start_directory_, root_, program_dir_, dumps_, skin_, old_dump_;
  std::string expected_error_;  // the error box a test brings about on purpose
  UINT_PTR answer_boxes_ = 0;
  std::unique_ptr<ProgramWindows> forms_;
  FakeStarter* starter_ = nullptr;  // GO's, a RunningStarter
};

TEST_F(FormsTest, main_window_and_its_controls_stand_where_the_table_puts_them) {
  ExpectWindow(Form1->handle, {203, 123, 305, 284}, "Pelagrove by marvoth");
  // A tool window has no taskbar button unless asked: the main window asks, the chooser not.
  EXPECT_TRUE(::GetWindowLongPtrA(Form1->handle, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_FALSE(::GetWindowLongPtrA(Form2->handle, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  const struct {
    HWND control;
    Place place;
    const char* text;
    const char* name;
  } controls[] = {
      {Form1->Memo1, {0, 0, 305, 193}, "", "Memo1"},
      {Form1->Edit1, {64, 192, 217, 21}, "", "Edit1"},
      {Form1->Edit2, {64, 216, 217, 21}, "", "Edit2"},
      {Form1->Edit3, {64, 240, 217, 21}, "", "Edit3"},
      {Form1->Button2, {280, 192, 25, 25}, "...", "Button2"},
      {Form1->Button3, {280, 216, 25, 22}, "...", "Button3"},
      {Form1->Button4, {280, 237, 25, 23}, "...", "Button4"},
      {Form1->Button1, {0, 259, 305, 25}, "GO....", "Button1"},
  };
  for (const auto& c : controls) {
    ExpectPlace(c.control, c.place, c.name);
    EXPECT_EQ(win32::Text(c.control), c.text) << c.name;
  }
  // Labels keep their corner and height, grow only when the font needs it, show their whole
  // caption and end before the fields.
  const struct {
    HWND label;
    Place place;
    const char* text;
  } labels[] = {{Form1->Label1, {0, 200, 50, 13}, "Old-Dump:"},
                {Form1->Label2, {0, 216, 56, 13}, "New-Dump:"},
                {Form1->Label3, {0, 232, 40, 13}, "Skin-Dir:"}};
  for (const auto& l : labels) {
    const RECT rect = PlaceOf(l.label);
    EXPECT_EQ(rect.left, l.place.left) << l.text;
    EXPECT_EQ(rect.top, l.place.top) << l.text;
    EXPECT_GE(rect.right - rect.left, l.place.width) << l.text;
    EXPECT_LE(rect.right, 64) << l.text;
    EXPECT_GE(rect.right - rect.left, TextWidth(l.label)) << l.text;
    EXPECT_EQ(rect.bottom - rect.top, l.place.height) << l.text;
    EXPECT_EQ(win32::Text(l.label), l.text);
  }

  const LONG_PTR memo = ::GetWindowLongPtrA(Form1->Memo1, GWL_STYLE);
  EXPECT_TRUE(memo & ES_MULTILINE);
  EXPECT_TRUE(memo & WS_VSCROLL);
  EXPECT_TRUE(memo & WS_HSCROLL);
  EXPECT_TRUE(memo & ES_AUTOHSCROLL) << "lines must not wrap";
  EXPECT_FALSE(memo & ES_READONLY);

  LOGFONTA font = {};
  ::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(Form1->Button1, WM_GETFONT, 0, 0)),
               sizeof font, &font);
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
  EXPECT_EQ(::GetClassLongPtrA(Form1->handle, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
}

TEST_F(FormsTest, both_windows_show_the_program_icon) {
  // The resource that Explorer shows for the program file, linked into this test as well.
  const HICON program_icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  ASSERT_NE(program_icon, nullptr);
  for (const HWND form : {Form1->handle, Form2->handle}) {
    EXPECT_EQ(reinterpret_cast<HICON>(::GetClassLongPtrW(form, GCLP_HICON)), program_icon);
    const auto small = reinterpret_cast<HICON>(::GetClassLongPtrW(form, GCLP_HICONSM));
    ICONINFO info = {};
    ASSERT_TRUE(small && ::GetIconInfo(small, &info));
    BITMAP bitmap = {};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, ::GetSystemMetrics(SM_CXSMICON));
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
  }
}

TEST_F(FormsTest, go_has_the_focus_and_tab_goes_through_each_field_and_its_button) {
  ShowMain();
  ASSERT_EQ(::GetFocus(), Form1->Button1);
  const HWND order[] = {Form1->Memo1, Form1->Edit1,   Form1->Button2, Form1->Edit2, Form1->Button3,
                        Form1->Edit3, Form1->Button4, Form1->Button1};
  for (HWND next : order) {
    PressKey(VK_TAB);
    EXPECT_EQ(::GetFocus(), next) << win32::Text(next);
  }
  // Escape in the log area leaves the window open, as in every other control.
  ::SetFocus(Form1->Memo1);
  PressKey(VK_ESCAPE);
  EXPECT_TRUE(Form1->handle && ::IsWindowVisible(Form1->handle));
}

// Each label comes just before its field, which is how Windows names a field for a screen reader.
TEST_F(FormsTest, each_field_follows_its_label) {
  const std::pair<HWND, HWND> pairs[] = {
      {Form1->Label1, Form1->Edit1}, {Form1->Label2, Form1->Edit2}, {Form1->Label3, Form1->Edit3}};
  for (const auto& [label, field] : pairs)
    EXPECT_EQ(::GetWindow(field, GW_HWNDPREV), label) << win32::Text(label);
}

// The keyboard alone: Return presses the focused button, Escape closes the chooser.
TEST_F(FormsTest, return_presses_the_focused_button_and_escape_closes_the_chooser) {
  ShowMain();
  dialogs::SetNextFileName(dumps_ + "\\picked.dump");
  ::SetFocus(Form1->Button2);
  PressKey(VK_RETURN);
  EXPECT_EQ(win32::Text(Form1->Edit1), dumps_ + "\\picked.dump");

  ::SetFocus(Form1->Button4);
  PressKey(VK_RETURN);
  ASSERT_TRUE(::IsWindowVisible(Form2->handle));
  ASSERT_EQ(::GetFocus(), Form2->Dir1);
  PressKey(VK_ESCAPE);
  EXPECT_FALSE(::IsWindowVisible(Form2->handle));
  EXPECT_EQ(win32::Text(Form1->Edit3), "");

  ::SetForegroundWindow(Form1->handle);
  ::SetFocus(Form1->Button1);
  PressKey(VK_RETURN);
  for (int i = 0; i < 400 * test_support::Patience() && shown_answers.empty(); ++i) {
    ::Sleep(25);
    Pump();
  }
  ASSERT_EQ(shown_answers.size(), 1u) << "GO not pressed";
  EXPECT_EQ(shown_answers[0].title, "Pelagrove: GO refused");
}

// No default button: Enter typed in a field starts no conversion, in either window.
TEST_F(FormsTest, enter_in_a_field_starts_nothing) {
  ShowMain();
  FillFields(old_dump_, dumps_ + "\\new.dump", skin_);
  for (HWND field : {Form1->Edit1, Form1->Edit2, Form1->Edit3}) {
    ::SetFocus(field);
    PressKey(VK_RETURN);
  }
  EXPECT_EQ(win32::Text(Form1->Memo1), "");
  EXPECT_TRUE(starter_->started.empty());
  for (HWND button :
       {Form1->Button1, Form1->Button2, Form1->Button3, Form1->Button4, Form2->Button1})
    EXPECT_FALSE(::GetWindowLongPtrA(button, GWL_STYLE) & BS_DEFPUSHBUTTON) << win32::Text(button);
}

TEST_F(FormsTest, go_shows_six_lines_writes_run_bat_and_then_says_how_it_ended) {
  ShowMain();
  FakeStarter* starter = starter_;
  const std::string new_dump = dumps_ + "\\new.dump";
  ::SetWindowTextA(Form1->Memo1, "typed before GO");
  FillFields(old_dump_, new_dump, skin_);
  Go();

  const ScriptLines lines = BuildScriptLines(BaseDir, old_dump_, new_dump, skin_);
  const std::vector<std::string> shown = {lines[0], lines[1], lines[2], lines[3], "", kDoneLine};
  EXPECT_EQ(Log(), shown);
  EXPECT_EQ(BaseDir.find(' '), std::string::npos) << BaseDir;
  EXPECT_EQ(Lower(platform::ShortPathName(BaseDir)), Lower(BaseDir));
  EXPECT_EQ(ReadFile(program_dir_ + "\\run.bat"),
            lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3] + "\r\n");
  ASSERT_EQ(starter->started, std::vector<std::string>{BaseDir + kScriptFileName});

  // The window asks the starter; once the script has ended, one line more.
  for (int i = 0; i < 3; ++i) {
    ::Sleep(300);
    Pump();
  }
  EXPECT_EQ(Log().size(), 6u);
  starter->running = false;
  for (int i = 0; i < 100 && Log().size() == 6; ++i) {
    ::Sleep(50);
    Pump();
  }
  ASSERT_EQ(Log().size(), 7u);
  // The fake starter ran nothing, and the line says so, in the log and in its box.
  EXPECT_EQ(Log().back(), "The conversion failed: the new dump was not written.");
  for (int i = 0; i < 100 && shown_answers.empty(); ++i) {
    ::Sleep(50);
    Pump();
  }
  ASSERT_EQ(shown_answers.size(), 1u);
  EXPECT_EQ(shown_answers[0].title, "Pelagrove: The conversion failed");
  EXPECT_EQ(shown_answers[0].text, Log().back());
}

// From GO to the judgement the window shows that a conversion runs, and GO cannot start another.
TEST_F(FormsTest, a_running_conversion_takes_go_until_it_is_judged) {
  FakeStarter* starter = starter_;
  FillFields(old_dump_, dumps_ + "\\new.dump", skin_);
  Go();
  ASSERT_EQ(Log().size(), 6u);
  EXPECT_FALSE(::IsWindowEnabled(Form1->Button1));
  EXPECT_EQ(win32::Text(Form1->Button1), "Converting....");
  Click(Form1->Button1);
  EXPECT_FALSE(Form1->Checking()) << "a second GO";
  ASSERT_EQ(Log().size(), 6u);

  starter->running = false;
  for (int i = 0; i < 100 && Log().size() == 6; ++i) {
    ::Sleep(50);
    Pump();
  }
  ASSERT_EQ(Log().size(), 7u);
  EXPECT_EQ(Log()[6], "The conversion failed: the new dump was not written.");
  EXPECT_EQ(starter->started.size(), 1u);
  EXPECT_TRUE(::IsWindowEnabled(Form1->Button1));
  EXPECT_EQ(win32::Text(Form1->Button1), "GO....");
}

// The task dialog of a written new dump: "Show in folder" pressed, as a user clicks it.
void CALLBACK PressShowInFolder(HWND, UINT, UINT_PTR, DWORD) {
  const HWND box = ::GetActiveWindow();
  wchar_t name[16] = {};
  ::GetClassNameW(box, name, 16);
  if (std::wstring(name) != L"#32770") return;
  shown_answers.push_back({win32::Text(box), ""});
  ::SendMessageW(box, TDM_CLICK_BUTTON, 100, 0);
}

// A new dump written: the answer offers Explorer on its folder beside OK.
TEST_F(FormsTest, the_written_answer_offers_to_show_the_new_dumps_folder) {
  ::KillTimer(nullptr, answer_boxes_);
  ShowMain();
  std::string opened;
  dialogs::SetFolderOpener([&](const std::string& file) { opened = file; });
  answer_boxes_ = ::SetTimer(nullptr, 0, 50, PressShowInFolder);
  const std::string dump = dumps_ + "\\new.dump";
  dialogs::ShowAnswer(Form1->handle, {true, "New dump written", "New dump written: " + dump, dump});
  dialogs::SetFolderOpener([](const std::string&) {});
  ASSERT_EQ(shown_answers.size(), 1u);
  EXPECT_EQ(shown_answers[0].title, "Pelagrove: New dump written");
  EXPECT_EQ(opened, dump);
}

// What Explorer posts when a file or folder is dropped on the window: WM_DROPFILES with the
// paths and the point, in the window's client area, over the middle of `over`.
void DropOn(HWND form, HWND over, const std::string& path) {
  RECT rect;
  ::GetWindowRect(over, &rect);
  POINT at = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  ::ScreenToClient(form, &at);
  const std::wstring paths = platform::NativePath(path).native() + L'\0';
  const size_t size = sizeof(DROPFILES) + (paths.size() + 1) * sizeof(wchar_t);
  const HGLOBAL memory = ::GlobalAlloc(GHND, size);
  auto* files = static_cast<DROPFILES*>(::GlobalLock(memory));
  files->pFiles = sizeof(DROPFILES);
  files->pt = at;
  files->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), paths.c_str(),
              paths.size() * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  ::PostMessageW(form, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
  Pump();
}

TEST_F(FormsTest, a_dropped_file_or_folder_fills_the_field_of_its_kind_and_starts_nothing) {
  ASSERT_TRUE(::GetWindowLongPtrW(Form1->handle, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  const struct {
    HWND over;
    std::string path;
    HWND filled;  // nullptr: none
  } cases[] = {
      {Form1->Edit1, old_dump_, Form1->Edit1}, {Form1->Edit2, old_dump_, Form1->Edit2},
      {Form1->Edit3, skin_, Form1->Edit3},     {Form1->Edit1, skin_, nullptr},
      {Form1->Edit3, old_dump_, nullptr},      {Form1->Memo1, old_dump_, Form1->Edit1},
      {Form1->Button1, skin_, Form1->Edit3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::Text(c.over) + " " + c.path);
    for (HWND field : {Form1->Edit1, Form1->Edit2, Form1->Edit3}) win32::SetText(field, "before");
    DropOn(Form1->handle, c.over, c.path);
    for (HWND field : {Form1->Edit1, Form1->Edit2, Form1->Edit3})
      EXPECT_EQ(win32::Text(field), field == c.filled ? c.path : "before");
  }
  EXPECT_TRUE(starter_->started.empty());
  EXPECT_FALSE(Form1->Checking());

  // While GO is taken, a drop changes nothing.
  FillFields(old_dump_, dumps_ + "\\new.dump", skin_);
  Go();
  ASSERT_TRUE(Form1->Converting());
  DropOn(Form1->handle, Form1->Edit3, dumps_);
  EXPECT_EQ(win32::Text(Form1->Edit3), skin_);
  starter_->running = false;
}

// What GO checked is what the run uses. Relative names are taken against the current directory
// of the moment GO was pressed, whatever moves it later; and from GO to its answer nothing in
// the window (the pickers, the chooser, the fields) can change a field or the current directory.
TEST_F(FormsTest, go_takes_its_paths_where_it_was_pressed_and_locks_them_until_its_answer) {
  ShowMain();
  FakeStarter* starter = starter_;
  ::SetCurrentDirectoryW(platform::NativePath(dumps_).c_str());
  FillFields("old.dump", "new.dump", "..\\skin");
  starter->held = true;
  Click(Form1->Button1);
  // What a picker or the chooser does once GO's checks run off the window's thread.
  ::SetCurrentDirectoryW(platform::NativePath(root_).c_str());

  const auto expect_locked = [&](bool locked) {
    for (HWND picker : {Form1->Button2, Form1->Button3, Form1->Button4})
      EXPECT_EQ(!::IsWindowEnabled(picker), locked) << "a picker";
    for (HWND field : {Form1->Edit1, Form1->Edit2, Form1->Edit3})
      EXPECT_EQ((::GetWindowLongPtrW(field, GWL_STYLE) & ES_READONLY) != 0, locked) << "a field";
    EXPECT_EQ(!::IsWindowEnabled(Form2->handle), locked) << "the chooser";
  };
  ASSERT_TRUE(Form1->Checking());
  expect_locked(true);
  // Typed into a field, a key changes nothing.
  ::SetFocus(Form1->Edit2);
  ::SendMessageW(Form1->Edit2, WM_CHAR, 'x', 1);
  EXPECT_EQ(win32::Text(Form1->Edit2), "new.dump");

  starter->held = false;
  for (int i = 0; i < 400 * test_support::Patience() && Form1->Checking(); ++i) {
    ::Sleep(25);
    Pump();
  }
  ASSERT_FALSE(Form1->Checking());
  const ScriptLines lines = BuildScriptLines(BaseDir, dumps_ + "\\old.dump",
                                             dumps_ + "\\new.dump", dumps_ + "\\..\\skin");
  EXPECT_EQ(Log(), (std::vector<std::string>{lines[0], lines[1], lines[2], lines[3], "",
                                             kDoneLine}));
  expect_locked(true);

  starter->running = false;
  for (int i = 0; i < 200 && shown_answers.empty(); ++i) {
    ::Sleep(50);
    Pump();
  }
  ASSERT_EQ(shown_answers.size(), 1u);
  expect_locked(false);
  // The answer read, the focus is on GO, not in a field that a stray key would overwrite.
  EXPECT_EQ(::GetFocus(), Form1->Button1);
}

// Ctrl+C in the answer box puts its whole text on the clipboard, as the keys come from the
// keyboard.
TEST_F(FormsTest, ctrl_c_copies_the_whole_answer) {
  ::KillTimer(nullptr, answer_boxes_);
  ShowMain();
  copied.clear();
  answer_boxes_ = ::SetTimer(nullptr, 0, 50, CopyThenAnswer);
  if (::OpenClipboard(nullptr)) {
    ::EmptyClipboard();
    ::CloseClipboard();
  }
  FillFields(old_dump_, dumps_ + "\\new.dump", "");
  Go();
  for (int i = 0; i < 400 && shown_answers.empty(); ++i) {
    ::Sleep(25);
    Pump();
  }
  ASSERT_EQ(shown_answers.size(), 1u);
  EXPECT_EQ(copied, Log().back());
  EXPECT_EQ(copied.rfind("Skin-Dir:", 0), 0u) << copied;
}

TEST_F(FormsTest, go_refuses_a_path_the_console_code_page_cannot_carry) {
  const std::optional<std::string> lacking = Letter(/*carried=*/false);
  if (!lacking) GTEST_SKIP() << "the console code page carries every letter tried here";
  const std::string odd_dump = dumps_ + "\\skin" + *lacking + ".dump";
  fs::copy_file(platform::NativePath(old_dump_), platform::NativePath(odd_dump));
  FakeStarter* starter = starter_;
  FillFields(odd_dump, dumps_ + "\\new.dump", skin_);
  Go();

  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("Old-Dump: the path holds " + *lacking + " (U+")) << log[0];
  EXPECT_NE(log[0].find("code page " + std::to_string(::GetOEMCP())), std::string::npos) << log[0];
  EXPECT_FALSE(fs::exists(platform::NativePath(program_dir_ + "\\run.bat")));
  EXPECT_TRUE(starter->started.empty());
}

TEST_F(FormsTest, go_finds_a_dump_whose_name_holds_a_letter_beyond_ascii) {
  const std::optional<std::string> letter = Letter(/*carried=*/true);
  ASSERT_TRUE(letter) << "no letter beyond ASCII that the console code page carries";
  const std::string cafe_dump = dumps_ + "\\caf" + *letter + ".dump";
  // Made by the UTF-16 call, as the file dialog's name would reach the program.
  ::CopyFileW(platform::NativePath(old_dump_).c_str(), platform::NativePath(cafe_dump).c_str(),
              TRUE);
  ASSERT_NE(::GetFileAttributesW(platform::NativePath(cafe_dump).c_str()), INVALID_FILE_ATTRIBUTES);
  FillFields(cafe_dump, dumps_ + "\\new" + *letter + ".dump", skin_);
  Go();

  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 6u) << log[0];
  EXPECT_NE(log[0].find("caf" + *letter + ".dump"), std::string::npos);
  // run.bat holds the letter in the console's code page.
  std::string cafe, why;
  ASSERT_TRUE(platform::ScriptFileBytes("caf" + *letter, &cafe, &why)) << why;
  EXPECT_NE(ReadFile(program_dir_ + "\\run.bat").find(cafe), std::string::npos);
}

TEST_F(FormsTest, go_refuses_new_dump_names_windows_cannot_create) {
  const std::string names[] = {
      dumps_ + "\\nul",
      dumps_ + "\\CON.dump",
      dumps_ + "\\com1.dump",
      dumps_ + "\\lpt9.x.dump",
      dumps_ + "\\a|b.dump",
      dumps_ + "\\a?.dump",
      dumps_ + "\\",
      root_ + "\\dumps.\\new.dump",
      root_ + "\\dumps \\new.dump",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FakeStarter* starter = starter_;
    FillFields(old_dump_, name, skin_);
    Go();
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("New-Dump: ")) << log[0];
    EXPECT_TRUE(starter->started.empty());
  }
}

TEST_F(FormsTest, an_unwritable_run_bat_shows_the_error_box_and_starts_nothing) {
  fs::create_directory(platform::NativePath(program_dir_ + "\\run.bat"));
  FakeStarter* starter = starter_;
  FillFields(old_dump_, dumps_ + "\\new.dump", skin_);
  Go();

  EXPECT_EQ(Log().size(), 4u);
  ASSERT_EQ(shown_answers.size(), 1u);
  EXPECT_EQ(shown_answers[0].title, "Pelagrove: Nothing was started");
  const std::string error = shown_answers[0].text;
  EXPECT_TRUE(error.starts_with("cannot create " + BaseDir + "run.bat: ")) << error;
  EXPECT_GT(error.size(), ("cannot create " + BaseDir + "run.bat: ").size()) << "no reason";
  EXPECT_TRUE(starter->started.empty());
}

TEST_F(FormsTest, open_picker_starts_in_base_dir_every_time_and_takes_the_name_unchanged) {
  ::SetWindowTextA(Form1->Edit1, "typed by hand");
  dialogs::SetNextFileName("");
  Click(Form1->Button2);
  EXPECT_EQ(win32::Text(Form1->Edit1), "typed by hand");
  EXPECT_EQ(dialogs::LastFileRequest().directory, BaseDir);
  const char filter[] = "Dumpfiles\0*.dump\0Firmware images\0*.img;*.bin;*.cramfs\0All files\0*\0";
  EXPECT_EQ(dialogs::LastFileRequest().filter, std::string(filter, sizeof filter - 1));

  ::SetCurrentDirectoryA(dumps_.c_str());
  dialogs::SetNextFileName(dumps_ + "\\Old One.DUMP");
  Click(Form1->Button2);
  EXPECT_EQ(win32::Text(Form1->Edit1), dumps_ + "\\Old One.DUMP");
  EXPECT_EQ(dialogs::LastFileRequest().directory, BaseDir);
}

TEST_F(FormsTest, save_picker_adds_the_extension_once_and_asks_before_replacing) {
  WriteFile(dumps_ + "\\exists.dump", "");
  const struct {
    std::string chosen;
    std::optional<bool> answer;  // the replace question's answer, when one is asked
    std::string field;
  } cases[] = {
      {dumps_ + "\\new", std::nullopt, dumps_ + "\\new.dump"},
      {dumps_ + "\\new.DUMP", std::nullopt, dumps_ + "\\new.DUMP"},
      {dumps_ + "\\exists.dump", std::nullopt, dumps_ + "\\exists.dump"},
      {dumps_ + "\\exists", true, dumps_ + "\\exists.dump"},
      {dumps_ + "\\exists", false, "before"},
      {"", std::nullopt, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    ::SetWindowTextA(Form1->Edit2, "before");
    dialogs::SetNextFileName(c.chosen);
    if (c.answer) dialogs::SetNextConfirm(*c.answer);
    const std::string asked_before = dialogs::LastConfirmed();
    Click(Form1->Button3);
    EXPECT_EQ(win32::Text(Form1->Edit2), c.field);
    EXPECT_EQ(dialogs::LastFileRequest().directory, BaseDir);
    if (c.answer)
      EXPECT_EQ(dialogs::LastConfirmed(), dumps_ + "\\exists.dump");
    else
      EXPECT_EQ(dialogs::LastConfirmed(), asked_before) << "asked when it should not";
  }
}

TEST_F(FormsTest, chooser_stands_where_the_table_puts_it_and_starts_hidden) {
  ExpectWindow(Form2->handle, {322, 132, 211, 402}, "Choose dir:");
  EXPECT_FALSE(::IsWindowVisible(Form2->handle));
  // A drop-down list is never lower than its font allows: 21 pixels at this font on Windows.
  const RECT box = PlaceOf(Form2->DriveComboBox1);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 209);
  EXPECT_GE(box.bottom, 19);
  EXPECT_LE(box.bottom, 21);
  ExpectPlace(Form2->Dir1, {0, 24, 209, 353}, "Dir1");
  ExpectPlace(Form2->Button1, {0, 376, 209, 25}, "Button1");
  EXPECT_EQ(win32::Text(Form2->Button1), "OK");
  EXPECT_EQ(TreeView_GetItemHeight(Form2->Dir1), 13);
  int width = 0, height = 0;
  ImageList_GetIconSize(TreeView_GetImageList(Form2->Dir1, TVSIL_NORMAL), &width, &height);
  EXPECT_EQ(width, 14);
  EXPECT_EQ(height, 14);
}

TEST_F(FormsTest, at_start_the_current_directory_is_the_root_of_the_start_drive) {
  const std::string drive = platform::DriveOf(start_directory_, platform::Drives());
  ASSERT_FALSE(drive.empty()) << start_directory_;
  EXPECT_EQ(Lower(CurrentDirectory()), drive);
  EXPECT_EQ(Form2->Directory(), drive);
  const HTREEITEM root = TreeView_GetRoot(Form2->Dir1);
  EXPECT_EQ(TreeText(Form2->Dir1, root), drive);
  EXPECT_EQ(TreeView_GetNextSibling(Form2->Dir1, root), nullptr);
  EXPECT_EQ(Selected(), root);
  EXPECT_EQ(win32::Text(Form2->DriveComboBox1), drive);
}

// The tree on a folder of C:, driven with the keys and the mouse, then "OK" and the close box.
TEST_F(FormsTest, chooser_follows_drive_keys_and_mouse_and_hands_over_the_directory) {
  for (const char* dir : {"Beta", "alpha", ".hidden", "Gamma\\Deep"})
    fs::create_directories(fs::path("C:\\pelagrove-tree") / dir);
  ShowMain();
  Click(Form1->Button4);
  ASSERT_TRUE(::IsWindowVisible(Form2->handle));
  EXPECT_EQ(::GetFocus(), Form2->Dir1);

  // The drive box changes the drive: its root alone, selected, not expanded.
  const HWND box = Form2->DriveComboBox1;
  const LRESULT c_drive = ::SendMessageA(box, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("c:\\"));
  ASSERT_GE(c_drive, 0);
  ::SendMessageA(box, CB_SETCURSEL, c_drive, 0);
  ::SendMessageA(Form2->handle, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
  const HTREEITEM root = TreeView_GetRoot(Form2->Dir1);
  EXPECT_EQ(TreeText(Form2->Dir1, root), "c:\\");
  EXPECT_EQ(TreeView_GetNextSibling(Form2->Dir1, root), nullptr);
  EXPECT_EQ(Selected(), root);
  EXPECT_FALSE(TreeView_GetItemState(Form2->Dir1, root, TVIS_EXPANDED) & TVIS_EXPANDED);
  EXPECT_EQ(Lower(CurrentDirectory()), "c:\\");
  EXPECT_EQ(Form2->Directory(), "c:\\");

  // Right expands; Down walks to the folder, and the current directory goes along.
  PressKey(VK_RIGHT);
  ASSERT_NE(TreeView_GetChild(Form2->Dir1, root), nullptr);
  EXPECT_EQ(TreeImage(Form2->Dir1, root), 1) << "an entry with children";
  for (int i = 0; i < 50 && TreeText(Form2->Dir1, Selected()) != "pelagrove-tree"; ++i)
    PressKey(VK_DOWN);
  ASSERT_EQ(TreeText(Form2->Dir1, Selected()), "pelagrove-tree");
  EXPECT_EQ(Form2->Directory(), "c:\\pelagrove-tree");
  EXPECT_EQ(Lower(CurrentDirectory()), "c:\\pelagrove-tree");

  const HTREEITEM folder = Selected();
  EXPECT_EQ(TreeImage(Form2->Dir1, folder), 0) << "the leaf picture before expanding";
  PressKey(VK_RIGHT);
  const std::vector<std::string> children = {"alpha", "beta", "gamma"};
  EXPECT_EQ(ChildTexts(Form2->Dir1, folder), children);
  PressKey(VK_DOWN);
  EXPECT_EQ(Form2->Directory(), "c:\\pelagrove-tree\\alpha");
  EXPECT_EQ(Lower(CurrentDirectory()), "c:\\pelagrove-tree\\alpha");

  // A click on an entry selects it.
  const HTREEITEM beta = TreeView_GetNextSibling(Form2->Dir1, Selected());
  RECT row;
  TreeView_GetItemRect(Form2->Dir1, beta, &row, TRUE);
  const LPARAM point = MAKELPARAM(row.left + 2, (row.top + row.bottom) / 2);
  // The button goes up first: the tree waits for it inside the button-down message.
  ::PostMessageA(Form2->Dir1, WM_LBUTTONUP, 0, point);
  ::SendMessageA(Form2->Dir1, WM_LBUTTONDOWN, MK_LBUTTON, point);
  Pump();
  EXPECT_EQ(Selected(), beta);
  EXPECT_EQ(Form2->Directory(), "c:\\pelagrove-tree\\beta");
  EXPECT_EQ(Lower(CurrentDirectory()), "c:\\pelagrove-tree\\beta");

  // The close box hides without touching Edit3; "..." shows the tree where it was.
  ::SetWindowTextA(Form1->Edit3, "kept");
  ::SendMessageA(Form2->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_FALSE(::IsWindowVisible(Form2->handle));
  EXPECT_EQ(win32::Text(Form1->Edit3), "kept");
  Click(Form1->Button4);
  EXPECT_TRUE(::IsWindowVisible(Form2->handle));
  EXPECT_EQ(Selected(), beta);

  // "OK" hands the directory to Edit3 and hides.
  Click(Form2->Button1);
  EXPECT_EQ(win32::Text(Form1->Edit3), "c:\\pelagrove-tree\\beta");
  EXPECT_FALSE(::IsWindowVisible(Form2->handle));
}

// Chooses the drive box's entry `index` as a user would.
// Where an installed program starts the chooser: the tree expanded down to the folder, and the
// folder chosen and current, as if the user had walked there.
TEST_F(FormsTest, the_chooser_started_in_a_folder_shows_it_expanded_and_chosen) {
  for (const char* dir : {"Skins\\Blue", "Skins\\Red", "alpha"})
    fs::create_directories(fs::path("C:\\pelagrove-tree") / dir);
  Form2->StartIn("C:\\Pelagrove-Tree\\Skins\\Blue");
  EXPECT_EQ(Form2->Directory(), "c:\\pelagrove-tree\\skins\\blue");
  EXPECT_EQ(Lower(CurrentDirectory()), "c:\\pelagrove-tree\\skins\\blue");
  ASSERT_NE(Selected(), nullptr);
  EXPECT_EQ(TreeText(Form2->Dir1, Selected()), "blue");
  const HTREEITEM skins = TreeView_GetParent(Form2->Dir1, Selected());
  EXPECT_EQ(ChildTexts(Form2->Dir1, skins), (std::vector<std::string>{"blue", "red"}));
  EXPECT_TRUE(TreeView_GetItemState(Form2->Dir1, skins, TVIS_EXPANDED) & TVIS_EXPANDED);
}

void PickDrive(LRESULT index) {
  const HWND box = Form2->DriveComboBox1;
  ::SendMessageA(box, CB_SETCURSEL, index, 0);
  ::SendMessageA(Form2->handle, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
}

TEST_F(FormsTest, a_big_folder_fills_in_over_turns_of_the_message_loop_in_order) {
  const std::string big = root_ + "\\Big";
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i) {
    names.push_back("f" + std::to_string(i));
    fs::create_directories(platform::NativePath(big + "\\F" + std::to_string(i)));
  }
  std::sort(names.begin(), names.end());
  Start({big});
  ShowMain();
  Click(Form1->Button4);
  PickDrive(0);
  const HTREEITEM root = TreeView_GetRoot(Form2->Dir1);
  ASSERT_EQ(TreeText(Form2->Dir1, root), Lower(big));

  // No time at all for a turn: the key's turn reads one part and leaves the rest to later
  // turns. Only the key's own turn: on a busy machine the next turn's timer may be due at once.
  Form2->SetTurnBudget({});
  ::SetFocus(Form2->Dir1);
  DeliverKey(VK_RIGHT);
  EXPECT_LT(ChildTexts(Form2->Dir1, root).size(), names.size());
  EXPECT_EQ(::GetFocus(), Form2->Dir1);

  Form2->SetTurnBudget(std::chrono::seconds(1));
  for (int i = 0;
       i < 200 * test_support::Patience() && ChildTexts(Form2->Dir1, root).size() < names.size();
       ++i) {
    ::Sleep(20);
    Pump();
  }
  EXPECT_EQ(ChildTexts(Form2->Dir1, root), names);
  EXPECT_TRUE(TreeView_GetItemState(Form2->Dir1, root, TVIS_EXPANDED) & TVIS_EXPANDED);
  EXPECT_EQ(TreeImage(Form2->Dir1, root), 1) << "an entry with children";
}

TEST_F(FormsTest, a_folder_that_cannot_be_entered_is_reported_and_the_tree_stays) {
  fs::create_directories("C:\\pelagrove-tree\\gone");
  fs::create_directories("C:\\pelagrove-tree\\kept");
  Click(Form1->Button4);
  const HWND box = Form2->DriveComboBox1;
  ::SendMessageA(box, CB_SETCURSEL,
                 ::SendMessageA(box, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("c:\\")), 0);
  ::SendMessageA(Form2->handle, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
  ::SetFocus(Form2->Dir1);
  PressKey(VK_RIGHT);
  for (int i = 0; i < 50 && TreeText(Form2->Dir1, Selected()) != "pelagrove-tree"; ++i)
    PressKey(VK_DOWN);
  ASSERT_EQ(Form2->Directory(), "c:\\pelagrove-tree");
  const HTREEITEM folder = Selected();
  PressKey(VK_RIGHT);
  ASSERT_EQ(ChildTexts(Form2->Dir1, folder), (std::vector<std::string>{"gone", "kept"}));

  fs::remove("C:\\pelagrove-tree\\gone");
  dialogs::CatchNextError();
  PressKey(VK_DOWN);
  expected_error_ = dialogs::LastError();
  EXPECT_TRUE(Lower(expected_error_).starts_with("cannot enter c:\\pelagrove-tree\\gone: "))
      << expected_error_;
  EXPECT_EQ(Form2->Directory(), "c:\\pelagrove-tree");
  EXPECT_EQ(Lower(CurrentDirectory()), "c:\\pelagrove-tree");
  EXPECT_EQ(Selected(), folder);
  EXPECT_EQ(ChildTexts(Form2->Dir1, folder), (std::vector<std::string>{"gone", "kept"}));
}

// A run through the window as a careless or hostile user may make it, with the system's
// cmd.exe, xcopy and rd and the cramfs tools that ship, to its end.
struct HostileRun {
  const char* what;
  const char* old_image;  // the old dump: an image made by make_images.sh
  // New-Dump as typed: {P} stands for the program's folder, {D} for the dumps' folder, {~NAME}
  // for the short name that GetShortPathNameW gives the file NAME in the program's folder.
  const char* new_dump;
  // Skin-Dir as typed: {S} stands for the skin's folder, {G} for the folder of skins whose names
  // look alike. With `from_tree`, the name of the folder under {G} chosen in the chooser's tree.
  const char* skin_dir;
  bool from_tree;
  bool forward_slashes;  // New-Dump and Skin-Dir typed with a slash for every backslash
  // How the last line of the log begins; {N} stands for New-Dump as typed. A line that begins
  // "New-Dump: " or "Skin-Dir: " is GO's refusal, the log's only line. When the console's code
  // page lacks a character of Skin-Dir, the line is instead the refusal that names it.
  const char* result;
};

constexpr char kOwnFile[] = "New-Dump: {N} is one of the program's own files; choose another name.";
constexpr char kWritten[] = "New dump written: {N} (";
constexpr char kFailed[] = "The conversion failed: ";

const HostileRun kHostileRuns[] = {
    {"the packer by its short name", "old.dump", "{P}\\{~mkcramfs.exe}", "{S}", false, false,
     kOwnFile},
    {"the unpacker by its short name", "old.dump", "{P}\\{~cramfsck.exe}", "{S}", false, false,
     kOwnFile},
    {"the script's answers by their short name", "old.dump", "{P}\\{~run.answers}", "{S}", false,
     false, kOwnFile},
    {"the script with a trailing dot", "old.dump", "{P}\\run.bat.", "{S}", false, false,
     "New-Dump: the name \"run.bat.\" ends in a dot, which Windows drops"},
    {"the script with a trailing blank", "old.dump", "{P}\\run.bat ", "{S}", false, false,
     "New-Dump: the name \"run.bat \" ends in a blank, which Windows drops"},
    {"the work folder with a trailing dot", "old.dump", "{P}\\cramfs.", "{S}", false, false,
     "New-Dump: the name \"cramfs.\" ends in a dot, which Windows drops"},
    {"the unpacker in capitals with a trailing blank", "old.dump", "{P}\\CRAMFSCK.EXE ", "{S}",
     false, false, "New-Dump: the name \"CRAMFSCK.EXE \" ends in a blank, which Windows drops"},
    {"the command line beside the window", "old.dump", "{P}\\pelagrove-cli.exe", "{S}", false,
     false, kOwnFile},
    {"a file of the user's that is no dump", "old.dump", "{D}\\Omega.dump", "{S}", false, false,
     "New-Dump: {N} exists and is no cramfs dump, so it is not replaced"},
    {"Skin-Dir with a trailing blank", "old.dump", "{D}\\new.dump", "{S} ", false, false,
     "Skin-Dir: the name \""},
    {"New-Dump Ωmega.dump beside Omega.dump: Ω in run.bat itself", "old.dump", "{D}\\Ωmega.dump",
     "{S}", false, false, kWritten},
    {"Ωmega typed beside Omega", "old.dump", "{D}\\new.dump", "{G}\\Ωmega", false, false, kWritten},
    {"Ωmega chosen in the tree beside Omega", "old.dump", "{D}\\new.dump", "Ωmega", true, false,
     kWritten},
    {"日本 chosen in the tree", "old.dump", "{D}\\new.dump", "日本", true, false, kWritten},
    {"forward slashes in New-Dump and Skin-Dir", "old.dump", "{D}\\new.dump", "{S}", false, true,
     kWritten},
    {"an unpack that fails: the old dump holds a name Windows gives a device", "unholdable.dump",
     "{D}\\new.dump", "{S}", false, false, kFailed},
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The last part of a path, after its last backslash.
std::string NamePart(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

class HostileRunsTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    const fs::path data = fs::path(platform::ProgramFilePath()).parent_path() / "wine-data";
    images_ = data / "conversion";
    for (const char* tool : {"cramfsck.exe", "mkcramfs.exe"})
      fs::copy_file(data / "tools" / tool, platform::NativePath(program_dir_) / tool,
                    fs::copy_options::overwrite_existing);
    // Left by an earlier run, as every run leaves it.
    WriteFile(program_dir_ + "\\" + kAnswersFileName, "D\r\n");
    looks_alike_ = root_ + "\\g";
    fs::remove_all(platform::NativePath(skin_));
    for (const std::string& skin : {skin_, looks_alike_ + "\\Ωmega", looks_alike_ + "\\日本"}) {
      fs::create_directories(platform::NativePath(skin));
      fs::copy(images_ / "skin", platform::NativePath(skin), fs::copy_options::recursive);
    }
    WriteFile(looks_alike_ + "\\Omega\\skin.png", "the other skin");
    WriteFile(dumps_ + "\\Omega.dump", "the user's other dump");
  }

  // The row's text with the fixture's paths for its marks.
  std::string Expand(std::string text) const {
    for (size_t at; (at = text.find("{~")) != std::string::npos;) {
      const size_t end = text.find('}', at);
      const std::string name = text.substr(at + 2, end - at - 2);
      text.replace(at, end + 1 - at, NamePart(platform::ShortPathName(program_dir_ + "\\" + name)));
    }
    text = Replaced(text, "{P}", program_dir_);
    text = Replaced(text, "{D}", dumps_);
    text = Replaced(text, "{S}", skin_);
    return Replaced(text, "{G}", looks_alike_);
  }

  // Chooses the folder `name` under the look-alikes' folder in the tree, shown by that name,
  // and hands it to Skin-Dir with "OK".
  void ChooseInTree(const std::string& name) {
    Click(Form1->Button4);
    PickDrive(0);
    ::SetFocus(Form2->Dir1);
    PressKey(VK_RIGHT);
    const HTREEITEM root = TreeView_GetRoot(Form2->Dir1);
    HTREEITEM chosen = nullptr;
    for (HTREEITEM child = TreeView_GetChild(Form2->Dir1, root); child;
         child = TreeView_GetNextSibling(Form2->Dir1, child))
      if (TreeText(Form2->Dir1, child) == name) chosen = child;
    ASSERT_NE(chosen, nullptr) << "no entry shown as " << name << " among "
                               << ::testing::PrintToString(ChildTexts(Form2->Dir1, root));
    TreeView_SelectItem(Form2->Dir1, chosen);
    Pump();
    Click(Form2->Button1);
  }

  // Waits for the line that says how the run ended.
  void WaitForResult() {
    for (int i = 0; i < 1200 * test_support::Patience(); ++i) {
      const std::string last = Log().back();
      if (last.starts_with("New dump written: ") || last.starts_with(kFailed)) return;
      ::Sleep(50);
      Pump();
    }
    FAIL() << "the run never ended: " << Log().back();
  }

  fs::path images_;
  std::string looks_alike_;
};

// Each run's log line is true, nothing the user had is lost, and nothing is written but the new
// dump the line names and the program's own files in its folder.
TEST_F(HostileRunsTest, every_run_says_truly_how_it_ended_and_harms_nothing) {
  const std::set<std::string> own_files = {
      "run.bat", "run.lock",       "run.journal",         "run.journal.judged",
      "run.log", kAnswersFileName, kWrittenRecordFileName, kKeptVerdictsFileName};
  for (const HostileRun& run : kHostileRuns) {
    SCOPED_TRACE(run.what);
    fs::copy_file(images_ / run.old_image, platform::NativePath(old_dump_),
                  fs::copy_options::overwrite_existing);
    Start(run.from_tree ? std::vector<std::string>{looks_alike_} : platform::Drives(),
          /*system_starter=*/true);
    const auto before = test_support::Snapshot(platform::NativePath(root_));

    std::string new_dump = Expand(run.new_dump), skin_dir = Expand(run.skin_dir);
    if (run.forward_slashes) {
      new_dump = Replaced(new_dump, "\\", "/");
      skin_dir = Replaced(skin_dir, "\\", "/");
    }
    FillFields(old_dump_, new_dump, run.from_tree ? "" : skin_dir);
    if (run.from_tree) {
      ASSERT_NO_FATAL_FAILURE(ChooseInTree(run.skin_dir));
      skin_dir = win32::Text(Form1->Edit3);
      EXPECT_EQ(NamePart(skin_dir), run.skin_dir);
    }
    std::string result = Replaced(run.result, "{N}", new_dump);
    if (const auto lacking = FirstLacking(skin_dir))
      result = "Skin-Dir: the path holds " + lacking->first + " (" + lacking->second +
               "), a character that the console's code page " + std::to_string(::GetOEMCP()) +
               " lacks, which the script cannot pass on literally.";
    Go();
    if (!result.starts_with("New-Dump: ") && !result.starts_with("Skin-Dir: ")) {
      ASSERT_NO_FATAL_FAILURE(WaitForResult());
    }

    const std::vector<std::string> log = Log();
    EXPECT_TRUE(log.back().starts_with(result)) << log.back();
    const bool refused = log.size() == 1;
    EXPECT_EQ(refused, result.starts_with("New-Dump: ") || result.starts_with("Skin-Dir: "));
    if (!refused) {
      // run.bat, read as the console reads it, is the log's four lines, letter for letter.
      ASSERT_GE(log.size(), 4u);
      const std::string bytes = ReadFile(program_dir_ + "\\run.bat");
      std::wstring read(bytes.size(), L'\0');
      read.resize(::MultiByteToWideChar(::GetOEMCP(), 0, bytes.data(), int(bytes.size()),
                                        read.data(), int(read.size())));
      const std::string lines =
          log[0] + "\r\n" + log[1] + "\r\n" + log[2] + "\r\n" + log[3] + "\r\n";
      EXPECT_EQ(platform::NarrowPath(read), lines);
    }
    const bool written = log.back().starts_with("New dump written: ");
    // Every row that may write names its new dump in the dumps' folder.
    const std::string dump_name = new_dump.substr(new_dump.find_last_of("\\/") + 1);
    const fs::path dump = platform::NativePath(dumps_ + "\\" + dump_name);
    if (written) {
      EXPECT_TRUE(test_support::ReadFile(dump) == test_support::ReadFile(images_ / "expected.dump"))
          << "not the old dump with the skin of " << skin_dir;
    }
    if (!refused) {
      EXPECT_EQ(fs::exists(dump), written);
    }
    EXPECT_FALSE(fs::exists(platform::NativePath(program_dir_ + "\\cramfs")));

    const auto after = test_support::Snapshot(platform::NativePath(root_));
    for (const auto& [name, bytes] : before) {
      const auto now = after.find(name);
      const bool own = name.starts_with("program folder/") && own_files.count(name.substr(15));
      EXPECT_TRUE(now != after.end() && (now->second == bytes || (own && !refused)))
          << name << " was lost or changed";
    }
    for (const auto& [name, bytes] : after) {
      if (before.count(name)) continue;
      const bool own = name.starts_with("program folder/") && own_files.count(name.substr(15));
      EXPECT_TRUE((own && !refused) || (written && name == "dumps/" + dump_name))
          << name << " was written";
    }
    if (written) fs::remove(dump);
  }
}

}  // namespace
