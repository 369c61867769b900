#include "cramfs/pack.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cramfs/attributes.h"
#include "cramfs/blocks.h"
#include "cramfs/crc.h"
#include "cramfs/disk.h"
#include "cramfs/format.h"
#include "cramfs/links.h"
#include "cramfs/ordered_pool.h"
#include "cramfs/reader.h"
#include "cramfs/sha256.h"

namespace cramfs {

namespace fs = std::filesystem;

namespace {

// A job takes up to this many bytes of one file, whatever the block size; this many jobs run
// ahead of the writer at most: 16 MiB of input in flight.
constexpr std::uint64_t kJobBytes = 256 << 10;
constexpr std::size_t kJobsAhead = 64;
constexpr std::size_t kOutputPiece = 1 << 20;

struct Node {
  std::string name;
  std::string path;  // inside the image: "usr/gp2x/a.png"
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t size = 0;  // a file's or link's length, a device's number, a listing's bytes
  std::string link_target;
  fs::path source;  // a file's bytes on the disk
  FileStamp stamp;  // a file's, as the disk gives it now
  std::string storage;  // as RecordedEntry::storage; "" for all compressed one after another
  bool as_written = false;  // a file the unpack wrote, unchanged since by its stamp
  std::vector<Node> children;
  std::uint32_t offset = 0;  // of its data or listing, once laid out

  Kind kind() const { return KindOf(mode); }
};

struct Job {
  std::size_t node = 0;  // index in the data order
  std::uint32_t first_block = 0;
  std::uint32_t blocks = 0;
  bool last = false;  // the file's last job
  bool copy = false;  // the whole file, its blocks copied from the old image unread
};

// Blocks one after another in `bytes`, each of its length in `lengths`; 0 is a hole.
struct Blocks {
  std::string bytes;
  std::vector<std::uint32_t> lengths;

  void Add(const void* data, std::size_t size) {
    bytes.append(static_cast<const char*>(data), size);
    lengths.push_back(static_cast<std::uint32_t>(size));
  }
  void Clear() {
    bytes.clear();
    lengths.clear();
  }
};

struct JobResult {
  Blocks blocks;
  std::string error;
  std::uint64_t reused = 0;
};

// A file's data written already, for files of the same bytes to share.
struct WrittenData {
  std::uint32_t offset = 0;
  std::vector<std::uint32_t> block_lengths;
  std::string storage;
};

bool AllZero(const unsigned char* data, std::size_t size) {
  return std::all_of(data, data + size, [](unsigned char c) { return c == 0; });
}

// How the node stores its block: a letter of RecordedEntry::storage.
char StorageOf(const Node& node, std::uint32_t block) {
  return node.storage.empty() ? 'c' : node.storage[block];
}
bool Uncompressed(char storage) { return storage == 'u' || storage == 'U'; }
bool Direct(char storage) { return storage == 'C' || storage == 'U'; }

// What each worker thread keeps between its jobs. Owned by the packer and destroyed after the
// threads have ended, never by the threads' own exit.
struct Worker {
  std::ifstream old_image;
  Deflater deflater;
  Inflater inflater;
  std::vector<unsigned char> stored, inflated;
};

// The image the folder was unpacked from, read through once from its start to its end. The
// blocks copied from it are bytes its SHA-256 is taken over, so that an image changed since the
// unpack, however carefully, is found once it has been read through: then nothing copied from it
// is kept.
class SourceStream {
 public:
  bool Open(const fs::path& path) {
    file_.open(path, std::ios::binary);
    return file_.is_open();
  }

  // Appends the bytes [from, to) of the file to `into`, with their CRC in `crc`; `from` lies at or
  // past the end of the bytes taken before. False when the file ends before `to`.
  bool Take(std::uint64_t from, std::uint64_t to, std::string* into, std::uint32_t* crc) {
    if (!Skip(from)) return false;
    const std::size_t start = into->size();
    while (at_ < to) {
      const std::size_t part =
          static_cast<std::size_t>(std::min<std::uint64_t>(Buffered(), to - at_));
      if (part > 0) {
        into->append(buffer_.data() + used_, part);
        used_ += part;
        at_ += part;
      } else if (to - at_ >= kBufferSize) {
        // Large pieces go straight where they are wanted.
        const std::size_t direct = static_cast<std::size_t>(to - at_);
        into->resize(into->size() + direct);
        if (!Read(into->data() + into->size() - direct, direct)) return false;
        at_ += direct;
      } else if (!Fill()) {
        return false;
      }
    }
    *crc = Crc32(0, into->data() + start, static_cast<std::size_t>(to - from));
    hash_.Update(into->data() + start, static_cast<std::size_t>(to - from));
    return true;
  }

