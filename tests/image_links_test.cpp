// Images whose usr/gp2x, or a folder on its way, is a symbolic link. Each case goes three ways
// that must agree: the rule of cramfs/links.h that the proof and the packer follow; GO on Linux,
// where runbat's copy follows the links of the unpacked tree through openat2; and the tree
// unpacked with its links in the attributes file alone, as on Windows, where the copy makes a
// real folder beside the recorded link and the packer follows the link. A link that leads to a
// folder converts the same way, byte for byte, and keeps the link; one that leads to no folder
// is a clear line, and nothing is written.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "cramfs/links.h"
#include "cramfs/reader.h"
#include "cramfs/unpack.h"
#include "script/conversion.h"
#include "script/judgement.h"
#include "script/proof.h"
#include "tests/cramfs_fixture.h"
#include "tests/shell.h"
#include "tests/real_conversion.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kBin = PELAGROVE_BIN_DIR;

struct Row {
  const char* name;
  std::function<void(const fs::path& tree)> make;  // the links, and what they lead to
  const char* top;                 // where usr/gp2x leads; nullptr when it leads to no folder
  const char* sub;                 // where usr/gp2x/sub leads
  const char* why = nullptr;       // else: the rule's reason for usr/gp2x
  const char* copy_why = nullptr;  // and runbat's copy's
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// A chain of `count` links from usr/gp2x to /opt/skin.
void Chain(const fs::path& tree, int count) {
  fs::create_directory_symlink("/opt/skin", tree / ("l" + std::to_string(count - 1)));
  for (int link = count - 2; link > 0; --link)
    fs::create_directory_symlink("/l" + std::to_string(link + 1),
                                 tree / ("l" + std::to_string(link)));
  fs::create_directory_symlink(count > 1 ? "/l1" : "/opt/skin", tree / "usr/gp2x");
}

// An old dump of a small tree and `make`'s links, a skin, and a program folder.
class LinkedImage : public ::testing::Test {
 protected:
  void Make(const std::function<void(const fs::path& tree)>& make) {
    const fs::path tree = dir.path() / "tree";
    WriteFile(tree / "opt/skin/skin.png", "old skin");
    WriteFile(tree / "opt/skin/keep.cfg", "keep");
    WriteFile(tree / "opt/deep/deep.png", "old deep");
    WriteFile(tree / "etc/passwd", "root:x:0:0");
    fs::create_directories(tree / "usr");
    make(tree);
    fs::create_directories(dir.path() / "dumps");
    ASSERT_EQ(MakeImage(tree, old_dump), "");
    WriteFile(skin / "skin.png", "new skin");
    WriteFile(skin / "added.png", "added");
    WriteFile(skin / "sub/deep.png", "new deep");
    std::string err;
    ASSERT_TRUE(ListSkinFiles(skin.string(), &skin_files, &err)) << err;
    fs::create_directories(base);
    for (const char* tool : {"runbat", "cramfsck", "mkcramfs.exe"})
      fs::copy_file(kBin / tool, base + tool);
  }

  // GO with the real starter, runbat and the tools; the result line.
  std::string Go(const std::string& new_dump) {
    return test_support::ConvertForReal(base, old_dump, new_dump, skin.string());
  }

  // What Windows does: the unpack makes no link, the copy makes usr\gp2x a real folder, the
  // packer packs the tree. The packer's output.
  CommandResult ConvertWithoutLinks(const std::string& new_dump) {
    const fs::path work = dir.path() / "windows work";
    cramfs::UnpackOptions options;
    options.make_links = false;
    std::string err;
    EXPECT_TRUE(cramfs::Unpack(old_dump, work, options, &err)) << err;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work))
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
    fs::create_directories(work / "usr/gp2x");
    fs::copy(skin, work / "usr/gp2x",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return RunShell(ShellQuote((kBin / "mkcramfs.exe").string()) + " -q " +
                    ShellQuote(work.string()) + " " + ShellQuote(new_dump));
  }

  TempDir dir;
  const std::string base = (dir.path() / "base/").string();
  const std::string old_dump = dir / "dumps/old.dump";
  const fs::path skin = dir.path() / "skin";
  std::vector<SkinFile> skin_files;
};

