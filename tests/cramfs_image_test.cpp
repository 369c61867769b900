/*
 * Checks what CheckCramfsImage reports for cramfs dumps in plain, big-endian, boot-block,
 * uImage-framed and tailed form, and for damaged ones. Before each test the fixture builds a small
 * tree and packs it into good.dump, which the tests check directly or turn into further dumps in
 * the same temporary folder. Sound dumps are compared by size, entry count and placement. Damaged
 * ones go through one parameterised test, where a case's function writes bad.dump and the exact
 * problem text is expected, with the file's bytes unchanged afterwards.
 */
#include "script/cramfs_image.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/cramfs_fixture.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

class CramfsImageTest : public ::testing::Test {
 public:
  void SetUp() override {
    entries = MakeDeviceTree(dir.path() / "tree");
    // MakeImage gives an empty string on success and otherwise a text that the failure prints. A
    // fatal failure here keeps the test body from running without its image.
    ASSERT_EQ(MakeImage(dir.path() / "tree", dir / "good.dump"), "");
  }

  TempDir dir;
  int entries = 0;
};

TEST_F(CramfsImageTest, a_sound_image_gives_its_size_and_entries) {
  const CramfsImageCheck check = CheckCramfsImage(dir / "good.dump");
  EXPECT_EQ(check.problem, std::nullopt);
  EXPECT_EQ(check.size, fs::file_size(dir / "good.dump"));
  EXPECT_EQ(check.entries, static_cast<std::uint64_t>(entries));
}

TEST_F(CramfsImageTest, big_endian_and_boot_block_images_are_sound_too) {
  // The options change the image's format but not the tree, so the entry count from SetUp holds
  // for each of them.
  for (const std::string options : {"-N big", "-p", "-N big -p"}) {
    const std::string image = dir / "other.dump";
    ASSERT_EQ(MakeImage(dir.path() / "tree", image, options), "");
    const CramfsImageCheck check = CheckCramfsImage(image);
    EXPECT_EQ(check.problem, std::nullopt) << options;
    EXPECT_EQ(check.entries, static_cast<std::uint64_t>(entries)) << options;
  }
}

// Where the image lies in the dump and where the bytes kept at its end start, for GO's check of
// the room a skin has.
TEST_F(CramfsImageTest, a_dump_behind_a_uimage_header_or_with_a_tail_is_sound_and_placed) {
  const std::string image = ReadFile(dir / "good.dump");
  struct Case {
    const char* name;
    std::string dump;
    // Both are offsets from the start of the dump, so a uImage header's 64 bytes count in them. A
    // kept_at of 0 means that nothing is kept, as when the tail is one repeated byte. With the
    // 4096-byte image, a header and ten fill bytes, the kept bytes start at 64 + 4096 + 10 = 4170.
    std::uint64_t image_start, kept_at;
  };
  const Case cases[] = {
      {"uimage_header", WithUImageHeader(image), 64, 0},
      {"erased_flash", image + std::string(8192, '\xff'), 0, 0},
      {"zeros", image + std::string(100, '\0'), 0, 0},
      {"settings_block", image + SettingsTail(5000), 0, 4096 + 5000},
      {"uimage_and_settings", WithUImageHeader(image + SettingsTail(10)), 64, 64 + 4096 + 10},
      {"the_real_camera_dump", ReadFile(kRealUImageDump), 64, 0},
  };
  for (const Case& c : cases) {
    WriteFile(dir.path() / "framed.dump", c.dump);
    const CramfsImageCheck check = CheckCramfsImage(dir / "framed.dump");
    EXPECT_EQ(check.problem, std::nullopt) << c.name;
    // The size is the whole dump's, header and tail included: for erased_flash it is 4096 + 8192 =
    // 12288, not the image's 4096.
    EXPECT_EQ(check.size, c.dump.size()) << c.name;
    EXPECT_EQ(check.image_start, c.image_start) << c.name;
    EXPECT_EQ(check.kept_at, c.kept_at) << c.name;
    EXPECT_TRUE(LooksLikeCramfsImage(dir / "framed.dump")) << c.name;
  }
  EXPECT_EQ(CheckCramfsImage(kRealUImageDump.string()).entries, 43u);
}

