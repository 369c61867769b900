// The platform code both systems share: written once on top of each system's own facts
// (separators, case), so that it cannot drift apart between posix.cpp and win32.cpp.
#include "platform/platform.h"
#include "platform/program_names.h"
#include "platform/text.h"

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

std::string RunLockBeside(const std::string& script_path) {
  const size_t folder_end = script_path.find_last_of(DirectorySeparators());
  return (folder_end == std::string::npos ? "" : script_path.substr(0, folder_end + 1)) +
         kLockFileName;
}

}  // namespace platform
