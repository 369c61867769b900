// runbat run on real scripts in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

class RunbatTest : public ::testing::Test {
 protected:
  // Writes the lines as a CR LF script in the temporary directory and runs it there.
  test_support::CommandResult Run(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    WriteFile(dir.path() / "run.bat", text);
    return test_support::RunShell("cd " + test_support::ShellQuote(dir.path().string()) + " && " +
                                  PELAGROVE_BIN_DIR "/runbat run.bat");
  }
  TempDir dir;
};

TEST_F(RunbatTest, quoted_words_stay_one_literal_argument) {
  const auto result = Run({R"x(/usr/bin/printf [%%s] "a b" c "&|<>^()" "" "x"y)x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("[a b][c][&|<>^()][][xy]"), std::string::npos) << result.output;
}

TEST_F(RunbatTest, expands_variables_and_keeps_undefined_ones_and_double_percent_literal) {
  ::setenv("PELAGROVE_TEST_VALUE", "value", 1);
  ::unsetenv("PELAGROVE_UNDEFINED");
  const auto result = Run(
      {"/usr/bin/printf [%%s] %PELAGROVE_TEST_VALUE% %PELAGROVE_UNDEFINED% 100%% \"%%HOME%%\""});
  EXPECT_NE(result.output.find("[value][%PELAGROVE_UNDEFINED%][100%][%HOME%]"), std::string::npos)
      << result.output;
}

TEST_F(RunbatTest, echoes_each_line_and_runs_the_next_after_a_failure) {
  const auto result = Run({"/bin/false", "/usr/bin/printf [%%s] next"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("> /bin/false\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("[next]"), std::string::npos) << result.output;
}

TEST_F(RunbatTest, exit_status_is_the_last_commands) {
  EXPECT_EQ(Run({"/bin/true", "/bin/false"}).status, 1);
  EXPECT_EQ(Run({"/bin/false", "/bin/true"}).status, 0);
  EXPECT_EQ(Run({"/no/such/program"}).status, 9009 & 0xff);
}

TEST_F(RunbatTest, refuses_what_it_does_not_know_and_goes_on) {
  const auto result =
      Run({"/usr/bin/touch made > redirected", "/usr/bin/touch a && /usr/bin/touch b",
           "rd /X /S gone", "/usr/bin/touch \"unclosed", "/usr/bin/touch after"});
  EXPECT_NE(result.output.find("'>' outside quotes is not supported"), std::string::npos);
  EXPECT_NE(result.output.find("'&' outside quotes is not supported"), std::string::npos);
  EXPECT_NE(result.output.find("rd: option /X is not supported"), std::string::npos);
  EXPECT_NE(result.output.find("a double quote is not closed"), std::string::npos);
  for (const char* name : {"made", "redirected", "a", "b", "\"unclosed", "unclosed"})
    EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::exists(dir.path() / "after"));
}

TEST_F(RunbatTest, backslashes_in_arguments_are_directory_separators) {
  fs::create_directories(dir.path() / "a/b");
  Run({"/usr/bin/touch \"a\\b\\c.txt\""});
  EXPECT_TRUE(fs::exists(dir.path() / "a/b/c.txt"));
}

TEST_F(RunbatTest, xcopy_puts_every_file_and_subfolder_that_holds_files_over_the_target) {
  WriteFile(dir.path() / "skin & 5%/top.png", "new top");
  WriteFile(dir.path() / "skin & 5%/sub/inner.cfg", "inner");
  WriteFile(dir.path() / "skin & 5%/noext", "plain");
  fs::create_directories(dir.path() / "skin & 5%/empty");
  WriteFile(dir.path() / "tree/usr/gp2x/top.png", "old top");
  WriteFile(dir.path() / "tree/usr/gp2x/kept.png", "kept");
  WriteFile(dir.path() / "outside.txt", "must not change");
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / "tree/usr/gp2x/noext");
  ::chmod((dir.path() / "tree/usr/gp2x/kept.png").c_str(), 0444);

  const auto result =
      Run({R"(%SystemRoot%\system32\xcopy /s /y "skin & 5%%\*.*" "tree\usr\gp2x")"});

  EXPECT_EQ(result.status, 0) << result.output;
  const fs::path gp2x = dir.path() / "tree/usr/gp2x";
  EXPECT_EQ(ReadFile(gp2x / "top.png"), "new top");
  EXPECT_EQ(ReadFile(gp2x / "sub/inner.cfg"), "inner");
  EXPECT_EQ(ReadFile(gp2x / "kept.png"), "kept");
  EXPECT_FALSE(fs::exists(gp2x / "empty"));
  EXPECT_FALSE(fs::is_symlink(gp2x / "noext"));
  EXPECT_EQ(ReadFile(gp2x / "noext"), "plain");
  EXPECT_EQ(ReadFile(dir.path() / "outside.txt"), "must not change");
  EXPECT_NE(result.output.find("3 File(s) copied"), std::string::npos) << result.output;
}

TEST_F(RunbatTest, xcopy_creates_a_missing_target_and_matches_a_pattern) {
  WriteFile(dir.path() / "skin/a.PNG", "a");
  WriteFile(dir.path() / "skin/b.cfg", "b");
  const auto result = Run({"xcopy.exe /Y /S \"skin\\*.png\" \"new\\target\""});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(fs::exists(dir.path() / "new/target/a.PNG"));
  EXPECT_FALSE(fs::exists(dir.path() / "new/target/b.cfg"));
}

TEST_F(RunbatTest, rd_removes_the_whole_tree_without_following_links) {
  WriteFile(dir.path() / "work dir/usr/gp2x/f", "f");
  WriteFile(dir.path() / "keep/g", "g");
  fs::create_directory_symlink(dir.path() / "keep", dir.path() / "work dir/link");
  const auto result = Run({"rd /Q /S \"work dir\""});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(fs::exists(dir.path() / "work dir"));
  EXPECT_TRUE(fs::exists(dir.path() / "keep/g"));
  EXPECT_NE(Run({"rd /Q /S \"work dir\""}).status, 0);
}

}  // namespace
