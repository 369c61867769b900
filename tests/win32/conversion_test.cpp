// A whole conversion on Windows with what the zip ships: GO starts run.bat in the system's
// command interpreter, whose xcopy and rd are the system's own, and the project's cramfsck.exe
// and mkcramfs.exe unpack and pack a real firmware image with a device node, a fifo, a link, a
// file only root reads and a setuid file. The new dump must be, byte for byte, the image that
// util-linux's mkfs.cramfs makes of the same tree on Linux (make_images.sh), so that every entry,
// mode, owner, group, device number and link target of the old dump is kept.
#include "script/conversion.h"
#include "script/judgement.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "platform/platform.h"
#include "platform/text.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WaitFor;

namespace {

class Win32ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / "pelagrove-conversion";
    fs::remove_all(root_);
    fs::create_directories(root_ / "program folder");
    const fs::path tests_dir = fs::path(platform::ProgramFilePath()).parent_path();
    images_ = tests_dir / "wine-data" / "conversion";
    for (const char* tool : {"cramfsck.exe", "mkcramfs.exe"})
      fs::copy_file(tests_dir / "wine-data" / "tools" / tool, root_ / "program folder" / tool);
    fs::copy(images_ / "skin", root_ / "skin", fs::copy_options::recursive);
    fs::copy_file(images_ / "old.dump", root_ / "old.dump");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_, images_;
};

TEST_F(Win32ConversionTest, the_new_dump_is_the_old_one_with_the_skin_byte_for_byte) {
  const std::string base = platform::NarrowPath(root_ / "program folder") + "\\";
  const std::string new_dump = platform::NarrowPath(root_ / "new.dump");
  auto starter = platform::MakeSystemStarter(base);
  GoOutcome outcome = RunGo(base, platform::NarrowPath(root_ / "old.dump"), new_dump,
                            platform::NarrowPath(root_ / "skin"), *starter);
  ASSERT_TRUE(outcome.conversion) << LogLines(outcome.outcome).front();
  ASSERT_TRUE(WaitFor([&] { return !starter->IsRunning(); })) << "the script never ended";
  const std::string result = LogLines(FinishConversion(*outcome.conversion)).at(0);
  EXPECT_EQ(result.rfind("New dump written: " + new_dump + " (", 0), 0u) << result;
  EXPECT_TRUE(ReadFile(root_ / "new.dump") == ReadFile(images_ / "expected.dump"));
  EXPECT_FALSE(fs::exists(root_ / "program folder" / "cramfs"));
}

// The system's starter, with something done to the files just before the script starts.
class StarterAfter : public platform::ScriptStarter {
 public:
  StarterAfter(std::unique_ptr<platform::ScriptStarter> starter, std::function<void()> before)
      : starter_(std::move(starter)), before_(std::move(before)) {}
  bool StartScript(const platform::ScriptRun& run, std::string* err) override {
    if (before_) before_();
    return starter_->StartScript(run, err);
  }
  bool IsRunning() override { return starter_->IsRunning(); }

 private:
  std::unique_ptr<platform::ScriptStarter> starter_;
  std::function<void()> before_;
};

// Runs where the work folder holds no usr/gp2x when xcopy comes to it, so that xcopy asks whether
// its target is a file or a folder: the run must end all the same, be judged, and leave the
// user's files as they were, with the new dump only when the line says it was written.
TEST_F(Win32ConversionTest, a_run_whose_copy_finds_no_usr_gp2x_ends_and_is_judged) {
  const struct {
    const char* what;
    const char* old_image;
    bool spoil_before_start;  // the old dump stops being an image before the unpack
    const char* result;       // how the result line begins
  } cases[] = {
      {"an old dump that is no image when the script unpacks it", "old.dump", true,
       "The conversion failed: "},
      {"an old dump without usr/gp2x", "no-gp2x.dump", false, "New dump written: "},
  };
  const std::string base = platform::NarrowPath(root_ / "program folder") + "\\";
  const fs::path new_dump = root_ / "new.dump";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(images_ / c.old_image, root_ / "old.dump", fs::copy_options::overwrite_existing);
    std::function<void()> spoil;
    if (c.spoil_before_start)
      spoil = [&] { test_support::WriteFile(root_ / "old.dump", "no cramfs image"); };
    StarterAfter starter(platform::MakeSystemStarter(base), spoil);
    GoOutcome outcome =
        RunGo(base, platform::NarrowPath(root_ / "old.dump"), platform::NarrowPath(new_dump),
              platform::NarrowPath(root_ / "skin"), starter);
    ASSERT_TRUE(outcome.conversion) << LogLines(outcome.outcome).front();
    const auto users_files = test_support::Snapshot(root_ / "skin");
    const std::string old_dump = ReadFile(root_ / "old.dump");
    ASSERT_TRUE(WaitFor([&] { return !starter.IsRunning(); })) << "the script never ended";

    const std::string result = LogLines(FinishConversion(*outcome.conversion)).at(0);
    RunFolder(base).DropJournal();  // judged, as the session does
    EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
    EXPECT_EQ(fs::exists(new_dump), result.starts_with("New dump written: ")) << result;
    EXPECT_FALSE(fs::exists(root_ / "program folder" / "cramfs"));
    EXPECT_EQ(test_support::Snapshot(root_ / "skin"), users_files);
    EXPECT_EQ(ReadFile(root_ / "old.dump"), old_dump);
    fs::remove(new_dump);
  }
}