  // Reads the rest: whether the whole file is `size` bytes of SHA-256 `digest`.
  bool Finish(std::uint64_t size, const Sha256Digest& digest) {
    if (!Skip(size)) return false;
    char extra;
    return Buffered() == 0 && !file_.read(&extra, 1) && hash_.Final() == digest;
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 20;

  std::size_t Buffered() const { return buffer_.size() - used_; }

  bool Read(char* into, std::size_t count) {
    return static_cast<bool>(file_.read(into, static_cast<std::streamsize>(count)));
  }

  bool Fill() {
    buffer_.resize(kBufferSize);
    file_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.resize(static_cast<std::size_t>(file_.gcount()));
    used_ = 0;
    return !buffer_.empty();
  }

  // Passes over the bytes up to `to`, into the hash.
  bool Skip(std::uint64_t to) {
    while (at_ < to) {
      if (Buffered() == 0 && !Fill()) return false;
      const std::size_t part =
          static_cast<std::size_t>(std::min<std::uint64_t>(Buffered(), to - at_));
      hash_.Update(buffer_.data() + used_, part);
      used_ += part;
      at_ += part;
    }
    return true;
  }

  std::ifstream file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t at_ = 0;  // of the next byte, in the file
  Sha256 hash_;           // of the bytes before it
};

// How a pack ended: whole, failed, or to be made again without copying from the old image,
// which was found changed since the unpack once read through.
enum class Outcome { kWhole, kFailed, kSourceChanged };

class Packer {
 public:
  // With `copy_written`, files the unpack wrote and nobody changed since are copied unread.
  Outcome Run(const fs::path& folder, const fs::path& image, unsigned threads, bool copy_written,
              std::string* err, PackStats* stats);

 private:
  bool ReadAttributes(const fs::path& folder, std::string* err);
  bool Scan(const fs::path& disk, Node& node, std::string* err);
  bool ScanEntry(const fs::path& path, Node& node, std::string* err);
  void Record(Node& node) const;
  void AddRecordedOnly();
  Node* Find(const std::string& path);
  bool MakeFolders(const std::string& path, std::string* err);
  bool MergeThroughLink(const fs::path& disk, const std::string& path, std::string* err);
  bool Layout(std::string* err);
  void FindReusableBlocks(bool copy_written);
  void MakeJobs();
  JobResult Produce(unsigned worker, std::size_t index);
  bool Consume(const Job& job, JobResult& result, std::string* err);
  bool CopyWritten(const std::vector<BlockSpan>& spans, std::uint32_t* crc);
  bool WriteData(Node& node, std::uint32_t crc, std::string* err);
  bool Emit(const void* data, std::size_t size);
  bool Emit(const void* data, std::size_t size, std::uint32_t crc);
  bool Put(const void* data, std::size_t size);
  bool FlushOutput();
  bool WriteOut(const void* data, std::size_t size);
  // The first write that failed, with the system's reason (a full disk).
  std::string WriteFailure(const fs::path& image);
  bool WriteHead();
  bool WriteFrame(const fs::path& image, std::string* err);

  Attributes attributes_;
  Format format_;
  Node root_;
  std::uint64_t data_start_ = 0;
  std::vector<Node*> folders_;  // with entries, in the order of their listings
  std::vector<Node*> data_;     // files and links with data, in the order of their data
  std::vector<Job> jobs_;
  std::uint32_t node_count_ = 0;
  // Folders on the disk where the attributes file records a link, and their paths in the image.
  std::vector<std::pair<fs::path, std::string>> through_links_;

  fs::path old_image_;
  std::vector<std::vector<BlockSpan>> old_spans_;  // by data index; empty when nothing to reuse
  std::vector<bool> copied_;                       // by data index: copied unread
  SourceStream source_;
  bool source_changed_ = false;
  std::vector<Worker> workers_;

