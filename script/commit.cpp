#include "script/commit.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "cramfs/reader.h"
#include "platform/fail.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "platform/program_names.h"
#include "script/cramfs_image.h"
#include "script/proof.h"

namespace fs = std::filesystem;

namespace {

fs::path Native(const std::string& path) { return platform::NativePath(path); }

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

std::string NameIn(const std::string& path) {
  return platform::NarrowPath(Native(path).filename());
}
std::string StagedName(const StartedConversion& conversion) {
  return NameIn(conversion.new_dump) + kStagedSuffix;
}

std::string NewDumpFolderPath(const StartedConversion& conversion) {
  return platform::NarrowPath(Native(conversion.new_dump).parent_path());
}

// The work folder, the program's own, which the script's last line removes.
void RemoveWorkFolder(const StartedConversion& conversion) {
  std::error_code error;
  fs::remove_all(Native(conversion.base_dir + kWorkDirName), error);
}

// New-Dump's folder, opened once for everything done in it; nullptr, with why, when it is not
// the folder GO staged the new dump in (swapped for another, or for a link).
std::unique_ptr<platform::OpenFolder> OpenNewDumpFolder(const StartedConversion& conversion,
                                                        std::string* err) {
  const std::string path = NewDumpFolderPath(conversion);
  auto folder = platform::OpenFolderAt(path, err);
  if (folder && folder->Identity().SameFileAs(conversion.new_dump_folder)) return folder;
  if (folder) Fail("New-Dump's folder " + path + " was replaced during the run", err);
  return nullptr;
}

// Whether the staged file GO made still stands at its name, whatever it holds now.
bool IsStaged(const StartedConversion& conversion, const platform::OpenFolder& folder,
              platform::FileIdentity* at) {
  return folder.EntryIdentity(StagedName(conversion), at) && at->SameFileAs(conversion.staged);
}

// Whether the file `at` is the whole image this run's packer wrote, unchanged since, as the
// packer recorded it once it had written it.
bool IsRunOutput(const StartedConversion& conversion, const platform::FileIdentity& at) {
  platform::FileIdentity written;
  return platform::ParseIdentityText(ReadText(conversion.base_dir + kWrittenRecordFileName),
                                     &written) &&
         written == at;
}

// A file at New-Dump that is no cramfs dump (a program, a text) is never replaced.
bool CheckReplaceable(const StartedConversion& conversion, const platform::OpenFolder& folder,
                      std::string* err) {
  platform::FileIdentity at_new_dump;
  if (!folder.EntryIdentity(NameIn(conversion.new_dump), &at_new_dump) ||
      LooksLikeCramfsImage(conversion.new_dump))
    return true;
  return Fail(conversion.new_dump + " was replaced during the run by a file that is no cramfs " +
                  "dump; it stays as it is",
              err);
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
  if (std::error_code error; fs::exists(Native(conversion.base_dir + kWorkDirName), error))
    return Fail("the work folder " + conversion.base_dir + kWorkDirName + " was not removed", err);
  return true;
}

std::string Written(const StartedConversion& conversion, const Proof& proof) {
  // A new dump that outgrew the old one's length may not fit the partition the old one filled.
  const std::string longer =
      proof.longer ? ", " + std::to_string(proof.longer) +
                         " more than the old dump, whose length its file system outgrew;"
                   : ",";
  return "New dump written: " + conversion.new_dump + " (" + std::to_string(proof.size) + " bytes" +
         longer + " " + std::to_string(proof.entries) +
         " entries: " + std::to_string(proof.from_skin) +
         " from the skin, the rest as in the old dump)";
}

std::string Failed(const std::string& why) { return "The conversion failed: " + why + "."; }

// After a failed run: the work folder and the staged file go, so that nothing that looks like
// a dump is left beside New-Dump. What to add to the result line when something stays.
std::string RemoveStaged(const StartedConversion& conversion, platform::OpenFolder& folder) {
  RemoveWorkFolder(conversion);
  platform::FileIdentity at;
  if (!IsStaged(conversion, folder, &at)) return {};
  if (std::string why; !folder.Remove(StagedName(conversion), &why))
    return " Its staged output stays, as it could not be removed: " + why + ".";
  return {};
}

// The staged file is gone: a judgement cut short after it put the proven dump in place leaves
// this run's output at New-Dump, which is proven again; anything else stays untouched.
std::string JudgeWithoutStaged(const StartedConversion& conversion,
                               const platform::OpenFolder& folder) {
  RemoveWorkFolder(conversion);
  platform::FileIdentity at_new_dump, at_staged;
  std::string why;
  if (folder.EntryIdentity(NameIn(conversion.new_dump), &at_new_dump) &&
      at_new_dump.SameFileAs(conversion.staged) && IsRunOutput(conversion, at_new_dump)) {
    Proof proof;
    if (CheckResult(conversion, conversion.new_dump, &proof, &why))
      return Written(conversion, proof);
    return Failed(why) + " " + conversion.new_dump + " holds this run's image; it stays as it is.";
  }
  if (folder.EntryIdentity(StagedName(conversion), &at_staged))
    return Failed(StagedPath(conversion) + " is not the file GO made for the new dump") +
           " It stays as it is, and so does " + conversion.new_dump + ".";
  return Failed("the staged new dump " + StagedPath(conversion) + " is gone") + " " +
         conversion.new_dump + " stays as it is.";
}

}  // namespace

