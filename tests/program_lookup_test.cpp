// The PATH lookup shared by the starter, runbat and the cramfs tools, and the script lock that
// runbat holds and the starter probes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/script_lock.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::WriteFile;

// Sets PATH, or unsets it for nullopt, and puts the old value back.
class PathGuard {
 public:
  explicit PathGuard(const std::optional<std::string>& path) {
    // The value is copied at once, since setenv may invalidate the pointer that getenv gave. With
    // no PATH set, saved_ stays empty and the destructor unsets the variable again, which is not
    // the same as setting it to "".
    if (const char* old = std::getenv("PATH")) saved_ = old;
    if (path)
      ::setenv("PATH", path->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  ~PathGuard() {
    if (saved_)
      ::setenv("PATH", saved_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

void MakeProgram(const fs::path& path) {
  // The execute bits of the mode make this a program to the lookup; these tests do not run its
  // content.
  WriteFile(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), 0755);
}

TEST(ProgramLookupTest, searches_the_path_in_order_and_takes_an_empty_entry_for_this_folder) {
  TempDir dir;
  const std::string one = dir / "one", two = dir / "two";
  MakeProgram(dir.path() / "one/tool");
  MakeProgram(dir.path() / "two/tool");
  MakeProgram(dir.path() / "two/second");
  MakeProgram(dir.path() / "here/tool");
  MakeProgram(dir.path() / "here/local");
  // A folder with execute bits and a plain file without them: both carry a name the lookup finds
  // in one, and both must be passed over.
  fs::create_directories(dir.path() / "one/folder");
  ::chmod((dir.path() / "one/folder").c_str(), 0755);
  WriteFile(dir.path() / "one/plain", "not a program");
  ::chmod((dir.path() / "one/plain").c_str(), 0644);
  // Declared after dir, so it is destroyed before dir is.
  test_support::CurrentDirGuard guard;
  fs::current_path(dir.path() / "here");

  struct Row {
    std::string path, name, found;
  };
  // An empty entry stands for the current folder wherever it is: first, last, between two colons,
  // or as the whole PATH. A name with a slash is taken as a path of its own and PATH is not
  // searched, yet it must still be executable. An empty found means that there is no such program.
  const std::vector<Row> rows = {
      {one + ":" + two, "tool", one + "/tool"},
      {"/no/such:" + two, "tool", two + "/tool"},
      {one + ":" + two, "second", two + "/second"},
      {"", "local", "./local"},
      {":" + two, "tool", "./tool"},
      {two + ":", "local", "./local"},
      {one + "::" + two, "local", "./local"},
      {one + ":" + two, "local", ""},
      {one, "folder", ""},
      {one, "plain", ""},
      {one, two + "/second", two + "/second"},
      {one, "../two/second", "../two/second"},
      {one, one + "/plain", ""},
      {one, "", ""},
  };
  for (const auto& row : rows) {
    // Lives for one row, so each row starts from the PATH the test was run with.
    PathGuard path(row.path);
    EXPECT_EQ(row.found, platform::FindProgram(row.name)) << row.path << " " << row.name;
  }
}

TEST(ProgramLookupTest, without_a_path_the_systems_default_path_is_searched) {
  PathGuard path(std::nullopt);
  const std::string found = platform::FindProgram("sh");
  EXPECT_TRUE(found == "/bin/sh" || found == "/usr/bin/sh") << found;
}

TEST(StarterLockTest, the_script_lock_is_held_for_the_process_and_seen_by_the_probe) {
  TempDir dir;
  WriteFile(dir.path() / "run.bat", "/bin/true\r\n");
  const std::string script = dir / "run.bat";
  EXPECT_FALSE(platform::ScriptLockIsHeld(script));
  EXPECT_FALSE(platform::ScriptIsRunning(test_support::RunOf(script)));
  std::string err;
  EXPECT_TRUE(platform::HoldScriptLock(script, &err)) << err;
  EXPECT_TRUE(platform::ScriptLockIsHeld(script));
  EXPECT_TRUE(platform::ScriptIsRunning(test_support::RunOf(script)));
  // The lock refuses a second hold even from the process that has it, so taking it twice is an
  // error and not a repeat without effect.
  EXPECT_FALSE(platform::HoldScriptLock(script, &err));
  EXPECT_EQ(err, "already being run");
  // A missing script gives the system's own error, distinct from the one for a lock already taken,
  // and the probe below reports it as not held.
  EXPECT_FALSE(platform::HoldScriptLock(dir / "missing.bat", &err));
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_FALSE(platform::ScriptLockIsHeld(dir / "missing.bat"));
}

}  // namespace
