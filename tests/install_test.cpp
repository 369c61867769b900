// `cmake --install` of this build into a prefix of the test's own, as a user installs the
// program: what lands where, the commands, the menu entry and its icon, and a real dump converted
// through the installed command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "script/journal.h"
#include "script/staged_commit.h"
#include "tests/cramfs_fixture.h"
#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::CommandResult;
using test_support::kRealUImageDump;
using test_support::ReadFile;
using test_support::RunShell;
using test_support::ShellQuote;
using test_support::TempDir;
using test_support::WriteFile;

const char* const kPrograms[] = {"pelagrove", "pelagrove-cli", "runbat", "cramfsck",
                                 "mkcramfs.exe"};
const char* const kCommands[] = {"pelagrove", "pelagrove-cli"};
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

std::string IconPath(int size) {
  const std::string square = std::to_string(size) + "x" + std::to_string(size);
  return "share/icons/hicolor/" + square + "/apps/pelagrove.png";
}

// Width and height from a PNG's header chunk, which follows the 8-byte signature.
std::pair<int, int> PngSize(const std::string& png) {
  auto at = [&](size_t offset) {
    int value = 0;
    for (size_t i = offset; i < offset + 4 && i < png.size(); ++i)
      value = value << 8 | static_cast<unsigned char>(png[i]);
    return value;
  };
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return {};
  return {at(16), at(20)};
}

// The prefix's files and links by their path below it; folders are left out.
std::set<std::string> Installed(const fs::path& prefix) {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix))
    if (entry.is_symlink() || !entry.is_directory())
      files.insert(entry.path().lexically_relative(prefix).generic_string());
  return files;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// fakeroot lets util-linux's unpacker make the image's device nodes and owners without root.
const std::string kFakeroot = "PATH=\"$PATH:/usr/sbin:/sbin\" fakeroot -- sh -c ";

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandResult installed =
        RunShell(ShellQuote(PELAGROVE_CMAKE) + " --install " + ShellQuote(PELAGROVE_BUILD_DIR) +
                 " --prefix " + ShellQuote(prefix.string()));
    ASSERT_EQ(installed.status, 0) << installed.output;
  }

  TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
};

TEST_F(InstallTest, puts_the_programs_in_one_folder_beside_the_menu_entry_icons_and_manuals) {
  std::set<std::string> expected = {
      "share/applications/pelagrove.desktop", "share/icons/hicolor/scalable/apps/pelagrove.svg",
      "share/man/man1/pelagrove.1.gz",        "share/man/man1/pelagrove-cli.1.gz",
      "share/doc/pelagrove/copyright",        "share/doc/pelagrove/changelog.gz",
  };
  for (const char* program : kPrograms) expected.insert(std::string("lib/pelagrove/") + program);
  for (const char* command : kCommands) expected.insert(std::string("bin/") + command);
  for (const int size : kIconSizes) expected.insert(IconPath(size));
  // Nothing else: no test, no benchmark, no library.
  EXPECT_EQ(Installed(prefix), expected);

  for (const char* program : kPrograms) {
    const fs::path path = prefix / "lib/pelagrove" / program;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none) << path;
  }
}

TEST_F(InstallTest, the_commands_run_the_programs_in_their_folder_wherever_the_prefix_moves) {
  const fs::path moved = dir.path() / "moved prefix";
  fs::rename(prefix, moved);
  for (const char* command : kCommands) {
    const fs::path path = moved / "bin" / command;
    // A link: /proc/self/exe then names the program's real folder, where its companions lie.
    EXPECT_TRUE(fs::is_symlink(path)) << path;
    EXPECT_EQ(fs::canonical(path), fs::canonical(moved / "lib/pelagrove" / command)) << path;
  }
  const CommandResult version =
      RunShell(ShellQuote((moved / "bin/pelagrove-cli").string()) + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output, "pelagrove-cli " PELAGROVE_VERSION "\n");
}

TEST_F(InstallTest, the_menu_entry_is_valid_and_its_command_and_icon_are_installed) {
  const fs::path entry = prefix / "share/applications/pelagrove.desktop";
  const CommandResult valid = RunShell("desktop-file-validate " + ShellQuote(entry.string()));
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, "") << "hints or warnings";
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("\nExec=pelagrove\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=pelagrove\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(prefix / "bin/pelagrove"));

  for (const int size : kIconSizes)
    EXPECT_EQ(PngSize(ReadFile(prefix / IconPath(size))), std::make_pair(size, size)) << size;
  EXPECT_NE(ReadFile(prefix / "share/icons/hicolor/scalable/apps/pelagrove.svg").find("<svg "),
            std::string::npos);
}

