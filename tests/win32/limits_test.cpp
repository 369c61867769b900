// Where the 32-bit program that ships could part from a 64-bit one: lengths and offsets past
// 2 GiB and 4 GiB around the old dump and the skin, the largest image cramfs allows in the reader
// and the packer, and the packer's memory in a 2 GiB address space. The large files are sparse:
// they cost no disk, and every refusal comes before their bytes are read.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

// After windows.h, which they need.
#include <psapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cramfs/attributes.h"
#include "cramfs/format.h"
#include "cramfs/reader.h"
#include "platform/platform.h"
#include "script/conversion.h"
#include "tests/fake_starter.h"
#include "tests/test_support.h"
#include "tests/win32/tool_run.h"

namespace fs = std::filesystem;
using test_support::Quoted;
using test_support::ReadFile;
using test_support::RunTool;
using test_support::ToolRun;
using test_support::WriteFile;

namespace {

constexpr std::uint64_t k2GiB = std::uint64_t{1} << 31;
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

struct Piece {
  std::uint64_t at = 0;
  std::string bytes;
};

// A file of `size` bytes that holds `pieces` where they say and zeros elsewhere, sparse: NTFS
// fills what a write skips unless the file is sparse; Wine's files are sparse anyway.
bool MakeSparseFile(const fs::path& path, std::uint64_t size, const std::vector<Piece>& pieces) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  auto seek = [file](std::uint64_t at) {
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(at);
    return ::SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) != 0;
  };
  bool made = true;
  for (const Piece& piece : pieces) {
    DWORD written = 0;
    made = made && seek(piece.at) &&
           ::WriteFile(file, piece.bytes.data(), static_cast<DWORD>(piece.bytes.size()), &written,
                       nullptr) &&
           written == piece.bytes.size();
  }
  made = made && seek(size) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  return made;
}

std::string LittleEndianWords(const std::vector<std::uint32_t>& words) {
  std::string bytes(4 * words.size(), '\0');
  for (std::size_t at = 0; at < words.size(); ++at)
    cramfs::ByteOrder{false}.PutWord(words[at], reinterpret_cast<unsigned char*>(&bytes[4 * at]));
  return bytes;
}

// Bytes that differ from block to block and from `seed` to `seed`.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; ++at)
    bytes[at] = static_cast<char>((at * 31 + seed * 7 + at / 4096) & 0xff);
  return bytes;
}

std::string Compressed(const std::string& bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
            Z_DEFAULT_COMPRESSION);
  out.resize(length);
  return out;
}

class Win32LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tests_dir_ = fs::path(platform::ProgramFilePath()).parent_path();
    root_ = fs::temp_directory_path() / "pelagrove-limits";
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A small sound image, made by util-linux's mkfs.cramfs on the build machine.
  std::string TinyImage() const { return ReadFile(tests_dir_ / "tiny.dump"); }
  fs::path Tool(const char* name) const { return tests_dir_ / "wine-data" / "tools" / name; }

  // GO in a program folder with the tools that ship, its script never started.
  GoOutcome Go(const fs::path& old_dump, const fs::path& skin) {
    const fs::path program = root_ / "program";
    fs::create_directories(program);
    for (const char* tool : {"cramfsck.exe", "mkcramfs.exe"})
      fs::copy_file(Tool(tool), program / tool, fs::copy_options::overwrite_existing);
    FakeStarter starter;
    return RunGo(platform::NarrowPath(program) + "\\", platform::NarrowPath(old_dump),
                 platform::NarrowPath(root_ / "new.dump"), platform::NarrowPath(skin), starter);
  }

  fs::path tests_dir_, root_;
};

// An old dump past 4 GiB whose first bytes are a sound image: refused for its length, however
// the length looks modulo 4 GiB, and before the bytes past the image are read.
struct HugeDump {
  const char* name;
  bool uimage;  // the image behind a uImage header that gives the image's size as its data's
  std::function<std::uint64_t(std::uint64_t image)> length;  // of the whole file
};

void PrintTo(const HugeDump& dump, std::ostream* out) { *out << dump.name; }

