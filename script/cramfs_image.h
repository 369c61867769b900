// Reads enough of a cramfs image to tell whether it is one: its superblock, the size it gives,
// its CRC, and the entries of its directory tree. Never writes the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct CramfsImageCheck {
  std::optional<std::string> problem;  // why the file is not a sound cramfs image; nullopt if it is
  std::uint64_t size = 0;              // of the file, in bytes
  std::uint64_t entries = 0;           // files, folders, links and nodes, the root included
  std::uint32_t crc = 0;               // the image's own, checked over the whole image
};

// `path` is in the system's narrow encoding, as the tools are given it.
CramfsImageCheck CheckCramfsImage(const std::string& path);

// Whether the file at `path` starts as a cramfs image does (its superblock's magic and
// signature, with or without the block before it), without reading it further: a cheap look
// that tells a dump from a program or a text.
bool LooksLikeCramfsImage(const std::string& path);
