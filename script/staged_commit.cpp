/*
 * Creates, records and settles the staged output of a conversion, the file written beside New-Dump
 * before it takes that name. StageNewDump makes it empty and puts its identity and its folder's
 * into the StartedConversion, which RunFolder writes to the journal. HoldStagedForPacker, in a
 * process that has the record's path in its environment, checks the file against that journal, and
 * RecordWritten then notes what was written. StagedCommit compares journal, record and folder, and
 * its caller ends with Commit or RollBack. The checks go by file identity, not by name alone, so
 * that another file that has come to stand at a name is told apart.
 */
#include "script/staged_commit.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cramfs/attributes.h"
#include "platform/fail.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "script/journal.h"

namespace fs = std::filesystem;

namespace {

fs::path Native(const std::string& path) { return platform::NativePath(path); }

// Larger than any journal of a skin a cramfs image can hold.
constexpr std::uintmax_t kLargestJournal = 64u << 20;
// Of a transcript's line, what a result line shows at the most.
constexpr std::size_t kLongestShownLine = 1000;

std::string NameIn(const std::string& path) {
  return platform::NarrowPath(Native(path).filename());
}

// "C:/dumps/new.img" gives "C:/dumps"; a bare file name gives "".
std::string FolderOf(const std::string& path) {
  return platform::NarrowPath(Native(path).parent_path());
}

// Asks about the name itself without following a link, so a link to a regular file does not count
// as one. An error also gives false.
bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(Native(path), error));
}

