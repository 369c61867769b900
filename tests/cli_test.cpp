// pelagrove-cli run as a user runs it: from a shell, in a folder of its own with its companions,
// on real cramfs images; what it prints and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "tests/cramfs_fixture.h"
#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::CommandResult;
using test_support::ReadFile;
using test_support::RunShell;
using test_support::ShellQuote;
using test_support::TempDir;
using test_support::WaitFor;
using test_support::WriteFile;

enum { kWritten = 0, kFailed = 1, kRefused = 2, kUsage = 3, kBusy = 4 };

// What a command printed, on its standard output and its standard error apart.
struct Printed {
  int status = -1;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_dir = dir.path() / "program";
    work = dir.path() / "work";
    fs::create_directories(program_dir);
    fs::create_directories(work / "out");
    for (const char* file : {"pelagrove-cli", "runbat", "cramfsck", "mkcramfs.exe"})
      fs::copy_file(fs::path(PELAGROVE_BIN_DIR) / file, program_dir / file);
    test_support::MakeDeviceTree(dir.path() / "tree");
    ASSERT_EQ(test_support::MakeImage(dir.path() / "tree", work / "old.dump"), "");
    WriteFile(work / "my skin/skin.png", "new skin");
    WriteFile(work / "my skin/added.png", "added");
  }

  // The command in the work folder, with the words as given (already quoted for the shell).
  CommandResult Cli(const std::string& words) {
    return RunShell("cd " + ShellQuote(work.string()) + " && " +
                    ShellQuote((program_dir / "pelagrove-cli").string()) + " " + words);
  }

  // The same, with the two streams apart.
  Printed CliApart(const std::string& words) {
    const fs::path err = dir.path() / "stderr";
    const CommandResult run = Cli(words + " 2>" + ShellQuote(err.string()));
    return {run.status, run.output, ReadFile(err)};
  }

  // A tool of the program's folder replaced by a shell script.
  void ReplaceTool(const std::string& tool, const std::string& script) {
    fs::rename(program_dir / tool, program_dir / (tool + ".real"));
    WriteFile(program_dir / tool, "#!/bin/sh\n" + script);
    fs::permissions(program_dir / tool, fs::perms::owner_all);
  }

  // A file of the new dump's tree, unpacked with util-linux's fsck.cramfs.
  std::string FromNewDump(const std::string& name) {
    const fs::path tree = dir.path() / "unpacked";
    fs::remove_all(tree);
    const CommandResult unpacked =
        RunShell("/usr/sbin/fsck.cramfs --extract=" + ShellQuote(tree.string()) + " " +
                 ShellQuote((work / "out/new.dump").string()));
    EXPECT_EQ(unpacked.status, 0) << unpacked.output;
    return ReadFile(tree / name);
  }

  std::string ResultLineFor(const std::string& verdict) {
    return verdict + fs::canonical(work / "out").string() + "/new.dump";
  }

  TempDir dir;
  fs::path program_dir;
  fs::path work;
};

TEST_F(CliTest, ConvertsWithRelativePathsShowingTheScriptsRunAndTheResultApart) {
  const Printed run = CliApart("old.dump out/new.dump 'my skin'");
  ASSERT_EQ(run.status, kWritten) << run.out << run.err;
  // The standard output holds the result line alone; the script shows its run on the standard
  // error, each line once, and nothing says "Done...!" before the run has ended.
  EXPECT_EQ(run.out.substr(0, run.out.find(" (")), ResultLineFor("New dump written: "));
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  const std::string unpack = "\"" + (program_dir / "cramfsck").string() + "\" -x ";
  EXPECT_NE(run.err.find(unpack), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(unpack), run.err.rfind(unpack)) << "the script shown twice";
  EXPECT_NE(run.err.find("2 File(s) copied"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Done...!"), std::string::npos) << run.err;

  EXPECT_EQ(FromNewDump("usr/gp2x/skin.png"), "new skin");
  EXPECT_EQ(FromNewDump("usr/gp2x/added.png"), "added");
  EXPECT_EQ(FromNewDump("usr/gp2x/keep.cfg"), "keep");
  EXPECT_TRUE(fs::exists(program_dir / "run.bat"));
  EXPECT_FALSE(fs::exists(program_dir / "cramfs"));
}

TEST_F(CliTest, QuietPrintsTheResultLineAlone) {
  for (const char* quiet : {"--quiet", "-q"}) {
    const Printed run = CliApart(std::string(quiet) + " old.dump out/new.dump 'my skin'");
    ASSERT_EQ(run.status, kWritten) << run.out << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find(" (")), ResultLineFor("New dump written: "));
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FromNewDump("usr/gp2x/skin.png"), "new skin");
  }
}

