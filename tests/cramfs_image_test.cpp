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
  for (const std::string options : {"-N big", "-p", "-N big -p"}) {
    const std::string image = dir / "other.dump";
    ASSERT_EQ(MakeImage(dir.path() / "tree", image, options), "");
    const CramfsImageCheck check = CheckCramfsImage(image);
    EXPECT_EQ(check.problem, std::nullopt) << options;
    EXPECT_EQ(check.entries, static_cast<std::uint64_t>(entries)) << options;
  }
}

struct BadImage {
  const char* name;
  std::function<void(const fs::path& good, const fs::path& bad)> make;
  std::string problem;
};

void PrintTo(const BadImage& bad, std::ostream* out) { *out << bad.name; }

class BadImageTest : public CramfsImageTest, public ::testing::WithParamInterface<BadImage> {};

TEST_P(BadImageTest, is_named_a_problem_and_left_as_it_was) {
  const fs::path bad = dir.path() / "bad.dump";
  GetParam().make(dir.path() / "good.dump", bad);
  const std::string before = ReadFile(bad);
  const CramfsImageCheck check = CheckCramfsImage(bad.string());
  EXPECT_EQ(check.problem, GetParam().problem);
  EXPECT_EQ(ReadFile(bad), before);
}

std::string Changed(std::string bytes, size_t at, char value) {
  bytes.at(at) = value;
  return bytes;
}

const std::string kNoSuperblock =
    "no cramfs superblock (magic and \"Compressed ROMFS\") at its start or at byte 512";

INSTANTIATE_TEST_SUITE_P(
    EachFault, BadImageTest,
    ::testing::Values(
        BadImage{"random_bytes",
                 [](const fs::path&, const fs::path& bad) {
                   std::string bytes;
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
                   bytes[bytes.size() / 2] ^= 0x01;
                   WriteFile(bad, bytes);
                 },
                 "its CRC does not match: the image is damaged"},
        BadImage{"missing", [](const fs::path&, const fs::path&) {},
                 "cannot read it: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