struct BadImage {
  const char* name;
  // Writes the damaged dump to `bad`, from `good` where the case needs it. It may also write
  // nothing, which is how the missing file is tested.
  std::function<void(const fs::path& good, const fs::path& bad)> make;
  // The whole expected text. Marks in braces stand for CRCs that are known only once the dump is
  // made; the test fills them in.
  std::string problem;
};

// GoogleTest finds this through the namespace of BadImage and prints the case's name instead of
// the object's raw bytes.
void PrintTo(const BadImage& bad, std::ostream* out) { *out << bad.name; }

class BadImageTest : public CramfsImageTest, public ::testing::WithParamInterface<BadImage> {};

TEST_P(BadImageTest, is_named_a_problem_and_left_as_it_was) {
  const fs::path bad = dir.path() / "bad.dump";
  GetParam().make(dir.path() / "good.dump", bad);
  const std::string before = ReadFile(bad);
  const CramfsImageCheck check = CheckCramfsImage(bad.string());
  // A bad uImage header's CRCs, as it gives them and as its bytes and data have them, reckoned
  // here.
  std::string problem = GetParam().problem;
  // A shorter file, such as the seven bytes of the text case, has no full header, and substr(64)
  // would throw on it.
  if (before.size() >= 64) {
    std::string header = before.substr(0, 64);
    // A uImage header's CRC is reckoned with its own field as zero. This is done on a copy, so the
    // CRC given in the file can still be read from `before`.
    PutBigEndian(header, 4, 0);
    const std::pair<std::string, std::uint32_t> crcs[] = {
        {"{given_header_crc}", BigEndianAt(before, 4)},
        {"{header_crc}", Crc32(header)},
        {"{given_data_crc}", BigEndianAt(before, 24)},
        {"{data_crc}", Crc32(before.substr(64))}};
    for (const auto& [mark, crc] : crcs) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08x", crc);
      // The opening brace is part of the mark, so "{header_crc}" is not found inside
      // "{given_header_crc}". Only the first place is replaced, so a text may hold each mark once.
      if (const std::size_t at = problem.find(mark); at != std::string::npos)
        problem.replace(at, mark.size(), text);
    }
  }
  EXPECT_EQ(check.problem, problem);
  EXPECT_EQ(ReadFile(bad), before);
}

std::string Changed(std::string bytes, size_t at, char value) {
  bytes.at(at) = value;
  return bytes;
}

const std::string kNoSuperblock =
    "no cramfs superblock (magic and \"Compressed ROMFS\") at its start or at byte 512";

// The good image behind a uImage header whose field `change` changes, the header's own CRC
// made right again unless `remake_crc` is false.
std::function<void(const fs::path&, const fs::path&)> Framed(
    std::function<void(std::string&)> change, bool remake_crc = true) {
  // Captures by copy, because the returned function runs long after Framed's parameters are gone.
  return [=](const fs::path& good, const fs::path& bad) {
    std::string dump = WithUImageHeader(ReadFile(good));
    change(dump);
    // Must follow the change. With the header's CRC right again, the check gets past it to the
    // field or data at fault; left stale, the header CRC itself is the fault reported. The data
    // CRC is not remade, so a flipped data byte still shows.
    if (remake_crc) RemakeHeaderCrc(dump);
    WriteFile(bad, dump);
  };
}