class ImageLinksTest : public LinkedImage, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override { Make(GetParam().make); }
};

// Every link of `old_image` is in `new_image` with the same target.
void ExpectLinksKept(cramfs::Image& old_image, cramfs::Image& new_image) {
  std::map<std::string, std::size_t> in_new;
  for (std::size_t index = 0; index < new_image.entries().size(); ++index)
    in_new.emplace(new_image.PathOf(index), index);
  std::string old_target, new_target, err;
  for (std::size_t index = 0; index < old_image.entries().size(); ++index) {
    const cramfs::Entry& entry = old_image.entries()[index];
    if (entry.kind() != cramfs::Kind::kLink) continue;
    const std::string path = old_image.PathOf(index);
    ASSERT_TRUE(in_new.count(path)) << path;
    const cramfs::Entry& kept = new_image.entries()[in_new[path]];
    ASSERT_EQ(kept.kind(), cramfs::Kind::kLink) << path;
    ASSERT_TRUE(old_image.ReadData(entry, &old_target, &err) &&
                new_image.ReadData(kept, &new_target, &err))
        << err;
    EXPECT_EQ(new_target, old_target) << path;
  }
}

// The bytes of the file at `path` in `image`, or why there are none.
std::string FileIn(cramfs::Image& image, const std::string& path) {
  for (std::size_t index = 0; index < image.entries().size(); ++index) {
    if (image.PathOf(index) != path) continue;
    if (image.entries()[index].kind() != cramfs::Kind::kFile) return "not a file";
    std::string bytes, err;
    return image.ReadData(image.entries()[index], &bytes, &err) ? bytes : err;
  }
  return "missing";
}

TEST_P(ImageLinksTest, the_skin_goes_where_the_links_lead_or_the_conversion_says_why) {
  const Row& row = GetParam();
  cramfs::Image old_image;
  std::string err, read_error, top, sub;
  ASSERT_TRUE(old_image.Open(old_dump, &err)) << err;
  const cramfs::TreeLookup lookup = cramfs::LookupIn(old_image, &read_error);
  const bool leads = cramfs::ResolveFolder(kSkinTarget, lookup, &top, &err);
  const std::string linux_dump = dir / "dumps/linux.dump";
  const std::string windows_dump = dir / "dumps/windows.dump";
  const std::string line = Go(linux_dump);
  const CommandResult packed = ConvertWithoutLinks(windows_dump);

  if (!row.top) {
    EXPECT_FALSE(leads);
    EXPECT_EQ(err, std::string("usr/gp2x ") + row.why);
    EXPECT_EQ(ProveNewDump(old_dump, old_dump, skin_files).fault,
              std::string("in the old dump, usr/gp2x ") + row.why);
    EXPECT_EQ(line, "The conversion failed: line 2: xcopy: cannot create folder " + base +
                        "cramfs/usr/gp2x: " + row.copy_why + ".");
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.output,
              std::string("mkcramfs: the files put in usr/gp2x cannot follow the image's links: "
                          "usr/gp2x ") +
                  row.why + "\n");
    // Nothing is left that looks like a dump, nor the work folder.
    EXPECT_EQ(Snapshot(dir.path() / "dumps").size(), 1u);
    EXPECT_FALSE(fs::exists(base + "cramfs"));
    return;
  }

  ASSERT_TRUE(leads) << err;
  EXPECT_EQ(top, row.top);
  ASSERT_TRUE(cramfs::ResolveFolder(kSkinTarget + "/sub", lookup, &sub, &err)) << err;
  EXPECT_EQ(sub, row.sub);
  EXPECT_EQ(line.rfind("New dump written: " + linux_dump + " (", 0), 0u) << line;
  ASSERT_EQ(packed.status, 0) << packed.output;
  EXPECT_EQ(ProveNewDump(old_dump, windows_dump, skin_files).fault, "");
  EXPECT_TRUE(ReadFile(windows_dump) == ReadFile(linux_dump));

  cramfs::Image new_image;
  ASSERT_TRUE(new_image.Open(linux_dump, &err)) << err;
  ExpectLinksKept(old_image, new_image);
  EXPECT_EQ(FileIn(new_image, top + "/skin.png"), "new skin");
  EXPECT_EQ(FileIn(new_image, top + "/added.png"), "added");
  EXPECT_EQ(FileIn(new_image, top + "/keep.cfg"), top == "opt/skin" ? "keep" : "missing");
  EXPECT_EQ(FileIn(new_image, sub + "/deep.png"), "new deep");
}

