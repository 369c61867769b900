// The windows' rules that hold whatever toolkit draws them, on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "forms/common/dump_names.h"
#include "forms/common/folders.h"
#include "forms/common/typed_paths.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::WriteFile;

// All of a folder's subfolders in the order the system lists them, read at once.
std::vector<std::string> AllSubfolders(const std::string& folder) {
  std::vector<std::string> names;
  // Each Read appends its part to names and returns false at the end, so the loop needs no body.
  // SIZE_MAX sets no limit on a part.
  for (auto reader = platform::ReadSubfolders(folder); reader->Read(SIZE_MAX, names);) {
  }
  return names;
}

// All of a folder's subfolders as the tree lists them, however many turns that takes.
std::vector<std::string> SortedSubfolders(const std::string& folder) {
  FolderListing listing(folder);
  // Each turn gets a fresh deadline one second ahead. ReadUntil returns true once the listing is
  // complete, and only then are the names taken.
  while (!listing.ReadUntil(FolderListing::Clock::now() + std::chrono::seconds(1))) {
  }
  return listing.names();
}

TEST(DumpNamesTest, a_new_dump_name_ends_in_dump_exactly_once) {
  // The extension counts only at the very end and in either case: "x.DUMP" stays, while
  // "new.dump.bak" gets another one. "dump" has no dot before it, so it becomes "dump.dump".
  const std::pair<std::string, std::string> cases[] = {
      {"new", "new.dump"},     {"new.dump", "new.dump"},
      {"x.DUMP", "x.DUMP"},    {"my.skin", "my.skin.dump"},
      {"a.dum", "a.dum.dump"}, {"new.dump.bak", "new.dump.bak.dump"},
      {"dump", "dump.dump"},   {"", ".dump"},
  };
  for (const auto& [chosen, dump] : cases) EXPECT_EQ(WithDumpExtension(chosen), dump) << chosen;
}

TEST(DumpNamesTest, only_an_existing_dump_that_the_extension_named_must_be_confirmed) {
  TempDir dir;
  WriteFile(dir.path() / "old.dump", "image");
  WriteFile(dir.path() / "my.skin.dump", "image");
  // A path comes back only when adding the extension led to a file that exists: "old" becomes
  // "old.dump", which is there. "fresh" becomes "fresh.dump", which is not, so there is nothing to
  // replace.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {dir / "old", dir / "old.dump"},  {dir / "my.skin", dir / "my.skin.dump"},
      {dir / "old.dump", std::nullopt},  // the dialog asked about this name itself
      {dir / "fresh", std::nullopt},    {dir / "missing/old", std::nullopt},
  };
  for (const auto& [chosen, to_confirm] : cases)
    EXPECT_EQ(NameToConfirm(chosen), to_confirm) << chosen;
}

TEST(DumpNamesTest, the_new_dump_field_gets_the_name_with_dump_unless_a_replace_is_refused) {
  TempDir dir;
  WriteFile(dir.path() / "exists.dump", "image");
  // The answer column does double duty: it is what the question returns, and its presence says
  // that the question must be asked at all.
  const struct {
    std::string chosen;
    std::optional<bool> answer;  // the replace question's answer, when one must be asked
    std::optional<std::string> field;
  } cases[] = {
      {dir / "new", std::nullopt, dir / "new.dump"},
      {dir / "exists.dump", std::nullopt, dir / "exists.dump"},  // the dialog asked itself
      {dir / "exists", true, dir / "exists.dump"},
      {dir / "exists", false, std::nullopt},
      {"", std::nullopt, std::nullopt},  // cancelled
  };
  for (const auto& c : cases) {
    std::optional<std::string> asked;
    // The lambda stands in for the replace question and notes the path it was given. A question no
    // case expected is answered with yes, and the check on asked below then fails.
    const auto field = NewDumpName(c.chosen, [&](const std::string& path) {
      asked = path;
      return c.answer.value_or(true);
    });
    EXPECT_EQ(field, c.field) << c.chosen;
    EXPECT_EQ(asked.has_value(), c.answer.has_value()) << c.chosen;
    if (asked) {
      EXPECT_EQ(*asked, dir / "exists.dump");
    }
  }
}

