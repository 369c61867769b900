// runbat run on real scripts in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/shell.h"
#include "tests/test_support.h"
#include "tools/batch_words.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Runs small batch scripts through the built runbat program in a fresh temporary directory per
// test, then judges them by exit status, console text, the transcript run.log and the files left
// behind. Run joins lines into CR LF text and hands it to RunBytes, which writes run.bat and
// starts runbat beside it; the transcript is read back from the same directory. Many scripts touch
// marker files, so a file's presence or absence shows whether a line ran. Runs within one test
// share the directory, so each replaces run.bat and sees what earlier runs left.
class RunbatTest : public ::testing::Test {
 protected:
  // Writes the lines as a CR LF script in the temporary directory and runs it there.
  test_support::CommandResult Run(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return RunBytes(text);
  }
  // Runs a script of exactly these bytes.
  test_support::CommandResult RunBytes(const std::string& bytes) {
    WriteFile(dir.path() / "run.bat", bytes);
    // The shell changes directory first, so relative names in the script and run.log land in the
    // temporary directory. Messages on the error stream also reach the captured output unless the
    // command redirects them.
    return test_support::RunShell("cd " + test_support::ShellQuote(dir.path().string()) + " && " +
                                  PELAGROVE_BIN_DIR "/runbat run.bat");
  }
  std::string Transcript() const { return ReadFile(dir.path() / "run.log"); }
  TempDir dir;
};

TEST_F(RunbatTest, quoted_words_stay_one_literal_argument) {
  // The script's %%s reaches printf as %s, and printf repeats its format for each argument, so the
  // brackets show where every argument begins and ends. An empty pair of quotes gives [], and "x"y
  // joins into one word. The raw string needs its own delimiter because the text itself contains a
  // parenthesis followed by a quote.
  const auto result = Run({R"x(/usr/bin/printf [%%s] "a b" c "&|<>^()" "" "x"y)x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("[a b][c][&|<>^()][][xy]"), std::string::npos) << result.output;
}

TEST_F(RunbatTest, expands_variables_and_keeps_undefined_ones_and_double_percent_literal) {
  ::setenv("PELAGROVE_TEST_VALUE", "value", 1);
  ::unsetenv("PELAGROVE_UNDEFINED");
  // A doubled percent becomes one and is not expanded again: %%HOME%% gives the text %HOME%, even
  // inside quotes and even if HOME is set.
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
  // A process's exit status keeps only its low eight bits, so 9009 arrives as 49. The transcript
  // records the full number.
  EXPECT_EQ(Run({"/no/such/program"}).status, 9009 & 0xff);
}

TEST_F(RunbatTest, refuses_what_it_does_not_know_and_goes_on) {
  // A refusal covers the whole line: in the second one neither touch may run, although the first
  // stands before the operator.
  const auto result =
      Run({"/usr/bin/touch made > redirected", "/usr/bin/touch a && /usr/bin/touch b",
           "rd /X /S gone", "/usr/bin/touch \"unclosed", "/usr/bin/touch after"});
  EXPECT_NE(result.output.find("'>' outside quotes is not supported"), std::string::npos);
  EXPECT_NE(result.output.find("'&' outside quotes is not supported"), std::string::npos);
  EXPECT_NE(result.output.find("rd: option /X is not supported"), std::string::npos);
  EXPECT_NE(result.output.find("a double quote is not closed"), std::string::npos);
  // Both spellings of the unclosed name are checked, since a lenient parser might either keep the
  // quote or drop it.
  for (const char* name : {"made", "redirected", "a", "b", "\"unclosed", "unclosed"})
    EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::exists(dir.path() / "after"));
}

TEST_F(RunbatTest, backslashes_in_arguments_are_directory_separators) {
  // touch creates no folders, so a/b must exist. Were the backslashes kept, the file would appear
  // in the top directory under the name a\b\c.txt.
  fs::create_directories(dir.path() / "a/b");
  Run({"/usr/bin/touch \"a\\b\\c.txt\""});
  EXPECT_TRUE(fs::exists(dir.path() / "a/b/c.txt"));
}

TEST_F(RunbatTest, xcopy_puts_every_file_and_subfolder_that_holds_files_over_the_target) {
  // The folder name holds a space, an ampersand and a percent sign, so quoting and the %% escape
  // are exercised together with the copy.
  WriteFile(dir.path() / "skin & 5%/top.png", "new top");
  WriteFile(dir.path() / "skin & 5%/sub/inner.cfg", "inner");
  WriteFile(dir.path() / "skin & 5%/noext", "plain");
  fs::create_directories(dir.path() / "skin & 5%/empty");
  WriteFile(dir.path() / "tree/usr/gp2x/top.png", "old top");
  WriteFile(dir.path() / "tree/usr/gp2x/kept.png", "kept");
  WriteFile(dir.path() / "outside.txt", "must not change");
  // The target of one copied file is a link to a file outside the tree. The copy has to replace
  // the link; writing through it would change outside.txt.
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / "tree/usr/gp2x/noext");
  ::chmod((dir.path() / "tree/usr/gp2x/kept.png").c_str(), 0444);

  // The command is recognised with a path in front and no extension. The pattern *.* also takes
  // noext, which has no dot, as it does in DOS.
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
  // The three are top.png, sub/inner.cfg and noext; the empty folder is neither created nor
  // counted.
  EXPECT_NE(result.output.find("3 File(s) copied"), std::string::npos) << result.output;
}