  std::fstream out_;
  std::string out_pending_;   // written to out_ a piece at a time
  std::uint64_t base_ = 0;    // where the image starts in the file: past a uImage header
  std::uint64_t cursor_ = 0;  // in the image
  std::uint32_t data_crc_ = 0;
  std::uint32_t blocks_written_ = 0;
  Blocks pending_;                                     // the blocks of the file being gathered
  std::multimap<std::uint32_t, WrittenData> written_;  // by the CRC of the blocks
  PackStats stats_;
  std::string write_error_;
};

bool Packer::ReadAttributes(const fs::path& folder, std::string* err) {
  const fs::path path = AttributesPathOf(folder);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status)) return true;  // a folder made by hand: the default format
  std::string text, why;
  if (!fs::is_regular_file(status)) {
    why = "not a file";
  } else if (fs::file_size(path, error) > (std::uint64_t{1} << 30)) {
    why = "too large";
  } else if (!ReadWholeFile(path, &text, err)) {
    return false;
  } else if (ParseAttributes(text, &attributes_, &why)) {
    format_ = attributes_.format;
    return true;
  }
  *err = "the attributes file " + Shown(path) + " is damaged: " + why;
  return false;
}

// The recorded mode, owner and group apply where the disk holds an entry of the same kind.
void Packer::Record(Node& node) const {
  const auto recorded = attributes_.entries.find(node.path);
  if (recorded == attributes_.entries.end()) return;
  if (KindOf(recorded->second.mode) != node.kind()) return;
  node.mode = recorded->second.mode;
  node.uid = recorded->second.uid;
  node.gid = recorded->second.gid;
  // Kept data keeps how its blocks were stored; other data is stored as new data is.
  if (recorded->second.size == node.size) node.storage = recorded->second.storage;
  // A change since the seal has a later change time; one in the tick of the seal might not.
  const std::optional<FileStamp>& written = recorded->second.written;
  node.as_written = node.kind() == Kind::kFile && written && *written == node.stamp &&
                    attributes_.seal && written->changed < *attributes_.seal;
}

bool Packer::Scan(const fs::path& disk, Node& node, std::string* err) {
  std::error_code error;
  for (fs::directory_iterator it(disk, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    Node child;
    child.name = ImageName(path.filename());
    child.path = node.path.empty() ? child.name : node.path + "/" + child.name;
    const auto recorded = attributes_.entries.find(child.path);
    if (recorded != attributes_.entries.end() && KindOf(recorded->second.mode) == Kind::kLink &&
        fs::is_directory(fs::symlink_status(path, error))) {
      through_links_.emplace_back(path, child.path);
      continue;
    }
    if (!ScanEntry(path, child, err)) return false;
    node.children.push_back(std::move(child));
    ++node_count_;
  }
  if (error) {
    *err = "cannot read " + Shown(disk) + ": " + error.message();
    return false;
  }
  return true;
}

// The entry at `path` on the disk, its name and path in the image set: its kind and size, and a
// folder's entries.
bool Packer::ScanEntry(const fs::path& path, Node& child, std::string* err) {
  if (child.name.size() > kLongestName) {
    *err = Shown(path) + ": the name is longer than the " + std::to_string(kLongestName) +
           " bytes a cramfs image holds";
    return false;
  }
  Kind kind = Kind::kUnknown;
  std::string why;
  std::error_code error;
  if (!StampOf(path, &kind, &child.stamp, &why)) {
    *err = "cannot read " + Shown(path) + ": " + why;
    return false;
  }
  if (kind == Kind::kDirectory) {
    child.mode = kNewFolderMode;
    if (!Scan(path, child, err)) return false;
  } else if (kind == Kind::kFile) {
    child.mode = kNewFileMode;
    if (child.stamp.size > kLargestSize) {
      *err = Shown(path) + " is " + std::to_string(child.stamp.size) +
             " bytes; a cramfs image holds files of at most " + std::to_string(kLargestSize);
      return false;
    }
    child.size = static_cast<std::uint32_t>(child.stamp.size);
    child.source = path;
  } else if (kind == Kind::kLink) {
    child.mode = kNewLinkMode;
    child.link_target = ImageName(fs::read_symlink(path, error));
    child.size = static_cast<std::uint32_t>(child.link_target.size());
    if (error) {
      *err = "cannot read " + Shown(path) + ": " + error.message();
      return false;
    }
  } else {
    *err = Shown(path) +
           " is a device, fifo or socket on the disk; the image takes those "
           "from the attributes file alone";
    return false;
  }
  Record(child);
  return true;
}

// Links, devices, fifos and sockets the attributes file records, where the disk holds nothing.
void Packer::AddRecordedOnly() {
  for (const auto& [path, recorded] : attributes_.entries) {
    const Kind kind = KindOf(recorded.mode);
    if (path.empty() || kind == Kind::kDirectory || kind == Kind::kFile) continue;
    Node* folder = &root_;
    std::size_t start = 0;
    for (std::size_t slash; folder && (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
      const std::string name = path.substr(start, slash - start);
      const auto found = std::find_if(folder->children.begin(), folder->children.end(),
                                      [&](const Node& child) { return child.name == name; });
      folder =
          found != folder->children.end() && found->kind() == Kind::kDirectory ? &*found : nullptr;
    }
    if (!folder) continue;  // its folder is gone from the disk
    const std::string name = path.substr(start);
    if (std::any_of(folder->children.begin(), folder->children.end(),
                    [&](const Node& child) { return child.name == name; }))
      continue;
    Node node;
    node.name = name;
    node.path = path;
    node.mode = recorded.mode;
    node.uid = recorded.uid;
    node.gid = recorded.gid;
    node.link_target = recorded.link_target;
    node.storage = recorded.storage;
    node.size = kind == Kind::kLink ? static_cast<std::uint32_t>(node.link_target.size())
                : kind == Kind::kFifo || kind == Kind::kSocket ? 0
                                                               : recorded.size;
    folder->children.push_back(std::move(node));
    ++node_count_;
  }
}

// The entry at `path` in the tree as it stands; nullptr when there is none.
Node* Packer::Find(const std::string& path) {
  Node* node = &root_;
  for (std::size_t start = 0; node && start < path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    const auto found = std::find_if(node->children.begin(), node->children.end(),
                                    [&](const Node& child) { return child.name == name; });
    node = found == node->children.end() ? nullptr : &*found;
    start = end + 1;
  }
  return node;
}

// The folders of `path` that the tree lacks, made as new folders.
bool Packer::MakeFolders(const std::string& path, std::string* err) {
  Node* folder = &root_;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    Node* next = Find(path.substr(0, end));
    if (!next) {
      Node made;
      made.name = path.substr(start, end - start);
      made.path = path.substr(0, end);
      made.mode = kNewFolderMode;
      Record(made);
      folder->children.push_back(std::move(made));
      ++node_count_;
      next = &folder->children.back();
    } else if (next->kind() != Kind::kDirectory) {
      *err = "/" + path.substr(0, end) + " is no folder in the image";
      return false;
    }
    folder = next;
    start = end + 1;
  }
  return true;
}

// A folder on the disk where the attributes file records a link: the disk held no link there,
// and a copy to the link's path made the folder. What it holds goes where the link leads in the
// image, as a copy through the link would have put it on a disk that holds links; the link
// stays. A file replaces what stands at its name, unless that is a folder.
bool Packer::MergeThroughLink(const fs::path& disk, const std::string& path, std::string* err) {
  std::string real;
  const TreeLookup lookup = [this](const std::string& at) -> TreeEntry {
    const Node* node = Find(at);
    if (!node) return {};
    if (node->kind() == Kind::kDirectory) return {TreeEntry::What::kFolder, {}};
    if (node->kind() == Kind::kLink) return {TreeEntry::What::kLink, node->link_target};
    return {TreeEntry::What::kOther, {}};
  };
  if (!ResolveFolder(path, lookup, &real, err)) {
    *err = "the files put in " + path + " cannot follow the image's links: " + *err;
    return false;
  }
  if (!MakeFolders(real, err)) return false;
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(disk, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  if (error) {
    *err = "cannot read " + Shown(disk) + ": " + error.message();
    return false;
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    const std::string name = ImageName(entry.filename());
    if (fs::is_directory(fs::symlink_status(entry, error))) {
      if (!MergeThroughLink(entry, path + "/" + name, err)) return false;
      continue;
    }
    Node child;
    child.name = name;
    child.path = real.empty() ? name : real + "/" + name;
    if (!ScanEntry(entry, child, err)) return false;
    std::vector<Node>& children = Find(real)->children;
    const auto standing = std::find_if(children.begin(), children.end(),
                                       [&](const Node& node) { return node.name == name; });
    if (standing == children.end()) {
      children.push_back(std::move(child));
      ++node_count_;
    } else if (standing->kind() == Kind::kDirectory) {
      *err = Shown(entry) + " would replace the folder /" + child.path + " of the image";
      return false;
    } else {
      *standing = std::move(child);
    }
  }
  return true;
}

std::uint32_t ListingSize(const Node& folder) {
  std::uint64_t size = 0;
  for (const Node& child : folder.children) size += kInodeSize + RoundUp(child.name.size(), 4);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kLargestSize + 1ull));
}

// Sorts every folder, sizes its listing and puts the folders with entries in the order the
// kernel's tools write them: a folder's listing, then its subfolders' in turn.
bool SortAndList(Node& folder, std::vector<Node*>& folders, std::string* err) {
  std::sort(folder.children.begin(), folder.children.end(),
            [](const Node& a, const Node& b) { return a.name < b.name; });
  folder.size = ListingSize(folder);
  if (folder.size > kLargestSize) {
    *err = "the folder /" + folder.path + " holds more entries than a cramfs folder can";
    return false;
  }
  if (!folder.children.empty()) folders.push_back(&folder);
  for (Node& child : folder.children)
    if (child.kind() == Kind::kDirectory && !SortAndList(child, folders, err)) return false;
  return true;
}

// Files and links with data, in the order of a walk down the sorted tree.
void ListData(Node& folder, std::vector<Node*>& data) {
  for (Node& child : folder.children) {
    if (HasData(child.kind()) && child.size > 0) data.push_back(&child);
    if (child.kind() == Kind::kDirectory) ListData(child, data);
  }
}

bool Packer::Layout(std::string* err) {
  if (!SortAndList(root_, folders_, err)) return false;
  std::uint64_t cursor = format_.pad + kSuperblockSize;
  root_.offset = static_cast<std::uint32_t>(cursor);  // the root's, even when it is empty
  for (Node* folder : folders_) {
    if (cursor > kLargestOffset) {
      *err = "the folders' listings are too large for a cramfs image";
      return false;
    }
    folder->offset = static_cast<std::uint32_t>(cursor);
    cursor += folder->size;
  }
  data_start_ = cursor;
  ListData(root_, data_);
  return true;
}

// A file copied unread is one job; any other is cut into jobs of kJobBytes or one block.
void Packer::MakeJobs() {
  const std::uint32_t per_job =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kJobBytes / format_.block_size));
  for (std::size_t index = 0; index < data_.size(); ++index) {
    const std::uint32_t blocks = BlockCount(data_[index]->size, format_.block_size);
    if (copied_[index]) {
      jobs_.push_back({index, 0, blocks, true, true});
      continue;
    }
    for (std::uint32_t first = 0; first < blocks; first += per_job) {
      const std::uint32_t count = std::min(per_job, blocks - first);
      jobs_.push_back({index, first, count, first + count == blocks, false});
    }
  }
}