TEST_F(InstallTest, the_installed_command_converts_a_real_dump_and_proves_the_new_one) {
  const fs::path work = dir.path() / "work";
  fs::create_directories(work / "out");
  fs::copy_file(kRealUImageDump, work / "camera.img");
  WriteFile(work / "skin/skin.png", "new skin");
  WriteFile(work / "skin/theme/colors.cfg", "colors");

  // As a user who may not write the program's folder, as with an install under /usr: the run's
  // own files go to the user's state folder. Root writes anywhere, so root runs it as nobody.
  const fs::path state = work / "state";
  fs::create_directories(state);
  const fs::path programs = prefix / "lib/pelagrove";
  const auto installed = fs::status(programs).permissions();
  std::string as_user;
  if (::geteuid() == 0) {
    ASSERT_EQ(RunShell("chown -R nobody " + ShellQuote(work.string())).status, 0);
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    as_user = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  } else {
    fs::permissions(programs, fs::perms::owner_write | fs::perms::group_write,
                    fs::perm_options::remove);
  }
  const CommandResult run = RunShell("cd " + ShellQuote(work.string()) + " && " + as_user +
                                     "env XDG_STATE_HOME=" + ShellQuote(state.string()) + " " +
                                     ShellQuote((prefix / "bin/pelagrove-cli").string()) +
                                     " camera.img out/new.dump skin");
  fs::permissions(programs, installed);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string written =
      "New dump written: " + fs::canonical(work / "out").string() + "/new.dump (";
  EXPECT_NE(run.output.find("\n" + written), std::string::npos) << run.output;
  EXPECT_TRUE(fs::is_regular_file(state / "pelagrove/run.bat"));
  EXPECT_FALSE(fs::exists(state / "pelagrove/cramfs"));
  for (const char* program : kPrograms) EXPECT_TRUE(fs::exists(programs / program)) << program;
  EXPECT_EQ(std::distance(fs::directory_iterator(programs), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(std::size(kPrograms)))
      << "the run wrote into the program's folder";

  // Read without the project's reader: both file systems, behind their 64-byte uImage headers,
  // unpacked by util-linux and listed.
  WriteFile(work / "old.cramfs", ReadFile(work / "camera.img").substr(64));
  WriteFile(work / "new.cramfs", ReadFile(work / "out/new.dump").substr(64));
  const CommandResult unpacked =
      RunShell("cd " + ShellQuote(work.string()) + " && " + kFakeroot +
               ShellQuote("fsck.cramfs --extract=old old.cramfs && "
                          "fsck.cramfs --extract=new new.cramfs && "
                          "(cd old && find . | sort) && echo === && (cd new && find . | sort)"));
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  const size_t split = unpacked.output.find("===\n");
  ASSERT_NE(split, std::string::npos) << unpacked.output;
  const std::set<std::string> old_entries = Lines(unpacked.output.substr(0, split));
  std::set<std::string> new_entries = Lines(unpacked.output.substr(split + 4));
  // The camera's dump has no usr/gp2x: the copy makes it.
  for (const char* added : {"./usr", "./usr/gp2x", "./usr/gp2x/skin.png", "./usr/gp2x/theme",
                            "./usr/gp2x/theme/colors.cfg"})
    EXPECT_EQ(new_entries.erase(added), 1u) << added;
  EXPECT_EQ(new_entries, old_entries);
  EXPECT_EQ(ReadFile(work / "new/usr/gp2x/skin.png"), "new skin");
  EXPECT_EQ(ReadFile(work / "new/usr/gp2x/theme/colors.cfg"), "colors");
}

// Another user made the state folder first, in a shared folder, and put a journal there that
// says a new dump was written: the installed command, as a user who may not write its program's
// folder, refuses to use that folder, says whose it is, and reads and writes nothing in it.
TEST_F(InstallTest, a_state_folder_another_user_made_first_is_refused_and_nothing_in_it_read) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs two users: run as root";
  const fs::path work = dir.path() / "work";
  fs::create_directories(work / "out");
  fs::copy_file(kRealUImageDump, work / "camera.img");
  WriteFile(work / "skin/skin.png", "new skin");
  const fs::path shared = work / "shared", planted = shared / "pelagrove";
  fs::create_directories(planted);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(planted, fs::perms::all);
  StartedConversion forged;
  forged.base_dir = planted.string() + "/";
  forged.new_dump = (work / "out/new.dump").string();
  forged.old_dump = (work / "camera.img").string();
  forged.skin_dir = (work / "skin").string();
  forged.verdict = Outcome(Outcome::Kind::kWritten);
  const std::string journal = JournalText(forged);
  WriteFile(planted / "run.journal", journal);
  ASSERT_EQ(
      RunShell("chown -R nobody " + ShellQuote(work.string()) + " && chown root " +
               ShellQuote(planted.string()) + " " + ShellQuote((planted / "run.journal").string()))
          .status,
      0);
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);

  const CommandResult run = RunShell(
      "cd " + ShellQuote(work.string()) +
      " && setpriv --reuid=nobody --regid=nogroup --clear-groups env XDG_STATE_HOME=" +
      ShellQuote(shared.string()) + " " + ShellQuote((prefix / "bin/pelagrove-cli").string()) +
      " camera.img out/new.dump skin");
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(run.output, "Your folder for the program's runs " + planted.string() +
                            "/ belongs to another user (uid 0); it must be yours alone. Remove "
                            "it, or set XDG_STATE_HOME to a folder of yours.\n");
  EXPECT_EQ(ReadFile(planted / "run.journal"), journal);
  EXPECT_EQ(std::distance(fs::directory_iterator(planted), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(work / "out"));
}

}  // namespace
