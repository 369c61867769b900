/*
 * Takes from an opened cramfs image the figures that the pins, the room check and the judgement
 * use, and tells from a file's first bytes whether it looks like such an image. CheckCramfsImage
 * does the full read; CheckRoomForSkin then works on its result alone, without touching the file.
 * A check that carries a problem has zeros in its figures and would pass the room check, so the
 * problem must be looked at first.
 */
#include "script/cramfs_image.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <set>

#include "cramfs/format.h"
#include "cramfs/reader.h"
#include "platform/fail.h"
#include "platform/platform.h"

namespace {

// The bytes an entry of that name takes in its folder's listing.
std::uint64_t EntryBytes(std::string_view name) {
  // The name is padded to a multiple of 4: a name of 3 bytes takes 4, one of 5 takes 8.
  return cramfs::kInodeSize + cramfs::RoundUp(name.size(), 4);
}

// The most bytes the skin can add to an image: an entry for each of its files and for each
// folder on their way, usr and gp2x too; each file's block table, its blocks at zlib's bound for
// what does not compress, and the 3 bytes that may align the next file.
std::uint64_t LargestGrowth(const std::vector<SkinFile>& skin, std::uint32_t block_size) {
  std::uint64_t growth = 0;
  // The end of the text counts as a last slash, so the last folder is counted too; start then lies
  // past the size and ends the loop.
  for (std::size_t start = 0; start <= kSkinTarget.size();) {
    const std::size_t slash = std::min(kSkinTarget.find('/', start), kSkinTarget.size());
    growth += EntryBytes(std::string_view(kSkinTarget).substr(start, slash - start));
    start = slash + 1;
  }
  // Folders already counted, by their whole path: a folder shared by many files adds one entry.
  std::set<std::string> folders;
  for (const SkinFile& file : skin) {
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
         slash = file.path.find('/', slash + 1))
      if (folders.insert(file.path.substr(0, slash)).second) {
        // For "a/b/c.png" this counts "a", then "b". Without an earlier slash, rfind gives npos,
        // and npos + 1 is 0, the path's start.
        const std::size_t start = slash == 0 ? 0 : file.path.rfind('/', slash - 1) + 1;
        growth += EntryBytes(file.path.substr(start, slash - start));
      }
    growth += EntryBytes(file.path.substr(file.path.rfind('/') + 1)) + 3;
    // With blocks of 4096, a file of 10000 bytes has 2 whole blocks and a rest of 1808; each adds
    // a 4-byte table word and its bound. An empty file adds no block.
    const std::uint64_t whole = file.size / block_size, rest = file.size % block_size;
    growth += whole * (4 + compressBound(block_size));
    if (rest > 0) growth += 4 + compressBound(static_cast<uLong>(rest));
  }
  return growth;
}

}  // namespace

CramfsImageCheck CheckCramfsImage(const std::string& path, cramfs::Image* opened) {
  cramfs::Image own;
  cramfs::Image& image = opened ? *opened : own;
  std::string why;
  if (!image.Open(platform::NativePath(path), &why)) return {why};
  const cramfs::Tail& tail = image.format().tail;
  // The values go by position, so their order must stay that of CramfsImageCheck's fields.
  return {std::nullopt,
          image.file_size(),
          image.entries().size(),
          image.crc(),
          image.file_sha256(),
          image.image_start(),
          image.image_size(),
          image.format().block_size,
          tail.kept.empty() ? 0 : tail.dump_size - tail.kept.size()};
}

bool CheckRoomForSkin(const std::string& old_dump, const CramfsImageCheck& check,
                      const std::vector<SkinFile>& skin, std::string* err) {
  if (check.kept_at == 0) return true;
  // The offset just past the largest image: start 64, size 8192 and growth 100 with blocks of 4096
  // give 64 + 12288 = 12352. Ending exactly at kept_at still fits.
  const std::uint64_t reach =
      check.image_start +
      cramfs::RoundUp(check.image_size + LargestGrowth(skin, check.block_size), check.block_size);
  if (reach <= check.kept_at) return true;
  return Fail("Old-Dump: " + old_dump + ": the " +
                  std::to_string(check.size - check.image_start - check.image_size) +
                  " bytes after its file system are not one repeated byte from offset " +
                  std::to_string(check.kept_at) +
                  " on, and stay at the dump's end; with the skin, its file system could reach "
                  "offset " +
                  std::to_string(reach) + ", past them.",
              err);
}

bool LooksLikeCramfsImage(const std::string& path) {
  std::ifstream in(platform::NativePath(path), std::ios::binary);
  std::array<unsigned char, cramfs::kUImageHeaderSize + cramfs::kPadSize + cramfs::kSuperblockSize>
      head{};
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A short file leaves fewer bytes and a missing one none; the bounds below rest on this count,
  // so neither is an error, just no image.
  const std::size_t read = static_cast<std::size_t>(in.gcount());
  const std::size_t base =
      read >= 4 && cramfs::ByteOrder{true}.Word(head.data()) == cramfs::kUImageMagic
          ? cramfs::kUImageHeaderSize
          : 0;
  for (const std::size_t start : {base, base + cramfs::kPadSize}) {
    if (start + cramfs::kSuperblockSize > read) break;
    const unsigned char* super = head.data() + start;
    // The magic is a number and may stand in either byte order; the signature is text and is
    // compared byte for byte.
    const bool magic = cramfs::ByteOrder{false}.Word(super) == cramfs::kMagic ||
                       cramfs::ByteOrder{true}.Word(super) == cramfs::kMagic;
    if (magic && std::memcmp(super + 16, cramfs::kSignature.data(), cramfs::kSignature.size()) == 0)
      return true;
  }
  return false;
}