// Blocks of the image the folder came from may be copied as they are. Those of a file the
// unpack wrote and nobody changed since (Record) are copied unread, as long as the image proves
// the one unpacked once read through (SourceStream); any other file's are copied once proven to
// hold its bytes. An image that is gone gives nothing: then everything is compressed.
void Packer::FindReusableBlocks(bool copy_written) {
  old_spans_.assign(data_.size(), {});
  copied_.assign(data_.size(), false);
  if (!attributes_.source) return;
  Image old;
  std::string ignored;
  if (!old.OpenTree(attributes_.source->path, &ignored) ||
      old.format().block_size != format_.block_size)
    return;
  copy_written = copy_written && old.file_size() == attributes_.source->file_size &&
                 source_.Open(attributes_.source->path);
  std::map<std::string, std::size_t> by_path;
  for (std::size_t index = 0; index < old.entries().size(); ++index)
    if (HasData(old.entries()[index].kind())) by_path.emplace(old.PathOf(index), index);
  std::uint64_t copied_to = 0;  // the stream only goes on: a file's blocks past those before
  for (std::size_t index = 0; index < data_.size(); ++index) {
    const Node& node = *data_[index];
    const auto found = by_path.find(node.path);
    if (found == by_path.end()) continue;
    const Entry& entry = old.entries()[found->second];
    if (entry.kind() != node.kind() || entry.size != node.size) continue;
    std::vector<BlockSpan>& spans = old_spans_[index];
    if (!old.Spans(entry, &spans, &ignored)) {
      spans.clear();
      continue;
    }
    // The workers read the old file: past its uImage header.
    bool in_order = true, same_storage = true;
    std::uint64_t end = copied_to;
    for (std::uint32_t block = 0; block < spans.size(); ++block) {
      BlockSpan& span = spans[block];
      span.start += old.image_start();
      span.end += old.image_start();
      in_order = in_order && span.start >= end;
      end = std::max(end, span.end);
      const char storage = StorageOf(node, block);
      same_storage = same_storage && span.uncompressed == Uncompressed(storage) &&
                     span.direct == Direct(storage);
    }
    copied_[index] = copy_written && node.as_written && in_order && same_storage;
    if (copied_[index]) copied_to = end;
  }
  old_image_ = attributes_.source->path;
}

