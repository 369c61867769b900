// Reads a cramfs image and checks all of it that it reads: the superblock at byte 0 or 512 in
// either byte order, the CRC, every folder's entries, and each block of data as it is asked for.
// The image may stand behind a uImage header, whose CRCs and data size are checked, and may be
// followed by a tail (format.h). A damaged or hostile image gives an error, never a read outside
// the file, a loop or unbounded memory. Never writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cramfs/blocks.h"
#include "cramfs/format.h"

namespace cramfs {

struct Entry {
  std::string name;  // as the image holds it; "" for the root
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t size = 0;    // a file's or link's length, a device's number, a listing's bytes
  std::uint32_t offset = 0;  // of the data or the listing, in bytes from the image's start
  std::int64_t parent = -1;  // index of its folder in Image::entries(); -1 for the root
  std::size_t first_child = 0;  // a folder's entries are contiguous, in the image's order
  std::size_t child_count = 0;

  Kind kind() const { return KindOf(mode); }
};

// A block of a file's data as the image stores it: [start, end) in the image; empty is a hole.
// A direct compressed block's length word lies just before its start.
struct BlockSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool uncompressed = false;  // the bytes themselves
  bool direct = false;        // its pointer gives its start

  bool SameStorage(const BlockSpan& other) const {
    return uncompressed == other.uncompressed && direct == other.direct;
  }
};

class Image {
 public:
  // More entries than this are taken for a damaged image: no device's tree comes near it.
  static constexpr std::size_t kMostEntries = std::size_t{1} << 20;

  // Opens `path` and checks the superblock, the size, the CRC and the whole tree. The block
  // size is found from the largest file's first block.
  bool Open(const std::filesystem::path& path, std::string* err);

  const Format& format() const { return format_; }
  std::uint64_t image_size() const { return image_size_; }  // as the superblock gives it
  std::uint64_t file_size() const { return file_size_; }
  // Where the image starts in the file: 0, or past a uImage header. Offsets in the image, and
  // ReadAt's, count from there.
  std::uint64_t image_start() const { return start_; }
  std::uint32_t crc() const { return crc_; }
  std::uint32_t files() const { return files_; }  // the superblock's count, for the record
  // The root first, then every folder's entries in the image's order.
  const std::vector<Entry>& entries() const { return entries_; }
  // "usr/gp2x/a.png"; "" for the root.
  std::string PathOf(std::size_t index) const;

  // The content of a file or the target of a link, every block checked.
  bool ReadData(const Entry& entry, std::string* data, std::string* err);
  // Where each block of a file or link lies and how it is stored, checked to lie in the image,
  // each no larger than the kernel takes.
  bool Spans(const Entry& entry, std::vector<BlockSpan>* spans, std::string* err);
  // Raw bytes of the image, and of its tail.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t count);

 private:
  bool ReadUImageHeader(std::string* err);
  bool ReadSuperblock(std::string* err);
  bool ReadTail(std::string* err);
  // The CRC of [from, to), the 4 bytes at `zeroed` taken as zero; false when they cannot be read.
  bool CrcOf(std::uint64_t from, std::uint64_t to, std::uint64_t zeroed, std::uint32_t* crc);
  bool CheckCrc(std::uint64_t start, std::string* err);
  bool ReadTree(const Inode& root, std::string* err);
  bool ReadListing(std::size_t folder, std::string* err);
  bool FindBlockSize(std::string* err);
  // The spans of the first `count` blocks, the blocks taken to be `block_size` long.
  bool DecodeSpans(const Entry& entry, std::uint32_t block_size, std::uint32_t count,
                   std::vector<BlockSpan>* spans, std::string* err);
  bool Damaged(const std::string& what, std::string* err) const;

  std::ifstream file_;
  Inflater inflater_;
  Format format_;
  ByteOrder order_;
  std::uint64_t image_size_ = 0;
  std::uint64_t file_size_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;  // of what may be read, from start_: the file's end, or the uImage data's
  std::uint32_t crc_ = 0;
  std::uint32_t files_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace cramfs