INSTANTIATE_TEST_SUITE_P(
    EachFault, BadImageTest,
    ::testing::Values(
        BadImage{"random_bytes",
                 [](const fs::path&, const fs::path& bad) {
                   std::string bytes;
                   // A fixed formula gives the same bytes on each run: 0, 138, 25 and so on, all
                   // below 251.
                   for (int i = 0; i < 8192; ++i) bytes += static_cast<char>((i * 7919) % 251);
                   WriteFile(bad, bytes);
                 },
                 kNoSuperblock},
        BadImage{"text", [](const fs::path&, const fs::path& bad) { WriteFile(bad, "a dump?\n"); },
                 kNoSuperblock},
        BadImage{"empty", [](const fs::path&, const fs::path& bad) { WriteFile(bad, ""); },
                 kNoSuperblock},
        BadImage{"magic_without_signature",
                 [](const fs::path& good, const fs::path& bad) {
                   // Byte 20 is the fifth of the signature, which starts at byte 16, so the magic
                   // before it stays right and only the signature fails.
                   WriteFile(bad, Changed(ReadFile(good), 20, 'X'));
                 },
                 kNoSuperblock},
        BadImage{"truncated",
                 [](const fs::path& good, const fs::path& bad) {
                   WriteFile(bad, ReadFile(good).substr(0, 1000));
                 },
                 "the superblock gives an image of 4096 bytes, but the file holds only 1000"},
        BadImage{"one_flipped_byte",
                 [](const fs::path& good, const fs::path& bad) {
                   std::string bytes = ReadFile(good);
                   // Flips one bit at offset 2048 of 4096, well past the superblock, so the CRC is
                   // what finds it.
                   bytes[bytes.size() / 2] ^= 0x01;
                   WriteFile(bad, bytes);
                 },
                 "its CRC does not match: the image is damaged"},
        BadImage{"missing", [](const fs::path&, const fs::path&) {},
                 "cannot read it: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The dump around the image: a uImage header and a tail.
INSTANTIATE_TEST_SUITE_P(
    EachFrameFault, BadImageTest,
    ::testing::Values(
        BadImage{"uimage_header_cut_short",
                 [](const fs::path& good, const fs::path& bad) {
                   // The first 40 bytes still hold the uImage magic, so the file is named a cut
                   // header and not a dump without a superblock.
                   WriteFile(bad, WithUImageHeader(ReadFile(good)).substr(0, 40));
                 },
                 "its uImage header is cut short: the file holds 40 of its 64 bytes"},
        BadImage{"uimage_header_crc_wrong",
                 Framed([](std::string& d) { PutBigEndian(d, 4, 0x0badc0de); }, false),
                 "its uImage header CRC is 0x0badc0de, but the header's bytes give {header_crc}"},
        BadImage{"uimage_header_field_changed_under_its_crc",
                 Framed([](std::string& d) { d[28] = 9; }, false),
                 "its uImage header CRC is {given_header_crc}, but the header's bytes give "
                 "{header_crc}"},
        BadImage{"uimage_data_crc_wrong",
                 Framed([](std::string& d) { PutBigEndian(d, 24, 0x12345678); }),
                 "its uImage data CRC is 0x12345678, but the data gives {data_crc}"},
        BadImage{"uimage_data_changed_under_its_crc",
                 Framed([](std::string& d) { d[64 + 2000] ^= 0x10; }),
                 "its uImage data CRC is {given_data_crc}, but the data gives {data_crc}"},
        BadImage{"uimage_data_size_past_the_file",
                 Framed([](std::string& d) { PutBigEndian(d, 12, 0xfffffff0); }),
                 "its uImage header gives 4294967280 bytes of data, but the file holds 4096 "
                 "after the header"},
        BadImage{"uimage_data_size_short_of_the_file",
                 Framed([](std::string& d) { PutBigEndian(d, 12, 4000); }),
                 "its uImage header gives 4000 bytes of data, but the file holds 4096 after the "
                 "header"},
        BadImage{"uimage_data_no_cramfs",
                 [](const fs::path&, const fs::path& bad) {
                   WriteFile(bad, WithUImageHeader(std::string(5000, 'k')));
                 },
                 kNoSuperblock + " of its uImage data"},
        BadImage{"uimage_data_cut_inside_the_image",
                 [](const fs::path& good, const fs::path& bad) {
                   // The image is cut before it is framed, so the header's size and CRCs fit the
                   // 1000 bytes and the fault is found in the cramfs superblock's size.
                   WriteFile(bad, WithUImageHeader(ReadFile(good).substr(0, 1000)));
                 },
                 "the superblock gives an image of 4096 bytes, but its uImage data holds only "
                 "1000"},
        BadImage{"tail_kept_past_the_bound",
                 [](const fs::path& good, const fs::path& bad) {
                   // The run of 0xff ends at 4096 + 4 = 4100, and from there 16777217 bytes would
                   // have to be kept, one more than 16 MiB. The message counts the whole tail,
                   // 16777221.
                   WriteFile(bad, ReadFile(good) + std::string(4, '\xff') +
                                      std::string((16 << 20) + 1, 'x'));
                 },
                 "the 16777221 bytes after its file system are not one repeated byte from offset "
                 "4100 on, and more than the 16 MiB this program keeps of such bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
