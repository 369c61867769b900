// A conversion's own files, and the new dump's way from GO to its place: the staged commit. The
// window, the command line, the judgement and the packer all go through here.
//
// What it keeps: a file that the run did not create keeps its name and its bytes; New-Dump is
// replaced only by a proven image of this run, in one step, on the disk before the result line
// says so; a failed run leaves nothing beside New-Dump. The steps that keep it:
//  1. GO makes NAME.staged beside New-Dump, new and empty, only where nothing stands, and holds
//     it, and New-Dump's folder, until the run is judged; the run's script inherits the hold, so
//     a staged file that nobody holds is known as left by a run that is gone. The journal,
//     on the disk before the script starts, records the staged file's identity.
//  2. The packer writes the image only into the file that the journal names, held by its
//     identity, and records which file it wrote and what that holds (run.written).
//  3. The judgement takes the staged file for the run's output only while it is that file as
//     the packer recorded it, proves it, puts it on the disk, renames it over New-Dump and puts
//     the renamed file, then the folder, on the disk. On failure it removes the staged file, and only while it is still
//     the file GO made; in a folder that moved it acts only through the folder it holds.
//  4. Everything else a run writes lies in the run's folder, under the names below, and is
//     replaced, never written through a link; a journal that cannot be read is set aside under a
//     name where nothing stands.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/open_folder.h"
#include "platform/script_run.h"
#include "platform/tool_support.h"
#include "script/inputs.h"
#include "script/outcome.h"

// The conversion script GO writes and starts.
inline const std::string kScriptFileName = "run.bat";
// What the interpreter printed while it ran the script, with each line's exit status: this mark
// and a script line before what that line printed, this mark and the line's status after it.
inline const std::string kTranscriptFileName = "run.log";
inline const std::string kTranscriptLineMark = "> ";
inline const std::string kTranscriptStatusMark = ":status ";
// The file a conversion's claim on the folder holds while its script runs.
inline const std::string kLockFileName = "run.lock";
// On Windows the script's input: the answer to xcopy's question whether its target is a file
// or a folder, which no user is there to give.
inline const std::string kAnswersFileName = "run.answers";
// What the judgement of a started conversion needs, kept until the run's verdict is shown.
inline const std::string kJournalFileName = "run.journal";
// Verdicts not shown yet of runs whose journal a later GO needed: kept until shown.
inline const std::string kKeptVerdictsFileName = "run.verdicts";
// A journal that cannot be read is set aside under its name and this ending.
inline const std::string kSetAsideSuffix = ".unread";
// Beside New-Dump: the file GO makes for the new dump.
inline const std::string kStagedSuffix = ".staged";
// Where the packer records which file it wrote and what it holds; the variable names it to the
// packer, which the script's run gives it.
inline const std::string kWrittenRecordFileName = "run.written";
inline const std::string kWrittenRecordVariable = "PELAGROVE_WRITTEN";
// The work folder the script unpacks the old dump into and removes at its end.
inline const std::string kWorkDirName = "cramfs";

// A conversion that GO started: what is needed to judge it once its script has ended. Paths
// are absolute, so that a later change of the current directory does not move them.
struct StartedConversion {
  std::string base_dir;  // the run's folder, where its own files lie
  std::string new_dump;
  std::string old_dump;
  std::string skin_dir;
  PinnedInputs pinned;  // the old dump and the skin as GO checked them
  // New-Dump's folder as GO found it: nothing is staged, put in place or removed in another
  // folder that took its place.
  platform::FileIdentity new_dump_folder;
  platform::FileIdentity staged;  // the staged file GO made, NAME.staged
  // The run's folder as GO found it: one removed, or put in its place, during the run ends the
  // run, and nothing is read or written in whatever stands there now.
  platform::FileIdentity run_folder;
  bool from_journal = false;      // started before the program last started
  std::optional<Outcome> verdict;  // once judged, until it is shown

  // Held from GO to the judgement by the program that started the run; none when the run was
  // read from the journal. Shared, so that a judgement on another thread holds them too.
  std::shared_ptr<platform::OpenFolder> folder;    // New-Dump's folder
  std::shared_ptr<platform::HeldFile> staged_hold;  // the staged file
};

// The folder where a run's own files lie: the script, its transcript, the lock, the journal, the
// packer's record and the work folder.
class RunFolder {
 public:
  explicit RunFolder(std::string base_dir) : base_dir_(std::move(base_dir)) {}
  const std::string& base_dir() const { return base_dir_; }
  std::string PathOf(const std::string& name) const { return base_dir_ + name; }

  // The names of the run's files there, which nothing else may take.
  static std::vector<std::string> FileNames();

  // The script and what its run needs of the system: the lock, the input, the packer's record.
  platform::ScriptRun Script() const;
  // Held by one conversion at a time, from GO until its script has ended (see ClaimRun).
  std::unique_ptr<platform::RunClaim> Claim() const;
  // Whether a conversion's script runs here, started by whichever instance of the program.
  bool ScriptRuns() const;
  // Removes what an earlier run left, so that it cannot speak for the next one.
  void ClearRecords() const;