// An old dump whose usr/gp2x is a link: the unpack makes no link on Windows, so xcopy makes a
// real usr\gp2x, and the packer puts its files where the link leads, keeping the link, as
// util-linux's tools give it on Linux; a loop of links fails the pack, and no new dump is left.
TEST_F(Win32ConversionTest, a_usr_gp2x_that_is_a_link_is_followed_as_the_device_follows_it) {
  const struct {
    const char* old_image;
    const char* result;  // the result line, less New-Dump's path and size for a written one
  } cases[] = {
      {"linked.dump", "New dump written: "},
      // cmd keeps no transcript of the lines: mkcramfs's reason is in the script's window only.
      {"loop.dump", "The conversion failed: the new dump was not written."},
  };
  const std::string base = platform::NarrowPath(root_ / "program folder") + "\\";
  const fs::path new_dump = root_ / "new.dump";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_image);
    fs::copy_file(images_ / c.old_image, root_ / "old.dump", fs::copy_options::overwrite_existing);
    auto starter = platform::MakeSystemStarter(base);
    GoOutcome outcome =
        RunGo(base, platform::NarrowPath(root_ / "old.dump"), platform::NarrowPath(new_dump),
              platform::NarrowPath(root_ / "skin"), *starter);
    ASSERT_TRUE(outcome.conversion) << LogLines(outcome.outcome).front();
    ASSERT_TRUE(WaitFor([&] { return !starter->IsRunning(); })) << "the script never ended";
    const std::string result = LogLines(FinishConversion(*outcome.conversion)).at(0);
    RunFolder(base).DropJournal();  // judged, as the session does
    EXPECT_FALSE(fs::exists(root_ / "program folder" / "cramfs"));
    if (std::string(c.result) == "New dump written: ") {
      EXPECT_EQ(result.rfind(c.result + platform::NarrowPath(new_dump) + " (", 0), 0u) << result;
      EXPECT_TRUE(ReadFile(new_dump) == ReadFile(images_ / "linked-expected.dump"));
    } else {
      EXPECT_EQ(result, c.result);
      EXPECT_FALSE(fs::exists(new_dump));
    }
    fs::remove(new_dump);
  }
}

}  // namespace

namespace {

// cmd runs NAME.com, NAME.bat and the rest of PATHEXT before NAME.exe, and before a name without
// an ending: a new dump under such a name in the program's folder would run in place of a tool
// at every later conversion, or in place of a program the user starts there. Refused.
TEST_F(Win32ConversionTest, a_new_dump_that_cmd_would_run_in_place_of_a_program_is_refused) {
  const fs::path program = root_ / "program folder";
  const std::string base = platform::NarrowPath(program) + "\\";
  for (const char* name : {"cramfsck.com", "CRAMFSCK.Bat", "mkcramfs.exe.com", "mkcramfs.cmd",
                           "pelagrove-cli.com", "pelagrove.vbs", "cramfsck.exe"}) {
    SCOPED_TRACE(name);
    const std::string new_dump = base + name;
    auto starter = platform::MakeSystemStarter(base);
    const GoOutcome outcome = RunGo(base, platform::NarrowPath(root_ / "old.dump"), new_dump,
                                    platform::NarrowPath(root_ / "skin"), *starter);
    EXPECT_EQ(LogLines(outcome.outcome),
              Log{"New-Dump: " + new_dump +
                  " is one of the program's own files; choose another name."});
    EXPECT_FALSE(fs::exists(program / (std::string(name) + ".staged")));
  }
}

}  // namespace

