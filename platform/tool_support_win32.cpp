// The Windows side of the cramfs tools' needs, in UTF-16 throughout.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <io.h>

#include <cctype>
#include <cstdio>

#include "platform/tool_support.h"
#include "platform/wide.h"
#include "platform/win32_reason.h"

namespace platform {

// Wraps Win32 and C runtime calls that read arguments and environment, and create, rename, flush
// and identify files. Functions that take an err fill it only on failure, joining the path to the
// system's reason, which SystemReasonText makes from an error code. IdentityOf opens a path and
// passes the handle to HandleIdentity, which also serves callers that hold a handle already. The
// functions share no state; the one value kept between calls is the cached answer in
// CopyLeavesOut.
std::string SystemReasonText(unsigned long error) {
  // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the
  // cast; it stays null when the code has no message.
  wchar_t* text = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = text ? Utf8(text) : "error " + std::to_string(error);
  ::LocalFree(text);
  // System messages end in a line break: "Access is denied.\r\n" becomes "Access is denied", fit
  // to stand inside a longer sentence.
  while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
    reason.pop_back();
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv) {
  int count = 0;
  // Splits the UTF-16 command line anew, since argv holds only what the narrow code page can
  // carry. The words come in one block, freed after they are copied.
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!words) return std::vector<std::filesystem::path>(argv, argv + argc);
  std::vector<std::filesystem::path> arguments(words, words + count);
  ::LocalFree(words);
  return arguments;
}

bool UserMakesSymbolicLinks() { return false; }

// Windows' xcopy leaves hidden and system files out without /h. Wine's takes them all, and Wine
// calls every name that begins with a dot hidden: there a skin's .name is copied.
bool CopyLeavesOut(const std::filesystem::path& path) {
  // Looked up once: only Wine's ntdll exports this function.
  static const bool copy_takes_all =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (copy_takes_all) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

bool CreateNewFile(const std::filesystem::path& path, std::string* err) {
  // CREATE_NEW makes the test for an existing file and the creation one step, so an existing file
  // is a failure and keeps its contents.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *err = "cannot create " + Utf8(path.native()) + ": " + SystemReasonText(::GetLastError());
    return false;
  }
  ::CloseHandle(file);
  return true;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string* err) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *err = "cannot rename " + Utf8(from.native()) + " to " + Utf8(to.native()) + ": " +
         SystemReasonText(::GetLastError());
  return false;
}

bool RenameNew(const std::filesystem::path& from, const std::filesystem::path& to,
               std::string* err) {
  // Without MOVEFILE_REPLACE_EXISTING, unlike RenameOver, an existing target makes the move fail.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  *err = "cannot rename " + Utf8(from.native()) + " to " + Utf8(to.native()) + ": " +
         SystemReasonText(::GetLastError());
  return false;
}

bool FlushToDisk(std::FILE* file) {
  // The order matters: fflush hands the stream's buffer to the system, and only then can _commit
  // write it to disk.
  return std::fflush(file) == 0 && ::_commit(::_fileno(file)) == 0;
}

bool FlushFolder(const std::string&) { return true; }

bool HandleIdentity(void* handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle, &information)) return false;
  *identity = {information.dwVolumeSerialNumber,
               std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow,
               std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow,
               std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                   information.ftLastWriteTime.dwLowDateTime,
               // NTFS numbers a reused file record anew; a creation time is no help besides,
               // as Windows gives a new file of a removed one's name its creation time.
               0};
  return true;
}

bool IdentityOf(const std::filesystem::path& path, FileIdentity* identity, std::string* err) {
  // BACKUP_SEMANTICS lets folders be opened too; OPEN_REPARSE_POINT identifies a link itself, not
  // its target.
  const HANDLE file = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const bool known = file != INVALID_HANDLE_VALUE && HandleIdentity(file, identity);
  // Taken before CloseHandle, which could overwrite it.
  const DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (!known) {
    *err = "cannot read " + Utf8(path.native()) + ": " + SystemReasonText(error);
    return false;
  }
  return true;
}

std::optional<std::filesystem::path> EnvironmentPath(const std::string& name) {
  const std::wstring wide_name = Wide(name);
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  // The length counts the terminator: 0 means unset and 1 empty, both treated as no path.
  if (length <= 1) return std::nullopt;
  std::wstring path(length, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), path.data(), length);
  // For "C:\a" length is 5 and written 4; a written of 5 or more means the value grew between the
  // two calls.
  if (written == 0 || written >= length) return std::nullopt;
  path.resize(written);
  return std::filesystem::path(path);
}

}  // namespace platform
