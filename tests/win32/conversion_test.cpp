// A whole conversion on Windows with what the zip ships: GO starts run.bat in the system's
// command interpreter, whose xcopy and rd are the system's own, and the project's cramfsck.exe
// and mkcramfs.exe unpack and pack a real firmware image with a device node, a fifo, a link, a
// file only root reads and a setuid file. The new dump must be, byte for byte, the image that
// util-linux's mkfs.cramfs makes of the same tree on Linux (make_images.sh), so that every entry,
// mode, owner, group, device number and link target of the old dump is kept.
#include "script/conversion.h"
#include "script/judgement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/platform.h"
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
