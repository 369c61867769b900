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
