/*
 * Gives the fuzz targets scratch files, a way to report a finding, and dumps whose checksums hold.
 * Scratch files go into one folder per process, made on first use. Mutated bytes seldom carry
 * matching CRCs, so WithRightCrcs recomputes them from the inside out: first the cramfs image's,
 * then those of a uImage header around it. Input that does not look like an image keeps its bytes
 * there.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cramfs/format.h"

namespace fuzz {

namespace fs = std::filesystem;

namespace {

// In PELAGROVE_FUZZ_SCRATCH when it is set (scripts/fuzz.sh removes it after the run: libFuzzer
// ends a run without the exit handlers), else in /dev/shm or the temporary folder.
fs::path MakeScratchFolder() {
  std::error_code error;
  const fs::path shm = "/dev/shm";
  const char* const given = std::getenv("PELAGROVE_FUZZ_SCRATCH");
  // A variable that is set but empty counts as unset.
  const fs::path base = given && *given ? fs::path(given)
                        : fs::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0
                            ? shm
                            : fs::temp_directory_path();
  // mkdtemp replaces the X's in place, so afterwards `pattern` is the new folder's path.
  std::string pattern = (base / "pelagrove-fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) Finding("cannot make a scratch folder in " + base.string());
  return pattern;
}

void RemoveScratchFolder() {
  std::error_code ignored;
  fs::remove_all(ScratchFolder(), ignored);
}

// Covers the bytes from `from` up to but not including `to`.
std::uint32_t Crc(const std::string& bytes, std::size_t from, std::size_t to) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                          reinterpret_cast<const Bytef*>(bytes.data() + from),
                                          static_cast<uInt>(to - from)));
}

void PutWord(std::string& bytes, std::size_t at, std::uint32_t value, cramfs::ByteOrder order) {
  order.PutWord(value, reinterpret_cast<unsigned char*>(&bytes[at]));
}

std::uint32_t WordAt(const std::string& bytes, std::size_t at, cramfs::ByteOrder order) {
  return order.Word(reinterpret_cast<const unsigned char*>(&bytes[at]));
}

// The CRC of the cramfs image at the start of `data`, found as the reader finds it.
void MakeImageCrcRight(std::string& data) {
  using namespace cramfs;
  // The superblock is looked for at the very start, then after a pad of kPadSize bytes.
  for (const std::size_t pad : {std::size_t{0}, std::size_t{kPadSize}}) {
    if (data.size() < pad + kSuperblockSize) return;
    const bool little = WordAt(data, pad, ByteOrder{false}) == kMagic;
    const bool big = WordAt(data, pad, ByteOrder{true}) == kMagic;
    if (!(little || big) || data.compare(pad + 16, kSignature.size(), kSignature) != 0) continue;
    const ByteOrder order{!little};
    // The size counts from the start of `data`, pad included, so the CRC runs over size - pad
    // bytes.
    const std::uint32_t size = WordAt(data, pad + 4, order);
    if (!(WordAt(data, pad + 8, order) & kFlagFsidVersion2) || size > data.size() ||
        size < pad + kSuperblockSize)
      return;
    // The CRC is taken with its own field zero; the old value would otherwise enter the sum.
    PutWord(data, pad + 32, 0, order);
    PutWord(data, pad + 32, Crc(data, pad, size), order);
    return;
  }
}

}  // namespace

const fs::path& ScratchFolder() {
  static const fs::path folder = [] {
    fs::path made = MakeScratchFolder();
    std::atexit(RemoveScratchFolder);
    return made;
  }();
  return folder;
}

fs::path WriteScratchFile(const std::string& name, std::string_view bytes) {
  const fs::path path = ScratchFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so the one check below also catches a late write failure.
  out.close();
  if (!out) Finding("cannot write " + path.string());
  return path;
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  // libFuzzer takes the abort as a crash and saves the input.
  std::abort();
}

std::string WithRightCrcs(std::string dump) {
  using namespace cramfs;
  const ByteOrder big{true};
  const bool framed = dump.size() >= kUImageHeaderSize && WordAt(dump, 0, big) == kUImageMagic;
  if (!framed) {
    MakeImageCrcRight(dump);
    return dump;
  }
  std::string data = dump.substr(kUImageHeaderSize);
  MakeImageCrcRight(data);
  dump.replace(kUImageHeaderSize, data.size(), data);
  // Size and data CRC go in before the header's CRC, which covers both: a 164-byte dump with a
  // 64-byte header stores 100 here.
  PutWord(dump, 12, static_cast<std::uint32_t>(data.size()), big);
  PutWord(dump, 24, Crc(dump, kUImageHeaderSize, dump.size()), big);
  PutWord(dump, 4, 0, big);
  PutWord(dump, 4, Crc(dump, 0, kUImageHeaderSize), big);
  return dump;
}

}  // namespace fuzz
