// Whole conversions on a real cramfs image: GO with the real starter, runbat and the cramfs
// tools, in folders whose names hold blanks, '&', '%' and brackets, until the result line. Run as
// root, the conversions run as the unprivileged user nobody, as a desktop user would, with no
// fakeroot: owners, modes and device nodes survive through the tools' attributes file.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "script/conversion.h"
#include "script/judgement.h"
#include "tests/cramfs_fixture.h"
#include "tests/fake_starter.h"
#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::RunShell;
using test_support::ShellQuote;
using test_support::TempDir;
using test_support::WriteFile;

// fakeroot lets the test make device nodes and foreign owners without being root, and lets it
// see them again after unpacking.
const std::string kFakeroot = "PATH=\"$PATH:/usr/sbin:/sbin\" fakeroot -- sh -c ";

// Path -> "mode|owner|device" of every entry below `dir`, as fakeroot's session sees them.
std::map<std::string, std::string> Listing(const std::string& listing) {
  std::map<std::string, std::string> entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto bar = line.find('|');
    if (bar != std::string::npos) entries[line.substr(0, bar)] = line.substr(bar + 1);
  }
  return entries;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dir / "pel grove & (100%)/";
    fs::create_directories(base);
    for (const char* tool : {"runbat", "cramfsck", "mkcramfs.exe"})
      fs::copy_file(fs::path(PELAGROVE_BIN_DIR) / tool, base + tool);
    fs::create_directories(dir.path() / "dumps [old]");
    old_dump = dir / "dumps [old]/fw 1%.dump";
    new_dump = dir / "dumps [old]/fw new & 2.dump";
    skin = dir / "skin (blue) & 5%";
    MakeOldDump();
    WriteFile(fs::path(skin) / "skin.png", "new skin");
    WriteFile(fs::path(skin) / "added.png", "added");
    WriteFile(fs::path(skin) / "sub/deep.png", "new deep");
    WriteFile(fs::path(skin) / "theme/colors.cfg", "colors");
  }

  void MakeOldDump() {
    const fs::path tree = dir.path() / "tree";
    WriteFile(tree / "usr/gp2x/skin.png", "old skin");
    WriteFile(tree / "usr/gp2x/keep.cfg", "keep");
    WriteFile(tree / "usr/gp2x/sub/deep.png", "old deep");
    WriteFile(tree / "etc/passwd", "root:x:0:0");
    WriteFile(tree / "bin/app", "#!/bin/sh\n");
    WriteFile(tree / "bin/su", "#!/bin/sh\nexec sh\n");
    WriteFile(tree / "root/secret", "only root reads this");
    fs::create_directories(tree / "dev");
    // cramfs keeps 8 bits of a group id: 60 survives packing, 600 would not.
    const auto made = RunShell(
        "cd " + ShellQuote(tree.string()) + " && " + kFakeroot +
        ShellQuote("chown 500:60 etc/passwd && chmod 0640 etc/passwd && chmod 0755 bin/app && "
                   "chown 500:60 bin/su && chmod 4755 bin/su && chmod 0600 root/secret && "
                   "ln -s ../etc/passwd usr/link && mknod dev/ttyS0 c 4 64 && "
                   "mkfs.cramfs -b 4096 . " +
                   ShellQuote(old_dump)));
    ASSERT_EQ(made.status, 0) << made.output;
  }

  // Unpacks both dumps in one fakeroot session and lists what it sees of them.
  void Unpack(std::map<std::string, std::string>& old_entries,
              std::map<std::string, std::string>& new_entries) {
    const std::string list =
        "list() { (cd \"$1\" && find . | sort | while read -r p; do "
        "stat -c '%n|%A|%u:%g|%t,%T' \"$p\"; done); }; ";
    const std::string unpack = "fsck.cramfs --extract=" + ShellQuote(dir / "old tree") + " " +
                               ShellQuote(old_dump) +
                               " && fsck.cramfs --extract=" + ShellQuote(dir / "new tree") + " " +
                               ShellQuote(new_dump) + " && list " + ShellQuote(dir / "old tree") +
                               " && echo === && list " + ShellQuote(dir / "new tree");
    const auto result = RunShell(kFakeroot + ShellQuote(list + unpack));
    ASSERT_EQ(result.status, 0) << result.output;
    const auto split = result.output.find("===\n");
    ASSERT_NE(split, std::string::npos) << result.output;
    old_entries = Listing(result.output.substr(0, split));
    new_entries = Listing(result.output.substr(split));
  }

  // A tool of the program's folder replaced by a shell script.
  void ReplaceTool(const std::string& tool, const std::string& script) {
    fs::remove(base + tool);
    WriteFile(base + tool, "#!/bin/sh\n" + script);
    fs::permissions(base + tool,
                    fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  }

  // GO, then the result line once the script has ended: the log as the window shows it.
  Log Convert() {
    if (::geteuid() != 0) return ConvertHere();
    // Everything of the test becomes nobody's, and a child process turns into nobody for GO.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNogroup), 0) << entry.path();
    EXPECT_EQ(::lchown(dir.path().c_str(), kNobody, kNogroup), 0);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {"cannot make a pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
        ::_exit(3);
      std::string text;
      for (const std::string& line : ConvertHere()) text += line + "\n";
      const bool written =
          ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(written ? 0 : 4);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the conversion as nobody";
    Log log;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) log.push_back(line);
    return log;
  }

  Log ConvertHere() {
    ::unsetenv("DISPLAY");  // no terminal window: the script writes to the test's output
    ::unsetenv("WAYLAND_DISPLAY");
    const auto starter = platform::MakeSystemStarter(base);
    GoOutcome outcome = RunGo(FoldersFor(base), old_dump, new_dump, skin, *starter);
    Log log = LogLines(outcome.outcome);
    if (!outcome.conversion) return log;
    if (!test_support::WaitFor([&] { return !starter->IsRunning(); }))
      return {"the script did not end in time"};
    log.push_back(LogLines(FinishConversion(*outcome.conversion)).at(0));
    return log;
  }

  // What the folder of the dumps holds, by name.
  std::set<std::string> DumpsFolder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(new_dump).parent_path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kNogroup = 65534;
  TempDir dir;
  std::string base, old_dump, new_dump, skin;
};

