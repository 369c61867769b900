#include "cramfs/unpack.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "cramfs/attributes.h"
#include "cramfs/ordered_pool.h"
#include "cramfs/pack.h"
#include "cramfs/reader.h"

namespace cramfs {

namespace fs = std::filesystem;

namespace {

// A job writes files one after another until it has this many bytes or files; this many jobs
// run ahead of the records at most. Each thread holds one file's bytes at a time.
constexpr std::uint64_t kJobBytes = 256 << 10;
constexpr std::size_t kJobFiles = 32;
constexpr std::size_t kJobsAhead = 64;

// A file to write: where, and where its blocks lie in the image.
struct FileJob {
  std::size_t index = 0;  // in Image::entries()
  fs::path path;
  std::vector<BlockSpan> spans;
  RecordedEntry* record = nullptr;  // its record in the attributes file
};

struct FileWritten {
  FileStamp stamp;
  std::string error;
};

// What each thread keeps between its files; owned by the unpack, as the packer's are.
struct Reader {
  std::ifstream image;
  Inflater inflater;
  std::vector<unsigned char> stored;
  std::string data;
};

// Writes a folder or a link to the disk, where the disk holds its kind; files come later.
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
void RecordStorage(const std::vector<BlockSpan>& spans, RecordedEntry* record) {
  std::string storage;
  for (const BlockSpan& span : spans)
    storage += span.uncompressed ? (span.direct ? 'U' : 'u') : (span.direct ? 'C' : 'c');
  if (storage.find_first_not_of('c') != std::string::npos) record->storage = storage;
}

// Inflates a file's blocks and writes it, stamped: on any thread.
FileWritten WriteFile(Reader& reader, const fs::path& image_path, std::uint64_t image_start,
                      std::uint32_t block_size, const Entry& entry, const FileJob& job) {
  FileWritten written;
  if (!reader.image.is_open()) reader.image.open(image_path, std::ios::binary);
  std::vector<std::size_t> at;
  const bool read = ReadSpans(reader.image, image_start, job.spans.data(), job.spans.size(),
                              block_size, &reader.stored, &at);
  if (reader.data.size() < entry.size) reader.data.resize(entry.size);  // it only grows
  for (std::size_t block = 0; block < job.spans.size(); ++block) {
    const std::uint64_t from = block * std::uint64_t{block_size};
    const std::size_t expected =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_size, entry.size - from));
    if (!read || !DecodeBlock(job.spans[block], reader.stored.data() + at[block],
                              reinterpret_cast<unsigned char*>(reader.data.data() + from), expected,
                              reader.inflater)) {
      written.error = BlockDamage(entry, block, job.spans[block]);
      return written;
    }
  }
  WriteNewFile(job.path, std::string_view(reader.data.data(), entry.size), &written.stamp,
               &written.error);
  return written;
}

// The files' data, on every core, in the order it lies in the image, a few files to a job so
// that the threads meet seldom; each file stamped in its record once written.
bool WriteFiles(Image& image, const fs::path& image_path, std::vector<FileJob>& files,
                std::string* err) {
  std::stable_sort(files.begin(), files.end(), [](const FileJob& a, const FileJob& b) {
    return (a.spans.empty() ? 0 : a.spans[0].start) < (b.spans.empty() ? 0 : b.spans[0].start);
  });
  std::vector<std::size_t> job_starts;  // the first file of each job
  std::uint64_t bytes = kJobBytes;
  for (std::size_t file = 0; file < files.size(); ++file) {
    if (bytes >= kJobBytes || file - job_starts.back() >= kJobFiles) {
      job_starts.push_back(file);
      bytes = 0;
    }
    bytes += image.entries()[files[file].index].size;
  }
  job_starts.push_back(files.size());
  const unsigned threads = PackThreads(std::getenv(kThreadsVariable));
  std::vector<Reader> readers(std::min<std::size_t>(threads, kJobsAhead));
  const std::uint32_t block_size = image.format().block_size;
  return RunOrdered<std::vector<FileWritten>>(
      job_starts.size() - 1, static_cast<unsigned>(readers.size()), kJobsAhead,
      [&](unsigned worker, std::size_t job) {
        std::vector<FileWritten> written;
        for (std::size_t file = job_starts[job]; file < job_starts[job + 1]; ++file) {
          written.push_back(WriteFile(readers[worker], image_path, image.image_start(), block_size,
                                      image.entries()[files[file].index], files[file]));
          if (!written.back().error.empty()) break;
        }
        return written;
      },
      [&](std::size_t job, std::vector<FileWritten>& written) {
        for (std::size_t at = 0; at < written.size(); ++at) {
          if (!written[at].error.empty()) {
            *err = written[at].error;
            return false;
          }
          files[job_starts[job] + at].record->written = written[at].stamp;
        }
        return true;
      });
}

// The attributes file, sealed with its own change time once every file's stamp is in it.
bool WriteAttributesFile(const fs::path& folder, Attributes& attributes, std::string* err) {
  const fs::path path = AttributesPathOf(folder);
  FileStamp written;
  if (!WriteNewFile(path, WriteAttributes(attributes), &written, err)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << "seal " << written.changed << "\n";
  if (out.flush()) return true;
  *err = "cannot write " + Shown(path);
  return false;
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
      SourceImage{fs::absolute(image_path, error), image.file_size(), image.file_sha256()};

  std::vector<fs::path> paths(entries.size());
  std::vector<FileJob> files;
  paths[0] = folder;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Entry& entry = entries[index];
    if (index > 0) {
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
    if (!HasData(entry.kind())) continue;
    FileJob job{index, paths[index], {}, &record};
    if (!image.Spans(entry, &job.spans, err)) return false;
    RecordStorage(job.spans, &record);
    if (entry.kind() == Kind::kFile) files.push_back(std::move(job));
  }
  return WriteFiles(image, image_path, files, err) && WriteAttributesFile(folder, attributes, err);
}

}  // namespace

bool Unpack(const fs::path& image, const fs::path& folder, const UnpackOptions& options,
            std::string* err) {
  std::error_code error;
  const fs::path attributes = AttributesPathOf(folder);
  for (const fs::path& made : {folder, attributes})
    if (fs::exists(fs::symlink_status(made, error))) {
      *err = Shown(made) + " exists already; name a new folder";
      return false;
    }
  if (!fs::create_directory(folder, error)) {
    *err = "cannot create the folder " + Shown(folder) + ": " + error.message();
    return false;
  }
  if (UnpackInto(image, folder, options, err)) return true;
  // Made by this call alone, links and all: removing it follows no link.
  fs::remove_all(folder, error);
  fs::remove(attributes, error);
  return false;
}

}  // namespace cramfs
