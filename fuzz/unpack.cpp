// The unpack of a whole dump into a new folder, as `cramfsck -x` does it: whatever
// the image says, nothing is made, written or removed outside that folder, nothing is written
// through a link, a failure leaves no folder, and a success leaves an attributes file that the
// packer reads back.
#include "cramfs/unpack.h"

#include <filesystem>
#include <string>

#include "cramfs/attributes.h"
#include "cramfs/disk.h"
#include "cramfs/reader.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/write_guard.h"
#include "platform/tool_support.h"

namespace fs = std::filesystem;

namespace {

// A folder holding the unpack's folder and a file beside it, which must stay as it is.
struct Sandbox {
  fs::path root = fuzz::ScratchFolder() / "sandbox";
  fs::path folder = root / "unpacked";
  fs::path beside = root / "beside";

  Sandbox() {
    std::string err;
    fs::create_directories(root);
    fuzz::Require(cramfs::WriteNewFile(beside, "kept", nullptr, &err), err);
  }
};

void CheckNothingElseChanged(const Sandbox& sandbox) {
  std::string kept, err;
  fuzz::Require(cramfs::ReadWholeFile(sandbox.beside, &kept, &err) && kept == "kept",
                "the file beside the folder was changed");
  int entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(sandbox.root)) {
    ++entries;
    fuzz::Require(entry.path() == sandbox.beside || entry.path() == sandbox.folder ||
                      entry.path() == cramfs::AttributesPathOf(sandbox.folder),
                  "the unpack made " + entry.path().string() + " beside its folder");
  }
  fuzz::Require(entries <= 3, "the unpack made something beside its folder");
}

void CheckUnpacked(const Sandbox& sandbox) {
  std::string text, err;
  fuzz::Require(
      cramfs::ReadWholeFile(cramfs::AttributesPathOf(sandbox.folder), &text, &err),
      "the unpacked folder has no attributes file: " + err);
  cramfs::Attributes attributes;
  fuzz::Require(cramfs::ParseAttributes(text, &attributes, &err),
                "the packer cannot read the attributes file the unpack wrote: " + err);
}

// A few bytes of image can name thousands of files of 16 MiB of holes each, and the scratch
// folder may live in memory: an image whose files hold more than this together is not unpacked.
bool SmallEnough(const fs::path& image_path) {
  constexpr std::uint64_t kLargestUnpacked = 64 << 20;
  cramfs::Image image;
  std::string err;
  if (!image.Open(image_path, &err)) return true;  // the unpack refuses it as well
  std::uint64_t total = 0;
  for (const cramfs::Entry& entry : image.entries())
    if (entry.kind() == cramfs::Kind::kFile) total += entry.size;
  return total <= kLargestUnpacked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sandbox sandbox;
  const std::string dump = fuzz::WithRightCrcs(std::string(fuzz::AsText(data, size)));
  const fs::path image = fuzz::WriteScratchFile("image", dump);
  if (!SmallEnough(image)) return 0;
  cramfs::UnpackOptions options;  // as cramfsck's
  options.make_links = platform::UserMakesSymbolicLinks();
  options.name_check = platform::UnholdableName;
  std::string err;
  bool unpacked = false;
  {
    const fuzz::WriteGuard guard(sandbox.folder);
    unpacked = cramfs::Unpack(image, sandbox.folder, options, &err);
  }
  std::error_code error;
  if (unpacked) {
    CheckUnpacked(sandbox);
  } else {
    fuzz::Require(!err.empty(), "the unpack failed without a message");
    fuzz::Require(!fs::exists(fs::symlink_status(sandbox.folder, error)) &&
                      !fs::exists(fs::symlink_status(cramfs::AttributesPathOf(sandbox.folder))),
                  "a failed unpack left its folder: " + err);
  }
  CheckNothingElseChanged(sandbox);
  fs::remove_all(sandbox.folder, error);
  fs::remove(cramfs::AttributesPathOf(sandbox.folder), error);
  return 0;
}