class HugeDumpTest : public Win32LimitsTest, public ::testing::WithParamInterface<HugeDump> {};

TEST_P(HugeDumpTest, go_refuses_it_for_its_length_and_writes_nothing) {
  const HugeDump& dump = GetParam();
  const std::string image = TinyImage();
  ASSERT_FALSE(image.empty());
  std::string head = image;
  if (dump.uimage) {
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(image.size())));
    head = cramfs::EncodeUImageHeader(cramfs::UImageHeader(),
                                      static_cast<std::uint32_t>(image.size()), crc) +
           image;
  }
  const std::uint64_t length = dump.length(image.size());
  const fs::path old_dump = root_ / "old.dump";
  ASSERT_TRUE(MakeSparseFile(old_dump, length, {{0, head}}));
  WriteFile(root_ / "skin" / "menu.png", "skin");

  const GoOutcome outcome = Go(old_dump, root_ / "skin");
  const std::string why =
      dump.uimage ? "its uImage header gives " + std::to_string(image.size()) +
                        " bytes of data, but the file holds " + std::to_string(length - 64) +
                        " after the header"
                  : "the " + std::to_string(length - image.size()) +
                        " bytes after its file system make it larger than the 4 GiB this program "
                        "writes";
  ASSERT_EQ(LogLines(outcome.outcome).size(), 1u);
  EXPECT_EQ(LogLines(outcome.outcome)[0],
            "Old-Dump: " + platform::NarrowPath(old_dump) + " is not a cramfs image: " + why + ".");
  EXPECT_FALSE(outcome.conversion);
  EXPECT_FALSE(fs::exists(root_ / "new.dump.staged"));
  EXPECT_FALSE(fs::exists(root_ / "program" / "run.bat"));
}

