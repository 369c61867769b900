// mkcramfs.exe as it ships, on Windows: its worker threads end cleanly, and the image is the same
// whatever their number. Under Wine the tools run with Wine's heap checks (WINEDEBUG=warn+heap),
// which fill freed memory: a thread that uses freed memory as it ends then faults on every pack,
// where a real Windows faults once in many.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/test_support.h"
#include "tests/win32/tool_run.h"

namespace fs = std::filesystem;
using test_support::Quoted;
using test_support::ReadFile;
using test_support::RunTool;
using test_support::Snapshot;
using test_support::ToolRun;
using test_support::WriteFile;

namespace {

class Win32PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = fs::path(platform::ProgramFilePath()).parent_path() / "wine-data" / "tools";
    root_ = fs::temp_directory_path() / "pelagrove-pack";
    fs::remove_all(root_);
    // Inherited by the tools this test starts; a real Windows ignores it.
    ::SetEnvironmentVariableW(L"WINEDEBUG", L"-all,warn+heap");
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"WINEDEBUG", nullptr);
    ::SetEnvironmentVariableW(L"PELAGROVE_PACK_THREADS", nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path tools_, root_;
};

TEST_F(Win32PackTest, every_number_of_threads_packs_cleanly_to_the_same_image) {
  const fs::path tree = root_ / "tree";
  // Two jobs of blocks, one block exactly, empty, zeros, a copy and many small files.
  std::string big(300000, '\0');
  for (std::size_t at = 0; at < big.size(); ++at) big[at] = static_cast<char>(at * at >> 7);
  WriteFile(tree / "big.bin", big);
  WriteFile(tree / "copy.bin", big);
  WriteFile(tree / "one_block.bin", big.substr(0, 4096));
  WriteFile(tree / "empty", "");
  WriteFile(tree / "zeros", std::string(20000, '\0'));
  for (int i = 0; i < 40; ++i) WriteFile(tree / "small" / std::to_string(i), big.substr(i, i * 97));

  std::string first;
  for (const wchar_t* threads : {L"", L"1", L"2", L"4"}) {
    ::SetEnvironmentVariableW(L"PELAGROVE_PACK_THREADS", *threads ? threads : nullptr);
    const fs::path image = root_ / (L"threads" + std::wstring(threads) + L".dump");
    const ToolRun packed =
        RunTool(tools_ / "mkcramfs.exe", L"-q " + Quoted(tree) + L" " + Quoted(image));
    const std::string shown = platform::NarrowPath(image);
    ASSERT_EQ(packed.status, DWORD{0}) << shown << ": " << packed.output;
    EXPECT_EQ(packed.output, "") << shown;
    if (first.empty()) first = ReadFile(image);
    EXPECT_TRUE(ReadFile(image) == first) << shown;
  }

  const fs::path unpacked = root_ / "unpacked";
  const ToolRun run = RunTool(tools_ / "cramfsck.exe",
                              L"-x " + Quoted(unpacked) + L" " + Quoted(root_ / "threads.dump"));
  ASSERT_EQ(run.status, DWORD{0}) << run.output;
  auto files = Snapshot(unpacked);
  EXPECT_TRUE(files == Snapshot(tree));
}

}  // namespace
