// pelagrove-cli.exe run as a user runs it from a console: in a folder of its own with the cramfs
// tools that ship, a relative old dump, new dump and skin; the real cmd.exe, xcopy and rd run the
// script. What it prints, its exit status and the dump it writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <string>

#include "platform/platform.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WaitFor;
using test_support::WriteFile;

namespace {

enum { kWritten = 0, kFailed = 1, kRefused = 2, kUsage = 3, kBusy = 4 };

struct CliRun {
  DWORD status = 255;
  std::string output;  // standard output and standard error, the script's included
};

class Win32CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tests_dir_ = fs::path(platform::ProgramFilePath()).parent_path();
    root_ = fs::temp_directory_path() / "pelagrove-cli";
    fs::remove_all(root_);
    program_ = root_ / "program folder";
    fs::create_directories(program_);
    fs::copy_file(tests_dir_ / "wine-data" / "cli" / "pelagrove-cli.exe",
                  program_ / "pelagrove-cli.exe");
    for (const char* tool : {"cramfsck.exe", "mkcramfs.exe"})
      fs::copy_file(tests_dir_ / "wine-data" / "tools" / tool, program_ / tool);
    const fs::path images = tests_dir_ / "wine-data" / "conversion";
    fs::copy(images / "skin", root_ / "my skin", fs::copy_options::recursive);
    fs::copy_file(images / "old.dump", root_ / "old.dump");
    expected_ = ReadFile(images / "expected.dump");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The command in the folder that holds the dumps, its output read through a pipe. The
  // arguments are UTF-8 and reach it in UTF-16, as a console gives them.
  CliRun Cli(const std::string& arguments) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    CliRun run;
    if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) return run;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nothing = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = startup.hStdError = write_end;
    std::wstring command = L"\"" + (program_ / "pelagrove-cli.exe").native() + L"\" " +
                           platform::NativePath(arguments).native();
    PROCESS_INFORMATION process = {};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, root_.c_str(), &startup, &process);
    ::CloseHandle(write_end);
    ::CloseHandle(nothing);
    if (started) {
      char buffer[4096];
      DWORD n = 0;
      while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
        run.output.append(buffer, n);
      ::WaitForSingleObject(process.hProcess, INFINITE);
      ::GetExitCodeProcess(process.hProcess, &run.status);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    ::CloseHandle(read_end);
    return run;
  }

  std::string NewDumpLine() {
    return "New dump written: " + platform::NarrowPath(root_ / "new.dump") + " (";
  }

  fs::path tests_dir_, root_, program_;
  std::string expected_;
};

// The script's run shows as it runs, and the result line last; nothing says "Done...!" before.
TEST_F(Win32CliTest, converts_and_prints_the_scripts_run_and_the_result_line) {
  const CliRun run = Cli("old.dump new.dump \"my skin\"");
  ASSERT_EQ(run.status, DWORD{kWritten}) << run.output;
  const size_t done = run.output.find("Done...!");
  // xcopy's own line: "File(s)" on Windows, "file(s)" in Wine.
  std::string lower = run.output;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t copied = lower.find("3 file(s) copied");
  const size_t result = run.output.find(NewDumpLine());
  EXPECT_EQ(done, std::string::npos) << run.output;
  EXPECT_NE(copied, std::string::npos) << "the script's own output: " << run.output;
  EXPECT_NE(result, std::string::npos) << run.output;
  EXPECT_LT(copied, result) << run.output;
  EXPECT_TRUE(ReadFile(root_ / "new.dump") == expected_);
  EXPECT_FALSE(fs::exists(program_ / "cramfs"));
}

TEST_F(Win32CliTest, quiet_prints_the_result_line_alone) {
  const CliRun run = Cli("--quiet old.dump new.dump \"my skin\"");
  ASSERT_EQ(run.status, DWORD{kWritten}) << run.output;
  EXPECT_EQ(run.output.rfind(NewDumpLine(), 0), 0u) << run.output;
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
  EXPECT_TRUE(ReadFile(root_ / "new.dump") == expected_);
}

TEST_F(Win32CliTest, refusals_and_usage_errors_write_nothing) {
  struct Case {
    std::string arguments;
    DWORD status;
    std::string said = "";  // part of what it prints
  };
  // The program itself by the short name the system gives it, as a user may type it.
  const std::string short_program =
      platform::ShortPathName(platform::NarrowPath(program_ / "pelagrove-cli.exe"));
  const Case cases[] = {
      {"old.dump \"" + short_program + "\" \"my skin\"", kRefused,
       "is one of the program's own files"},
      {"old.dump new.dump \"no skin\"", kRefused},
      {"missing.dump new.dump \"my skin\"", kRefused},
      {"old.dump new.dump", kUsage},
      {"old.dump new.dump \"my skin\" extra", kUsage},
      {"-x old.dump new.dump \"my skin\"", kUsage},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
    EXPECT_FALSE(run.output.empty()) << c.arguments;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(program_ / "run.bat")) << c.arguments;
    EXPECT_FALSE(fs::exists(root_ / "new.dump")) << c.arguments;
  }
}

