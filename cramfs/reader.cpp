#include "cramfs/reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "cramfs/blocks.h"
#include "cramfs/crc.h"

namespace cramfs {

namespace {

constexpr std::size_t kCrcOffset = 32;
constexpr std::size_t kEditionOffset = 36;
constexpr std::size_t kFilesOffset = 44;
constexpr std::size_t kNameOffset = 48;
constexpr std::size_t kRootOffset = 64;

// The block sizes that images are made with, the device's first.
constexpr std::uint32_t kBlockSizes[] = {4096, 8192, 16384, 32768, 65536, 2048, 1024, 512};

// zlib can make a block a little larger than its input; anything far larger is damage.
std::uint64_t LargestStoredBlock(std::uint32_t block_size) { return 2ull * block_size + 64; }

std::string Quoted(const std::string& path) { return "\"/" + path + "\""; }

}  // namespace

bool Image::Damaged(const std::string& what, std::string* err) const {
  *err = "the image is damaged: " + what;
  return false;
}

// Reads of this size or less come from the window, which is refilled from where they start.
constexpr std::size_t kWindowSize = 256 << 10;

bool Image::ReadDirect(std::uint64_t offset, void* data, std::size_t count) {
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(start_ + offset));
  file_.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(file_.gcount()) == count;
}

bool Image::ReadAt(std::uint64_t offset, void* data, std::size_t count) {
  if (offset > end_ || count > end_ - offset) return false;
  if (count == 0) return true;  // nothing to copy, and `data` may be no buffer at all
  if (count > kWindowSize / 4) return ReadDirect(offset, data, count);
  if (offset < window_at_ || offset + count > window_at_ + window_.size()) {
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, end_ - offset)));
    window_at_ = offset;
    if (!ReadDirect(offset, window_.data(), window_.size())) {
      window_.clear();
      return false;
    }
  }
  std::memcpy(data, window_.data() + (offset - window_at_), count);
  return true;
}

bool Image::Open(const std::filesystem::path& path, std::string* err) {
  return OpenReading(path, Reading::kWhole, err);
}

bool Image::OpenTree(const std::filesystem::path& path, std::string* err) {
  return OpenReading(path, Reading::kTree, err);
}

bool Image::OpenReading(const std::filesystem::path& path, Reading reading, std::string* err) {
  errno = 0;
  file_.open(path, std::ios::binary);
  if (!file_) {
    *err = "cannot read it: " + std::string(errno ? std::strerror(errno) : "cannot open");
    return false;
  }
  file_.seekg(0, std::ios::end);
  const std::streamoff end = file_.tellg();
  file_size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  end_ = file_size_;
  if (!ReadUImageHeader(err)) return false;
  FindSuperblock();
  if (reading == Reading::kTree) return ReadSuperblock(reading, err) && FindBlockSize(err);
  return ReadThrough(err) && CheckUImageData(err) && ReadSuperblock(reading, err) &&
         ReadTail(err) && FindBlockSize(err);
}

// A dump that starts with the uImage magic is a header and its data, which must be the rest of
// the file: the image and its tail. The data's CRC is checked once the file has been read.
bool Image::ReadUImageHeader(std::string* err) {
  std::array<unsigned char, kUImageHeaderSize> bytes{};
  if (!ReadAt(0, bytes.data(), 4) || ByteOrder{true}.Word(bytes.data()) != kUImageMagic)
    return true;
  if (!ReadAt(0, bytes.data(), bytes.size())) {
    *err = "its uImage header is cut short: the file holds " + std::to_string(file_size_) +
           " of its " + std::to_string(kUImageHeaderSize) + " bytes";
    return false;
  }
  UImageHeader header;
  std::uint32_t data_size = 0;
  if (!DecodeUImageHeader(bytes.data(), &header, &data_size, &uimage_data_crc_, err)) return false;
  if (data_size != file_size_ - kUImageHeaderSize) {
    *err = "its uImage header gives " + std::to_string(data_size) +
           " bytes of data, but the file holds " + std::to_string(file_size_ - kUImageHeaderSize) +
           " after the header";
    return false;
  }
  start_ = kUImageHeaderSize;
  end_ = data_size;
  window_.clear();
  format_.uimage = header;
  return true;
}