TEST_F(EndToEndTest, go_puts_the_skin_into_a_new_dump_and_keeps_everything_else) {
  fs::copy_file(old_dump, new_dump);  // an earlier new dump
  // The staged file as the packer finds it: its owner's alone, until it becomes the new dump,
  // which gets the mode any new file of the user's gets.
  const std::string packer = base + "real-mkcramfs.exe";
  fs::copy_file(base + "mkcramfs.exe", packer);
  ReplaceTool("mkcramfs.exe",
              "stat -c %a \"$3.staged\" > \"$3.mode\"\nexec " + ShellQuote(packer) + " \"$@\"\n");
  ::umask(022);
  const Log log = Convert();
  EXPECT_EQ(ReadFile(new_dump + ".mode"), "600\n");
  fs::remove(new_dump + ".mode");
  EXPECT_EQ(fs::status(new_dump).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(log.size(), 7u) << log.front();
  EXPECT_EQ(log[5], "Done...!");
  EXPECT_EQ(log[6].rfind("New dump written: " + new_dump + " (", 0), 0u) << log[6];
  EXPECT_FALSE(fs::exists(base + "cramfs"));
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"fw 1%.dump", "fw new & 2.dump"}));

  std::map<std::string, std::string> old_entries, new_entries;
  Unpack(old_entries, new_entries);
  for (const auto& [path, attributes] : old_entries) {
    if (path.rfind("./usr/gp2x/", 0) == 0) continue;
    EXPECT_EQ(new_entries[path], attributes) << path;
  }
  EXPECT_EQ(old_entries["./dev/ttyS0"].substr(0, 1), "c");
  EXPECT_EQ(old_entries["./etc/passwd"], "-rw-r-----|500:60|0,0");
  EXPECT_EQ(old_entries["./bin/su"], "-rwsr-xr-x|500:60|0,0");
  EXPECT_EQ(old_entries["./root/secret"], "-rw-------|0:0|0,0");

  const fs::path unpacked = dir.path() / "new tree";
  EXPECT_EQ(ReadFile(unpacked / "usr/gp2x/skin.png"), "new skin");
  EXPECT_EQ(ReadFile(unpacked / "usr/gp2x/added.png"), "added");
  EXPECT_EQ(ReadFile(unpacked / "usr/gp2x/sub/deep.png"), "new deep");
  EXPECT_EQ(ReadFile(unpacked / "usr/gp2x/theme/colors.cfg"), "colors");
  EXPECT_EQ(ReadFile(unpacked / "usr/gp2x/keep.cfg"), "keep");
  EXPECT_EQ(ReadFile(unpacked / "etc/passwd"), "root:x:0:0");
  EXPECT_EQ(ReadFile(unpacked / "root/secret"), "only root reads this");
  EXPECT_EQ(fs::read_symlink(unpacked / "usr/link"), "../etc/passwd");
}

