// The attributes file, which the packer reads from a work folder that anyone may have edited:
// any text is either refused with a message or read into attributes that write back into a file
// the packer reads as the same attributes. Read ones go on to the packer, in a folder of the
// tests' usual tree: it refuses with a message or writes an image that the reader opens whole.
#include "cramfs/attributes.h"

#include <filesystem>
#include <string>

#include "cramfs/disk.h"
#include "cramfs/pack.h"
#include "cramfs/reader.h"
#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLargestPacked = 16 << 20;

// Names joined by '/', none of them empty, "." or "..".
bool StaysInside(const std::string& path) {
  for (std::size_t start = 0; !path.empty();) {
    const std::size_t end = path.find('/', start);
    const std::string name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
  return true;
}

// The tree the seeds' attributes files were mostly written for (tests/cramfs_fixture.h).
const fs::path& Tree() {
  static const fs::path tree = [] {
    const fs::path root = fuzz::ScratchFolder() / "tree";
    const struct {
      const char* path;
      std::string bytes;
    } kFiles[] = {{"usr/gp2x/skin.png", std::string(6000, 's') + "old skin"},
                  {"usr/gp2x/keep.cfg", "keep"},
                  {"usr/gp2x/theme/colors.cfg", "colors"},
                  {"bin/su", "#!/bin/sh\nexec sh\n"},
                  {"etc/zeros", std::string(9000, '\0') + "end"},
                  {"etc/passwd", "root:x:0:0"}};
    std::string err;
    for (const auto& file : kFiles) {
      fs::create_directories((root / file.path).parent_path());
      fuzz::Require(cramfs::WriteNewFile(root / file.path, file.bytes, nullptr, &err), err);
    }
    fs::create_directories(root / "dev");
    fs::create_directories(root / "mnt/empty");
    return root;
  }();
  return tree;
}

void CheckPacked(const std::string& text) {
  const fs::path& tree = Tree();
  const fs::path image_path = fuzz::WriteScratchFile("packed", "");
  fuzz::WriteScratchFile("tree" + std::string(cramfs::kAttributesSuffix), text);
  std::string err;
  if (!cramfs::Pack(tree, image_path, &err, nullptr, 1)) {
    fuzz::Require(!err.empty(), "the pack failed without a message");
    return;
  }
  cramfs::Image image;
  fuzz::Require(image.Open(image_path, &err),
                "the packer wrote an image its reader refuses: " + err);
  for (const cramfs::Entry& entry : image.entries()) {
    std::string data;
    if (cramfs::HasData(entry.kind()))
      fuzz::Require(image.ReadData(entry, &data, &err),
                    "the packer wrote data its reader refuses: " + err);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::AsText(data, size));
  cramfs::Attributes read;
  std::string err;
  if (!cramfs::ParseAttributes(text, &read, &err)) {
    fuzz::Require(!err.empty(), "the attributes file was refused without a message");
    return 0;
  }
  for (const auto& [path, entry] : read.entries)
    fuzz::Require(StaysInside(path), "a recorded path leads out of the folder: " + path);
  const std::string written = cramfs::WriteAttributes(read);
  cramfs::Attributes again;
  fuzz::Require(cramfs::ParseAttributes(written, &again, &err),
                "attributes read from a file do not read back once written: " + err);
  fuzz::Require(cramfs::WriteAttributes(again) == written,
                "attributes change when written and read back");
  // A tail's record may ask for a dump of 4 GiB, and the scratch folder may live in memory.
  if (read.format.tail.dump_size <= kLargestPacked) CheckPacked(text);
  return 0;
}