JobResult Packer::Produce(unsigned worker, std::size_t index) {
  const Job& job = jobs_[index];
  JobResult result;
  if (job.copy) return result;  // the writer copies it, from the old image read in order
  const Node& node = *data_[job.node];
  const std::uint64_t block_size = format_.block_size;
  const std::uint64_t from = job.first_block * block_size;
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(job.blocks * block_size, node.size - from));
  std::string bytes;
  if (node.kind() == Kind::kLink) {
    bytes = node.link_target.substr(from, length);
  } else {
    std::ifstream in(node.source, std::ios::binary);
    bytes.resize(length);
    in.seekg(static_cast<std::streamoff>(from));
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    char extra;
    const bool short_read = static_cast<std::size_t>(in.gcount()) != length;
    if (!in && !short_read) {
      result.error = "cannot read " + Shown(node.source);
      return result;
    }
    if (short_read || (job.last && in.read(&extra, 1) && in.gcount() == 1)) {
      result.error = Shown(node.source) + " changed while it was packed";
      return result;
    }
  }

  // The old blocks of this job, read at once; each is taken where it gives the same bytes.
  const std::vector<BlockSpan>& old = old_spans_[job.node];
  Worker& mine = workers_[worker];
  std::vector<unsigned char>& stored = mine.stored;
  std::vector<std::size_t> at_stored;
  bool have_old = !old.empty();
  if (have_old) {
    if (!mine.old_image.is_open()) mine.old_image.open(old_image_, std::ios::binary);
    have_old = ReadSpans(mine.old_image, 0, old.data() + job.first_block, job.blocks,
                         format_.block_size, &stored, &at_stored);
  }
  std::vector<unsigned char>& inflated = mine.inflated;
  result.blocks.bytes.reserve(length + length / 64);
  for (std::uint32_t block = 0; block < job.blocks; ++block) {
    const std::size_t at = block * block_size;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::size_t size = std::min<std::size_t>(block_size, length - at);
    const char storage = StorageOf(node, job.first_block + block);
    const bool uncompressed = Uncompressed(storage);
    if (have_old && old[job.first_block + block].uncompressed == uncompressed &&
        old[job.first_block + block].direct == Direct(storage)) {
      const BlockSpan& span = old[job.first_block + block];
      const unsigned char* old_bytes = stored.data() + at_stored[block];
      const std::size_t old_size = static_cast<std::size_t>(span.end - span.start);
      inflated.resize(size);
      if ((old_size == 0 && AllZero(data, size)) ||
          (old_size > 0 && DecodeBlock(span, old_bytes, inflated.data(), size, mine.inflater) &&
           std::memcmp(inflated.data(), data, size) == 0)) {
        result.blocks.Add(old_bytes, old_size);
        ++result.reused;
        continue;
      }
    }
    if (uncompressed) {
      result.blocks.Add(data, size);
      continue;
    }
    if ((format_.flags & kFlagHoles) && storage == 'c' && AllZero(data, size)) {
      result.blocks.Add(data, 0);
      continue;
    }
    const std::size_t before = result.blocks.bytes.size();
    if (!mine.deflater.CompressOnto(data, size, &result.blocks.bytes)) {
      result.error = "cannot compress " + Shown(node.source) + ": out of memory";
      return result;
    }
    result.blocks.lengths.push_back(
        static_cast<std::uint32_t>(result.blocks.bytes.size() - before));
  }
  return result;
}

bool Packer::Emit(const void* data, std::size_t size) {
  data_crc_ = Crc32(data_crc_, data, size);
  return Put(data, size);
}

// Bytes whose CRC is known already: the image's CRC takes it in without reading them again.
bool Packer::Emit(const void* data, std::size_t size, std::uint32_t crc) {
  data_crc_ = CombineCrc(data_crc_, crc, size);
  return Put(data, size);
}

// The file stream writes each piece over a kilobyte by a call of its own: small pieces go out
// together, a megabyte at a time, large ones at once.
bool Packer::Put(const void* data, std::size_t size) {
  cursor_ += size;
  if (size >= kOutputPiece / 4) return FlushOutput() && WriteOut(data, size);
  out_pending_.append(static_cast<const char*>(data), size);
  return out_pending_.size() < kOutputPiece || FlushOutput();
}

