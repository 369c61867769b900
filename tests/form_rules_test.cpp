// The windows' rules that hold whatever toolkit draws them, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "forms/common/dump_names.h"
#include "forms/common/folders.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::WriteFile;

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
  EXPECT_EQ(names, SortedSubfolders(dir.path().string()));
  EXPECT_EQ(names.size(), 40u);

  std::vector<std::string> none;
  EXPECT_FALSE(platform::ReadSubfolders(dir / "missing")->Read(3, none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
