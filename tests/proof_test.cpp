// The proof that a new dump is the old one plus the skin, on real images: the old one made by
// mkfs.cramfs, the new one by the project's tools from a tree that a case spoils first.
#include "script/proof.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/cramfs_fixture.h"
#include "tests/extended_image.h"
#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kBin = PELAGROVE_BIN_DIR;

class ProofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeRichImage(dir.path() / "tree", old_dump), "");
    WriteFile(skin / "skin.png", "new skin");
    WriteFile(skin / "added.png", "added");
    WriteFile(skin / "new/deep.png", "deep");
  }

  // Unpacks, copies the skin as the script does, lets `spoil` change the tree, packs.
  void Convert(const std::function<void(const fs::path& work)>& spoil = nullptr) {
    ASSERT_EQ(RunShell(ShellQuote((kBin / "cramfsck").string()) + " -x " + ShellQuote(work) +
                       " " + ShellQuote(old_dump))
                  .status,
              0);
    fs::copy(skin, fs::path(work) / "usr/gp2x",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (spoil) spoil(work);
    const CommandResult packed = RunShell(ShellQuote((kBin / "mkcramfs.exe").string()) + " -q " +
                                          ShellQuote(work) + " " + ShellQuote(new_dump));
    ASSERT_EQ(packed.status, 0) << packed.output;
  }

  Proof Prove() {
    std::vector<SkinFile> files;
    std::string err;
    EXPECT_TRUE(ListSkinFiles(skin.string(), &files, &err)) << err;
    return ProveNewDump(old_dump, new_dump, files);
  }

  TempDir dir;
  const std::string old_dump = dir / "old.dump";
  const std::string new_dump = dir / "new.dump";
  const std::string work = dir / "work";
  const fs::path skin = dir.path() / "skin";
};

TEST_F(ProofTest, a_true_conversion_is_proven_and_counted) {
  Convert();
  const Proof proof = Prove();
  EXPECT_EQ(proof.fault, "");
  EXPECT_EQ(proof.size, fs::file_size(new_dump));
  // The old dump's 20 entries and the skin's added.png, new and new/deep.png; skin.png replaced.
  EXPECT_EQ(proof.entries, 23u);
  EXPECT_EQ(proof.from_skin, 4u);
}

struct Spoiled {
  const char* name;
  std::function<void(const fs::path& work)> spoil;
  const char* fault;
};

void PrintTo(const Spoiled& spoiled, std::ostream* out) { *out << spoiled.name; }

class SpoiledTest : public ProofTest, public ::testing::WithParamInterface<Spoiled> {};

TEST_P(SpoiledTest, names_the_first_difference) {
  Convert(GetParam().spoil);
  EXPECT_EQ(Prove().fault, GetParam().fault);
}

// Replaces the line of the attributes file that starts with `start`; "" removes it.
void EditAttributes(const fs::path& work, const std::string& start, const std::string& line) {
  std::string text = ReadFile(work / ".cramfs-attributes");
  const std::size_t at = text.find("\n" + start);
  ASSERT_NE(at, std::string::npos) << start;
  const std::size_t end = text.find('\n', at + 1);
  if (line.empty())
    text.erase(at, end - at);
  else
    text.replace(at + 1, end - at - 1, line);
  WriteFile(work / ".cramfs-attributes", text);
}

