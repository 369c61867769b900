#include "forms/win32/Unit1.h"

#include <commctrl.h>

#include <chrono>
#include <optional>
#include <type_traits>

#include "forms/common/dump_names.h"
#include "forms/common/typed_paths.h"
#include "forms/win32/Unit2.h"
#include "forms/win32/controls.h"
#include "forms/win32/dialogs.h"
#include "script/shorten.h"

std::string BaseDir;
TForm1* Form1 = nullptr;

namespace {

enum : int {
  kMemo1 = 100,
  kEdit1,
  kEdit2,
  kEdit3,
  kLabel1,
  kLabel2,
  kLabel3,
  kButton1,
  kButton2,
  kButton3,
  kButton4,
};

// Timer1: asks for GO's answer while its checks run, and the session for the judgement while a
// conversion waits for it; GO's checks are looked for more often, as they are soon done.
constexpr UINT_PTR kTimer1 = 1;
constexpr UINT kGoPollMs = 20;

// Where the fields begin; the labels end before it.
constexpr int kFieldsLeft = 64;

constexpr DWORD kEditStyle = WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kMemoStyle = WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL |
                             ES_WANTRETURN | WS_VSCROLL | WS_HSCROLL;

// In tab order: each field, then its "..."; GO; the log. Each label comes just before its field,
// so that Windows names the field after it for screen readers; the labels take no focus. The
// texts are the design texts that FormCreate clears.
const win32::ControlRow kControls[] = {
    {L"STATIC", L"Old-Dump:", SS_LEFTNOWORDWRAP, {0, 200, 50, 213}, kLabel1},
    {L"EDIT", L"Edit1", kEditStyle, {64, 192, 281, 213}, kEdit1, WS_EX_CLIENTEDGE},
    {L"BUTTON", L"...", WS_TABSTOP | BS_PUSHBUTTON, {280, 192, 305, 217}, kButton2},
    {L"STATIC", L"New-Dump:", SS_LEFTNOWORDWRAP, {0, 216, 56, 229}, kLabel2},
    {L"EDIT", L"Edit2", kEditStyle, {64, 216, 281, 237}, kEdit2, WS_EX_CLIENTEDGE},
    {L"BUTTON", L"...", WS_TABSTOP | BS_PUSHBUTTON, {280, 216, 305, 238}, kButton3},
    {L"STATIC", L"Skin-Dir:", SS_LEFTNOWORDWRAP, {0, 232, 40, 245}, kLabel3},
    {L"EDIT", L"Edit3", kEditStyle, {64, 240, 281, 261}, kEdit3, WS_EX_CLIENTEDGE},
    {L"BUTTON", L"...", WS_TABSTOP | BS_PUSHBUTTON, {280, 237, 305, 260}, kButton4},
    {L"BUTTON", L"GO....", WS_TABSTOP | BS_PUSHBUTTON, {0, 259, 305, 284}, kButton1},
    {L"EDIT", L"Memo1", kMemoStyle, {0, 0, 305, 193}, kMemo1, WS_EX_CLIENTEDGE},
};

// Tab leaves the log area, as it leaves every other control; a multi-line edit would keep it.
// Escape there would close the main window, as it closes a dialog box: it does nothing.
LRESULT CALLBACK TabLeavesMemo(HWND memo, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR) {
  if ((message == WM_KEYDOWN || message == WM_CHAR) && wparam == VK_ESCAPE) return 0;
  LRESULT result = ::DefSubclassProc(memo, message, wparam, lparam);
  if (message == WM_GETDLGCODE && wparam == VK_TAB)
    result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
  return result;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  return text;
}

}  // namespace

