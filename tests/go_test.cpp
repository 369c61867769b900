/*
 * Checks what GO does with the program folder, Old-Dump, New-Dump and Skin-Dir it is given, from a
 * refusal in one log line to the judgement of a run that has ended. The tests work on real files
 * in a temporary directory, while a fake starter only notes which script would have been started.
 * RunGo yields an outcome, its log lines and, once a conversion has started, the record that
 * FinishConversion judges later. In between, the test plays the script's part: it writes the
 * staged file beside New-Dump and the packer's record of it, or damages something. The paths must
 * be set before Go, and Go must have started a conversion before Finish may be called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/tool_support.h"
#include "script/conversion.h"
#include "script/cramfs_image.h"
#include "script/judgement.h"
#include "tests/cramfs_fixture.h"
#include "tests/fake_starter.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::MakeDeviceTree;
using test_support::MakeImage;
using test_support::ReadFile;
using test_support::RunShell;
using test_support::ShellQuote;
using test_support::TempDir;
using test_support::WriteFile;

// Stands for a tool in the program's folder; the fake starter runs nothing.
void MakeTool(const std::string& path) {
  WriteFile(path, "#!/bin/sh\n");
  // Sets the whole mode to read, write and execute for the owner, so the file can pass for a
  // program.
  fs::permissions(path, fs::perms::owner_all);
}

// Gives the bytes expected in run.bat: the first `count` log lines, each ended by CR LF. Callers
// pass 4, which leaves out the empty line and the result that follow the script in the log.
// `count` must not exceed the log's length.
std::string FileText(const Log& log, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += log[i] + "\r\n";
  return text;
}

// The members are public because the lambdas in the parameter tables are not members of the class,
// yet change paths, tools and the starter through a reference to the fixture. GoogleTest builds a
// new fixture for each test, so such changes do not reach the next one.
class GoTest : public ::testing::Test {
 public:
  // Builds a setup that GO accepts as it stands, so a test needs to change only the point it is
  // about. New-Dump is named but not created. The space in "app dir" makes the tests cover script
  // paths that need quoting.
  void SetUp() override {
    fs::create_directories(dir.path() / "app dir");
    // The number of entries in the old image, from which the entry count in the success line is
    // worked out.
    old_entries = MakeDeviceTree(dir.path() / "tree");
    fs::create_directories(dir.path() / "dumps");
    // MakeImage returns an error text, empty on success. A fatal failure here makes GoogleTest
    // skip the test's body, so no test runs without a valid old dump.
    ASSERT_EQ(MakeImage(dir.path() / "tree", dir / "dumps/old.dump"), "");
    WriteFile(dir.path() / "skin/usr.png", "png");
    // The slash at the end belongs to the value: file names are appended to it directly, here and
    // in the expected messages.
    base = dir / "app dir/";
    MakeTool(base + "cramfsck");
    MakeTool(base + "mkcramfs.exe");
    old_dump = dir / "dumps/old.dump";
    new_dump = dir / "dumps/new.dump";
    skin = dir / "skin";
  }
  // GO, after the run of the last GO has been judged, as a session does.
  void Go() {
    // A started conversion holds on to its staged file, and a GO that finds that file refuses
    // New-Dump. So the last run is judged first, then its holds are let go and its journal is
    // dropped. If the test packed nothing, that judgement is a failure, which clears the staged
    // file; its log lines are not looked at. After a refusal there is no conversion, and this step
    // is skipped.
    if (outcome.conversion) {
      FinishConversion(*outcome.conversion);
      outcome.conversion.reset();
      RunFolder(base).DropJournal();
    }
    outcome = RunGo(base, old_dump, new_dump, skin, starter);
    // Replaces the lines of the last GO, so the log speaks for one GO at a time.
    log = LogLines(outcome.outcome);
  }

  // Declared first and so destroyed last, after the claim and the outcome, which refer to files
  // inside it.
  TempDir dir;
  std::unique_ptr<platform::RunClaim> other_instance;  // a conversion of another instance
  int old_entries = 0;
  std::string base, old_dump, new_dump, skin;
  // Keeps the started conversion, with its holds, from Go until the judgement. Its `conversion` is
  // empty after a refusal or a script that could not be written, so tests assert it before they
  // use it.
  GoOutcome outcome;
  Log log;
  // Tests set `running` or `start_error` before Go. `started` gathers script paths over the whole
  // test and is not cleared between two calls.
  FakeStarter starter;
};

TEST_F(GoTest, shows_the_script_writes_it_starts_it_and_says_done) {
  Go();
  // The expected lines come from the same builder and the same paths, so this test checks that GO
  // shows and writes the script, not how the script is worded.
  const ScriptLines lines = BuildScriptLines(base, old_dump, new_dump, skin);
  // Four script lines, one empty line and the result make six. The assertion must be fatal, since
  // the indexes below rely on that length.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(Log(log.begin(), log.begin() + 4), Log(lines.begin(), lines.end()));
  EXPECT_EQ(log[4], "");
  EXPECT_EQ(log[5], "Done...!");
  EXPECT_EQ(ReadFile(base + "run.bat"), FileText(log, 4));
  EXPECT_EQ(starter.started, std::vector<std::string>{base + "run.bat"});
}

// Go judges the first run before the second starts; otherwise the staged file would be in the way.
// Two entries in `started` show that both scripts were started, while the log and run.bat hold the
// second one alone.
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
  // A folder under the script's name makes the creation fail, even for a user whom file
  // permissions do not stop.
  fs::create_directories(base + "run.bat");
  Go();
  // The error is carried by the outcome's kind and reason. The log stops at four entries, where a
  // GO that gets as far as starting the script has six.
  EXPECT_EQ(outcome.outcome.kind, Outcome::Kind::kScriptUnwritten);
  EXPECT_EQ(outcome.outcome.reason, "cannot create " + base + "run.bat: Is a directory");
  EXPECT_EQ(log.size(), 4u);
  EXPECT_FALSE(outcome.conversion);
  EXPECT_TRUE(starter.started.empty());
}

TEST_F(GoTest, a_script_that_cannot_be_started_is_reported_instead_of_done) {
  // The script has been written by then, so the log keeps its six entries and only the last one
  // differs from a successful start.
  starter.start_error = "Permission denied";
  Go();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[5], "Could not start " + base + "run.bat: Permission denied");
}

TEST_F(GoTest, relative_paths_are_taken_against_the_current_directory) {
  // The current directory belongs to the whole process, so the guard has to be in place before it
  // is changed, or later tests would run in another directory.
  test_support::CurrentDirGuard guard;
  fs::current_path(dir.path());
  old_dump = "dumps/old.dump";
  new_dump = "new.dump";
  skin = "skin";
  Go();
  EXPECT_EQ(log.back(), "Done...!");
  // From here "dumps/old.dump" means skin/dumps/old.dump, which does not exist. The same three
  // relative paths that were accepted a moment ago are now refused at the first of them.
  fs::current_path(dir.path() / "skin");
  Go();
  // The refusal says where a relative path was looked for.
  EXPECT_EQ(log, Log{"Old-Dump: dumps/old.dump (" + (dir / "skin/dumps/old.dump") +
                     ") is not an existing file."});
}

// One row of the refusal table. `arrange` runs after SetUp and before Go, and may change the
// fixture's members as well as the files on disk.
struct Refusal {
  // Becomes part of the test's name, so it must be unique in the table and consist of letters,
  // digits and underscores.
  const char* name;
  std::function<void(GoTest&)> arrange;
  std::string expected;  // the log line, with {dir} standing for the temporary directory
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in its
// messages; without it, it would print the bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

// GoTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class GoRefusalTest : public GoTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(GoRefusalTest, refuses_with_one_line_and_writes_and_starts_nothing) {
  GetParam().arrange(*this);
  Go();
  std::string expected = GetParam().expected;
  // Replaces one placeholder at a time, as a line may hold several: the one for a dump inside the
  // skin names the directory twice. The 5 is the length of "{dir}". The loop ends because the
  // directory's own path does not contain that text.
  for (auto at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}"))
    expected.replace(at, 5, dir.path().string());
  // Comparing the whole log also proves that a refusal is a single line, without any script lines
  // before it.
  EXPECT_EQ(log, Log{expected});
  EXPECT_FALSE(fs::exists(base + "run.bat"));
  EXPECT_TRUE(starter.started.empty());
}

// Each row departs from the valid setup in the way its name says, so the line in the log shows
// which check answered. The texts are compared in full: a change to a message in the program has
// to be made here as well.
INSTANTIATE_TEST_SUITE_P(
    EachCheck, GoRefusalTest,
    ::testing::Values(
        Refusal{"no_base_dir", [](GoTest& t) { t.base = ""; },
                "The program's folder could not be found, so there is no place for the script."},
        Refusal{"script_still_running", [](GoTest& t) { t.starter.running = true; },
                "A conversion runs in the program's folder; wait until it has ended."},
        Refusal{"another_instance_runs",
                [](GoTest& t) { t.other_instance = RunFolder(t.base).Claim(); },
                "A conversion runs in the program's folder; wait until it has ended."},
        Refusal{"unpack_tool_missing", [](GoTest& t) { fs::remove(t.base + "cramfsck"); },
                "The tool cramfsck is missing from the program's folder {dir}/app dir/."},
        Refusal{"pack_tool_missing", [](GoTest& t) { fs::remove(t.base + "mkcramfs.exe"); },
                "The tool mkcramfs.exe is missing from the program's folder {dir}/app dir/."},
        Refusal{"old_dump_not_cramfs", [](GoTest& t) { WriteFile(t.old_dump, "just some text\n"); },
                "Old-Dump: {dir}/dumps/old.dump is not a cramfs image: no cramfs superblock "
                "(magic and \"Compressed ROMFS\") at its start or at byte 512."},
        Refusal{"old_dump_whose_uimage_header_runs_past_the_file",
                [](GoTest& t) {
                  std::string dump = test_support::WithUImageHeader(ReadFile(t.old_dump));
                  // 0xfffffff0 is 4294967280, the data size the message quotes. It lies 16 below
                  // 2^32, so a 32-bit sum with the 64 bytes of the header would wrap round to 48
                  // and seem to fit into the file.
                  test_support::PutBigEndian(dump, 12, 0xfffffff0);
                  // The size was changed inside the checksummed header. With the checksum made
                  // again, the header is valid but for its size, and the check of the length is
                  // reached.
                  test_support::RemakeHeaderCrc(dump);
                  WriteFile(t.old_dump, dump);
                },
                "Old-Dump: {dir}/dumps/old.dump is not a cramfs image: its uImage header gives "
                "4294967280 bytes of data, but the file holds 4096 after the header."},
        // The skin could grow the image of 4096 bytes into a second block: up to byte 8192.
        Refusal{"old_dump_with_settings_the_skin_could_reach",
                [](GoTest& t) {
                  // The image ends at 4096 and 4095 filler bytes follow, so the settings start at
                  // 8191, one byte before the 8192 that the grown image could reach. The whole
                  // tail is 4158 bytes, of which 63 are settings. With one more filler byte the
                  // dump is accepted, as a test further down shows.
                  WriteFile(t.old_dump, ReadFile(t.old_dump) + test_support::SettingsTail(4095));
                },
                "Old-Dump: {dir}/dumps/old.dump: the 4158 bytes after its file system are not one "
                "repeated byte from offset 8191 on, and stay at the dump's end; with the skin, its "
                "file system could reach offset 8192, past them."},
        Refusal{"new_dump_is_the_script", [](GoTest& t) { t.new_dump = t.base + "run.bat"; },
                "New-Dump: {dir}/app dir/run.bat is one of the program's own files; choose "
                "another name."},
        Refusal{"new_dump_is_a_tool", [](GoTest& t) { t.new_dump = t.base + "mkcramfs.exe"; },
                "New-Dump: {dir}/app dir/mkcramfs.exe is one of the program's own files; choose "
                "another name."},
        Refusal{"new_dump_is_the_interpreter",
                [](GoTest& t) { t.new_dump = t.dir / "app dir/../app dir/runbat"; },
                "New-Dump: {dir}/app dir/../app dir/runbat is one of the program's own files; "
                "choose another name."},
        Refusal{"new_dump_is_the_work_folder", [](GoTest& t) { t.new_dump = t.base + "cramfs"; },
                "New-Dump: {dir}/app dir/cramfs lies in the work folder, which the script "
                "removes."},
        Refusal{"new_dump_is_the_command_line",
                [](GoTest& t) { t.new_dump = t.base + "pelagrove-cli"; },
                "New-Dump: {dir}/app dir/pelagrove-cli is one of the program's own files; "
                "choose another name."},
        Refusal{"new_dump_is_no_dump",
                [](GoTest& t) { WriteFile(t.new_dump, "the user's thesis"); },
                "New-Dump: {dir}/dumps/new.dump exists and is no cramfs dump, so it is not "
                "replaced; choose another name."},
        Refusal{"staged_name_taken",
                [](GoTest& t) { WriteFile(t.new_dump + ".staged", "the user's notes"); },
                "New-Dump: {dir}/dumps/new.dump.staged already exists, left by a conversion "
                "that was cut short, or a file of yours: move it away."},
        Refusal{"new_dump_named_as_a_staged_file",
                [](GoTest& t) { t.new_dump = t.dir / "dumps/other.dump.staged"; },
                "New-Dump: {dir}/dumps/other.dump.staged is named as a conversion's staged "
                "output, which only its own run may replace; choose another name."},
        Refusal{"skin_is_the_program_folder", [](GoTest& t) { t.skin = t.base; },
                "Skin-Dir: {dir}/app dir/ holds the program's folder; the copy would take in its "
                "own work folder."},
        Refusal{"skin_holds_the_program_folder", [](GoTest& t) { t.skin = t.dir.path().string(); },
                "Skin-Dir: {dir} holds the program's folder; the copy would take in its own work "
                "folder."},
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
        Refusal{"new_dump_inside_the_skin", [](GoTest& t) { t.new_dump = t.dir / "skin/new.dump"; },
                "Skin-Dir: {dir}/skin holds New-Dump {dir}/skin/new.dump; the copy would "
                "take the dump into the image. Name a dump outside it."},
        Refusal{"skin_file_too_large_for_cramfs",
                [](GoTest& t) {
                  // The subfolder shows that the search goes below the top level of the skin.
                  fs::create_directories(t.dir.path() / "skin/deep");
                  // The temporary stream creates an empty file and closes it at once; resize_file
                  // needs a file that exists.
                  std::ofstream(t.dir.path() / "skin/deep/big.bin");
                  // 16 << 20 is 16777216 bytes, the smallest size that is refused. Growing the
                  // file by resize_file avoids writing that much data.
                  fs::resize_file(t.dir.path() / "skin/deep/big.bin", 16 << 20);
                },
                "Skin-Dir: {dir}/skin/deep/big.bin is 16 MiB or larger; a cramfs image cannot "
                "hold it."},
        Refusal{"skin_file_too_large_through_a_link_inside_the_skin",
                [](GoTest& t) {
                  fs::create_directories(t.dir.path() / "skin/store");
                  std::ofstream(t.dir.path() / "skin/store/big.bin");
                  fs::resize_file(t.dir.path() / "skin/store/big.bin", 16 << 20);
                  // The target is relative to the link's own folder, so it stays inside the skin
                  // and the link itself is allowed. The link and store/big.bin are both too large,
                  // but the log has one line, so the expected text also fixes which of them is
                  // named: the link, whose name sorts first.
                  fs::create_symlink("store/big.bin", t.dir.path() / "skin/a link");
                },
                "Skin-Dir: {dir}/skin/a link is 16 MiB or larger; a cramfs image cannot "
                "hold it."},
        Refusal{
            "skin_file_name_too_long_for_cramfs",
            [](GoTest& t) { WriteFile(t.dir.path() / "skin/deep" / std::string(253, 'n'), ""); },
            "Skin-Dir: {dir}/skin/deep/" + std::string(253, 'n') +
                ": the name is longer than the 252 bytes a cramfs image holds in a name."},
        Refusal{"skin_folder_name_too_long_for_cramfs",
                [](GoTest& t) {
                  // The folder's name has 253 bytes, one too many, while the file in it has a
                  // short one. The message must therefore name the folder and not a.png.
                  WriteFile(t.dir.path() / "skin" / std::string(253, 'f') / "a.png", "");
                },
                "Skin-Dir: {dir}/skin/" + std::string(253, 'f') +
                    ": the name is longer than the 252 bytes a cramfs image holds in a name."},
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

// The counterpart of two refusals above. With 4096 filler bytes the settings start at 8192, just
// where the grown image would end, and a uImage header with a correct size is no obstacle.
TEST_F(GoTest, settings_the_skin_cannot_reach_and_a_uimage_header_are_accepted) {
  const std::string image = ReadFile(old_dump);
  for (const std::string& dump :
       {image + test_support::SettingsTail(4096), test_support::WithUImageHeader(image)}) {
    WriteFile(old_dump, dump);
    // An earlier new dump of that form is a dump, which a conversion may replace.
    WriteFile(new_dump, dump);
    // On the first pass there is no such file, and remove merely returns false. On the second pass
    // it takes away the staged file of the first one before Go judges that run.
    fs::remove(new_dump + ".staged");
    Go();
    EXPECT_EQ(log.back(), "Done...!");
  }
}

// A cramfs inode keeps a file's size in 24 bits and a name's length in 6 bits, counted in units of
// 4 bytes. The largest values are thus 16777215 bytes and 63 * 4 = 252, and both are used here.
TEST_F(GoTest, a_skin_file_just_below_the_cramfs_limits_is_accepted) {
  std::ofstream(dir.path() / "skin/large.bin");
  fs::resize_file(dir.path() / "skin/large.bin", (16 << 20) - 1);
  // Puts a folder name and a file name at the limit together: the limit holds for each name, not
  // for the path as a whole.
  WriteFile(dir.path() / "skin" / std::string(252, 'f') / std::string(252, 'n'), "");
  Go();
  EXPECT_EQ(log.back(), "Done...!");
}

// What the script would have done, done by the test: the new dump packed from `tree`, or the
// whole conversion with the real cramfs tools.
class FinishTest : public GoTest {
 public:
  // Follows the present value of `new_dump`, so a test must not change that path between Go and
  // Finish.
  std::string Staged() const { return new_dump + ".staged"; }
  // Packed as the run's packer does: into the staged file, in place.
  void PackNewDump(const fs::path& tree) {
    // The image is made outside the dumps folder, and its bytes are then written into the staged
    // file GO created. The judgement knows that file by its identity; another file put under the
    // same name would not count as the run's.
    ASSERT_EQ(MakeImage(tree, dir / "packed.img"), "");
    WriteFile(Staged(), ReadFile(dir / "packed.img"));
    fs::remove(dir / "packed.img");
    RecordAsWritten();
  }
  // What the run's packer records of the file it wrote.
  void RecordAsWritten() {
    platform::FileIdentity written;
    std::string why;
    ASSERT_TRUE(platform::IdentityOf(Staged(), &written, &why)) << why;
    WriteFile(base + "run.written", platform::IdentityText(written));
  }
  // An earlier new dump, which must be a cramfs image: a copy of the old one.
  void MakeEarlierDump() {
    fs::copy_file(old_dump, new_dump);
    earlier = ReadFile(new_dump);
  }
  // What the folder of the dumps holds, by name.
  std::set<std::string> DumpsFolder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "dumps"))
      names.insert(entry.path().filename().string());
    return names;
  }
  // The bytes of the earlier dump, to be compared with New-Dump after the run.
  std::string earlier;
  // Takes the script's three steps with the built tools: unpack the old dump, copy the skin over
  // it, pack the result. The work folder lies outside the program's folder, where a folder named
  // cramfs would count as left over. A failed assertion returns from this helper only, and the
  // test that called it goes on.
  void ConvertForReal() {
    const std::string work = dir / "work";
    const std::string bin = PELAGROVE_BIN_DIR "/";
    ASSERT_EQ(RunShell(ShellQuote(bin + "cramfsck") + " -x " + ShellQuote(work) + " " +
                       ShellQuote(old_dump))
                  .status,
              0);
    // Copies the skin's content into usr/gp2x. Without an overwrite option the copy throws if the
    // image already has a file of the same name, so the skins used here add files only.
    fs::copy(skin, fs::path(work) / "usr/gp2x", fs::copy_options::recursive);
    // The packer is given New-Dump's own name but writes the staged file beside it, and puts its
    // record where the environment variable says. Tests that call this therefore still find the
    // earlier dump at New-Dump afterwards.
    ASSERT_EQ(RunShell("PELAGROVE_WRITTEN=" + ShellQuote(base + "run.written") + " " +
                       ShellQuote(bin + "mkcramfs.exe") + " -q " + ShellQuote(work) + " " +
                       ShellQuote(new_dump))
                  .status,
              0);
    fs::remove_all(work);
  }
  // Needs a started conversion, as the optional is dereferenced unchecked. It returns the first
  // line of the judgement and neither drops the journal nor lets the run's holds go.
  std::string Finish() { return LogLines(FinishConversion(*outcome.conversion)).at(0); }
};

TEST_F(FinishTest, a_proven_new_dump_is_reported_with_its_size_and_entries) {
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  const std::string line = Finish();
  // The size is read after Finish, since before it there is no file at New-Dump. The skin holds
  // one file, usr.png, so the new image has one entry more than the old one.
  EXPECT_EQ(line, "New dump written: " + new_dump + " (" + std::to_string(fs::file_size(new_dump)) +
                      " bytes, " + std::to_string(old_entries + 1) +
                      " entries: 1 from the skin, the rest as in the old dump)");
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"old.dump", "new.dump"}));
}

TEST_F(FinishTest, an_old_dump_swapped_during_the_run_fails_it) {
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  // The new dump is already packed and sound by now. It is still rejected, because it can no
  // longer be compared with the old dump it was made from; neither it nor its staged file remains.
  WriteFile(dir.path() / "tree/etc/other", "another image");
  ASSERT_EQ(MakeImage(dir.path() / "tree", old_dump), "");
  EXPECT_EQ(Finish(), "The conversion failed: the old dump " + old_dump + " changed since GO.");
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"old.dump"}));
}

// Judged later (the window was closed): a touch, or a copy of the same bytes, changes nothing.
TEST_F(FinishTest, inputs_touched_but_unchanged_since_go_do_not_fail_a_sound_run) {
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  // A time one day ahead cannot be mistaken for the time of GO, so a judgement that went by
  // timestamps would fail here.
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(24);
  fs::last_write_time(old_dump, later);
  const std::string skin_file = skin + "/usr.png";
  const std::string bytes = ReadFile(skin_file);
  // Removing and writing the file again gives it a new identity besides a new time, and leaves its
  // name and bytes as the only things that match.
  fs::remove(skin_file);
  WriteFile(skin_file, bytes);
  fs::last_write_time(skin_file, later);
  // rfind with position 0 looks for the text at the very start only, so this asks whether the line
  // begins with it.
  EXPECT_EQ(Finish().rfind("New dump written: ", 0), 0u);
}

TEST_F(FinishTest, a_skin_changed_during_the_run_fails_it) {
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  // The file is added after packing, so the image lacks it; none of the files that were there at
  // GO has changed. An addition alone is enough to fail the run.
  WriteFile(dir.path() / "skin/late.png", "late");
  EXPECT_EQ(Finish(), "The conversion failed: the skin in " + skin + " changed since GO.");
  EXPECT_FALSE(fs::exists(Staged()));
}

TEST_F(GoTest, links_at_the_programs_own_files_are_replaced_never_written_through) {
  WriteFile(dir.path() / "victim.txt", "victim");
  // If GO opened one of these names for writing in the ordinary way, it would follow the link and
  // overwrite victim.txt.
  for (const char* own : {"run.bat", "run.lock", "run.journal"})
    fs::create_symlink(dir.path() / "victim.txt", base + own);
  Go();
  EXPECT_EQ(log.back(), "Done...!");
  EXPECT_EQ(ReadFile(dir.path() / "victim.txt"), "victim");
  for (const char* own : {"run.bat", "run.lock", "run.journal"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base + own))) << own;
  EXPECT_EQ(ReadFile(base + "run.bat"), FileText(log, 4));
}

TEST_F(FinishTest, a_folder_at_the_transcript_does_not_stop_the_judgement) {
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  // A folder cannot be read as a transcript. The verdict then rests on the dump itself, which is
  // sound here.
  fs::create_directories(base + "run.log");
  EXPECT_EQ(Finish().rfind("New dump written: ", 0), 0u);
}

TEST_F(GoTest, another_name_of_one_of_the_programs_files_is_refused) {
  // The name and its folder look harmless; only following the link shows that New-Dump is the
  // program's cramfsck.
  fs::create_symlink(base + "cramfsck", dir.path() / "dumps/alias.dump");
  new_dump = dir / "dumps/alias.dump";
  Go();
  EXPECT_EQ(log, Log{"New-Dump: " + new_dump +
                     " is one of the program's own files; choose another name."});
  EXPECT_TRUE(fs::is_regular_file(base + "cramfsck"));
}

// A file of the user's at a name the program uses beside New-Dump is refused by name and keeps
// its bytes: the old dump itself, a note, a folder.
TEST_F(GoTest, a_users_file_at_the_staged_name_is_refused_and_kept) {
  // Tries two things at the staged name, first the old dump itself and then a folder with a note
  // in it. Both GOs are refused before anything is written, so neither leaves a conversion that
  // the next call would have to judge.
  const std::string staged = new_dump + ".staged";
  const std::string refusal = "New-Dump: " + staged +
                              " already exists, left by a conversion that was cut short, or a "
                              "file of yours: move it away.";
  fs::rename(old_dump, staged);
  old_dump = staged;
  Go();
  EXPECT_EQ(log, Log{refusal});
  EXPECT_TRUE(fs::is_regular_file(staged));
  // No problem reported means that the dump is still a sound image, so the refusal did not empty
  // it.
  EXPECT_EQ(CheckCramfsImage(staged).problem, std::nullopt);

  fs::rename(staged, dir / "dumps/old.dump");
  old_dump = dir / "dumps/old.dump";
  WriteFile(dir.path() / "dumps/new.dump.staged/notes.txt", "the user's notes");
  Go();
  EXPECT_EQ(log, Log{refusal});
  EXPECT_EQ(ReadFile(dir.path() / "dumps/new.dump.staged/notes.txt"), "the user's notes");
  EXPECT_TRUE(starter.started.empty());
}

// Two conversions, from two program folders, never write one dump: the first one's staged file
// keeps the second off.
TEST_F(GoTest, a_new_dump_another_conversion_writes_is_refused) {
  Go();
  ASSERT_EQ(log.back(), "Done...!");
  const std::string other = dir / "other app/";
  fs::create_directories(other);
  MakeTool(other + "cramfsck");
  MakeTool(other + "mkcramfs.exe");
  FakeStarter other_starter;
  // Calls RunGo directly, because Go would first judge the run that is under way and so free the
  // staged name. That run's holds are still alive in `outcome`, which is why the message speaks of
  // a conversion that runs now.
  const GoOutcome refused = RunGo(other, old_dump, new_dump, skin, other_starter);
  EXPECT_EQ(LogLines(refused.outcome),
            Log{"New-Dump: " + new_dump +
                ".staged already exists: the staged output of a conversion that runs now. Wait "
                "until that conversion has been judged."});
  EXPECT_TRUE(other_starter.started.empty());
}

TEST_F(GoTest, a_skin_link_that_leads_out_of_the_skin_is_refused) {
  WriteFile(dir.path() / "secret.txt", "host file");
  // The target exists and can be read, so the link is not refused for being broken. Copying it
  // would put a file from elsewhere on the host into the image.
  fs::create_symlink(dir.path() / "secret.txt", dir.path() / "skin/leak.png");
  Go();
  EXPECT_EQ(log, Log{"Skin-Dir: " + skin + "/leak.png is a link to " + (dir / "secret.txt") +
                     ", outside the skin folder."});
  EXPECT_FALSE(fs::exists(base + "run.bat"));
}

// The earlier new dump stays where it is, untouched, while the run writes the staged file, until
// the proven dump replaces it in one step.
TEST_F(FinishTest, the_earlier_new_dump_stays_until_the_proven_dump_replaces_it) {
  MakeEarlierDump();
  Go();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[5], "Done...!");
  EXPECT_EQ(ReadFile(new_dump), earlier);
  // GO itself creates the staged file, empty. That reserves the name and fixes the identity by
  // which the judgement knows the file later.
  EXPECT_EQ(ReadFile(Staged()), "");
  ConvertForReal();
  EXPECT_EQ(ReadFile(new_dump), earlier);
  EXPECT_EQ(Finish().rfind("New dump written: ", 0), 0u);
  EXPECT_NE(ReadFile(new_dump), earlier);
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"old.dump", "new.dump"}));
}

// One row of the table of faults. `act` runs between Go and Finish, on a fixture that already has
// an earlier dump at New-Dump.
struct FailedRun {
  const char* name;
  std::function<void(FinishTest&)> act;  // what the run left behind
  // Goes between "The conversion failed: " and the final full stop, so it has no full stop of its
  // own.
  std::string why;                       // with {dir} standing for the temporary directory
};

void PrintTo(const FailedRun& run, std::ostream* out) { *out << run.name; }

class FailedRunTest : public FinishTest, public ::testing::WithParamInterface<FailedRun> {};

// The earlier dump has to survive with its bytes unchanged whatever went wrong, and the folder
// must hold nothing besides the two dumps.
TEST_P(FailedRunTest, removes_the_staged_file_leaves_the_earlier_dump_and_says_why) {
  MakeEarlierDump();
  Go();
  ASSERT_TRUE(outcome.conversion);
  GetParam().act(*this);
  std::string why = GetParam().why;
  for (auto at = why.find("{dir}"); at != std::string::npos; at = why.find("{dir}"))
    why.replace(at, 5, dir.path().string());
  EXPECT_EQ(Finish(), "The conversion failed: " + why + ".");
  EXPECT_EQ(ReadFile(new_dump), earlier);
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"old.dump", "new.dump"}));
  // Holds even for the row that creates the work folder: the judgement reports it and removes it
  // too, or the next GO would be refused because of it.
  EXPECT_FALSE(fs::exists(base + "cramfs"));
}

// The rows cover a missing file, a damaged one, an image without the right content and failures
// known from the transcript alone. Packing only the skin gives a sound image, for example, but it
// has usr.png at its root and nothing at usr/gp2x/usr.png.
INSTANTIATE_TEST_SUITE_P(
    EachFault, FailedRunTest,
    ::testing::Values(
        FailedRun{"nothing_written", [](FinishTest&) {}, "the new dump was not written"},
        FailedRun{"truncated_by_a_full_disk",
                  [](FinishTest& t) {
                    t.PackNewDump(t.dir.path() / "tree");
                    WriteFile(t.Staged(), ReadFile(t.Staged()).substr(0, 100));
                    // Recorded again after the cut. With the old record the run would fail for a
                    // file it did not write, and the check of the size, 4096 against 100, would
                    // not be reached.
                    t.RecordAsWritten();
                  },
                  "the new dump is not a sound cramfs image: the superblock gives an image of 4096 "
                  "bytes, but the file holds only 100"},
        FailedRun{"only_the_skin_packed",
                  [](FinishTest& t) { t.PackNewDump(t.dir.path() / "skin"); },
                  "usr/gp2x/usr.png from the skin is missing from the new dump"},
        FailedRun{"work_folder_left",
                  [](FinishTest& t) {
                    // The dump is complete and sound, so the folder created next is the only
                    // reason for the failure.
                    t.ConvertForReal();
                    WriteFile(t.base + "cramfs/usr/gp2x/usr.png", "png");
                  },
                  "the work folder {dir}/app dir/cramfs was not removed"},
        FailedRun{"a_line_failed_in_the_transcript",
                  [](FinishTest& t) {
                    // In the transcript "> " opens a script line, its output follows, and
                    // ":status" closes it. Both lines failed here; the first failure is reported,
                    // with the number of its script line and its output.
                    WriteFile(t.base + "run.log",
                              "> line one\nfsck.cramfs: superblock magic not found\n:status 4\n"
                              "> line two\nxcopy: cannot read\n:status 4\n");
                  },
                  "line 1: fsck.cramfs: superblock magic not found"},
        FailedRun{"a_line_failed_though_the_dump_looks_sound",
                  [](FinishTest& t) {
                    // This image also lacks the skin's file, but the failed copy is named instead,
                    // as it is the cause. Of the two lines the copy printed, the first one goes
                    // into the message.
                    t.PackNewDump(t.dir.path() / "tree");
                    WriteFile(t.base + "run.log",
                              "> line one\n:status 0\n> line two\n"
                              "xcopy: cannot copy a.png: No space left on device\n0 File(s) "
                              "copied\n:status 4\n> line three\n:status 0\n");
                  },
                  "line 2: xcopy: cannot copy a.png: No space left on device"},
        FailedRun{"packer_killed_while_writing",
                  [](FinishTest& t) {
                    WriteFile(t.Staged(), std::string(3000, 'x'));
                    WriteFile(t.base + "run.log",
                              "> line one\n:status 0\n> line two\n:status 0\n> line three\n"
                              ":status 137\n");
                  },
                  "line 3: ended with status 137"},
        FailedRun{"written_into_after_the_packer",
                  [](FinishTest& t) {
                    t.ConvertForReal();
                    // Appends to the same file under the same name after the packer has made its
                    // record, so the record no longer describes the file.
                    std::ofstream(t.Staged(), std::ios::app) << "more";
                  },
                  "the new dump was not written by this run"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinishTest, a_failure_without_an_earlier_dump_leaves_nothing_at_the_new_dump) {
  Go();
  WriteFile(Staged(), "half a dump");
  // With this record the file counts as the run's own output, so the judgement goes on to its
  // content and rejects it for that.
  RecordAsWritten();
  EXPECT_EQ(Finish(),
            "The conversion failed: the new dump is not a sound cramfs image: no cramfs "
            "superblock (magic and \"Compressed ROMFS\") at its start or at byte 512.");
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"old.dump"}));
}

TEST_F(FinishTest, a_transcript_left_from_an_earlier_run_does_not_speak_for_this_one) {
  WriteFile(base + "run.log", "> old line\nold failure\n:status 1\n");
  Go();
  EXPECT_EQ(Finish(), "The conversion failed: the new dump was not written.");
}

}  // namespace

namespace {

// A file that somebody else puts at New-Dump during the run, with the same name and even a newer
// time than the run's own, is not a dump: it is not replaced, and the staged image goes.
TEST_F(FinishTest, a_file_put_at_the_new_dump_during_the_run_is_not_replaced) {
  MakeEarlierDump();
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  WriteFile(new_dump, "the user's own file");
  EXPECT_EQ(Finish(), "The conversion failed: " + new_dump +
                          " was replaced during the run by a file that is no cramfs dump; it "
                          "stays as it is.");
  EXPECT_EQ(ReadFile(new_dump), "the user's own file");
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"old.dump", "new.dump"}));
}

// The staged file swapped for another file of the same name: it is not the run's, so it stays.
TEST_F(FinishTest, a_file_put_at_the_staged_name_during_the_run_stays) {
  MakeEarlierDump();
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  // Removing the file first matters: writing into it would keep its identity, and it would be
  // taken for the run's own file with changed content, which the judgement removes.
  fs::remove(Staged());
  WriteFile(Staged(), "the user's notes");
  EXPECT_EQ(Finish(), "The conversion failed: " + Staged() +
                          " is not the file GO made for the new dump. It stays as it is, and so "
                          "does " +
                          new_dump + ".");
  EXPECT_EQ(ReadFile(Staged()), "the user's notes");
  EXPECT_EQ(ReadFile(new_dump), earlier);
}

// A judgement cut short after it put the proven dump in place is made again: the dump at
// New-Dump is this run's, proven again, and reported.
TEST_F(FinishTest, a_judgement_cut_short_after_the_commit_is_made_again) {
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  // Does what the judgement does to commit the dump. The file keeps its identity under the new
  // name, and the staged name is free.
  fs::rename(Staged(), new_dump);
  EXPECT_EQ(Finish().rfind("New dump written: ", 0), 0u);
  EXPECT_EQ(DumpsFolder(), (std::set<std::string>{"old.dump", "new.dump"}));
}

// After the system starts again, a file system that numbers its files anew at each mount (FAT)
// gives the dump a judgement cut short put in place another identity than the journal's: it is
// proven again by its bytes and reported, never called a failure.
TEST_F(FinishTest, a_dump_put_in_place_before_a_restart_that_renumbered_it_is_reported) {
  MakeEarlierDump();
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  const std::string image = ReadFile(Staged());
  fs::remove(Staged());
  fs::remove(new_dump);
  WriteFile(new_dump, image);  // the same bytes under a new identity
  // A judgement after a restart has only what the journal recorded, with no folder held open and
  // no hold on the staged file. The copy is stripped to that state, while the original stays in
  // the fixture.
  StartedConversion journaled = *outcome.conversion;
  journaled.folder.reset();
  journaled.staged_hold.reset();
  journaled.from_journal = true;
  // The staged file is gone and the file at New-Dump has an unknown identity, so what remains as
  // proof is its content.
  EXPECT_EQ(LogLines(FinishConversion(journaled)).at(0).rfind("New dump written: ", 0), 0u);
  EXPECT_EQ(ReadFile(new_dump), image);
}

// The same, but New-Dump still holds the earlier dump, or something that is no proven dump: the
// run failed, and neither New-Dump nor a staged file of another identity is touched or called
// someone else's.
TEST_F(FinishTest, after_a_restart_that_renumbered_the_files_nothing_unproven_is_written) {
  MakeEarlierDump();
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  const std::string image = ReadFile(Staged());
  fs::remove(Staged());
  // The bytes are those of the proven image, but under a new identity. That is not enough to put
  // it in place while New-Dump still holds the earlier dump.
  WriteFile(Staged(), image);
  StartedConversion journaled = *outcome.conversion;
  journaled.folder.reset();
  journaled.staged_hold.reset();
  journaled.from_journal = true;
  // For a conversion read from the journal the line says only that the file "cannot be shown" to
  // be GO's, since a new mount may have changed its identity. While the run still holds its files,
  // the same mismatch is stated as a fact.
  EXPECT_EQ(LogLines(FinishConversion(journaled)).at(0),
            "The conversion failed: " + Staged() +
                " cannot be shown to be the file GO made for the new dump. It stays as it is, "
                "and so does " + new_dump + ".");
  EXPECT_EQ(ReadFile(new_dump), earlier);
  EXPECT_EQ(ReadFile(Staged()), image);
}

// New-Dump's folder moved away and a link to another folder put in its place during the run:
// nothing is removed or renamed in the folder the link leads to, though it holds files of the
// run's names. The run still holds the folder it staged in, wherever it went: its staged image
// goes from there, and the line says where that folder is now.
TEST_F(FinishTest, a_swapped_new_dump_folder_is_not_touched_and_the_moved_one_is_cleared) {
  MakeEarlierDump();
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  const fs::path elsewhere = dir.path() / "elsewhere";
  WriteFile(elsewhere / "new.dump", "a file in another folder");
  WriteFile(elsewhere / "new.dump.staged", "another staged file");
  // A renamed folder keeps its identity, so the folder the run holds is now "dumps moved", while
  // the path it started with leads to "elsewhere".
  fs::rename(dir.path() / "dumps", dir.path() / "dumps moved");
  fs::create_directory_symlink(elsewhere, dir.path() / "dumps");
  EXPECT_EQ(Finish(), "The conversion failed: New-Dump's folder " + (dir / "dumps") +
                          " was moved or replaced during the run. The staged image was removed "
                          "from the folder the run held (now " +
                          (dir / "dumps moved") + "); nothing else was touched.");
  // Both names the run would work on exist in the other folder, so a judgement that went by path
  // would have replaced or removed them.
  EXPECT_EQ(ReadFile(elsewhere / "new.dump"), "a file in another folder");
  EXPECT_EQ(ReadFile(elsewhere / "new.dump.staged"), "another staged file");
  EXPECT_EQ(ReadFile(dir.path() / "dumps moved/new.dump"), earlier);
  EXPECT_FALSE(fs::exists(dir.path() / "dumps moved/new.dump.staged"));
}

// Judged after a restart, from the journal, the run holds no folder: it touches nothing, and the
// line says where the staged image may be. That the folder moved is not known then: a file system
// that renumbers its folders at each mount (FAT) gives an unmoved folder another identity too.
TEST_F(FinishTest, a_moved_new_dump_folder_judged_after_a_restart_is_not_touched) {
  MakeEarlierDump();
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  fs::rename(dir.path() / "dumps", dir.path() / "dumps moved");
  // A new, empty folder stands at the old path. It is a real folder and not a link, so its
  // identity alone tells it from the one GO found.
  fs::create_directories(dir.path() / "dumps");
  StartedConversion journaled = *outcome.conversion;
  journaled.folder.reset();
  journaled.staged_hold.reset();
  EXPECT_EQ(LogLines(FinishConversion(journaled)).at(0),
            "The conversion failed: New-Dump's folder " + (dir / "dumps") +
                " cannot be shown to be the one GO found: it was moved or replaced, or the "
                "system gave it another identity as it started again. Nothing in " +
                (dir / "dumps") +
                " was touched; the staged image new.dump.staged may stay in the folder that "
                "stood there, wherever that is now.");
  // Still empty: the judgement has not created anything in the folder it could not recognise.
  EXPECT_TRUE(fs::is_empty(dir.path() / "dumps"));
  EXPECT_EQ(ReadFile(dir.path() / "dumps moved/new.dump"), earlier);
}

}  // namespace

namespace {

// A run of another program folder has ended but nobody judged it yet (its window was closed):
// its staged file keeps other conversions off New-Dump until it is judged; then the proven dump
// is the user's, an earlier dump like any other.
TEST_F(FinishTest, an_unjudged_run_of_another_folder_keeps_its_new_dump_until_judged) {
  Go();
  ASSERT_TRUE(outcome.conversion);
  ConvertForReal();
  const std::string other = dir / "other app/";
  fs::create_directories(other);
  MakeTool(other + "cramfsck");
  MakeTool(other + "mkcramfs.exe");
  FakeStarter other_starter;
  const auto refused = RunGo(other, old_dump, new_dump, skin, other_starter);
  ASSERT_EQ(LogLines(refused.outcome).size(), 1u);
  // Only the start of the line is compared, as the words after it depend on what is known of the
  // run that holds the name.
  EXPECT_EQ(
      LogLines(refused.outcome)[0].rfind("New-Dump: " + new_dump + ".staged already exists", 0),
      0u);

  // Judged, as the program in that folder does at its next start.
  EXPECT_EQ(Finish().rfind("New dump written: ", 0), 0u);
  // Takes the steps Go would take for its own folder: the run is judged, its journal dropped and
  // its holds released. After that the staged name is free for the other folder's GO.
  RunFolder(base).DropJournal();
  outcome.conversion.reset();  // the run's holds go with its judgement
  const std::string judged = ReadFile(new_dump);
  const auto started = RunGo(other, old_dump, new_dump, skin, other_starter);
  EXPECT_EQ(started.outcome.kind, Outcome::Kind::kStarted) << LogLines(started.outcome).back();
  // The second conversion has only started, so the dump just judged must still be at New-Dump,
  // byte for byte.
  EXPECT_EQ(ReadFile(new_dump), judged);
}

}  // namespace