INSTANTIATE_TEST_SUITE_P(
    EachFault, SpoiledTest,
    ::testing::Values(
        Spoiled{"a_skin_file_emptied",
                [](const fs::path& w) { WriteFile(w / "usr/gp2x/added.png", ""); },
                "usr/gp2x/added.png differs from the skin"},
        Spoiled{"a_skin_file_dropped",
                [](const fs::path& w) { fs::remove(w / "usr/gp2x/new/deep.png"); },
                "usr/gp2x/new/deep.png from the skin is missing from the new dump"},
        Spoiled{"a_file_added", [](const fs::path& w) { WriteFile(w / "etc/extra", "x"); },
                "etc/extra is in the new dump, but neither in the old dump nor in the skin"},
        Spoiled{"an_old_file_changed",
                [](const fs::path& w) { WriteFile(w / "root/secret", "only root reads thiS"); },
                "root/secret differs from the old dump"},
        Spoiled{"a_device_node_lost",
                [](const fs::path& w) {
                  EditAttributes(w, "entry 20644 0 0 1088 dev/ttyS0", "");
                },
                "dev/ttyS0 of the old dump is missing from the new dump"},
        Spoiled{"a_setuid_bit_lost",
                [](const fs::path& w) {
                  EditAttributes(w, "entry 104755 500 60", "entry 100755 500 60 18 bin/su");
                },
                "bin/su has another mode, owner or group in the new dump"},
        Spoiled{"a_replaced_file_owned_anew",
                [](const fs::path& w) {
                  EditAttributes(w, "entry 100644 0 0 6008 usr/gp2x/skin.png",
                                 "entry 100600 0 0 6008 usr/gp2x/skin.png");
                },
                "usr/gp2x/skin.png has another mode, owner or group than the file it replaces"},
        Spoiled{"another_edition",
                [](const fs::path& w) {
                  EditAttributes(w, "format ", "format little 0 4096 3 9 Compressed");
                },
                "the new dump differs from the old one in its edition"},
        Spoiled{"a_link_turned_into_a_file",
                [](const fs::path& w) {
                  fs::remove(w / "usr/su");
                  WriteFile(w / "usr/su", "../bin/su");
                },
                "usr/su is of another kind in the new dump"}),
    [](const auto& info) { return std::string(info.param.name); });

// An old dump with extended block pointers: kept files must keep how each block is stored.
TEST_F(ProofTest, a_kept_file_must_keep_how_its_blocks_are_stored) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& work)> spoil;
    std::string fault;
  };
  const Case cases[] = {
      {"true", nullptr, ""},
      {"stored_compressed", [](const fs::path& w) { EditAttributes(w, "storage mixed", ""); },
       "mixed stores its blocks otherwise in the new dump than in the old"},
      {"stored_at_other_pointers",
       [](const fs::path& w) { EditAttributes(w, "storage mixed", "storage mixed UcccU"); },
       "mixed stores its blocks otherwise in the new dump than in the old"},
      {"without_holes",
       [](const fs::path& w) {
         EditAttributes(w, "format ", "format little 0 4096 2051 0 Compressed");
       },
       "the new dump differs from the old one in its flags"}};
  for (const Case& c : cases) {
    WriteFile(old_dump, MakeExtendedImage(MixedFiles()));
    fs::remove_all(work);
    fs::remove(new_dump);
    ASSERT_EQ(RunShell(ShellQuote((kBin / "cramfsck").string()) + " -x " + ShellQuote(work) + " " +
                       ShellQuote(old_dump))
                  .status,
              0);
    fs::create_directories(fs::path(work) / "usr");
    fs::copy(skin, fs::path(work) / "usr/gp2x", fs::copy_options::recursive);
    if (c.spoil) c.spoil(work);
    const CommandResult packed = RunShell(ShellQuote((kBin / "mkcramfs.exe").string()) + " -q " +
                                          ShellQuote(work) + " " + ShellQuote(new_dump));
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(Prove().fault, c.fault) << c.name;
  }
}

TEST_F(ProofTest, a_new_dump_that_is_no_image_is_named_so) {
  WriteFile(new_dump, "not an image");
  EXPECT_EQ(Prove().fault.rfind("the new dump is not a sound cramfs image: no cramfs superblock", 0),
            0u);
}

TEST_F(ProofTest, skin_links_inside_the_folder_are_followed_and_outside_refused) {
  fs::create_symlink("skin.png", skin / "alias.png");
  std::vector<SkinFile> files;
  std::string err;
  ASSERT_TRUE(ListSkinFiles(skin.string(), &files, &err)) << err;
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[1].path, "alias.png");
  EXPECT_EQ(ReadFile(files[1].source), "new skin");

  WriteFile(dir.path() / "secret.txt", "host file");
  fs::create_symlink(dir.path() / "secret.txt", skin / "leak.png");
  EXPECT_FALSE(ListSkinFiles(skin.string(), &files, &err));
  EXPECT_EQ(err, (skin / "leak.png").string() + " is a link to " +
                     (dir.path() / "secret.txt").string() + ", outside the skin folder");
}

}  // namespace