bool Image::CheckUImageData(std::string* err) const {
  if (!format_.uimage || data_crc_ == uimage_data_crc_) return true;
  char values[64];
  std::snprintf(values, sizeof values, "0x%08x, but the data gives 0x%08x", uimage_data_crc_,
                data_crc_);
  *err = "its uImage data CRC is " + std::string(values);
  return false;
}

// Where the superblock is and the image's size it gives, when it is there; what is wrong with it
// is told after the uImage data's CRC.
void Image::FindSuperblock() {
  std::array<unsigned char, kSuperblockSize> super{};
  for (const std::uint32_t start : {0u, kPadSize}) {
    if (!ReadAt(start, super.data(), super.size())) return;
    const std::uint32_t little = ByteOrder{false}.Word(super.data());
    const bool magic = little == kMagic || ByteOrder{true}.Word(super.data()) == kMagic;
    if (magic && std::memcmp(super.data() + 16, kSignature.data(), kSignature.size()) == 0) {
      order_.big_endian = little != kMagic;
      format_.big_endian = order_.big_endian;
      format_.pad = start;
      image_size_ = order_.Word(super.data() + 4);
      found_superblock_ = true;
      return;
    }
  }
}

// One pass over the file, a piece at a time: the uImage header, the block before the superblock,
// the superblock up to its CRC field, the field, the rest of the image, the tail. Each piece's
// CRC is taken once; the whole file's, the uImage data's and the image's (the field taken as
// zero) are made of them.
bool Image::ReadThrough(std::string* err) {
  const bool image =
      found_superblock_ && image_size_ <= end_ && image_size_ >= format_.pad + kSuperblockSize;
  const std::uint64_t at_image = image ? start_ + format_.pad : start_;
  const std::uint64_t at_end = image ? start_ + image_size_ : start_;
  // A dump too large for a tail is refused by its length, its tail unread (ReadTail).
  const std::uint64_t pass_end = file_size_ > kLargestDump && !format_.uimage ? at_end : file_size_;
  const std::uint64_t bounds[] = {start_,
                                  at_image,
                                  image ? at_image + kCrcOffset : at_image,
                                  image ? at_image + kCrcOffset + 4 : at_image,
                                  at_end,
                                  pass_end};
  constexpr std::size_t kTail = 5;
  std::uint32_t crcs[std::size(bounds)] = {};
  std::vector<unsigned char> buffer(1 << 20);
  Sha256 file_hash;
  tail_other_ = end_;
  std::size_t piece = 0;
  for (std::uint64_t at = 0; at < pass_end;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), pass_end - at));
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(at));
    if (!file_.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want))) {
      *err = "cannot read the whole file";
      return false;
    }
    file_hash.Update(buffer.data(), want);
    for (std::size_t done = 0; done < want;) {
      while (at + done >= bounds[piece]) ++piece;
      const std::size_t part =
          static_cast<std::size_t>(std::min<std::uint64_t>(want - done, bounds[piece] - at - done));
      const unsigned char* bytes = buffer.data() + done;
      crcs[piece] = Crc32(crcs[piece], bytes, part);
      if (piece == kTail && tail_other_ == end_) {
        unsigned char& fill = format_.tail.fill;
        if (at + done == at_end) fill = bytes[0];
        const auto other =
            std::find_if(bytes, bytes + part, [&](unsigned char c) { return c != fill; });
        if (other != bytes + part) tail_other_ = at + done + (other - bytes) - start_;
      }
      done += part;
    }
    at += want;
  }
  auto length = [&](std::size_t piece) { return bounds[piece] - (piece ? bounds[piece - 1] : 0); };
  std::uint32_t data = crcs[1];
  for (std::size_t piece = 2; piece < std::size(bounds); ++piece)
    data = CombineCrc(data, crcs[piece], length(piece));
  data_crc_ = data;
  file_crc_ = CombineCrc(crcs[0], data, pass_end - start_);
  file_sha256_ = file_hash.Final();
  static const unsigned char kZeros[4] = {};
  image_crc_ = CombineCrc(CombineCrc(crcs[2], Crc32(0, kZeros, 4), 4), crcs[4], length(4));
  return true;
}