INSTANTIATE_TEST_SUITE_P(
    EachLength, HugeDumpTest,
    ::testing::Values(
        HugeDump{"one_byte_past_4_gib", false, [](std::uint64_t) { return k4GiB + 1; }},
        // Taken modulo 4 GiB, the length is the image's: a dump without a tail.
        HugeDump{"the_image_and_4_gib_of_zeros", false,
                 [](std::uint64_t image) { return k4GiB + image; }},
        // Read through before the refusal, this would take hours.
        HugeDump{"a_terabyte", false,
                 [](std::uint64_t image) { return (std::uint64_t{1} << 40) + image; }},
        // Taken modulo 4 GiB, the data after the header is what the header gives, CRC and all.
        HugeDump{"a_uimage_whose_data_size_is_the_rest_modulo_4_gib", true,
                 [](std::uint64_t image) { return 64 + image + k4GiB; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A skin file past 2 GiB or past 4 GiB is far too large for cramfs, however its length looks
// in 32 bits.
TEST_F(Win32LimitsTest, go_refuses_a_skin_file_past_2_or_4_gib_by_its_whole_length) {
  const fs::path old_dump = root_ / "old.dump";
  WriteFile(old_dump, TinyImage());
  for (const std::uint64_t size : {k2GiB + 1, k4GiB + 5}) {
    const fs::path skin = root_ / ("skin" + std::to_string(size));
    fs::create_directories(skin);
    ASSERT_TRUE(MakeSparseFile(skin / "big.png", size, {{0, "\x89PNG"}}));
    const GoOutcome outcome = Go(old_dump, skin);
    ASSERT_EQ(LogLines(outcome.outcome).size(), 1u) << size;
    EXPECT_EQ(LogLines(outcome.outcome)[0],
              "Skin-Dir: " + platform::NarrowPath(skin) +
                  "\\big.png is 16 MiB or larger; a cramfs image cannot hold it.");
    EXPECT_FALSE(outcome.conversion);
  }
}

// The packer that ships takes a file of the largest size cramfs holds and names every larger one
// by its whole length, writing nothing.
TEST_F(Win32LimitsTest, mkcramfs_packs_the_largest_file_and_names_each_larger_one_by_its_length) {
  for (const std::uint64_t size :
       {std::uint64_t{cramfs::kLargestSize}, std::uint64_t{1} << 24, k2GiB + 1, k4GiB + 5}) {
    const fs::path tree = root_ / ("tree" + std::to_string(size));
    const fs::path image = root_ / ("image" + std::to_string(size) + ".dump");
    fs::create_directories(tree);
    ASSERT_TRUE(MakeSparseFile(tree / "big.bin", size, {{0, "head"}}));
    const ToolRun packed =
        RunTool(Tool("mkcramfs.exe"), L"-q " + Quoted(tree) + L" " + Quoted(image));
    if (size > cramfs::kLargestSize) {
      EXPECT_EQ(packed.status, DWORD{1}) << size;
      EXPECT_NE(packed.output.find("big.bin is " + std::to_string(size) +
                                   " bytes; a cramfs image holds files of at most 16777215"),
                std::string::npos)
          << packed.output;
      EXPECT_FALSE(fs::exists(image)) << size;
      continue;
    }
    ASSERT_EQ(packed.status, DWORD{0}) << packed.output;
    cramfs::Image read;
    std::string err, data;
    ASSERT_TRUE(read.Open(image, &err)) << err;
    ASSERT_EQ(read.entries().size(), 2u);
    ASSERT_TRUE(read.ReadData(read.entries()[1], &data, &err)) << err;
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(data.substr(0, 4), "head");
    EXPECT_EQ(data.find_first_not_of('\0', 4), std::string::npos);
  }
}

// An image made by hand: a root folder holding one file, "f", with no CRC, so that opening it
// reads the superblock, the listing and the blocks it names, and no more.
struct Crafted {
  std::uint64_t file_size = 0;
  std::vector<Piece> pieces;
  std::uint32_t image_size = 0;  // as the superblock gives it
  std::string data;              // of "f", when the image is sound
};

constexpr std::uint32_t kListingEnd = cramfs::kSuperblockSize + 16;

Crafted OneFileImage(std::uint32_t image_size, std::uint32_t flags, std::uint32_t size,
                     std::uint32_t offset) {
  const cramfs::ByteOrder order{false};
  std::string head(kListingEnd, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(head.data());
  order.PutWord(cramfs::kMagic, bytes);
  order.PutWord(image_size, bytes + 4);
  order.PutWord(flags, bytes + 8);
  head.replace(16, cramfs::kSignature.size(), cramfs::kSignature);
  head.replace(48, cramfs::kDefaultName.size(), cramfs::kDefaultName);
  cramfs::Inode root, file;
  root.mode = 040755;
  root.size = 16;
  root.offset = cramfs::kSuperblockSize;
  file.mode = 0100644;
  file.size = size;
  file.name_units = 1;
  file.offset = offset;
  order.Encode(root, bytes + 64);
  order.Encode(file, bytes + cramfs::kSuperblockSize);
  head[cramfs::kSuperblockSize + cramfs::kInodeSize] = 'f';
  Crafted crafted;
  crafted.file_size = image_size;
  crafted.pieces = {{0, head}};
  crafted.image_size = image_size;
  return crafted;
}

constexpr std::uint32_t kPlainFlags = cramfs::kFlagSortedDirs | cramfs::kFlagHoles;
constexpr std::uint32_t kExtendedFlags = kPlainFlags | cramfs::kFlagExtBlockPointers;

// A file of the largest size, its block table at the largest offset an inode holds: every block
// a hole but the last, compressed after the table.
Crafted LargestFileAtLargestOffset(std::uint32_t image_size) {
  constexpr auto offset = static_cast<std::uint32_t>(cramfs::kLargestOffset);
  constexpr std::uint32_t blocks = cramfs::BlockCount(cramfs::kLargestSize, 4096);
  const std::string last = Pattern(cramfs::kLargestSize - (blocks - 1) * 4096, 1);
  const std::string stored = Compressed(last);
  const std::uint32_t table_end = offset + 4 * blocks;
  std::vector<std::uint32_t> table(blocks, table_end);
  table.back() = table_end + static_cast<std::uint32_t>(stored.size());
  if (image_size == 0) image_size = static_cast<std::uint32_t>(cramfs::RoundUp(table.back(), 4096));
  Crafted crafted = OneFileImage(image_size, kPlainFlags, cramfs::kLargestSize, offset);
  crafted.pieces.push_back({offset, LittleEndianWords(table)});
  crafted.pieces.push_back({table_end, stored});
  crafted.data = std::string((blocks - 1) * 4096, '\0') + last;
  return crafted;
}

// Three uncompressed blocks at direct pointers: at 2 GiB, where a signed 32-bit offset turns
// negative, at 3 GiB, and at `last`.
Crafted DirectBlocksPast2GiB(std::uint64_t last) {
  const std::uint64_t starts[] = {k2GiB, 3 * (k4GiB / 4), last};
  std::vector<std::uint32_t> table;
  Crafted crafted = OneFileImage(0xfffff000, kExtendedFlags, 3 * 4096, kListingEnd);
  for (unsigned block = 0; block < 3; ++block) {
    const std::string bytes = Pattern(4096, block + 2);
    table.push_back(static_cast<std::uint32_t>(starts[block] >> cramfs::kDirectShift) |
                    cramfs::kBlockDirect | cramfs::kBlockUncompressed);
    crafted.pieces.push_back({starts[block], bytes});
    crafted.data += bytes;
  }
  crafted.pieces.push_back({kListingEnd, LittleEndianWords(table)});
  return crafted;
}

struct LargeImage {
  const char* name;
  std::function<Crafted()> make;
  const char* says;  // a part of the refusal; "" when the image is sound and "f" reads back
};

void PrintTo(const LargeImage& image, std::ostream* out) { *out << image.name; }

class LargeImageTest : public Win32LimitsTest, public ::testing::WithParamInterface<LargeImage> {};

TEST_P(LargeImageTest, is_read_at_the_format_limits_and_refused_past_them) {
  const Crafted crafted = GetParam().make();
  const fs::path path = root_ / "large.dump";
  ASSERT_TRUE(MakeSparseFile(path, crafted.file_size, crafted.pieces));
  cramfs::Image image;
  std::string err, data;
  const bool read = image.Open(path, &err) && image.entries().size() == 2 &&
                    image.ReadData(image.entries()[1], &data, &err);
  if (*GetParam().says) {
    EXPECT_FALSE(read);
    EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
    return;
  }
  ASSERT_TRUE(read) << err;
  EXPECT_EQ(image.image_size(), crafted.image_size);
  EXPECT_EQ(image.file_size(), crafted.file_size);
  EXPECT_TRUE(data == crafted.data) << data.size() << " bytes read";
}

INSTANTIATE_TEST_SUITE_P(
    EachLimit, LargeImageTest,
    ::testing::Values(
        LargeImage{"the_largest_file_at_the_largest_offset",
                   [] { return LargestFileAtLargestOffset(0); }, ""},
        LargeImage{"the_largest_file_whose_table_runs_past_the_image",
                   [] { return LargestFileAtLargestOffset(0x10000000); },
                   "the data of \"/f\" is not in blocks of any usual size"},
        LargeImage{"the_largest_size_a_superblock_gives",
                   [] { return OneFileImage(0xffffffff, kPlainFlags, 0, 0); }, ""},
        LargeImage{"the_largest_size_a_superblock_gives_in_a_file_a_byte_shorter",
                   [] {
                     Crafted crafted = OneFileImage(0xffffffff, kPlainFlags, 0, 0);
                     crafted.file_size = 0xfffffffe;
                     return crafted;
                   },
                   "the superblock gives an image of 4294967295 bytes, but the file holds only "
                   "4294967294"},
        LargeImage{"direct_blocks_past_2_gib_up_to_the_image_end",
                   [] { return DirectBlocksPast2GiB(0xffffe000); }, ""},
        // In 32 bits its end would wrap round to 4092.
        LargeImage{"a_direct_block_that_would_end_past_4_gib",
                   [] { return DirectBlocksPast2GiB(0xfffffffc); },
                   "the data of \"f\" has a block outside the image or out of order"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a file stored uncompressed takes in the image: its block table, its bytes, their
// alignment to 4 bytes.
std::uint64_t UncompressedFootprint(std::uint32_t size) {
  return 4ull * cramfs::BlockCount(size, 4096) + cramfs::RoundUp(size, 4);
}

// The packer that ships makes an image of about 256 MiB whose last file starts at the largest
// offset an inode holds, its blocks stored uncompressed (extended block pointers) so that no
// time goes on compression. Its memory stays near what it holds in flight: at most 64 jobs of
// 64 blocks of 4 KiB ahead of the writer (16 MiB), a job's input on each thread (256 KiB each),
// and one file's blocks gathered for its table (16 MiB), with the process's own besides: far
// within the 2 GiB of a 32-bit process, and far below the image it writes.
TEST_F(Win32LimitsTest, mkcramfs_packs_an_image_to_the_largest_offset_in_bounded_memory) {
  const fs::path tree = root_ / "tree";
  const fs::path image = root_ / "largest.dump";
  constexpr int kFull = 15;  // files of the largest size, then one to fill, then the last
  std::vector<std::uint32_t> sizes(kFull, cramfs::kLargestSize);
  const std::uint64_t data_start = cramfs::kSuperblockSize + (kFull + 2) * 16;
  const std::uint64_t left =
      cramfs::kLargestOffset - data_start - kFull * UncompressedFootprint(cramfs::kLargestSize);
  std::uint32_t filler = cramfs::kLargestSize;
  while (filler > 0 && UncompressedFootprint(filler) > left) --filler;
  ASSERT_EQ(UncompressedFootprint(filler), left);
  sizes.push_back(filler);
  sizes.push_back(64 * 1024);

  cramfs::Attributes attributes;
  attributes.format.flags |= cramfs::kFlagExtBlockPointers;
  const std::string pattern = Pattern(cramfs::kLargestSize, 0);
  for (std::size_t file = 0; file < sizes.size(); ++file) {
    const std::string name = "f" + std::string(file < 10 ? "0" : "") + std::to_string(file);
    std::string bytes = pattern.substr(0, sizes[file]);
    bytes.replace(0, name.size(), name);  // no two files the same, so none are shared
    WriteFile(tree / name, bytes);
    attributes.entries[name] = {
        0100644, 0, 0, sizes[file], "", std::string(cramfs::BlockCount(sizes[file], 4096), 'u'),
        {}};
  }
  WriteFile(cramfs::AttributesPathOf(tree), cramfs::WriteAttributes(attributes));

  SIZE_T peak = 0;
  const ToolRun packed = RunTool(
      Tool("mkcramfs.exe"), L"-q " + Quoted(tree) + L" " + Quoted(image),
      [&peak](HANDLE process) {
        PROCESS_MEMORY_COUNTERS counters = {};
        if (::GetProcessMemoryInfo(process, &counters, sizeof counters))
          peak = std::max({peak, counters.PeakPagefileUsage, counters.PagefileUsage});
      },
      280000);
  ASSERT_EQ(packed.status, DWORD{0}) << packed.output;
  EXPECT_EQ(packed.output, "");
  std::cout << "mkcramfs.exe committed at most " << (peak >> 20) << " MiB\n";
  EXPECT_GT(peak, SIZE_T{0}) << "the memory of the pack could not be read";
  EXPECT_LT(peak, SIZE_T{128} << 20);

  cramfs::Image read;
  std::string err, data;
  ASSERT_TRUE(read.Open(image, &err)) << err;
  EXPECT_GT(read.image_size(), cramfs::kLargestOffset);
  const cramfs::Entry& last = read.entries().back();
  EXPECT_EQ(last.name, "f16");
  EXPECT_EQ(last.offset, cramfs::kLargestOffset);
  ASSERT_TRUE(read.ReadData(last, &data, &err)) << err;
  EXPECT_TRUE(data == ReadFile(tree / "f16"));
}

}  // namespace
