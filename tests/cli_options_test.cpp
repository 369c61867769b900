// The command line's words, from the words to the options or the usage error's message.
#include "app/cli_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// Rows may stop early: fields left out keep their defaults, so a row ending at its paths expects
// both flags off. The flags go by position, which is why the row for --wait alone has to write
// false for quiet first.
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
  // Options and message start fresh for each row, so a flag set by one row cannot make a later one
  // pass.
  for (const Case& c : cases) {
    CliOptions options;
    std::string err;
    const std::string words = ::testing::PrintToString(c.words);
    EXPECT_EQ(ParseCliArguments(c.words, &options, &err), c.err.empty()) << words;
    EXPECT_EQ(err, c.err) << words;
    // After a usage error only the return value and the message are held to the row; what the
    // options contain then is left open.
    if (!c.err.empty()) continue;
    EXPECT_EQ(options.paths, c.paths) << words;
    EXPECT_EQ(options.quiet, c.quiet) << words;
    EXPECT_EQ(options.wait, c.wait) << words;
    EXPECT_FALSE(options.help || options.version) << words;
  }
}

// The parser may not stop at the first fault: in "-x --help" the help word comes after an unknown
// option, and "a --version" has one path of the three needed, yet both count as sound.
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
  // Behind "--" the word --help is a plain path, so this is one path where three are needed, and
  // the parse fails.
  EXPECT_FALSE(ParseCliArguments({"--", "--help"}, &options, &err)) << "a path after --";
  EXPECT_FALSE(options.help);
}

// The manual page names every option the parser takes, and each option it names is one the
// parser takes: the OPTIONS section's entries, ".B \-\-wait" or ".BR \-q ", " \-\-quiet".
TEST(CliOptions, the_manual_page_names_exactly_the_options_the_parser_takes) {
#ifndef PELAGROVE_MAN_PAGE
  GTEST_SKIP() << "the manual page is the Linux install's; the Linux build holds it to the parser";
#else
  std::ifstream page(PELAGROVE_MAN_PAGE);
  ASSERT_TRUE(page) << PELAGROVE_MAN_PAGE;
  std::set<std::string> named;
  bool in_options = false, entry_next = false;
  for (std::string line; std::getline(page, line);) {
    // Each section heading sets the flag anew, so the heading after OPTIONS ends the section.
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (entry_next) {
      std::string text;
      // Dropping these characters turns `.BR \-q ", " \-\-quiet` into the macro, -q and --quiet,
      // parted by blanks alone.
      for (char c : line)
        if (c != '\\' && c != '"' && c != ',') text += c;
      std::istringstream words(text);
      std::string word;
      words >> word;  // .B or .BR
      while (words >> word)
        if (word[0] == '-') named.insert(word);
    }
    // Set last, so that the check above sees whether the line before was .TP; the entry's names
    // stand on the line right after it.
    entry_next = line == ".TP";
  }
  // The end-of-options word is put in by hand beside the words of kCliFlags, as the page has to
  // name it too.
  std::set<std::string> parsed{"--"};
  for (const CliFlag& flag : kCliFlags) parsed.insert(flag.word);
  EXPECT_EQ(named, parsed);
  for (const std::string& word : named) {
    CliOptions options;
    std::string err;
    // Three paths follow each word, so a wrong number of paths cannot be what causes a message.
    ParseCliArguments({word, "a", "b", "c"}, &options, &err);
    EXPECT_EQ(err, "") << word;
  }
#endif
}

}  // namespace
