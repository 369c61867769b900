// The Windows implementation of the platform operations. Only Win32 API code here; the
// program's strings are UTF-8 and reach the system through the ...W functions (wide.h).
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/fail.h"
#include "platform/platform.h"
#include "platform/program_names.h"
#include "platform/text.h"
#include "platform/tool_support.h"
#include "platform/wide.h"
#include "platform/win32_reason.h"

namespace platform {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

namespace {

// The command interpreter: %ComSpec%, else cmd.exe in the system directory.
std::wstring CommandInterpreter() {
  wchar_t buffer[MAX_PATH];
  DWORD length = ::GetEnvironmentVariableW(L"ComSpec", buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length);
  length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length) + L"\\cmd.exe";
  return L"cmd.exe";
}

// The script's path, and that of its input, reach cmd through these variables: on a command
// line cmd would expand %NAME% inside a path, while it does not expand an expanded value again.
constexpr wchar_t kScriptVariable[] = L"PELAGROVE_SCRIPT";
constexpr wchar_t kInputVariable[] = L"PELAGROVE_INPUT";

// xcopy asks whether its target is a file or a folder when the target is missing (after an
// unpack that failed, or from a dump without usr/gp2x), and Wine's xcopy asks again for ever
// at the end of its input. The script reads this answer: a folder, where the skin belongs.
constexpr char kAnswers[] = "D\r\n";

class Win32Starter : public ScriptStarter {
 public:
  Win32Starter() = default;
  // For a console program: cmd shares the program's console and writes to its standard error,
  // or, its output not shown, gets a console without a window.
  explicit Win32Starter(bool show_output)
      : creation_flags_(show_output ? 0 : CREATE_NO_WINDOW), to_error_(show_output) {}

  ~Win32Starter() override {
    if (process_) ::CloseHandle(process_);
  }

  bool StartScript(const ScriptRun& run, std::string* err) override {
    const DWORD attributes = ::GetFileAttributesW(Wide(run.script).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(SystemReasonText(::GetLastError()), err);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(SystemReasonText(ERROR_DIRECTORY), err);
    // A link standing at the answers' name is replaced, never written through.
    if (std::string why; !WriteFileWhole(run.input, kAnswers, &why))
      return Fail("cannot create " + run.input + ": " + why, err);

    // /d: no AutoRun commands; /v:off: a "!" in a path stays a "!". cmd drops the outer pair
    // of quotes and runs the quoted path, where & ^ ( ) and blanks are literal, with its input
    // from the answers. The console window still shows the run.
    const std::wstring interpreter = CommandInterpreter();
    std::wstring command_line = L"\"" + interpreter + L"\" /d /v:off /c \"\"%" + kScriptVariable +
                                L"%\" <\"%" + kInputVariable + L"%\"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    // The program's standard output holds its own words alone: the script's go to its error.
    HANDLE error_copy = nullptr;
    const HANDLE error_handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (to_error_ && error_handle && error_handle != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), error_handle, ::GetCurrentProcess(), &error_copy,
                          0, TRUE, DUPLICATE_SAME_ACCESS)) {
      startup.dwFlags |= STARTF_USESTDHANDLES;
      startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = error_copy;
      startup.hStdError = error_copy;
    }
    PROCESS_INFORMATION process = {};
    ::SetEnvironmentVariableW(kScriptVariable, Wide(run.script).c_str());
    ::SetEnvironmentVariableW(kInputVariable, Wide(run.input).c_str());
    for (const auto& [name, value] : run.environment)
      ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
    // Handles are inherited: the run's claim on the program's folder lives on in cmd.exe.
    const BOOL started =
        ::CreateProcessW(interpreter.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         creation_flags_, nullptr, nullptr, &startup, &process);
    const DWORD error = ::GetLastError();
    if (error_copy) ::CloseHandle(error_copy);
    ::SetEnvironmentVariableW(kScriptVariable, nullptr);
    ::SetEnvironmentVariableW(kInputVariable, nullptr);
    for (const auto& variable : run.environment)
      ::SetEnvironmentVariableW(Wide(variable.first).c_str(), nullptr);
    if (!started)
      return Fail("cannot run " + Utf8(interpreter) + ": " + SystemReasonText(error), err);

