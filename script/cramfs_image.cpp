#include "script/cramfs_image.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr std::uint32_t kMagic = 0x28cd3d45;
constexpr char kSignature[] = "Compressed ROMFS";
constexpr std::uint32_t kFlagFsidVersion2 = 1;  // the image carries a CRC and a file count
constexpr std::size_t kSuperblockSize = 76;     // the root inode is its last 12 bytes
constexpr std::size_t kRootInodeOffset = 64;
constexpr std::size_t kCrcOffset = 32;
constexpr std::size_t kInodeSize = 12;
// Images meant for a boot loader keep a block of that size in front of the superblock.
constexpr long kBootBlockSize = 512;
// Deeper trees than this are damaged ones that point back at themselves.
constexpr int kDeepestFolder = 256;

bool IsDirectoryMode(std::uint32_t mode) { return (mode & 0170000) == 0040000; }

struct Inode {
  std::uint32_t mode = 0;
  std::uint32_t size = 0;
  std::uint32_t name_length = 0;  // in bytes
  std::uint64_t offset = 0;       // in bytes from the image's start
};

class ImageFile {
 public:
  explicit ImageFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~ImageFile() {
    if (file_) std::fclose(file_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }

  // Reads `count` bytes at `offset`; false when the file ends first or cannot be read.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t count) {
    return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(data, 1, count, file_) == count;
  }

  std::uint64_t Size() {
    if (std::fseek(file_, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(file_);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
  }

  // The zlib CRC of `count` bytes from `offset`, with the bytes at `zeroed` (4 of them) taken
  // as zero; nullopt when the file ends first.
  std::optional<std::uint32_t> Crc(std::uint64_t offset, std::uint64_t count,
                                   std::uint64_t zeroed) {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return std::nullopt;
    std::vector<unsigned char> buffer(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::uint64_t done = 0; done < count;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done));
      if (std::fread(buffer.data(), 1, want, file_) != want) return std::nullopt;
      for (std::uint64_t at = zeroed; at < zeroed + 4; ++at)
        if (at >= offset + done && at < offset + done + want) buffer[at - offset - done] = 0;
      crc = crc32(crc, buffer.data(), static_cast<uInt>(want));
      done += want;
    }
    return static_cast<std::uint32_t>(crc);
  }

 private:
  std::FILE* file_;
};

// The image's numbers are in the byte order of the machine it was made for; the magic tells.
struct ByteOrder {
  bool big_endian = false;

  std::uint32_t Word(const unsigned char* bytes) const {
    if (big_endian)
      return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
             std::uint32_t{bytes[2]} << 8 | bytes[3];
    return std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[1]} << 8 | bytes[0];
  }

  // mode:16 uid:16, size:24 gid:8, namelen:6 offset:26, as bit fields: a little-endian
  // compiler fills them from the low bits, a big-endian one from the high bits.
  Inode Decode(const unsigned char* bytes) const {
    const std::uint32_t first = Word(bytes), second = Word(bytes + 4), third = Word(bytes + 8);
    Inode inode;
    if (big_endian) {
      inode.mode = first >> 16;
      inode.size = second >> 8;
      inode.name_length = (third >> 26) * 4;
      inode.offset = std::uint64_t{third & 0x3ffffff} * 4;
    } else {
      inode.mode = first & 0xffff;
      inode.size = second & 0xffffff;
      inode.name_length = (third & 0x3f) * 4;
      inode.offset = std::uint64_t{third >> 6} * 4;
    }
    return inode;
  }
};

// Counts the entries below the folder `folder`; false when the tree is damaged.
bool CountEntries(ImageFile& image, const ByteOrder& order, const Inode& folder,
                  std::uint64_t image_size, int depth, std::set<std::uint64_t>& seen,
                  std::uint64_t& entries) {
  if (depth > kDeepestFolder || folder.offset + folder.size > image_size) return false;
  if (folder.size == 0) return true;
  if (!seen.insert(folder.offset).second) return false;  // two folders share their entries
  std::vector<unsigned char> listing(folder.size);
  if (!image.ReadAt(folder.offset, listing.data(), listing.size())) return false;
  for (std::size_t at = 0; at < listing.size();) {
    if (at + kInodeSize > listing.size()) return false;
    const Inode entry = order.Decode(&listing[at]);
    if (entry.name_length == 0 || at + kInodeSize + entry.name_length > listing.size())
      return false;
    ++entries;
    if (IsDirectoryMode(entry.mode) &&
        !CountEntries(image, order, entry, image_size, depth + 1, seen, entries))
      return false;
    at += kInodeSize + entry.name_length;
  }
  return true;
}

CramfsImageCheck Problem(std::string text) { return {std::move(text), 0, 0}; }

}  // namespace

CramfsImageCheck CheckCramfsImage(const std::string& path) {
  ImageFile image(path);
  if (!image.IsOpen()) return Problem("cannot read it: " + std::string(std::strerror(errno)));
  const std::uint64_t file_size = image.Size();

  std::array<unsigned char, kSuperblockSize> super{};
  ByteOrder order;
  std::optional<long> start;
  for (const long offset : {0L, kBootBlockSize}) {
    if (!image.ReadAt(offset, super.data(), super.size())) break;
    const std::uint32_t little = ByteOrder{false}.Word(super.data());
    if ((little == kMagic || ByteOrder{true}.Word(super.data()) == kMagic) &&
        std::memcmp(super.data() + 16, kSignature, 16) == 0) {
      order.big_endian = little != kMagic;
      start = offset;
      break;
    }
  }
  if (!start)
    return Problem(
        "no cramfs superblock (magic and \"Compressed ROMFS\") at its start or at byte 512");

  const std::uint64_t image_size = order.Word(super.data() + 4);
  if (image_size > file_size)
    return Problem("the superblock gives an image of " + std::to_string(image_size) +
                   " bytes, but the file holds only " + std::to_string(file_size));
  if (image_size < static_cast<std::uint64_t>(*start) + kSuperblockSize)
    return Problem("the superblock gives an image of " + std::to_string(image_size) +
                   " bytes, too small for a cramfs image");

  const std::uint32_t flags = order.Word(super.data() + 8);
  if (flags & kFlagFsidVersion2) {
    const std::uint32_t stored = order.Word(super.data() + kCrcOffset);
    const auto computed = image.Crc(*start, image_size - *start, *start + kCrcOffset);
    if (!computed) return Problem("cannot read the whole image");
    if (*computed != stored) return Problem("its CRC does not match: the image is damaged");
  }

  std::uint64_t entries = 1;  // the root
  std::set<std::uint64_t> seen;
  const Inode root = order.Decode(super.data() + kRootInodeOffset);
  if (!IsDirectoryMode(root.mode) ||
      !CountEntries(image, order, root, image_size, 0, seen, entries))
    return Problem("its directory tree is damaged");
  return {std::nullopt, file_size, entries};
}