// A small file of the program's, whole; "" for whatever else stands at its name.
std::string ReadSmallFile(const std::string& path, std::uintmax_t largest) {
  std::error_code error;
  // The size is checked before anything is read, so an oversized file costs no memory. When
  // file_size fails it returns the largest uintmax_t, which is turned away just as well.
  if (!IsRegularFile(path) || fs::file_size(Native(path), error) > largest || error) return {};
  std::ifstream in(Native(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// xcopy ends with "N File(s) copied", which says nothing of why it failed.
bool IsCopyCount(const std::string& line) {
  // For "12 File(s) copied" this is 2, and the rest of the line has to match exactly. A line
  // without leading digits gives 0 and one of digits alone gives npos; neither is a count.
  const size_t digits = line.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string::npos && line.substr(digits) == " File(s) copied";
}

// Reads a file line by line, keeping at most `longest` bytes of each, so that a line of any
// length costs no more memory than that. `line` gets each in turn, with whether it was cut.
template <typename Each>
void ForEachLine(std::FILE* file, std::size_t longest, Each each) {
  // Both live outside the read loop, because a line may run on from one buffer into the next.
  std::string line;
  bool cut = false;
  char buffer[1 << 16];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    for (std::size_t i = 0; i < read; ++i) {
      if (buffer[i] == '\n') {
        // The callback ends the reading by returning false; what is left of the file is not looked
        // at.
        if (!each(line, cut)) return;
        line.clear();
        cut = false;
      } else if (line.size() < longest) {
        line += buffer[i];
      } else {
        // Reached only by a byte beyond `longest`: with 1000, a line of exactly 1000 bytes is
        // whole and one of 1001 is cut. The rest of the line is skipped up to its newline.
        cut = true;
      }
    }
  }
  // The last line may lack its newline, as when the writer was stopped midway.
  if (!line.empty()) each(line, cut);
}

}  // namespace

// The work folder itself is not in the list, being no file; only the attributes record that lies
// beside it is.
std::vector<std::string> RunFolder::FileNames() {
  return {kScriptFileName,
          kScriptFileName + ".partial",
          kTranscriptFileName,
          kLockFileName,
          kJournalFileName,
          kJournalFileName + ".partial",
          kJournalFileName + kSetAsideSuffix,
          kKeptVerdictsFileName,
          kKeptVerdictsFileName + ".partial",
          kWrittenRecordFileName,
          kAnswersFileName,
          kAnswersFileName + ".partial",
          kWorkDirName + std::string(cramfs::kAttributesSuffix)};
}

// Claim and ScriptRuns both describe the run through this, so they ask about the same script and
// lock. The variable carries the path of the written record to HoldStagedForPacker and
// RecordWritten, which do nothing special where it is not set.
platform::ScriptRun RunFolder::Script() const {
  return {PathOf(kScriptFileName),
          PathOf(kLockFileName),
          PathOf(kAnswersFileName),
          {{kWrittenRecordVariable, PathOf(kWrittenRecordFileName)}}};
}

std::unique_ptr<platform::RunClaim> RunFolder::Claim() const {
  return platform::ClaimRun(Script());
}

bool RunFolder::ScriptRuns() const { return platform::ScriptIsRunning(Script()); }

// Removes what an earlier run left for its judgement: FailedLine would otherwise report the old
// transcript, and HasRecord and RecordNames would answer from the old record. The journal and the
// kept verdicts are not touched here. Failures to remove are ignored.
void RunFolder::ClearRecords() const {
  std::error_code error;
  for (const std::string& left : {kTranscriptFileName, kWrittenRecordFileName})
    fs::remove(Native(PathOf(left)), error);
  fs::remove(cramfs::AttributesPathOf(Native(PathOf(kWorkDirName))), error);
}

// Written for kOnDisk, since a later start of the program knows of the conversion only through
// this file.
bool RunFolder::WriteJournal(const StartedConversion& conversion, std::string* err) const {
  const std::string path = PathOf(kJournalFileName);
  if (std::string why; !platform::WriteFileWhole(path, JournalText(conversion), &why,
                                                 platform::Durability::kOnDisk))
    return Fail("cannot write " + path + ": " + why, err);
  return true;
}

// `conversion` is filled only for kRead, so a caller's value survives a damaged journal; `why` is
// set only for kUnreadable.
RunFolder::Journal RunFolder::ReadJournal(StartedConversion* conversion, std::string* why) const {
  const std::string path = PathOf(kJournalFileName);
  std::error_code error;
  // Taken without following links: a link at the journal's name is reported as unreadable, not
  // read through.
  const auto status = fs::symlink_status(Native(path), error);
  if (!fs::exists(status)) return Journal::kNone;
  if (!fs::is_regular_file(status) || fs::file_size(Native(path), error) > kLargestJournal ||
      error) {
    *why = path + " is not a journal of this program";
    return Journal::kUnreadable;
  }
  StartedConversion read;
  // A journal must name the folder it lies in. One copied over from another program folder parses
  // well but is refused, as it speaks of that folder's run.
  if (!ParseJournal(ReadSmallFile(path, kLargestJournal), &read) || read.base_dir != base_dir_) {
    *why = path + " is damaged";
    return Journal::kUnreadable;
  }
  *conversion = std::move(read);
  return Journal::kRead;
}

// Under the first name of run.journal.unread, run.journal.unread.2, ... where nothing stands: a
// file of the user's at such a name is never replaced.
Outcome RunFolder::SetJournalAside(const std::string& why) const {
  const std::string journal = PathOf(kJournalFileName);
  std::string aside = journal + kSetAsideSuffix, error;
  // The condition tries a name and the body prepares the next one. If the plain suffix is taken,
  // ".2" follows, then ".3", and so on; ".100" is the last name tried.
  for (int number = 2; !platform::RenameNew(Native(journal), Native(aside), &error) &&
                       number <= 100;
       ++number)
    aside = journal + kSetAsideSuffix + "." + std::to_string(number);
  Outcome notice(Outcome::Kind::kNotice);
  // The wording depends on whether the journal still stands at its own name after the attempts.
  if (std::error_code missing; fs::exists(fs::symlink_status(Native(journal), missing)))
    notice.reason = "The journal of an earlier conversion cannot be read (" + why +
                    ") nor set aside: " + error + ". Remove it; nothing it names was touched.";
  else
    notice.reason = "The journal of an earlier conversion cannot be read (" + why +
                    "); it was set aside as " + aside + ", and nothing it names was touched.";
  return notice;
}

void RunFolder::DropJournal() const {
  std::error_code error;
  fs::remove(Native(PathOf(kJournalFileName)), error);
}

bool RunFolder::FolderIdentity(platform::FileIdentity* identity, std::string* err) const {
  // The folder itself, not what a link at its name leads to: without its ending separator.
  std::string folder = base_dir_;
  // A backslash counts only where the system separates directories with it; elsewhere it can be
  // part of the folder's name.
  const auto separates = [](char c) {
    return c == '/' || (c == '\\' && platform::BackslashSeparatesDirectories());
  };
  // "C:\run\" becomes "C:\run", but "C:\" keeps its separator, because "C:" alone means the
  // current folder of that drive. The size test keeps "/" from becoming empty.
  while (folder.size() > 1 && separates(folder.back()) && folder[folder.size() - 2] != ':')
    folder.pop_back();
  return platform::IdentityOf(Native(folder), identity, err);
}

// Compares the folder now at base_dir_ with the identity noted in the run. The path alone proves
// nothing, since another folder may have been put there under the same name.
bool RunFolder::IsFolderOf(const StartedConversion& run, std::string* why) const {
  platform::FileIdentity now;
  std::string ignored;
  if (!FolderIdentity(&now, &ignored))
    return Fail("the folder of the run's own files " + base_dir_ + " was removed during the run",
                why);
  if (!now.SameFileAs(run.run_folder))
    return Fail("the folder of the run's own files " + base_dir_ +
                    " was replaced during the run; nothing in what stands there now was touched",
                why);
  return true;
}

// Copies a judged run's verdict from the journal to the file of kept verdicts, so that the journal
// can be overwritten by the next conversion. With no readable journal, or one without a verdict,
// there is nothing to keep and it succeeds. The journal itself stays, so for a while a verdict can
// stand in both places; DropShownVerdict clears both.
bool RunFolder::KeepUnshownVerdict(std::string* err) const {
  StartedConversion journaled;
  std::string why;
  if (ReadJournal(&journaled, &why) != Journal::kRead || !journaled.verdict) return true;
  const std::string path = PathOf(kKeptVerdictsFileName);
  const std::string kept = ReadSmallFile(path, kLargestJournal);
  // The earlier verdicts are written again together with the new one, as the file is replaced
  // whole rather than appended to.
  if (!platform::WriteFileWhole(path, kept + JournalText(journaled), &why,
                                platform::Durability::kOnDisk))
    return Fail("cannot keep the verdict of the last conversion in " + path + ": " + why, err);
  return true;
}

// If the file does not parse as a whole, the result is empty. Entries without a verdict, or with
// another base folder, are left out.
std::vector<StartedConversion> RunFolder::KeptVerdicts() const {
  std::vector<StartedConversion> kept;
  if (!ParseJournals(ReadSmallFile(PathOf(kKeptVerdictsFileName), kLargestJournal), &kept))
    return {};
  std::erase_if(kept, [this](const StartedConversion& run) {
    return !run.verdict || run.base_dir != base_dir_;
  });
  return kept;
}

void RunFolder::DropShownVerdict(const StartedConversion& run) const {
  StartedConversion journaled;
  std::string why;
  // The journal goes only if it records this very run and has been judged. By now it may belong to
  // a newer conversion, whose journal must stay.
  if (ReadJournal(&journaled, &why) == Journal::kRead && SameRun(journaled, run) &&
      journaled.verdict)
    DropJournal();
  std::vector<StartedConversion> kept = KeptVerdicts();
  // Removes every entry of the run, should it have been kept more than once. When none matches,
  // the file is left as it is.
  if (std::erase_if(kept, [&run](const StartedConversion& one) { return SameRun(one, run); }) ==
      0)
    return;
  std::string text;
  for (const StartedConversion& one : kept) text += JournalText(one);
  std::error_code error;
  // With no verdict left the file is removed, so that no empty one stays behind.
  if (text.empty())
    fs::remove(Native(PathOf(kKeptVerdictsFileName)), error);
  else
    platform::WriteFileWhole(PathOf(kKeptVerdictsFileName), text, &why,
                             platform::Durability::kOnDisk);
}

bool RunFolder::FailedLine(std::string* why) const {
  const std::string path = PathOf(kTranscriptFileName);
  if (!IsRegularFile(path)) return false;
  std::FILE* file = platform::OpenFile(path, "rb");
  if (!file) return false;
  int number = 0;
  std::string last_message;
  bool failed = false;
  ForEachLine(file, kLongestShownLine, [&](std::string line, bool cut) {
    // Takes off the carriage return of a Windows line ending. In a cut line the last byte kept is
    // not the line's end, so it stays.
    if (!line.empty() && line.back() == '\r' && !cut) line.pop_back();
    if (line.starts_with(kTranscriptLineMark)) {
      ++number;
      // A message of an earlier script line must not be given as the reason for this one.
      last_message.clear();
    } else if (line.starts_with(kTranscriptStatusMark)) {
      const std::string status = line.substr(kTranscriptStatusMark.size());
      if (status == "0") return true;
      failed = true;
      *why = "line " + std::to_string(number) + ": " +
             (last_message.empty() ? "ended with status " + status : last_message);
      // Stops at the first failure, as later lines may fail only in consequence of it.
      return false;
    } else if (!line.empty() && !IsCopyCount(line)) {
      // Each message replaces the one before, so the last one ahead of the status is shown.
      last_message = cut ? line + " [...]" : line;
    }
    return true;
  });
  std::fclose(file);
  return failed;
}

// Compares with the whole recorded identity by ==, where the other checks ask only SameFileAs. A
// record that is missing, larger than 4096 bytes or unparsable names no file.
bool RunFolder::RecordNames(const platform::FileIdentity& file) const {
  platform::FileIdentity written;
  return platform::ParseIdentityText(ReadSmallFile(PathOf(kWrittenRecordFileName), 4096),
                                     &written) &&
         written == file;
}

// True for a record with any content, whatever file it names. RecordWritten creates the file
// before filling it, so an empty one counts as no record.
bool RunFolder::HasRecord() const {
  return !ReadSmallFile(PathOf(kWrittenRecordFileName), 4096).empty();
}

// A link at the name counts as existing even when it leads nowhere, because it too would be in the
// way.
bool RunFolder::WorkDirExists() const {
  std::error_code error;
  return fs::exists(fs::symlink_status(Native(PathOf(kWorkDirName)), error));
}

void RunFolder::RemoveWorkDir() const {
  std::error_code error;
  // remove_all deletes links inside the folder without following them, so files they lead to stay.
  // Errors are ignored; WorkDirExists tells whether anything is left.
  fs::remove_all(Native(PathOf(kWorkDirName)), error);
  // The unpack's record of the image lies beside the work folder, out of the skin's reach.
  fs::remove(cramfs::AttributesPathOf(Native(PathOf(kWorkDirName))), error);
}

// The suffix is added to the full path, so the staged file lies in New-Dump's own folder and
// Commit can rename it within that one folder.
std::string StagedPath(const StartedConversion& conversion) {
  return conversion.new_dump + kStagedSuffix;
}

bool CheckNotStaged(const RunFolder& run, const std::string& new_dump, std::string* err) {
  // By the name it stands under, whatever form of it was typed.
  const std::string name = platform::StoredName(platform::LongName(new_dump));
  // Where the system ignores case, a name that differs from the suffix only in case means the same
  // file and is refused too.
  const bool staged_name = platform::FileNamesIgnoreCase()
                               ? platform::EndsWithIgnoringCase(name, kStagedSuffix)
                               : name.ends_with(kStagedSuffix);
  StartedConversion journaled;
  platform::FileIdentity at;
  std::string ignored;
  // Catches the journaled run's staged file when it is reached by a name without the suffix. If
  // nothing stands at `new_dump` yet, IdentityOf fails and this test refuses nothing.
  const bool journaled_staged =
      run.ReadJournal(&journaled, &ignored) == RunFolder::Journal::kRead &&
      platform::IdentityOf(Native(new_dump), &at, &ignored) && at.SameFileAs(journaled.staged);
  if (staged_name || journaled_staged)
    return Fail("New-Dump: " + new_dump +
                    " is named as a conversion's staged output, which only its own run may "
                    "replace; choose another name.",
                err);
  return true;
}

// On success the conversion owns both the open folder and the hold on the new empty file, and has
// both identities for the journal. It has to come before WriteJournal, which would otherwise
// record no staged file.
bool StageNewDump(StartedConversion* conversion, std::string* err) {
  std::string why;
  const std::string staged = StagedPath(*conversion);
  std::shared_ptr<platform::OpenFolder> folder =
      platform::OpenFolderAt(FolderOf(conversion->new_dump), &why);
  if (!folder) return Fail("New-Dump: " + why + ".", err);
  const std::string name = NameIn(staged);
  auto held = folder->CreateHeld(name, &why);
  if (held && held->Identity(&conversion->staged, &why)) {
    conversion->new_dump_folder = folder->Identity();
    conversion->folder = std::move(folder);
    conversion->staged_hold = std::move(held);
    return true;
  }
  // The file was created but its identity could not be read. It is removed at once, since no later
  // check could recognise it as this run's.
  if (held) {
    folder->Remove(name, &why);
    return Fail("New-Dump: " + why + ".", err);
  }
  // No entry at the name means that creating failed for some other reason, and `why` still says
  // which. Otherwise the name is taken, and the cases below tell by whom.
  if (platform::FileIdentity there; !folder->EntryIdentity(name, &there))
    return Fail("New-Dump: " + why + ".", err);
  // A hold marks the file of a run still going on, where waiting helps; an unheld file is left for
  // the user to move.
  if (folder->RunHolds(name))
    return Fail("New-Dump: " + staged +
                    " already exists: the staged output of a conversion that runs now. Wait "
                    "until that conversion has been judged.",
                err);
  return Fail("New-Dump: " + staged +
                  " already exists, left by a conversion that was cut short, or a file of "
                  "yours: move it away.",
              err);
}

// True only if the folder, the file and the hold on it are all the run's. The folder is opened
// anew by its path, so one put in its place gives false.
bool StagedHeldByItsRun(const StartedConversion& conversion) {
  std::string ignored;
  const auto folder = platform::OpenFolderAt(FolderOf(conversion.new_dump), &ignored);
  platform::FileIdentity at;
  const std::string name = NameIn(StagedPath(conversion));
  return folder && folder->Identity().SameFileAs(conversion.new_dump_folder) &&
         folder->EntryIdentity(name, &at) && at.SameFileAs(conversion.staged) &&
         folder->RunHolds(name);
}

// Works only through the folder the conversion holds open, and does nothing without one. The
// identity is compared first, so another file at the staged name stays.
void DropStagedNewDump(const StartedConversion& conversion) {
  platform::FileIdentity at;
  std::string ignored;
  if (conversion.folder && conversion.folder->EntryIdentity(NameIn(StagedPath(conversion)), &at) &&
      at.SameFileAs(conversion.staged))
    conversion.folder->Remove(NameIn(StagedPath(conversion)), &ignored);
}

std::string DropStagedOfLostRun(const StartedConversion& conversion) {
  const std::string staged = StagedPath(conversion);
  std::string why;
  std::shared_ptr<platform::OpenFolder> folder = conversion.folder;
  // A conversion without a held folder is looked for by path. That path may lead to another folder
  // by now, which is why the folder's identity is compared before the file's.
  if (!folder) folder = platform::OpenFolderAt(FolderOf(conversion.new_dump), &why);
  platform::FileIdentity at;
  if (!folder || !folder->Identity().SameFileAs(conversion.new_dump_folder) ||
      !folder->EntryIdentity(NameIn(staged), &at) || !at.SameFileAs(conversion.staged))
    return conversion.new_dump + " stays as it is; the run's staged image " + staged +
           " was not found where GO made it.";
  if (!folder->Remove(NameIn(staged), &why))
    return conversion.new_dump + " stays as it is; the run's staged image " + staged +
           " stays too, as it could not be removed: " + why + ".";
  return "Its staged image was removed; " + conversion.new_dump + " stays as it is.";
}

// Two runs can write to the same New-Dump, so the path is not enough; the identity of the staged
// file tells them apart.
bool SameRun(const StartedConversion& a, const StartedConversion& b) {
  return a.new_dump == b.new_dump && a.staged.SameFileAs(b.staged);
}

// Gives three answers, which the caller must tell apart: nullopt when the variable is not set, so
// that no conversion's rules apply; a null pointer with `err` set when the staged file may not be
// written; or the held file.
std::optional<std::unique_ptr<platform::HeldFile>> HoldStagedForPacker(
    const fs::path& image, std::string* err) {
  const std::optional<fs::path> record = platform::EnvironmentPath(kWrittenRecordVariable);
  if (!record) return std::nullopt;
  fs::path staged = image;
  staged += platform::NativePath(kStagedSuffix);
  const std::string shown = platform::NarrowPath(staged);
  // Only the record's path is passed in the environment; the journal is found beside it, in the
  // same run folder.
  const std::string journal = platform::NarrowPath(record->parent_path() / kJournalFileName);
  StartedConversion run;
  std::unique_ptr<platform::HeldFile> held;
  platform::FileIdentity at;
  if (!ParseJournal(ReadSmallFile(journal, kLargestJournal), &run)) {
    Fail("no conversion's journal at " + journal + " names the file to write", err);
    return nullptr;
  }
  // The identity is read from the file already held, not from its name, so the file checked is the
  // very one handed back for writing.
  if (!(held = platform::HoldFile(staged, err)) || !held->Identity(&at, err)) return nullptr;
  // It must be the journaled file and still empty: one with content has been written to since
  // StageNewDump made it.
  if (!at.SameFileAs(run.staged) || at.size != 0) {
    Fail(shown + " is not the empty file the conversion made for the new dump", err);
    return nullptr;
  }
  return held;
}

bool RecordWritten(const platform::HeldFile& written, std::string* err) {
  const std::optional<fs::path> record = platform::EnvironmentPath(kWrittenRecordVariable);
  platform::FileIdentity identity;
  // Outside a conversion there is no record to leave, and that is a success.
  if (!record) return true;
  if (!written.Identity(&identity, err) || !platform::CreateNewFile(*record, err)) return false;
  // On the disk before the judgement relies on it: after a power cut, a proven image whose
  // record was lost would be taken for none of this run's at the next start, and removed.
  const std::string path = platform::NarrowPath(*record);
  if (std::string why; !platform::WriteFileWhole(path, platform::IdentityText(identity), &why,
                                                 platform::Durability::kOnDisk))
    return Fail("cannot write " + path + ": " + why, err);
  return true;
}

std::unique_ptr<StagedCommit> StagedCommit::Open(const StartedConversion& conversion,
                                                 Outcome* failure) {
  const std::string path = FolderOf(conversion.new_dump);
  std::string why;
  std::shared_ptr<platform::OpenFolder> at_path = platform::OpenFolderAt(path, &why);
  // The folder now at New-Dump's path has to be the one noted at the start, or the image would be
  // put in place somewhere else. The handle the run has held is preferred; the newly opened one
  // serves when there is none.
  if (at_path && at_path->Identity().SameFileAs(conversion.new_dump_folder))
    return std::unique_ptr<StagedCommit>(
        new StagedCommit(conversion, conversion.folder ? conversion.folder : at_path));
  // From here on nothing can be committed, so the work folder goes in both of the cases below.
  RunFolder(conversion.base_dir).RemoveWorkDir();
  failure->reason = at_path ? "New-Dump's folder " + path + " was moved or replaced during the run"
                            : why;
  if (!conversion.folder) {
    // Judged at a later start, from the journal: a file system that numbers its folders anew at
    // each mount (FAT) gives the same folder another identity.
    if (at_path)
      failure->reason = "New-Dump's folder " + path +
                        " cannot be shown to be the one GO found: it was moved or replaced, or "
                        "the system gave it another identity as it started again";
    failure->aftermath = "Nothing in " + path + " was touched; the staged image " +
                         NameIn(StagedPath(conversion)) +
                         " may stay in the folder that stood there, wherever that is now.";
    return nullptr;
  }
  // The folder the run held, wherever it went: its staged image goes through it.
  StagedCommit held(conversion, conversion.folder);
  // The held handle still leads to the folder after a move, so its present path can be shown to
  // the user; when none is known the text leaves it out.
  const std::string now = conversion.folder->CurrentPath();
  const std::string where = now.empty() ? "" : " (now " + now + ")";
  failure->aftermath = held.RollBack();
  if (failure->aftermath.empty())
    failure->aftermath = "The staged image was removed from the folder the run held" + where +
                         "; nothing else was touched.";
  else
    failure->aftermath += " It lies in the folder the run held" + where + ".";
  return nullptr;
}

std::string StagedCommit::StagedName() const { return NameIn(StagedPath(conversion_)); }
std::string StagedCommit::NewDumpName() const { return NameIn(conversion_.new_dump); }

bool StagedCommit::StagedStands() const {
  platform::FileIdentity at;
  return folder_->EntryIdentity(StagedName(), &at) && at.SameFileAs(conversion_.staged);
}

// Needs more than StagedStands: the record must name the file too, which shows that the packer
// reached RecordWritten for it.
bool StagedCommit::StagedIsRunOutput() const {
  platform::FileIdentity at;
  return folder_->EntryIdentity(StagedName(), &at) && at.SameFileAs(conversion_.staged) &&
         RunFolder(conversion_.base_dir).RecordNames(at);
}

// A rename keeps a file's identity. If New-Dump carries the staged file's identity, the rename has
// already happened, as when a judgement was cut short after it.
bool StagedCommit::NewDumpIsRunOutput() const {
  platform::FileIdentity at;
  return folder_->EntryIdentity(NewDumpName(), &at) && at.SameFileAs(conversion_.staged) &&
         RunFolder(conversion_.base_dir).RecordNames(at);
}

// True for whatever stands at the name, be it the earlier dump or this run's output.
bool StagedCommit::NewDumpStands() const {
  platform::FileIdentity at;
  return folder_->EntryIdentity(NewDumpName(), &at);
}

// False when the name is free; true only when something stands there that is not this run's staged
// file.
bool StagedCommit::OtherFileAtStagedName() const {
  platform::FileIdentity at;
  return folder_->EntryIdentity(StagedName(), &at) && !at.SameFileAs(conversion_.staged);
}

// Checks nothing itself: the caller first makes sure that the staged file is the run's output. The
// steps stop at the first failure. After a failed flush that follows the rename, New-Dump is
// already the new image, so false does not mean that the earlier dump still stands;
// NewDumpIsRunOutput tells.
bool StagedCommit::Commit(std::string* err) {
  // The renamed file is flushed before its folder: on FAT the new name's entry gets the file's
  // clusters and size only when the file itself is written, and a folder flushed alone can leave
  // New-Dump empty with the earlier dump's clusters freed.
  return folder_->GiveNormalMode(StagedName(), err) && folder_->FlushEntry(StagedName(), err) &&
         folder_->RenameOver(StagedName(), NewDumpName(), err) &&
         folder_->FlushEntry(NewDumpName(), err) && folder_->Flush(err);
}

// Returns "" unless the staged file stands and cannot be removed; then it returns a sentence for
// the user. New-Dump is not touched.
std::string StagedCommit::RollBack() {
  RunFolder(conversion_.base_dir).RemoveWorkDir();
  // Another file at the staged name is not the run's to remove.
  if (!StagedStands()) return {};
  if (std::string why; !folder_->Remove(StagedName(), &why))
    return "Its staged output stays, as it could not be removed: " + why + ".";
  return {};
}
