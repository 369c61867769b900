// runbat SCRIPT: runs a batch script of the form the program writes, the way the Windows
// command interpreter would. It knows just what those scripts use: %% and %NAME%, double
// quotes, the built-ins xcopy /s /y and rd /Q /S, and plain programs. Anything else is an error
// for its line, never a guess. Each line runs after the previous one, whatever its outcome; the
// exit status is the last command's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Word {
  std::string text;
  bool quoted = false;  // a quoted word is never taken as an option
};

struct LineError {
  std::string message;
};

// %% becomes %, %NAME% the variable's value; an undefined variable stays as written.
std::string ExpandVariables(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      out += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const size_t close = line.find('%', i + 1);
    if (close == std::string::npos) {
      out += line.substr(i);
      break;
    }
    const std::string name = line.substr(i + 1, close - i - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = close;
    } else {
      out += '%';  // the closing % may open a variable of its own, as cmd reads it
    }
  }
  return out;
}

// Blanks separate words outside double quotes; the quotes go. Outside quotes the characters
// that would mean redirection, pipes, chaining, escapes or blocks to cmd are refused.
std::vector<Word> SplitWords(const std::string& line) {
  std::vector<Word> words;
  std::optional<Word> word;
  bool in_quotes = false;
  for (const char c : line) {
    if (c == '"') {
      in_quotes = !in_quotes;
      if (!word) word = Word{};
      word->quoted = true;
      continue;
    }
    if (!in_quotes && (c == ' ' || c == '\t')) {
      if (word) words.push_back(*word);
      word.reset();
      continue;
    }
    if (!in_quotes && std::strchr("&|<>^()", c))
      throw LineError{std::string("'") + c + "' outside quotes is not supported"};
    if (!word) word = Word{};
    word->text += c;
  }
  if (in_quotes) throw LineError{"a double quote is not closed"};
  if (word) words.push_back(*word);
  return words;
}

// On this system a backslash in a path is a directory separator.
fs::path PathOf(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return fs::path(text);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsOption(const Word& word) {
  return !word.quoted && word.text.size() == 2 && word.text[0] == '/';
}

// Takes the leading options, each of which must be one of `known`; returns the lower-case set.
std::string TakeOptions(const std::vector<Word>& args, size_t& next, const std::string& known,
                        const std::string& command) {
  std::string seen;
  for (; next < args.size() && IsOption(args[next]); ++next) {
    const char option = static_cast<char>(std::tolower(args[next].text[1]));
    if (known.find(option) == std::string::npos)
      throw LineError{command + ": option " + args[next].text + " is not supported"};
    seen += option;
  }
  return seen;
}

// Windows wildcards: * any run of characters, ? one character; *.* matches every name.
bool Matches(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  const std::string p = Lower(pattern), n = Lower(name);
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

// Copies one file over `target`. An existing entry there is removed first, so that a link in
// the unpacked tree is replaced rather than written through.
bool CopyOneFile(const fs::path& source, const fs::path& target) {
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(target, error))) {
    std::cerr << "xcopy: cannot replace folder " << target.string() << " with a file\n";
    return false;
  }
  fs::remove(target, error);
  if (error) {
    std::cerr << "xcopy: cannot replace " << target.string() << ": " << error.message() << "\n";
    return false;
  }
  fs::copy_file(source, target, error);
  if (error) {
    std::cerr << "xcopy: cannot copy " << source.string() << " to " << target.string() << ": "
              << error.message() << "\n";
    return false;
  }
  return true;
}