TForm1::TForm1(const std::string& program_file, const StarterMaker& make_starter)
    : program_file_(program_file) {
  win32::RegisterFormClass(L"TForm1", win32::FormProcedure<TForm1>);
  win32::CreateToolWindow(L"TForm1", L"Pelagrove by marvoth", 203, 123, {305, 284},
                          /*in_taskbar=*/true, this);
  HWND* const handles[] = {&Label1, &Edit1,   &Button2, &Label2,  &Edit2, &Button3,
                           &Label3, &Edit3,   &Button4, &Button1, &Memo1};
  HWND made[std::size(kControls)] = {};
  win32::CreateControls(handle, kControls, win32::FormFont(), made);
  for (size_t i = 0; i < std::size(made); ++i) *handles[i] = made[i];
  const HWND labels[] = {Label1, Label2, Label3};
  win32::FitLabelsBefore(labels, kFieldsLeft);
  ::SetWindowSubclass(Memo1, TabLeavesMemo, 0, 0);
  // Files dragged from Explorer come as WM_DROPFILES, which the style asks for.
  ::SetWindowLongPtrW(handle, GWL_EXSTYLE,
                      ::GetWindowLongPtrW(handle, GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
  focus_ = Button1;
  FormCreate();
  session_ = std::make_unique<ConversionSession>(FoldersFor(BaseDir), make_starter(BaseDir));
  const bool users = ProgramFolderIsUsers();
  dialog_folder_ = DialogFolder(BaseDir, users ? "" : platform::UserDocumentsFolder(), users);
  // A conversion an earlier start began is judged once its script has ended.
  if (session_->Waiting()) {
    ShowConverting(true);
    ::SetTimer(handle, kTimer1, ConversionSession::kPollIntervalMs, nullptr);
  }
}

TForm1::~TForm1() {
  // GO under way finishes first: it may be writing the journal of the run it starts.
  if (go_.valid()) go_.wait();
  if (handle) {
    ::SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
    ::DestroyWindow(handle);
  }
}

std::string TForm1::GetShortFilename(const std::string& path) const {
  return ::GetShortFilename(path);
}

void TForm1::FormCreate() {
  BaseDir = BaseDirOf(program_file_);
  for (HWND field : {Memo1, Edit1, Edit2, Edit3}) win32::SetText(field, "");
}

void TForm1::Button1Click() {
  if (Converting()) return;
  const std::string old_dump = AbsoluteAsTyped(win32::Text(Edit1)),
                    new_dump = AbsoluteAsTyped(win32::Text(Edit2)),
                    skin_dir = AbsoluteAsTyped(win32::Text(Edit3));
  // Off the window's thread, so that the window answers while GO reads the dump and the skin.
  go_ = std::async(std::launch::async, [this, old_dump, new_dump, skin_dir] {
    return session_->Go(old_dump, new_dump, skin_dir);
  });
  ShowConverting(true);
  ::SetTimer(handle, kTimer1, kGoPollMs, nullptr);
}

bool TForm1::ProgramFolderIsUsers() const {
  return session_->folders().run == session_->folders().tools;
}

bool TForm1::Converting() const { return go_.valid() || session_->Waiting(); }

void TForm1::ShowConverting(bool converting) {
  ::EnableWindow(Button1, !converting);
  win32::SetText(Button1, converting ? "Converting...." : "GO....");
  // Until the answer, nothing in the window changes the fields or the current directory: what
  // the fields show is what GO checked and the run uses.
  for (HWND picker : {Button2, Button3, Button4}) ::EnableWindow(picker, !converting);
  for (HWND field : {Edit1, Edit2, Edit3}) ::SendMessageW(field, EM_SETREADONLY, converting, 0);
  if (chooser_ && chooser_->handle) ::EnableWindow(chooser_->handle, !converting);
}

void TForm1::SetChooser(TForm2* chooser) {
  chooser_ = chooser;
  ShowConverting(Converting());
}

void TForm1::Show(const std::vector<Outcome>& outcomes, bool from_go) {
  const std::vector<std::string> lines = LogLines(outcomes);
  // GO clears the log, but for a refusal while another conversion runs: what the log shows of
  // that one stays.
  if (from_go && outcomes.back().kind != Outcome::Kind::kBusy)
    win32::SetText(Memo1, JoinLines(lines));
  else
    AppendLines(lines);
  // GO is given back before the answer box waits for the user.
  ShowConverting(Converting());
  if (const auto answer = AnswerOf(outcomes)) {
    dialogs::ShowAnswer(handle, *answer);
    // Back from the box the focus goes to GO, where no stray key can replace a field's text.
    if (::IsWindowEnabled(Button1)) {
      focus_ = Button1;
      if (::GetActiveWindow() == handle) ::SetFocus(Button1);
    }
  }
  // In the log and, once read, in the box: the verdicts need not be kept any longer.
  session_->Shown();
}
void TForm1::Button2Click() {
  const std::string name = dialogs::OpenFileName(handle, dialog_folder_.Next());
  dialog_folder_.Picked(name);
  if (!name.empty()) win32::SetText(Edit1, name);
}

void TForm1::Button3Click() {
  const std::string chosen = dialogs::SaveFileName(handle, dialog_folder_.Next());
  dialog_folder_.Picked(chosen);
  const auto name = NewDumpName(
      chosen, [this](const std::string& dump) { return dialogs::ConfirmReplace(handle, dump); });
  if (name) win32::SetText(Edit2, *name);
}

void TForm1::Button4Click() {
  if (chooser_) chooser_->Show();
}

namespace {

// The drop's calls of shell32, found at the first drop.
struct DropCalls {
  UINT(WINAPI* query_file)(HDROP, UINT, wchar_t*, UINT) = nullptr;
  BOOL(WINAPI* query_point)(HDROP, POINT*) = nullptr;
  void(WINAPI* finish)(HDROP) = nullptr;
};

const DropCalls& Drops() {
  static const DropCalls calls = [] {
    DropCalls loaded;
    if (const HMODULE shell = ::LoadLibraryW(L"shell32.dll")) {
      const auto find = [shell](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(
            reinterpret_cast<void*>(::GetProcAddress(shell, name)));
      };
      find(loaded.query_file, "DragQueryFileW");
      find(loaded.query_point, "DragQueryPoint");
      find(loaded.finish, "DragFinish");
    }
    return loaded;
  }();
  return calls;
}

}  // namespace

void TForm1::FilesDropped(HDROP drop) {
  const DropCalls& calls = Drops();
  if (!calls.query_file || !calls.query_point || !calls.finish) return;
  POINT at = {};
  calls.query_point(drop, &at);
  std::wstring path(calls.query_file(drop, 0, nullptr, 0) + 1, L'\0');
  path.resize(calls.query_file(drop, 0, path.data(), static_cast<UINT>(path.size())));
  calls.finish(drop);
  if (Converting() || path.empty()) return;
  std::optional<PathField> dropped_on;
  const HWND under = ::ChildWindowFromPointEx(handle, at, CWP_SKIPINVISIBLE);
  if (under == Edit1) dropped_on = PathField::kOldDump;
  if (under == Edit2) dropped_on = PathField::kNewDump;
  if (under == Edit3) dropped_on = PathField::kSkinDir;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  const bool folder =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (const auto field = FieldForDrop(dropped_on, folder)) {
    const HWND edits[] = {Edit1, Edit2, Edit3};
    ::SetWindowTextW(edits[static_cast<int>(*field)], path.c_str());
  }
}

void TForm1::Timer1Timer() {
  std::vector<Outcome> outcomes;
  const bool from_go = go_.valid();
  if (from_go) {
    if (go_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    outcomes = go_.get();
  } else {
    outcomes = session_->Poll();
  }
  // The answer box waits for the user, and the timer with it.
  ::KillTimer(handle, kTimer1);
  if (from_go || !outcomes.empty()) Show(outcomes, from_go);
  ShowConverting(Converting());
  if (Converting()) ::SetTimer(handle, kTimer1, ConversionSession::kPollIntervalMs, nullptr);
}

void TForm1::AppendLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  const std::string text = win32::Text(Memo1);
  win32::SetText(Memo1, text.empty() ? JoinLines(lines) : text + "\r\n" + JoinLines(lines));
}

LRESULT TForm1::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED) break;
      switch (LOWORD(wparam)) {
        case kButton1:
          Button1Click();
          return 0;
        case kButton2:
          Button2Click();
          return 0;
        case kButton3:
          Button3Click();
          return 0;
        case kButton4:
          Button4Click();
          return 0;
      }
      break;
    case WM_TIMER:
      if (wparam == kTimer1) Timer1Timer();
      return 0;
    case WM_DROPFILES:
      FilesDropped(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_CTLCOLORSTATIC:
      // The labels on the button face, not on the dialog colour some themes give them.
      if (reinterpret_cast<HWND>(lparam) != Memo1) {
        ::SetBkColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_ACTIVATE:
      if (win32::KeepFocusAcrossActivation(handle, wparam, focus_)) return 0;
      break;
    case WM_CLOSE:
      ::DestroyWindow(handle);
      return 0;
    case WM_DESTROY:
      ::KillTimer(handle, kTimer1);
      handle = nullptr;
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(handle, message, wparam, lparam);
}
