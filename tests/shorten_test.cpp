/*
 * Checks against a real temporary folder that shortening gives an existing path back as it stands
 * and a missing one as empty, that the directory part keeps its last separator, and that
 * shortening just that part leaves the file name alone.
 */
#include "script/shorten.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using test_support::TempDir;

class ShortenTest : public ::testing::Test {
 protected:
  // Space, brackets, ampersand and percent sign mean something to a shell; the path must come back
  // with them intact.
  void SetUp() override { std::filesystem::create_directories(dir / "dumps [old] & 5%"); }
  TempDir dir;
};

TEST_F(ShortenTest, short_form_of_an_existing_path_names_it_and_keeps_a_trailing_separator) {
  const std::string existing = dir / "dumps [old] & 5%";
  EXPECT_EQ(GetShortFilename(existing), existing);
  EXPECT_EQ(GetShortFilename(existing + "/"), existing + "/");
  EXPECT_EQ(GetShortFilename("/"), "/");
}

TEST_F(ShortenTest, short_form_of_a_missing_or_empty_path_is_empty) {
  EXPECT_EQ(GetShortFilename(""), "");
  EXPECT_EQ(GetShortFilename(dir / "no such folder"), "");
  EXPECT_EQ(GetShortFilename(dir / "no such folder/"), "");
}

TEST_F(ShortenTest, directory_part_ends_at_the_last_separator) {
  EXPECT_EQ(DirectoryPart("/a/b c/d.dump"), "/a/b c/");
  EXPECT_EQ(DirectoryPart("/a/b/"), "/a/b/");
  EXPECT_EQ(DirectoryPart("/d.dump"), "/");
  EXPECT_EQ(DirectoryPart("d.dump"), "");
  EXPECT_EQ(DirectoryPart(""), "");
}

TEST_F(ShortenTest, shortening_the_directory_part_keeps_the_file_name_as_typed) {
  const std::string existing = dir / "dumps [old] & 5%";
  struct Case {
    std::string path, expected;
  };
  // The directory must exist, the file need not: "My Old.dump" is never made. The short form of
  // "missing/" is empty, so just new.dump remains.
  const Case cases[] = {
      {existing + "/My Old.dump", existing + "/My Old.dump"},
      {"bare name.dump", "bare name.dump"},
      {dir / "missing/new.dump", "new.dump"},
      {existing + "/", existing + "/"},
      {"/fw.dump", "/fw.dump"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortenDirectoryPart(c.path), c.expected) << c.path;
}

}  // namespace