bool Packer::FlushOutput() {
  const bool written = WriteOut(out_pending_.data(), out_pending_.size());
  out_pending_.clear();
  return written;
}

bool Packer::WriteOut(const void* data, std::size_t size) {
  errno = 0;
  out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out_ && write_error_.empty()) write_error_ = errno ? std::strerror(errno) : "write error";
  return static_cast<bool>(out_);
}

std::string Packer::WriteFailure(const fs::path& image) {
  if (write_error_.empty()) write_error_ = errno ? std::strerror(errno) : "write error";
  return "cannot write " + Shown(image) + ": " + write_error_;
}

// The file's blocks from the old image as they lie there, read in order by the stream, with
// their CRC; false when the image ends before them, which it then did not hold when unpacked.
// Blocks one right after another are taken at once.
bool Packer::CopyWritten(const std::vector<BlockSpan>& spans, std::uint32_t* crc) {
  *crc = 0;
  for (std::size_t first = 0, last = 0; first < spans.size(); first = last) {
    for (last = first + 1; last < spans.size() && spans[last].start == spans[last - 1].end;) ++last;
    std::uint32_t run_crc = 0;
    if (!source_.Take(spans[first].start, spans[last - 1].end, &pending_.bytes, &run_crc))
      return false;
    *crc = CombineCrc(*crc, run_crc, spans[last - 1].end - spans[first].start);
    for (std::size_t block = first; block < last; ++block)
      pending_.lengths.push_back(static_cast<std::uint32_t>(spans[block].end - spans[block].start));
  }
  stats_.blocks_reused += spans.size();
  stats_.blocks_copied += spans.size();
  return true;
}

bool Packer::Consume(const Job& job, JobResult& result, std::string* err) {
  if (!result.error.empty()) {
    *err = result.error;
    return false;
  }
  Node& node = *data_[job.node];
  std::uint32_t crc = 0;
  if (job.copy) {
    pending_.Clear();
    if (!CopyWritten(old_spans_[job.node], &crc)) {
      source_changed_ = true;
      return false;
    }
  } else {
    stats_.blocks_reused += result.reused;
    stats_.blocks_compressed += result.blocks.lengths.size() - result.reused;
    pending_.bytes += result.blocks.bytes;
    pending_.lengths.insert(pending_.lengths.end(), result.blocks.lengths.begin(),
                            result.blocks.lengths.end());
    if (!job.last) return true;
    crc = Crc32(0, pending_.bytes.data(), pending_.bytes.size());
  }
  const bool written = WriteData(node, crc, err);
  pending_.Clear();
  return written;
}

// Writes a file's block table and blocks, or points it at the same bytes written before. `crc`
// is the CRC of the blocks one after another.
bool Packer::WriteData(Node& node, std::uint32_t crc, std::string* err) {
  const std::vector<std::uint32_t>& lengths = pending_.lengths;
  const std::string& bytes = pending_.bytes;
  WrittenData data;
  data.storage = node.storage;
  data.block_lengths = lengths;
  const auto [first, last] = written_.equal_range(crc);
  for (auto same = first; same != last; ++same) {
    if (same->second.block_lengths != data.block_lengths || same->second.storage != data.storage)
      continue;
    std::string earlier(bytes.size(), '\0');
    if (!FlushOutput()) return false;
    out_.flush();
    out_.seekg(static_cast<std::streamoff>(base_ + same->second.offset + 4ull * lengths.size()));
    const bool equal =
        out_.read(earlier.data(), static_cast<std::streamsize>(earlier.size())) && earlier == bytes;
    out_.clear();
    out_.seekp(static_cast<std::streamoff>(base_ + cursor_));
    if (equal) {
      node.offset = same->second.offset;
      return true;
    }
  }

  if (cursor_ > kLargestOffset) {
    *err = "the image grows past the " + std::to_string(kLargestOffset / (1 << 20)) +
           " MiB where a cramfs image can start a file's data; leave files out";
    return false;
  }
  node.offset = static_cast<std::uint32_t>(cursor_);
  data.offset = node.offset;
  const ByteOrder order{format_.big_endian};
  std::vector<unsigned char> table(4 * lengths.size());
  std::vector<std::uint64_t> starts(lengths.size());
  std::uint64_t end = cursor_ + table.size();
  bool one_run = true;  // every block right after the one before: written at once
  for (std::uint32_t block = 0; block < lengths.size(); ++block) {
    // A direct uncompressed block starts a block of the image, where it can be mapped in place;
    // a direct compressed one after its length word, at a pointer's 4-byte unit.
    const char storage = StorageOf(node, block);
    const std::uint64_t length = lengths[block];
    std::uint32_t pointer = 0;
    if (Direct(storage)) {
      starts[block] = RoundUp(end, storage == 'U' ? format_.block_size : 4);
      pointer = static_cast<std::uint32_t>(starts[block] >> kDirectShift) | kBlockDirect |
                (storage == 'U' ? kBlockUncompressed : 0);
      end = starts[block] + (storage == 'U' ? 0 : 2) + length;
      one_run = false;
    } else {
      starts[block] = end;
      end += length;
      pointer = static_cast<std::uint32_t>(end) | (storage == 'u' ? kBlockUncompressed : 0);
    }
    const bool extended = format_.flags & kFlagExtBlockPointers;
    if ((extended && end > ~kBlockFlags) || (storage == 'C' && length > 0xffff)) {
      *err = "the image grows past where its block pointers can point; leave files out";
      return false;
    }
    order.PutWord(pointer, &table[4 * block]);
  }
  static const unsigned char zeros[4096] = {};
  bool ok = Emit(table.data(), table.size());
  if (one_run) {
    ok = ok && Emit(bytes.data(), bytes.size(), crc);
  } else {
    std::size_t at = 0;
    for (std::uint32_t block = 0; ok && block < lengths.size(); ++block) {
      for (std::uint64_t gap = starts[block] - cursor_; ok && gap > 0;
           gap -= std::min<std::uint64_t>(gap, sizeof zeros))
        ok = Emit(zeros, std::min<std::uint64_t>(gap, sizeof zeros));
      unsigned char length[2];
      order.PutHalf(lengths[block], length);
      if (StorageOf(node, block) == 'C') ok = ok && Emit(length, 2);
      ok = ok && Emit(bytes.data() + at, lengths[block]);
      at += lengths[block];
    }
  }
  ok = ok && Emit(zeros, RoundUp(cursor_, 4) - cursor_);
  if (!ok) return false;
  blocks_written_ += static_cast<std::uint32_t>(lengths.size());
  written_.emplace(crc, std::move(data));
  return true;
}