// GO's fields are made absolute against the current directory; only the folder is put before
// what was typed, so that GO still sees the name as typed.
TEST(TypedPathsTest, a_relative_field_gets_the_current_directory_before_it_and_nothing_else) {
  TempDir temp;
  // The current directory belongs to the whole process, so it is kept here and put back at the
  // end, before temp goes out of scope.
  const fs::path saved = fs::current_path();
  fs::current_path(temp.path());
  // Read back from the system instead of taken from temp, because the system may spell the
  // directory differently, for instance with symbolic links resolved.
  const std::string here = platform::NarrowPath(fs::current_path());
  const char sep = platform::DirectorySeparator();
  struct Case {
    std::string typed, taken;
  };
  // An empty field stays empty and does not turn into the directory itself. The ".." is not
  // resolved and the blank after "new.dump " is not trimmed.
  std::vector<Case> cases = {
      {"", ""},
      {"old.dump", here + sep + "old.dump"},
      {"skins" + std::string(1, sep) + ".." + sep + "blue", here + sep + "skins" + sep + ".." +
                                                                 sep + "blue"},
      {"new.dump ", here + sep + "new.dump "},
      {here + sep + "old.dump", here + sep + "old.dump"},
  };
  if (platform::BackslashSeparatesDirectories()) {
    // A path that begins with one backslash lacks only its drive, so just "C:" goes before it.
    // "C:old.dump" names the drive but not the folder, and two leading separators make a network
    // path, which is absolute already.
    const std::string drive = here.substr(0, 2);  // "C:"
    cases.push_back({"\\dumps\\old.dump", drive + "\\dumps\\old.dump"});
    cases.push_back({drive + "old.dump", here + "\\old.dump"});
    cases.push_back({"\\\\server\\share\\old.dump", "\\\\server\\share\\old.dump"});
    cases.push_back({"//server/share/old.dump", "//server/share/old.dump"});
    cases.push_back({"dumps/old.dump", here + "\\dumps/old.dump"});
  } else {
    // Where the backslash does not separate directories it is an ordinary character of a file
    // name, so this is one relative name.
    cases.push_back({"dir\\old.dump", here + "/dir\\old.dump"});
  }
  for (const Case& c : cases) EXPECT_EQ(AbsoluteAsTyped(c.typed), c.taken) << c.typed;
  fs::current_path(saved);
}

TEST(DumpNamesTest, dialogs_open_in_the_users_program_folder_or_follow_an_installed_users_picks) {
  const char sep = platform::DirectorySeparator();
  const std::string program = std::string("prog") + sep, docs = std::string("docs") + sep;
  const std::string picked = std::string("dumps") + sep + "old.dump";
  // The flag decides the rule: with true, Next stays on the program folder whatever is picked;
  // with false, it begins at docs and then moves to the folder of the last pick.
  DialogFolder users(program, docs, /*program_dir_is_users=*/true);
  DialogFolder installed(program, docs, /*program_dir_is_users=*/false);
  EXPECT_EQ(users.Next(), program);
  EXPECT_EQ(installed.Next(), docs);
  // The empty string is the cancel. It must not reset the folder, so the second turn still expects
  // "dumps" from the first.
  for (const std::string& file : {picked, std::string()}) {  // a pick, then a cancel
    users.Picked(file);
    installed.Picked(file);
    EXPECT_EQ(users.Next(), program);
    EXPECT_EQ(installed.Next(), std::string("dumps") + sep);
  }
}

TEST(DumpNamesTest, a_drop_fills_the_field_of_its_kind) {
  using F = PathField;
  // Over a field, the drop must be of that field's kind or nothing is filled. Away from the fields
  // the kind alone chooses: a folder goes to the skin field, a file to the old dump.
  const struct {
    std::optional<F> on;
    bool folder;
    std::optional<F> fills;
  } cases[] = {
      {F::kOldDump, false, F::kOldDump}, {F::kNewDump, false, F::kNewDump},
      {F::kSkinDir, true, F::kSkinDir},  {F::kOldDump, true, std::nullopt},
      {F::kNewDump, true, std::nullopt}, {F::kSkinDir, false, std::nullopt},
      {std::nullopt, true, F::kSkinDir}, {std::nullopt, false, F::kOldDump},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FieldForDrop(c.on, c.folder), c.fills)
        << (c.on ? static_cast<int>(*c.on) : -1) << " " << c.folder;
}

TEST(FoldersTest, the_names_below_a_drive_lead_down_to_a_folder) {
  const char sep = platform::DirectorySeparator();
  const std::string drive = std::string("vol") + sep;
  // The drive itself has nothing below it, which gives an empty list and not one empty name.
  EXPECT_EQ(NamesBelow(drive, drive), std::vector<std::string>{});
  EXPECT_EQ(NamesBelow(drive, drive + "home" + sep + "ann" + sep),
            (std::vector<std::string>{"home", "ann"}));
  // A drive written without its closing separator gives the same names as one with it.
  EXPECT_EQ(NamesBelow("vol", std::string("vol") + sep + "ann"), std::vector<std::string>{"ann"});
}

