// The POSIX platform operations, with the real starter and runbat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/open_folder.h"
#include "platform/platform.h"
#include "platform/script_lock.h"
#include "script/shorten.h"
#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Children of this process that have ended but were never reaped.
int ZombieChildren() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == ::getpid() && state == 'Z')
      ++zombies;
  }
  return zombies;
}

class StarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    fs::copy_file(fs::path(PELAGROVE_BIN_DIR) / "runbat", dir / "runbat");
  }
  TempDir dir;
  std::string err;  // why a start failed
};

TEST_F(StarterTest, starts_the_script_returns_at_once_and_tells_while_it_runs) {
  WriteFile(dir / "run.bat", "/bin/sleep 1\r\n/usr/bin/touch \"" + (dir / "ran") + "\"\r\n");
  const auto starter = platform::MakeSystemStarter(dir.path().string());
  EXPECT_FALSE(starter->IsRunning());
  ASSERT_TRUE(starter->StartScript(test_support::RunOf(dir / "run.bat"), &err)) << err;
  EXPECT_TRUE(starter->IsRunning());
  EXPECT_FALSE(fs::exists(dir / "ran"));
  ASSERT_TRUE(test_support::WaitFor([&] { return !starter->IsRunning(); }));
  EXPECT_TRUE(fs::exists(dir / "ran"));
  EXPECT_TRUE(test_support::WaitFor([] { return ZombieChildren() == 0; }));
}

TEST_F(StarterTest, the_script_inherits_the_current_directory) {
  test_support::CurrentDirGuard guard;
  fs::create_directories(dir.path() / "here");
  fs::current_path(dir.path() / "here");
  WriteFile(dir / "run.bat", "/usr/bin/touch made\r\n");
  const auto starter = platform::MakeSystemStarter(dir.path().string());
  ASSERT_TRUE(starter->StartScript(test_support::RunOf(dir / "run.bat"), &err)) << err;
  ASSERT_TRUE(test_support::WaitFor([&] { return !starter->IsRunning(); }));
  EXPECT_TRUE(fs::exists(dir.path() / "here/made"));
}

TEST_F(StarterTest, a_script_run_by_another_runbat_counts_as_running) {
  WriteFile(dir / "run.bat", "/bin/sleep 2\r\n");
  const auto starter = platform::MakeSystemStarter(dir.path().string());
  ASSERT_TRUE(starter->StartScript(test_support::RunOf(dir / "run.bat"), &err)) << err;
  ASSERT_TRUE(test_support::WaitFor([&] { return !starter->IsRunning(); }));
  // A second run of the same file, as a terminal server would hold it, beside this starter.
  std::thread other([&] {
    std::system(
        (test_support::ShellQuote(dir / "runbat") + " " + test_support::ShellQuote(dir / "run.bat"))
            .c_str());
  });
  EXPECT_TRUE(test_support::WaitFor([&] { return starter->IsRunning(); }));
  other.join();
  EXPECT_FALSE(starter->IsRunning());
}