bool Image::ReadSuperblock(Reading reading, std::string* err) {
  if (!found_superblock_) {
    *err = "no cramfs superblock (magic and \"Compressed ROMFS\") at its start or at byte 512";
    if (format_.uimage) *err += " of its uImage data";
    return false;
  }
  std::array<unsigned char, kSuperblockSize> super{};
  const std::uint32_t start = format_.pad;
  if (!ReadAt(start, super.data(), super.size()))
    return Damaged("its superblock cannot be read", err);
  if (start > 0) {
    std::string pad(start, '\0');
    if (!ReadAt(0, pad.data(), pad.size())) return Damaged("its first block cannot be read", err);
    if (pad.find_first_not_of('\0') != std::string::npos) format_.pad_bytes = pad;
  }

  if (image_size_ > end_) {
    *err = "the superblock gives an image of " + std::to_string(image_size_) + " bytes, but " +
           (format_.uimage ? "its uImage data" : "the file") + " holds only " +
           std::to_string(end_);
    return false;
  }
  if (image_size_ < start + kSuperblockSize) {
    *err = "the superblock gives an image of " + std::to_string(image_size_) +
           " bytes, too small for a cramfs image";
    return false;
  }
  format_.flags = order_.Word(super.data() + 8);
  if (format_.flags & ~kKnownFlags) {
    char flags[16];
    std::snprintf(flags, sizeof flags, "%#x", format_.flags);
    *err = "its flags (" + std::string(flags) + ") name features no kernel knows";
    return false;
  }
  const char* name = reinterpret_cast<const char*>(super.data() + kNameOffset);
  format_.name.assign(name, strnlen(name, 16));
  if (format_.flags & kFlagFsidVersion2) {
    crc_ = order_.Word(super.data() + kCrcOffset);
    format_.edition = order_.Word(super.data() + kEditionOffset);
    files_ = order_.Word(super.data() + kFilesOffset);
    // The CRC covers the image from its superblock to its end, its own field taken as zero.
    if (reading == Reading::kWhole && image_crc_ != crc_) {
      *err = "its CRC does not match: the image is damaged";
      return false;
    }
  }
  return ReadTree(order_.Decode(super.data() + kRootOffset), err);
}

// The bytes after the image, to the end of the file or of the uImage data: a run of one byte,
// then what is kept as it stands, bounded. The pass over the file found where the run ends.
bool Image::ReadTail(std::string* err) {
  if (image_size_ == end_) return true;
  const std::uint64_t tail_size = end_ - image_size_;
  const std::string what = "the " + std::to_string(tail_size) + " bytes after its file system";
  // Refused by its length before its bytes are read: a sparse file of a terabyte is not read
  // through to tell it is too large.
  if (file_size_ > kLargestDump) {
    *err = what + " make it larger than the " + std::to_string(kLargestDump >> 30) +
           " GiB this program writes";
    return false;
  }
  Tail& tail = format_.tail;
  const std::uint64_t other = tail_other_;
  if (end_ - other > kLargestKeptTail) {
    *err = what + " are not one repeated byte from offset " + std::to_string(start_ + other) +
           " on, and more than the " + std::to_string(kLargestKeptTail >> 20) +
           " MiB this program keeps of such bytes";
    return false;
  }
  tail.dump_size = file_size_;
  tail.kept.resize(end_ - other);
  if (!ReadAt(other, tail.kept.data(), tail.kept.size()))
    return Damaged("its tail cannot be read", err);
  return true;
}

