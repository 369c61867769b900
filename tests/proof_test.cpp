// The proof that a new dump is the old one plus the skin, on real images: the old one made by
// mkfs.cramfs, the new one by the project's tools from a tree that a case spoils first.
#include "script/proof.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "cramfs/attributes.h"
#include "tests/cramfs_fixture.h"
#include "tests/extended_image.h"
#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kBin = PELAGROVE_BIN_DIR;

// Each case goes the same way: SetUp makes the old dump and the skin, Convert makes the new dump
// from both, and Prove compares the three. A case may change the old dump or the skin before
// Convert, or the unpacked tree through spoil.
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
    // The tree already has a usr/gp2x/skin.png, and without overwrite_existing the copy would
    // throw on it.
    fs::copy(skin, fs::path(work) / "usr/gp2x",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Spoiling comes after the copy and before packing, so only the new dump goes wrong. The skin
    // folder and the old dump stay as they were, and the proof has true originals to compare with.
    if (spoil) spoil(work);
    const CommandResult packed = RunShell(ShellQuote((kBin / "mkcramfs.exe").string()) + " -q " +
                                          ShellQuote(work) + " " + ShellQuote(new_dump));
    // A spoiled tree must still pack. Otherwise the case would test the packer's refusal and not
    // the proof.
    ASSERT_EQ(packed.status, 0) << packed.output;
  }

  Proof Prove() {
    std::vector<SkinFile> files;
    std::string err;
    // A failed listing marks the test as failed but does not stop it; the proof then runs on
    // whatever files holds.
    EXPECT_TRUE(ListSkinFiles(skin.string(), &files, &err)) << err;
    return ProveNewDump(old_dump, new_dump, files);
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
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
  // The skin has three files, and the fourth entry is its folder new. The sum above is 20 + 3 =
  // 23, since skin.png takes the place of an old entry and adds none.
  EXPECT_EQ(proof.from_skin, 4u);
}

struct Spoiled {
  const char* name;
  std::function<void(const fs::path& work)> spoil;
  // The whole message, compared for equality, so a change of wording in the proof has to be made
  // here too.
  const char* fault;
};

void PrintTo(const Spoiled& spoiled, std::ostream* out) { *out << spoiled.name; }

// ProofTest is already a ::testing::Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class SpoiledTest : public ProofTest, public ::testing::WithParamInterface<Spoiled> {};

TEST_P(SpoiledTest, names_the_first_difference) {
  Convert(GetParam().spoil);
  EXPECT_EQ(Prove().fault, GetParam().fault);
}