TEST_F(StarterTest, a_program_the_script_started_counts_while_it_outlives_the_interpreter) {
  // As GO does: the run's claim is held while the script starts, and inherited by it.
  auto claim = platform::ClaimRun(test_support::RunOf(dir / "run.bat"));
  ASSERT_TRUE(claim);
  WriteFile(dir / "run.bat", "/bin/sh -c \"/bin/sleep 3 >/dev/null 2>&1 &\"\r\n");
  const auto starter = platform::MakeSystemStarter(dir.path().string());
  // Without fakeroot, whose own process would wait for the sleep: runbat is the child here.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nowhere", 1);
  ASSERT_TRUE(starter->StartScript(test_support::RunOf(dir / "run.bat"), &err)) << err;
  ::setenv("PATH", path.c_str(), 1);
  claim.reset();
  // runbat ends at once and lets go of the script; the sleep it left behind runs on.
  ASSERT_TRUE(test_support::WaitFor([&] { return !platform::ScriptLockIsHeld(dir / "run.bat"); },
                                    std::chrono::seconds(1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // runbat reaped by now
  EXPECT_TRUE(starter->IsRunning());
  EXPECT_FALSE(platform::ClaimRun(test_support::RunOf(dir / "run.bat")));
  EXPECT_TRUE(test_support::WaitFor([&] { return !starter->IsRunning(); }));
}

TEST_F(StarterTest, a_missing_script_or_interpreter_is_reported_and_nothing_runs) {
  const auto starter = platform::MakeSystemStarter(dir.path().string());
  EXPECT_FALSE(starter->StartScript(test_support::RunOf(dir / "missing.bat"), &err));
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_FALSE(starter->IsRunning());

  WriteFile(dir / "run.bat", "/usr/bin/touch \"" + (dir / "ran") + "\"\r\n");
  const auto without_runbat = platform::MakeSystemStarter(dir / "elsewhere");
  EXPECT_FALSE(without_runbat->StartScript(test_support::RunOf(dir / "run.bat"), &err));
  EXPECT_EQ(err, "cannot run the interpreter " + (dir / "elsewhere") +
                     "/runbat: No such file or directory");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(PlatformTest, program_file_is_this_test_and_its_directory_part_is_its_folder) {
  const std::string program = platform::ProgramFilePath();
  EXPECT_EQ(fs::path(program).filename(), "platform_tests");
  EXPECT_EQ(DirectoryPart(program), fs::path(program).parent_path().string() + "/");
}

TEST(PlatformTest, a_backslash_is_part_of_a_folders_name) {
  TempDir dir;
  const std::string folder = dir / "skins\\blue";
  fs::create_directory(folder);
  EXPECT_EQ(DirectoryPart(folder + "/new.dump"), folder + "/");
  EXPECT_EQ(GetShortFilename(DirectoryPart(folder + "/new.dump")), folder + "/");
}

}  // namespace

namespace {

// The packer's record is read back from a file anybody may have left: only its own form counts.
TEST(IdentityText, reads_back_what_it_writes_and_nothing_else) {
  platform::FileIdentity read;
  const platform::FileIdentity identity = {64769, 1234567, 4096, 1765843200123456789,
                                           1765843100987654321};
  ASSERT_TRUE(platform::ParseIdentityText(platform::IdentityText(identity), &read));
  EXPECT_EQ(read, identity);
  for (const char* text :
       {"", "1 2 3 4 5", "1 2 3 4\n", "1  2 3 4 5\n", "-1 2 3 4 5\n", "1 2 3 4 5\nmore",
        " 1 2 3 4 5\n", "1 x 3 4 5\n", "18446744073709551616 2 3 4 5\n"})
    EXPECT_FALSE(platform::ParseIdentityText(text, &read)) << text;
}

TEST(OpenFolder, creates_only_where_nothing_stands_renames_over_and_removes_files_only) {
  TempDir dir;
  WriteFile(dir.path() / "a", "a");
  WriteFile(dir.path() / "b", "b");
  WriteFile(dir.path() / "victim", "victim");
  fs::create_symlink(dir.path() / "victim", dir.path() / "link");
  fs::create_directory(dir.path() / "sub");
  std::string why;
  const auto folder = platform::OpenFolderAt(dir.path().string(), &why);
  ASSERT_TRUE(folder) << why;
  platform::FileIdentity made, there;
  for (const char* taken : {"a", "link", "sub"}) EXPECT_FALSE(folder->CreateHeld(taken, &why));
  EXPECT_EQ(ReadFile(dir.path() / "a"), "a");
  EXPECT_EQ(ReadFile(dir.path() / "victim"), "victim");
  const auto held = folder->CreateHeld("new", &why);
  ASSERT_TRUE(held && held->Identity(&made, &why)) << why;
  ASSERT_TRUE(folder->EntryIdentity("new", &there));
  EXPECT_EQ(there, made);
  EXPECT_EQ(made.size, 0u);
  EXPECT_FALSE(folder->Remove("sub", &why));
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
  ASSERT_TRUE(folder->RenameOver("a", "b", &why)) << why;
  EXPECT_EQ(ReadFile(dir.path() / "b"), "a");
  ASSERT_TRUE(folder->Remove("b", &why)) << why;
  EXPECT_FALSE(fs::exists(dir.path() / "b"));
}

// A file made anew where a removed one stood may get its number at once; it is another file.
TEST(OpenFolder, a_file_made_anew_at_a_removed_ones_number_is_another_file) {
  TempDir dir;
  std::string why;
  const auto folder = platform::OpenFolderAt(dir.path().string(), &why);
  ASSERT_TRUE(folder) << why;
  platform::FileIdentity first, second;
  ASSERT_TRUE(folder->CreateHeld("x", &why)->Identity(&first, &why)) << why;
  ASSERT_TRUE(folder->Remove("x", &why)) << why;
  ASSERT_TRUE(folder->CreateHeld("x", &why)->Identity(&second, &why)) << why;
  if (first.created == 0) GTEST_SKIP() << "this file system keeps no making time";
  EXPECT_FALSE(second.SameFileAs(first));
}

// Once open, the folder is reached by its handle: a folder swapped in under its path is not.
TEST(OpenFolder, acts_in_the_folder_it_opened_after_its_path_was_swapped) {
  TempDir dir;
  WriteFile(dir.path() / "dumps/new.dump", "mine");
  std::string why;
  const auto folder = platform::OpenFolderAt((dir.path() / "dumps").string(), &why);
  ASSERT_TRUE(folder) << why;
  fs::rename(dir.path() / "dumps", dir.path() / "moved");
  WriteFile(dir.path() / "other/new.dump", "another's");
  fs::create_directory_symlink(dir.path() / "other", dir.path() / "dumps");
  ASSERT_TRUE(folder->Remove("new.dump", &why)) << why;
  EXPECT_FALSE(fs::exists(dir.path() / "moved/new.dump"));
  EXPECT_EQ(ReadFile(dir.path() / "other/new.dump"), "another's");
  EXPECT_EQ(folder->CurrentPath(), (dir.path() / "moved").string());
}

// A run's hold on a file lives in every process that inherited it, and ends with the last one.
TEST(OpenFolder, a_held_file_counts_as_held_while_any_process_of_the_run_lives) {
  TempDir dir;
  WriteFile(dir.path() / "users.staged", "");
  std::string why;
  const auto folder = platform::OpenFolderAt(dir.path().string(), &why);
  ASSERT_TRUE(folder) << why;
  EXPECT_FALSE(folder->RunHolds("users.staged"));
  EXPECT_FALSE(folder->RunHolds("missing"));
  auto held = folder->CreateHeld("new.staged", &why);
  ASSERT_TRUE(held) << why;
  EXPECT_TRUE(folder->RunHolds("new.staged"));
  // A program the run started, as the script is, outlives the program that made the file.
  ASSERT_EQ(std::system("/bin/sleep 2 >/dev/null 2>&1 &"), 0);
  held.reset();
  EXPECT_TRUE(folder->RunHolds("new.staged"));
  EXPECT_TRUE(test_support::WaitFor([&] { return !folder->RunHolds("new.staged"); }));
}

// A held file is reached by the path it gives, whatever its name has become.
TEST(HeldFile, its_path_reaches_the_very_file_after_a_rename) {
  TempDir dir;
  WriteFile(dir.path() / "staged", "");
  std::string why;
  const auto held = platform::HoldFile(dir.path() / "staged", &why);
  ASSERT_TRUE(held) << why;
  fs::rename(dir.path() / "staged", dir.path() / "moved");
  WriteFile(dir.path() / "staged", "another file");
  std::ofstream(held->Path(), std::ios::binary) << "image";
  ASSERT_TRUE(held->Flush(&why)) << why;
  EXPECT_EQ(ReadFile(dir.path() / "moved"), "image");
  EXPECT_EQ(ReadFile(dir.path() / "staged"), "another file");
  ASSERT_TRUE(held->Truncate(&why)) << why;
  EXPECT_EQ(ReadFile(dir.path() / "moved"), "");
  fs::create_symlink(dir.path() / "moved", dir.path() / "link");
  EXPECT_FALSE(platform::HoldFile(dir.path() / "link", &why));
}

}  // namespace

namespace {

fs::perms ModeOf(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// The user's folder for the program's runs is made for the user alone, parents and all.
TEST(PrivateFolder, is_made_with_its_missing_parents_for_the_user_alone) {
  TempDir dir;
  const std::string folder = dir / "home/.local/state/pelagrove/";
  std::string why;
  ASSERT_TRUE(platform::MakePrivateFolder(folder, &why)) << why;
  for (const char* made :
       {"home", "home/.local", "home/.local/state", "home/.local/state/pelagrove"})
    EXPECT_EQ(ModeOf(dir.path() / made) & fs::perms::mask, fs::perms::owner_all) << made;
  EXPECT_TRUE(platform::MakePrivateFolder(folder, &why)) << "once made, used again: " << why;
}

// A folder that is not the user's alone is refused with its name and what is wrong with it,
// and left as it is.
TEST(PrivateFolder, one_that_others_may_write_or_own_or_replace_is_refused_and_left_alone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> make;
    std::string why;  // after the folder's name
    bool as_root_only = false;
  };
  const Case cases[] = {
      {"written_by_others",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::all);
       },
       " may be written by others (mode 0777); it must be yours alone."},
      {"a_link",
       [](const fs::path& folder) {
         fs::create_directories(folder.parent_path() / "elsewhere");
         fs::create_directory_symlink(folder.parent_path() / "elsewhere", folder);
       },
       " is a link; it must be a folder of your own. Remove the link."},
      {"a_file", [](const fs::path& folder) { WriteFile(folder, "a file of the user's"); },
       " is not a folder; move it away."},
      {"in_a_parent_others_may_write",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::owner_all);
         fs::permissions(folder.parent_path(), fs::perms::all);
       },
       " lies in "},
      {"of_another_user",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::owner_all);
         ASSERT_EQ(::chown(folder.c_str(), 65533, 65533), 0);
       },
       " belongs to another user (uid 65533); it must be yours alone.", true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    if (one.as_root_only && ::geteuid() != 0) continue;
    TempDir dir;
    const fs::path folder = dir.path() / "state" / "pelagrove";
    fs::create_directories(folder.parent_path());
    one.make(folder);
    const auto before = fs::symlink_status(folder);
    std::string why;
    EXPECT_FALSE(platform::MakePrivateFolder(folder.string() + "/", &why));
    EXPECT_EQ(why.rfind("Your folder for the program's runs " + folder.string() + "/" + one.why, 0),
              0u)
        << why;
    EXPECT_EQ(fs::symlink_status(folder).type(), before.type());
    EXPECT_EQ(fs::symlink_status(folder).permissions(), before.permissions());
  }
}

// A parent that keeps each entry to its owner, as /tmp does, lets no one replace the folder.
TEST(PrivateFolder, is_taken_in_a_shared_parent_that_keeps_entries_to_their_owners) {
  TempDir dir;
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  std::string why;
  EXPECT_TRUE(platform::MakePrivateFolder((shared / "pelagrove/").string(), &why)) << why;
}

}  // namespace
