// The attributes file: what a folder on disk cannot hold of an unpacked image. Every entry's
// mode, owner, group, device number and link target, the image's format (with the dump's uImage
// header and tail, the kept bytes of a tail in hex on their line), and where the image was, so
// that packing the folder again gives the dump back. A text file of one record a line;
// names are written with %XX for every byte that is not a visible ASCII character, so that any
// name stays one word. Read as untrusted input: a damaged file is an error, never a guess.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "cramfs/disk.h"
#include "cramfs/format.h"
#include "cramfs/sha256.h"

namespace cramfs {

// Its name's ending: the attributes file of the folder DIR is DIR.cramfs-attributes beside it,
// outside the tree, where no file copied into the folder, through a link or not, can meet it.
inline constexpr std::string_view kAttributesSuffix = ".cramfs-attributes";

// The attributes file of the unpacked folder `folder`.
std::filesystem::path AttributesPathOf(const std::filesystem::path& folder);

struct RecordedEntry {
  std::uint32_t mode = 0;  // with the type bits
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t size = 0;    // a file's length, a device's number
  std::string link_target;   // for links
  // How a file's or link's blocks are stored, a letter a block, when not all compressed after
  // one another: 'c' compressed, 'u' uncompressed, 'C' and 'U' the same at a direct pointer.
  std::string storage;
  // A file as the unpack wrote it, stamped once written: while its stamp stays the same, it holds
  // the bytes the image holds for it.
  std::optional<FileStamp> written;
};

// The image the folder was unpacked from, so that unchanged files need not be compressed again.
struct SourceImage {
  std::filesystem::path path;
  std::uint64_t file_size = 0;
  Sha256Digest sha256{};  // of the whole file
};

struct Attributes {
  Format format;
  std::optional<SourceImage> source;
  // The change time of the attributes file once every file's stamp was taken. A file changed
  // after that has a later change time; one changed within the clock's tick of its own writing
  // may keep its change time, so a stamp at the seal's tick or later vouches for nothing.
  std::optional<std::uint64_t> seal;
  // By path inside the image: "" is the root, "usr/gp2x/a.png" an entry below it.
  std::map<std::string, RecordedEntry> entries;
};

std::string WriteAttributes(const Attributes& attributes);
bool ParseAttributes(const std::string& text, Attributes* attributes, std::string* err);

}  // namespace cramfs
