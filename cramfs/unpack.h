// Unpacks a cramfs image into a new folder: folders and files, links where the disk holds them,
// and everything else (modes, owners, groups, device nodes, fifos, sockets, links elsewhere,
// the image's format) into the folder's attributes file, DIR.cramfs-attributes beside it.
// Needs no root rights.
#pragma once

#include <filesystem>
#include <string>

#include "cramfs/disk.h"

namespace cramfs {

struct UnpackOptions {
  bool make_links = true;  // whether the disk holds symbolic links that a user may make
  NameCheck name_check;    // why the disk cannot hold a name; none: it holds every name
};

// `folder` must not exist; its parent must. On failure nothing of `folder` is left.
bool Unpack(const std::filesystem::path& image, const std::filesystem::path& folder,
            const UnpackOptions& options, std::string* err);

}  // namespace cramfs
