#include "forms/common/typed_paths.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// "\\server\share\..." and "\\?\C:\...": absolute, though the C++ library may take them
// for paths from the current drive's root.
bool StartsWithTwoSeparators(const std::string& path) {
  const std::string_view separators = platform::DirectorySeparators();
  return path.size() >= 2 && separators.find(path[0]) != std::string_view::npos &&
         separators.find(path[1]) != std::string_view::npos;
}

}  // namespace

std::string AbsoluteAsTyped(const std::string& path) {
  const fs::path typed = platform::NativePath(path);
  if (path.empty() || typed.is_absolute() || StartsWithTwoSeparators(path)) return path;
  std::error_code error;
  // Only Windows has paths with a drive and no root ("D:a.dump"), or a root and no drive.
  fs::path base =
      typed.has_root_name() ? fs::absolute(typed.root_name(), error) : fs::current_path(error);
  if (error) return path;
  if (typed.has_root_directory()) base = base.root_path();
  if (typed.relative_path().empty()) return platform::NarrowPath(base);
  return platform::NarrowPath(base / typed.relative_path());
}
