#include "script/judgement.h"

#include <filesystem>

#include "cramfs/reader.h"
#include "platform/fail.h"
#include "platform/paths.h"
#include "script/cramfs_image.h"
#include "script/proof.h"

namespace {

Outcome Judged(const StartedConversion& conversion, Outcome::Kind kind) {
  Outcome outcome(kind);
  outcome.old_dump = conversion.old_dump;
  outcome.new_dump = conversion.new_dump;
  outcome.skin_dir = conversion.skin_dir;
  return outcome;
}

Outcome Failed(const StartedConversion& conversion, std::string why, std::string aftermath = "") {
  Outcome outcome = Judged(conversion, Outcome::Kind::kFailed);
  outcome.reason = std::move(why);
  outcome.aftermath = std::move(aftermath);
  return outcome;
}

Outcome Written(const StartedConversion& conversion, const Proof& proof) {
  Outcome outcome = Judged(conversion, Outcome::Kind::kWritten);
  outcome.figures = {proof.size, proof.entries, proof.from_skin, proof.longer};
  return outcome;
}

// Whether the image at `image`, this run's output, is good: made from the inputs GO checked,
// proven to be the old dump plus the skin, and the work folder gone.
bool CheckResult(const StartedConversion& conversion, const std::string& image, Proof* proof,
                 std::string* err) {
  cramfs::Image old_image;  // read through once, for its pin and the proof
  if (!CheckInputsUnchanged(conversion.pinned, conversion.old_dump, conversion.skin_dir, err,
                            &old_image))
    return false;
  *proof = ProveNewDump(old_image, image, conversion.pinned.skin);
  if (!proof->fault.empty()) return Fail(proof->fault, err);
  if (const RunFolder run(conversion.base_dir); run.WorkDirExists())
    return Fail("the work folder " + run.PathOf(kWorkDirName) + " was not removed", err);
  return true;
}

// A file at New-Dump that is no cramfs dump (a program, a text) is never replaced.
bool CheckReplaceable(const StartedConversion& conversion, const StagedCommit& commit,
                      std::string* err) {
  if (!commit.NewDumpStands() || LooksLikeCramfsImage(conversion.new_dump)) return true;
  return Fail(conversion.new_dump + " was replaced during the run by a file that is no cramfs " +
                  "dump; it stays as it is",
              err);
}

// The staged file is gone: a judgement cut short after it put the proven dump in place leaves
// this run's output at New-Dump, which is proven again; anything else stays untouched.
Outcome JudgeWithoutStaged(const StartedConversion& conversion, const StagedCommit& commit) {
  RunFolder(conversion.base_dir).RemoveWorkDir();
  std::string why;
  if (commit.NewDumpIsRunOutput()) {
    Proof proof;
    if (CheckResult(conversion, conversion.new_dump, &proof, &why))
      return Written(conversion, proof);
    return Failed(conversion, why,
                  conversion.new_dump + " holds this run's image; it stays as it is.");
  }
  const bool other_staged = commit.OtherFileAtStagedName();
  // Judged at a later start of the system, a file system that numbers its files anew at each
  // mount (FAT) gives the dump that a judgement cut short put in place another identity: New-Dump
  // is taken for written only when it proves to be the old dump plus the skin.
  if (conversion.from_journal && !other_staged && commit.NewDumpStands()) {
    Proof proof;
    if (CheckResult(conversion, conversion.new_dump, &proof, &why))
      return Written(conversion, proof);
  }
  // From an earlier start, the same file may carry another identity: it cannot be told apart.
  if (other_staged)
    return Failed(conversion,
                  StagedPath(conversion) + (conversion.from_journal
                                                ? " cannot be shown to be the file GO made"
                                                : " is not the file GO made") +
                      " for the new dump",
                  "It stays as it is, and so does " + conversion.new_dump + ".");
  return Failed(conversion, "the staged new dump " + StagedPath(conversion) + " is gone",
                conversion.new_dump + " stays as it is.");
}

}  // namespace

Outcome FinishConversion(const StartedConversion& conversion) {
  // What the script did in the run's folder, the work folder's removal among it, goes on the disk
  // before it is judged: a power cut after the proof would bring the work folder back, and the
  // next start would take the proven image for a failed run's and remove it.
  platform::FlushFolder(conversion.base_dir);
  Outcome failure = Failed(conversion, "");
  const std::unique_ptr<StagedCommit> commit = StagedCommit::Open(conversion, &failure);
  if (!commit) return failure;
  if (!commit->StagedStands()) return JudgeWithoutStaged(conversion, *commit);
  const RunFolder run(conversion.base_dir);
  std::string why;
  // A line that failed spoils the dump even when it looks sound (a skin file left out).
  if (run.FailedLine(&why)) return Failed(conversion, why, commit->RollBack());
  if (!commit->StagedIsRunOutput())
    return Failed(conversion,
                  run.HasRecord() ? "the new dump was not written by this run"
                                  : "the new dump was not written",
                  commit->RollBack());
  Proof proof;
  if (!CheckResult(conversion, StagedPath(conversion), &proof, &why) ||
      !CheckReplaceable(conversion, *commit, &why))
    return Failed(conversion, why, commit->RollBack());
  // What was proven is what goes in place: not a byte of it changed meanwhile.
  if (!commit->StagedIsRunOutput())
    return Failed(conversion, StagedPath(conversion) + " changed while it was proven",
                  commit->RollBack());
  run.RemoveWorkDir();  // the unpack's record, beside the folder the script removed
  if (!commit->Commit(&why)) {
    if (commit->NewDumpIsRunOutput())
      return Failed(conversion, "the proven dump could not be put on the disk: " + why,
                    conversion.new_dump + " holds it, but it may not survive a power cut.");
    return Failed(conversion, "the proven dump could not be put in place: " + why,
                  commit->RollBack());
  }
  return Written(conversion, proof);
}
