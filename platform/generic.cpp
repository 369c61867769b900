// The platform code both systems share: written once on top of each system's own facts
// (separators, case), so that it cannot drift apart between posix.cpp and win32.cpp.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/fail.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/tool_support.h"

namespace platform {

// Ending each root in a separator makes whole names match: /media/usb becomes the prefix
// /media/usb/, which /media/usb2/a does not start with. The longest match wins, so /media/usb is
// chosen over / for /media/usb/a. The drive comes back as listed, not lower-cased.
std::string DriveOf(const std::string& path, const std::vector<std::string>& drives) {
  const auto key = [](const std::string& text) {
    return FileNamesIgnoreCase() ? LowerCase(text) : text;
  };
  const char separator = DirectorySeparator();
  const std::string target = key(path);
  std::string best;
  for (const std::string& drive : drives) {
    const std::string root = key(drive);
    const std::string prefix = root.ends_with(separator) ? root : root + separator;
    // "c:" is the drive "c:\" itself.
    const bool holds = target == root || target.starts_with(prefix) || target + separator == prefix;
    if (holds && drive.size() > best.size()) best = drive;
  }
  return best;
}

bool SameName(const std::string& a, const std::string& b) {
  return FileNamesIgnoreCase() ? LowerCase(a) == LowerCase(b) : a == b;
}

// Walks both paths name by name, so /a/bc is not within /a/b. The folder /a/ ends in an empty
// part, which must be passed over, or /a itself would not count as within it.
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto at = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
    if (part->empty() && std::next(part) == folder.end()) break;  // a trailing separator
    if (at == path.end() || !SameName(NarrowPath(*at), NarrowPath(*part))) return false;
  }
  return true;
}

// The bytes go into a neighbouring file that takes over the name only once it is written and
// closed, so a failure before the rename leaves what stood at `path` as it was.
bool WriteFileWhole(const std::string& path, const std::string& bytes, std::string* reason,
                    Durability durability) {
  auto failure = [reason](int error) { return Fail(std::strerror(error), reason); };
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(NativePath(path), error)))
    return failure(EISDIR);
  const std::string partial = path + ".partial";
  std::filesystem::remove(NativePath(partial), error);
  std::FILE* file = OpenFile(partial, "wb");
  if (!file) return failure(errno);
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Kept now, because fclose below may set errno anew.
  int write_error = errno;
  if (written && durability == Durability::kOnDisk && !FlushToDisk(file)) {
    written = false;
    write_error = errno;
  }
  // fwrite may leave bytes in the stream's buffer, so a full disk can first show when closing
  // writes them out.
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  const bool renamed =
      written && closed && RenameOver(NativePath(partial), NativePath(path), reason);
  if (!renamed) std::filesystem::remove(NativePath(partial), error);
  if (!written) return failure(write_error);
  if (!closed) return failure(close_error);
  if (!renamed) return false;
  if (durability == Durability::kOnDisk) {
    const size_t folder_end = path.find_last_of(DirectorySeparators());
    const std::string folder =
        folder_end == std::string::npos ? "." : path.substr(0, folder_end + 1);
    if (!FlushFolder(folder)) return failure(errno);
  }
  return true;
}

std::string IdentityText(const FileIdentity& identity) {
  return std::to_string(identity.device) + " " + std::to_string(identity.file) + " " +
         std::to_string(identity.size) + " " + std::to_string(identity.modified) + " " +
         std::to_string(identity.created) + "\n";
}

bool ParseIdentityText(const std::string& text, FileIdentity* identity) {
  const char* at = text.data();
  const char* const end = at + text.size();
  FileIdentity read;
  auto number = [&at, end](std::uint64_t* value, char after) {
    // from_chars takes no leading blank or sign and reports a number beyond 64 bits as an error,
    // so both are refused.
    const auto [next, error] = std::from_chars(at, end, *value);
    if (error != std::errc() || next == at || next == end || *next != after) return false;
    at = next + 1;
    return true;
  };
  // The last number must be followed by the line break and then the end of the text. `*identity`
  // is set only after all five are read, so a refused text leaves it untouched.
  if (!number(&read.device, ' ') || !number(&read.file, ' ') || !number(&read.size, ' ') ||
      !number(&read.modified, ' ') || !number(&read.created, '\n') || at != end)
    return false;
  *identity = read;
  return true;
}

}  // namespace platform
