// Packs a folder into a cramfs image. The folder is taken as it stands on the disk; its
// attributes file, when there is one, gives back what the disk could not hold: the modes,
// owners and groups of the entries it records, the links, devices, fifos and sockets where the
// disk holds nothing, and the image's format, with the dump's uImage header and tail around the
// image (format.h). A folder on the disk where the attributes file records a link (a disk without
// links, and a copy to the link's path) is taken through the link: what it holds goes where the
// link leads in the image, and the link stays. A file's data that the image it was unpacked from
// holds already is copied from there, block by block: unread when the file is as the unpack wrote
// it (its stamp, disk.h, is the one the unpack recorded before its seal) and the old image proves
// the one unpacked once read through, else once each block is proven to give the file's bytes.
// Everything else is compressed on every core. The image is the same, byte for byte, whatever
// the number of cores or threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace cramfs {

struct PackStats {
  std::uint64_t blocks_reused = 0;      // copied from the image the folder came from
  std::uint64_t blocks_compressed = 0;  // compressed here
  // Of the blocks reused, those of files the unpack wrote and nobody changed since, which were
  // copied without reading the files.
  std::uint64_t blocks_copied = 0;
};

// The variable that sets the number of threads a pack compresses on.
inline constexpr const char* kThreadsVariable = "PELAGROVE_PACK_THREADS";

// The number of threads for `setting`, the value of PELAGROVE_PACK_THREADS or nullptr when it is
// unset: a positive decimal integer, else one thread per core.
unsigned PackThreads(const char* setting);

// Writes the image to `image`, which the caller has made a new, empty file for it; on failure
// its content is undefined and the caller removes it. Compresses on `threads` threads; 0 takes
// the number from PELAGROVE_PACK_THREADS (PackThreads).
bool Pack(const std::filesystem::path& folder, const std::filesystem::path& image, std::string* err,
          PackStats* stats = nullptr, unsigned threads = 0);

}  // namespace cramfs
