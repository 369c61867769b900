// The proof that a new dump is the old one plus the skin: every entry of the old dump that the
// skin does not replace is in the new one with the same kind, mode, owner, group, device number,
// link target and content; every skin file is where the copy puts it, with the skin's bytes,
// the old dump's links on its way followed as the copy follows them (cramfs/links.h) while the
// links themselves stay; nothing else was added; the image's format is the old one's, and so are
// its uImage header and its tail (cramfs/format.h), the tail's run of one byte as long as the new
// image leaves room for, or left out when the image outgrew a tail of one byte. Both images
// are read through the cramfs reader; a kept file's data stored in the very same compressed blocks
// in both needs no decompressing, any other is decompressed and compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/skin_files.h"

struct Proof {
  std::string fault;            // the first difference found; "" when the new dump is proven
  std::uint64_t size = 0;       // of the new dump, in bytes
  std::uint64_t entries = 0;    // of the new dump, the root included
  std::uint64_t from_skin = 0;  // of those, what the skin brought: its files, new or replacing
                                // the old dump's, and the folders made for them
  // How many bytes longer than the old dump the new one is, when its image outgrew the old one's
  // tail of one repeated byte; else 0.
  std::uint64_t longer = 0;
};

Proof ProveNewDump(const std::string& old_dump, const std::string& new_dump,
                   const std::vector<SkinFile>& skin);

namespace cramfs {
class Image;
}
// The same, with the old dump open already and read through once (CheckInputsUnchanged).
Proof ProveNewDump(cramfs::Image& old_image, const std::string& new_dump,
                   const std::vector<SkinFile>& skin);
