#include "script/conversion.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "script/cramfs_image.h"
#include "script/shorten.h"

namespace fs = std::filesystem;

namespace {

// cramfs keeps a file's size in 24 bits; the packer truncates anything larger with a warning.
constexpr std::uintmax_t kLargestCramfsFile = (std::uintmax_t{1} << 24) - 1;

// GO's refusal while a conversion runs in the program's folder, whoever started it.
const std::string kConversionRuns =
    "A conversion runs in the program's folder; wait until it has ended.";
// Appended to New-Dump's name for the earlier new dump while a conversion runs.
inline const std::string kKeptSuffix = ".kept";

fs::path Native(const std::string& path) { return platform::NativePath(path); }

// The absolute form of a path, for comparing it with others; relative paths are taken against
// the current directory, as the started script takes them.
fs::path Absolute(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::weakly_canonical(fs::absolute(Native(path), error), error);
  return error ? fs::absolute(Native(path)).lexically_normal() : absolute;
}

// Whether two names in a path name the same file, as the file system compares them.
bool SameName(std::string a, std::string b) {
  if (platform::FileNamesIgnoreCase()) {
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return a == b;
}

// Whether `path` is `folder` or lies below it; both absolute.
bool IsWithin(const fs::path& path, const fs::path& folder) {
  auto at = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
    if (part->empty() && std::next(part) == folder.end()) break;  // a trailing separator
    if (at == path.end()) return false;
    if (!SameName(platform::NarrowPath(*at), platform::NarrowPath(*part))) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(Native(path), error));
}

// Why no argument form can carry the text literally, or "" when one can.
std::string UncarriableCharacter(const std::string& text) {
  const bool backslash_is_literal = !platform::BackslashSeparatesDirectories();
  for (const unsigned char c : text) {
    if (c == '"') return "a double quote";
    if (c == '\n' || c == '\r') return "a line break";
    if (c < 0x20 || c == 0x7f) return "a control character";
    // The interpreter reads every backslash as a directory separator.
    if (c == '\\' && backslash_is_literal) return "a backslash";
  }
  if (!platform::ScriptFileBytes(text)) return "a character that the console's code page lacks";
  return {};
}

// The first file under `directory` that is too large for a cramfs image, or "".
std::string FirstOversizedFile(const std::string& directory) {
  std::error_code error;
  fs::recursive_directory_iterator it(Native(directory),
                                      fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code size_error;
    if (!it->is_regular_file(size_error)) continue;
    const auto size = it->file_size(size_error);
    if (!size_error && size > kLargestCramfsFile) return platform::NarrowPath(it->path());
  }
  return {};
}

// Reads the whole old dump (its CRC); `image` keeps what it found.
std::string OldDumpRefusal(const std::string& old_dump, CramfsImageCheck& image) {
  std::error_code error;
  if (old_dump.empty()) return "Old-Dump: empty; choose the dump to convert.";
  if (!fs::is_regular_file(Native(old_dump), error))
    return "Old-Dump: " + old_dump + " is not an existing file.";
  image = CheckCramfsImage(old_dump);
  if (image.problem)
    return "Old-Dump: " + old_dump + " is not a cramfs image: " + *image.problem + ".";
  return {};
}

// The names of the program's own files in its folder, which a new dump must not replace.
std::vector<std::string> OwnFileNames() {
  std::vector<std::string> names = {kScriptFileName, kTranscriptFileName,      kLockFileName,
                                    kUnpackToolName, kUnpackToolName + ".exe", kPackToolName,
                                    kInterpreterName};
  if (const std::string program = platform::ProgramFilePath(); !program.empty())
    names.push_back(program.substr(DirectoryPart(program).size()));
  return names;
}

std::string NewDumpRefusal(const std::string& base_dir, const std::string& old_dump,
                           const std::string& new_dump) {
  if (new_dump.empty()) return "New-Dump: empty; name the dump to write.";
  if (auto why = platform::UnusableName(new_dump)) return "New-Dump: " + *why;
  const std::string directory = DirectoryPart(new_dump);
  std::error_code error;
  if (!directory.empty() && !fs::is_directory(Native(directory), error))
    return "New-Dump: folder " + directory + " does not exist.";
  if (fs::is_directory(Native(new_dump), error)) return "New-Dump: " + new_dump + " is a folder.";
  if (Exists(new_dump) && fs::equivalent(Native(old_dump), Native(new_dump), error))
    return "New-Dump: " + new_dump + " is the Old-Dump file; choose another name.";
  const fs::path target = Absolute(new_dump);
  if (IsWithin(target, Absolute(base_dir + kWorkDirName)))
    return "New-Dump: " + new_dump + " lies in the work folder, which the script removes.";
  if (fs::equivalent(target.parent_path(), Absolute(base_dir), error)) {
    const std::string name = platform::NarrowPath(target.filename());
    for (const std::string& own : OwnFileNames())
      if (SameName(name, own))
        return "New-Dump: " + new_dump + " is one of the program's own files; choose another name.";
  }
  if (Exists(new_dump + kKeptSuffix))
    return "New-Dump: " + new_dump + kKeptSuffix +
           " holds a dump kept from an earlier conversion; move it away first.";
  return {};
}

std::string SkinDirRefusal(const std::string& base_dir, const std::string& skin_dir) {
  if (skin_dir.empty()) return "Skin-Dir: empty; choose the folder that holds the skin.";
  std::error_code error;
  if (!fs::is_directory(Native(skin_dir), error))
    return "Skin-Dir: " + skin_dir + " is not an existing folder.";
  const fs::path skin = Absolute(skin_dir);
  if (IsWithin(Absolute(base_dir), skin))
    return "Skin-Dir: " + skin_dir +
           " holds the program's folder; the copy would take in its own work folder.";
  if (IsWithin(skin, Absolute(base_dir + kWorkDirName)))
    return "Skin-Dir: " + skin_dir + " lies in the work folder, which the script replaces.";
  if (const std::string big = FirstOversizedFile(skin_dir); !big.empty())
    return "Skin-Dir: " + big + " is 16 MiB or larger; a cramfs image cannot hold it.";
  return {};
}

std::string ToolRefusal(const std::string& base_dir) {
  for (const std::string& tool : {kUnpackToolName, kPackToolName})
    if (platform::RunnableFile(base_dir + tool).empty())
      return "The tool " + tool + " is missing from the program's folder " + base_dir + ".";
  return {};
}

std::string ReadText(const std::string& path) {
  std::ifstream in(Native(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// xcopy ends with "N File(s) copied", which says nothing of why it failed.
bool IsCopyCount(const std::string& line) {
  const size_t digits = line.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string::npos && line.substr(digits) == " File(s) copied";
}

// From the interpreter's transcript: the first script line that failed, with the last thing
// it printed ("line 1: fsck.cramfs: superblock magic not found"), or "" when none failed.
std::string FirstFailureIn(const std::string& transcript) {
  std::istringstream lines(transcript);
  int number = 0;
  std::string last_message;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(kTranscriptLineMark)) {
      ++number;
      last_message.clear();
    } else if (line.starts_with(kTranscriptStatusMark)) {
      const std::string status = line.substr(kTranscriptStatusMark.size());
      if (status == "0") continue;
      return "line " + std::to_string(number) + ": " +
             (last_message.empty() ? "ended with status " + status : last_message);
    } else if (!line.empty() && !IsCopyCount(line)) {
      last_message = line;
    }
  }
  return {};
}

// Why the new dump is no good, or "" when it is.
std::string NewDumpFault(const StartedConversion& conversion, std::uint64_t& size,
                         std::uint64_t& entries) {
  std::error_code error;
  const fs::path dump = Native(conversion.new_dump);
  if (!fs::exists(dump, error)) return "the new dump was not written";
  if (fs::last_write_time(dump, error) < conversion.written_after)
    return "the new dump was not written by this run";
  const CramfsImageCheck check = CheckCramfsImage(conversion.new_dump);
  if (check.problem) return "the new dump is not a cramfs image: " + *check.problem;
  if (check.entries < conversion.old_entries)
    return "the new dump holds " + std::to_string(check.entries) + " entries, fewer than the " +
           std::to_string(conversion.old_entries) + " of the old dump";
  if (Exists(conversion.base_dir + kWorkDirName))
    return "the work folder " + conversion.base_dir + kWorkDirName + " was not removed";
  size = check.size;
  entries = check.entries;
  return {};
}

}  // namespace

std::string ArgumentForm(const std::string& path) {
  std::string form = "\"";
  for (const char c : path) {
    form += c;
    if (c == '%') form += '%';
  }
  return form + '"';
}

ScriptLines BuildScriptLines(const std::string& base_dir, const std::string& old_dump,
                             const std::string& new_dump, const std::string& skin_dir) {
  const std::string work_dir = ArgumentForm(base_dir + kWorkDirName);
  return {
      ArgumentForm(base_dir + kUnpackToolName) + " -x " + work_dir + " " +
          ArgumentForm(ShortenDirectoryPart(old_dump)),
      "%SystemRoot%\\system32\\xcopy /s /y " + ArgumentForm(GetShortFilename(skin_dir) + "\\*.*") +
          " " + ArgumentForm(base_dir + kWorkDirName + "\\usr\\gp2x"),
      ArgumentForm(base_dir + kPackToolName) + " -q " + work_dir + " " +
          ArgumentForm(ShortenDirectoryPart(new_dump)),
      "rd /Q /S " + work_dir,
  };
}

std::optional<std::string> WriteScriptFile(const std::string& path, const ScriptLines& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  const std::optional<std::string> bytes = platform::ScriptFileBytes(text);
  if (!bytes)
    return "cannot create " + path + ": a character cannot be written for the command interpreter";
  auto failure = [&path](int error) {
    return "cannot create " + path + ": " + std::strerror(error);
  };
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return failure(errno);
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
  const int write_error = errno;
  if (std::fclose(file) != 0) return failure(errno);
  if (!written) return failure(write_error);
  return std::nullopt;
}

namespace {

std::optional<std::string> Refusal(const std::string& base_dir, const std::string& old_dump,
                                   const std::string& new_dump, const std::string& skin_dir,
                                   platform::ScriptStarter& starter, CramfsImageCheck& old_image) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"Old-Dump", &old_dump}, {"New-Dump", &new_dump}, {"Skin-Dir", &skin_dir}};
  for (const auto& [name, text] : fields) {
    if (const std::string what = UncarriableCharacter(*text); !what.empty())
      return std::string(name) + ": the path holds " + what +
             ", which the script cannot pass on literally.";
  }
  if (base_dir.empty())
    return "The program's folder could not be found, so there is no place for the script.";
  if (const std::string what = UncarriableCharacter(base_dir); !what.empty())
    return "The program's folder " + base_dir + " holds " + what +
           ", which the script cannot pass on literally.";
  if (starter.IsRunning() || platform::ScriptIsRunning(base_dir + kScriptFileName))
    return kConversionRuns;
  if (const std::string work_dir = base_dir + kWorkDirName; Exists(work_dir))
    return "Work folder " + work_dir + " already exists, left from an earlier run; remove it.";
  if (std::string reason = ToolRefusal(base_dir); !reason.empty()) return reason;
  if (std::string reason = OldDumpRefusal(old_dump, old_image); !reason.empty()) return reason;
  if (std::string reason = NewDumpRefusal(base_dir, old_dump, new_dump); !reason.empty())
    return reason;
  if (std::string reason = SkinDirRefusal(base_dir, skin_dir); !reason.empty()) return reason;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RefusalReason(const std::string& base_dir, const std::string& old_dump,
                                         const std::string& new_dump, const std::string& skin_dir,
                                         platform::ScriptStarter& starter) {
  CramfsImageCheck old_image;
  return Refusal(base_dir, old_dump, new_dump, skin_dir, starter, old_image);
}

