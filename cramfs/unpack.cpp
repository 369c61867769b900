#include "cramfs/unpack.h"

#include <vector>

#include "cramfs/attributes.h"
#include "cramfs/reader.h"

namespace cramfs {

namespace fs = std::filesystem;

namespace {

// Writes one entry to the disk, where the disk holds its kind.
bool WriteEntry(Image& image, const Entry& entry, const fs::path& path,
                const UnpackOptions& options, std::string* err) {
  std::error_code error;
  switch (entry.kind()) {
    case Kind::kDirectory:
      if (!fs::create_directory(path, error)) {
        *err = "cannot create the folder " + Shown(path) + ": " +
               (error ? error.message() : "a file of that name is there already");
        return false;
      }
      return true;
    case Kind::kFile: {
      std::string content;
      return image.ReadData(entry, &content, err) && WriteNewFile(path, content, err);
    }
    case Kind::kLink: {
      if (!options.make_links) return true;
      std::string target;
      if (!image.ReadData(entry, &target, err)) return false;
      fs::path link_target;
      if (!DiskName(target, &link_target, err)) return false;
      fs::create_symlink(link_target, path, error);
      if (error) {
        *err = "cannot create the link " + Shown(path) + ": " + error.message();
        return false;
      }
      return true;
    }
    default:
      return true;  // devices, fifos and sockets live in the attributes file alone
  }
}

// How the entry's blocks are stored, when not all compressed one after another.
bool RecordStorage(Image& image, const Entry& entry, RecordedEntry* record, std::string* err) {
  std::vector<BlockSpan> spans;
  if (!image.Spans(entry, &spans, err)) return false;
  std::string storage;
  for (const BlockSpan& span : spans)
    storage += span.uncompressed ? (span.direct ? 'U' : 'u') : (span.direct ? 'C' : 'c');
  if (storage.find_first_not_of('c') != std::string::npos) record->storage = storage;
  return true;
}

bool UnpackInto(const fs::path& image_path, const fs::path& folder, const UnpackOptions& options,
                std::string* err) {
  Image image;
  if (!image.Open(image_path, err)) {
    *err = Shown(image_path) + ": " + *err;
    return false;
  }
  const std::vector<Entry>& entries = image.entries();
  Attributes attributes;
  attributes.format = image.format();
  std::error_code error;
  attributes.source =
      SourceImage{fs::absolute(image_path, error), image.file_size(), image.crc()};

  std::vector<fs::path> paths(entries.size());
  paths[0] = folder;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Entry& entry = entries[index];
    if (index > 0) {
      if (entry.parent == 0 && entry.name == kAttributesFileName) {
        *err = "the image holds /" + entry.name + ", the name this tool keeps for its own file";
        return false;
      }
      fs::path name;
      if (!DiskName(entry.name, &name, err)) return false;
      const bool on_disk = entry.kind() == Kind::kDirectory || entry.kind() == Kind::kFile ||
                           (entry.kind() == Kind::kLink && options.make_links);
      if (on_disk && options.name_check) {
        if (const std::string why = options.name_check(entry.name); !why.empty()) {
          *err = std::string(1, '/').append(image.PathOf(index)) +
                 " cannot be written here: " + why;
          return false;
        }
      }
      paths[index] = paths[entry.parent] / name;
      if (!WriteEntry(image, entry, paths[index], options, err)) return false;
    }
    RecordedEntry& record = attributes.entries[image.PathOf(index)];
    record.mode = entry.mode;
    record.uid = entry.uid;
    record.gid = entry.gid;
    record.size = entry.size;
    if (entry.kind() == Kind::kLink && !image.ReadData(entry, &record.link_target, err))
      return false;
    if (HasData(entry.kind()) && !RecordStorage(image, entry, &record, err)) return false;
  }
  return WriteNewFile(folder / fs::path(kAttributesFileName), WriteAttributes(attributes), err);
}

}  // namespace

bool Unpack(const fs::path& image, const fs::path& folder, const UnpackOptions& options,
            std::string* err) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(folder, error))) {
    *err = Shown(folder) + " exists already; name a new folder";
    return false;
  }
  if (!fs::create_directory(folder, error)) {
    *err = "cannot create the folder " + Shown(folder) + ": " + error.message();
    return false;
  }
  if (UnpackInto(image, folder, options, err)) return true;
  // Made by this call alone, links and all: removing it follows no link.
  fs::remove_all(folder, error);
  return false;
}

}  // namespace cramfs