void EncodeEntry(const ByteOrder& order, const Node& node, unsigned char* at) {
  Inode inode;
  inode.mode = node.mode;
  inode.uid = node.uid;
  inode.gid = node.gid;
  inode.size = node.size;
  inode.name_units = static_cast<std::uint32_t>(RoundUp(node.name.size(), 4) / 4);
  const bool has_offset = node.kind() == Kind::kDirectory ? !node.children.empty()
                                                          : HasData(node.kind()) && node.size > 0;
  inode.offset = has_offset ? node.offset : 0;
  order.Encode(inode, at);
}

// The superblock and the listings, now that every offset is known, with the image's CRC.
bool Packer::WriteHead() {
  const ByteOrder order{format_.big_endian};
  const std::uint64_t start = format_.pad;
  std::vector<unsigned char> head(data_start_ - start, 0);
  unsigned char* super = head.data();
  order.PutWord(kMagic, super);
  order.PutWord(static_cast<std::uint32_t>(cursor_), super + 4);
  order.PutWord(format_.flags, super + 8);
  std::memcpy(super + 16, kSignature.data(), kSignature.size());
  if (format_.flags & kFlagFsidVersion2) {
    order.PutWord(format_.edition, super + 36);
    order.PutWord(blocks_written_, super + 40);
    order.PutWord(node_count_ + 1, super + 44);
  }
  std::memcpy(super + 48, format_.name.data(), std::min<std::size_t>(format_.name.size(), 16));
  Inode root;
  root.mode = root_.mode;
  root.uid = root_.uid;
  root.gid = root_.gid;
  root.size = root_.size;
  root.offset = root_.offset;
  order.Encode(root, super + 64);
  for (const Node* folder : folders_) {
    unsigned char* at = head.data() + (folder->offset - start);
    for (const Node& child : folder->children) {
      EncodeEntry(order, child, at);
      std::memcpy(at + kInodeSize, child.name.data(), child.name.size());
      at += kInodeSize + RoundUp(child.name.size(), 4);
    }
  }
  if (format_.flags & kFlagFsidVersion2) {
    std::uint32_t crc = Crc32(0, head.data(), head.size());
    crc = CombineCrc(crc, data_crc_, cursor_ - data_start_);
    order.PutWord(static_cast<std::uint32_t>(crc), super + 32);
  }
  std::string pad = format_.pad_bytes;
  pad.resize(format_.pad, '\0');
  errno = 0;
  out_.seekp(static_cast<std::streamoff>(base_));
  out_.write(pad.data(), static_cast<std::streamsize>(pad.size()));
  out_.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out_.flush();
  return static_cast<bool>(out_);
}

// The dump around the image, as the old one was: the tail after the image, its kept bytes at the
// same distance from the dump's end, and the uImage header, whose data is the image and the tail.
bool Packer::WriteFrame(const fs::path& image, std::string* err) {
  const Tail& tail = format_.tail;
  const std::uint64_t end = base_ + cursor_;  // of the image, in the file
  const std::uint64_t kept_at = tail.dump_size - tail.kept.size();
  std::uint64_t dump_size = end;
  errno = 0;
  out_.seekp(static_cast<std::streamoff>(end));
  if (tail.dump_size > 0 && end <= kept_at) {
    const std::string run(static_cast<std::size_t>(std::min<std::uint64_t>(kept_at - end, 1 << 20)),
                          static_cast<char>(tail.fill));
    for (std::uint64_t at = end; out_ && at < kept_at; at += run.size())
      out_.write(run.data(),
                 static_cast<std::streamsize>(std::min<std::uint64_t>(run.size(), kept_at - at)));
    out_.write(tail.kept.data(), static_cast<std::streamsize>(tail.kept.size()));
    dump_size = tail.dump_size;
  } else if (!tail.kept.empty()) {
    *err = "the new image ends at byte " + std::to_string(end) + ", past byte " +
           std::to_string(kept_at) + ", where the " + std::to_string(tail.kept.size()) +
           " bytes the old dump keeps at its end start; leave files out";
    return false;
  }
  // A tail of one byte that the image outgrew is left out: the dump is the image alone.
  if (format_.uimage && out_.flush()) {
    std::vector<char> buffer(1 << 20);
    std::uint32_t crc = 0;
    out_.seekg(static_cast<std::streamoff>(base_));
    for (std::uint64_t at = base_; out_ && at < dump_size; at += buffer.size()) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), dump_size - at));
      out_.read(buffer.data(), static_cast<std::streamsize>(want));
      crc = Crc32(crc, buffer.data(), want);
    }
    const std::string header =
        EncodeUImageHeader(*format_.uimage, static_cast<std::uint32_t>(dump_size - base_),
                           static_cast<std::uint32_t>(crc));
    out_.seekp(0);
    out_.write(header.data(), static_cast<std::streamsize>(header.size()));
  }
  if (out_.flush()) return true;
  *err = WriteFailure(image);
  return false;
}

