/*
 * Sorts the words into flags and paths in one pass and judges them only afterwards, so help or
 * version anywhere outweighs a usage error.
 */
#include "app/cli_options.h"

namespace {

const CliFlag* FlagOf(const std::string& word) {
  for (const CliFlag& flag : kCliFlags)
    if (word == flag.word) return &flag;
  return nullptr;
}

}  // namespace

bool ParseCliArguments(const std::vector<std::string>& words, CliOptions* options,
                       std::string* err) {
  bool options_ended = false;
  std::string why;
  for (const std::string& word : words) {
    // An empty word counts as a path; a lone "-" before "--" ends up as an unknown option.
    if (options_ended || word.empty() || word[0] != '-') {
      options->paths.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (const CliFlag* known = FlagOf(word)) {
      options->*known->flag = true;
    } else if (why.empty()) {
      // Only the first unknown option is reported, yet the loop goes on, since a later --help
      // still wins.
      why = "unknown option " + word + " (a path that starts with '-' goes after --)";
    }
  }
  if (options->help || options->version) return true;
  if (why.empty() && options->paths.size() < 3) why = "OLD-DUMP, NEW-DUMP and SKIN-DIR needed";
  if (why.empty() && options->paths.size() > 3) why = "one path too many: " + options->paths[3];
  *err = why;
  return why.empty();
}
