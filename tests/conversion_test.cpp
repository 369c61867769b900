#include "script/conversion.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;

TEST(ArgumentFormTest, quotes_the_path_and_doubles_every_percent_sign) {
  struct Case {
    std::string path, expected;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"/a b/c&d (e)^f", "\"/a b/c&d (e)^f\""},
      {"50%", "\"50%%\""},
      {"%HOME%x%%", "\"%%HOME%%x%%%%\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentForm(c.path), c.expected) << c.path;
}

class BuildScriptLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "pel grove");
    fs::create_directories(dir.path() / "dumps 100%");
    fs::create_directories(dir.path() / "skin (blue) & co");
    base = dir / "pel grove/";
  }
  TempDir dir;
  std::string base;
};

TEST_F(BuildScriptLinesTest, composes_the_four_lines_with_fixed_tools_and_options) {
  const ScriptLines lines = BuildScriptLines(base, dir / "dumps 100%/old fw.dump",
                                             dir / "dumps 100%/new.dump", dir / "skin (blue) & co");
  const std::string dumps = dir / "dumps 100%%/";
  EXPECT_EQ(lines[0],
            "\"" + base + "cramfsck\" -x \"" + base + "cramfs\" \"" + dumps + "old fw.dump\"");
  EXPECT_EQ(lines[1], "%SystemRoot%\\system32\\xcopy /s /y \"" + (dir / "skin (blue) & co") +
                          "\\*.*\" \"" + base + "cramfs\\usr\\gp2x\"");
  EXPECT_EQ(lines[2],
            "\"" + base + "mkcramfs.exe\" -q \"" + base + "cramfs\" \"" + dumps + "new.dump\"");
  EXPECT_EQ(lines[3], "rd /Q /S \"" + base + "cramfs\"");
}

TEST_F(BuildScriptLinesTest, empty_fields_give_empty_arguments_and_keep_the_base_directory_parts) {
  const ScriptLines lines = BuildScriptLines(base, "", "", "");
  EXPECT_EQ(lines[0], "\"" + base + "cramfsck\" -x \"" + base + "cramfs\" \"\"");
  EXPECT_EQ(lines[1],
            "%SystemRoot%\\system32\\xcopy /s /y \"\\*.*\" \"" + base + "cramfs\\usr\\gp2x\"");
  EXPECT_EQ(lines[2], "\"" + base + "mkcramfs.exe\" -q \"" + base + "cramfs\" \"\"");
}

TEST_F(BuildScriptLinesTest, missing_directories_drop_out_and_a_root_skin_keeps_its_separator) {
  const ScriptLines lines = BuildScriptLines(base, dir / "gone/old.dump", "new 5%.dump", "/");
  EXPECT_EQ(lines[0], "\"" + base + "cramfsck\" -x \"" + base + "cramfs\" \"old.dump\"");
  EXPECT_EQ(lines[1],
            "%SystemRoot%\\system32\\xcopy /s /y \"/\\*.*\" \"" + base + "cramfs\\usr\\gp2x\"");
  EXPECT_EQ(lines[2], "\"" + base + "mkcramfs.exe\" -q \"" + base + "cramfs\" \"new 5%%.dump\"");
}

TEST_F(BuildScriptLinesTest, a_percent_sign_in_the_base_directory_is_doubled_too) {
  const ScriptLines lines = BuildScriptLines("/opt/100%/", "", "", "");
  EXPECT_EQ(lines[3], "rd /Q /S \"/opt/100%%/cramfs\"");
}

TEST(WriteScriptFileTest, writes_each_line_with_cr_lf_and_nothing_else) {
  TempDir dir;
  EXPECT_EQ(WriteScriptFile(dir / "run.bat", {"one", "two words", "3", "rd /Q /S \"x\""}),
            std::nullopt);
  EXPECT_EQ(ReadFile(dir / "run.bat"), "one\r\ntwo words\r\n3\r\nrd /Q /S \"x\"\r\n");
  EXPECT_EQ(WriteScriptFile(dir / "run.bat", {"a", "b", "c", "d"}), std::nullopt);
  EXPECT_EQ(ReadFile(dir / "run.bat"), "a\r\nb\r\nc\r\nd\r\n");
}

TEST(WriteScriptFileTest, a_file_that_cannot_be_created_names_its_path_and_the_reason) {
  TempDir dir;
  fs::create_directories(dir.path() / "run.bat");
  struct Case {
    std::string path, reason;
  };
  const Case cases[] = {
      {dir / "run.bat", "Is a directory"},
      {dir / "missing/run.bat", "No such file or directory"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriteScriptFile(c.path, {"a", "b", "c", "d"}),
              "cannot create " + c.path + ": " + c.reason);
}

}  // namespace