  // The journal, on the disk once written; a link at its name is replaced.
  bool WriteJournal(const StartedConversion& conversion, std::string* err) const;
  enum class Journal { kNone, kRead, kUnreadable };
  // kUnreadable with why: damaged, of another build, not a file.
  Journal ReadJournal(StartedConversion* conversion, std::string* why) const;
  // Sets a journal that cannot be read aside, where nothing of the user's stands; the notice.
  Outcome SetJournalAside(const std::string& why) const;
  void DropJournal() const;

  // Whether the folder at base_dir is still `run`'s own; false with what became of it.
  bool IsFolderOf(const StartedConversion& run, std::string* why) const;
  // The identity of the folder at base_dir itself (a link is not followed).
  bool FolderIdentity(platform::FileIdentity* identity, std::string* err) const;

  // A verdict in the journal that has not been shown yet is kept aside, on the disk, before a
  // new run's journal takes its place; false with why when it cannot be.
  bool KeepUnshownVerdict(std::string* err) const;
  // The runs whose verdicts were kept aside, oldest first.
  std::vector<StartedConversion> KeptVerdicts() const;
  // The run's verdict has been shown: it goes, from the journal or from those kept aside.
  void DropShownVerdict(const StartedConversion& run) const;

  // Whether a script line failed, by the transcript; with that line and the last thing it
  // printed ("line 1: fsck.cramfs: superblock magic not found"), however long the transcript.
  bool FailedLine(std::string* why) const;
  // Whether the packer's record names `file` as it is now: the whole image it wrote, unchanged.
  bool RecordNames(const platform::FileIdentity& file) const;
  // Whether the packer recorded anything.
  bool HasRecord() const;
  bool WorkDirExists() const;
  void RemoveWorkDir() const;

 private:
  std::string base_dir_;
};

// Where the packer writes the new dump: NAME.staged beside New-Dump.
std::string StagedPath(const StartedConversion& conversion);

// The checks for a New-Dump that the staged commit needs: it is not a staged file itself, of
// this run's folder or by its name; false with GO's refusal.
bool CheckNotStaged(const RunFolder& run, const std::string& new_dump, std::string* err);

// Makes and holds the staged file for `conversion`, whose paths are set, and holds its folder;
// false with GO's refusal when a file stands at its name (telling a running conversion's from
// one left behind) or it cannot be made.
bool StageNewDump(StartedConversion* conversion, std::string* err);

// Whether the program that started `conversion`, or its script, still holds the staged file:
// then that program judges the run.
bool StagedHeldByItsRun(const StartedConversion& conversion);

// Removes the staged file of a conversion whose script was never started.
void DropStagedNewDump(const StartedConversion& conversion);

// After a run whose folder was lost: removes its staged file while it is still the file GO
// made, in New-Dump's folder as GO found it, touching nothing else. What stays, as a sentence.
std::string DropStagedOfLostRun(const StartedConversion& conversion);

// Whether two records name the same run: its New-Dump and the staged file GO made for it.
bool SameRun(const StartedConversion& a, const StartedConversion& b);

// For the packer that a conversion started: the staged file beside `image` (New-Dump as the
// script names it), held, when it is the empty file GO made, by the identity the journal
// records; nullptr with why otherwise. nullopt when no conversion started the packer.
std::optional<std::unique_ptr<platform::HeldFile>> HoldStagedForPacker(
    const std::filesystem::path& image, std::string* err);
// Records which file the packer wrote and what it holds, as a new file, never through a link.
bool RecordWritten(const platform::HeldFile& written, std::string* err);

// The judgement's hands in New-Dump's folder.
class StagedCommit {
 public:
  // Opens New-Dump's folder for the judgement: the one GO held, when the run still has it. A
  // folder that is no longer at New-Dump's path (moved, or swapped for another or for a link)
  // gives nullptr and the failure, with the staged image removed through the held folder when
  // it is held.
  static std::unique_ptr<StagedCommit> Open(const StartedConversion& conversion,
                                            Outcome* failure);

  // Whether the staged file GO made still stands at its name, and is the run's output as the
  // packer recorded it.
  bool StagedStands() const;
  bool StagedIsRunOutput() const;
  // Whether New-Dump is this run's output: a judgement cut short after the commit.
  bool NewDumpIsRunOutput() const;
  // Whether anything stands at New-Dump.
  bool NewDumpStands() const;
  // Whether anything that GO did not make stands at the staged name.
  bool OtherFileAtStagedName() const;

  // Puts the proven staged image on the disk and over New-Dump, and New-Dump, then its folder,
  // on the disk; false with why (NewDumpIsRunOutput tells whether the rename was made).
  bool Commit(std::string* err);
  // After a failed run: the work folder goes, and the staged file while it is GO's. What stays,
  // as a sentence for the result line, or "".
  std::string RollBack();

 private:
  StagedCommit(const StartedConversion& conversion, std::shared_ptr<platform::OpenFolder> folder)
      : conversion_(conversion), folder_(std::move(folder)) {}
  std::string StagedName() const;
  std::string NewDumpName() const;

  const StartedConversion& conversion_;
  std::shared_ptr<platform::OpenFolder> folder_;
};
