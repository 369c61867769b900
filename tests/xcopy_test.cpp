// runbat's xcopy on trees unpacked from real cramfs images: the image's links are resolved as
// the device resolves them, and nothing outside the work folder changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/shell.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::RunShell;
using test_support::ShellQuote;
using test_support::TempDir;
using test_support::WriteFile;

// Writes the lines as a CR LF script in `folder` and runs it there; `limits` come first on the
// shell's line.
test_support::CommandResult RunScript(const fs::path& folder, const std::vector<std::string>& lines,
                                      const std::string& limits = "") {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  WriteFile(folder / "run.bat", text);
  // `limits` must bring its own "&& ", as "ulimit -f 64 && " does. It then holds for the shell and
  // the runbat it starts, but not for the writing of run.bat, which is already done.
  return RunShell("cd " + ShellQuote(folder.string()) + " && " + limits +
                  PELAGROVE_BIN_DIR "/runbat run.bat");
}

// Every entry below `root`, but those below `left_out`: its kind, and a file's content hashed or
// a link's target.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& left_out) {
  // Keyed by path relative to `root`, so two snapshots compare with == whatever order the folders
  // are read in.
  std::map<std::string, std::string> entries;
  // The iterator does not descend into links to folders by default, so a link is recorded as one
  // entry and a loop of links cannot trap the walk.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // The entry itself is left out too, not only what is below it. Without
    // disable_recursion_pending the next ++ would still descend into it.
    if (it->path() == left_out) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = it->path().lexically_relative(root).string();
    // The link test must come first: is_directory follows links, so a link to a folder would be
    // recorded as a plain folder and a change of its target would go unseen.
    if (it->is_symlink())
      entries[name] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[name] = "folder";
    else
      entries[name] = "file " + std::to_string(std::hash<std::string>()(ReadFile(it->path())));
  }
  return entries;
}

// A script folder beside a skin and a host folder that the image's links may name.
class Conversion {
 public:
  // The host's files hold other bytes than the skin's, so a copy that went through a link onto
  // them changes their hash in Snapshot.
  Conversion() {
    WriteFile(skin() / "skin.png", "new skin");
    WriteFile(skin() / "sub/deep.png", "new deep");
    WriteFile(host() / "gp2x/skin.png", "host's own");
    WriteFile(host() / "victim.png", "host's own");
    // Only the script's folder is made here; the work folder below it is left to the unpack.
    fs::create_directories(base());
  }

  fs::path base() const { return dir.path() / "base"; }
  fs::path skin() const { return dir.path() / "skin"; }
  fs::path host() const { return dir.path() / "host"; }
  fs::path work() const { return base() / "cramfs"; }

  // Packs the tree that `make` builds into a real image, as root so that links and owners stay.
  void MakeImage(const std::function<void(const fs::path&)>& make) {
    const fs::path tree = dir.path() / "tree";
    // Makes the tree's root before `make` runs, since some callers start by placing a link
    // directly in it.
    fs::create_directories(tree / "etc");
    make(tree);
    const auto made = RunShell("/usr/sbin/mkfs.cramfs -b 4096 " + ShellQuote(tree.string()) + " " +
                               ShellQuote(image()));
    ASSERT_EQ(made.status, 0) << made.output;
    // Gone before the callers take their first snapshot. remove_all deletes links without
    // following them, so the host folder they name keeps its files.
    fs::remove_all(tree);
  }

  // The program's first two lines: unpack into the work folder, copy the skin over usr\gp2x.
  test_support::CommandResult UnpackAndCopy() {
    // Quotes keep the temporary paths whole as words. BuiltinOf looks only at what follows the
    // last slash or backslash, so the command in the second line counts as xcopy whatever
    // %SystemRoot% expands to.
    return RunScript(base(), {"\"" PELAGROVE_BIN_DIR "/cramfsck\" -x \"" + work().string() +
                                  "\" \"" + image() + "\"",
                              R"(%SystemRoot%\system32\xcopy /s /y ")" + skin().string() +
                                  R"(\*.*" ")" + work().string() + R"(\usr\gp2x")"});
  }

  // Lies outside the work folder, so both snapshots hash it and a run that altered the image would
  // fail the comparison.
  std::string image() const { return dir / "old.dump"; }
  TempDir dir;
};