TEST(FoldersTest, a_child_path_joins_with_one_separator_and_names_show_as_the_system_takes_them) {
  const std::string sep(1, platform::DirectorySeparator());
  EXPECT_EQ(ChildPath("a" + sep + "b", "Skin"), "a" + sep + "b" + sep + "Skin");
  // A root already ends in a separator, and a second one must not be added.
  EXPECT_EQ(ChildPath("root" + sep, "Skin"), "root" + sep + "Skin");
  EXPECT_EQ(ShownName("My Skin"), platform::FileNamesIgnoreCase() ? "my skin" : "My Skin");
}

TEST(FoldersTest, the_chooser_starts_on_the_drive_that_holds_the_current_directory) {
  TempDir dir;
  fs::create_directories(dir.path() / "drive/inner");
  const std::string drive = (dir.path() / "drive").string();
  const fs::path saved = fs::current_path();
  // The current directory lies one level below the drive, so the drive has to be found as a parent
  // and not by equality.
  fs::current_path(dir.path() / "drive/inner");
  const std::vector<std::string> drives = {(dir.path() / "other").string(), drive};
  EXPECT_EQ(platform::LowerCase(StartDrive(drives)), platform::LowerCase(drive));
  // With no listed drive above the current directory the answer is empty.
  EXPECT_EQ(StartDrive({(dir.path() / "other").string()}), "");
  fs::current_path(saved);
}

TEST(FoldersTest, a_folder_listed_over_turns_gives_the_sorted_subfolders) {
  TempDir dir;
  for (int i = 0; i < 600; ++i) fs::create_directories(dir.path() / ("F" + std::to_string(i)));
  WriteFile(dir.path() / "a file", "");
  FolderListing listing(dir.path().string());
  // Starts at one because the call that returns true ends the loop uncounted. Parts of 256, 256
  // and 89 entries make two false returns and a true one, thus three turns.
  int turns = 1;
  // A deadline already past: one part a turn.
  while (!listing.ReadUntil(FolderListing::Clock::now())) ++turns;
  EXPECT_GE(turns, 3);  // 601 entries, 256 a part
  std::vector<std::string> all = AllSubfolders(dir.path().string());
  // The plain reading comes in the system's order, so it is sorted by the same rule before the two
  // lists are compared.
  SortByName(all);
  EXPECT_EQ(listing.names(), all);
  EXPECT_TRUE(listing.ReadUntil(FolderListing::Clock::now())) << "done stays done";

  // A folder that is not there counts as read at once, with no names, so a caller's loop over
  // turns ends.
  FolderListing missing(dir / "missing");
  EXPECT_TRUE(missing.ReadUntil(FolderListing::Clock::now()));
  EXPECT_TRUE(missing.names().empty());
}

TEST(FoldersTest, subfolders_are_a_users_folders_sorted_without_regard_to_case) {
  TempDir dir;
  // Compared in lower case, "_" (95) comes before "a" (97), which puts "_under" first; in upper
  // case it would follow "Z" (90). ".hidden" must not be listed.
  for (const char* folder : {"skins", "Zeta", "alpha", "Beta", ".hidden", "_under"})
    fs::create_directories(dir.path() / folder);
  WriteFile(dir.path() / "apple.txt", "not a folder");
  // This also creates the folder "inner", which the listing of "Beta" below expects.
  WriteFile(dir.path() / "Beta/inner/file", "deeper");
  EXPECT_EQ(SortedSubfolders(dir.path().string()),
            (std::vector<std::string>{"_under", "alpha", "Beta", "skins", "Zeta"}));
  EXPECT_EQ(SortedSubfolders(dir / "Beta"), std::vector<std::string>{"inner"});
  EXPECT_EQ(SortedSubfolders(dir / "missing"), std::vector<std::string>{});
}

TEST(FoldersTest, a_folder_read_a_few_entries_at_a_time_gives_the_same_names) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) fs::create_directories(dir.path() / ("folder" + std::to_string(i)));
  fs::create_directories(dir.path() / ".hidden");
  WriteFile(dir.path() / "a file", "");
  std::vector<std::string> names;
  int reads = 0;
  for (auto reader = platform::ReadSubfolders(dir.path().string()); reader->Read(3, names);)
    ++reads;
  // The 42 entries make 14 parts of three, but the call that returns false is not counted, so 13
  // is the least that can be relied on.
  EXPECT_GE(reads, 13);  // 42 entries, 3 at a time
  SortByName(names);
  std::vector<std::string> all = AllSubfolders(dir.path().string());
  SortByName(all);
  EXPECT_EQ(names, all);
  // The hidden folder and the file use up places in a part but give no name.
  EXPECT_EQ(names.size(), 40u);

  std::vector<std::string> none;
  // For a missing folder the very first Read returns false and leaves the list untouched.
  EXPECT_FALSE(platform::ReadSubfolders(dir / "missing")->Read(3, none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