    ::CloseHandle(process.hThread);
    if (process_) ::CloseHandle(process_);
    process_ = process.hProcess;
    run_ = run;
    return true;
  }

  // Also while a program the script started outlives the interpreter.
  bool IsRunning() override {
    return (process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ||
           (!run_.script.empty() && ScriptIsRunning(run_));
  }

 private:
  DWORD creation_flags_ = CREATE_NEW_CONSOLE;
  bool to_error_ = false;
  HANDLE process_ = nullptr;
  ScriptRun run_;
};

}  // namespace

// Windows takes a forward slash between folders as well.
std::string_view DirectorySeparators() { return "\\/:"; }

char DirectorySeparator() { return '\\'; }

std::string StoredName(std::string name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

bool BackslashSeparatesDirectories() { return true; }

bool FileNamesIgnoreCase() { return true; }

std::filesystem::path NativePath(const std::string& path) { return Wide(path); }

std::string NarrowPath(const std::filesystem::path& path) { return Utf8(path.native()); }

namespace {

// The final path of the existing file or folder `path`, as the system names the open handle
// (the drive-letter form, without \\?\); nullopt when it cannot be opened.
std::optional<std::wstring> FinalPathOf(const std::wstring& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  }
  ::CloseHandle(handle);
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  buffer.resize(length);
  if (buffer.starts_with(L"\\\\?\\UNC\\")) return L"\\" + buffer.substr(7);
  if (buffer.starts_with(L"\\\\?\\")) return buffer.substr(4);
  return buffer;
}

// The absolute form of `path` as the system completes it: current drive and folder, "." and
// ".." resolved, slashes turned into backslashes.
std::wstring FullPathName(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                    buffer.data(), nullptr);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                nullptr);
  }
  if (length == 0 || length >= buffer.size()) return path;
  buffer.resize(length);
  return buffer;
}

// Where the root of a full path ends: after "C:\\", or after "\\\\server\\share\\".
size_t RootLength(const std::wstring& full) {
  if (!full.starts_with(L"\\\\")) return std::min<size_t>(full.size(), 3);
  size_t at = 2;
  for (int part = 0; part < 2 && at != std::wstring::npos; ++part)
    at = full.find(L'\\', at + 1);
  return at == std::wstring::npos ? full.size() : at + 1;
}

}  // namespace

// The longest part of the path that exists is named by its open handle; the rest follows.
std::filesystem::path CanonicalPath(const std::string& path) {
  const std::wstring full = FullPathName(Wide(path));
  const size_t root = RootLength(full);
  std::wstring head = full, tail;
  while (!head.empty()) {
    if (const auto final = FinalPathOf(head)) {
      std::wstring named = *final;
      if (!tail.empty() && !named.ends_with(L'\\')) named += L'\\';
      return named + tail;
    }
    if (head.size() <= root) break;
    const size_t cut = head.find_last_of(L'\\', head.size() - 2);
    if (cut == std::wstring::npos || cut + 1 < root) break;
    std::wstring name = head.substr(cut + 1);
    if (!name.empty() && name.back() == L'\\') name.pop_back();
    tail = tail.empty() ? name : name + L'\\' + tail;
    head = head.substr(0, cut + 1);
  }
  return full;
}

