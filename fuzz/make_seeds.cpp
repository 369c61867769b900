// make_seeds OUT: writes the fuzz targets' first inputs into OUT/<corpus>/: the real dumps of
// tests/data, the images the tests make (util-linux's mkfs.cramfs under fakeroot,
// extended block pointers by hand, uImage headers and tails), and the text files the program
// writes about them: the attributes files of their unpacks, a journal, a packer's record, the
// script's lines.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cramfs/attributes.h"
#include "cramfs/pack.h"
#include "cramfs/unpack.h"
#include "platform/text.h"
#include "platform/tool_support.h"
#include "script/staged_commit.h"
#include "script/conversion.h"
#include "script/journal.h"
#include "tests/cramfs_fixture.h"
#include "tests/extended_image.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

fs::path out_dir;

void Seed(const std::string& corpus, const std::string& name, const std::string& bytes) {
  WriteFile(out_dir / corpus / name, bytes);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
  std::exit(1);
}

std::string Made(const std::string& output, const fs::path& image) {
  if (!output.empty()) Fail("cannot make " + image.string() + ": " + output);
  return ReadFile(image);
}

// The real dump with extended block pointers is 3.5 MB, too slow to mutate: the same image with
// only its smallest file of each kind of storage, packed again as the packer keeps the storage.
std::string CutDown(const fs::path& real, const fs::path& work) {
  std::string err;
  const fs::path tree = work / "cut";
  if (!cramfs::Unpack(real, tree, {}, &err)) Fail(err);
  cramfs::Attributes attributes;
  if (!cramfs::ParseAttributes(ReadFile(cramfs::AttributesPathOf(tree)), &attributes, &err))
    Fail(err);
  std::map<char, std::pair<std::uint32_t, std::string>> smallest;  // by storage letter
  for (const auto& [path, entry] : attributes.entries) {
    if (cramfs::KindOf(entry.mode) != cramfs::Kind::kFile) continue;
    const std::string storage = entry.storage.empty() ? "c" : entry.storage;
    for (const char letter : storage) {
      auto& best = smallest[letter];
      if (best.second.empty() || entry.size < best.first) best = {entry.size, path};
    }
  }
  std::set<fs::path> kept;
  for (const auto& [letter, best] : smallest) kept.insert(tree / best.second);
  std::vector<fs::path> dropped;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree))
    if (fs::is_regular_file(entry.symlink_status()) && !kept.count(entry.path()))
      dropped.push_back(entry.path());
  for (const fs::path& path : dropped) fs::remove(path);
  const fs::path image = work / "cut.cramfs";
  platform::CreateNewFile(image, &err);
  if (!cramfs::Pack(tree, image, &err, nullptr, 1)) Fail(err);
  return ReadFile(image);
}

// An image whose skin folder is a link, as some devices have it, and a link that goes round.
std::string LinkedSkinImage(const fs::path& work) {
  const fs::path tree = work / "linked";
  WriteFile(tree / "opt/skin/theme/colors.cfg", "colors");
  WriteFile(tree / "opt/skin/skin.png", "png");
  fs::create_directories(tree / "usr");
  fs::create_symlink("/opt/skin", tree / "usr/gp2x");
  fs::create_symlink("../opt/loop/..", tree / "opt/loop");
  return Made(MakeImage(tree, work / "linked.cramfs"), work / "linked.cramfs");
}

// An image holding names like the unpack's attributes file, at the root and below.
std::string AttributesNameImage(const fs::path& work) {
  const fs::path tree = work / "named";
  WriteFile(tree / ".cramfs-attributes", "entry 100644 0 0 1 ../x\n");
  WriteFile(tree / "usr" / ".cramfs-attributes", "below");
  return Made(MakeImage(tree, work / "named.cramfs"), work / "named.cramfs");
}

void ImageSeeds(const fs::path& data_dir, const fs::path& work) {
  Seed("images", "real-camera-uimage.img", ReadFile(data_dir / "uimage-cramfs.img"));
  Seed("images", "real-extended-cut.cramfs",
       CutDown(data_dir / "extended-pointers-rootfs.cramfs", work));
  const struct {
    const char* name;
    const char* options;
  } kRich[] = {
      {"rich-little", ""}, {"rich-big", "-N big"}, {"rich-padded", "-p"}, {"rich-holes", "-z"}};
  std::string rich;
  for (const auto& made : kRich) {
    const fs::path image = work / (std::string(made.name) + ".cramfs");
    const std::string bytes = Made(MakeRichImage(work / made.name, image, made.options), image);
    Seed("images", image.filename().string(), bytes);
    if (rich.empty()) rich = bytes;
  }
  Seed("images", "extended-little.cramfs", MakeExtendedImage(MixedFiles()));
  Seed("images", "extended-big.cramfs", MakeExtendedImage(MixedFiles(), true));
  Seed("images", "linked-skin.cramfs", LinkedSkinImage(work));
  Seed("images", "attributes-name.cramfs", AttributesNameImage(work));
  Seed("images", "framed-settings.img", WithUImageHeader(rich + SettingsTail(4096)));
  Seed("images", "erased-flash.img", rich + std::string(4096, '\xff'));
  Seed("images", "zeros-after.img", rich + std::string(3000, '\0'));
}

