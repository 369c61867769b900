// Where a folder path inside an image's tree leads once its symbolic links are followed as the
// device follows them with the image as its root filesystem: an absolute target from the tree's
// root, ".." taken after the link before it is followed and never above the root, at most as
// many links as the kernel follows in one path. Linux's openat2(2) with RESOLVE_IN_ROOT follows
// them the same way, which is what runbat's copy does on an unpacked tree; the proof and the
// packer, which work on images and records rather than on a disk, follow them here.
#pragma once

#include <functional>
#include <string>

namespace cramfs {

// The kernel's MAXSYMLINKS: more links in one path give ELOOP.
inline constexpr int kMostLinksFollowed = 40;

// What a tree holds at a path ("usr/gp2x", "" for the root).
struct TreeEntry {
  enum class What { kNothing, kFolder, kLink, kOther } what = What::kNothing;
  std::string link_target;
};
using TreeLookup = std::function<TreeEntry(const std::string& path)>;

// Resolves the folder `path`, names joined by '/', into `real`: the path with no link in it where
// the folder is, or where a copy makes it. Names of `path` that the tree lacks are folders to
// make (the copy makes them); a link whose target the tree lacks, leads to no folder or leads
// round a loop is an error naming `path` and where it led.
bool ResolveFolder(const std::string& path, const TreeLookup& lookup, std::string* real,
                   std::string* err);

class Image;
// What `image` holds at each path, which must outlive the lookup. A link whose target cannot be
// read is taken for no folder, with why in `read_error`.
TreeLookup LookupIn(Image& image, std::string* read_error);

}  // namespace cramfs
