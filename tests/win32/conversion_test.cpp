// A whole conversion on Windows with what the zip ships: GO starts run.bat in the system's
// command interpreter, whose xcopy and rd are the system's own, and the project's cramfsck.exe
// and mkcramfs.exe unpack and pack a real firmware image with a device node, a fifo, a link, a
// file only root reads and a setuid file. The new dump must be, byte for byte, the image that
// util-linux's mkfs.cramfs makes of the same tree on Linux (make_images.sh), so that every entry,
// mode, owner, group, device number and link target of the old dump is kept.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "script/conversion.h"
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
  ASSERT_TRUE(outcome.conversion) << (outcome.log.empty() ? "" : outcome.log.front());
  ASSERT_TRUE(WaitFor([&] { return !starter->IsRunning(); })) << "the script never ended";
  const std::string result = FinishConversion(*outcome.conversion);
  EXPECT_EQ(result.rfind("New dump written: " + new_dump + " (", 0), 0u) << result;
  EXPECT_TRUE(ReadFile(root_ / "new.dump") == ReadFile(images_ / "expected.dump"));
  EXPECT_FALSE(fs::exists(root_ / "program folder" / "cramfs"));
}

}  // namespace
