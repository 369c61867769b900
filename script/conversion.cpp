#include "script/conversion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "script/shorten.h"

namespace fs = std::filesystem;

namespace {

// cramfs keeps a file's size in 24 bits; the packer truncates anything larger with a warning.
constexpr std::uintmax_t kLargestCramfsFile = (std::uintmax_t{1} << 24) - 1;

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

// Checks see the file system through the bytes the system's own calls take (ANSI on Windows).
fs::path Native(const std::string& path) { return platform::NativePath(path); }

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(Native(path), error));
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

std::string NewDumpRefusal(const std::string& old_dump, const std::string& new_dump) {
  if (new_dump.empty()) return "New-Dump: empty; name the dump to write.";
  if (auto why = platform::UnusableName(new_dump)) return "New-Dump: " + *why;
  const std::string directory = DirectoryPart(new_dump);
  std::error_code error;
  if (!directory.empty() && !fs::is_directory(Native(directory), error))
    return "New-Dump: folder " + directory + " does not exist.";
  if (fs::is_directory(Native(new_dump), error)) return "New-Dump: " + new_dump + " is a folder.";
  if (Exists(new_dump) && fs::equivalent(Native(old_dump), Native(new_dump), error))
    return "New-Dump: " + new_dump + " is the Old-Dump file; choose another name.";
  return {};
}

std::string SkinDirRefusal(const std::string& skin_dir) {
  if (skin_dir.empty()) return "Skin-Dir: empty; choose the folder that holds the skin.";
  std::error_code error;
  if (!fs::is_directory(Native(skin_dir), error))
    return "Skin-Dir: " + skin_dir + " is not an existing folder.";
  if (const std::string big = FirstOversizedFile(skin_dir); !big.empty())
    return "Skin-Dir: " + big + " is 16 MiB or larger; a cramfs image cannot hold it.";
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
      ArgumentForm(base_dir + "cramfsck") + " -x " + work_dir + " " +
          ArgumentForm(ShortenDirectoryPart(old_dump)),
      "%SystemRoot%\\system32\\xcopy /s /y " + ArgumentForm(GetShortFilename(skin_dir) + "\\*.*") +
          " " + ArgumentForm(base_dir + kWorkDirName + "\\usr\\gp2x"),
      ArgumentForm(base_dir + "mkcramfs.exe") + " -q " + work_dir + " " +
          ArgumentForm(ShortenDirectoryPart(new_dump)),
      "rd /Q /S " + work_dir,
  };
}

std::optional<std::string> WriteScriptFile(const std::string& path, const ScriptLines& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  const std::optional<std::string> bytes = platform::ScriptFileBytes(text);
  if (!bytes) return "cannot create " + path + ": a character cannot be written for the command interpreter";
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

std::optional<std::string> RefusalReason(const std::string& base_dir, const std::string& old_dump,
                                         const std::string& new_dump, const std::string& skin_dir,
                                         platform::ScriptStarter& starter) {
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
  if (starter.IsRunning())
    return "A conversion started earlier still runs; wait until it has ended.";
  if (const std::string work_dir = base_dir + kWorkDirName; Exists(work_dir))
    return "Work folder " + work_dir + " already exists, left from an earlier run; remove it.";
  std::error_code error;
  if (old_dump.empty()) return "Old-Dump: empty; choose the dump to convert.";
  if (!fs::is_regular_file(Native(old_dump), error))
    return "Old-Dump: " + old_dump + " is not an existing file.";
  if (std::string reason = NewDumpRefusal(old_dump, new_dump); !reason.empty()) return reason;
  if (std::string reason = SkinDirRefusal(skin_dir); !reason.empty()) return reason;
  return std::nullopt;
}

GoOutcome RunGo(const std::string& base_dir, const std::string& old_dump,
                const std::string& new_dump, const std::string& skin_dir,
                platform::ScriptStarter& starter) {
  GoOutcome outcome;
  Log& log = outcome.log;
  if (auto reason = RefusalReason(base_dir, old_dump, new_dump, skin_dir, starter)) {
    log.push_back(*reason);
    return outcome;
  }
  const ScriptLines lines = BuildScriptLines(base_dir, old_dump, new_dump, skin_dir);
  log.insert(log.end(), lines.begin(), lines.end());
  const std::string script_path = base_dir + kScriptFileName;
  if (auto error = WriteScriptFile(script_path, lines)) {
    outcome.error = std::move(error);
    return outcome;
  }
  log.push_back("");
  if (auto error = starter.StartScript(script_path)) {
    log.push_back("Could not start " + script_path + ": " + *error);
    return outcome;
  }
  log.push_back(kDoneLine);
  outcome.conversion = StartedConversion{base_dir, new_dump, "", 0};
  return outcome;
}

std::string FinishConversion(const StartedConversion& conversion) {
  return "New dump written: " + conversion.new_dump;
}