std::string FinishConversion(const StartedConversion& conversion) {
  std::string why;
  const auto folder = OpenNewDumpFolder(conversion, &why);
  if (!folder) return Failed(why) + " Nothing in it was touched.";
  platform::FileIdentity at_staged;
  if (!IsStaged(conversion, *folder, &at_staged)) return JudgeWithoutStaged(conversion, *folder);
  // A line that failed spoils the dump even when it looks sound (a skin file left out).
  Proof proof;
  if (!CheckTranscript(ReadText(conversion.base_dir + kTranscriptFileName), &why))
    return Failed(why) + RemoveStaged(conversion, *folder);
  if (!IsRunOutput(conversion, at_staged)) {
    const bool recorded = !ReadText(conversion.base_dir + kWrittenRecordFileName).empty();
    return Failed(recorded ? "the new dump was not written by this run"
                           : "the new dump was not written") +
           RemoveStaged(conversion, *folder);
  }
  if (!CheckResult(conversion, StagedPath(conversion), &proof, &why) ||
      !CheckReplaceable(conversion, *folder, &why))
    return Failed(why) + RemoveStaged(conversion, *folder);
  // What was proven is what goes in place: not a byte of it changed meanwhile.
  if (!IsStaged(conversion, *folder, &at_staged) || !IsRunOutput(conversion, at_staged))
    return Failed(StagedPath(conversion) + " changed while it was proven") +
           RemoveStaged(conversion, *folder);
  if (!folder->RenameOver(StagedName(conversion), NameIn(conversion.new_dump), &why))
    return Failed("the proven dump could not be put in place: " + why) +
           RemoveStaged(conversion, *folder);
  return Written(conversion, proof);
}

std::string StagedPath(const StartedConversion& conversion) {
  return conversion.new_dump + kStagedSuffix;
}

bool StageNewDump(StartedConversion* conversion, std::string* err) {
  std::string why;
  const auto folder = platform::OpenFolderAt(NewDumpFolderPath(*conversion), &why);
  if (!folder) return Fail("New-Dump: " + why + ".", err);
  conversion->new_dump_folder = folder->Identity();
  if (folder->CreateNew(StagedName(*conversion), &conversion->staged, &why)) return true;
  if (platform::FileIdentity there; folder->EntryIdentity(StagedName(*conversion), &there))
    return Fail("New-Dump: " + StagedPath(*conversion) +
                    " already exists: the staged output of another conversion, or a file that "
                    "is not this program's. Wait until that conversion has been judged, or move "
                    "the file away.",
                err);
  return Fail("New-Dump: " + why + ".", err);
}

void DropStagedNewDump(const StartedConversion& conversion) {
  std::string why;
  if (const auto folder = OpenNewDumpFolder(conversion, &why)) RemoveStaged(conversion, *folder);
}
