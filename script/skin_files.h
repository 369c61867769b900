// The files a skin folder gives the copy into the image: every file below it, in subfolders too,
// a link followed where it leads inside the folder, none the copy leaves out (Windows' hidden and
// system files). A link that leads outside is an error: the skin would carry in files the user
// never chose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cramfs/sha256.h"

// Where the copy puts the skin inside the image, before the image's links are followed.
inline const std::string kSkinTarget = "usr/gp2x";

struct SkinFile {
  std::string path;              // below the skin folder, names joined by '/'
  std::filesystem::path source;  // the file whose bytes are copied
  std::uint64_t size = 0;
  cramfs::Sha256Digest sha256{};  // of its bytes, once pinned (see PinSkinContent)

  bool operator==(const SkinFile&) const = default;
};

// In the order of their paths. `skin_dir` in the system's narrow encoding.
bool ListSkinFiles(const std::string& skin_dir, std::vector<SkinFile>* files, std::string* err);