TEST_F(CliTest, OperandsAfterDoubleDashMayStartWithADash) {
  fs::rename(work / "old.dump", work / "-old.dump");
  fs::rename(work / "my skin", work / "-skin");
  const CommandResult run = Cli("--quiet -- -old.dump out/new.dump -skin");
  ASSERT_EQ(run.status, kWritten) << run.output;
  EXPECT_EQ(FromNewDump("usr/gp2x/skin.png"), "new skin");
}

TEST_F(CliTest, ARefusedGoPrintsWhyAndWritesNothing) {
  struct Case {
    std::string words;
    std::string why;  // a part of the refusal line
  };
  const Case cases[] = {
      {"missing.dump out/new.dump 'my skin'", "missing.dump"},
      {"old.dump out/new.dump 'no skin'", "no skin"},
      {"old.dump nowhere/new.dump 'my skin'", "nowhere"},
      {"old.dump old.dump 'my skin'", "old.dump"},
  };
  for (const bool quiet : {false, true}) {
    for (const Case& c : cases) {
      const Printed run = CliApart((quiet ? "--quiet " : "") + c.words);
      EXPECT_EQ(run.status, kRefused) << c.words << "\n" << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
      EXPECT_FALSE(fs::exists(program_dir / "run.bat")) << c.words;
      EXPECT_FALSE(fs::exists(work / "out/new.dump")) << c.words;
    }
  }
}

TEST_F(CliTest, AFailingPackLeavesTheEarlierDumpAsItWas) {
  fs::copy_file(work / "old.dump", work / "out/new.dump");
  const std::string earlier = ReadFile(work / "out/new.dump");
  ReplaceTool("mkcramfs.exe", "echo 'no room left' >&2\nexit 1\n");
  for (const char* quiet : {"", "--quiet "}) {
    const Printed run = CliApart(std::string(quiet) + "old.dump out/new.dump 'my skin'");
    EXPECT_EQ(run.status, kFailed) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("The conversion failed: "), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(work / "out/new.dump"), earlier);
    EXPECT_FALSE(fs::exists(work / "out/new.dump.staged"));
  }
}

// A second command while the first one's conversion runs: refused with a status of its own, or,
// told to wait, converting once the first has been judged.
TEST_F(CliTest, ASecondCommandWhileTheFirstRunsIsRefusedOrWaits) {
  // The first command's pack waits until the test lets it go on.
  const std::string packing = (dir.path() / "packing").string();
  const std::string go_on = (dir.path() / "go on").string();
  ReplaceTool("mkcramfs.exe", ": > " + ShellQuote(packing) + "\nwhile [ ! -e " + ShellQuote(go_on) +
                                  " ]; do sleep 0.05; done\nexec \"$0.real\" \"$@\"\n");
  std::future<CommandResult> first =
      std::async(std::launch::async, [&] { return Cli("-q old.dump out/new.dump 'my skin'"); });
  ASSERT_TRUE(WaitFor([&] { return fs::exists(packing); }));

  const Printed refused = CliApart("-q old.dump out/other.dump 'my skin'");
  EXPECT_EQ(refused.status, kBusy);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "A conversion runs in the program's folder; wait until it has ended.\n");

  const fs::path waiting = dir.path() / "waiting";
  std::future<CommandResult> second = std::async(std::launch::async, [&] {
    return Cli("--wait -q old.dump out/other.dump 'my skin' 2>" + ShellQuote(waiting.string()));
  });
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(waiting).empty(); }));
  EXPECT_EQ(ReadFile(waiting), "pelagrove-cli: waiting until the conversion that runs ends\n");
  EXPECT_FALSE(fs::exists(work / "out/other.dump.staged"));

  WriteFile(go_on, "");
  const CommandResult run = first.get();
  EXPECT_EQ(run.status, kWritten) << run.output;
  const CommandResult waited = second.get();
  EXPECT_EQ(waited.status, kWritten) << waited.output << ReadFile(waiting);
  EXPECT_EQ(waited.output.substr(0, waited.output.find(" (")),
            "New dump written: " + fs::canonical(work / "out").string() + "/other.dump");
  EXPECT_EQ(FromNewDump("usr/gp2x/skin.png"), "new skin");
}

TEST_F(CliTest, HelpAndVersion) {
  for (const char* words : {"--help", "-h", "old.dump --help", "--quiet --help x y z"}) {
    const CommandResult help = Cli(words);
    EXPECT_EQ(help.status, 0) << words;
    EXPECT_EQ(help.output.find("Usage: pelagrove-cli [-q|--quiet] [--wait] [--] OLD-DUMP NEW-DUMP "
                               "SKIN-DIR\n"),
              0u)
        << help.output;
    EXPECT_NE(help.output.find("Exit status:"), std::string::npos) << help.output;
  }
  const CommandResult version = Cli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "pelagrove-cli " PELAGROVE_VERSION "\n");
  EXPECT_FALSE(fs::exists(program_dir / "run.bat"));
}

