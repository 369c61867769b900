// runbat's reading of a script, as its main loop reads one: the script's refusal, its lines
// (LF between them, a CR before it dropped), each line not blank split into words after its
// variables are expanded. A line is refused with a message or gives the words runbat runs: the
// first naming the command, no blank or character cmd would act on in a word outside quotes;
// none only where the expanded line is blank.
#include "tools/batch_words.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

// An environment with the values that try the expansion: empty, blank, quotes, percent signs,
// and the characters cmd would act on.
std::optional<std::string> Environment(const std::string& name) {
  static const std::map<std::string, std::string> kVariables = {{"SystemRoot", "C:\\windows"},
                                                                {"PATH", "/usr/bin:/bin"},
                                                                {"EMPTY", ""},
                                                                {"BLANK", " \t "},
                                                                {"QUOTE", "\""},
                                                                {"PERCENT", "%PATH%"},
                                                                {"AMP", "a&b"},
                                                                {"SPACED", "a b"}};
  const auto found = kVariables.find(name);
  return found == kVariables.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// No words only for a line whose variables expand to blanks, which runs nothing.
void CheckWords(std::string_view line, const std::vector<batch::Word>& words) {
  if (words.empty()) {
    std::string expanded, err;
    fuzz::Require(batch::ExpandVariables(line, Environment, &expanded, &err) &&
                      expanded.find_first_not_of(" \t") == std::string::npos,
                  "a line that is not blank gives no command to run");
    return;
  }
  for (const batch::Word& word : words) {
    fuzz::Require(word.text.find('"') == std::string::npos, "a word keeps a double quote");
    if (!word.quoted)
      fuzz::Require(word.text.find_first_of(" \t&|<>^()") == std::string::npos,
                    "a word outside quotes holds a blank or a character cmd acts on");
  }
  batch::BuiltinOf(words.front());
  if (words.size() >= 2) batch::Matches(words[0].text, words[1].text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::AsText(data, size);
  const std::string printable = batch::Printable(bytes);
  for (const char c : printable)
    fuzz::Require(static_cast<unsigned char>(c) >= 0x20 || c == '\t',
                  "a printable text holds a control character");
  batch::HostPath(bytes);
  if (!batch::ScriptRefusal(bytes).empty()) return 0;
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::vector<batch::Word> words;
    std::string err;
    if (batch::ParseLine(line, Environment, &words, &err))
      CheckWords(line, words);
    else
      fuzz::Require(!err.empty() && words.empty(), "a line was refused without a message");
  }
  return 0;
}
