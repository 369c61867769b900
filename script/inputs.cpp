#include "script/inputs.h"

#include <filesystem>

#include "platform/fail.h"
#include "platform/paths.h"
#include "script/cramfs_image.h"

namespace fs = std::filesystem;

bool StampOldDump(const std::string& old_dump, OldDumpStamp* stamp, CramfsImageCheck* check,
                  std::string* err) {
  std::error_code error;
  // Taken first: a change while the image is read shows as a later time.
  const auto modified = fs::last_write_time(platform::NativePath(old_dump), error);
  if (error) return Fail("cannot read " + old_dump + ": " + error.message(), err);
  *check = CheckCramfsImage(old_dump);
  if (check->problem) return Fail(*check->problem, err);
  *stamp = {check->size, check->crc, FileTimeTicks(modified)};
  return true;
}

std::int64_t FileTimeTicks(const fs::file_time_type& time) {
  return static_cast<std::int64_t>(time.time_since_epoch().count());
}

bool CheckInputsUnchanged(const PinnedInputs& pinned, const std::string& old_dump,
                          const std::string& skin_dir, std::string* err) {
  OldDumpStamp stamp;
  CramfsImageCheck check;
  std::string why;
  if (!StampOldDump(old_dump, &stamp, &check, &why))
    return Fail("the old dump changed during the run: " + why, err);
  if (stamp != pinned.old_dump)
    return Fail("the old dump " + old_dump + " changed during the run", err);
  std::vector<SkinFile> skin;
  if (!ListSkinFiles(skin_dir, &skin, &why))
    return Fail("the skin changed during the run: " + why, err);
  if (skin != pinned.skin) return Fail("the skin in " + skin_dir + " changed during the run", err);
  return true;
}
