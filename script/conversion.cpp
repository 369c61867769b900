#include "script/conversion.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/fail.h"
#include "platform/open_folder.h"
#include "platform/text.h"
#include "platform/tool_support.h"
#include "script/cramfs_image.h"
#include "script/journal.h"
#include "script/proof.h"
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
bool SameName(const std::string& a, const std::string& b) {
  if (platform::FileNamesIgnoreCase()) return platform::LowerCase(a) == platform::LowerCase(b);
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

// Whether an argument form can carry the text literally; when not, `err` names what it holds.
bool CheckCarriable(const std::string& text, std::string* err) {
  const bool backslash_is_literal = !platform::BackslashSeparatesDirectories();
  for (const unsigned char c : text) {
    if (c == '"') return Fail("a double quote", err);
    if (c == '\n' || c == '\r') return Fail("a line break", err);
    if (c < 0x20 || c == 0x7f) return Fail("a control character", err);
    // The interpreter reads every backslash as a directory separator.
    if (c == '\\' && backslash_is_literal) return Fail("a backslash", err);
  }
  std::string bytes;
  return platform::ScriptFileBytes(text, &bytes, err);
}

bool CheckFields(const std::string& old_dump, const std::string& new_dump,
                 const std::string& skin_dir, std::string* err) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"Old-Dump", &old_dump}, {"New-Dump", &new_dump}, {"Skin-Dir", &skin_dir}};
  for (const auto& [name, text] : fields) {
    if (std::string what; !CheckCarriable(*text, &what))
      return Fail(std::string(name) + ": the path holds " + what +
                      ", which the script cannot pass on literally.",
                  err);
  }
  return true;
}

bool CheckProgramFolder(const std::string& base_dir, std::string* err) {
  if (base_dir.empty())
    return Fail("The program's folder could not be found, so there is no place for the script.",
                err);
  if (std::string what; !CheckCarriable(base_dir, &what))
    return Fail("The program's folder " + base_dir + " holds " + what +
                    ", which the script cannot pass on literally.",
                err);
  return true;
}

bool CheckNoRun(const std::string& base_dir, platform::ScriptStarter& starter, std::string* err) {
  if (starter.IsRunning() || platform::ScriptIsRunning(base_dir + kScriptFileName))
    return Fail(kConversionRuns, err);
  if (const std::string work_dir = base_dir + kWorkDirName; Exists(work_dir))
    return Fail("Work folder " + work_dir + " already exists, left from an earlier run; remove it.",
                err);
  return true;
}

bool CheckTools(const std::string& base_dir, std::string* err) {
  for (const std::string& tool : {kUnpackToolName, kPackToolName})
    if (platform::RunnableFile(base_dir + tool).empty())
      return Fail("The tool " + tool + " is missing from the program's folder " + base_dir + ".",
                  err);
  return true;
}

// Reads the whole old dump (its CRC) and pins what it found.
bool CheckOldDump(const std::string& old_dump, OldDumpStamp* stamp, std::string* err) {
  std::error_code error;
  if (old_dump.empty()) return Fail("Old-Dump: empty; choose the dump to convert.", err);
  if (!fs::is_regular_file(Native(old_dump), error))
    return Fail("Old-Dump: " + old_dump + " is not an existing file.", err);
  CramfsImageCheck image;
  if (std::string why; !StampOldDump(old_dump, stamp, &image, &why))
    return Fail("Old-Dump: " + old_dump + " is not a cramfs image: " + why + ".", err);
  return true;
}

// The names of the program's own files in its folder, which a new dump must not replace.
std::vector<std::string> OwnFileNames() {
  std::vector<std::string> names = {kScriptFileName,
                                    kScriptFileName + ".partial",
                                    kTranscriptFileName,
                                    kLockFileName,
                                    kJournalFileName,
                                    kJournalFileName + ".partial",
                                    kJournalFileName + ".judged",
                                    kWrittenRecordFileName,
                                    kAnswersFileName,
                                    kAnswersFileName + ".partial",
                                    kUnpackToolName,
                                    kUnpackToolName + ".exe",
                                    kPackToolName,
                                    kInterpreterName};
  if (const std::string program = platform::ProgramFilePath(); !program.empty())
    names.push_back(program.substr(DirectoryPart(program).size()));
  return names;
}

