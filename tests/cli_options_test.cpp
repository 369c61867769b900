// The command line's words, from the words to the options or the usage error's message.
#include "app/cli_options.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::vector<std::string> words;
  std::string err;  // "" when the words are sound
  std::vector<std::string> paths;
  bool quiet = false;
  bool wait = false;
};

TEST(CliOptions, reads_options_and_paths_or_says_what_is_wrong) {
  const Case cases[] = {
      {{"a", "b", "c"}, "", {"a", "b", "c"}},
      {{"--quiet", "a", "b", "c"}, "", {"a", "b", "c"}, true},
      {{"a", "b", "c", "--quiet"}, "", {"a", "b", "c"}, true},
      {{"-q", "a", "b", "c"}, "", {"a", "b", "c"}, true},
      {{"--wait", "a", "b", "c"}, "", {"a", "b", "c"}, false, true},
      {{"a", "-q", "b", "--wait", "c"}, "", {"a", "b", "c"}, true, true},
      {{"-qw", "a", "b", "c"},
       "unknown option -qw (a path that starts with '-' goes after --)",
       {}},
      {{"--", "-a", "--quiet", "-c"}, "", {"-a", "--quiet", "-c"}},
      {{"--quiet", "--", "a", "--", "c"}, "", {"a", "--", "c"}, true},
      {{"", "b", "c"}, "", {"", "b", "c"}},
      {{}, "OLD-DUMP, NEW-DUMP and SKIN-DIR needed", {}},
      {{"a", "b"}, "OLD-DUMP, NEW-DUMP and SKIN-DIR needed", {}},
      {{"a", "b", "c", "d"}, "one path too many: d", {}},
      {{"-x", "a", "b", "c"}, "unknown option -x (a path that starts with '-' goes after --)", {}},
      {{"a", "-", "b", "c"}, "unknown option - (a path that starts with '-' goes after --)", {}},
      {{"a", "b", "c", "--Quiet"},
       "unknown option --Quiet (a path that starts with '-' goes after --)",
       {}},
      {{"--quiet=yes", "a", "b"},
       "unknown option --quiet=yes (a path that starts with '-' goes after --)",
       {}},
  };
  for (const Case& c : cases) {
    CliOptions options;
    std::string err;
    const std::string words = ::testing::PrintToString(c.words);
    EXPECT_EQ(ParseCliArguments(c.words, &options, &err), c.err.empty()) << words;
    EXPECT_EQ(err, c.err) << words;
    if (!c.err.empty()) continue;
    EXPECT_EQ(options.paths, c.paths) << words;
    EXPECT_EQ(options.quiet, c.quiet) << words;
    EXPECT_EQ(options.wait, c.wait) << words;
    EXPECT_FALSE(options.help || options.version) << words;
  }
}

TEST(CliOptions, help_and_version_win_over_usage_errors) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-x", "--help"}, {"a", "--version"}}) {
    CliOptions options;
    std::string err;
    EXPECT_TRUE(ParseCliArguments(words, &options, &err)) << err;
    EXPECT_TRUE(options.help || options.version);
  }
  CliOptions options;
  std::string err;
  EXPECT_FALSE(ParseCliArguments({"--", "--help"}, &options, &err)) << "a path after --";
  EXPECT_FALSE(options.help);
}

}  // namespace
