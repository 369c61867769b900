#include "forms/win32/dialogs.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <functional>
#include <utility>

#include "forms/common/dump_names.h"
#include "platform/wide.h"

namespace dialogs {
namespace {

std::optional<std::string> next_file_name;
FileRequest last_file_request;
std::optional<bool> next_confirm;
std::string last_confirmed;
bool catch_next_error = false;
std::string last_error;

using FileDialogFunction = BOOL(WINAPI*)(OPENFILENAMEW*);

// comdlg32 is loaded when a file dialog is first wanted: it brings shell32 and ole32 along,
// which the start-up has no use for and which would slow it down.
FileDialogFunction FileDialog(bool save) {
  static const HMODULE library = ::LoadLibraryW(L"comdlg32.dll");
  if (!library) return nullptr;
  const FARPROC function =
      ::GetProcAddress(library, save ? "GetSaveFileNameW" : "GetOpenFileNameW");
  return reinterpret_cast<FileDialogFunction>(reinterpret_cast<void*>(function));
}

// The filter entries as the dialogs take them: description, patterns, each ending in a zero.
std::string Filter() {
  std::string filter;
  for (const FileFilter& entry : kDumpFilters) filter += entry.name + '\0' + entry.patterns + '\0';
  return filter;
}

// The answer given in advance, if any, used up by this call.
std::optional<std::string> TakeNextFileName(const std::string& directory) {
  last_file_request = {directory, Filter()};
  std::optional<std::string> answer;
  answer.swap(next_file_name);
  return answer;
}

// The platform's default options: no read-only box, resizable, one file, and the current
// directory left where the dialog puts it.
std::string RunFileDialog(HWND owner, const std::string& directory, bool save) {
  if (auto answer = TakeNextFileName(directory)) return *answer;
  const std::wstring filter = platform::Wide(Filter());
  const std::wstring initial = platform::Wide(directory);
  wchar_t name[MAX_PATH] = {};
  OPENFILENAMEW request = {};
  request.lStructSize = sizeof request;
  request.hwndOwner = owner;
  request.lpstrFilter = filter.c_str();
  request.nFilterIndex = 1;
  request.lpstrFile = name;
  request.nMaxFile = MAX_PATH;
  request.lpstrInitialDir = initial.c_str();
  request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (save) {
    request.Flags |= OFN_OVERWRITEPROMPT;
    request.lpstrDefExt = L"dump";
  }
  const FileDialogFunction dialog = FileDialog(save);
  return dialog && dialog(&request) ? platform::Utf8(name) : std::string();
}

// Puts `text` on the clipboard as Unicode text.
void Copy(HWND owner, const std::wstring& text) {
  if (!::OpenClipboard(owner)) return;
  ::EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
    ::GlobalUnlock(memory);
    if (!::SetClipboardData(CF_UNICODETEXT, memory)) ::GlobalFree(memory);
  }
  ::CloseClipboard();
}

// While it lives, Ctrl+C in a modal box of this thread copies `text` whole: not every system's
// message box copies its text. The box's dialog keys pass through this thread's message filter.
class CopyOnCtrlC {
 public:
  CopyOnCtrlC(HWND owner, const std::string& text) {
    owner_ = owner;
    text_ = platform::Wide(text);
    hook_ = ::SetWindowsHookExW(WH_MSGFILTER, Filter, nullptr, ::GetCurrentThreadId());
  }
  ~CopyOnCtrlC() {
    if (hook_) ::UnhookWindowsHookEx(hook_);
  }
  CopyOnCtrlC(const CopyOnCtrlC&) = delete;
  CopyOnCtrlC& operator=(const CopyOnCtrlC&) = delete;

 private:
  static LRESULT CALLBACK Filter(int code, WPARAM wparam, LPARAM lparam) {
    const MSG* message = reinterpret_cast<const MSG*>(lparam);
    if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == 'C' &&
        (::GetKeyState(VK_CONTROL) & 0x8000)) {
      Copy(owner_, text_);
      return TRUE;
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static inline HWND owner_ = nullptr;
  static inline std::wstring text_;
  HHOOK hook_ = nullptr;
};

std::function<void(const std::string&)> folder_opener = [](const std::string& file) {
  // Explorer shows the file's folder with the file selected.
  wchar_t windows[MAX_PATH] = {};
  const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring program = std::wstring(windows) + L"\\explorer.exe";
  std::wstring command = L"\"" + program + L"\" /select,\"" + platform::Wide(file) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process)) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
};

// The answer that a new dump was written, in a task dialog with "Show in folder" beside OK, the
// default. The task dialog is comctl32 6's, which the program's manifest asks for; false where
// it is missing, for the plain box.
bool ShowWrittenAnswer(HWND owner, const Answer& answer) {
  using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  const HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  const auto task_dialog =
      controls ? reinterpret_cast<TaskDialogFunction>(reinterpret_cast<void*>(
                     ::GetProcAddress(controls, "TaskDialogIndirect")))
               : nullptr;
  if (!task_dialog) return false;
  constexpr int kShowFolder = 100;
  const std::wstring title = platform::Wide("Pelagrove: " + answer.title);
  const std::wstring text = platform::Wide(answer.text);
  const TASKDIALOG_BUTTON buttons[] = {{kShowFolder, L"Show in folder"}};
  TASKDIALOGCONFIG config = {};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_INFORMATION_ICON;
  config.pszContent = text.c_str();
  config.cButtons = 1;
  config.pButtons = buttons;
  config.nDefaultButton = IDOK;
  int pressed = 0;
  if (FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) return false;
  if (pressed == kShowFolder) folder_opener(answer.written);
  return true;
}

}  // namespace

void SetFolderOpener(std::function<void(const std::string&)> opener) {
  folder_opener = std::move(opener);
}

std::string OpenFileName(HWND owner, const std::string& directory) {
  return RunFileDialog(owner, directory, /*save=*/false);
}

std::string SaveFileName(HWND owner, const std::string& directory) {
  return RunFileDialog(owner, directory, /*save=*/true);
}

bool ConfirmReplace(HWND owner, const std::string& path) {
  last_confirmed = path;
  if (next_confirm) {
    const bool yes = *next_confirm;
    next_confirm.reset();
    return yes;
  }
  const std::string text = path + " already exists.\nDo you want to replace it?";
  return ::MessageBoxW(owner, platform::Wide(text).c_str(), L"Confirm Save As",
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void ShowError(HWND owner, const std::string& text) {
  if (catch_next_error) {
    catch_next_error = false;
    last_error = text;
    return;
  }
  ::MessageBoxW(owner, platform::Wide(text).c_str(), L"Pelagrove", MB_OK | MB_ICONERROR);
}

void ShowAnswer(HWND owner, const Answer& answer) {
  const CopyOnCtrlC copy(owner, answer.text);
  if (!answer.written.empty() && ShowWrittenAnswer(owner, answer)) return;
  ::MessageBoxW(owner, platform::Wide(answer.text).c_str(),
                platform::Wide("Pelagrove: " + answer.title).c_str(),
                MB_OK | (answer.good ? MB_ICONINFORMATION : MB_ICONERROR));
}

void SetNextFileName(const std::string& answer) { next_file_name = answer; }
FileRequest LastFileRequest() { return last_file_request; }
void SetNextConfirm(bool yes) { next_confirm = yes; }
std::string LastConfirmed() { return last_confirmed; }
void CatchNextError() {
  catch_next_error = true;
  last_error.clear();
}
std::string LastError() { return last_error; }

}  // namespace dialogs