// As a desktop user (not root, who writes anyway), with the program in a folder the user may not
// write, as an install's is: the run's own files and the work folder go to the user's own state
// folder, the tools run from where they are, and the conversion is proven. Where that folder
// cannot be written either, GO says so.
TEST_F(EndToEndTest, a_read_only_program_folder_runs_in_the_users_state_folder) {
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  const fs::path state = dir.path() / "state";
  fs::create_directories(state);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  fs::permissions(base, read_only);
  const Log log = Convert();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("New dump written: " + new_dump + " (", 0), 0u) << log.back();
  const std::string runs = (state / "pelagrove/").string();
  EXPECT_EQ(log.at(0), ArgumentForm(base + "cramfsck") + " -x " + ArgumentForm(runs + "cramfs") +
                           " " + ArgumentForm(old_dump));
  for (const char* own : {"run.bat", "run.journal", "run.log", "run.written"})
    EXPECT_TRUE(fs::is_regular_file(runs + own)) << own;
  EXPECT_FALSE(fs::exists(runs + "cramfs"));
  EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 3)
      << "the run wrote into the program's folder";

  fs::remove_all(state / "pelagrove");
  fs::permissions(state, read_only);
  fs::remove(new_dump);
  const Log refused = Convert();
  fs::permissions(state, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(base, fs::perms::owner_write, fs::perm_options::add);
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(refused, Log{"Neither the program's folder " + base + " nor your folder for its runs " +
                         runs + " can be written."});
  EXPECT_FALSE(fs::exists(new_dump));
}

// As a desktop user: New-Dump's folder cannot take the staged file, and GO says why.
TEST_F(EndToEndTest, a_new_dump_folder_the_user_may_not_write_is_refused_with_the_reason) {
  const fs::path dumps = fs::path(new_dump).parent_path();
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dumps, read_only);
  const Log log = Convert();
  fs::permissions(dumps, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(log, Log{"New-Dump: cannot create " + new_dump + ".staged: Permission denied."});
  EXPECT_FALSE(fs::exists(base + "run.bat"));
  EXPECT_EQ(DumpsFolder(), std::set<std::string>{"fw 1%.dump"});
}

// New-Dump's folder swapped for a link during the run: the packer writes nothing into the
// folder the link leads to, the judgement touches nothing there, and in the folder that was
// moved away it removes only the run's staged file, saying where that folder went.
TEST_F(EndToEndTest, a_new_dump_folder_swapped_during_the_run_is_left_untouched) {
  fs::copy_file(old_dump, new_dump);
  const std::string earlier = ReadFile(new_dump);
  const fs::path dumps = fs::path(new_dump).parent_path();
  const fs::path moved = dir.path() / "moved away";
  const fs::path elsewhere = dir.path() / "elsewhere";
  WriteFile(elsewhere / "fw new & 2.dump.staged", "a file of another folder");
  fs::copy_file(base + "mkcramfs.exe", base + "real-mkcramfs.exe");
  ReplaceTool("mkcramfs.exe",
              "mv " + ShellQuote(dumps.string()) + " " + ShellQuote(moved.string()) + " && ln -s " +
                  ShellQuote(elsewhere.string()) + " " + ShellQuote(dumps.string()) + "\nexec " +
                  ShellQuote(base + "real-mkcramfs.exe") + " \"$@\"\n");
  const Log log = Convert();
  ASSERT_EQ(log.size(), 7u) << log.front();
  EXPECT_EQ(log[6], "The conversion failed: New-Dump's folder " + dumps.string() +
                        " was moved or replaced during the run. The staged image was removed "
                        "from the folder the run held (now " +
                        moved.string() + "); nothing else was touched.");
  EXPECT_EQ(ReadFile(moved / "fw new & 2.dump"), earlier);
  EXPECT_FALSE(fs::exists(moved / "fw new & 2.dump.staged"));
  EXPECT_EQ(ReadFile(elsewhere / "fw new & 2.dump.staged"), "a file of another folder");
  EXPECT_FALSE(fs::exists(base + "cramfs"));
}

