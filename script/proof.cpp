#include "script/proof.h"

#include <algorithm>
#include <map>
#include <set>

#include "cramfs/disk.h"
#include "cramfs/format.h"
#include "cramfs/links.h"
#include "cramfs/reader.h"
#include "platform/platform.h"

namespace {

using cramfs::Entry;
using cramfs::Image;
using cramfs::Kind;

std::map<std::string, std::size_t> ByPath(const Image& image) {
  std::map<std::string, std::size_t> paths;
  for (std::size_t index = 0; index < image.entries().size(); ++index)
    paths.emplace(image.PathOf(index), index);
  return paths;
}

std::string Shown(const std::string& path) { return path.empty() ? "the root folder" : path; }

std::string FormatFault(const cramfs::Format& old_format, const cramfs::Format& new_format) {
  if (new_format.big_endian != old_format.big_endian) return "its byte order";
  if (new_format.pad != old_format.pad || new_format.pad_bytes != old_format.pad_bytes)
    return "the block before its superblock";
  if (new_format.block_size != old_format.block_size) return "its block size";
  if (new_format.name != old_format.name) return "its volume name";
  if (new_format.edition != old_format.edition) return "its edition";
  if (new_format.flags != old_format.flags) return "its flags";
  // Its data size and CRCs are the new dump's own, checked by the reader.
  if (new_format.uimage != old_format.uimage) return "its uImage header";
  return {};
}

// The tail the new dump must have, its image ending at byte `end` of the file: the old dump's,
// its run of one byte as long as the room before the kept bytes; none where the old dump had
// none, nor where the new image outgrows a tail of one repeated byte.
cramfs::Tail ExpectedTail(const cramfs::Tail& old_tail, std::uint64_t end) {
  const std::uint64_t kept_at = old_tail.dump_size - old_tail.kept.size();
  if (old_tail.dump_size == 0 || end >= kept_at) {
    if (end != kept_at || old_tail.kept.empty()) return {};
    // No run is left: the kept bytes alone, which start with a fill of their own.
    const std::string& kept = old_tail.kept;
    const std::size_t other = kept.find_first_not_of(kept[0]);
    return {old_tail.dump_size, static_cast<unsigned char>(kept[0]),
            other == std::string::npos ? "" : kept.substr(other)};
  }
  return old_tail;
}

class Prover {
 public:
  Prover(Image& old_image, Image& new_image)
      : old_(old_image),
        new_(new_image),
        old_paths_(ByPath(old_image)),
        new_paths_(ByPath(new_image)),
        old_lookup_(cramfs::LookupIn(old_image, &link_error_)) {}

  std::string Check(const std::vector<SkinFile>& skin, std::uint64_t* from_skin) {
    if (std::string fault = CheckSkin(skin); !fault.empty()) return fault;
    for (const auto& [path, index] : old_paths_) {
      if (expected_.count(path)) continue;
      if (std::string fault = CheckKept(path, old_.entries()[index]); !fault.empty()) return fault;
    }
    for (const auto& [path, index] : new_paths_)
      if (!old_paths_.count(path) && !expected_.count(path))
        return path + " is in the new dump, but neither in the old dump nor in the skin";
    *from_skin = added_;
    return {};
  }

 private:
  const Entry* NewEntry(const std::string& path) const {
    const auto found = new_paths_.find(path);
    return found == new_paths_.end() ? nullptr : &new_.entries()[found->second];
  }
  const Entry* OldEntry(const std::string& path) const {
    const auto found = old_paths_.find(path);
    return found == old_paths_.end() ? nullptr : &old_.entries()[found->second];
  }

  static bool SameOwnership(const Entry& a, const Entry& b) {
    return a.mode == b.mode && a.uid == b.uid && a.gid == b.gid;
  }

  // Where the copy puts a skin file: its folder below the skin target, the old dump's links
  // followed as the copy follows them, and its name, which replaces what stands there.
  std::string Place(const std::string& skin_path, std::string* err) {
    const std::string path = kSkinTarget + "/" + skin_path;
    const std::size_t slash = path.rfind('/');
    std::string folder;
    if (!cramfs::ResolveFolder(path.substr(0, slash), old_lookup_, &folder, err)) {
      *err = link_error_.empty() ? "in the old dump, " + *err : "the old dump: " + link_error_;
      return {};
    }
    return (folder.empty() ? "" : folder + "/") + path.substr(slash + 1);
  }

