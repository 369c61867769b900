// The platform code both systems share: written once on top of each system's own facts
// (separators, case), so that it cannot drift apart between posix.cpp and win32.cpp.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/fail.h"
#include "platform/platform.h"
#include "platform/program_names.h"
#include "platform/text.h"
#include "platform/tool_support.h"

namespace platform {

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

namespace {

std::string FileBeside(const std::string& script_path, const std::string& name) {
  const size_t folder_end = script_path.find_last_of(DirectorySeparators());
  return (folder_end == std::string::npos ? "" : script_path.substr(0, folder_end + 1)) + name;
}

}  // namespace

std::string RunLockBeside(const std::string& script_path) {
  return FileBeside(script_path, kLockFileName);
}

std::string WrittenRecordBeside(const std::string& script_path) {
  return FileBeside(script_path, kWrittenRecordFileName);
}

bool WriteFileWhole(const std::string& path, const std::string& bytes, std::string* reason) {
  auto failure = [reason](int error) { return Fail(std::strerror(error), reason); };
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(NativePath(path), error)))
    return failure(EISDIR);
  const std::string partial = path + ".partial";
  std::filesystem::remove(NativePath(partial), error);
  std::FILE* file = OpenFile(partial, "wb");
  if (!file) return failure(errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  const bool renamed =
      written && closed && RenameOver(NativePath(partial), NativePath(path), reason);
  if (!renamed) std::filesystem::remove(NativePath(partial), error);
  if (!written) return failure(write_error);
  if (!closed) return failure(close_error);
  return renamed;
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
    const auto [next, error] = std::from_chars(at, end, *value);
    if (error != std::errc() || next == at || next == end || *next != after) return false;
    at = next + 1;
    return true;
  };
  if (!number(&read.device, ' ') || !number(&read.file, ' ') || !number(&read.size, ' ') ||
      !number(&read.modified, ' ') || !number(&read.created, '\n') || at != end)
    return false;
  *identity = read;
  return true;
}

bool RecordWritten(const std::filesystem::path& image, std::string* err) {
  const std::optional<std::filesystem::path> record = WrittenRecordPath();
  if (!record) return true;
  FileIdentity identity;
  if (!IdentityOf(image, &identity, err) || !CreateNewFile(*record, err)) return false;
  std::ofstream out(*record, std::ios::binary);
  out << IdentityText(identity);
  out.close();
  if (!out) return Fail("cannot write " + NarrowPath(*record), err);
  return true;
}

}  // namespace platform