bool Image::ReadTree(const Inode& root, std::string* err) {
  if (KindOf(root.mode) != Kind::kDirectory) return Damaged("its root is not a folder", err);
  Entry entry;
  entry.mode = root.mode;
  entry.uid = root.uid;
  entry.gid = root.gid;
  entry.size = root.size;
  entry.offset = root.offset;
  entries_.push_back(entry);
  // Each folder is read once, after the folders before it: a listing met twice is a loop.
  std::set<std::uint32_t> listings;
  for (std::size_t folder = 0; folder < entries_.size(); ++folder) {
    const Entry& at = entries_[folder];
    if (at.kind() != Kind::kDirectory || at.size == 0) continue;
    if (!listings.insert(at.offset).second)
      return Damaged("the folder " + Quoted(PathOf(folder)) + " lists entries seen before", err);
    if (!ReadListing(folder, err)) return false;
  }
  return true;
}

bool Image::ReadListing(std::size_t folder, std::string* err) {
  const Entry at = entries_[folder];
  const std::string where = "the folder " + Quoted(PathOf(folder));
  if (at.offset < format_.pad + kSuperblockSize ||
      std::uint64_t{at.offset} + at.size > image_size_)
    return Damaged(where + " lists its entries outside the image", err);
  std::vector<unsigned char> listing(at.size);
  if (!ReadAt(at.offset, listing.data(), listing.size()))
    return Damaged(where + " cannot be read", err);

  entries_[folder].first_child = entries_.size();
  std::set<std::string_view> names;
  for (std::size_t pos = 0; pos < listing.size();) {
    if (pos + kInodeSize > listing.size()) return Damaged(where + " ends inside an entry", err);
    const Inode inode = order_.Decode(&listing[pos]);
    const std::size_t name_bytes = std::size_t{inode.name_units} * 4;
    pos += kInodeSize;
    if (name_bytes == 0 || pos + name_bytes > listing.size())
      return Damaged(where + " holds an entry without a whole name", err);
    const char* raw = reinterpret_cast<const char*>(&listing[pos]);
    const std::size_t length = strnlen(raw, name_bytes);
    std::string name(raw, length);
    pos += name_bytes;
    const bool padded_with_zeros =
        std::all_of(raw + length, raw + name_bytes, [](char c) { return c == '\0'; });
    if (name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos || !padded_with_zeros)
      return Damaged(where + " holds an entry whose name no folder can hold", err);
    if (KindOf(inode.mode) == Kind::kUnknown)
      return Damaged(where + " holds \"" + name + "\", of a kind no file system knows", err);
    if (entries_.size() >= kMostEntries)
      return Damaged("it holds more than " + std::to_string(kMostEntries) + " entries", err);
    Entry entry;
    entry.name = std::move(name);
    entry.mode = inode.mode;
    entry.uid = inode.uid;
    entry.gid = inode.gid;
    entry.size = inode.size;
    entry.offset = inode.offset;
    entry.parent = static_cast<std::int64_t>(folder);
    entries_.push_back(std::move(entry));
    ++entries_[folder].child_count;
  }
  // Names are checked once all are in place: the vector may move while it grows.
  for (std::size_t child = entries_[folder].first_child; child < entries_.size(); ++child)
    if (!names.insert(entries_[child].name).second)
      return Damaged(where + " holds \"" + entries_[child].name + "\" twice", err);
  return true;
}

std::string Image::PathOf(std::size_t index) const {
  std::vector<const std::string*> names;
  for (std::int64_t at = static_cast<std::int64_t>(index); at > 0; at = entries_[at].parent)
    names.push_back(&entries_[at].name);
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '/';
    path += **name;
  }
  return path;
}