#ifdef PELAGROVE_WINDOW_PROGRAM
// The window program without a display: its help and version as a command's, and otherwise
// a reason of its own words, not Qt's abort.
TEST(WindowProgram, prints_help_and_version_and_says_when_there_is_no_display) {
  const std::string program = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                              ShellQuote(PELAGROVE_WINDOW_PROGRAM);
  for (const char* word : {"--help", "-h"}) {
    const CommandResult help = RunShell(program + " " + word);
    EXPECT_EQ(help.status, 0) << word;
    EXPECT_EQ(help.output.rfind("Usage: pelagrove [-h|--help] [--version]\n", 0), 0u)
        << help.output;
    EXPECT_NE(help.output.find("~/.local/state/pelagrove"), std::string::npos) << help.output;
  }
  const CommandResult version = RunShell(program + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "pelagrove " PELAGROVE_VERSION "\n");
  const CommandResult none = RunShell(program);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output.rfind("pelagrove: there is no display to open the window on", 0), 0u)
      << none.output;
}
#endif

TEST_F(CliTest, UsageErrorsPrintTheUsageLineAndWriteNothing) {
  const std::string cases[] = {
      "",
      "old.dump out/new.dump",
      "old.dump out/new.dump 'my skin' extra",
      "-x old.dump out/new.dump 'my skin'",
      "--verbose old.dump out/new.dump 'my skin'",
      "old.dump -out/new.dump 'my skin'",
      "old.dump out/new.dump 'my skin' -w",
      "-- old.dump out/new.dump",
  };
  for (const std::string& words : cases) {
    const CommandResult run = Cli(words + " 2>&1 >/dev/null");
    EXPECT_EQ(run.status, kUsage) << "'" << words << "'\n" << run.output;
    EXPECT_NE(run.output.find("\nUsage: pelagrove-cli "), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(program_dir / "run.bat")) << words;
    EXPECT_FALSE(fs::exists(work / "out/new.dump")) << words;
  }
}

}  // namespace

namespace {

// What "New dump written" names survives a power cut after the line: the journal is on the disk
// before the script starts, the packer's record and the work folder's removal before the
// judgement, and the staged image before it is renamed over New-Dump; after the rename, the
// renamed file itself and then its folder. On FAT the new name's entry gets the file's clusters
// only when the file is flushed: a folder flushed alone keeps the entry empty and the earlier
// dump's clusters freed. Read from the system calls, as strace shows them with the files they
// reach.
TEST_F(CliTest, flushes_the_journal_before_the_script_and_the_image_around_its_rename) {
  if (RunShell("strace -V").status != 0) GTEST_SKIP() << "strace is missing";
  const fs::path trace = dir.path() / "trace";
  const CommandResult run =
      RunShell("cd " + ShellQuote(work.string()) + " && strace -f -y -qq -o " +
               ShellQuote(trace.string()) +
               " -e trace=fsync,fdatasync,rename,renameat,renameat2,execve,unlinkat,rmdir " +
               ShellQuote((program_dir / "pelagrove-cli").string()) +
               " --quiet old.dump out/new.dump 'my skin'");
  ASSERT_EQ(run.status, kWritten) << run.output;
  const std::vector<std::string> calls = test_support::ReadLines(trace);
  // The index of the first call after `from` that holds every one of `words`.
  auto find = [&](size_t from, std::initializer_list<std::string> words) {
    for (size_t i = from; i < calls.size(); ++i) {
      bool all = true;
      for (const std::string& word : words) all = all && calls[i].find(word) != std::string::npos;
      if (all) return i;
    }
    ADD_FAILURE() << "no call with " << *words.begin() << " after call " << from;
    return calls.size();
  };
  const std::string program = program_dir.string();
  const std::string out = fs::canonical(work / "out").string();
  size_t at = find(0, {"fsync(", program + "/run.journal.partial>"});
  at = find(at, {"rename", "run.journal.partial\"", "run.journal\""});
  at = find(at, {"fsync(", "<" + program + ">"});
  at = find(at, {"execve(", "/runbat\""});
  // The packer's record of what it wrote, without which the next start would take a proven
  // image, cut off before its rename, for none of this run's and remove it.
  at = find(at, {"fsync(", program + "/run.written.partial>"});
  at = find(at, {"fsync(", "<" + program + ">"});
  // The script's removal of the work folder, before the judgement proves and commits the image.
  at = find(at, {"\"cramfs\"", "AT_REMOVEDIR"});
  at = find(at, {"fsync(", "<" + program + ">"});
  at = find(at, {"fsync(", out + "/new.dump.staged>"});
  at = find(at, {"rename", "\"new.dump.staged\"", "\"new.dump\""});
  at = find(at, {"fsync(", "<" + out + "/new.dump>"});
  at = find(at, {"fsync(", "<" + out + ">"});
  EXPECT_LT(at, calls.size());
}

}  // namespace
