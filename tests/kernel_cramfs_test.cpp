// The reader that decides whether a device boots a dump: Linux's own fs/cramfs. Whole conversions
// (GO with the real starter, runbat and the cramfs tools) of each form of dump; then the kernel
// of the i386 machine mounts the old and the new dump read-only over a loop device
// (scripts/kernel-cramfs-list.sh, under scripts/with-i386-guest.sh, which CTest runs this with),
// and what it shows of the new dump must be what it shows of the old one with the skin copied
// over usr/gp2x: every entry's kind, mode, owner, group, size, device numbers, link target and
// content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "cramfs/reader.h"
#include "platform/fail.h"
#include "script/conversion.h"
#include "tests/cramfs_fixture.h"
#include "tests/shell.h"
#include "tests/real_conversion.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kBin = PELAGROVE_BIN_DIR;
const fs::path kScripts = PELAGROVE_SCRIPTS_DIR;

// An entry as the kernel shows it. A folder's size is left out: the skin changes the listings'
// lengths, which nothing reads but the kernel itself.
struct Entry {
  unsigned mode = 0;  // kind and permission bits
  std::string owner = "0:0", size, device = "0,0", target, content;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;  // by path, "./usr/gp2x/skin.png"

Entry WithMode(unsigned mode) {
  Entry entry;
  entry.mode = mode;
  return entry;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
  return fields;
}

// What the kernel shows of the file system `offset` bytes into `dump`.
bool KernelTree(const fs::path& dump, std::size_t offset, Tree* tree, std::string* err) {
  const std::string list = "bash " + ShellQuote((kScripts / "kernel-cramfs-list.sh").string()) +
                           " " + ShellQuote(dump.string()) + " " + std::to_string(offset);
  CommandResult listed = RunShell(list);
  // The emulated machine now and then faults a program of its own ("Illegal instruction"),
  // which says nothing of the dump: such a listing is made once more.
  if (listed.status != 0 && listed.output.find("Illegal instruction") != std::string::npos)
    listed = RunShell(list);
  if (listed.status != 0)
    return Fail("the kernel does not read " + dump.string() + ": " + listed.output, err);
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = Split(line);
    if (fields.size() == 6 && fields[0] == "E") {
      Entry& entry = (*tree)[fields[1]];
      entry.mode = static_cast<unsigned>(std::stoul(fields[2], nullptr, 16));
      entry.owner = fields[3];
      entry.size = (entry.mode & S_IFMT) == S_IFDIR ? "" : fields[4];
      entry.device = fields[5];
    } else if (fields.size() == 3 && fields[0] == "L") {
      (*tree)[fields[1]].target = fields[2];
    } else if (fields.size() == 3 && fields[0] == "C") {
      (*tree)[fields[1]].content = fields[2];
    } else {
      return Fail("an unexpected line from the kernel's listing: " + line, err);
    }
  }
  return true;
}

std::string Sha256(const fs::path& file) {
  const CommandResult summed = RunShell("sha256sum < " + ShellQuote(file.string()));
  return summed.output.substr(0, summed.output.find(' '));
}

// `tree` with `skin` copied over usr/gp2x, as a conversion copies it: a skin file that replaces
// one keeps that file's mode, owner and group; what the old dump lacks comes as mode 0644 for
// a file, 0755 for a folder, owner and group 0.
Tree WithSkin(Tree tree, const fs::path& skin) {
  const Entry folder = WithMode(S_IFDIR | 0755);
  tree.try_emplace("./usr", folder);
  tree.try_emplace("./usr/gp2x", folder);
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(skin)) {
    const std::string path = "./usr/gp2x/" + item.path().lexically_relative(skin).string();
    if (item.is_directory()) {
      tree.try_emplace(path, folder);
      continue;
    }
    Entry& file = tree.try_emplace(path, WithMode(S_IFREG | 0644)).first->second;
    file.size = std::to_string(item.file_size());
    file.content = Sha256(item.path());
  }
  return tree;
}

std::string Octal(unsigned mode) {
  std::ostringstream text;
  text << std::oct << mode;
  return text.str();
}

// Each way `got` parts from `want`, one line a difference.
std::vector<std::string> Differences(const Tree& want, const Tree& got) {
  std::vector<std::string> lines;
  for (const auto& [path, entry] : got)
    if (!want.contains(path)) lines.push_back(path + " is there, but should not be");
  for (const auto& [path, wanted] : want) {
    const auto found = got.find(path);
    if (found == got.end()) {
      lines.push_back(path + " is missing");
      continue;
    }
    const Entry& entry = found->second;
    auto compare = [&](const char* what, const std::string& value,
                       const std::string& wanted_value) {
      if (value != wanted_value)
        lines.push_back(path + ": " + what + " " + value + ", not " + wanted_value);
    };
    compare("mode", Octal(entry.mode), Octal(wanted.mode));
    compare("owner", entry.owner, wanted.owner);
    compare("size", entry.size, wanted.size);
    compare("device", entry.device, wanted.device);
    compare("link target", entry.target, wanted.target);
    compare("content", entry.content, wanted.content);
  }
  return lines;
}

