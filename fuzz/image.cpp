// The image reader over a whole dump, as GO's check, the unpack and the proof read one: the
// uImage header, the superblock, the walk of every folder, every file's and link's blocks (plain,
// extended and direct pointers, holes) and the skin folder's path through the image's links.
// A damaged image must give an error, and a sound one a tree and data that hold together.
#include <string>
#include <vector>

#include "cramfs/links.h"
#include "cramfs/reader.h"
#include "fuzz/fuzz_support.h"

namespace {

using cramfs::Entry;

void CheckTree(const cramfs::Image& image) {
  const std::vector<Entry>& entries = image.entries();
  fuzz::Require(!entries.empty() && entries[0].kind() == cramfs::Kind::kDirectory,
                "an opened image has no root folder");
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Entry& entry = entries[index];
    if (index > 0) {
      const auto parent = static_cast<std::size_t>(entry.parent);
      fuzz::Require(entry.parent >= 0 && parent < index, "an entry's folder comes after it");
      const Entry& folder = entries[parent];
      fuzz::Require(index >= folder.first_child && index < folder.first_child + folder.child_count,
                    "an entry lies outside its folder's entries");
      fuzz::Require(!entry.name.empty() && entry.name.find('/') == std::string::npos &&
                        entry.name != "." && entry.name != "..",
                    "an entry's name leads out of its folder: " + entry.name);
    }
    if (entry.child_count > 0)
      fuzz::Require(entry.kind() == cramfs::Kind::kDirectory &&
                        entry.first_child + entry.child_count <= entries.size(),
                    "a folder's entries lie outside the tree");
  }
}

void CheckData(cramfs::Image& image, const Entry& entry) {
  std::string err;
  std::vector<cramfs::BlockSpan> spans;
  if (image.Spans(entry, &spans, &err)) {
    fuzz::Require(spans.size() == cramfs::BlockCount(entry.size, image.format().block_size),
                  "a file's blocks are not as many as its size needs");
    for (const cramfs::BlockSpan& span : spans)
      fuzz::Require(span.start <= span.end && span.end <= image.image_size(),
                    "a block lies outside the image");
  } else {
    fuzz::Require(!err.empty(), "the spans of a file failed without a message");
  }
  std::string data;
  err.clear();
  if (image.ReadData(entry, &data, &err))
    fuzz::Require(data.size() == entry.size, "a file's data is not as long as its size");
  else
    fuzz::Require(!err.empty(), "a file's data failed without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dump = fuzz::WithRightCrcs(std::string(fuzz::AsText(data, size)));
  const auto path = fuzz::WriteScratchFile("image", dump);
  cramfs::Image image;
  std::string err;
  if (!image.Open(path, &err)) {
    fuzz::Require(!err.empty(), "the image was refused without a message");
    return 0;
  }
  fuzz::Require(image.image_start() + image.image_size() <= image.file_size(),
                "the image is larger than the file");
  CheckTree(image);
  for (std::size_t index = 0; index < image.entries().size(); ++index) {
    image.PathOf(index);
    const Entry& entry = image.entries()[index];
    if (cramfs::HasData(entry.kind())) CheckData(image, entry);
  }
  // As the proof follows the old dump's links to the skin's folder.
  std::string read_error, real;
  err.clear();
  const cramfs::TreeLookup lookup = cramfs::LookupIn(image, &read_error);
  if (!cramfs::ResolveFolder("usr/gp2x/theme", lookup, &real, &err))
    fuzz::Require(!err.empty(), "a folder's path failed without a message");
  return 0;
}