  // Each skin file at its place with its bytes; the folders the copy made on the way.
  std::string CheckSkin(const std::vector<SkinFile>& skin) {
    std::string err;
    std::map<std::string, const SkinFile*> placed;  // where the copy puts each skin file
    for (const SkinFile& file : skin) {
      const std::string path = Place(file.path, &err);
      if (path.empty()) return err;
      if (const auto [other, added] = placed.emplace(path, &file); !added)
        return path + " gets both " + other->second->path + " and " + file.path +
               " of the skin, through the old dump's links";
    }
    for (const auto& [path, source] : placed) {
      const SkinFile& file = *source;
      for (std::size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1))
        if (std::string fault = CheckFolder(path.substr(0, slash)); !fault.empty()) return fault;
      expected_.insert(path);
      const Entry* made = NewEntry(path);
      if (!made || made->kind() != Kind::kFile)
        return path + " from the skin is missing from the new dump";
      // A file keeps what the file it replaces had; one that replaces a link or a node, or
      // none, is a new file.
      const Entry* replaced = OldEntry(path);
      if (replaced && replaced->kind() == Kind::kDirectory)
        return path + " from the skin would replace a folder of the old dump";
      if (replaced && replaced->kind() != Kind::kFile) replaced = nullptr;
      if (replaced ? !SameOwnership(*made, *replaced)
                   : made->mode != cramfs::kNewFileMode || made->uid != 0 || made->gid != 0)
        return path + " has another mode, owner or group than " +
               (replaced ? "the file it replaces" : "a new file gets");
      ++added_;
      std::string skin_bytes, image_bytes;
      if (!cramfs::ReadWholeFile(file.source, &skin_bytes, &err))
        return "the skin cannot be read again: " + err;
      if (!new_.ReadData(*made, &image_bytes, &err)) return "the new dump: " + err;
      if (image_bytes != skin_bytes) return path + " differs from the skin";
    }
    return {};
  }

  // A folder on the way to a skin file: the old dump's, or one the copy made.
  std::string CheckFolder(const std::string& path) {
    if (expected_.count(path)) return {};
    // The links followed, a path the old dump holds is one of its folders, checked with the rest.
    if (OldEntry(path)) return {};
    expected_.insert(path);
    const Entry* made = NewEntry(path);
    if (!made || made->kind() != Kind::kDirectory)
      return "the folder " + path + " for the skin is missing from the new dump";
    if (made->mode != cramfs::kNewFolderMode || made->uid != 0 || made->gid != 0)
      return "the folder " + path + " has another mode, owner or group than a new folder gets";
    ++added_;
    return {};
  }

  std::string CheckKept(const std::string& path, const Entry& old_entry) {
    const Entry* kept = NewEntry(path);
    if (!kept) return Shown(path) + " of the old dump is missing from the new dump";
    if (kept->kind() != old_entry.kind())
      return Shown(path) + " is of another kind in the new dump";
    if (!SameOwnership(*kept, old_entry))
      return Shown(path) + " has another mode, owner or group in the new dump";
    switch (old_entry.kind()) {
      case Kind::kFile:
      case Kind::kLink:
        return CheckSameData(path, old_entry, *kept);
      case Kind::kCharDevice:
      case Kind::kBlockDevice:
        if (kept->size != old_entry.size)
          return Shown(path) + " has another device number in the new dump";
        return {};
      default:
        return {};
    }
  }