// Replaces the line of the attributes file that starts with `start`; "" removes it.
void EditAttributes(const fs::path& work, const std::string& start, const std::string& line) {
  std::string text = ReadFile(cramfs::AttributesPathOf(work));
  // The line break in front ties the match to the start of a line, which also means that the
  // file's first line cannot be found. Only the first match is edited.
  const std::size_t at = text.find("\n" + start);
  ASSERT_NE(at, std::string::npos) << start;
  const std::size_t end = text.find('\n', at + 1);
  // Removal takes the line break before the line and leaves the one after it: in "a\nb\nc\n",
  // removing b erases "\nb" and gives "a\nc\n". Replacement keeps both breaks, so line must not
  // bring its own.
  if (line.empty())
    text.erase(at, end - at);
  else
    text.replace(at + 1, end - at - 1, line);
  WriteFile(cramfs::AttributesPathOf(work), text);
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
                  // The modes in these records are octal: 20644 is a character device with mode
                  // 0644. Its number 1088 is 4 * 256 + 64, major 4 and minor 64.
                  EditAttributes(w, "entry 20644 0 0 1088 dev/ttyS0", "");
                },
                "dev/ttyS0 of the old dump is missing from the new dump"},
        Spoiled{"a_setuid_bit_lost",
                [](const fs::path& w) {
                  // Only the setuid bit, octal 4000, goes from the mode. The search needs just the
                  // start of the line, but the replacement stands for all of it, so size and path
                  // are written out again.
                  EditAttributes(w, "entry 104755 500 60", "entry 100755 500 60 18 bin/su");
                },
                "bin/su has another mode, owner or group in the new dump"},
        Spoiled{"a_replaced_file_owned_anew",
                [](const fs::path& w) {
                  // The content of a replaced file comes from the skin, but its mode and owner
                  // must stay those of the old entry, whatever the skin's file has on disk.
                  EditAttributes(w, "entry 100644 0 0 6008 usr/gp2x/skin.png",
                                 "entry 100600 0 0 6008 usr/gp2x/skin.png");
                },
                "usr/gp2x/skin.png has another mode, owner or group than the file it replaces"},
        Spoiled{"another_edition",
                [](const fs::path& w) {
                  // Only the edition is meant to differ here; the flags, the 3 before it, have a
                  // fault text of their own.
                  EditAttributes(w, "format ", "format little 0 4096 3 9 Compressed");
                },
                "the new dump differs from the old one in its edition"},
        Spoiled{"a_link_turned_into_a_file",
                [](const fs::path& w) {
                  // The link goes first, because opening its name for writing would follow it and
                  // change the file it points to.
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
  // The first case has no spoiling and must pass, which shows that the faults of the others come
  // from their edits and not from the extended image itself.
  const Case cases[] = {
      {"true", nullptr, ""},
      {"stored_compressed", [](const fs::path& w) { EditAttributes(w, "storage mixed", ""); },
       "mixed stores its blocks otherwise in the new dump than in the old"},
      {"stored_at_other_pointers",
       [](const fs::path& w) { EditAttributes(w, "storage mixed", "storage mixed UcccU"); },
       "mixed stores its blocks otherwise in the new dump than in the old"},
      {"without_holes",
       [](const fs::path& w) {
         // 2051 is 2048 + 3: the flag for extended block pointers stays, while the one for holes,
         // 256, is not in the sum.
         EditAttributes(w, "format ", "format little 0 4096 2051 0 Compressed");
       },
       "the new dump differs from the old one in its flags"}};
  for (const Case& c : cases) {
    // Replaces the image that SetUp made. All cases share one folder, so the tree, the attributes
    // and the new dump of the case before are cleared too; a stale dump could otherwise be judged
    // in place of a fresh one.
    WriteFile(old_dump, MakeExtendedImage(MixedFiles()));
    fs::remove_all(work);
    fs::remove(cramfs::AttributesPathOf(work));
    fs::remove(new_dump);
    ASSERT_EQ(RunShell(ShellQuote((kBin / "cramfsck").string()) + " -x " + ShellQuote(work) + " " +
                       ShellQuote(old_dump))
                  .status,
              0);
    // A recursive copy makes the target folder itself but not its parents.
    fs::create_directories(fs::path(work) / "usr");
    fs::copy(skin, fs::path(work) / "usr/gp2x", fs::copy_options::recursive);
    if (c.spoil) c.spoil(work);
    const CommandResult packed = RunShell(ShellQuote((kBin / "mkcramfs.exe").string()) + " -q " +
                                          ShellQuote(work) + " " + ShellQuote(new_dump));
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(Prove().fault, c.fault) << c.name;
  }
}

// Word `index` of the attributes file's record `kind` set to `word`.
void EditRecord(const fs::path& work, const std::string& kind, std::size_t index,
                const std::string& word) {
  std::string text = ReadFile(cramfs::AttributesPathOf(work));
  const std::size_t at = text.find("\n" + kind + " ");
  // Gives up when the record is absent. An ASSERT in a helper returns from the helper alone, so
  // the caller goes on with the file unedited.
  ASSERT_NE(at, std::string::npos) << kind;
  std::size_t start = at + 1;
  // Word 0 is the kind itself. In "uimage 1 2 3", index 2 skips "uimage " and "1 " and lands on
  // the 2. The index must lie within the record, since the search looks only for spaces and would
  // run on into the next line.
  for (std::size_t skipped = 0; skipped < index; ++skipped) start = text.find(' ', start) + 1;
  // The last word of a record ends at the line break, which has to stay.
  const std::size_t end = text.find_first_of(" \n", start);
  text.replace(start, end - start, word);
  WriteFile(cramfs::AttributesPathOf(work), text);
}

// An old dump framed by a uImage header or followed by a tail, converted with a skin that adds
// a file of 5000 bytes that do not compress: the image grows by two blocks.
struct Framed {
  const char* name;
  // Gets the bare image and returns the whole content of the old dump.
  std::function<std::string(const std::string& image)> frame;
  std::function<void(const fs::path& work)> spoil;  // none: a true conversion
  const char* fault;
  // The new dump's length: the old one's; longer, the image having outgrown a tail of one byte;
  // or the image's, where the old dump had no tail.
  enum { kSame, kLonger, kImage } size = kSame;
};

void PrintTo(const Framed& framed, std::ostream* out) { *out << framed.name; }

class FramedProofTest : public ProofTest, public ::testing::WithParamInterface<Framed> {};

TEST_P(FramedProofTest, keeps_the_old_dumps_header_and_tail_or_names_the_difference) {
  // Has to come before Convert, which unpacks old_dump and so learns of the header and the tail
  // from it.
  WriteFile(old_dump, GetParam().frame(ReadFile(old_dump)));
  // The fixed seed gives the same noise on each run, so the size of the new image does not change
  // from run to run.
  std::mt19937 random(11);
  std::string noise(5000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  WriteFile(skin / "noise.png", noise);
  Convert(GetParam().spoil);
  const Proof proof = Prove();
  EXPECT_EQ(proof.fault, GetParam().fault);
  if (!proof.fault.empty()) return;
  const std::uint64_t old_size = fs::file_size(old_dump), new_size = fs::file_size(new_dump);
  // Both kSame and kImage expect 0 here. An image without a tail may grow freely, and growth
  // counts as longer only where a tail was outgrown.
  EXPECT_EQ(proof.longer, GetParam().size == Framed::kLonger ? new_size - old_size : 0);
  if (GetParam().size == Framed::kSame)
    EXPECT_EQ(new_size, old_size);
  else
    EXPECT_GT(new_size, old_size);
}

const auto kHeader = [](const std::string& image) { return WithUImageHeader(image); };
// 3 << 12 is 12288 bytes, three blocks of 4096. The image grows by two, 8192 bytes, so the tail
// can give up that much and the dump keeps its length. The tails of 100 bytes below cannot.
const auto kErased = [](const std::string& image) { return image + std::string(3 << 12, '\xff'); };
const auto kSettings = [](const std::string& image) { return image + SettingsTail(3 << 12); };

INSTANTIATE_TEST_SUITE_P(
    EachFrame, FramedProofTest,
    ::testing::Values(
        Framed{"uimage_header", kHeader, nullptr, "", Framed::kImage},
        Framed{"erased_flash", kErased, nullptr, ""},
        Framed{"erased_flash_outgrown",
               [](const std::string& image) { return image + std::string(100, '\xff'); }, nullptr,
               "", Framed::kLonger},
        Framed{"zeros_outgrown_behind_a_uimage_header",
               [](const std::string& image) {
                 // The header is put round image and tail together, so the tail is part of what
                 // the header covers.
                 return WithUImageHeader(image + std::string(100, '\0'));
               },
               nullptr, "", Framed::kLonger},
        Framed{"settings", kSettings, nullptr, ""},
        Framed{"uimage_header_and_settings",
               [](const std::string& image) { return WithUImageHeader(kSettings(image)); }, nullptr,
               ""},
        Framed{"uimage_time_changed", kHeader,
               [](const fs::path& w) { EditRecord(w, "uimage", 1, "1"); },
               "the new dump differs from the old one in its uImage header"},
        Framed{"uimage_name_changed", kHeader,
               [](const fs::path& w) {
                 std::string name = "kamera%20root";  // 11 of the name's 32 bytes
                 // Each %00 stands for one zero byte, and 11 + 21 makes the full 32, so the name
                 // keeps its length and only its text differs. It is word 8 of the record, after
                 // the kind and seven numbers.
                 for (int zero = 0; zero < 21; ++zero) name += "%00";
                 EditRecord(w, "uimage", 8, name);
               },
               "the new dump differs from the old one in its uImage header"},
        Framed{"uimage_header_dropped", kHeader,
               [](const fs::path& w) { EditAttributes(w, "uimage ", ""); },
               "the new dump differs from the old one in its uImage header"},
        Framed{"uimage_header_added", kErased,
               [](const fs::path& w) {
                 std::string text = ReadFile(cramfs::AttributesPathOf(w));
                 // The old dump has no uImage header, so there is no record to edit and a whole
                 // one is appended. Its name fills all 32 bytes.
                 WriteFile(cramfs::AttributesPathOf(w),
                           text + "uimage 1 2 3 5 2 3 0 " + std::string(32, 'n') + "\n");
               },
               "the new dump differs from the old one in its uImage header"},
        Framed{"settings_changed", kSettings,
               [](const fs::path& w) {
                 // The word is hex, two digits to a byte: 53 45 54.
                 EditRecord(w, "tail", 3, "534554");  // "SET"
               },
               "the new dump differs from the old one in the bytes after its file system"},
        Framed{"erased_flash_dropped", kErased,
               [](const fs::path& w) { EditAttributes(w, "tail ", ""); },
               "the new dump differs from the old one in the bytes after its file system"},
        Framed{"erased_flash_zeroed", kErased,
               [](const fs::path& w) { EditRecord(w, "tail", 2, "0"); },
               "the new dump differs from the old one in the bytes after its file system"},
        Framed{"erased_flash_made_longer", kErased,
               [](const fs::path& w) { EditRecord(w, "tail", 1, "40000"); },
               "the new dump differs from the old one in the bytes after its file system"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProofTest, a_new_dump_that_is_no_image_is_named_so) {
  // Written without Convert, so the proof meets a file that no tool has packed.
  WriteFile(new_dump, "not an image");
  // Searching from position 0 only makes this a test of how the message starts; what follows is
  // left open.
  EXPECT_EQ(Prove().fault.rfind("the new dump is not a sound cramfs image: no cramfs superblock", 0),
            0u);
}

TEST_F(ProofTest, skin_links_inside_the_folder_are_followed_and_outside_refused) {
  // The target is relative to the link's own folder, so it stays inside the skin.
  fs::create_symlink("skin.png", skin / "alias.png");
  std::vector<SkinFile> files;
  std::string err;
  ASSERT_TRUE(ListSkinFiles(skin.string(), &files, &err)) << err;
  ASSERT_EQ(files.size(), 4u);
  // The list is in order of path, with added.png before alias.png. The entry keeps the link's name
  // as its path, while reading its source gives the content of the target.
  EXPECT_EQ(files[1].path, "alias.png");
  EXPECT_EQ(ReadFile(files[1].source), "new skin");

  WriteFile(dir.path() / "secret.txt", "host file");
  // The target exists and can be read, so it is refused for its place alone. Followed, it would
  // carry a file from outside the skin into the dump.
  fs::create_symlink(dir.path() / "secret.txt", skin / "leak.png");
  EXPECT_FALSE(ListSkinFiles(skin.string(), &files, &err));
  EXPECT_EQ(err, (skin / "leak.png").string() + " is a link to " +
                     (dir.path() / "secret.txt").string() + ", outside the skin folder");
}

}  // namespace