GoOutcome RunGo(const std::string& base_dir, const std::string& old_dump,
                const std::string& new_dump, const std::string& skin_dir,
                platform::ScriptStarter& starter) {
  GoOutcome outcome;
  Log& log = outcome.log;
  CramfsImageCheck old_image;
  std::optional<std::string> refusal =
      Refusal(base_dir, old_dump, new_dump, skin_dir, starter, old_image);
  // Taken at once or not at all, and held until the script runs, which keeps it: of two GOs in
  // one folder, only one gets it.
  std::unique_ptr<platform::RunClaim> claim;
  if (!refusal && !(claim = platform::ClaimRun(base_dir))) refusal = kConversionRuns;
  if (refusal) {
    log.push_back(*refusal);
    return outcome;
  }
  const ScriptLines lines = BuildScriptLines(base_dir, old_dump, new_dump, skin_dir);
  log.insert(log.end(), lines.begin(), lines.end());
  const std::string script_path = base_dir + kScriptFileName;
  if (auto error = WriteScriptFile(script_path, lines)) {
    outcome.error = std::move(error);
    return outcome;
  }

  StartedConversion conversion;
  std::error_code error;
  conversion.base_dir = base_dir;
  // Not resolved further: the packer reaches the file by the same path.
  conversion.new_dump = platform::NarrowPath(fs::absolute(Native(new_dump), error));
  conversion.old_entries = old_image.entries;
  conversion.written_after = fs::last_write_time(Native(script_path), error);
  // A transcript left from an earlier run must not speak for this one.
  fs::remove(Native(base_dir + kTranscriptFileName), error);
  if (Exists(conversion.new_dump)) {
    // The user agreed to replace it, but only by a good dump: it waits aside until then.
    conversion.kept_dump = conversion.new_dump + kKeptSuffix;
    fs::rename(Native(conversion.new_dump), Native(conversion.kept_dump), error);
    if (error) {
      log.push_back("");
      log.push_back("Could not keep the earlier new dump aside as " + conversion.kept_dump + ": " +
                    error.message() + "; nothing was started.");
      return outcome;
    }
  }

  log.push_back("");
  if (auto start_error = starter.StartScript(script_path)) {
    log.push_back("Could not start " + script_path + ": " + *start_error);
    if (!conversion.kept_dump.empty())
      fs::rename(Native(conversion.kept_dump), Native(conversion.new_dump), error);
    return outcome;
  }
  log.push_back(kDoneLine);
  if (!conversion.kept_dump.empty())
    log.push_back("The earlier new dump waits as " + conversion.kept_dump +
                  " until the conversion has ended.");
  outcome.conversion = std::move(conversion);
  return outcome;
}

std::string FinishConversion(const StartedConversion& conversion) {
  // A line that failed spoils the dump even when it looks sound (a skin file left out).
  std::string why = FirstFailureIn(ReadText(conversion.base_dir + kTranscriptFileName));
  std::uint64_t size = 0, entries = 0;
  if (why.empty()) why = NewDumpFault(conversion, size, entries);
  std::error_code error;
  if (why.empty()) {
    if (!conversion.kept_dump.empty()) fs::remove(Native(conversion.kept_dump), error);
    return "New dump written: " + conversion.new_dump + " (" + std::to_string(size) + " bytes, " +
           std::to_string(entries) + " entries)";
  }

  // Nothing that looks like a dump may be left where the user expects the new one.
  fs::remove(Native(conversion.new_dump), error);
  fs::remove_all(Native(conversion.base_dir + kWorkDirName), error);
  if (conversion.kept_dump.empty()) return "The conversion failed: " + why + ".";
  fs::rename(Native(conversion.kept_dump), Native(conversion.new_dump), error);
  if (error)
    return "The conversion failed: " + why + ". The earlier new dump is kept as " +
           conversion.kept_dump + " (" + error.message() + ").";
  return "The conversion failed: " + why + ". The earlier new dump was kept.";
}