TEST_F(RunbatTest, xcopy_creates_a_missing_target_and_matches_a_pattern) {
  WriteFile(dir.path() / "skin/a.PNG", "a");
  WriteFile(dir.path() / "skin/b.cfg", "b");
  // The pattern ignores case, so *.png takes a.PNG, and both missing levels of the target are
  // created.
  const auto result = Run({"xcopy.exe /Y /S \"skin\\*.png\" \"new\\target\""});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(fs::exists(dir.path() / "new/target/a.PNG"));
  EXPECT_FALSE(fs::exists(dir.path() / "new/target/b.cfg"));
}

TEST_F(RunbatTest, rd_removes_the_whole_tree_without_following_links) {
  WriteFile(dir.path() / "work dir/usr/gp2x/f", "f");
  WriteFile(dir.path() / "keep/g", "g");
  // The link inside the doomed tree leads to a folder that must survive: rd removes the link
  // itself, not what it points to.
  fs::create_directory_symlink(dir.path() / "keep", dir.path() / "work dir/link");
  const auto result = Run({"rd /Q /S \"work dir\""});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(fs::exists(dir.path() / "work dir"));
  EXPECT_TRUE(fs::exists(dir.path() / "keep/g"));
  // The folder is gone by now, and removing a missing folder counts as a failure.
  EXPECT_NE(Run({"rd /Q /S \"work dir\""}).status, 0);
}

TEST_F(RunbatTest, a_refused_line_runs_nothing_says_why_and_the_next_line_runs) {
  struct Row {
    std::string line, message;
  };
  // Quoting a built-in's name, as in the "type" row, does not get it past the refusal. The NUL row
  // passes its length, 21, because a string built from the bare literal would stop at the NUL: 19
  // characters of command, the NUL and the x.
  const std::vector<Row> rows = {
      {"mkdir made", "the batch command 'mkdir' is not supported"},
      {"md made", "the batch command 'md' is not supported"},
      {"echo made", "the batch command 'echo' is not supported"},
      {R"("type" made)", "the batch command 'type' is not supported"},
      {"@/usr/bin/touch made", "'@' before a command is not supported"},
      {":made", "the label ':made' is not supported"},
      {"/usr/bin/touch %~nx0made", "'%~' forms are not supported"},
      {"/usr/bin/touch made%1", "the batch parameter '%1' is not supported"},
      {std::string("/usr/bin/touch made\0x", 21), "a NUL byte is not supported"},
      {"/usr/bin/touch made & /usr/bin/touch made", "'&' outside quotes is not supported"},
  };
  std::vector<std::string> lines;
  std::string expected;
  // A working line follows each refused one, so the exact transcript shows status 1 and then
  // recovery for every row. Printable is applied because the transcript escapes the NUL.
  for (const auto& row : rows) {
    lines.push_back(row.line);
    lines.push_back("/usr/bin/touch after");
    expected += "> " + batch::Printable(row.line) + "\nrunbat: " + row.message +
                "\n:status 1\n> /usr/bin/touch after\n:status 0\n";
  }
  const auto result = Run(lines);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(Transcript(), expected);
  for (const auto& row : rows)
    EXPECT_NE(result.output.find("runbat: " + row.message + "\n"), std::string::npos) << row.line;
  // Besides the plain name, these are names that could appear if a refused character were passed
  // on as part of the word.
  for (const char* name : {"made", "made%1", "made0x", "made&"})
    EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::exists(dir.path() / "after"));
}