// Copies the matching files of `source`, and of its subfolders that hold any, into `target`.
// Returns the number of files copied; sets `failed` on any error.
int CopyTree(const fs::path& source, const fs::path& target, const std::string& pattern,
             bool recurse, bool& failed) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(source, error); !error && it != fs::directory_iterator();
       it.increment(error))
    entries.push_back(*it);
  if (error) {
    std::cerr << "xcopy: cannot read " << source.string() << ": " << error.message() << "\n";
    failed = true;
    return 0;
  }
  std::sort(entries.begin(), entries.end());
  int copied = 0;
  for (const auto& entry : entries) {
    const fs::path name = entry.path().filename();
    if (entry.is_symlink(error) && entry.is_directory(error)) continue;  // no loops
    if (entry.is_directory(error)) {
      if (recurse) copied += CopyTree(entry.path(), target / name, pattern, recurse, failed);
      continue;
    }
    if (!entry.is_regular_file(error) || !Matches(pattern, name.string())) continue;
    fs::create_directories(target, error);
    if (error) {
      std::cerr << "xcopy: cannot create " << target.string() << ": " << error.message() << "\n";
      failed = true;
      return copied;
    }
    if (CopyOneFile(entry.path(), target / name))
      ++copied;
    else
      failed = true;
  }
  return copied;
}

int Xcopy(const std::vector<Word>& args) {
  size_t next = 1;
  const std::string options = TakeOptions(args, next, "sy", "xcopy");
  if (args.size() - next != 2) throw LineError{"xcopy: expected a source and a target"};
  const std::string source_text = args[next].text;
  const size_t cut = source_text.find_last_of("\\/");
  const fs::path source_dir = cut == std::string::npos ? fs::path(".")
                              : cut == 0               ? fs::path("/")
                                                       : PathOf(source_text.substr(0, cut));
  const std::string pattern = cut == std::string::npos ? source_text : source_text.substr(cut + 1);
  std::error_code error;
  if (!fs::is_directory(source_dir, error)) {
    std::cerr << "xcopy: " << source_dir.string() << " is not a folder\n";
    return 4;
  }
  bool failed = false;
  const int copied = CopyTree(source_dir, PathOf(args[next + 1].text), pattern,
                              options.find('s') != std::string::npos, failed);
  std::cout << copied << " File(s) copied\n";
  return failed ? 4 : 0;
}

int RemoveDirectory(const std::vector<Word>& args) {
  size_t next = 1;
  const std::string options = TakeOptions(args, next, "qs", "rd");
  if (args.size() - next != 1) throw LineError{"rd: expected one folder"};
  const fs::path target = PathOf(args[next].text);
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(target, error))) {
    std::cerr << "rd: " << target.string() << " is not a folder\n";
    return 2;
  }
  if (options.find('s') != std::string::npos)
    fs::remove_all(target, error);
  else
    fs::remove(target, error);
  if (error) {
    std::cerr << "rd: cannot remove " << target.string() << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}

int RunProgram(const std::vector<Word>& args) {
  std::vector<std::string> texts;
  for (const auto& word : args) texts.push_back(PathOf(word.text).string());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::cerr << "cannot start " << texts.front() << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    std::cerr << "cannot start " << texts.front() << ": " << std::strerror(errno) << "\n";
    ::_exit(9009);  // cmd's status for a command it cannot find
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

int RunLine(const std::string& line) {
  const std::vector<Word> words = SplitWords(ExpandVariables(line));
  if (words.empty()) return 0;
  const std::string name = Lower(PathOf(words.front().text).filename().string());
  if (name == "xcopy" || name == "xcopy.exe") return Xcopy(words);
  if (name == "rd") return RemoveDirectory(words);
  return RunProgram(words);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: runbat SCRIPT\n";
    return 2;
  }
  std::ifstream script(argv[1], std::ios::binary);
  if (!script) {
    std::cerr << "runbat: cannot open " << argv[1] << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  // Held while the script runs, so that the program can tell a run is still going on.
  const int lock = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "runbat: " << argv[1] << " is already being run\n";
    return 2;
  }
  int status = 0;
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << "> " << line << std::endl;
    try {
      status = RunLine(line);
    } catch (const LineError& error) {
      std::cerr << "runbat: " << error.message << ": " << line << "\n";
      status = 1;
    }
  }
  return status;
}
