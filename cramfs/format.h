// The cramfs image format, as the Linux kernel reads it: a superblock, then every folder's
// entries (12-byte inodes, each followed by its name), then the files' data, each file a table of
// block pointers followed by its blocks, every block zlib-compressed on its own. And the dump
// around an image: a uImage header in front, a tail after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cramfs {

inline constexpr std::uint32_t kMagic = 0x28cd3d45;
inline constexpr std::string_view kSignature = "Compressed ROMFS";
inline constexpr std::size_t kSuperblockSize = 76;  // the root inode is its last 12 bytes
inline constexpr std::size_t kInodeSize = 12;
// Images meant for a boot loader keep a block of this size in front of the superblock.
inline constexpr std::uint32_t kPadSize = 512;

inline constexpr std::uint32_t kFlagFsidVersion2 = 0x1;  // a CRC, a block and a file count
inline constexpr std::uint32_t kFlagSortedDirs = 0x2;
inline constexpr std::uint32_t kFlagHoles = 0x100;  // an all-zero block may be stored as nothing
inline constexpr std::uint32_t kFlagWrongSignature = 0x200;
inline constexpr std::uint32_t kFlagShiftedRootOffset = 0x400;
inline constexpr std::uint32_t kFlagExtBlockPointers = 0x800;
// What the kernel mounts; anything else is a feature it does not know.
inline constexpr std::uint32_t kKnownFlags =
    0xff | kFlagHoles | kFlagWrongSignature | kFlagShiftedRootOffset | kFlagExtBlockPointers;

// The inode's fields are 16-bit mode and owner, 24-bit size, 8-bit group, a name length in
// 4-byte units of 6 bits and a data offset in 4-byte units of 26 bits.
inline constexpr std::uint32_t kLargestSize = (1u << 24) - 1;  // a file's, a folder's listing's
inline constexpr std::uint32_t kLargestOwner = 0xffff;
inline constexpr std::uint32_t kLargestGroup = 0xff;
inline constexpr std::size_t kLongestName = 63 * 4;
inline constexpr std::uint64_t kLargestOffset = ((1u << 26) - 1) * 4ull;

// With kFlagExtBlockPointers, a block pointer's top bits say how its block is stored: as the
// bytes themselves rather than compressed, and at a start the pointer gives (in 4-byte units)
// rather than right after the block before. A direct compressed block begins with its length
// in 16 bits; a direct uncompressed one fills a whole block, a file's last one the rest.
inline constexpr std::uint32_t kBlockUncompressed = 1u << 31;
inline constexpr std::uint32_t kBlockDirect = 1u << 30;
inline constexpr std::uint32_t kBlockFlags = kBlockUncompressed | kBlockDirect;
inline constexpr unsigned kDirectShift = 2;

inline constexpr std::uint32_t kDefaultBlockSize = 4096;
// What the packer gives a file, folder or link that no recorded entry gives anything: what the
// skin adds to an image.
inline constexpr std::uint32_t kNewFileMode = 0100644;
inline constexpr std::uint32_t kNewFolderMode = 0040755;
inline constexpr std::uint32_t kNewLinkMode = 0120777;
inline constexpr std::string_view kDefaultName = "Compressed";

// U-Boot's uImage header, which camera firmware puts in front of its cramfs image: 64 bytes,
// every number big-endian. Its data is the image and the image's tail, to the dump's end. The
// data's size and CRC and the header's own CRC are made anew for a new image; the rest is kept.
inline constexpr std::uint32_t kUImageMagic = 0x27051956;
inline constexpr std::size_t kUImageHeaderSize = 64;
inline constexpr std::size_t kUImageNameSize = 32;

struct UImageHeader {
  std::uint32_t time = 0;
  std::uint32_t load = 0;   // the load address
  std::uint32_t entry = 0;  // the entry point
  std::uint8_t os = 0;
  std::uint8_t arch = 0;
  std::uint8_t type = 0;
  std::uint8_t comp = 0;
  std::string name = std::string(kUImageNameSize, '\0');  // its 32 bytes as they stand

  bool operator==(const UImageHeader&) const = default;
};

// The 64 bytes of a header for `data_size` bytes of data of CRC `data_crc`, its own CRC made.
std::string EncodeUImageHeader(const UImageHeader& header, std::uint32_t data_size,
                               std::uint32_t data_crc);