std::string LongName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  const std::string typed = cut == std::string::npos ? path : path.substr(cut + 1);
  WIN32_FIND_DATAW found;
  // A name with wildcards would list other entries.
  if (typed.empty() || typed.find_first_of("*?") != std::string::npos) return typed;
  const HANDLE search = ::FindFirstFileW(Wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return typed;
  ::FindClose(search);
  return Utf8(found.cFileName);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return ::_wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

namespace {

// "日 (U+65E5)": the character, one UTF-16 unit or a surrogate pair, and its code point.
std::string NamedCharacter(std::wstring_view character) {
  char32_t code = character[0];
  if (character.size() == 2)
    code = 0x10000 + ((char32_t{character[0]} - 0xD800) << 10) + (character[1] - 0xDC00);
  char point[16];
  std::snprintf(point, sizeof point, "U+%04X", static_cast<unsigned>(code));
  return Utf8(character) + " (" + point + ")";
}

// Whether the code page carries `wide` exactly, each character as itself; `bytes` gets them.
bool InCodePage(UINT page, std::wstring_view wide, std::string* bytes) {
  // UTF-8 carries every character and takes neither the flag nor the question.
  const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lost = FALSE;
  BOOL* const ask_lost = page == CP_UTF8 ? nullptr : &lost;
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, ask_lost);
  if (length == 0 || lost) return false;
  bytes->assign(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(page, flags, wide.data(), size, bytes->data(), length, nullptr, ask_lost);
  return !lost;
}

}  // namespace

// cmd.exe reads batch files in the console (OEM) code page. No best-fit mapping: a character the
// page lacks must not turn into a look-alike (an "O" for an "Ω") that names another file.
bool ScriptFileBytes(const std::string& text, std::string* bytes, std::string* err) {
  bytes->clear();
  const std::wstring wide = Wide(text);
  const UINT page = ::GetOEMCP();
  if (InCodePage(page, wide, bytes)) return true;
  bytes->clear();
  std::string ignored;
  for (size_t i = 0; i < wide.size(); ++i) {
    const bool pair =
        IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]);
    const std::wstring_view character(wide.data() + i, pair ? 2 : 1);
    if (!InCodePage(page, character, &ignored))
      return Fail(NamedCharacter(character) + ", a character that the console's code page " +
                      std::to_string(page) + " lacks",
                  err);
    i += character.size() - 1;
  }
  return Fail("a character that the console's code page " + std::to_string(page) + " lacks", err);
}

std::vector<std::string> Drives() {
  wchar_t buffer[512] = {};
  const DWORD length = ::GetLogicalDriveStringsW(std::size(buffer) - 1, buffer);
  std::vector<std::string> drives;
  for (const wchar_t* drive = buffer; length && length < std::size(buffer) && *drive;
       drive += std::wcslen(drive) + 1) {
    drives.push_back(LowerCase(Utf8(drive)));
  }
  std::sort(drives.begin(), drives.end());
  return drives;
}

namespace {

class Win32SubfolderReader : public SubfolderReader {
 public:
  explicit Win32SubfolderReader(const std::string& folder) {
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    search_ = ::FindFirstFileW(Wide(pattern + '*').c_str(), &found_);
  }
  ~Win32SubfolderReader() override {
    if (search_ != INVALID_HANDLE_VALUE) ::FindClose(search_);
  }

