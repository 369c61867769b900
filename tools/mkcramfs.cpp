// mkcramfs.exe -q DIR IMAGE: packs the folder DIR into the cramfs image IMAGE. -q means quiet:
// nothing is printed unless the pack fails, and it is the only way this tool runs. The image is
// written under a new name beside IMAGE and renamed into place only when whole, so that a failed
// or killed pack never leaves a partial image at IMAGE nor touches an earlier file there. The
// operands are taken by position, so that a file named "-q" or "--help" is a file. Started by a
// conversion, it writes the image into IMAGE.staged, the empty file the conversion made for it
// and whose identity its journal records, and records which file it wrote and what it holds; the
// conversion puts it at IMAGE once it has proven it (script/staged_commit.h). It compresses on one
// thread per core; PELAGROVE_PACK_THREADS=N, a positive integer, makes it N threads (1: all on the
// main thread, for a busy machine or an emulator that runs threads badly). Any other value is taken
// as unset. The image is the same, byte for byte, whatever the number.
#include <iostream>
#include <random>

#include "cramfs/disk.h"
#include "cramfs/pack.h"
#include "platform/open_folder.h"
#include "platform/tool_support.h"
#include "script/staged_commit.h"

namespace fs = std::filesystem;

namespace {

// A new file beside `image`, under a name no other pack picks.
bool CreateTemporaryBeside(const fs::path& image, fs::path* temporary, std::string* err) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    fs::path name = image;
    name += ".partial-" + std::to_string(random() % 1000000);
    if (platform::CreateNewFile(name, err)) {
      *temporary = name;
      return true;
    }
    std::error_code error;
    if (attempt == 20 || !fs::exists(fs::symlink_status(name, error))) return false;
  }
}

bool PackInPlace(const fs::path& folder, const fs::path& image, std::string* err) {
  fs::path temporary;
  if (!CreateTemporaryBeside(image, &temporary, err)) return false;
  if (cramfs::Pack(folder, temporary, err) && platform::RenameOver(temporary, image, err))
    return true;
  std::error_code error;
  fs::remove(temporary, error);
  return false;
}

// Into the staged file, held from before the first byte to the record, so that whatever is
// renamed meanwhile the image goes into the very file the conversion made; it stays where it is,
// as no rename before the judgement may change what the record says of it.
bool PackStaged(const fs::path& folder, platform::HeldFile& staged, std::string* err) {
  if (cramfs::Pack(folder, staged.Path(), err) && RecordWritten(staged, err)) return true;
  // No half image waits beside the dump until the judgement removes it.
  std::string ignored;
  staged.Truncate(&ignored);
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  const auto arguments = platform::ProgramArguments(argc, argv);
  if (arguments.size() != 4 || arguments[1] != "-q") {
    std::cerr << "usage: mkcramfs.exe -q DIR IMAGE\n";
    return 2;
  }
  std::string err;
  auto staged = HoldStagedForPacker(arguments[3], &err);
  const bool packed = !staged ? PackInPlace(arguments[2], arguments[3], &err)
                              : *staged && PackStaged(arguments[2], **staged, &err);
  if (!packed) {
    std::cerr << "mkcramfs: " << err << "\n";
    return 1;
  }
  return 0;
}
