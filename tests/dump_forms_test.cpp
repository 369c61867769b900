// Whole conversions of dumps in the forms real devices ship: the cramfs image behind a uImage
// header (the real camera dump among them), and followed by erased flash, zeros or a settings
// block up to the partition's size. GO with the real starter, runbat and the cramfs tools, until
// the result line; the new dump is then read without the project's reader: its header and tail
// byte by byte, its file system by util-linux's fsck.cramfs and by 7-Zip.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "script/conversion.h"
#include "script/judgement.h"
#include "tests/cramfs_fixture.h"
#include "tests/shell.h"
#include "tests/real_conversion.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kBin = PELAGROVE_BIN_DIR;

struct Form {
  const char* name;
  // The old dump, made of mkfs.cramfs's image of a small tree; null: the real camera dump.
  std::function<std::string(const std::string& image)> make;
  // The new dump's length: the old one's; longer, the image having outgrown a tail of one byte;
  // or the header and the image alone, where the old dump had no tail.
  enum { kSame, kLonger, kImage } size;
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

class DumpFormsTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    fs::create_directories(dumps);
    if (GetParam().make) {
      const fs::path tree = dir.path() / "tree";
      WriteFile(tree / "usr/gp2x/skin.png", "old skin");
      WriteFile(tree / "etc/passwd", "root:x:0:0");
      ASSERT_EQ(MakeImage(tree, old_dump), "");
      WriteFile(old_dump, GetParam().make(ReadFile(old_dump)));
    } else {
      fs::copy_file(kRealUImageDump, old_dump);
    }
    // A skin that grows the image by a block: a file that does not compress.
    std::mt19937 random(5);
    std::string noise(5000, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    WriteFile(skin / "skin.png", noise);
    WriteFile(skin / "theme/colors.cfg", "colors");
    fs::create_directories(base);
    for (const char* tool : {"runbat", "cramfsck", "mkcramfs.exe"})
      fs::copy_file(kBin / tool, base + tool);
  }

  // GO with the real starter, runbat and the tools; the result line.
  std::string Go() { return test_support::ConvertForReal(base, old_dump, new_dump, skin.string()); }

  TempDir dir;
  const fs::path dumps = dir.path() / "dumps";
  const std::string base = (dir.path() / "base/").string();
  const std::string old_dump = dir / "dumps/old.dump";
  const std::string new_dump = dir / "dumps/new.dump";
  const fs::path skin = dir.path() / "skin";
};

// Where the file system starts in a dump, and its length as its little-endian superblock says.
std::size_t ImageStart(const std::string& dump) {
  return BigEndianAt(dump, 0) == 0x27051956 ? 64 : 0;
}
std::size_t ImageSize(const std::string& dump) {
  const std::size_t at = ImageStart(dump) + 4;
  std::size_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(dump.at(at + i));
  return size;
}

TEST_P(DumpFormsTest, go_writes_the_new_dump_in_the_old_ones_form) {
  const std::string line = Go();
  const std::string old_bytes = ReadFile(old_dump), new_bytes = ReadFile(new_dump);
  const std::string longer =
      GetParam().size == Form::kLonger
          ? ", " + std::to_string(new_bytes.size() - old_bytes.size()) +
                " more than the old dump, whose length its file system outgrew;"
          : ",";
  const std::string written = "New dump written: " + new_dump + " (" +
                              std::to_string(new_bytes.size()) + " bytes" + longer + " ";
  EXPECT_EQ(line.substr(0, written.size()), written);
  EXPECT_TRUE(line.ends_with(" from the skin, the rest as in the old dump)")) << line;
  // On the disk: the old dump as it was and the new one, the work folder gone.
  EXPECT_EQ(Snapshot(dumps).size(), 2u);
  EXPECT_FALSE(fs::exists(base + "cramfs"));

  const std::size_t start = ImageStart(old_bytes), end = start + ImageSize(new_bytes);
  ASSERT_EQ(ImageStart(new_bytes), start);
  ASSERT_GT(ImageSize(new_bytes), ImageSize(old_bytes));
  const std::string old_tail = old_bytes.substr(start + ImageSize(old_bytes));
  switch (GetParam().size) {
    case Form::kSame: {
      ASSERT_EQ(new_bytes.size(), old_bytes.size());
      // The run of the tail's first byte gave way to the image; the rest is where it was.
      const std::size_t run = old_tail.find_first_not_of(old_tail[0]);
      const std::string rest = run == std::string::npos ? "" : old_tail.substr(run);
      EXPECT_TRUE(new_bytes.substr(end) ==
                  std::string(new_bytes.size() - end - rest.size(), old_tail[0]) + rest);
      break;
    }
    case Form::kLonger:
    case Form::kImage:
      EXPECT_EQ(new_bytes.size(), end);
      break;
  }
  if (start > 0) {
    std::string header = new_bytes.substr(0, 64);
    const std::string old_header = old_bytes.substr(0, 64);
    EXPECT_EQ(BigEndianAt(header, 12), new_bytes.size() - 64);
    EXPECT_EQ(BigEndianAt(header, 24), Crc32(new_bytes.substr(64)));
    const std::uint32_t header_crc = BigEndianAt(header, 4);
    PutBigEndian(header, 4, 0);
    EXPECT_EQ(header_crc, Crc32(header));
    // Time, load address, entry point, os, arch, type, compression and name: the old ones.
    EXPECT_EQ(header.substr(8, 4) + header.substr(16, 8) + header.substr(28),
              old_header.substr(8, 4) + old_header.substr(16, 8) + old_header.substr(28));
  }

  // The file system part, as other readers see it.
  const fs::path image = dir.path() / "image.cramfs", tree = dir.path() / "unpacked";
  WriteFile(image, new_bytes.substr(start, end - start));
  const CommandResult checked = RunShell("/usr/sbin/fsck.cramfs --extract=" +
                                         ShellQuote(tree.string()) + " " +
                                         ShellQuote(image.string()));
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_TRUE(ReadFile(tree / "usr/gp2x/skin.png") == ReadFile(skin / "skin.png"));
  EXPECT_EQ(ReadFile(tree / "usr/gp2x/theme/colors.cfg"), "colors");
  const CommandResult tested = RunShell("7zz t " + ShellQuote(image.string()));
  EXPECT_EQ(tested.status, 0) << tested.output;
  if (start == 0 && new_bytes.size() > end) {
    // The whole dump too, which fsck.cramfs takes with a warning for what follows the image.
    const CommandResult whole = RunShell("/usr/sbin/fsck.cramfs " + ShellQuote(new_dump));
    EXPECT_EQ(whole.status, 0) << whole.output;
    EXPECT_NE(whole.output.find("file extends past end of filesystem"), std::string::npos)
        << whole.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachForm, DumpFormsTest,
    ::testing::Values(
        Form{"the_real_camera_dump", nullptr, Form::kImage},
        Form{"erased_flash",
             [](const std::string& image) { return image + std::string(4 << 12, '\xff'); },
             Form::kSame},
        Form{"zeros_outgrown",
             [](const std::string& image) { return image + std::string(100, '\0'); },
             Form::kLonger},
        Form{"a_settings_block",
             [](const std::string& image) { return image + SettingsTail(4 << 12); }, Form::kSame},
        Form{"uimage_header_and_a_settings_block",
             [](const std::string& image) {
               return WithUImageHeader(image + SettingsTail(4 << 12));
             },
             Form::kSame}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
