#include "script/conversion.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <system_error>

#include "cramfs/format.h"
#include "platform/fail.h"
#include "platform/text.h"
#include "platform/tool_support.h"
#include "script/cramfs_image.h"
#include "script/proof.h"
#include "script/shorten.h"

namespace fs = std::filesystem;

namespace {

// GO's refusal while a conversion runs in the program's folder, whoever started it.
const std::string kConversionRuns =
    "A conversion runs in the program's folder; wait until it has ended.";

fs::path Native(const std::string& path) { return platform::NativePath(path); }

// The one name of a path, for comparing it with others, however it was spelled; relative paths
// are taken against the current directory, as the started script takes them.
fs::path Absolute(const std::string& path) { return platform::CanonicalPath(path); }

// A field's path as a refusal names it: a relative one with the absolute path it was taken as.
std::string Shown(const std::string& path) {
  if (path.empty() || Native(path).is_absolute()) return path;
  std::error_code error;
  return path + " (" + platform::NarrowPath(fs::absolute(Native(path), error)) + ")";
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
    // The checks below must look at the very file or folder the tools will reach.
    if (std::string why; !platform::CheckPathForm(*text, &why))
      return Fail(std::string(name) + ": " + why, err);
  }
  return true;
}

bool CheckProgramFolder(const ProgramFolders& folders, std::string* err) {
  if (!folders.unusable.empty()) return Fail(folders.unusable, err);
  if (folders.tools.empty() || folders.run.empty())
    return Fail("The program's folder could not be found, so there is no place for the script.",
                err);
  for (const std::string& folder : {folders.tools, folders.run}) {
    if (std::string what; !CheckCarriable(folder, &what))
      return Fail("The program's folder " + folder + " holds " + what +
                      ", which the script cannot pass on literally.",
                  err);
    if (std::string why; !platform::CheckPathForm(folder, &why))
      return Fail("The program's folder " + folder + ": " + why, err);
  }
  return true;
}

