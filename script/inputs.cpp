#include "script/inputs.h"

#include <fstream>

#include "cramfs/sha256.h"
#include "platform/fail.h"
#include "platform/paths.h"
#include "script/cramfs_image.h"

namespace fs = std::filesystem;

namespace {

// `buffer` is the caller's, kept from one file to the next: a skin holds thousands of files.
bool FileHash(const fs::path& path, std::vector<char>& buffer, cramfs::Sha256Digest* digest,
              std::string* err) {
  std::ifstream in(path, std::ios::binary);
  cramfs::Sha256 hash;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (!in.eof()) return Fail("cannot read " + platform::NarrowPath(path), err);
  *digest = hash.Final();
  return true;
}

// The listing as the copy would take it now, its contents pinned.
bool SameSkin(const std::vector<SkinFile>& pinned, const std::vector<SkinFile>& now) {
  if (pinned.size() != now.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (pinned[i].path != now[i].path || pinned[i].size != now[i].size ||
        pinned[i].sha256 != now[i].sha256)
      return false;
  return true;
}

}  // namespace

bool StampOldDump(const std::string& old_dump, OldDumpStamp* stamp, CramfsImageCheck* check,
                  std::string* err, cramfs::Image* image) {
  *check = CheckCramfsImage(old_dump, image);
  if (check->problem) return Fail(*check->problem, err);
  // The image's own CRC covers neither a pad before it nor bytes after it, and a CRC can be
  // matched on purpose: the whole file's SHA-256, taken in the same read.
  *stamp = {check->size, check->file_sha256};
  return true;
}

bool PinSkinContent(std::vector<SkinFile>* files, std::string* err) {
  std::vector<char> buffer(1 << 20);
  for (SkinFile& file : *files)
    if (!FileHash(file.source, buffer, &file.sha256, err)) return false;
  return true;
}

bool CheckInputsUnchanged(const PinnedInputs& pinned, const std::string& old_dump,
                          const std::string& skin_dir, std::string* err, cramfs::Image* old_image) {
  OldDumpStamp stamp;
  CramfsImageCheck check;
  std::string why;
  if (!StampOldDump(old_dump, &stamp, &check, &why, old_image))
    return Fail("the old dump changed since GO: " + why, err);
  if (stamp != pinned.old_dump) return Fail("the old dump " + old_dump + " changed since GO", err);
  std::vector<SkinFile> skin;
  if (!ListSkinFiles(skin_dir, &skin, &why) || !PinSkinContent(&skin, &why))
    return Fail("the skin changed since GO: " + why, err);
  if (!SameSkin(pinned.skin, skin))
    return Fail("the skin in " + skin_dir + " changed since GO", err);
  return true;
}