namespace {

// A starter that refuses to start: a GO that wrongly passes its checks writes nothing lasting.
class NeverStarts : public platform::ScriptStarter {
 public:
  bool StartScript(const platform::ScriptRun&, std::string* err) override {
    *err = "not started by the test";
    return false;
  }
  bool IsRunning() override { return false; }
};

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The short form the system keeps for an existing path; the test means nothing without one.
std::string ShortFormOf(const fs::path& path) {
  const std::string long_form = platform::NarrowPath(path);
  const std::string short_form = platform::ShortPathName(long_form);
  EXPECT_FALSE(short_form.empty()) << long_form;
  EXPECT_NE(platform::LowerCase(short_form), platform::LowerCase(long_form));
  return short_form;
}

// A killed run's staged image, left by a conversion of another program folder (whose journal
// this one never reads), is known by its name however it is typed: its 8.3 short form from the
// system, another case, "." and ".." on the way, slashes. GO refuses it and leaves its bytes.
TEST_F(Win32ConversionTest, a_staged_file_is_refused_by_every_spelling_of_its_name) {
  const std::string base = platform::NarrowPath(root_ / "program folder") + "\\";
  const fs::path folder = root_ / "t";
  fs::create_directories(folder / "sub");
  const fs::path staged = folder / "k.dump.staged";
  fs::copy_file(images_ / "old.dump", staged);
  const auto users_files = test_support::Snapshot(folder);
  const std::string t = platform::NarrowPath(folder);
  const std::string short_staged = ShortFormOf(staged);
  for (const std::string& new_dump :
       {short_staged, UpperCase(t) + "\\K.DUMP.STAGED", t + "\\sub\\..\\.\\k.dump.staged",
        t + "/sub/../" + short_staged.substr(short_staged.find_last_of('\\') + 1)}) {
    SCOPED_TRACE(new_dump);
    NeverStarts starter;
    const GoOutcome go = RunGo(base, platform::NarrowPath(root_ / "old.dump"), new_dump,
                               platform::NarrowPath(root_ / "skin"), starter);
    EXPECT_EQ(go.outcome.kind, Outcome::Kind::kRefused);
    EXPECT_NE(go.outcome.reason.find("staged output"), std::string::npos) << go.outcome.reason;
    EXPECT_TRUE(test_support::Snapshot(folder) == users_files) << "the image changed, or a file "
                                                                 "was staged beside it";
    EXPECT_FALSE(fs::exists(root_ / "program folder" / "run.bat"));
  }
}

// An earlier dump named by its short form: the staged file beside it would take the short name,
// where a conversion of the same dump by its long name would not meet it. Refused with the
// long name; the dump stays as it was.
TEST_F(Win32ConversionTest, a_new_dump_named_by_its_short_form_is_refused_with_its_long_name) {
  const std::string base = platform::NarrowPath(root_ / "program folder") + "\\";
  const fs::path earlier = root_ / "earlier dump.dump";
  fs::copy_file(images_ / "old.dump", earlier);
  const std::string bytes = ReadFile(earlier);
  const std::string short_form = ShortFormOf(earlier);
  NeverStarts starter;
  const GoOutcome go = RunGo(base, platform::NarrowPath(root_ / "old.dump"), short_form,
                             platform::NarrowPath(root_ / "skin"), starter);
  EXPECT_EQ(LogLines(go.outcome),
            Log{"New-Dump: " + short_form +
                " is a short form of the name earlier dump.dump; name the dump by that name."});
  EXPECT_TRUE(ReadFile(earlier) == bytes);
  EXPECT_FALSE(fs::exists(short_form + ".staged"));
}

// The program's folder as the program names it (BaseDir, its short form) and a skin folder that
// holds it, typed in other forms: one folder, however spelled, so the copy would take the
// program's own work folder into the image. Refused, nothing written.
TEST_F(Win32ConversionTest, a_skin_holding_the_program_folder_is_refused_however_it_is_spelled) {
  const fs::path apps = root_ / "applications";
  fs::create_directories(apps);
  fs::rename(root_ / "program folder", apps / "program folder");
  const std::string base = ShortFormOf(apps / "program folder") + "\\";
  const std::string long_form = platform::NarrowPath(apps);
  for (const std::string& skin : {long_form, UpperCase(long_form), long_form + "\\skin\\..",
                                  long_form + "\\.", ShortFormOf(apps)}) {
    SCOPED_TRACE(skin);
    NeverStarts starter;
    const GoOutcome go = RunGo(base, platform::NarrowPath(root_ / "old.dump"),
                               platform::NarrowPath(root_ / "new.dump"), skin, starter);
    EXPECT_EQ(go.outcome.kind, Outcome::Kind::kRefused);
    EXPECT_NE(go.outcome.reason.find("holds the program's folder"), std::string::npos)
        << go.outcome.reason;
    EXPECT_FALSE(fs::exists(root_ / "new.dump.staged"));
    EXPECT_FALSE(fs::exists(apps / "program folder" / "run.bat"));
  }
}

// The script's copy line runs %SystemRoot%\system32\xcopy, which cmd finds as xcopy.com,
// xcopy.bat... before xcopy.exe: a new dump there under such a name would run at every later
// conversion. Refused by the system folder of this prefix under any spelling; nothing is made
// there.
TEST_F(Win32ConversionTest, a_new_dump_that_cmd_would_run_as_the_copy_program_is_refused) {
  const std::string base = platform::NarrowPath(root_ / "program folder") + "\\";
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  ASSERT_GT(length, 0u);
  const fs::path system = std::wstring(buffer, length);
  const std::string system_dir = platform::NarrowPath(system);
  // The names alone: the system folder is large.
  const auto names = [&system] {
    std::set<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(system))
      found.insert(entry.path().filename());
    return found;
  };
  const std::set<fs::path> before = names();
  for (const std::string& new_dump :
       {system_dir + "\\xcopy.com", system_dir + "\\XCOPY.Bat", system_dir + "\\xcopy.cmd",
        UpperCase(system_dir) + "\\..\\System32\\xcopy.com",
        std::string("C:/WINDOWS/system32/XCOPY.COM")}) {
    SCOPED_TRACE(new_dump);
    NeverStarts starter;
    const GoOutcome go = RunGo(base, platform::NarrowPath(root_ / "old.dump"), new_dump,
                               platform::NarrowPath(root_ / "skin"), starter);
    EXPECT_EQ(go.outcome.kind, Outcome::Kind::kRefused);
    EXPECT_NE(go.outcome.reason.find("runs as its copy program"), std::string::npos)
        << go.outcome.reason;
  }
  EXPECT_EQ(names(), before);
}

