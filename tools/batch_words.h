// A batch script line as the Windows command interpreter reads it, for the part of its language
// that runbat runs: variable expansion, word splitting, which command a line names, and the file
// name patterns of xcopy. Text in, words or a message out, so that each is tested on its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

struct Word {
  std::string text;
  bool quoted = false;  // a quoted word is never taken as an option
  bool operator==(const Word&) const = default;
};

// The value of an environment variable, nullopt when it is undefined.
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// %% becomes %, %NAME% the variable's value; an undefined variable stays as written. false, with
// `err` saying why, for the forms that are not implemented: %~, the batch parameters %0-%9 and
// %*, and the edits %NAME:~...% and %NAME:a=b%.
bool ExpandVariables(std::string_view line, const Lookup& lookup, std::string* out,
                     std::string* err);

// Blanks separate words outside double quotes; the quotes go. false for an unclosed quote and
// for the characters that would mean redirection, pipes, chaining, escapes or blocks to cmd.
bool SplitWords(std::string_view line, std::vector<Word>* words, std::string* err);

// The words of one script line, ready to run; none for a blank line. false, with `err`, for
// anything outside what runbat runs: a NUL byte, '@', labels, the forms the two steps above
// refuse, and the batch commands other than rd.
bool ParseLine(std::string_view line, const Lookup& lookup, std::vector<Word>* words,
               std::string* err);

enum class Builtin { kNone, kXcopy, kRd };

// The built-in that a line's first word names: xcopy by its file name (any folder, any case,
// ".exe" or not), rd (or rmdir) by itself.
Builtin BuiltinOf(const Word& command);

// Windows wildcards, without regard to case: * any run of characters, ? exactly one; *.* is
// every name, those without a dot too.
bool Matches(std::string_view pattern, std::string_view name);

// The text with its unprintable bytes written as \xNN, for messages and the transcript.
std::string Printable(std::string_view text);

// Why a script's bytes cannot be run at all, or "" when they can.
std::string ScriptRefusal(std::string_view bytes);

// An argument as a path on this system, where a backslash separates directories.
std::string HostPath(std::string_view text);

}  // namespace batch