Outcome Packer::Run(const fs::path& folder, const fs::path& image, unsigned threads,
                    bool copy_written, std::string* err, PackStats* stats) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) {
    *err = Shown(folder) + " is not a folder";
    return Outcome::kFailed;
  }
  if (!ReadAttributes(folder, err)) return Outcome::kFailed;
  base_ = format_.uimage ? kUImageHeaderSize : 0;
  root_.mode = kNewFolderMode;
  Record(root_);
  if (!Scan(folder, root_, err)) return Outcome::kFailed;
  AddRecordedOnly();
  for (const auto& [disk, path] : through_links_)
    if (!MergeThroughLink(disk, path, err)) return Outcome::kFailed;
  if (!Layout(err)) return Outcome::kFailed;
  FindReusableBlocks(copy_written);
  MakeJobs();

  out_.open(image, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!out_) {
    *err = "cannot write " + Shown(image);
    return Outcome::kFailed;
  }
  // The data goes first, behind room for the superblock and the listings.
  out_.seekp(static_cast<std::streamoff>(base_ + data_start_));
  cursor_ = data_start_;
  data_crc_ = 0;
  // The pool runs no more threads than jobs in its window.
  workers_ = std::vector<Worker>(std::min<std::size_t>(threads, kJobsAhead));
  std::string failure;
  const bool whole = RunOrdered<JobResult>(
      jobs_.size(), static_cast<unsigned>(workers_.size()), kJobsAhead,
      [this](unsigned worker, std::size_t index) { return Produce(worker, index); },
      [this, &failure](std::size_t index, JobResult& result) {
        return Consume(jobs_[index], result, &failure);
      });
  // What was copied unread holds only once the old image proves the one unpacked.
  const bool copied = std::find(copied_.begin(), copied_.end(), true) != copied_.end();
  if (source_changed_ || (whole && copied && !source_.Finish(attributes_.source->file_size,
                                                             attributes_.source->sha256)))
    return Outcome::kSourceChanged;
  if (!whole) {
    *err = failure.empty() ? WriteFailure(image) : failure;
    return Outcome::kFailed;
  }
  // Whole blocks, as the kernel's tools write it, so that a loop device takes it.
  const std::vector<unsigned char> zeros(RoundUp(cursor_, format_.block_size) - cursor_, 0);
  if (!Emit(zeros.data(), zeros.size()) || !FlushOutput()) {
    *err = WriteFailure(image);
    return Outcome::kFailed;
  }
  if (cursor_ > 0xffffffffull) {
    *err = "the image would be larger than 4 GiB; leave files out";
    return Outcome::kFailed;
  }
  if (!WriteHead()) {
    *err = WriteFailure(image);
    return Outcome::kFailed;
  }
  if (!WriteFrame(image, err)) return Outcome::kFailed;
  errno = 0;
  out_.close();
  if (!out_) {
    *err = WriteFailure(image);
    return Outcome::kFailed;
  }
  if (stats) *stats = stats_;
  return Outcome::kWhole;
}

}  // namespace

unsigned PackThreads(const char* setting) {
  unsigned threads = 0;
  if (setting) {
    const char* end = setting + std::strlen(setting);
    const auto [stop, error] = std::from_chars(setting, end, threads);
    if (error != std::errc() || stop != end) threads = 0;
  }
  return threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

bool Pack(const fs::path& folder, const fs::path& image, std::string* err, PackStats* stats,
          unsigned threads) {
  if (threads == 0) threads = PackThreads(std::getenv(kThreadsVariable));
  // Out of memory or of threads (a 32-bit process, a busy system): an error like any other, so
  // that the caller removes the partial image.
  try {
    // An old image found changed once read through: the pack is made again, every file read.
    if (const Outcome outcome = Packer().Run(folder, image, threads, true, err, stats);
        outcome != Outcome::kSourceChanged)
      return outcome == Outcome::kWhole;
    return Packer().Run(folder, image, threads, false, err, stats) == Outcome::kWhole;
  } catch (const std::bad_alloc&) {
    *err = "out of memory while packing " + Shown(folder);
  } catch (const std::system_error& error) {
    *err = "cannot pack " + Shown(folder) + ": " + error.what();
  }
  return false;
}

}  // namespace cramfs