TEST_F(Win32CliTest, a_failing_pack_leaves_the_earlier_dump_as_it_was) {
  fs::copy_file(root_ / "old.dump", root_ / "new.dump");
  const std::string earlier = ReadFile(root_ / "new.dump");
  // cramfsck.exe in place of the packer fails on the packer's options.
  fs::remove(program_ / "mkcramfs.exe");
  fs::copy_file(program_ / "cramfsck.exe", program_ / "mkcramfs.exe");
  const CliRun run = Cli("--quiet old.dump new.dump \"my skin\"");
  EXPECT_EQ(run.status, DWORD{kFailed}) << run.output;
  EXPECT_EQ(run.output.rfind("The conversion failed: ", 0), 0u) << run.output;
  EXPECT_EQ(ReadFile(root_ / "new.dump"), earlier);
  EXPECT_FALSE(fs::exists(root_ / "new.dump.staged"));
}

TEST_F(Win32CliTest, a_second_command_is_refused_while_the_first_runs) {
  // The stand-in packer waits while its .hold file lies beside it.
  fs::remove(program_ / "mkcramfs.exe");
  fs::copy_file(tests_dir_ / "mkcramfs.exe", program_ / "mkcramfs.exe");
  WriteFile(program_ / "mkcramfs.hold", "");
  std::future<CliRun> first =
      std::async(std::launch::async, [&] { return Cli("old.dump new.dump \"my skin\""); });
  ASSERT_TRUE(WaitFor([&] { return fs::exists(program_ / "mkcramfs.args"); }));

  const CliRun second = Cli("old.dump new.dump \"my skin\"");
  EXPECT_EQ(second.status, DWORD{kBusy}) << second.output;
  EXPECT_EQ(second.output,
            "A conversion runs in the program's folder; wait until it has ended.\r\n");

  fs::remove(program_ / "mkcramfs.hold");
  const CliRun run = first.get();
  // The stand-in writes no real image: the check after the run fails it.
  EXPECT_EQ(run.status, DWORD{kFailed}) << run.output;
}

// Arguments beyond the ANSI code page reach the command whole: Ωmega's skin is packed, not that
// of Omega beside it, and a character the console's code page lacks is refused by its name.
TEST_F(Win32CliTest, takes_its_arguments_in_utf16_and_prints_utf8_to_a_pipe) {
  const fs::path images = tests_dir_ / "wine-data" / "conversion";
  for (const char* skin : {"Ωmega", "日本"})
    fs::copy(images / "skin", root_ / platform::NativePath(skin), fs::copy_options::recursive);
  WriteFile(root_ / "Omega" / "skin.png", "the other skin");
  const std::wstring japan = L"\u65e5";
  char bytes[8] = {};
  wchar_t back[8] = {};
  const int size =
      ::WideCharToMultiByte(::GetOEMCP(), 0, japan.c_str(), 1, bytes, 8, nullptr, nullptr);
  const bool console_has_japan =
      ::MultiByteToWideChar(::GetOEMCP(), 0, bytes, size, back, 8) == 1 && back[0] == japan[0];

  const CliRun omega = Cli("--quiet old.dump new.dump Ωmega");
  ASSERT_EQ(omega.status, DWORD{kWritten}) << omega.output;
  EXPECT_EQ(omega.output.rfind(NewDumpLine(), 0), 0u) << omega.output;
  EXPECT_TRUE(ReadFile(root_ / "new.dump") == expected_);
  fs::remove(root_ / "new.dump");

  const CliRun nippon = Cli("--quiet old.dump new.dump 日本");
  if (console_has_japan) {
    EXPECT_EQ(nippon.status, DWORD{kWritten}) << nippon.output;
  } else {
    EXPECT_EQ(nippon.status, DWORD{kRefused}) << nippon.output;
    EXPECT_EQ(nippon.output,
              "Skin-Dir: the path holds 日 (U+65E5), a character that the "
              "console's code page " +
                  std::to_string(::GetOEMCP()) +
                  " lacks, which the script cannot pass on literally.\r\n");
    EXPECT_FALSE(fs::exists(root_ / "new.dump"));
  }
}

TEST_F(Win32CliTest, version) {
  const CliRun run = Cli("--version");
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.output.rfind("pelagrove-cli ", 0), 0u) << run.output;
}

}  // namespace