bool Image::FindBlockSize(std::string* err) {
  const Entry* largest = nullptr;
  for (const Entry& entry : entries_)
    if (HasData(entry.kind()) && (!largest || entry.size > largest->size)) largest = &entry;
  if (!largest || largest->size == 0) return true;
  for (const std::uint32_t block_size : kBlockSizes) {
    // The first block alone tells: with another size the table has another length.
    std::vector<BlockSpan> first;
    std::string ignored;
    if (!DecodeSpans(*largest, block_size, 1, &first, &ignored)) continue;
    const BlockSpan& span = first[0];
    std::vector<unsigned char> stored(span.end - span.start);
    std::vector<unsigned char> out(std::min(largest->size, block_size));
    if (span.end == span.start ||
        (ReadAt(span.start, stored.data(), stored.size()) &&
         (span.uncompressed
              ? stored.size() == out.size()
              : inflater_.Inflate(stored.data(), stored.size(), out.data(), out.size())))) {
      format_.block_size = block_size;
      return true;
    }
  }
  const std::size_t index = static_cast<std::size_t>(largest - entries_.data());
  return Damaged("the data of " + Quoted(PathOf(index)) + " is not in blocks of any usual size",
                 err);
}

// As the kernel reads a block pointer: without direct pointers each block ends where its pointer
// says and starts where the block before ended; a direct pointer gives the start, and the block
// after it starts where it ends, a direct uncompressed block taken to fill a whole block.
bool Image::DecodeSpans(const Entry& entry, std::uint32_t block_size, std::uint32_t count,
                        std::vector<BlockSpan>* spans, std::string* err) {
  spans->clear();
  const std::uint32_t blocks = BlockCount(entry.size, block_size);
  count = std::min(count, blocks);
  if (blocks == 0) return true;
  const std::uint64_t table_end = std::uint64_t{entry.offset} + 4ull * blocks;
  const std::string what = "the data of \"" + entry.name + "\"";
  if (entry.offset < format_.pad + kSuperblockSize || table_end > image_size_)
    return Damaged(what + " lies outside the image", err);
  std::vector<unsigned char> table(4ull * count);
  if (!ReadAt(entry.offset, table.data(), table.size()))
    return Damaged(what + " cannot be read", err);
  const std::string outside = what + " has a block outside the image or out of order";
  const bool extended = format_.flags & kFlagExtBlockPointers;
  std::uint64_t next = table_end;  // where a block starts that its pointer does not place
  for (std::uint32_t block = 0; block < count; ++block) {
    const std::uint32_t pointer = order_.Word(&table[4ull * block]);
    // Without the superblock's flag a pointer is the end of its block alone: one with the
    // flags' bits set lies past the end of any image under 1 GiB.
    if (!extended && pointer > image_size_) return Damaged(outside, err);
    if (!extended && (pointer & kBlockFlags))
      return Damaged(what + " has a block pointer with flags the image does not allow", err);
    BlockSpan span;
    span.uncompressed = pointer & kBlockUncompressed;
    span.direct = pointer & kBlockDirect;
    const std::uint64_t value = pointer & ~kBlockFlags;
    if (!span.direct) {
      span.start = next;
      span.end = value;
      if (span.end < span.start) return Damaged(outside, err);
      next = span.end;
    } else if (span.uncompressed) {
      const std::uint64_t at = block * std::uint64_t{block_size};
      span.start = value << kDirectShift;
      span.end = span.start + std::min<std::uint64_t>(block_size, entry.size - at);
      next = span.start + block_size;
    } else {
      unsigned char length[2];
      span.start = (value << kDirectShift) + 2;
      if (span.start > image_size_ || !ReadAt(span.start - 2, length, 2))
        return Damaged(outside, err);
      span.end = span.start + order_.Half(length);
      next = span.end;
    }
    const std::uint64_t largest = !extended           ? LargestStoredBlock(block_size)
                                  : span.uncompressed ? block_size
                                                      : 2ull * block_size;
    if (span.end - span.start > largest)
      return Damaged(what + " has a block larger than any block is stored", err);
    if (span.end > image_size_) return Damaged(outside, err);
    spans->push_back(span);
  }
  return true;
}

