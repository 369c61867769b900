/*
 * Checks how paths become the text of a four-line batch script and how that text reaches the disk.
 * ArgumentForm is tested alone first, then its quoting is seen again inside the lines that
 * BuildScriptLines composes from a base directory, two dumps and a skin folder. WriteScriptFile is
 * tested apart from them with short made-up lines, both for the exact bytes it writes and for its
 * message on failure. Tests that touch the disk have a temporary directory of their own, so they
 * share no state and need no order.
 */
#include "script/conversion.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;

// In a batch file a single percent sign starts a variable or argument reference, and two stand for
// a literal one. Each sign is doubled on its own, pairs included: the four in "%HOME%x%%" become
// eight. An empty path still gives a pair of quotes, so the arguments after it keep their places.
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

// The four lines for a case's base directory and field texts, in a temporary directory that holds
// "pel grove/", "dumps 100%/" and "skin (blue) & co/"; "@" in a case stands for its path.
TEST(BuildScriptLinesTest, composes_the_four_lines_with_fixed_tools_options_and_argument_forms) {
  TempDir dir;
  // The dumps' folder has to exist: a dump's missing folder is dropped from the line, as
  // "@/gone/old.dump" becoming "old.dump" shows. The base directory is kept either way, as with
  // "/opt/100%/".
  for (const char* folder : {"pel grove", "dumps 100%", "skin (blue) & co"})
    fs::create_directories(dir.path() / folder);
  const std::string at = dir.path().string();
  const auto in = [&](std::string text) {
    // Each pass searches from the front again, so the loop ends only because the temporary path
    // holds no "@" itself.
    for (size_t i; (i = text.find('@')) != std::string::npos;) text.replace(i, 1, at);
    return text;
  };
  struct Case {
    const char* what;
    std::string base, old_dump, new_dump, skin_dir;
    ScriptLines lines;
  };
  // The signs around SystemRoot stay single, since the script has to expand that variable, while
  // those that come from the dump paths and the base directory are doubled.
  const Case cases[] = {
      {"paths with blanks, brackets, an ampersand and a percent sign",
       "@/pel grove/",
       "@/dumps 100%/old fw.dump",
       "@/dumps 100%/new.dump",
       "@/skin (blue) & co",
       {"\"@/pel grove/cramfsck\" -x \"@/pel grove/cramfs\" \"@/dumps 100%%/old fw.dump\"",
        "%SystemRoot%\\system32\\xcopy /s /y \"@/skin (blue) & co\\*.*\" "
        "\"@/pel grove/cramfs\\usr\\gp2x\"",
        "\"@/pel grove/mkcramfs.exe\" -q \"@/pel grove/cramfs\" \"@/dumps 100%%/new.dump\"",
        "rd /Q /S \"@/pel grove/cramfs\""}},
      {"empty fields give empty arguments and keep the base directory's parts",
       "@/pel grove/",
       "",
       "",
       "",
       {"\"@/pel grove/cramfsck\" -x \"@/pel grove/cramfs\" \"\"",
        "%SystemRoot%\\system32\\xcopy /s /y \"\\*.*\" \"@/pel grove/cramfs\\usr\\gp2x\"",
        "\"@/pel grove/mkcramfs.exe\" -q \"@/pel grove/cramfs\" \"\"",
        "rd /Q /S \"@/pel grove/cramfs\""}},
      {"missing folders drop out and a root skin keeps its separator",
       "@/pel grove/",
       "@/gone/old.dump",
       "new 5%.dump",
       "/",
       {"\"@/pel grove/cramfsck\" -x \"@/pel grove/cramfs\" \"old.dump\"",
        "%SystemRoot%\\system32\\xcopy /s /y \"/\\*.*\" \"@/pel grove/cramfs\\usr\\gp2x\"",
        "\"@/pel grove/mkcramfs.exe\" -q \"@/pel grove/cramfs\" \"new 5%%.dump\"",
        "rd /Q /S \"@/pel grove/cramfs\""}},
      {"a percent sign in the base directory is doubled too",
       "/opt/100%/",
       "",
       "",
       "",
       {"\"/opt/100%%/cramfsck\" -x \"/opt/100%%/cramfs\" \"\"",
        "%SystemRoot%\\system32\\xcopy /s /y \"\\*.*\" \"/opt/100%%/cramfs\\usr\\gp2x\"",
        "\"/opt/100%%/mkcramfs.exe\" -q \"/opt/100%%/cramfs\" \"\"",
        "rd /Q /S \"/opt/100%%/cramfs\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptLines lines =
        BuildScriptLines(in(c.base), in(c.old_dump), in(c.new_dump), in(c.skin_dir));
    // The expected line goes through the same replacement as the inputs, so both sides carry the
    // same temporary path.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], in(c.lines[i])) << "line " << i;
  }
}

TEST(WriteScriptFileTest, writes_each_line_with_cr_lf_and_nothing_else) {
  TempDir dir;
  std::string err;
  EXPECT_TRUE(WriteScriptFile(dir / "run.bat", {"one", "two words", "3", "rd /Q /S \"x\""}, &err))
      << err;
  EXPECT_EQ(ReadFile(dir / "run.bat"), "one\r\ntwo words\r\n3\r\nrd /Q /S \"x\"\r\n");
  // The second script is shorter, 12 bytes after 33, so anything left of the first would show up
  // at the end.
  EXPECT_TRUE(WriteScriptFile(dir / "run.bat", {"a", "b", "c", "d"}, &err)) << err;
  EXPECT_EQ(ReadFile(dir / "run.bat"), "a\r\nb\r\nc\r\nd\r\n");
}

// Both failures come from what stands at the path, not from permissions, so they also occur when
// the tests run as root. The second case also holds the writer to not making a missing folder
// itself.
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
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(WriteScriptFile(c.path, {"a", "b", "c", "d"}, &err));
    EXPECT_EQ(err, "cannot create " + c.path + ": " + c.reason);
  }
}

}  // namespace