TEST(XcopyTest, the_images_links_lead_where_the_device_would_follow_them_and_never_out) {
  struct Row {
    std::string name;
    std::function<void(const fs::path& tree, const fs::path& host)> make;
    std::string lands;  // where usr/gp2x is in the tree, or "" when the copy must be refused
  };
  const std::vector<Row> rows = {
      {"an absolute link to a folder of the tree",
       [](const fs::path& tree, const fs::path&) {
         // "/usr/share/gp2x" is to be read with the work folder as the root, giving
         // cramfs/usr/share/gp2x. Writing old.png also provides the usr folder that the link is
         // placed in.
         WriteFile(tree / "usr/share/gp2x/old.png", "old");
         fs::create_directory_symlink("/usr/share/gp2x", tree / "usr/gp2x");
       },
       "usr/share/gp2x"},
      {"a relative link to a folder of the tree",
       [](const fs::path& tree, const fs::path&) {
         WriteFile(tree / "share/x/old.png", "old");
         fs::create_directories(tree / "usr");
         fs::create_directory_symlink("../share/x", tree / "usr/gp2x");
       },
       "share/x"},
      {"a relative link above the root stays at the root",
       [](const fs::path& tree, const fs::path&) {
         fs::create_directories(tree / "usr");
         // From usr, the first ".." reaches the tree's root and the other two stay there, as ".."
         // does at "/". The skin therefore lands directly in the work folder.
         fs::create_directory_symlink("../../..", tree / "usr/gp2x");
       },
       "."},
      {"usr itself a link to a folder of the tree",
       [](const fs::path& tree, const fs::path&) {
         WriteFile(tree / "system/gp2x/old.png", "old");
         fs::create_directory_symlink("system", tree / "usr");
       },
       "system/gp2x"},
      {"a subfolder a link to a folder of the host",
       [](const fs::path& tree, const fs::path& host) {
         // usr/gp2x is a real folder here and only sub, which the skin also has, leads out. The
         // target folder alone does not show the problem; the link is met on the way down.
         fs::create_directories(tree / "usr/gp2x");
         fs::create_directory_symlink(host / "gp2x", tree / "usr/gp2x/sub");
       },
       ""},
      {"an absolute link to a folder of the host",
       [](const fs::path& tree, const fs::path& host) {
         fs::create_directories(tree / "usr");
         // Read from the tree's root, the host's path names nothing in the image. Followed on the
         // host, it would reach the existing gp2x/skin.png and overwrite it.
         fs::create_directory_symlink(host / "gp2x", tree / "usr/gp2x");
       },
       ""},
      {"a relative link out to a folder of the host",
       [](const fs::path& tree, const fs::path&) {
         fs::create_directories(tree / "usr");
         // Once unpacked, the link sits in base/cramfs/usr: three steps up pass cramfs and base
         // and reach the temporary folder, where host/gp2x exists. The count fits the unpacked
         // place, not the tree it is packed from.
         fs::create_directory_symlink("../../../host/gp2x", tree / "usr/gp2x");
       },
       ""},
      {"usr itself a link to a folder of the host",
       [](const fs::path& tree, const fs::path& host) {
         // usr/gp2x would then be host/gp2x, a folder that really exists, so a plain lookup would
         // succeed.
         fs::create_directory_symlink(host, tree / "usr");
       },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Conversion conversion;
    conversion.MakeImage([&](const fs::path& tree) { row.make(tree, conversion.host()); });
    // Taken after the image is packed and before the script is written, so the files of the run
    // are the only additions to allow for.
    const auto before = Snapshot(conversion.dir.path(), conversion.work());
    const auto result = conversion.UnpackAndCopy();
    // Erasing a name that is absent does nothing, so this comparison does not require the run to
    // have written these files.
    auto after = Snapshot(conversion.dir.path(), conversion.work());
    // The run's own files, the unpack's record of the image among them.
    for (const char* written : {"base/run.bat", "base/run.log", "base/cramfs.cramfs-attributes"})
      after.erase(written);
    EXPECT_EQ(before, after);
    // "." is not empty, so the row that lands in the root is checked as a copy and not as a
    // refusal.
    if (row.lands.empty()) {
      EXPECT_NE(result.status, 0) << result.output;
      EXPECT_NE(result.output.find("cannot"), std::string::npos) << result.output;
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.output;
    // Goes by the real folder, not through usr/gp2x: this process would resolve an absolute link
    // from the host's root instead of the work folder.
    const fs::path landed = conversion.work() / row.lands;
    EXPECT_EQ(ReadFile(landed / "skin.png"), "new skin") << result.output;
    EXPECT_EQ(ReadFile(landed / "sub/deep.png"), "new deep");
    EXPECT_FALSE(fs::is_symlink(landed / "skin.png"));
  }
}

TEST(XcopyTest, a_link_that_is_the_file_to_replace_is_replaced_and_the_rest_lands) {
  Conversion conversion;
  conversion.MakeImage([&](const fs::path& tree) {
    WriteFile(tree / "usr/gp2x/kept.png", "kept");
    fs::create_symlink(conversion.host() / "victim.png", tree / "usr/gp2x/skin.png");
    // From base/cramfs/usr/gp2x four steps up lead to the temporary folder, so both links name the
    // same victim.png, one by absolute and one by relative path.
    fs::create_symlink("../../../../host/victim.png", tree / "usr/gp2x/other.png");
  });
  WriteFile(conversion.skin() / "other.png", "new other");
  const auto before = Snapshot(conversion.dir.path(), conversion.work());
  const auto result = conversion.UnpackAndCopy();
  auto after = Snapshot(conversion.dir.path(), conversion.work());
  for (const char* written : {"base/run.bat", "base/run.log", "base/cramfs.cramfs-attributes"})
    after.erase(written);
  EXPECT_EQ(before, after);
  const fs::path gp2x = conversion.work() / "usr/gp2x";
  // Content alone would not tell: ReadFile follows links, so new bytes written through a link into
  // victim.png would read back the same.
  for (const char* name : {"skin.png", "other.png"}) EXPECT_FALSE(fs::is_symlink(gp2x / name));
  EXPECT_EQ(ReadFile(gp2x / "skin.png"), "new skin");
  EXPECT_EQ(ReadFile(gp2x / "other.png"), "new other");
  EXPECT_EQ(ReadFile(gp2x / "kept.png"), "kept");
  EXPECT_EQ(ReadFile(gp2x / "sub/deep.png"), "new deep");
}

TEST(XcopyTest, skin_links_are_followed_inside_the_skin_and_refused_where_they_lead_out) {
  Conversion conversion;
  conversion.MakeImage([](const fs::path& tree) { WriteFile(tree / "usr/gp2x/kept.png", "kept"); });
  fs::create_symlink("skin.png", conversion.skin() / "alias.png");
  fs::create_directory_symlink("sub", conversion.skin() / "same");
  // "." makes the link name sub itself, so following it would copy sub into itself without end.
  fs::create_directory_symlink(".", conversion.skin() / "sub/loop");
  fs::create_symlink(conversion.host() / "victim.png", conversion.skin() / "leak.png");
  fs::create_directory_symlink(conversion.host() / "gp2x", conversion.skin() / "leaks");
  const auto result = conversion.UnpackAndCopy();
  // A refused link fails the line but does not stop it: the checks below still find the files that
  // could be copied.
  EXPECT_EQ(result.status, 5);
  for (const std::string leak : {"leak.png", "leaks"})
    EXPECT_NE(result.output.find("xcopy: " + (conversion.skin() / leak).string() +
                                 " is a link to "),
              std::string::npos)
        << result.output;
  const fs::path gp2x = conversion.work() / "usr/gp2x";
  EXPECT_EQ(ReadFile(gp2x / "alias.png"), "new skin");
  EXPECT_EQ(ReadFile(gp2x / "same/deep.png"), "new deep");
  EXPECT_FALSE(fs::exists(gp2x / "sub/loop"));
  EXPECT_FALSE(fs::exists(gp2x / "leak.png"));
  EXPECT_FALSE(fs::exists(gp2x / "leaks"));
}

TEST(XcopyTest, refuses_a_cyclic_copy_and_a_copy_onto_itself) {
  struct Row {
    std::string line, message;
  };
  const std::vector<Row> rows = {
      {R"(xcopy /s /y "skin\*.*" "skin\sub\new")", "Cannot perform a cyclic copy"},
      {R"(xcopy /s /y "skin" "skin")", "Cannot perform a cyclic copy"},
      {R"(xcopy /y "skin\*.*" "skin")", "File cannot be copied onto itself"},
      // Through a link of the tree, which leads to the skin unpacked into it.
      {R"(xcopy /s /y "cramfs\skin\*.*" "cramfs\usr\gp2x")", "Cannot perform a cyclic copy"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    TempDir dir;
    // The first three rows use the outer skin; the last uses the one inside cramfs, which its link
    // leads to.
    for (const fs::path& skin : {dir.path() / "skin", dir.path() / "cramfs/skin"}) {
      WriteFile(skin / "skin.png", "skin");
      WriteFile(skin / "sub/deep.png", "deep");
    }
    fs::create_directories(dir.path() / "cramfs/usr");
    // Read from cramfs as the root, "/skin" is cramfs/skin, so the last row's target is its own
    // source although the two paths differ.
    fs::create_directory_symlink("/skin", dir.path() / "cramfs/usr/gp2x");
    const auto before = Snapshot(dir.path(), dir.path() / "run.log");
    const auto result = RunScript(dir.path(), {row.line});
    EXPECT_EQ(result.status, 4);
    // The newline makes the message end its line, so a longer text that merely starts the same
    // does not pass.
    EXPECT_NE(result.output.find(row.message + "\n"), std::string::npos) << result.output;
    auto after = Snapshot(dir.path(), dir.path() / "run.log");
    after.erase("run.bat");
    after.erase("run.log");
    // Equal snapshots show that the refusal comes before anything is created, skin/sub/new
    // included.
    EXPECT_EQ(before, after);
  }
}

TEST(XcopyTest, a_file_whose_copy_fails_is_removed_and_the_line_fails) {
  TempDir dir;
  WriteFile(dir.path() / "skin/a.png", "small");
  // Eight times the limit: `ulimit -f 64` counts blocks of 512 bytes, which gives 32 KiB. The
  // small files stay far below it.
  WriteFile(dir.path() / "skin/big.bin", std::string(256 * 1024, 'x'));
  WriteFile(dir.path() / "skin/z.png", "small");
  WriteFile(dir.path() / "tree/usr/gp2x/big.bin", "old");
  // A file-size limit of 32 KiB stands in for a full disk.
  const auto result =
      RunScript(dir.path(), {R"(xcopy /s /y "skin\*.*" "tree\usr\gp2x")"}, "ulimit -f 64 && ");
  // Going over the limit raises SIGXFSZ, which by default ends the process. An exit status of 5
  // with the error text needs the write to fail with EFBIG instead.
  EXPECT_EQ(result.status, 5) << result.output;
  EXPECT_NE(result.output.find("big.bin: File too large; the unfinished copy is removed"),
            std::string::npos)
      << result.output;
  // The old big.bin is gone as well: the target holds neither the former file nor a part of the
  // new one.
  EXPECT_FALSE(fs::exists(dir.path() / "tree/usr/gp2x/big.bin"));
  EXPECT_EQ(ReadFile(dir.path() / "tree/usr/gp2x/a.png"), "small");
  EXPECT_EQ(ReadFile(dir.path() / "tree/usr/gp2x/z.png"), "small");
  EXPECT_NE(ReadFile(dir.path() / "run.log").find("File too large"), std::string::npos);
}

// Runs runbat on the script in `folder` with openat2 answering ENOSYS, as a kernel older than
// 5.6 does; its output goes to `folder`/output. Returns the exit status.
int RunWithoutOpenat2(const fs::path& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Loads the system call's number and compares it. On openat2 the jump skips nothing and the
    // next instruction returns ENOSYS; otherwise it skips one and allows the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    const int output = ::open((folder / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The order matters: without PR_SET_NO_NEW_PRIVS an unprivileged process may not install a
    // filter. The output is opened and redirected first, so runbat's messages land in the file
    // from its start.
    if (::chdir(folder.c_str()) != 0 || output < 0 || ::dup2(output, 1) < 0 ||
        ::dup2(output, 2) < 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      ::_exit(126);
    ::execl(PELAGROVE_BIN_DIR "/runbat", "runbat", "run.bat", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(XcopyTest, without_openat2_the_copy_is_refused_with_a_clear_message) {
  TempDir dir;
  WriteFile(dir.path() / "skin/skin.png", "new skin");
  WriteFile(dir.path() / "cramfs/usr/gp2x/skin.png", "old skin");
  // One target exists and the other does not, so the refusal is seen both for replacing files and
  // for making a new folder.
  WriteFile(dir.path() / "run.bat",
            "xcopy /s /y \"skin\\*.*\" \"cramfs\\usr\\gp2x\"\r\n"
            "xcopy /s /y \"skin\\*.*\" \"elsewhere\"\r\n");
  EXPECT_EQ(RunWithoutOpenat2(dir.path()), 5);
  const std::string output = ReadFile(dir.path() / "output");
  const std::string reason =
      "this system cannot resolve paths inside a folder (openat2 needs Linux 5.6 or later)";
  EXPECT_NE(output.find("cannot create folder cramfs/usr/gp2x: " + reason), std::string::npos)
      << output;
  // Finding the second line's message too shows that the script goes on after its first line has
  // failed.
  EXPECT_NE(output.find("cannot create folder elsewhere: " + reason), std::string::npos);
  EXPECT_EQ(ReadFile(dir.path() / "cramfs/usr/gp2x/skin.png"), "old skin");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

}  // namespace