TEST_F(RunbatTest, a_line_whose_variables_expand_to_blanks_runs_nothing_and_the_next_line_runs) {
  ::setenv("PELAGROVE_TEST_EMPTY", "", 1);
  ::setenv("PELAGROVE_TEST_BLANKS", " \t ", 1);
  // A variable set to nothing disappears, unlike an undefined one, which stays in the text. The
  // second line leaves only spaces and tabs, which also make no command.
  const auto result =
      Run({"%PELAGROVE_TEST_EMPTY%", " %PELAGROVE_TEST_BLANKS%\t%PELAGROVE_TEST_EMPTY%",
           "/usr/bin/touch after"});
  EXPECT_EQ(result.status, 0) << result.output;
  // The transcript shows the lines as written, before expansion, and a blank result counts as
  // success.
  EXPECT_EQ(Transcript(),
            "> %PELAGROVE_TEST_EMPTY%\n:status 0\n"
            ">  %PELAGROVE_TEST_BLANKS%\t%PELAGROVE_TEST_EMPTY%\n:status 0\n"
            "> /usr/bin/touch after\n:status 0\n");
  EXPECT_TRUE(fs::exists(dir.path() / "after"));
}

TEST_F(RunbatTest, unprintable_bytes_are_escaped_in_what_it_prints) {
  // The escape sits in a file of its own because runbat turns backslashes in arguments into
  // slashes, which would spoil it on the script line.
  WriteFile(dir.path() / "bell.sh", "printf 'bell\\007\\n'\n");
  // The label is printed twice, once in the echoed line and once in the refusal, and both must be
  // escaped.
  const auto result = Run({":\x01\x1b[2J", "/bin/sh bell.sh"});
  EXPECT_EQ(result.output.find('\x01'), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(R"(> :\x01\x1b[2J)"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(R"(the label ':\x01\x1b[2J' is not supported)"), std::string::npos);
  // A program's own output reaches the console as it is, and the transcript escaped.
  EXPECT_NE(result.output.find("bell\x07\n"), std::string::npos) << result.output;
  EXPECT_NE(Transcript().find("\nbell\\x07\n:status 0\n"), std::string::npos) << Transcript();
  EXPECT_EQ(Transcript().find('\x07'), std::string::npos);
}

TEST_F(RunbatTest, a_utf16_script_or_a_folder_is_refused_and_nothing_runs) {
  std::string utf16 = "\xff\xfe";
  // The braces make a string of two characters, the letter and a NUL. Parentheses would mean c
  // copies of NUL.
  for (const char c : std::string("/usr/bin/touch made\r\n")) utf16 += std::string{c, '\0'};
  // The second pass drops the two-byte mark at the start, so the text must be recognised without
  // it. Status 2 sets a script that was never begun apart from a refused line's 1.
  for (const std::string& bytes : {utf16, utf16.substr(2)}) {
    const auto result = RunBytes(bytes);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("runbat: the script is UTF-16 text"), std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(dir.path() / "made"));
  }

  fs::create_directory(dir.path() / "folder.bat");
  const auto result = test_support::RunShell(PELAGROVE_BIN_DIR "/runbat " +
                                             test_support::ShellQuote(dir / "folder.bat"));
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find("folder.bat is a folder, not a script"), std::string::npos)
      << result.output;
}

TEST_F(RunbatTest, the_transcript_holds_each_line_what_it_printed_and_its_status) {
  // The last output has no newline, so the transcript adds one to keep :status on its own line.
  // The empty script line leaves no entry at all.
  const auto result = Run({
      R"(/bin/sh -c "echo out; echo err >&2; printf unended; exit 3")",
      "",
      "rd /X gone",
      "/bin/true",
      "/no/such/program",
  });
  EXPECT_EQ(Transcript(),
            "> /bin/sh -c \"echo out; echo err >&2; printf unended; exit 3\"\n"
            "out\n"
            "err\n"
            "unended\n"
            ":status 3\n"
            "> rd /X gone\n"
            "runbat: rd: option /X is not supported\n"
            ":status 1\n"
            "> /bin/true\n"
            ":status 0\n"
            "> /no/such/program\n"
            "runbat: cannot find the program /no/such/program\n"
            ":status 9009\n");
  // The console shows the same as it comes.
  for (const char* text : {"out\n", "err\n", "unended"})
    EXPECT_NE(result.output.find(text), std::string::npos) << text << result.output;
}

TEST_F(RunbatTest, a_programs_output_and_errors_stay_apart_on_the_console) {
  // The script is written by hand because Run offers no way to send the error stream to a file.
  WriteFile(dir.path() / "run.bat", "/bin/sh -c \"echo out; echo err >&2\"\r\nrd /X gone\r\n");
  const auto result = test_support::RunShell("cd " + test_support::ShellQuote(dir.path()) + " && " +
                                             PELAGROVE_BIN_DIR "/runbat run.bat 2>errors");
  // Echoed lines and program output go to standard output, refusals to the error stream, and
  // status lines to neither.
  EXPECT_EQ(result.output, "> /bin/sh -c \"echo out; echo err >&2\"\nout\n> rd /X gone\n");
  EXPECT_EQ(ReadFile(dir.path() / "errors"), "err\nrunbat: rd: option /X is not supported\n");
}

