// Reads enough of a cramfs image to tell whether it is one: its superblock, the size it gives,
// its CRC, and the entries of its directory tree; the file is read through once, for every CRC.
// Never writes the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cramfs/sha256.h"
#include "script/skin_files.h"

namespace cramfs {
class Image;
}

struct CramfsImageCheck {
  std::optional<std::string> problem;  // why the file is not a sound cramfs image; nullopt if it is
  std::uint64_t size = 0;              // of the file, in bytes
  std::uint64_t entries = 0;           // files, folders, links and nodes, the root included
  std::uint32_t crc = 0;               // the image's own, checked over the whole image
  cramfs::Sha256Digest file_sha256{};  // of the whole file, read in the same pass
  std::uint64_t image_start = 0;       // where the image starts in the file: past a uImage header
  std::uint64_t image_size = 0;        // as its superblock gives it
  std::uint32_t block_size = 0;
  // Where the bytes after the image stop being one repeated byte: the new dump keeps them from
  // there at the same distance from its end. 0 when there are none.
  std::uint64_t kept_at = 0;
};

// `path` is in the system's narrow encoding, as the tools are given it. With `image`, the image
// stays open there for reading its entries and data again, without reading it through again.
CramfsImageCheck CheckCramfsImage(const std::string& path, cramfs::Image* image = nullptr);

// Whether the new dump's image, the old one's with the skin added, surely ends before the bytes
// that the old dump keeps at its end; false with GO's refusal, naming those bytes, when the skin
// could make it reach them. The skin's files are counted as added, each of their blocks at its
// worst compression, so that a skin that fits never fails the pack for want of room.
bool CheckRoomForSkin(const std::string& old_dump, const CramfsImageCheck& check,
                      const std::vector<SkinFile>& skin, std::string* err);

// Whether the file at `path` starts as a cramfs image does (its superblock's magic and
// signature, with or without the block before it, behind a uImage header or not), without
// reading it further: a cheap look that tells a dump from a program or a text.
bool LooksLikeCramfsImage(const std::string& path);