struct FailingTool {
  const char* name;
  const char* tool;
  const char* script;  // the tool's stand-in
  const char* why;     // the failure line's reason
};

void PrintTo(const FailingTool& failing, std::ostream* out) { *out << failing.name; }

class FailingToolTest : public EndToEndTest, public ::testing::WithParamInterface<FailingTool> {};

// In a stand-in's script, {real} is the real tool, {old} the old dump, {skin} the skin folder and
// {other} another sound image; in its reason {old} and {skin} are the paths as GO was given them.
std::string Filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

TEST_P(FailingToolTest, the_failure_is_told_and_the_earlier_dump_stays_byte_for_byte) {
  fs::copy_file(old_dump, new_dump);
  const std::string earlier = ReadFile(new_dump);
  const std::string real = base + "real-" + GetParam().tool;
  fs::copy_file(base + GetParam().tool, real);
  const std::string other = dir / "other.dump";
  WriteFile(dir.path() / "other/etc/passwd", "another image");
  ASSERT_EQ(RunShell("/usr/sbin/mkfs.cramfs -b 4096 " + ShellQuote(dir / "other") + " " +
                     ShellQuote(other) + " >/dev/null")
                .status,
            0);
  // The old dump as a forger would make it: other bytes, the same size and CRC-32.
  const std::string forged = dir / "forged.dump";
  WriteFile(forged, test_support::ForgedWithSameCrc(ReadFile(old_dump), "FORGED BYTES"));
  ASSERT_NE(ReadFile(forged), ReadFile(old_dump));
  ASSERT_EQ(test_support::Crc32(ReadFile(forged)), test_support::Crc32(ReadFile(old_dump)));
  ReplaceTool(GetParam().tool, Filled(GetParam().script, {{"{real}", ShellQuote(real)},
                                                          {"{old}", ShellQuote(old_dump)},
                                                          {"{skin}", ShellQuote(skin)},
                                                          {"{other}", ShellQuote(other)},
                                                          {"{forged}", ShellQuote(forged)}}));
  const Log log = Convert();
  ASSERT_EQ(log.size(), 7u) << log.front();
  EXPECT_EQ(log[6], "The conversion failed: " +
                        Filled(GetParam().why, {{"{old}", old_dump}, {"{skin}", skin}}) + ".");
  EXPECT_EQ(ReadFile(new_dump), earlier);
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"fw 1%.dump", "fw new & 2.dump"}));
  EXPECT_FALSE(fs::exists(base + "cramfs"));
}