bool CheckNoRun(const std::string& base_dir, platform::ScriptStarter& starter, std::string* err) {
  const RunFolder run(base_dir);
  // A run not judged yet, whose program lives to judge it: its journal must stay.
  StartedConversion journaled;
  std::string ignored;
  if (ConversionRuns(run, starter) ||
      (run.ReadJournal(&journaled, &ignored) == RunFolder::Journal::kRead && !journaled.verdict))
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
bool CheckOldDump(const std::string& old_dump, OldDumpStamp* stamp, CramfsImageCheck* image,
                  std::string* err) {
  std::error_code error;
  if (old_dump.empty()) return Fail("Old-Dump: empty; choose the dump to convert.", err);
  if (!fs::is_regular_file(Native(old_dump), error))
    return Fail("Old-Dump: " + Shown(old_dump) + " is not an existing file.", err);
  if (std::string why; !StampOldDump(old_dump, stamp, image, &why))
    return Fail("Old-Dump: " + Shown(old_dump) + " is not a cramfs image: " + why + ".", err);
  return true;
}

// Every name of a file the command interpreter would run for these commands.
std::vector<std::string> CommandFileNames(const std::vector<std::string>& commands) {
  std::vector<std::string> names;
  for (const std::string& command : commands) {
    names.insert(names.end(), {command, command + ".exe"});
    for (const std::string& extension : platform::CommandExtensions())
      names.push_back(command + extension);
  }
  return names;
}

// The names of the program's own programs in its folder, which a new dump must not replace,
// under every name the command interpreter would run for them.
std::vector<std::string> ProgramFileNames() {
  std::vector<std::string> commands = {kUnpackToolName, "mkcramfs", kPackToolName,
                                       kInterpreterName, kWindowProgramName,
                                       kCommandLineProgramName};
  // Whichever program runs, under whatever name: one never writes over another.
  if (const std::string program = platform::ProgramFilePath(); !program.empty())
    commands.push_back(program.substr(DirectoryPart(program).size()));
  return CommandFileNames(commands);
}

// Whether `target`, absolute, is one of `names` in `folder`, or another name of one of them (a
// short form, a link).
bool IsOneOf(const fs::path& target, const std::string& folder,
             const std::vector<std::string>& names) {
  std::error_code error;
  if (fs::equivalent(target.parent_path(), Absolute(folder), error)) {
    const std::string name = platform::StoredName(platform::NarrowPath(target.filename()));
    for (const std::string& own : names)
      if (platform::SameName(name, own)) return true;
  }
  for (const std::string& own : names)
    if (Exists(folder + own) && fs::equivalent(target, Native(folder + own), error)) return true;
  return false;
}

// A short form names the dump's file, while the staged file beside it would take the short
// form's name: another conversion of the same dump, by its long name, would not meet it.
bool CheckLongName(const std::string& new_dump, std::string* err) {
  const std::string typed = platform::NarrowPath(Native(new_dump).filename());
  const std::string stored = platform::LongName(new_dump);
  if (platform::SameName(platform::StoredName(typed), stored)) return true;
  return Fail("New-Dump: " + Shown(new_dump) + " is a short form of the name " + stored +
                  "; name the dump by that name.",
              err);
}

bool CheckNewDump(const ProgramFolders& folders, const std::string& old_dump,
                  const std::string& new_dump, std::string* err) {
  if (new_dump.empty()) return Fail("New-Dump: empty; name the dump to write.", err);
  if (std::string why; !platform::CheckFileName(new_dump, &why))
    return Fail("New-Dump: " + why, err);
  const std::string directory = DirectoryPart(new_dump);
  std::error_code error;
  if (!directory.empty() && !fs::is_directory(Native(directory), error))
    return Fail("New-Dump: folder " + Shown(directory) + " does not exist.", err);
  if (fs::is_directory(Native(new_dump), error))
    return Fail("New-Dump: " + Shown(new_dump) + " is a folder.", err);
  if (Exists(new_dump) && fs::equivalent(Native(old_dump), Native(new_dump), error))
    return Fail("New-Dump: " + Shown(new_dump) + " is the Old-Dump file; choose another name.",
                err);
  const fs::path target = Absolute(new_dump);
  if (platform::IsWithin(target, Absolute(folders.run + kWorkDirName)))
    return Fail(
        "New-Dump: " + Shown(new_dump) + " lies in the work folder, which the script removes.",
        err);
  if (IsOneOf(target, folders.tools, ProgramFileNames()) ||
      IsOneOf(target, folders.run, RunFolder::FileNames()))
    return Fail(
        "New-Dump: " + Shown(new_dump) + " is one of the program's own files; choose another name.",
        err);
  // The script's copy line would run the dump in place of the system's copy program.
  if (const std::string copy_folder = platform::CopyProgramFolder();
      !copy_folder.empty() && IsOneOf(target, copy_folder, CommandFileNames({"xcopy"})))
    return Fail("New-Dump: " + Shown(new_dump) +
                    " is a name the script runs as its copy program (" + copy_folder +
                    "xcopy); choose another name.",
                err);
  if (!CheckNotStaged(RunFolder(folders.run), new_dump, err)) return false;
  if (!CheckLongName(new_dump, err)) return false;
  // Only an earlier dump is ever replaced: never a program, a text or anything else.
  if (Exists(new_dump) && !LooksLikeCramfsImage(new_dump))
    return Fail("New-Dump: " + Shown(new_dump) +
                    " exists and is no cramfs dump, so it is not replaced; choose another name.",
                err);
  return true;
}

bool CheckSkinDir(const ProgramFolders& folders, const std::string& new_dump,
                  const std::string& skin_dir, std::vector<SkinFile>* files, std::string* err) {
  if (skin_dir.empty()) return Fail("Skin-Dir: empty; choose the folder that holds the skin.", err);
  std::error_code error;
  if (!fs::is_directory(Native(skin_dir), error))
    return Fail("Skin-Dir: " + Shown(skin_dir) + " is not an existing folder.", err);
  const fs::path skin = Absolute(skin_dir);
  for (const std::string& folder : {folders.tools, folders.run})
    if (platform::IsWithin(Absolute(folder), skin))
      return Fail("Skin-Dir: " + Shown(skin_dir) +
                      " holds the program's folder; the copy would take in its own work folder.",
                  err);
  if (platform::IsWithin(skin, Absolute(folders.run + kWorkDirName)))
    return Fail(
        "Skin-Dir: " + Shown(skin_dir) + " lies in the work folder, which the script replaces.",
        err);
  // The copy would take the earlier dump, kept aside there, into the image, and the pack would
  // change the skin it copies from.
  if (platform::IsWithin(Absolute(new_dump), skin))
    return Fail("Skin-Dir: " + Shown(skin_dir) + " holds New-Dump " + Shown(new_dump) +
                    "; the copy would take the dump into the image. Name a dump outside it.",
                err);
  // The files the copy takes, pinned; a link that leads out of the skin would carry in a file
  // the user never chose.
  if (std::string why; !ListSkinFiles(skin_dir, files, &why))
    return Fail("Skin-Dir: " + why + ".", err);
  // A file, or a folder on its way, that the image cannot take: named by its own path in the
  // skin, before anything runs.
  const auto in_skin = [&skin_dir](std::string below) {
    std::replace(below.begin(), below.end(), '/', platform::DirectorySeparator());
    const bool ends = skin_dir.ends_with(platform::DirectorySeparator());
    return Shown(skin_dir + std::string(ends ? 0 : 1, platform::DirectorySeparator()) + below);
  };
  for (const SkinFile& file : *files) {
    for (size_t start = 0; start < file.path.size();) {
      const size_t end = std::min(file.path.find('/', start), file.path.size());
      if (end - start > cramfs::kLongestName)
        return Fail("Skin-Dir: " + in_skin(file.path.substr(0, end)) +
                        ": the name is longer than the " + std::to_string(cramfs::kLongestName) +
                        " bytes a cramfs image holds in a name.",
                    err);
      start = end + 1;
    }
    if (file.size > cramfs::kLargestSize)
      return Fail("Skin-Dir: " + in_skin(file.path) +
                      " is 16 MiB or larger; a cramfs image cannot hold it.",
                  err);
  }
  if (std::string why; !PinSkinContent(files, &why)) return Fail("Skin-Dir: " + why + ".", err);
  return true;
}

// GO's checks, in the order a user best meets them; the old dump's image check (a whole read
// and its SHA-256) comes after the cheap ones, on a thread of its own while New-Dump and the skin
// are checked, and its refusal still comes first.
bool CheckGo(const ProgramFolders& folders, const std::string& old_dump,
             const std::string& new_dump, const std::string& skin_dir,
             platform::ScriptStarter& starter, PinnedInputs* pinned, std::string* err) {
  if (!CheckFields(old_dump, new_dump, skin_dir, err) || !CheckProgramFolder(folders, err) ||
      !CheckNoRun(folders.run, starter, err) || !CheckTools(folders.tools, err))
    return false;
  CramfsImageCheck image;
  std::string old_dump_refusal;
  std::future<bool> old_dump_checked =
      std::async(std::launch::async, CheckOldDump, std::cref(old_dump), &pinned->old_dump, &image,
                 &old_dump_refusal);
  std::string refusal;
  const bool rest = CheckNewDump(folders, old_dump, new_dump, &refusal) &&
                    CheckSkinDir(folders, new_dump, skin_dir, &pinned->skin, &refusal);
  if (!old_dump_checked.get()) return Fail(old_dump_refusal, err);
  if (!rest) return Fail(refusal, err);
  return CheckRoomForSkin(old_dump, image, pinned->skin, err);
}

// Taken at once or not at all, and held until the script runs, which keeps it: of two GOs in
// one folder, only one gets it.
bool ClaimProgramFolder(const ProgramFolders& folders, std::unique_ptr<platform::RunClaim>* claim,
                        std::string* err) {
  // Made anew, for the user alone, when it was removed since the program started; one that
  // cannot be made is told apart below.
  if (folders.run != folders.tools && !platform::MakePrivateFolder(folders.run, err) &&
      Exists(folders.run))
    return false;
  const RunFolder run(folders.run);
  *claim = run.Claim();
  if (*claim) return true;
  // No claim is also what a folder the user may not write gives: tell that apart.
  if (platform::MayWriteIn(folders.run)) return Fail(kConversionRuns, err);
  if (folders.run == folders.tools)
    return Fail("The program's folder " + folders.run +
                    " cannot be written, and you have no folder of your own for its runs; put the "
                    "program in a folder you may write to.",
                err);
  return Fail("Neither the program's folder " + folders.tools + " nor your folder for its runs " +
                  folders.run + " can be written.",
              err);
}

// The conversion's paths made absolute, and its new dump staged: the staged file is also what
// keeps a second conversion, from any program folder, off the same New-Dump.
bool Stage(const std::string& base_dir, const std::string& old_dump, const std::string& new_dump,
           const std::string& skin_dir, StartedConversion* conversion, std::string* err) {
  std::error_code error;
  conversion->base_dir = base_dir;
  // Not resolved further: the tools reach the files by the same paths.
  conversion->new_dump = platform::NarrowPath(fs::absolute(Native(new_dump), error));
  conversion->old_dump = platform::NarrowPath(fs::absolute(Native(old_dump), error));
  conversion->skin_dir = platform::NarrowPath(fs::absolute(Native(skin_dir), error));
  if (std::string why; !RunFolder(base_dir).FolderIdentity(&conversion->run_folder, &why))
    return Fail("The folder for the program's runs " + base_dir + " cannot be used: " + why, err);
  return StageNewDump(conversion, err);
}

// Writes the journal, on the disk, then starts the script; when either fails, the staged file
// goes.
bool Start(platform::ScriptStarter& starter, const StartedConversion& conversion,
           std::string* err) {
  const RunFolder run(conversion.base_dir);
  // What an earlier run left must not speak for this one; a verdict not shown yet is kept.
  run.ClearRecords();
  std::string why;
  const bool journaled = run.KeepUnshownVerdict(&why) && run.WriteJournal(conversion, &why);
  if (journaled && starter.StartScript(run.Script(), &why)) return true;
  DropStagedNewDump(conversion);
  if (!journaled) return Fail("Could not write the journal; nothing was started: " + why, err);
  run.DropJournal();
  return Fail("Could not start " + run.PathOf(kScriptFileName) + ": " + why, err);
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

ScriptLines BuildScriptLines(const ProgramFolders& folders, const std::string& old_dump,
                             const std::string& new_dump, const std::string& skin_dir) {
  const std::string work_dir = ArgumentForm(folders.run + kWorkDirName);
  std::string skin_target = kSkinTarget;  // as the script names it: with backslashes
  std::replace(skin_target.begin(), skin_target.end(), '/', '\\');
  return {
      ArgumentForm(folders.tools + kUnpackToolName) + " -x " + work_dir + " " +
          ArgumentForm(ShortenDirectoryPart(old_dump)),
      "%SystemRoot%\\system32\\xcopy /s /y " + ArgumentForm(GetShortFilename(skin_dir) + "\\*.*") +
          " " + ArgumentForm(folders.run + kWorkDirName + "\\" + skin_target),
      ArgumentForm(folders.tools + kPackToolName) + " -q " + work_dir + " " +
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

bool ConversionRuns(const RunFolder& run, platform::ScriptStarter& starter) {
  return starter.IsRunning() || run.ScriptRuns();
}

ProgramFolders FoldersFor(const std::string& base_dir) {
  if (base_dir.empty() || platform::MayWriteIn(base_dir)) return base_dir;
  const std::string state = platform::UserStateFolder();
  if (state.empty()) return base_dir;
  // One that cannot be made is told apart when GO claims it.
  std::string why;
  if (!platform::MakePrivateFolder(state, &why) && Exists(state)) {
    ProgramFolders unusable(base_dir, state);
    unusable.unusable = why;
    return unusable;
  }
  // In its short form, as BaseDir is, where the system keeps one.
  const std::string short_state = GetShortFilename(state);
  return {base_dir, short_state.empty() ? state : short_state};
}

GoOutcome RunGo(const ProgramFolders& folders, const std::string& old_dump,
                const std::string& new_dump, const std::string& skin_dir,
                platform::ScriptStarter& starter) {
  GoOutcome go;
  Outcome& outcome = go.outcome;
  StartedConversion conversion;
  std::unique_ptr<platform::RunClaim> claim;
  if (!CheckGo(folders, old_dump, new_dump, skin_dir, starter, &conversion.pinned,
               &outcome.reason) ||
      !ClaimProgramFolder(folders, &claim, &outcome.reason) ||
      !Stage(folders.run, old_dump, new_dump, skin_dir, &conversion, &outcome.reason)) {
    // Busy is a refusal that passes: the same GO may succeed once that run has ended.
    outcome.kind = outcome.reason == kConversionRuns ? Outcome::Kind::kBusy
                                                     : Outcome::Kind::kRefused;
    return go;
  }
  outcome.script = BuildScriptLines(folders, old_dump, new_dump, skin_dir);
  if (!WriteScriptFile(folders.run + kScriptFileName, *outcome.script, &outcome.reason)) {
    DropStagedNewDump(conversion);
    outcome.kind = Outcome::Kind::kScriptUnwritten;
    return go;
  }
  if (!Start(starter, conversion, &outcome.reason)) {
    outcome.kind = Outcome::Kind::kNotStarted;
    return go;
  }
  outcome.kind = Outcome::Kind::kStarted;
  outcome.reason.clear();
  go.conversion = std::move(conversion);
  return go;
}