  // `found_` holds the entry not yet taken, if any.
  bool Read(std::size_t count, std::vector<std::string>& names) override {
    for (; count > 0 && search_ != INVALID_HANDLE_VALUE; --count) {
      const DWORD attributes = found_.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && found_.cFileName[0] != '.' &&
          !(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
        names.push_back(Utf8(found_.cFileName));
      if (!::FindNextFileW(search_, &found_)) {
        ::FindClose(search_);
        search_ = INVALID_HANDLE_VALUE;
      }
    }
    return search_ != INVALID_HANDLE_VALUE;
  }

 private:
  WIN32_FIND_DATAW found_ = {};
  HANDLE search_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<SubfolderReader> ReadSubfolders(const std::string& folder) {
  return std::make_unique<Win32SubfolderReader>(folder);
}

bool FileSizeAndTime(const std::filesystem::path& path, std::uint64_t* size,
                     std::filesystem::file_time_type* time, std::string* err) {
  std::error_code error;
  *size = std::filesystem::file_size(path, error);
  if (!error) *time = std::filesystem::last_write_time(path, error);
  if (error) return Fail("cannot read " + NarrowPath(path) + ": " + error.message(), err);
  return true;
}

std::string FindProgram(const std::string& name) {
  wchar_t buffer[MAX_PATH];
  const DWORD length =
      ::SearchPathW(nullptr, Wide(name).c_str(), nullptr, MAX_PATH, buffer, nullptr);
  return length > 0 && length < MAX_PATH ? Utf8(std::wstring_view(buffer, length)) : std::string();
}

// The run's claim is a handle on the lock file beside the script that cmd.exe and every program
// it starts inherit: while any of them runs, the file cannot be opened without sharing.
bool ScriptIsRunning(const ScriptRun& run) {
  const HANDLE file = ::CreateFileW(Wide(run.lock).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The buffer holds MAX_PATH characters and is declared one smaller, so a short form has at
// most 258 characters. When it does not fit, the system returns the size it would need.
std::string ShortPathName(const std::string& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD capacity = MAX_PATH - 1;
  const DWORD length = ::GetShortPathNameW(Wide(path).c_str(), buffer, capacity);
  if (length == 0) return {};
  if (length >= capacity) return path;
  return Utf8(std::wstring_view(buffer, length));
}

bool KeepsShortForms() { return true; }

namespace {

// Windows opens the device, in any folder and with any extension, for these names: the part
// before the first dot, trailing blanks dropped. Superscript digits (UTF-8) count as digits.
bool IsDeviceName(const std::string& name) {
  std::string base = LowerCase(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  if (!base.starts_with("com") && !base.starts_with("lpt")) return false;
  const std::string digit = base.substr(3);
  for (const char* port : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "¹", "²", "³"})
    if (digit == port) return true;
  return false;
}

}  // namespace

std::string UnholdableName(const std::string& name) {
  for (const unsigned char c : name) {
    if (c < 0x20) return "it holds a control character";
    if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return std::string("it holds ") + static_cast<char>(c) + ", which Windows allows in no name";
  }
  if (name.back() == '.' || name.back() == ' ')
    return std::string("it ends in a ") + (name.back() == '.' ? "dot" : "blank") +
           ", which Windows drops";
  if (IsDeviceName(name)) return "it is a Windows device name";
  return {};
}

bool CheckPathForm(const std::string& path, std::string* err) {
  for (const char* form : {"\\\\?\\", "\\\\.\\", "//?/", "//./"})
    if (path.starts_with(form))
      return Fail("the path starts with " + path.substr(0, 4) +
                      ", a form the script's tools do not take as typed; name the file or folder "
                      "by its ordinary path.",
                  err);
  // The tools, built on the C++ library, would take \\server\share for a folder of the current
  // drive: the dump would go to C:\server\share, not to the place the path names.
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1]))
    return Fail(path + " names a network share, which the script's tools do not take; map the "
                       "share to a drive letter and name the file or folder by it.",
                err);
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find_first_of("\\/", start), path.size());
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == "." || name == "..") continue;
    if (name.back() == ' ' || name.back() == '.')
      return Fail("the name \"" + name + "\" ends in a " + (name.back() == ' ' ? "blank" : "dot") +
                      ", which Windows drops: the path would name something else.",
                  err);
  }
  return true;
}

bool CheckFileName(const std::string& path, std::string* err) {
  if (path.find_first_of("|<>*?") != std::string::npos)
    return Fail(path + " holds one of the characters | < > * ?, which Windows allows in no name.",
                err);
  if (!path.empty() && (path.back() == '\\' || path.back() == '/'))
    return Fail(path + " ends in a backslash: it names a folder, not a file.", err);
  if (!CheckPathForm(path, err)) return false;
  const size_t name = path.find_last_of("\\/:");
  if (IsDeviceName(path.substr(name == std::string::npos ? 0 : name + 1)))
    return Fail(path.substr(name == std::string::npos ? 0 : name + 1) +
                    " is a Windows device name, not a file, in every folder.",
                err);
  return true;
}

std::string UserStateFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return Utf8(std::wstring_view(buffer, length)) + "\\Pelagrove\\";
}

