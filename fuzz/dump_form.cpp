// The dump around an image: a uImage header in front, a tail after it. The input's first 64
// bytes, when they start with the uImage magic, are the header (its CRCs and data size made
// right); the rest goes after a small image of this target's own. Every such dump must open,
// give back its header's fields and its tail as they stand, keep them through the attributes
// file, and come back byte for byte from an unpack and a pack.
#include <filesystem>
#include <string>

#include "cramfs/attributes.h"
#include "cramfs/disk.h"
#include "cramfs/pack.h"
#include "cramfs/reader.h"
#include "cramfs/unpack.h"
#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

// A skin folder with one file, packed once.
const std::string& BaseImage() {
  static const std::string image = [] {
    std::string err, bytes;
    const fs::path tree = fuzz::ScratchFolder() / "tree";
    fs::create_directories(tree / "usr/gp2x");
    fuzz::Require(cramfs::WriteNewFile(tree / "usr/gp2x/skin.png", "skin", nullptr, &err), err);
    const fs::path path = fuzz::WriteScratchFile("base.cramfs", "");
    fuzz::Require(cramfs::Pack(tree, path, &err, nullptr, 1), err);
    fuzz::Require(cramfs::ReadWholeFile(path, &bytes, &err), err);
    return bytes;
  }();
  return image;
}

void CheckHeader(const std::string& dump, const cramfs::Format& format) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(dump.data());
  cramfs::UImageHeader header;
  std::uint32_t data_size = 0, data_crc = 0;
  std::string err;
  fuzz::Require(cramfs::DecodeUImageHeader(bytes, &header, &data_size, &data_crc, &err), err);
  fuzz::Require(format.uimage == header, "the reader's uImage header is not the dump's");
  fuzz::Require(cramfs::EncodeUImageHeader(header, data_size, data_crc) ==
                    dump.substr(0, cramfs::kUImageHeaderSize),
                "the uImage header does not come back from its fields");
}

// A run of the tail's first byte, then the kept bytes from the first other one on.
void CheckTail(const std::string& dump, std::size_t image_end, const cramfs::Tail& tail) {
  const std::string after = dump.substr(image_end);
  if (after.empty()) {
    fuzz::Require(tail == cramfs::Tail{}, "a dump without a tail has one");
    return;
  }
  fuzz::Require(tail.dump_size == dump.size(), "the tail gives another length of the dump");
  fuzz::Require(static_cast<char>(tail.fill) == after[0], "the tail's fill is not its first byte");
  const std::size_t other = after.find_first_not_of(after[0]);
  fuzz::Require(tail.kept == (other == std::string::npos ? "" : after.substr(other)),
                "the tail's kept bytes are not those after its run of one byte");
}

void CheckAttributes(const cramfs::Format& format) {
  cramfs::Attributes written, read;
  written.format = format;
  std::string err;
  fuzz::Require(cramfs::ParseAttributes(cramfs::WriteAttributes(written), &read, &err),
                "the attributes file of a dump's format cannot be read back: " + err);
  fuzz::Require(read.format == format, "the attributes file changes the dump's format");
}

void CheckRoundTrip(const fs::path& dump_path, const std::string& dump) {
  const fs::path folder = fuzz::ScratchFolder() / "unpacked";
  const fs::path packed = fuzz::WriteScratchFile("packed", "");
  std::string err, bytes;
  std::error_code error;
  // The unpack's record lies beside its folder: both go before each unpack.
  fs::remove_all(folder, error);
  fs::remove(cramfs::AttributesPathOf(folder), error);
  fuzz::Require(cramfs::Unpack(dump_path, folder, {}, &err), "the unpack fails: " + err);
  fuzz::Require(cramfs::Pack(folder, packed, &err, nullptr, 1), "the pack fails: " + err);
  fuzz::Require(cramfs::ReadWholeFile(packed, &bytes, &err), err);
  fuzz::Require(bytes == dump, "the dump does not come back byte for byte");
  fs::remove_all(folder, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz::AsText(data, size));
  const bool framed = input.size() >= cramfs::kUImageHeaderSize &&
                      cramfs::ByteOrder{true}.Word(data) == cramfs::kUImageMagic;
  const std::size_t header_size = framed ? cramfs::kUImageHeaderSize : 0;
  const std::string dump =
      fuzz::WithRightCrcs(input.substr(0, header_size) + BaseImage() + input.substr(header_size));
  const fs::path path = fuzz::WriteScratchFile("dump", dump);
  cramfs::Image image;
  std::string err;
  fuzz::Require(image.Open(path, &err), "a sound image with a header or a tail is refused: " + err);
  if (framed) CheckHeader(dump, image.format());
  fuzz::Require(framed == image.format().uimage.has_value(), "a uImage header is made up or lost");
  CheckTail(dump, header_size + BaseImage().size(), image.format().tail);
  CheckAttributes(image.format());
  CheckRoundTrip(path, dump);
  return 0;
}