// The dump-form target puts its input's first 64 bytes, when they are a uImage header, in front
// of an image of its own, and the rest after it.
void DumpFormSeeds(const fs::path& data_dir) {
  const std::string real_header = ReadFile(data_dir / "uimage-cramfs.img").substr(0, 64);
  const std::string made_header = WithUImageHeader("").substr(0, 64);
  Seed("dump_form", "real-header", real_header);
  Seed("dump_form", "real-header-settings", real_header + SettingsTail(300));
  Seed("dump_form", "made-header-zeros", made_header + std::string(500, '\0'));
  Seed("dump_form", "settings", SettingsTail(200));
  Seed("dump_form", "erased-flash", std::string(1000, '\xff'));
  Seed("dump_form", "nothing", "");
}

// What the unpack writes for each image seed it takes.
void AttributesSeeds(const fs::path& work) {
  int count = 0;
  for (const fs::directory_entry& image : fs::directory_iterator(out_dir / "images")) {
    const fs::path tree = work / ("unpacked-" + std::to_string(++count));
    std::string err;
    if (!cramfs::Unpack(image.path(), tree, {}, &err)) continue;  // one the unpack refuses
    Seed("attributes", image.path().stem().string(),
         ReadFile(cramfs::AttributesPathOf(tree)));
  }
}

void JournalSeeds() {
  const std::string base = "/opt/pelagrove/";
  StartedConversion conversion;
  conversion.base_dir = base;
  conversion.new_dump = base + "new.dump";
  conversion.old_dump = "/home/user/dumps/old.dump";
  conversion.skin_dir = "/home/user/skins/blue";
  conversion.new_dump_folder = {2049, 131, 4096, 1734000000123456789, 1734000000123456789};
  conversion.staged = {2049, 140, 0, 1734000001000000000, 1734000001000000000};
  conversion.pinned.old_dump = {28114944, {0x1c, 0x0f, 0xfe, 0xe5}};
  conversion.pinned.skin = {
      {"skin.png", "/home/user/skins/blue/skin.png", 6008, {0xde, 0xad, 0xbe, 0xef}},
      {"theme/colors.cfg", "/home/user/skins/blue/theme/colors.cfg", 6, {7}}};
  Seed("journal", "plain", JournalText(conversion));
  conversion.verdict = Outcome{Outcome::Kind::kWritten};
  conversion.verdict->reason = "the new dump was written";
  Seed("journal", "judged", JournalText(conversion));
  conversion.verdict.reset();
  conversion.new_dump = base + "new dump 100%.dump";
  conversion.skin_dir = "/home/user/skins/r\xc3\xa9sum\xc3\xa9\n";
  conversion.pinned.skin = {{"a b/%c.png", conversion.skin_dir + "/a b/%c.png", 0, {}}};
  Seed("journal", "escaped-names", JournalText(conversion));
  conversion.old_dump.clear();
  conversion.pinned.skin.clear();
  Seed("journal", "empty-fields", JournalText(conversion));
}

void WrittenRecordSeeds() {
  Seed("written_record", "record",
       platform::IdentityText({2049, 131, 28114944, 1734000000123456789, 1734000000000000000}));
  Seed("written_record", "zeros", platform::IdentityText({}));
  Seed("written_record", "largest", platform::IdentityText({~0ull, ~0ull, ~0ull, ~0ull, ~0ull}));
}

// The lines GO writes, and lines such as a user might put in a script of their own.
void BatchWordsSeeds() {
  int count = 0;
  for (const ScriptLines& lines :
       {BuildScriptLines(ProgramFolders("/home/user/pelagrove/"), "/home/user/old.dump",
                         "/home/user/new.dump", "/home/user/skin"),
        BuildScriptLines(ProgramFolders("/opt/p g/"), "/d/100% old.dump", "/d/(new).dump",
                         "/d/a&b^c")})
    for (const std::string& line : lines)
      Seed("batch_words", "go-" + std::to_string(++count), line);
  const char* const kLines[] = {
      "xcopy /s /y \"C:\\a b\\*.*\" \"D:\\c\\usr\\gp2x\"",
      "rd /Q /S \"cramfs\"",
      "%SystemRoot%\\system32\\xcopy /s /y a b",
      "echo %PATH% %%done%% %UNDEFINED%",
      "\"C:\\Program Files\\x.exe\" -q \"\" %EMPTY%",
      "rmdir/s x",
      "  @echo off",
      ":label",
      "copy a b & del c",
      "x %~dp0 %1 %* %PATH:~1% %PATH:a=b%",
  };
  for (const char* line : kLines) Seed("batch_words", "line-" + std::to_string(++count), line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: make_seeds OUT");
  const fs::path data_dir = PELAGROVE_DATA_DIR;
  out_dir = argv[1];
  TempDir work;
  ImageSeeds(data_dir, work.path());
  DumpFormSeeds(data_dir);
  AttributesSeeds(work.path());
  JournalSeeds();
  WrittenRecordSeeds();
  BatchWordsSeeds();
  return 0;
}