namespace {

// The SID of the user this process runs as, in its string form; "" when the token will not say.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  wchar_t* text = nullptr;
  std::wstring sid;
  if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    ::LocalFree(text);
  }
  ::CloseHandle(token);
  return sid;
}

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring result = text;
  ::LocalFree(text);
  return result;
}

// The account's name for a message ("Everyone", "BUILTIN\\Users"), else its SID.
std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (!::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
    return Utf8(SidText(sid));
  return domain_size ? Utf8(domain) + "\\" + Utf8(name) : Utf8(name);
}

// Whether an ACE's rights let its holder put, remove or rename entries, or change who may.
bool MayChangeFolder(ACCESS_MASK mask) {
  return mask & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                 WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL);
}

// Why the existing folder is not the user's alone, or "".
std::string WhyNotPrivate(const std::wstring& folder, const std::wstring& user) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetNamedSecurityInfoW(
      folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS)
    return "its owner and rights cannot be read: " + SystemReasonText(error);
  std::string why;
  if (!owner || SidText(owner) != user) {
    why = "it belongs to " + (owner ? AccountName(owner) : std::string("no one")) + ", not to you";
  } else if (!dacl) {
    why = "everyone may write in it";
  } else {
    // The user, the system and the administrators, who may take any folder, are trusted.
    for (DWORD index = 0; why.empty() && index < dacl->AceCount; ++index) {
      ACE_HEADER* header = nullptr;
      if (!::GetAce(dacl, index, reinterpret_cast<void**>(&header))) continue;
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
        continue;
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      const PSID sid = &ace->SidStart;
      const std::wstring text = SidText(sid);
      if (text == user || text == L"S-1-5-18" || text == L"S-1-5-32-544") continue;
      if (MayChangeFolder(ace->Mask)) why = AccountName(sid) + " may write in it";
    }
  }
  ::LocalFree(descriptor);
  return why;
}

// The folder made for the user and the system alone, its rights not taken from its parent.
bool CreatePrivateFolder(const std::wstring& folder, const std::wstring& user, DWORD* error) {
  const std::wstring sddl = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
    *error = ::GetLastError();
    return false;
  }
  const BOOL made = ::CreateDirectoryW(folder.c_str(), &attributes);
  *error = made ? 0 : ::GetLastError();
  ::LocalFree(attributes.lpSecurityDescriptor);
  return made;
}

}  // namespace

// The parents are made as any folder of the user's; the state folder itself private. One that
// stands, or that another made first, is taken only as the user's alone.
bool MakePrivateFolder(const std::string& folder, std::string* err) {
  std::wstring path = Wide(folder);
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const std::wstring user = UserSid();
  if (user.empty()) return Fail("Your folder for the program's runs " + folder +
                                    " cannot be checked: the system does not say who you are.",
                                err);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  DWORD error = 0;
  if (!CreatePrivateFolder(path, user, &error) && error != ERROR_ALREADY_EXISTS)
    return Fail("Your folder for the program's runs " + folder +
                    " cannot be made: " + SystemReasonText(error),
                err);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Fail("Your folder for the program's runs " + folder +
                    " is not a plain folder; remove it, and the program makes it anew.",
                err);
  if (const std::string why = WhyNotPrivate(path, user); !why.empty())
    return Fail("Your folder for the program's runs " + folder + " is not yours alone (" + why +
                    "), so the program does not use it; remove it, and the program makes it "
                    "anew.",
                err);
  return true;
}

std::string UserHomeFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"USERPROFILE", buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return Utf8(std::wstring_view(buffer, length));
}

// SHGetFolderPathW of shell32, found when the folder is first wanted.
std::string UserDocumentsFolder() {
  using FolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, wchar_t*);
  static const HMODULE shell = ::LoadLibraryW(L"shell32.dll");
  const auto folder_path = shell ? reinterpret_cast<FolderPath>(reinterpret_cast<void*>(
                                       ::GetProcAddress(shell, "SHGetFolderPathW")))
                                 : nullptr;
  wchar_t buffer[MAX_PATH] = {};
  constexpr int kPersonal = 0x0005;  // CSIDL_PERSONAL: the user's Documents
  if (folder_path && SUCCEEDED(folder_path(nullptr, kPersonal, nullptr, 0, buffer)))
    return Utf8(std::wstring_view(buffer));
  return UserHomeFolder();
}