bool CheckNewDump(const std::string& base_dir, const std::string& old_dump,
                  const std::string& new_dump, std::string* err) {
  if (new_dump.empty()) return Fail("New-Dump: empty; name the dump to write.", err);
  if (std::string why; !platform::CheckFileName(new_dump, &why))
    return Fail("New-Dump: " + why, err);
  const std::string directory = DirectoryPart(new_dump);
  std::error_code error;
  if (!directory.empty() && !fs::is_directory(Native(directory), error))
    return Fail("New-Dump: folder " + directory + " does not exist.", err);
  if (fs::is_directory(Native(new_dump), error))
    return Fail("New-Dump: " + new_dump + " is a folder.", err);
  if (Exists(new_dump) && fs::equivalent(Native(old_dump), Native(new_dump), error))
    return Fail("New-Dump: " + new_dump + " is the Old-Dump file; choose another name.", err);
  const fs::path target = Absolute(new_dump);
  if (IsWithin(target, Absolute(base_dir + kWorkDirName)))
    return Fail("New-Dump: " + new_dump + " lies in the work folder, which the script removes.",
                err);
  const std::string own_file =
      "New-Dump: " + new_dump + " is one of the program's own files; choose another name.";
  if (fs::equivalent(target.parent_path(), Absolute(base_dir), error)) {
    const std::string name = platform::StoredName(platform::NarrowPath(target.filename()));
    for (const std::string& own : OwnFileNames())
      if (SameName(name, own)) return Fail(own_file, err);
  }
  // Another name of one of them (a short form, a link) names the same file.
  for (const std::string& own : OwnFileNames())
    if (Exists(base_dir + own) && fs::equivalent(Native(new_dump), Native(base_dir + own), error))
      return Fail(own_file, err);
  if (Exists(new_dump + kKeptSuffix))
    return Fail("New-Dump: " + new_dump + kKeptSuffix +
                    " holds a dump kept from an earlier conversion; move it away first.",
                err);
  return true;
}

bool CheckSkinDir(const std::string& base_dir, const std::string& new_dump,
                  const std::string& skin_dir, std::vector<SkinFile>* files, std::string* err) {
  if (skin_dir.empty()) return Fail("Skin-Dir: empty; choose the folder that holds the skin.", err);
  std::error_code error;
  if (!fs::is_directory(Native(skin_dir), error))
    return Fail("Skin-Dir: " + skin_dir + " is not an existing folder.", err);
  const fs::path skin = Absolute(skin_dir);
  if (IsWithin(Absolute(base_dir), skin))
    return Fail("Skin-Dir: " + skin_dir +
                    " holds the program's folder; the copy would take in its own work folder.",
                err);
  if (IsWithin(skin, Absolute(base_dir + kWorkDirName)))
    return Fail("Skin-Dir: " + skin_dir + " lies in the work folder, which the script replaces.",
                err);
  // The copy would take the earlier dump, kept aside there, into the image, and the pack would
  // change the skin it copies from.
  if (IsWithin(Absolute(new_dump), skin))
    return Fail("Skin-Dir: " + skin_dir + " holds New-Dump " + new_dump +
                    "; the copy would take the dump into the image. Name a dump outside it.",
                err);
  // The files the copy takes, pinned; a link that leads out of the skin would carry in a file
  // the user never chose.
  if (std::string why; !ListSkinFiles(skin_dir, files, &why))
    return Fail("Skin-Dir: " + why + ".", err);
  for (const SkinFile& file : *files) {
    if (file.size <= kLargestCramfsFile) continue;
    std::string shown = file.path;
    std::replace(shown.begin(), shown.end(), '/', platform::DirectorySeparator());
    const std::string separator(skin_dir.ends_with(platform::DirectorySeparator()) ? 0 : 1,
                                platform::DirectorySeparator());
    return Fail("Skin-Dir: " + skin_dir + separator + shown +
                    " is 16 MiB or larger; a cramfs image cannot hold it.",
                err);
  }
  return true;
}