INSTANTIATE_TEST_SUITE_P(
    EachLink, ImageLinksTest,
    ::testing::Values(
        Row{"absolute",
            [](const fs::path& t) { fs::create_directory_symlink("/opt/skin", t / "usr/gp2x"); },
            "opt/skin", "opt/skin/sub"},
        Row{"relative",
            [](const fs::path& t) { fs::create_directory_symlink("../opt/skin", t / "usr/gp2x"); },
            "opt/skin", "opt/skin/sub"},
        Row{"a_chain_of_absolute_and_relative_links",
            [](const fs::path& t) {
              fs::create_directory_symlink("/etc/skin", t / "usr/gp2x");
              fs::create_directory_symlink("../opt/theme", t / "etc/skin");
              fs::create_directory_symlink("skin", t / "opt/theme");
            },
            "opt/skin", "opt/skin/sub"},
        Row{"leaving_the_tree_stays_at_its_root",
            [](const fs::path& t) {
              fs::create_directory_symlink("../../../../opt/skin", t / "usr/gp2x");
            },
            "opt/skin", "opt/skin/sub"},
        // ".." is taken from where the link before it led, not from the path's text.
        Row{"below_a_linked_folder_dot_dot_goes_up_from_where_it_led",
            [](const fs::path& t) {
              fs::remove(t / "usr");
              WriteFile(t / "data/skin/old.png", "old");
              fs::create_directories(t / "data/usr");
              fs::create_directory_symlink("data/usr", t / "usr");
              fs::create_directory_symlink("../skin", t / "data/usr/gp2x");
            },
            "data/skin", "data/skin/sub"},
        Row{"a_subfolder_of_the_skins_folder_a_link",
            [](const fs::path& t) {
              WriteFile(t / "usr/gp2x/skin.png", "old skin");
              fs::create_directory_symlink("../../opt/deep", t / "usr/gp2x/sub");
            },
            "usr/gp2x", "opt/deep"},
        Row{"as_many_links_as_the_kernel_follows", [](const fs::path& t) { Chain(t, 40); },
            "opt/skin", "opt/skin/sub"},
        Row{"one_link_more", [](const fs::path& t) { Chain(t, 41); }, nullptr, nullptr,
            "leads through more than 40 symbolic links (a loop)",
            "it leads through more than 40 symbolic links (a loop)"},
        Row{"a_loop",
            [](const fs::path& t) {
              fs::create_directory_symlink("/usr/loop", t / "usr/gp2x");
              fs::create_directory_symlink("gp2x", t / "usr/loop");
            },
            nullptr, nullptr, "leads through more than 40 symbolic links (a loop)",
            "it leads through more than 40 symbolic links (a loop)"},
        Row{"a_link_to_a_file",
            [](const fs::path& t) { fs::create_symlink("/etc/passwd", t / "usr/gp2x"); }, nullptr,
            nullptr, "leads to etc/passwd, which is not a folder", "Not a directory"},
        Row{"a_link_to_nothing",
            [](const fs::path& t) { fs::create_directory_symlink("/opt/none/x", t / "usr/gp2x"); },
            nullptr, nullptr, "leads to opt/none, which is not there",
            "it is a symbolic link to a folder that the tree does not hold"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two skin files that the old dump's links put at one place: the copy keeps the later one, and
// which of them the user meant is not for the program to guess.
TEST_F(LinkedImage, two_skin_files_that_the_links_put_at_one_place_fail_by_name) {
  Make([](const fs::path& t) {
    fs::create_directories(t / "usr/gp2x/theme");
    fs::create_directory_symlink("theme", t / "usr/gp2x/sub");
  });
  WriteFile(skin / "theme/deep.png", "another deep");
  std::string err;
  ASSERT_TRUE(ListSkinFiles(skin.string(), &skin_files, &err)) << err;
  const std::string new_dump = dir / "dumps/new.dump";
  EXPECT_EQ(Go(new_dump),
            "The conversion failed: usr/gp2x/theme/deep.png gets both sub/deep.png and "
            "theme/deep.png of the skin, through the old dump's links.");
  EXPECT_FALSE(fs::exists(new_dump));
}

// An old dump whose usr/gp2x leads to the root, and a skin holding the name the unpack once kept
// for its own record there, as may the image itself: the skin's file goes to the root like any
// other, on Linux through runbat's copy and as on Windows through the packer, and the record of
// the unpack, kept out of the tree, is not touched.
class RootLinkedImage : public LinkedImage {
 protected:
  void ExpectTheSkinsFileAtTheRoot(bool image_holds_it) {
    Make([image_holds_it](const fs::path& t) {
      fs::create_directory_symlink("/", t / "usr/gp2x");
      if (image_holds_it) WriteFile(t / ".cramfs-attributes", "the image's own");
    });
    WriteFile(skin / ".cramfs-attributes", "the skin's own\n");
    std::string err;
    skin_files.clear();
    ASSERT_TRUE(ListSkinFiles(skin.string(), &skin_files, &err)) << err;
    const std::string new_dump = dir / "dumps/new.dump";
    const std::string result = Go(new_dump);
    EXPECT_EQ(result.rfind("New dump written", 0), 0u) << result;
    const std::string windows_dump = dir / "dumps/windows.dump";
    const CommandResult packed = ConvertWithoutLinks(windows_dump);
    ASSERT_EQ(packed.status, 0) << packed.output;
    for (const std::string& dump : {new_dump, windows_dump}) {
      cramfs::Image image;
      ASSERT_TRUE(image.Open(dump, &err)) << err;
      EXPECT_EQ(FileIn(image, ".cramfs-attributes"), "the skin's own\n") << dump;
      EXPECT_EQ(FileIn(image, "added.png"), "added") << dump;
    }
  }
};

TEST_F(RootLinkedImage, a_skin_file_named_as_the_unpacks_record_goes_where_the_link_leads) {
  ExpectTheSkinsFileAtTheRoot(false);
}

TEST_F(RootLinkedImage, it_replaces_the_images_own_file_of_that_name) {
  ExpectTheSkinsFileAtTheRoot(true);
}

// GO on a real image with extended block pointers: the skin goes in, every kept block is stored
// as before, and the proof says so.
TEST_F(LinkedImage, a_dump_with_extended_block_pointers_takes_the_skin_in_its_own_form) {
  Make([](const fs::path&) {});
  fs::copy_file(fs::path(PELAGROVE_DATA_DIR) / "extended-pointers-rootfs.cramfs", old_dump,
                fs::copy_options::overwrite_existing);
  const std::string new_dump = dir / "dumps/new.dump";
  EXPECT_EQ(Go(new_dump).rfind("New dump written", 0), 0u);
  cramfs::Image old_image, new_image;
  std::string err;
  ASSERT_TRUE(old_image.Open(old_dump, &err) && new_image.Open(new_dump, &err)) << err;
  EXPECT_EQ(new_image.format(), old_image.format());
  EXPECT_EQ(FileIn(new_image, "usr/gp2x/added.png"), "added");
  for (cramfs::Image* image : {&old_image, &new_image}) {
    std::vector<cramfs::BlockSpan> spans;
    for (std::size_t index = 0; index < image->entries().size(); ++index) {
      if (image->PathOf(index) == "bin/busybox") {
        ASSERT_TRUE(image->Spans(image->entries()[index], &spans, &err)) << err;
      }
    }
    ASSERT_EQ(spans.size(), 357u);
    EXPECT_TRUE(spans[0].direct && spans[0].uncompressed && spans[0].start % 4096 == 0);
    EXPECT_FALSE(spans[356].direct || spans[356].uncompressed);
  }
}

}  // namespace