struct Form {
  const char* name;
  // Writes the old dump to `dump`, with `dir` for its making; "" or why it could not.
  std::function<std::string(const fs::path& dir, const fs::path& dump)> make;
  std::size_t offset;  // where the file system starts in the dump
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

const fs::path kRealExtended = fs::path(PELAGROVE_DATA_DIR) / "extended-pointers-rootfs.cramfs";

std::string CopyOf(const fs::path& from, const fs::path& dump) {
  fs::copy_file(from, dump);
  return "";
}

// MakeRichImage's tree, with `change` applied to its image.
std::string Rich(const fs::path& dir, const fs::path& dump, const std::string& options,
                 const std::function<std::string(const std::string&)>& change) {
  const std::string made = MakeRichImage(dir / "tree", dump, options);
  if (made.empty()) WriteFile(dump, change(ReadFile(dump)));
  return made;
}

std::string Same(const std::string& image) { return image; }

class KernelReadsTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "dumps");
    // A skin that replaces files, adds some in a folder of its own, and has a file of several
    // blocks that do not compress.
    std::mt19937 random(7);
    std::string noise(3 * 4096 + 100, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    WriteFile(skin / "skin.png", noise);
    WriteFile(skin / "theme/colors.cfg", "new colors");
    WriteFile(skin / "icons/home.png", "home icon");
    WriteFile(skin / "empty.cfg", "");
    fs::create_directories(base);
    for (const char* tool : {"runbat", "cramfsck", "mkcramfs.exe"})
      fs::copy_file(kBin / tool, base + tool);
  }

  // GO with the real starter, runbat and the tools; the result line.
  std::string Go() { return test_support::ConvertForReal(base, old_dump, new_dump, skin.string()); }

  // Converts the old dump that `form` makes; what the kernel shows of it with the skin.
  void Convert(const Form& form, Tree* expected) {
    ASSERT_EQ(form.make(dir.path(), old_dump), "");
    const std::string line = Go();
    ASSERT_EQ(line.rfind("New dump written: ", 0), 0u) << line;
    Tree old_tree;
    std::string err;
    ASSERT_TRUE(KernelTree(old_dump, form.offset, &old_tree, &err)) << err;
    *expected = WithSkin(old_tree, skin);
  }

  TempDir dir;
  const std::string base = (dir.path() / "base/").string();
  const std::string old_dump = dir / "dumps/old.dump";
  const std::string new_dump = dir / "dumps/new.dump";
  const fs::path skin = dir.path() / "skin";
};

TEST_P(KernelReadsTest, the_kernel_shows_the_old_dump_with_the_skin) {
  Tree expected, got;
  ASSERT_NO_FATAL_FAILURE(Convert(GetParam(), &expected));
  std::string err;
  ASSERT_TRUE(KernelTree(new_dump, GetParam().offset, &got, &err)) << err;
  EXPECT_EQ(Differences(expected, got), std::vector<std::string>{});
  EXPECT_EQ(got.at("./usr/gp2x/skin.png").size, "12388");
}

INSTANTIATE_TEST_SUITE_P(
    EachForm, KernelReadsTest,
    ::testing::Values(
        // Every kind of entry: devices, a fifo, a link, a setuid file of owner 500, holes.
        Form{"a_plain_dump",
             [](const fs::path& dir, const fs::path& dump) { return Rich(dir, dump, "", Same); },
             0},
        Form{"a_dump_with_a_boot_block_before_its_file_system",
             [](const fs::path& dir, const fs::path& dump) { return Rich(dir, dump, "-p", Same); },
             0},
        // Executables' code uncompressed in whole blocks that direct pointers give.
        Form{"a_real_dump_with_extended_block_pointers",
             [](const fs::path&, const fs::path& dump) { return CopyOf(kRealExtended, dump); }, 0},
        Form{"a_real_dump_behind_a_uimage_header",
             [](const fs::path&, const fs::path& dump) { return CopyOf(kRealUImageDump, dump); },
             64},
        Form{"a_dump_with_a_tail",
             [](const fs::path& dir, const fs::path& dump) {
               return Rich(dir, dump, "",
                           [](const std::string& image) { return image + SettingsTail(4 << 12); });
             },
             0}),
    [](const auto& info) { return std::string(info.param.name); });

// The check itself: one byte of a file changed in the new dump, in an uncompressed block that
// the kernel maps as it is, is seen as that file's content and nothing else.
TEST_F(KernelReadsTest, a_byte_changed_in_a_file_of_the_new_dump_is_seen) {
  Tree expected, got;
  ASSERT_NO_FATAL_FAILURE(Convert(
      {"extended",
       [](const fs::path&, const fs::path& dump) { return CopyOf(kRealExtended, dump); }, 0},
      &expected));
  cramfs::Image image;
  std::string err;
  ASSERT_TRUE(image.Open(new_dump, &err)) << err;
  std::vector<cramfs::BlockSpan> spans;
  for (std::size_t index = 0; index < image.entries().size(); ++index) {
    if (image.PathOf(index) == "bin/busybox") {
      ASSERT_TRUE(image.Spans(image.entries()[index], &spans, &err)) << err;
    }
  }
  ASSERT_FALSE(spans.empty());
  ASSERT_TRUE(spans[0].uncompressed && spans[0].direct);
  std::string bytes = ReadFile(new_dump);
  bytes.at(spans[0].start + 1000) ^= 1;
  const fs::path spoiled = dir.path() / "spoiled.dump";
  WriteFile(spoiled, bytes);

  ASSERT_TRUE(KernelTree(spoiled, 0, &got, &err)) << err;
  const std::vector<std::string> differences = Differences(expected, got);
  ASSERT_EQ(differences.size(), 1u) << ::testing::PrintToString(differences);
  EXPECT_EQ(differences[0].rfind("./bin/busybox: content ", 0), 0u) << differences[0];
}

}  // namespace
