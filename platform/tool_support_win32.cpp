// The Windows side of the cramfs tools' needs, in UTF-16 throughout.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "platform/tool_support.h"

namespace platform {

namespace {

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = text ? Utf8(std::filesystem::path(text)) : "error " + std::to_string(error);
  ::LocalFree(text);
  while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
    reason.pop_back();
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 name devices, with any extension, in any folder.
bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" ||
      base == "conout$")
    return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         std::isdigit(static_cast<unsigned char>(base[3]));
}

}  // namespace

std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!words) return std::vector<std::filesystem::path>(argv, argv + argc);
  std::vector<std::filesystem::path> arguments(words, words + count);
  ::LocalFree(words);
  return arguments;
}

bool UserMakesSymbolicLinks() { return false; }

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

bool CopyLeavesOut(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

bool CreateNewFile(const std::filesystem::path& path, std::string* err) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *err = "cannot create " + Utf8(path) + ": " + Reason(::GetLastError());
    return false;
  }
  ::CloseHandle(file);
  return true;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::string* err) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *err = "cannot rename " + Utf8(from) + " to " + Utf8(to) + ": " + Reason(::GetLastError());
  return false;
}

}  // namespace platform