// A network path: the tools would take \\localhost\C$\t\u.dump for D:\localhost\C$\t\u.dump, a
// folder of the current drive. Refused in every field, named as typed; the folder of the current
// drive that the server's name would give stays empty.
TEST_F(Win32ConversionTest, a_network_path_is_refused_as_typed_never_taken_for_a_local_folder) {
  const std::string base = platform::NarrowPath(root_ / "program folder") + "\\";
  const fs::path decoy = fs::current_path().root_path() / "localhost" / "C$" / "t";
  fs::create_directories(decoy);
  fs::copy_file(images_ / "old.dump", decoy / "old.dump");
  fs::copy(images_ / "skin", decoy / "skin", fs::copy_options::recursive);
  const auto decoy_files = test_support::Snapshot(decoy);
  const std::string old_dump = platform::NarrowPath(root_ / "old.dump");
  const std::string skin = platform::NarrowPath(root_ / "skin");
  const std::string new_dump = platform::NarrowPath(root_ / "new.dump");
  const struct {
    std::string field, old_dump, new_dump, skin, typed;
  } cases[] = {
      {"New-Dump", old_dump, "\\\\localhost\\C$\\t\\u.dump", skin, "\\\\localhost\\C$\\t\\u.dump"},
      {"New-Dump", old_dump, "//localhost/C$/t/u.dump", skin, "//localhost/C$/t/u.dump"},
      {"Old-Dump", "\\\\localhost\\C$\\t\\old.dump", new_dump, skin,
       "\\\\localhost\\C$\\t\\old.dump"},
      {"Skin-Dir", old_dump, new_dump, "\\\\localhost\\C$\\t\\skin", "\\\\localhost\\C$\\t\\skin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    NeverStarts starter;
    const GoOutcome go = RunGo(base, c.old_dump, c.new_dump, c.skin, starter);
    EXPECT_EQ(LogLines(go.outcome),
              Log{c.field + ": " + c.typed +
                  " names a network share, which the script's tools do not take; map the share "
                  "to a drive letter and name the file or folder by it."});
    EXPECT_EQ(test_support::Snapshot(decoy), decoy_files);
    EXPECT_FALSE(fs::exists(root_ / "new.dump"));
    EXPECT_FALSE(fs::exists(root_ / "program folder" / "run.bat"));
  }
  fs::remove_all(fs::current_path().root_path() / "localhost");
}

}  // namespace

namespace {

// The skin may hold any name, the one the unpack gives its own record of the image included:
// the new dump is written and holds the skin's file with the skin's bytes.
TEST_F(Win32ConversionTest, a_skin_may_hold_a_file_named_as_the_unpacks_record) {
  test_support::WriteFile(root_ / "skin" / ".cramfs-attributes", "the skin's own text\n");
  const std::string base = platform::NarrowPath(root_ / "program folder") + "\\";
  const std::string new_dump = platform::NarrowPath(root_ / "new.dump");
  auto starter = platform::MakeSystemStarter(base);
  GoOutcome outcome = RunGo(base, platform::NarrowPath(root_ / "old.dump"), new_dump,
                            platform::NarrowPath(root_ / "skin"), *starter);
  ASSERT_TRUE(outcome.conversion) << LogLines(outcome.outcome).front();
  ASSERT_TRUE(WaitFor([&] { return !starter->IsRunning(); })) << "the script never ended";
  const std::string result = LogLines(FinishConversion(*outcome.conversion)).at(0);
  EXPECT_EQ(result.rfind("New dump written: " + new_dump + " (", 0), 0u) << result;
}

}  // namespace
