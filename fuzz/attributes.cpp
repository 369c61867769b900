// The attributes file, which the packer reads from a work folder that anyone may have edited:
// any text is either refused with a message or read into attributes that write back into a file
// the packer reads as the same attributes.
#include "cramfs/attributes.h"

#include <string>

#include "fuzz/fuzz_support.h"

namespace {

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
  return 0;
}