bool Image::Spans(const Entry& entry, std::vector<BlockSpan>* spans, std::string* err) {
  return DecodeSpans(entry, format_.block_size, BlockCount(entry.size, format_.block_size), spans,
                     err);
}

bool DecodeBlock(const BlockSpan& span, const unsigned char* stored, unsigned char* out,
                 std::size_t expected, Inflater& inflater) {
  if (span.end == span.start) {
    std::memset(out, 0, expected);  // a hole: zeros
    return true;
  }
  // The kernel fills an uncompressed block shorter than its share of the file with zeros; no
  // writer makes one, and it is taken for damage here.
  if (span.uncompressed) {
    if (span.end - span.start != expected) return false;
    std::memcpy(out, stored, expected);
    return true;
  }
  return inflater.Inflate(stored, static_cast<std::size_t>(span.end - span.start), out, expected);
}

bool ReadSpans(std::ifstream& file, std::uint64_t base, const BlockSpan* spans, std::size_t count,
               std::uint32_t block_size, std::vector<unsigned char>* stored,
               std::vector<std::size_t>* at) {
  std::uint64_t low = UINT64_MAX, high = 0, total = 0;
  for (std::size_t span = 0; span < count; ++span) {
    if (spans[span].end == spans[span].start) continue;
    low = std::min(low, spans[span].start);
    high = std::max(high, spans[span].end);
    total += spans[span].end - spans[span].start;
  }
  at->assign(count, 0);
  if (total == 0) return true;
  // The buffer only grows: filling it with zeros each time would cost as much as the read.
  auto room = [&](std::uint64_t size) {
    if (stored->size() < size) stored->resize(static_cast<std::size_t>(size));
  };
  auto read = [&](std::uint64_t from, std::size_t length, unsigned char* into) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(base + from));
    return static_cast<bool>(
        file.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(length)));
  };
  if (high - low <= total + std::uint64_t{block_size} * count) {
    room(high - low);
    for (std::size_t span = 0; span < count; ++span)
      if (spans[span].end > spans[span].start)
        (*at)[span] = static_cast<std::size_t>(spans[span].start - low);
    return read(low, static_cast<std::size_t>(high - low), stored->data());
  }
  room(total);
  std::size_t next = 0;
  for (std::size_t span = 0; span < count; ++span) {
    const std::size_t length = static_cast<std::size_t>(spans[span].end - spans[span].start);
    (*at)[span] = next;
    if (length > 0 && !read(spans[span].start, length, stored->data() + next)) return false;
    next += length;
  }
  return true;
}

std::string BlockDamage(const Entry& entry, std::size_t block, const BlockSpan& span) {
  return "the image is damaged: block " + std::to_string(block) + " of \"" + entry.name +
         "\" cannot be " + (span.uncompressed ? "read whole" : "decompressed");
}

bool Image::ReadData(const Entry& entry, std::string* data, std::string* err) {
  const std::uint32_t block_size = format_.block_size;
  std::vector<BlockSpan> spans;
  if (!Spans(entry, &spans, err)) return false;
  data->assign(entry.size, '\0');
  std::vector<unsigned char> stored;
  for (std::size_t block = 0; block < spans.size(); ++block) {
    const std::uint64_t at = block * std::uint64_t{block_size};
    const std::size_t expected =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_size, entry.size - at));
    const BlockSpan& span = spans[block];
    stored.resize(span.end - span.start);
    auto* out = reinterpret_cast<unsigned char*>(data->data() + at);
    if (!ReadAt(span.start, stored.data(), stored.size()) ||
        !DecodeBlock(span, stored.data(), out, expected, inflater_)) {
      *err = BlockDamage(entry, block, span);
      return false;
    }
  }
  return true;
}

}  // namespace cramfs
