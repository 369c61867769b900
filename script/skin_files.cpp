#include "script/skin_files.h"

#include <algorithm>
#include <set>

#include "cramfs/disk.h"
#include "platform/platform.h"
#include "platform/tool_support.h"

namespace fs = std::filesystem;

namespace {

bool IsWithin(const fs::path& path, const fs::path& folder) {
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end() || (std::next(end) == folder.end() && end->empty());
}

// `ancestors` are the real folders being walked, so that a link back up is not walked again.
bool ListFolder(const fs::path& root, const fs::path& folder, const std::string& below,
                std::set<fs::path>& ancestors, std::vector<SkinFile>* files, std::string* err) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  if (error) {
    *err = "cannot read " + platform::NarrowPath(folder) + ": " + error.message();
    return false;
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    const std::string name = cramfs::ImageName(entry.filename());
    const std::string path = below.empty() ? name : below + "/" + name;
    fs::path real = entry;
    if (fs::is_symlink(fs::symlink_status(entry, error))) {
      real = fs::canonical(entry, error);
      if (error) continue;  // leads nowhere: nothing to copy
      if (!IsWithin(real, root)) {
        *err = platform::NarrowPath(entry) + " is a link to " + platform::NarrowPath(real) +
               ", outside the skin folder";
        return false;
      }
    }
    if (platform::CopyLeavesOut(entry)) continue;
    const fs::file_status status = fs::status(real, error);
    if (fs::is_directory(status)) {
      if (!ancestors.insert(real).second) continue;  // a link back up: walked already
      const bool listed = ListFolder(root, real, path, ancestors, files, err);
      ancestors.erase(real);
      if (!listed) return false;
    } else if (fs::is_regular_file(status)) {
      SkinFile file{path, real, fs::file_size(real, error), fs::last_write_time(real, error)};
      if (error) {
        *err = "cannot read " + platform::NarrowPath(entry) + ": " + error.message();
        return false;
      }
      files->push_back(std::move(file));
    }
  }
  return true;
}

}  // namespace

bool ListSkinFiles(const std::string& skin_dir, std::vector<SkinFile>* files, std::string* err) {
  files->clear();
  std::error_code error;
  const fs::path root = fs::canonical(platform::NativePath(skin_dir), error);
  if (error) {
    *err = "cannot read " + skin_dir + ": " + error.message();
    return false;
  }
  std::set<fs::path> ancestors = {root};
  if (!ListFolder(root, root, "", ancestors, files, err)) return false;
  std::sort(files->begin(), files->end(),
            [](const SkinFile& a, const SkinFile& b) { return a.path < b.path; });
  return true;
}
