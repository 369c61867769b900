// runbat's reading of a script line, from text to words or message, in tables.
#include "tools/batch_words.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using batch::Builtin;

// A fixed table in place of the process's own variables, so that the rows read the same on every
// machine. A name missing from the table gives nullopt, while EMPTY gives a present but empty
// string, and the parser must tell the two apart: "p %UNDEFINED%" keeps its text, "p x%EMPTY%y"
// becomes p|xy.
std::optional<std::string> TestEnvironment(const std::string& name) {
  static const std::map<std::string, std::string> variables = {
      {"SystemRoot", "C:\\WINDOWS"}, {"HOME_DIR", "/home/x"}, {"EMPTY", ""}, {"CMD", "echo"}};
  const auto found = variables.find(name);
  // The found value is wrapped explicitly because nullopt and a plain string have no common type
  // for the conditional.
  return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// The words joined by '|', a quoted word in double quotes.
std::string Shown(const std::vector<batch::Word>& words) {
  std::string shown;
  for (const auto& word : words) {
    if (!shown.empty()) shown += '|';
    // The quotes go around the whole word even when only part of it was quoted: x"y z"w is one
    // word with its quoted mark set and shows as "xy zw". An empty quoted word shows as "", so it
    // keeps its place in a "" b.
    shown += word.quoted ? '"' + word.text + '"' : word.text;
  }
  return shown;
}

// One row: a script line with what must come of it. An empty error means that the line must be
// accepted. A refused line is given with empty words, which also demands that the parser hands
// back no words beside its message.
struct LineCase {
  std::string line;
  std::string words = {};  // as Shown() writes them, when the line is accepted
  std::string error = {};  // the message, when it is refused
};

// Checks the message, the return value and the words of one row. These are EXPECTs, so a wrong row
// is reported and the rows after it still run. The line is printed through Printable because some
// rows hold control bytes or a NUL.
void ExpectParsed(const LineCase& row) {
  std::vector<batch::Word> words;
  std::string err;
  const bool parsed = batch::ParseLine(row.line, TestEnvironment, &words, &err);
  EXPECT_EQ(row.error, err) << batch::Printable(row.line);
  // The return value must agree with the message: true exactly when the row expects none.
  EXPECT_EQ(row.error.empty(), parsed) << batch::Printable(row.line);
  EXPECT_EQ(row.words, Shown(words)) << batch::Printable(row.line);
}

// Blanks are spaces and tabs, and a run of them separates once, with none kept at the line's end.
// The operator characters are ordinary text inside quotes and refused outside them, each named in
// its message.
TEST(BatchWordsTest, splits_words_at_blanks_outside_quotes_and_removes_the_quotes) {
  const std::vector<LineCase> rows = {
      {R"(/usr/bin/printf "a b" c)", R"(/usr/bin/printf|"a b"|c)"},
      {"a \t  b\t", "a|b"},
      {R"(x"y z"w)", R"("xy zw")"},
      {R"(a "" b)", R"(a|""|b)"},
      {R"x(a "&|<>^()")x", R"x(a|"&|<>^()")x"},
      {R"(xcopy /s /y "C:\skin\*.*" "C:\work\usr\gp2x")",
       R"(xcopy|/s|/y|"C:\skin\*.*"|"C:\work\usr\gp2x")"},
      {"   ", ""},
      {"", ""},
      {"a > b", "", "'>' outside quotes is not supported"},
      {"a && b", "", "'&' outside quotes is not supported"},
      {"a | b", "", "'|' outside quotes is not supported"},
      {"a <b", "", "'<' outside quotes is not supported"},
      {"a ^\"b\"", "", "'^' outside quotes is not supported"},
      {"(a)", "", "'(' outside quotes is not supported"},
      {"a b)", "", "')' outside quotes is not supported"},
      {R"(a "b)", "", "a double quote is not closed"},
  };
  for (const auto& row : rows) ExpectParsed(row);
}

// Percent signs are read from left to right. In "p %%%~1" the first two make one literal %, and
// the third then opens the refused %~ form. "%%HOME_DIR%%" likewise yields the text %HOME_DIR% and
// no lookup. The edit forms are refused although PATH is not in the table, so an unknown name does
// not let them through as plain text.
TEST(BatchWordsTest, expands_variables_and_refuses_the_forms_it_does_not_implement) {
  const std::vector<LineCase> rows = {
      {R"(%SystemRoot%\system32\xcopy)", R"(C:\WINDOWS\system32\xcopy)"},
      {"p %HOME_DIR%/a", "p|/home/x/a"},
      {"p 100%%", "p|100%"},
      {R"(p "%%HOME_DIR%%")", R"(p|"%HOME_DIR%")"},
      {"p %UNDEFINED%", "p|%UNDEFINED%"},
      {"p x%EMPTY%y", "p|xy"},
      // Nothing to run: the caller runs no command.
      {" %EMPTY%\t%EMPTY%", ""},
      // An undefined name's closing % may open a variable of its own.
      {"p 5%UNDEFINED%HOME_DIR%", "p|5%UNDEFINED/home/x"},
      {"p a%", "p|a%"},
      {"p %:x%", "p|%:x%"},
      {"p %~dp0x", "", "'%~' forms are not supported"},
      {"p %%%~1", "", "'%~' forms are not supported"},
      {"p %1", "", "the batch parameter '%1' is not supported"},
      {"p %*", "", "the batch parameter '%*' is not supported"},
      {"p %PATH:~1,3%", "", "the variable edit '%PATH:~1,3%' is not supported"},
      {"p %PATH:a=b%", "", "the variable edit '%PATH:a=b%' is not supported"},
  };
  for (const auto& row : rows) ExpectParsed(row);
}

TEST(BatchWordsTest, refuses_batch_commands_other_than_rd_and_never_takes_them_for_programs) {
  const std::vector<LineCase> rows = {
      {"echo hi", "", "the batch command 'echo' is not supported"},
      {"ECHO.", "", "the batch command 'echo' is not supported"},
      {"echo:hi", "", "the batch command 'echo' is not supported"},
      {"echo>made", "", "the batch command 'echo' is not supported"},
      {R"("echo" hi)", "", "the batch command 'echo' is not supported"},
      {"%CMD% hi", "", "the batch command 'echo' is not supported"},
      {"mkdir made", "", "the batch command 'mkdir' is not supported"},
      {"md made", "", "the batch command 'md' is not supported"},
      {"dir", "", "the batch command 'dir' is not supported"},
      {"set A=1", "", "the batch command 'set' is not supported"},
      {"if exist x y", "", "the batch command 'if' is not supported"},
      {"for %%f in (*) do x", "", "the batch command 'for' is not supported"},
      {"goto end", "", "the batch command 'goto' is not supported"},
      {"call other.bat", "", "the batch command 'call' is not supported"},
      {"cd ..", "", "the batch command 'cd' is not supported"},
      {"cd..", "", "the batch command 'cd' is not supported"},
      {R"(cd\)", "", "the batch command 'cd' is not supported"},
      {"chdir x", "", "the batch command 'chdir' is not supported"},
      {"copy a b", "", "the batch command 'copy' is not supported"},
      {"del x", "", "the batch command 'del' is not supported"},
      {"erase x", "", "the batch command 'erase' is not supported"},
      {"move a b", "", "the batch command 'move' is not supported"},
      {"ren a b", "", "the batch command 'ren' is not supported"},
      {"rename a b", "", "the batch command 'rename' is not supported"},
      {"type x", "", "the batch command 'type' is not supported"},
      {"cls", "", "the batch command 'cls' is not supported"},
      {"pause", "", "the batch command 'pause' is not supported"},
      {"exit /b 1", "", "the batch command 'exit' is not supported"},
      {"shift", "", "the batch command 'shift' is not supported"},
      {"setlocal", "", "the batch command 'setlocal' is not supported"},
      {"endlocal", "", "the batch command 'endlocal' is not supported"},
      {"pushd x", "", "the batch command 'pushd' is not supported"},
      {"popd", "", "the batch command 'popd' is not supported"},
      {"start x", "", "the batch command 'start' is not supported"},
      {"title x", "", "the batch command 'title' is not supported"},
      {"rem a > b", "", "the batch command 'rem' is not supported"},
      {"rd/s x", "", "'rd/s' is not supported; write rd and its options apart"},
      {"@xcopy a b", "", "'@' before a command is not supported"},
      {"  @echo off", "", "'@' before a command is not supported"},
      {":start", "", "the label ':start' is not supported"},
      {"::comment here", "", "the label '::comment' is not supported"},
      {":\x01x", "", "the label ':\\x01x' is not supported"},
      {std::string("p a\0b", 5), "", "a NUL byte is not supported"},
      {"rd /Q /S x", "rd|/Q|/S|x"},
      {"RMDIR x", "RMDIR|x"},
      {"/bin/echo hi", "/bin/echo|hi"},
      {"echoes hi", "echoes|hi"},
      {"settings.exe", "settings.exe"},
  };
  for (const auto& row : rows) ExpectParsed(row);
}

// xcopy is known by the last part of its path, in either case and with or without .exe, so any
// folder before it will do, even an unexpanded %SystemRoot%. rd and rmdir count only as bare
// names: /bin/rd is a program of its own.
TEST(BatchWordsTest, names_the_builtin_of_the_first_word) {
  const std::vector<std::pair<std::string, Builtin>> rows = {
      {"xcopy", Builtin::kXcopy},
      {"XCOPY.EXE", Builtin::kXcopy},
      {R"(%SystemRoot%\system32\xcopy)", Builtin::kXcopy},
      {R"(C:\WINDOWS\System32\Xcopy.exe)", Builtin::kXcopy},
      {"/usr/bin/xcopy", Builtin::kXcopy},
      {"rd", Builtin::kRd},
      {"Rd", Builtin::kRd},
      {"rmdir", Builtin::kRd},
      {"xcopy2", Builtin::kNone},
      {"myxcopy", Builtin::kNone},
      {"/bin/rd", Builtin::kNone},
      {"printf", Builtin::kNone},
  };
  // The word is built directly, as an unquoted one, without going through ParseLine; nothing is
  // expanded here.
  for (const auto& [word, builtin] : rows)
    EXPECT_EQ(builtin, batch::BuiltinOf({word, false})) << word;
}

// The pattern must cover the whole name, so *.png does not take a.png.bak. A * may stand for
// nothing and also takes a leading dot, ? takes exactly one character, and *.* matches even a name
// without a dot. For a*ab against aaab the * must take one a before ab fits the end, so a matcher
// has to go back and let the * take more when its first try fails.
TEST(BatchWordsTest, matches_windows_wildcards_without_regard_to_case) {
  struct Row {
    std::string pattern, name;
    bool matches;
  };
  const std::vector<Row> rows = {
      {"*.*", "noext", true},         {"*", ".hidden", true},
      {"*.png", "a.PNG", true},       {"*.png", "a.png.bak", false},
      {"skin.png", "SKIN.PNG", true}, {"skin.png", "skin.pn", false},
      {"a?c", "abc", true},           {"a?c", "ac", false},
      {"a?c", "abbc", false},         {"??", "ab", true},
      {"??", "abc", false},           {"?.cfg", "x.CFG", true},
      {"a*c", "abbbc", true},         {"a*c", "ac", true},
      {"a*c", "acb", false},          {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXcYb", false},      {"*b", "aab", true},
      {"a*ab", "aaab", true},         {"*.c?", "x.cfg", false},
      {"*.c?", "x.cf", true},         {"a**b", "ab", true},
      {"*x*", "abc", false},          {"", "a", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.matches, batch::Matches(row.pattern, row.name)) << row.pattern << " " << row.name;
}

// Control bytes and 0x7f become \x and two lower-case hex digits; the tab stays. Bytes from 0x80
// up stay too, so that UTF-8 text in a message remains readable.
TEST(BatchWordsTest, writes_unprintable_bytes_as_escapes) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a\x01z", R"(a\x01z)"},    {"cr\r", R"(cr\x0d)"},
      {"del\x7f", R"(del\x7f)"},  {std::string("nul\0", 4), R"(nul\x00)"},
      {"tab\tkept", "tab\tkept"}, {"caf\xc3\xa9 C:\\x", "caf\xc3\xa9 C:\\x"},
  };
  for (const auto& [text, printable] : rows) EXPECT_EQ(printable, batch::Printable(text));
}

// A UTF-16 script is known by its byte order mark in either order or, without one, by its zero
// bytes, as in x\0y\0. The lengths are given because these texts hold NULs. An empty message means
// that the script is accepted, which a UTF-8 mark and an empty script both are.
TEST(BatchWordsTest, refuses_utf16_scripts_as_a_whole) {
  const std::string utf16 = "the script is UTF-16 text; save it as 8-bit text";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {std::string("\xff\xfex\0", 4), utf16},
      {std::string("\xfe\xff\0x", 4), utf16},
      {std::string("x\0y\0", 4), utf16},
      {std::string("\0x", 2), utf16},
      {"xcopy a b\r\n", ""},
      {"\xef\xbb\xbfxcopy", ""},
      {"", ""},
  };
  for (const auto& [bytes, message] : rows)
    EXPECT_EQ(message, batch::ScriptRefusal(bytes)) << batch::Printable(bytes);
}

}  // namespace