INSTANTIATE_TEST_SUITE_P(
    EachTool, FailingToolTest,
    ::testing::Values(
        FailingTool{"packer_on_a_full_disk", "mkcramfs.exe",
                    "head -c 1000 /dev/zero > \"$3.staged\"\n"
                    "echo \"$(stat -c '%d %i %s' \"$3.staged\") $(date -r \"$3.staged\" +%s%N) "
                    "$(stat -c %W \"$3.staged\")\" > \"$PELAGROVE_WRITTEN\"\n"
                    "echo 'mkfs.cramfs: write failed: No space left on device' >&2\nexit 8\n",
                    "line 3: mkfs.cramfs: write failed: No space left on device"},
        FailingTool{"unpacker_that_fails", "cramfsck",
                    "echo 'fsck.cramfs: superblock magic not found' >&2\nexit 4\n",
                    "line 1: fsck.cramfs: superblock magic not found"},
        FailingTool{"packer_that_empties_the_skin", "mkcramfs.exe",
                    "for f in \"$2\"/usr/gp2x/*.png; do : > \"$f\"; done\nexec {real} \"$@\"\n",
                    "usr/gp2x/added.png differs from the skin"},
        FailingTool{"packer_that_drops_a_skin_file", "mkcramfs.exe",
                    "rm \"$2/usr/gp2x/theme/colors.cfg\"\nexec {real} \"$@\"\n",
                    "usr/gp2x/theme/colors.cfg from the skin is missing from the new dump"},
        FailingTool{"packer_that_adds_a_file", "mkcramfs.exe",
                    "echo extra > \"$2/etc/extra\"\nexec {real} \"$@\"\n",
                    "etc/extra is in the new dump, but neither in the old dump nor in the skin"},
        FailingTool{"unpacker_that_loses_an_entry", "cramfsck",
                    "{real} \"$@\" || exit\nrm \"$2/etc/passwd\"\n",
                    "etc/passwd of the old dump is missing from the new dump"},
        FailingTool{"old_dump_swapped_during_the_run", "cramfsck",
                    "cp {other} {old}\nexec {real} \"$@\"\n",
                    "the old dump {old} changed since GO"},
        FailingTool{"old_dump_forged_with_the_same_size_and_crc_during_the_run", "cramfsck",
                    "cp {forged} {old}\nexec {real} \"$@\"\n",
                    "the old dump {old} changed since GO"},
        FailingTool{"skin_changed_during_the_run", "cramfsck",
                    "echo late > {skin}/late.png\nexec {real} \"$@\"\n",
                    "the skin in {skin} changed since GO"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The run's hold on its staged file lives in its script: once the program that started the run
// is gone, a GO from another program folder still names the staged file a running conversion's
// while the script runs, and one left behind once it has ended; it is never removed.
TEST_F(EndToEndTest, a_staged_file_is_a_running_conversions_while_its_script_runs) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ReplaceTool("cramfsck", "sleep 2\nexit 1\n");
  const auto starter = platform::MakeConsoleStarter(base, false);
  GoOutcome go = RunGo(base, old_dump, new_dump, skin, *starter);
  ASSERT_EQ(go.outcome.kind, Outcome::Kind::kStarted) << LogLines(go.outcome).back();
  go.conversion.reset();  // the program that started the run, and its holds, are gone

  const std::string other = dir / "other program/";
  fs::create_directories(other);
  for (const char* tool : {"cramfsck", "mkcramfs.exe"})
    fs::copy_file(fs::path(PELAGROVE_BIN_DIR) / tool, other + tool);
  FakeStarter other_starter;
  const std::string staged = new_dump + ".staged";
  EXPECT_EQ(LogLines(RunGo(other, old_dump, new_dump, skin, other_starter).outcome),
            Log{"New-Dump: " + staged +
                " already exists: the staged output of a conversion that runs now. Wait until "
                "that conversion has been judged."});
  ASSERT_TRUE(test_support::WaitFor([&] { return !starter->IsRunning(); }));
  EXPECT_EQ(LogLines(RunGo(other, old_dump, new_dump, skin, other_starter).outcome),
            Log{"New-Dump: " + staged +
                " already exists, left by a conversion that was cut short, or a file of yours: "
                "move it away."});
  EXPECT_TRUE(fs::is_regular_file(staged));
  EXPECT_TRUE(other_starter.started.empty());

  // The staged file is its owner's alone: another user can neither open it nor, by a lock on
  // it, make its run look alive.
  EXPECT_EQ(fs::status(staged).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  if (::geteuid() != 0) return;
  const auto held = RunShell("setpriv --reuid=65533 --regid=65533 --clear-groups flock -s -n " +
                             ShellQuote(staged) + " sleep 3 &");
  EXPECT_EQ(held.status, 0) << held.output;
  EXPECT_NE(held.output.find("Permission denied"), std::string::npos) << held.output;
  EXPECT_EQ(LogLines(RunGo(other, old_dump, new_dump, skin, other_starter).outcome),
            Log{"New-Dump: " + staged +
                " already exists, left by a conversion that was cut short, or a file of yours: "
                "move it away."});
}

}  // namespace
