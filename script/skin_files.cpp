#include "script/skin_files.h"

#include <algorithm>
#include <set>

#include "cramfs/disk.h"
#include "platform/platform.h"
#include "platform/tool_support.h"

namespace fs = std::filesystem;

namespace {

// `ancestors` are the real folders being walked, so that a link back up is not walked again.
// The entries' kinds come with the listing; only a file's size and time, and where a link leads,
// are asked of the system.
bool ListFolder(const fs::path& root, const fs::path& folder, const std::string& below,
                std::set<fs::path>& ancestors, std::vector<SkinFile>* files, std::string* err) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  if (error) {
    *err = "cannot read " + platform::NarrowPath(folder) + ": " + error.message();
    return false;
  }
  std::sort(entries.begin(), entries.end());
  for (fs::directory_entry& entry : entries) {
    const std::string name = cramfs::ImageName(entry.path().filename());
    const std::string path = below.empty() ? name : below + "/" + name;
    const bool left_out = platform::CopyLeavesOut(entry.path());
    if (entry.is_symlink(error)) {
      const fs::path real = fs::canonical(entry.path(), error);
      if (error) continue;  // leads nowhere: nothing to copy
      if (!platform::IsWithin(real, root)) {
        *err = platform::NarrowPath(entry.path()) + " is a link to " + platform::NarrowPath(real) +
               ", outside the skin folder";
        return false;
      }
      entry.assign(real, error);
    }
    if (left_out) continue;
    if (entry.is_directory(error)) {
      if (!ancestors.insert(entry.path()).second) continue;  // a link back up: walked already
      const bool listed = ListFolder(root, entry.path(), path, ancestors, files, err);
      ancestors.erase(entry.path());
      if (!listed) return false;
    } else if (entry.is_regular_file(error)) {
      SkinFile file;
      file.path = path;
      file.source = entry.path();
      std::filesystem::file_time_type time;
      if (!platform::FileSizeAndTime(entry.path(), &file.size, &time, err)) return false;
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