TEST_F(RunbatTest, the_transcript_starts_afresh_and_keeps_what_a_killed_run_did) {
  Run({"/bin/true", "/bin/false"});
  // The second line's program kills runbat itself.
  const auto result =
      Run({R"(/bin/sh -c "echo before")", R"(/bin/sh -c "kill -9 $PPID")", "/usr/bin/touch never"});
  EXPECT_NE(result.status, 0);
  // The killed line has its echo but no status, so the echo must reach the file before the program
  // starts. Nothing remains of the first run's entries.
  EXPECT_EQ(Transcript(),
            "> /bin/sh -c \"echo before\"\nbefore\n:status 0\n"
            "> /bin/sh -c \"kill -9 $PPID\"\n");
  EXPECT_FALSE(fs::exists(dir.path() / "never"));
}

TEST_F(RunbatTest, a_transcript_that_cannot_be_written_is_said_once_and_the_script_runs) {
  // A folder at the transcript's name makes it impossible to open as a file.
  fs::create_directory(dir.path() / "run.log");
  const auto result = Run({"/usr/bin/touch first", "/usr/bin/touch second"});
  EXPECT_EQ(result.status, 0);
  const std::string said = "runbat: cannot write the transcript " + (dir / "run.log");
  const size_t at = result.output.find(said);
  EXPECT_NE(at, std::string::npos) << result.output;
  // Searching again from one past the first match finds any repeat.
  EXPECT_EQ(result.output.find(said, at + 1), std::string::npos) << result.output;
  EXPECT_TRUE(fs::exists(dir.path() / "first"));
  EXPECT_TRUE(fs::exists(dir.path() / "second"));
}

TEST_F(RunbatTest, a_link_at_the_transcript_is_replaced_never_written_through) {
  WriteFile(dir.path() / "victim.txt", "victim");
  fs::create_symlink(dir.path() / "victim.txt", dir.path() / "run.log");
  EXPECT_EQ(Run({"/bin/true"}).status, 0);
  EXPECT_EQ(ReadFile(dir.path() / "victim.txt"), "victim");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "run.log"));
  EXPECT_EQ(Transcript(), "> /bin/true\n:status 0\n");
}

TEST_F(RunbatTest, cramfs_tools_take_names_that_start_with_a_dash_as_files) {
  WriteFile(dir.path() / "-tree/usr/gp2x/skin.png", "skin");
  const std::string bin = PELAGROVE_BIN_DIR;
  // The first line packs the folder -tree into an image named --help, and the second unpacks that
  // image into -out. Real options still come before the names.
  const auto result = Run(
      {"\"" + bin + "/mkcramfs.exe\" -q -tree --help", "\"" + bin + "/cramfsck\" -x -out --help"});
  EXPECT_EQ(result.status, 0) << result.output;
  // These are the cramfs magic number 0x28cd3d45 in little-endian order, so the file is an image
  // and not a help text.
  EXPECT_EQ(ReadFile(dir.path() / "--help").substr(0, 4), "\x45\x3d\xcd\x28") << result.output;
  EXPECT_EQ(ReadFile(dir.path() / "-out/usr/gp2x/skin.png"), "skin");
}

TEST_F(RunbatTest, rd_follows_no_link_on_the_way_to_the_folder) {
  WriteFile(dir.path() / "keep/inner/g", "g");
  fs::create_directories(dir.path() / "cramfs/usr");
  fs::create_directory_symlink(dir.path() / "keep", dir.path() / "link");
  fs::create_directory_symlink(dir.path() / "keep", dir.path() / "cramfs/usr/gp2x");
  fs::create_directory_symlink("/keep", dir.path() / "cramfs/abs");
  fs::create_directory_symlink("..", dir.path() / "cramfs/up");
  // The link stands first, in the middle or last in these paths, and each position must be
  // refused.
  for (const char* folder : {R"(link\inner)", "link", R"(cramfs\usr\gp2x\inner)",
                             R"(cramfs\usr\gp2x)", R"(cramfs\up\keep)", R"(cramfs\abs\inner)"}) {
    const auto result = Run({std::string("rd /Q /S ") + folder});
    EXPECT_NE(result.status, 0) << folder;
    EXPECT_EQ(ReadFile(dir.path() / "keep/inner/g"), "g") << folder;
  }
  const auto result = Run({R"(rd /Q /S "cramfs")"});
  EXPECT_EQ(result.status, 0) << result.output;
  // symlink_status does not follow links, so even a dangling link left under this name would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "cramfs")));
  EXPECT_EQ(ReadFile(dir.path() / "keep/inner/g"), "g");
}

}  // namespace