// A file made with no sharing and gone when closed: nothing stays, whatever happens.
bool MayWriteIn(const std::string& folder) {
  std::string probe = folder;
  if (!probe.empty() && probe.back() != '\\' && probe.back() != '/') probe += '\\';
  probe += ".pelagrove-probe-" + std::to_string(::GetCurrentProcessId());
  const HANDLE file =
      ::CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

bool EnterDirectory(const std::string& directory, std::string* err) {
  if (::SetCurrentDirectoryW(Wide(directory).c_str())) return true;
  return Fail("Cannot enter " + directory + ": " + SystemReasonText(::GetLastError()), err);
}

std::string ProgramFilePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return Utf8(std::wstring_view(buffer).substr(0, length));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

void Print(std::FILE* stream, const std::string& text) {
  std::fflush(stream);
  const HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

// PATHEXT as cmd.exe reads it, with cmd's own list when it is unset.
std::vector<std::string> CommandExtensions() {
  wchar_t buffer[2048];
  const DWORD length = ::GetEnvironmentVariableW(L"PATHEXT", buffer, std::size(buffer));
  const std::string value = length > 0 && length < std::size(buffer)
                                ? LowerCase(Utf8(std::wstring_view(buffer, length)))
                                : ".com;.exe;.bat;.cmd;.vbs;.vbe;.js;.jse;.wsf;.wsh;.msc";
  std::vector<std::string> extensions;
  for (size_t start = 0; start <= value.size();) {
    const size_t end = std::min(value.find(';', start), value.size());
    if (end > start && value[start] == '.') extensions.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return extensions;
}

// cmd expands %SystemRoot% from the environment the script inherits, which is this one; unset,
// it stays as written, a folder of the current directory.
std::string CopyProgramFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"SystemRoot", buffer, MAX_PATH);
  const std::string root = length > 0 && length < MAX_PATH
                               ? Utf8(std::wstring_view(buffer, length))
                               : std::string("%SystemRoot%");
  return root + "\\system32\\";
}

std::string RunnableFile(const std::string& command_path) {
  auto is_file = [](const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  const size_t name = command_path.find_last_of("\\/:");
  const bool has_extension =
      command_path.find('.', name == std::string::npos ? 0 : name + 1) != std::string::npos;
  if (has_extension && is_file(command_path)) return command_path;
  for (const std::string& extension : CommandExtensions())
    if (is_file(command_path + extension)) return command_path + extension;
  return {};
}

namespace {

// The lock file opened without sharing; the handle is inheritable, so that the command
// interpreter, started while the claim lives, keeps it open until the script ends.
class Win32RunClaim : public RunClaim {
 public:
  explicit Win32RunClaim(HANDLE file) : file_(file) {}
  ~Win32RunClaim() override { ::CloseHandle(file_); }

 private:
  HANDLE file_;
};

}  // namespace

// The lock file opened unshared, by a handle the started script inherits.
std::unique_ptr<RunClaim> ClaimLockFile(const std::string& lock) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE file = ::CreateFileW(Wide(lock).c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherited,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32RunClaim>(file);
}

std::unique_ptr<RunClaim> ClaimRun(const ScriptRun& run) { return ClaimLockFile(run.lock); }

std::unique_ptr<ScriptStarter> MakeSystemStarter(const std::string& /*program_dir*/) {
  return std::make_unique<Win32Starter>();
}

std::unique_ptr<ScriptStarter> MakeConsoleStarter(const std::string& /*program_dir*/,
                                                  bool show_output) {
  return std::make_unique<Win32Starter>(show_output);
}

}  // namespace platform
