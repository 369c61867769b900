#include "tools/batch_words.h"

#include <algorithm>
#include <cstring>

#include "platform/fail.h"
#include "platform/text.h"

namespace batch {

namespace {

// The commands built into cmd. Only rd is run here; a program of the same name on this system
// must never stand in for one of the others.
constexpr std::string_view kBatchCommands[] = {
    "assoc",    "break",  "call",  "cd",   "chdir",    "cls",    "color",  "copy",   "date",
    "del",      "dir",    "dpath", "echo", "endlocal", "erase",  "exit",   "for",    "ftype",
    "goto",     "if",     "keys",  "md",   "mkdir",    "mklink", "move",   "path",   "pause",
    "popd",     "prompt", "pushd", "rd",   "rem",      "ren",    "rename", "rmdir",  "set",
    "setlocal", "shift",  "start", "time", "title",    "type",   "ver",    "verify", "vol"};

// cmd ends a command's name at these as well as at blanks: "echo.", "cd..", "rd/s".
constexpr std::string_view kNameEnds = "./\\:;,=+[]";

// What cmd would take for redirection, pipes, chaining, escapes or blocks outside quotes.
constexpr std::string_view kRefusedOutsideQuotes = "&|<>^()";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Lower(std::string_view text) { return platform::LowerCase(std::string(text)); }

std::string Quoted(std::string_view text) { return "'" + Printable(text) + "'"; }

// The first word as cmd would find the command's name in it: up to a blank or a character it
// would act on, quotes removed.
std::string FirstWord(std::string_view line) {
  std::string word;
  bool in_quotes = false;
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes &&
               (IsBlank(c) || kRefusedOutsideQuotes.find(c) != std::string_view::npos)) {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

// Refuses a first word that names a batch command runbat does not run, or rd with something
// glued to it.
bool CheckCommandName(std::string_view first_word, std::string* err) {
  const std::string word = Lower(first_word);
  for (const std::string_view name : kBatchCommands) {
    if (!word.starts_with(name)) continue;
    const bool alone = word.size() == name.size();
    if (!alone && kNameEnds.find(word[name.size()]) == std::string_view::npos) continue;
    if (name == "rd" || name == "rmdir") {
      if (alone) return true;
      return Fail(Quoted(first_word) + " is not supported; write " + std::string(name) +
                      " and its options apart",
                  err);
    }
    return Fail("the batch command " + Quoted(name) + " is not supported", err);
  }
  return true;
}

}  // namespace

bool ExpandVariables(std::string_view line, const Lookup& lookup, std::string* out,
                     std::string* err) {
  out->clear();
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      *out += line[i];
      continue;
    }
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (next == '%') {
      *out += '%';
      ++i;
      continue;
    }
    if (next == '~') return Fail("'%~' forms are not supported", err);
    if (std::isdigit(static_cast<unsigned char>(next)) || next == '*')
      return Fail("the batch parameter " + Quoted(line.substr(i, 2)) + " is not supported", err);
    const size_t close = line.find('%', i + 1);
    if (close == std::string_view::npos) {
      *out += line.substr(i);
      break;
    }
    const std::string name(line.substr(i + 1, close - i - 1));
    const size_t colon = name.find(':');
    if (colon != std::string::npos &&
        (name.compare(colon + 1, 1, "~") == 0 || name.find('=', colon) != std::string::npos))
      return Fail(
          "the variable edit " + Quoted(line.substr(i, close - i + 1)) + " is not supported", err);
    if (const std::optional<std::string> value = lookup(name)) {
      *out += *value;
      i = close;
    } else {
      *out += '%';  // the closing % may open a variable of its own, as cmd reads it
    }
  }
  return true;
}

bool SplitWords(std::string_view line, std::vector<Word>* words, std::string* err) {
  words->clear();
  std::optional<Word> word;
  bool in_quotes = false;
  for (const char c : line) {
    if (c == '"') {
      in_quotes = !in_quotes;
      if (!word) word = Word{};
      word->quoted = true;
      continue;
    }
    if (!in_quotes && IsBlank(c)) {
      if (word) words->push_back(*word);
      word.reset();
      continue;
    }
    if (!in_quotes && kRefusedOutsideQuotes.find(c) != std::string_view::npos) {
      words->clear();
      return Fail(Quoted(std::string(1, c)) + " outside quotes is not supported", err);
    }
    if (!word) word = Word{};
    word->text += c;
  }
  if (in_quotes) {
    words->clear();
    return Fail("a double quote is not closed", err);
  }
  if (word) words->push_back(*word);
  return true;
}

bool ParseLine(std::string_view line, const Lookup& lookup, std::vector<Word>* words,
               std::string* err) {
  words->clear();
  if (line.find('\0') != std::string_view::npos) return Fail("a NUL byte is not supported", err);
  const size_t start = std::min(line.find_first_not_of(" \t"), line.size());
  if (line.substr(start).starts_with('@'))
    return Fail("'@' before a command is not supported", err);
  if (line.substr(start).starts_with(':'))
    return Fail("the label " + Quoted(FirstWord(line)) + " is not supported", err);
  std::string expanded;
  if (!ExpandVariables(line, lookup, &expanded, err)) return false;
  if (!CheckCommandName(FirstWord(expanded), err)) return false;
  return SplitWords(expanded, words, err);
}

Builtin BuiltinOf(const Word& command) {
  const std::string word = Lower(command.text);
  if (word == "rd" || word == "rmdir") return Builtin::kRd;
  const size_t cut = word.find_last_of("\\/");
  const std::string name = cut == std::string::npos ? word : word.substr(cut + 1);
  if (name == "xcopy" || name == "xcopy.exe") return Builtin::kXcopy;
  return Builtin::kNone;
}

bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  const std::string p = Lower(pattern), n = Lower(name);
  // Backtracks to the last '*' on a mismatch: that star then takes one more character.
  size_t pi = 0, ni = 0, star = std::string::npos, resume = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi, ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string printable;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      printable += "\\x";
      printable += kHex[byte >> 4];
      printable += kHex[byte & 0xf];
    } else {
      printable += c;
    }
  }
  return printable;
}

std::string ScriptRefusal(std::string_view bytes) {
  // A byte-order mark, or an ASCII character coded in two bytes, one of them NUL.
  const bool utf16 = bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff") ||
                     (bytes.size() >= 2 && (bytes[0] == '\0') != (bytes[1] == '\0'));
  if (utf16) return "the script is UTF-16 text; save it as 8-bit text";
  return {};
}

std::string HostPath(std::string_view text) {
  std::string path(text);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace batch