// The fields of the 64 bytes at `bytes`, which start with the magic; false when the header's own
// CRC does not match, with both values.
bool DecodeUImageHeader(const unsigned char* bytes, UImageHeader* header, std::uint32_t* data_size,
                        std::uint32_t* data_crc, std::string* err);

// A dump of a whole flash partition goes on after the file system: erased flash (0xff) or zeros
// to the partition's size, at times with a block of its own at the end. Such a tail is a run of
// its first byte, then the bytes from the first other one on, which are kept as they are, at the
// same distance from the dump's end.
inline constexpr std::size_t kLargestKeptTail = std::size_t{16} << 20;
// A dump with a tail is no longer than this: a cramfs image is under 4 GiB.
inline constexpr std::uint64_t kLargestDump = std::uint64_t{1} << 32;

struct Tail {
  std::uint64_t dump_size = 0;  // the whole dump's length, header included; 0: there is no tail
  unsigned char fill = 0;       // the tail's first byte
  std::string kept;             // from its first byte other than `fill` to the end; "" if none

  bool operator==(const Tail&) const = default;
};

// How an image is laid out, beyond its entries: what a new image copies from the old one.
struct Format {
  bool big_endian = false;
  std::uint32_t pad = 0;       // 0, or kPadSize bytes before the superblock
  std::string pad_bytes;       // those bytes when they are not all zero, else ""
  std::uint32_t block_size = kDefaultBlockSize;
  std::string name = std::string(kDefaultName);  // up to 16 bytes
  std::uint32_t edition = 0;
  std::uint32_t flags = kFlagFsidVersion2 | kFlagSortedDirs;
  std::optional<UImageHeader> uimage;  // in front of the image, when the dump has one
  Tail tail;

  bool operator==(const Format&) const = default;
};

enum class Kind { kDirectory, kFile, kLink, kCharDevice, kBlockDevice, kFifo, kSocket, kUnknown };

constexpr std::uint32_t kTypeMask = 0170000;

constexpr Kind KindOf(std::uint32_t mode) {
  switch (mode & kTypeMask) {
    case 0040000: return Kind::kDirectory;
    case 0100000: return Kind::kFile;
    case 0120000: return Kind::kLink;
    case 0020000: return Kind::kCharDevice;
    case 0060000: return Kind::kBlockDevice;
    case 0010000: return Kind::kFifo;
    case 0140000: return Kind::kSocket;
    default: return Kind::kUnknown;
  }
}

constexpr std::uint32_t TypeBits(Kind kind) {
  switch (kind) {
    case Kind::kDirectory: return 0040000;
    case Kind::kFile: return 0100000;
    case Kind::kLink: return 0120000;
    case Kind::kCharDevice: return 0020000;
    case Kind::kBlockDevice: return 0060000;
    case Kind::kFifo: return 0010000;
    case Kind::kSocket: return 0140000;
    case Kind::kUnknown: break;
  }
  return 0;
}

// Whether the entry's data is stored as blocks (a file's content, a link's target).
constexpr bool HasData(Kind kind) { return kind == Kind::kFile || kind == Kind::kLink; }

constexpr std::uint32_t BlockCount(std::uint32_t size, std::uint32_t block_size) {
  return size == 0 ? 0 : (size - 1) / block_size + 1;
}

constexpr std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

// One inode as the fields hold it.
struct Inode {
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t size = 0;
  std::uint32_t gid = 0;
  std::uint32_t name_units = 0;  // the name's length in 4-byte units
  std::uint32_t offset = 0;      // in bytes from the image's start
};

// The image's numbers are in the byte order of the machine it was made for; the magic tells.
struct ByteOrder {
  bool big_endian = false;

  std::uint32_t Word(const unsigned char* bytes) const;
  void PutWord(std::uint32_t value, unsigned char* bytes) const;
  std::uint32_t Half(const unsigned char* bytes) const;  // 16 bits
  void PutHalf(std::uint32_t value, unsigned char* bytes) const;
  // The three words of an inode are bit fields: a little-endian compiler fills them from the
  // low bits, a big-endian one from the high bits.
  Inode Decode(const unsigned char* bytes) const;
  void Encode(const Inode& inode, unsigned char* bytes) const;
};

}  // namespace cramfs
