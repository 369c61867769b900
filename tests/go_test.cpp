#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "script/conversion.h"
#include "tests/fake_starter.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

std::string FileText(const Log& log, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += log[i] + "\r\n";
  return text;
}

class GoTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(dir.path() / "app dir");
    WriteFile(dir.path() / "dumps/old.dump", "image");
    WriteFile(dir.path() / "skin/usr.png", "png");
    base = dir / "app dir/";
    old_dump = dir / "dumps/old.dump";
    new_dump = dir / "dumps/new.dump";
    skin = dir / "skin";
  }
  void Go() {
    outcome = RunGo(base, old_dump, new_dump, skin, starter);
    log = outcome.log;
  }

  TempDir dir;
  std::string base, old_dump, new_dump, skin;
  GoOutcome outcome;
  Log log;
  FakeStarter starter;
};

TEST_F(GoTest, shows_the_script_writes_it_starts_it_and_says_done) {
  Go();
  const ScriptLines lines = BuildScriptLines(base, old_dump, new_dump, skin);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(Log(log.begin(), log.begin() + 4), Log(lines.begin(), lines.end()));
  EXPECT_EQ(log[4], "");
  EXPECT_EQ(log[5], "Done...!");
  EXPECT_EQ(ReadFile(base + "run.bat"), FileText(log, 4));
  EXPECT_EQ(starter.started, std::vector<std::string>{base + "run.bat"});
}

TEST_F(GoTest, a_second_go_replaces_the_first_runs_lines_and_file) {
  Go();
  new_dump = dir / "dumps/other.dump";
  Go();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_NE(log[2].find("other.dump"), std::string::npos);
  EXPECT_EQ(ReadFile(base + "run.bat"), FileText(log, 4));
  EXPECT_EQ(starter.started.size(), 2u);
}

TEST_F(GoTest, a_script_file_that_cannot_be_created_is_an_error_and_starts_nothing) {
  fs::create_directories(base + "run.bat");
  Go();
  EXPECT_EQ(outcome.error, "cannot create " + base + "run.bat: Is a directory");
  EXPECT_EQ(log.size(), 4u);
  EXPECT_FALSE(outcome.conversion);
  EXPECT_TRUE(starter.started.empty());
}

TEST_F(GoTest, a_script_that_cannot_be_started_is_reported_instead_of_done) {
  starter.start_error = "Permission denied";
  Go();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[5], "Could not start " + base + "run.bat: Permission denied");
}

TEST_F(GoTest, relative_paths_are_taken_against_the_current_directory) {
  test_support::CurrentDirGuard guard;
  fs::current_path(dir.path());
  old_dump = "dumps/old.dump";
  new_dump = "new.dump";
  skin = "skin";
  Go();
  EXPECT_EQ(log.back(), "Done...!");
  fs::current_path(dir.path() / "skin");
  Go();
  EXPECT_EQ(log, Log{"Old-Dump: dumps/old.dump is not an existing file."});
}

struct Refusal {
  const char* name;
  std::function<void(GoTest&)> arrange;
  std::string expected;  // the log line, with {dir} standing for the temporary directory
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class GoRefusalTest : public GoTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(GoRefusalTest, refuses_with_one_line_and_writes_and_starts_nothing) {
  GetParam().arrange(*this);
  Go();
  std::string expected = GetParam().expected;
  if (const auto at = expected.find("{dir}"); at != std::string::npos)
    expected.replace(at, 5, dir.path().string());
  EXPECT_EQ(log, Log{expected});
  EXPECT_FALSE(fs::exists(base + "run.bat"));
  EXPECT_TRUE(starter.started.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachCheck, GoRefusalTest,
    ::testing::Values(
        Refusal{"no_base_dir", [](GoTest& t) { t.base = ""; },
                "The program's folder could not be found, so there is no place for the script."},
        Refusal{"script_still_running", [](GoTest& t) { t.starter.running = true; },
                "A conversion started earlier still runs; wait until it has ended."},
        Refusal{"work_dir_left_over", [](GoTest& t) { fs::create_directories(t.base + "cramfs"); },
                "Work folder {dir}/app dir/cramfs already exists, left from an earlier run; "
                "remove it."},
        Refusal{"old_dump_empty", [](GoTest& t) { t.old_dump = ""; },
                "Old-Dump: empty; choose the dump to convert."},
        Refusal{"old_dump_missing", [](GoTest& t) { t.old_dump = t.dir / "dumps/gone.dump"; },
                "Old-Dump: {dir}/dumps/gone.dump is not an existing file."},
        Refusal{"old_dump_is_a_folder", [](GoTest& t) { t.old_dump = t.dir / "dumps"; },
                "Old-Dump: {dir}/dumps is not an existing file."},
        Refusal{"new_dump_empty", [](GoTest& t) { t.new_dump = ""; },
                "New-Dump: empty; name the dump to write."},
        Refusal{"new_dump_folder_missing",
                [](GoTest& t) { t.new_dump = t.dir / "nowhere/new.dump"; },
                "New-Dump: folder {dir}/nowhere/ does not exist."},
        Refusal{"new_dump_is_the_old_dump",
                [](GoTest& t) { t.new_dump = t.dir / "dumps/../dumps/old.dump"; },
                "New-Dump: {dir}/dumps/../dumps/old.dump is the Old-Dump file; choose another "
                "name."},
        Refusal{"new_dump_is_a_folder", [](GoTest& t) { t.new_dump = t.dir / "skin"; },
                "New-Dump: {dir}/skin is a folder."},
        Refusal{"skin_empty", [](GoTest& t) { t.skin = ""; },
                "Skin-Dir: empty; choose the folder that holds the skin."},
        Refusal{"skin_missing", [](GoTest& t) { t.skin = t.dir / "no skin"; },
                "Skin-Dir: {dir}/no skin is not an existing folder."},
        Refusal{"skin_is_a_file", [](GoTest& t) { t.skin = t.dir / "skin/usr.png"; },
                "Skin-Dir: {dir}/skin/usr.png is not an existing folder."},
        Refusal{"skin_file_too_large_for_cramfs",
                [](GoTest& t) {
                  fs::create_directories(t.dir.path() / "skin/deep");
                  std::ofstream(t.dir.path() / "skin/deep/big.bin");
                  fs::resize_file(t.dir.path() / "skin/deep/big.bin", 16 << 20);
                },
                "Skin-Dir: {dir}/skin/deep/big.bin is 16 MiB or larger; a cramfs image cannot "
                "hold it."},
        Refusal{"double_quote", [](GoTest& t) { t.skin += "\"x"; },
                "Skin-Dir: the path holds a double quote, which the script cannot pass on "
                "literally."},
        Refusal{"line_break", [](GoTest& t) { t.old_dump += "\r\nrd /Q /S /"; },
                "Old-Dump: the path holds a line break, which the script cannot pass on "
                "literally."},
        Refusal{"control_character", [](GoTest& t) { t.new_dump += "\t"; },
                "New-Dump: the path holds a control character, which the script cannot pass on "
                "literally."},
        Refusal{"backslash", [](GoTest& t) { t.new_dump = t.dir / "dumps/a\\b.dump"; },
                "New-Dump: the path holds a backslash, which the script cannot pass on "
                "literally."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GoTest, a_skin_file_just_below_the_cramfs_limit_is_accepted) {
  std::ofstream(dir.path() / "skin/large.bin");
  fs::resize_file(dir.path() / "skin/large.bin", (16 << 20) - 1);
  Go();
  EXPECT_EQ(log.back(), "Done...!");
}

}  // namespace
