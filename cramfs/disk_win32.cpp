// The Windows side of disk.h, in UTF-16 throughout. A file's times are read once its handle is
// closed: NTFS sets the last write and change times again when a written file is closed.
#include <windows.h>

#include <cctype>
#include <system_error>

#include "cramfs/disk.h"

namespace cramfs {

namespace {

// The system's text for an error, without the full stop and line break it ends with.
std::string Reason(DWORD error) {
  // The category's message may end in several such characters, so they are taken off one by one;
  // the text then fits inside a longer message.
  std::string text = std::system_category().message(static_cast<int>(error));
  while (!text.empty() &&
         (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.'))
    text.pop_back();
  return text;
}

// The two 32-bit halves joined, the high one widened before the shift so that no bits are lost:
// high 1 and low 2 give 4294967298.
std::uint64_t Ticks(const FILETIME& time) {
  return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

std::uint64_t Ticks(const LARGE_INTEGER& time) { return static_cast<std::uint64_t>(time.QuadPart); }

}  // namespace

bool StampOf(const std::filesystem::path& path, Kind* kind, FileStamp* stamp, std::string* why) {
  // Asking for attributes alone and sharing everything lets this open a file that others are
  // using. Backup semantics are needed to open a folder at all, and the reparse point flag opens a
  // link itself instead of its target.
  const HANDLE file = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION information;
  FILE_BASIC_INFO basic;
  // The calls stop at the first that fails, so the last error read below is that call's.
  const bool known = file != INVALID_HANDLE_VALUE &&
                     ::GetFileInformationByHandle(file, &information) &&
                     ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  // Read before CloseHandle, which may set another error.
  const DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (!known) {
    *why = Reason(error);
    return false;
  }
  // The reparse point is tested first because a link to a folder carries the directory attribute
  // as well.
  const DWORD attributes = information.dwFileAttributes;
  *kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? Kind::kLink
          : attributes & FILE_ATTRIBUTE_DIRECTORY   ? Kind::kDirectory
                                                    : Kind::kFile;
  *stamp = {};
  // Other kinds keep the all-zero stamp.
  if (*kind == Kind::kFile)
    *stamp = {information.dwVolumeSerialNumber,
              std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow,
              std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow,
              Ticks(information.ftLastWriteTime), Ticks(basic.ChangeTime)};
  return true;
}

bool WriteNewFile(const std::filesystem::path& path, std::string_view data, FileStamp* stamp,
                  std::string* err) {
  // CREATE_NEW fails where anything stands at the name, a link included.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved before the message is built, as the calls that takes may change the last error.
    const DWORD error = ::GetLastError();
    *err = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
               ? "cannot create " + Shown(path) + ": a file of that name is there already"
               : "cannot write " + Shown(path) + ": " + Reason(error);
    return false;
  }
  DWORD error = 0;
  for (std::size_t at = 0; !error && at < data.size();) {
    // WriteFile takes a 32-bit length, so the data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls. The loop moves on by the count really written.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - at, 1u << 30));
    DWORD count = 0;
    if (!::WriteFile(file, data.data() + at, want, &count, nullptr)) error = ::GetLastError();
    at += count;
  }
  if (!::CloseHandle(file) && !error) error = ::GetLastError();
  std::string why;
  Kind kind = Kind::kUnknown;
  // Stamped by path and only after the handle is closed, since closing may still move the times. A
  // failure here brings its own reason as text, so it is reported apart from the error codes.
  if (!error && stamp && !StampOf(path, &kind, stamp, &why)) {
    *err = "cannot write " + Shown(path) + ": " + why;
    return false;
  }
  if (error) {
    *err = "cannot write " + Shown(path) + ": " + Reason(error);
    return false;
  }
  return true;
}

}  // namespace cramfs
