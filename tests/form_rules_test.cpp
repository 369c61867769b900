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
  for (auto reader = platform::ReadSubfolders(folder); reader->Read(SIZE_MAX, names);) {
  }
  return names;
}

// All of a folder's subfolders as the tree lists them, however many turns that takes.
std::vector<std::string> SortedSubfolders(const std::string& folder) {
  FolderListing listing(folder);
  while (!listing.ReadUntil(FolderListing::Clock::now() + std::chrono::seconds(1))) {
  }
  return listing.names();
}

TEST(DumpNamesTest, a_new_dump_name_ends_in_dump_exactly_once) {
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

TEST(FoldersTest, a_child_path_joins_with_one_separator_and_names_show_as_the_system_takes_them) {
  const std::string sep(1, platform::DirectorySeparator());
  EXPECT_EQ(ChildPath("a" + sep + "b", "Skin"), "a" + sep + "b" + sep + "Skin");
  EXPECT_EQ(ChildPath("root" + sep, "Skin"), "root" + sep + "Skin");
  EXPECT_EQ(ShownName("My Skin"), platform::FileNamesIgnoreCase() ? "my skin" : "My Skin");
}

TEST(FoldersTest, the_chooser_starts_on_the_drive_that_holds_the_current_directory) {
  TempDir dir;
  fs::create_directories(dir.path() / "drive/inner");
  const std::string drive = (dir.path() / "drive").string();
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path() / "drive/inner");
  const std::vector<std::string> drives = {(dir.path() / "other").string(), drive};
  EXPECT_EQ(platform::LowerCase(StartDrive(drives)), platform::LowerCase(drive));
  EXPECT_EQ(StartDrive({(dir.path() / "other").string()}), "");
  fs::current_path(saved);
}

TEST(FoldersTest, a_folder_listed_over_turns_gives_the_sorted_subfolders) {
  TempDir dir;
  for (int i = 0; i < 600; ++i) fs::create_directories(dir.path() / ("F" + std::to_string(i)));
  WriteFile(dir.path() / "a file", "");
  FolderListing listing(dir.path().string());
  int turns = 1;
  // A deadline already past: one part a turn.
  while (!listing.ReadUntil(FolderListing::Clock::now())) ++turns;
  EXPECT_GE(turns, 3);  // 601 entries, 256 a part
  std::vector<std::string> all = AllSubfolders(dir.path().string());
  SortByName(all);
  EXPECT_EQ(listing.names(), all);
  EXPECT_TRUE(listing.ReadUntil(FolderListing::Clock::now())) << "done stays done";

  FolderListing missing(dir / "missing");
  EXPECT_TRUE(missing.ReadUntil(FolderListing::Clock::now()));
  EXPECT_TRUE(missing.names().empty());
}

TEST(FoldersTest, subfolders_are_a_users_folders_sorted_without_regard_to_case) {
  TempDir dir;
  for (const char* folder : {"skins", "Zeta", "alpha", "Beta", ".hidden", "_under"})
    fs::create_directories(dir.path() / folder);
  WriteFile(dir.path() / "apple.txt", "not a folder");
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
  EXPECT_GE(reads, 13);  // 42 entries, 3 at a time
  SortByName(names);
  std::vector<std::string> all = AllSubfolders(dir.path().string());
  SortByName(all);
  EXPECT_EQ(names, all);
  EXPECT_EQ(names.size(), 40u);

  std::vector<std::string> none;
  EXPECT_FALSE(platform::ReadSubfolders(dir / "missing")->Read(3, none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