  // A kept file's blocks copied as they were prove themselves by their bytes and their place:
  // each block stored the same way as in the old dump (compressed or not, at a direct pointer or
  // not, so that the device's kernel reads it as before) and holding the same bytes. Only data
  // stored otherwise is decompressed and compared.
  std::string CheckSameData(const std::string& path, const Entry& old_entry, const Entry& kept) {
    if (kept.size != old_entry.size) return path + " differs from the old dump";
    std::vector<cramfs::BlockSpan> old_spans, new_spans;
    std::string err;
    const bool same_storage =
        old_.Spans(old_entry, &old_spans, &err) && new_.Spans(kept, &new_spans, &err) &&
        std::equal(old_spans.begin(), old_spans.end(), new_spans.begin(), new_spans.end(),
                   [](const cramfs::BlockSpan& a, const cramfs::BlockSpan& b) {
                     return a.SameStorage(b);
                   });
    if (!same_storage) return path + " stores its blocks otherwise in the new dump than in the old";
    if (SameStoredBlocks(old_spans, new_spans)) return {};
    std::string old_bytes, new_bytes;
    if (!old_.ReadData(old_entry, &old_bytes, &err)) return "the old dump: " + err;
    if (!new_.ReadData(kept, &new_bytes, &err)) return "the new dump: " + err;
    if (old_bytes != new_bytes) return path + " differs from the old dump";
    return {};
  }

  // Whether both hold the same stored blocks, byte for byte, as a new dump does that copies an
  // unchanged file's blocks from the old one: the same bytes then.
  bool SameStoredBlocks(const std::vector<cramfs::BlockSpan>& old_spans,
                        const std::vector<cramfs::BlockSpan>& new_spans) {
    for (std::size_t block = 0; block < old_spans.size(); ++block) {
      const std::uint64_t length = old_spans[block].end - old_spans[block].start;
      if (new_spans[block].end - new_spans[block].start != length) return false;
      old_block_.resize(length);
      new_block_.resize(length);
      if (!old_.ReadAt(old_spans[block].start, old_block_.data(), length) ||
          !new_.ReadAt(new_spans[block].start, new_block_.data(), length) ||
          old_block_ != new_block_)
        return false;
    }
    return true;
  }

  Image& old_;
  Image& new_;
  const std::map<std::string, std::size_t> old_paths_, new_paths_;
  std::string link_error_;  // why a link of the old dump could not be read
  const cramfs::TreeLookup old_lookup_;
  std::set<std::string> expected_;  // the skin's files and the folders made for them
  std::uint64_t added_ = 0;
  std::string old_block_, new_block_;  // a block of each, kept between blocks
};

}  // namespace

Proof ProveNewDump(const std::string& old_dump, const std::string& new_dump,
                   const std::vector<SkinFile>& skin) {
  Image old_image;
  std::string err;
  if (!old_image.Open(platform::NativePath(old_dump), &err)) {
    Proof proof;
    proof.fault = "the old dump cannot be read again: " + err;
    return proof;
  }
  return ProveNewDump(old_image, new_dump, skin);
}

Proof ProveNewDump(Image& old_image, const std::string& new_dump,
                   const std::vector<SkinFile>& skin) {
  Proof proof;
  Image new_image;
  std::string err;
  if (!new_image.Open(platform::NativePath(new_dump), &err)) {
    proof.fault = "the new dump is not a sound cramfs image: " + err;
    return proof;
  }
  if (const std::string what = FormatFault(old_image.format(), new_image.format()); !what.empty()) {
    proof.fault = "the new dump differs from the old one in " + what;
    return proof;
  }
  const cramfs::Tail& old_tail = old_image.format().tail;
  const std::uint64_t end = new_image.image_start() + new_image.image_size();
  if (!old_tail.kept.empty() && end > old_tail.dump_size - old_tail.kept.size()) {
    proof.fault = "the new dump's file system reaches into the " +
                  std::to_string(old_tail.kept.size()) + " bytes the old dump keeps at its end";
    return proof;
  }
  const cramfs::Tail expected = ExpectedTail(old_tail, end);
  if (new_image.format().tail != expected) {
    proof.fault = "the new dump differs from the old one in the bytes after its file system";
    return proof;
  }
  if (old_tail.dump_size > 0 && expected.dump_size == 0)
    proof.longer = new_image.file_size() - old_image.file_size();
  Prover prover(old_image, new_image);
  proof.fault = prover.Check(skin, &proof.from_skin);
  proof.size = new_image.file_size();
  proof.entries = new_image.entries().size();
  return proof;
}