// What a file of the program's holds; "" for whatever else stands at its name (a folder, a
// device, nothing), and never more than a transcript can hold.
std::string ReadText(const std::string& path) {
  constexpr std::uintmax_t kLargest = 64u << 20;
  std::error_code error;
  const fs::path native = Native(path);
  if (!fs::is_regular_file(fs::symlink_status(native, error)) ||
      fs::file_size(native, error) > kLargest || error)
    return {};
  try {
    std::ifstream in(native, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

// xcopy ends with "N File(s) copied", which says nothing of why it failed.
bool IsCopyCount(const std::string& line) {
  const size_t digits = line.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string::npos && line.substr(digits) == " File(s) copied";
}

// Whether the interpreter's transcript shows every script line succeeding; when one failed,
// false with that line and the last thing it printed ("line 1: fsck.cramfs: superblock magic
// not found").
bool CheckTranscript(const std::string& transcript, std::string* err) {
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
      return Fail("line " + std::to_string(number) + ": " +
                      (last_message.empty() ? "ended with status " + status : last_message),
                  err);
    } else if (!line.empty() && !IsCopyCount(line)) {
      last_message = line;
    }
  }
  return true;
}

// New-Dump's folder and the dump's name in it, from the absolute New-Dump.
fs::path NewDumpFolder(const StartedConversion& conversion) {
  return Native(conversion.new_dump).parent_path();
}
std::string NameIn(const std::string& path) {
  return platform::NarrowPath(Native(path).filename());
}

// New-Dump's folder, opened once for everything the judgement does in it; nullptr, with why,
// when it is not the folder GO kept the earlier dump in (swapped for another, or for a link).
std::unique_ptr<platform::OpenFolder> OpenNewDumpFolder(const StartedConversion& conversion,
                                                        std::string* err) {
  const std::string path = platform::NarrowPath(NewDumpFolder(conversion));
  auto folder = platform::OpenFolderAt(path, err);
  if (folder && folder->Identity().SameFileAs(conversion.new_dump_folder)) return folder;
  if (folder) Fail("New-Dump's folder " + path + " was replaced during the run", err);
  return nullptr;
}

// Whether the file `at` is the one this run's packer wrote, as it recorded.
bool IsRunOutput(const StartedConversion& conversion, const platform::FileIdentity& at) {
  platform::FileIdentity written;
  return platform::ParseIdentityText(ReadText(conversion.base_dir + kWrittenRecordFileName),
                                     &written) &&
         written == at;
}

// Whether the new dump is good: written by this run from the inputs GO checked, proven to be the
// old dump plus the skin, and the work folder gone. `proof` keeps what the proof counted.
bool CheckResult(const StartedConversion& conversion, const platform::OpenFolder& folder,
                 Proof* proof, std::string* err) {
  platform::FileIdentity at_new_dump;
  if (!folder.EntryIdentity(NameIn(conversion.new_dump), &at_new_dump))
    return Fail("the new dump was not written", err);
  if (!IsRunOutput(conversion, at_new_dump))
    return Fail("the new dump was not written by this run", err);
  if (!CheckInputsUnchanged(conversion.pinned, conversion.old_dump, conversion.skin_dir, err))
    return false;
  *proof = ProveNewDump(conversion.old_dump, conversion.new_dump, conversion.pinned.skin);
  if (!proof->fault.empty()) return Fail(proof->fault, err);
  if (Exists(conversion.base_dir + kWorkDirName))
    return Fail("the work folder " + conversion.base_dir + kWorkDirName + " was not removed", err);
  return true;
}

// After a failed run: removes its output, so that nothing that looks like a dump is left where
// the user expects the new one, and puts the earlier new dump back, all in `folder` (nullptr
// when New-Dump's folder was swapped: then nothing there is touched). A file this run did not
// write stays where it is. What to add to the result line about New-Dump and the earlier dump.
std::string Undo(const StartedConversion& conversion, platform::OpenFolder* folder) {
  std::error_code error;
  fs::remove_all(Native(conversion.base_dir + kWorkDirName), error);
  const bool kept = !conversion.kept_dump.empty();
  if (!folder)
    return kept ? " Nothing in it was touched; the earlier new dump waits as " +
                      conversion.kept_dump + " in the folder that stood there when GO was pressed."
                : " Nothing in it was touched.";
  const std::string name = NameIn(conversion.new_dump);
  std::string said, why;
  platform::FileIdentity at_new_dump;
  bool occupied = folder->EntryIdentity(name, &at_new_dump);
  if (occupied && IsRunOutput(conversion, at_new_dump)) {
    occupied = !folder->Remove(name, &why);
    if (occupied) said = " Its output stays, as it could not be removed: " + why + ".";
  } else if (occupied) {
    said = " " + conversion.new_dump + " holds a file this run did not write; it stays as it is.";
  }
  if (!kept) return said;
  if (occupied) return said + " The earlier new dump waits as " + conversion.kept_dump + ".";
  if (!folder->Rename(NameIn(conversion.kept_dump), name, &why))
    return said + " The earlier new dump is kept as " + conversion.kept_dump + " (" + why + ").";
  return said + " The earlier new dump was kept.";
}

// GO's checks, in the order a user best meets them; the old dump's image check (a whole read)
// comes after the cheap ones.
bool CheckGo(const std::string& base_dir, const std::string& old_dump, const std::string& new_dump,
             const std::string& skin_dir, platform::ScriptStarter& starter, PinnedInputs* pinned,
             std::string* err) {
  return CheckFields(old_dump, new_dump, skin_dir, err) && CheckProgramFolder(base_dir, err) &&
         CheckNoRun(base_dir, starter, err) && CheckTools(base_dir, err) &&
         CheckOldDump(old_dump, &pinned->old_dump, err) &&
         CheckNewDump(base_dir, old_dump, new_dump, err) &&
         CheckSkinDir(base_dir, new_dump, skin_dir, &pinned->skin, err);
}

// Whether New-Dump holds the output of a run of another program folder that has ended but not
// been judged yet (its window was closed): that is no earlier new dump to keep aside. The lock
// beside New-Dump names the folder of the last run on it; that folder's journal tells.
bool CheckNoUnjudgedRun(const std::string& base_dir, const std::string& new_dump,
                        const std::string& owner, std::string* err) {
  StartedConversion pending;
  std::string why;
  if (owner.empty() || owner == base_dir || !ReadJournal(owner, &pending, &why)) return true;
  std::error_code error;
  if (!fs::equivalent(Native(pending.new_dump), Native(new_dump), error)) return true;
  return Fail("New-Dump: " + new_dump + " is the output of a conversion in " + owner +
                  " that has not been judged yet; start the program there first.",
              err);
}

// Taken at once or not at all, and held until the script runs, which keeps it: of two GOs in
// one folder, only one gets it.
bool ClaimNewDump(const std::string& base_dir, const std::string& new_dump,
                  std::unique_ptr<platform::RunClaim>* claim, std::string* err) {
  // Read before the claim, which a running conversion holds and Windows then lets nobody open.
  const std::string owner = ReadText(new_dump + kNewDumpLockSuffix);
  *claim = platform::ClaimNewDump(new_dump);
  if (*claim && !CheckNoUnjudgedRun(base_dir, new_dump, owner, err)) return false;
  // Taken again, now naming this program's folder.
  if (*claim) claim->reset();
  if (*claim = platform::ClaimNewDump(new_dump, base_dir); *claim) return true;
  return Fail("New-Dump: another conversion writes " + new_dump +
                  " now; wait until it has ended, or name another dump.",
              err);
}

bool Claim(const std::string& base_dir, const std::string& new_dump,
           std::unique_ptr<platform::RunClaim>* claim,
           std::unique_ptr<platform::RunClaim>* new_dump_claim, std::string* err) {
  *claim = platform::ClaimRun(base_dir);
  if (*claim) return ClaimNewDump(base_dir, new_dump, new_dump_claim, err);
  // No claim is also what a folder the user may not write gives: tell that apart.
  const std::string probe = base_dir + kLockFileName + ".probe";
  std::error_code error;
  fs::remove(Native(probe), error);
  if (std::string why; !platform::CreateNewFile(Native(probe), &why))
    return Fail("The program's folder " + base_dir + " cannot be written (" + why +
                    "); put the program in a folder you may write to.",
                err);
  fs::remove(Native(probe), error);
  return Fail(kConversionRuns, err);
}

// After the script is written: what judges the run later, a clean transcript and record, and
// the earlier new dump kept aside, since the user agreed to replace it, but only by a good dump.
// The keep-aside goes through New-Dump's folder opened once, whose identity the judgement checks.
bool Prepare(const std::string& base_dir, const std::string& old_dump, const std::string& new_dump,
             const std::string& skin_dir, StartedConversion* conversion, std::string* err) {
  std::error_code error;
  conversion->base_dir = base_dir;
  // Not resolved further: the tools reach the files by the same paths.
  conversion->new_dump = platform::NarrowPath(fs::absolute(Native(new_dump), error));
  conversion->old_dump = platform::NarrowPath(fs::absolute(Native(old_dump), error));
  conversion->skin_dir = platform::NarrowPath(fs::absolute(Native(skin_dir), error));
  // What an earlier run left must not speak for this one.
  for (const std::string& left : {kTranscriptFileName, kWrittenRecordFileName})
    fs::remove(Native(base_dir + left), error);
  std::string why;
  const auto folder =
      platform::OpenFolderAt(platform::NarrowPath(NewDumpFolder(*conversion)), &why);
  if (!folder) return Fail("New-Dump: " + why + "; nothing was started.", err);
  conversion->new_dump_folder = folder->Identity();
  const std::string name = NameIn(conversion->new_dump);
  if (platform::FileIdentity earlier; !folder->EntryIdentity(name, &earlier)) return true;
  conversion->kept_dump = conversion->new_dump + kKeptSuffix;
  if (folder->Rename(name, NameIn(conversion->kept_dump), &why)) return true;
  return Fail("Could not keep the earlier new dump aside as " + conversion->kept_dump + ": " + why +
                  "; nothing was started.",
              err);
}

// Starts the script; when it cannot be started, the earlier new dump goes back.
// Writes the journal, then starts the script; when either fails, the earlier new dump goes back.
bool Start(platform::ScriptStarter& starter, const StartedConversion& conversion,
           std::string* err) {
  const std::string script_path = conversion.base_dir + kScriptFileName;
  std::string why;
  const bool journaled = WriteJournal(conversion.base_dir, conversion, &why);
  if (journaled && starter.StartScript(script_path, &why)) return true;
  if (!conversion.kept_dump.empty()) {
    if (const auto folder = OpenNewDumpFolder(conversion, &why))
      folder->Rename(NameIn(conversion.kept_dump), NameIn(conversion.new_dump), &why);
  }
  if (!journaled) return Fail("Could not write the journal; nothing was started: " + why, err);
  TakeJournal(conversion.base_dir);
  DropJournal(conversion.base_dir);
  return Fail("Could not start " + script_path + ": " + why, err);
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

bool WriteScriptFile(const std::string& path, const ScriptLines& lines, std::string* err) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  std::string bytes, why;
  if (!platform::ScriptFileBytes(text, &bytes, &why))
    return Fail("cannot create " + path + ": the script would hold " + why, err);
  // A link standing at the script's name is replaced, never written through.
  if (!platform::WriteFileWhole(path, bytes, &why))
    return Fail("cannot create " + path + ": " + why, err);
  return true;
}

GoOutcome RunGo(const std::string& base_dir, const std::string& old_dump,
                const std::string& new_dump, const std::string& skin_dir,
                platform::ScriptStarter& starter) {
  GoOutcome outcome;
  PinnedInputs pinned;
  std::unique_ptr<platform::RunClaim> claim, new_dump_claim;
  std::string why;
  if (!CheckGo(base_dir, old_dump, new_dump, skin_dir, starter, &pinned, &why) ||
      !Claim(base_dir, new_dump, &claim, &new_dump_claim, &why)) {
    outcome.log = {why};
    return outcome;
  }
  const ScriptLines lines = BuildScriptLines(base_dir, old_dump, new_dump, skin_dir);
  outcome.log.assign(lines.begin(), lines.end());
  if (!WriteScriptFile(base_dir + kScriptFileName, lines, &why)) {
    outcome.error = why;
    return outcome;
  }
  StartedConversion conversion;
  conversion.pinned = std::move(pinned);
  outcome.log.push_back("");
  if (!Prepare(base_dir, old_dump, new_dump, skin_dir, &conversion, &why) ||
      !Start(starter, conversion, &why)) {
    outcome.log.push_back(why);
    return outcome;
  }
  outcome.log.push_back(kDoneLine);
  if (!conversion.kept_dump.empty())
    outcome.log.push_back("The earlier new dump waits as " + conversion.kept_dump +
                          " until the conversion has ended.");
  outcome.conversion = std::move(conversion);
  return outcome;
}

namespace {

std::string Judge(const StartedConversion& conversion) {
  std::string why;
  const auto folder = OpenNewDumpFolder(conversion, &why);
  if (!folder) return "The conversion failed: " + why + "." + Undo(conversion, nullptr);
  // A line that failed spoils the dump even when it looks sound (a skin file left out).
  Proof proof;
  if (CheckTranscript(ReadText(conversion.base_dir + kTranscriptFileName), &why) &&
      CheckResult(conversion, *folder, &proof, &why)) {
    if (!conversion.kept_dump.empty()) folder->Remove(NameIn(conversion.kept_dump), &why);
    return "New dump written: " + conversion.new_dump + " (" + std::to_string(proof.size) +
           " bytes, " + std::to_string(proof.entries) +
           " entries: " + std::to_string(proof.from_skin) +
           " from the skin, the rest as in the old dump)";
  }
  return "The conversion failed: " + why + "." + Undo(conversion, folder.get());
}

}  // namespace

std::string FinishConversion(const StartedConversion& conversion) {
  std::string line = Judge(conversion);
  // Only in the folder GO found: a lock of that name in another folder is not this run's.
  if (std::string why; OpenNewDumpFolder(conversion, &why))
    platform::RemoveNewDumpLock(conversion.new_dump);
  return line;
}
