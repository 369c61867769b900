// Reads a cramfs image and checks all of it that it reads: the superblock at byte 0 or 512 in
// either byte order, the CRC, every folder's entries, and each block of data as it is asked for.
// The image may stand behind a uImage header, whose CRCs and data size are checked, and may be
// followed by a tail (format.h). A damaged or hostile image gives an error, never a read outside
// the file, a loop or unbounded memory. Never writes. The file is read through once for all its
// CRCs (the uImage data's, the image's, the whole file's) and its tail; small reads after that
// come from a window of the file, so that reading entries in the order of the image costs few
// system calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cramfs/blocks.h"
#include "cramfs/format.h"
#include "cramfs/sha256.h"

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
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // More entries than this are taken for a damaged image: no device's tree comes near it.
  static constexpr std::size_t kMostEntries = std::size_t{1} << 20;

  // Opens `path` and checks the superblock, the size, the CRC and the whole tree. The block
  // size is found from the largest file's first block.
  bool Open(const std::filesystem::path& path, std::string* err);
  // The same but for the CRCs and the tail, which it neither reads nor checks: for a reader that
  // checks the whole file's CRC itself as it reads the file through (the packer's copy).
  bool OpenTree(const std::filesystem::path& path, std::string* err);

  const Format& format() const { return format_; }
  std::uint64_t image_size() const { return image_size_; }  // as the superblock gives it
  std::uint64_t file_size() const { return file_size_; }
  // Where the image starts in the file: 0, or past a uImage header. Offsets in the image, and
  // ReadAt's, count from there.
  std::uint64_t image_start() const { return start_; }
  std::uint32_t crc() const { return crc_; }
  // The CRC of the whole file, as Open read it; 0 after OpenTree.
  std::uint32_t file_crc() const { return file_crc_; }
  // The SHA-256 of the whole file, as Open read it: what a pin of its content compares.
  const Sha256Digest& file_sha256() const { return file_sha256_; }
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
  enum class Reading { kWhole, kTree };
  bool OpenReading(const std::filesystem::path& path, Reading reading, std::string* err);
  bool ReadUImageHeader(std::string* err);
  void FindSuperblock();
  // One pass over the file: every CRC and where the tail stops being one repeated byte.
  bool ReadThrough(std::string* err);
  bool CheckUImageData(std::string* err) const;
  bool ReadSuperblock(Reading reading, std::string* err);
  bool ReadTail(std::string* err);
  // Reads from the file itself, past the window.
  bool ReadDirect(std::uint64_t offset, void* data, std::size_t count);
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
  bool found_superblock_ = false;
  std::uint32_t uimage_data_crc_ = 0;  // as the uImage header gives it
  std::uint32_t file_crc_ = 0;
  Sha256Digest file_sha256_{};
  std::uint32_t data_crc_ = 0;    // of the uImage data, as read
  std::uint32_t image_crc_ = 0;   // of the image, its own CRC field taken as zero, as read
  std::uint64_t tail_other_ = 0;  // the first byte of the tail other than its first, from start_
  std::vector<unsigned char> window_;
  std::uint64_t window_at_ = 0;
};

// The bytes of one block of `expected` bytes as the kernel reads them, from its `stored` bytes
// (span.end - span.start of them): inflated, or as they are when stored uncompressed; a hole is
// zeros. False for a block that gives other than `expected` bytes.
bool DecodeBlock(const BlockSpan& span, const unsigned char* stored, unsigned char* out,
                 std::size_t expected, Inflater& inflater);
// The stored bytes of `count` spans from `file`, their offsets counted from `base`: read at once
// where they lie close together (as every writer lays them out), else one by one. `at` gives
// where each span's bytes start in `stored`, which may be longer than they need. False when the
// file ends before them.
bool ReadSpans(std::ifstream& file, std::uint64_t base, const BlockSpan* spans, std::size_t count,
               std::uint32_t block_size, std::vector<unsigned char>* stored,
               std::vector<std::size_t>* at);
// The error for a block that DecodeBlock refused, or that could not be read.
std::string BlockDamage(const Entry& entry, std::size_t block, const BlockSpan& span);

}  // namespace cramfs
