// What GO checked of its inputs, pinned by content, so that the judgement of the run can tell
// whether the old dump or the skin changed before the run was done with them: then the new dump
// would be made of something else than what the user was shown. A file touched, or copied back
// unchanged, is no change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/skin_files.h"

namespace cramfs {
class Image;
}

struct OldDumpStamp {
  std::uint64_t size = 0;
  cramfs::Sha256Digest sha256{};  // of the whole file: a dump made to match is still told apart

  bool operator==(const OldDumpStamp&) const = default;
};

struct PinnedInputs {
  OldDumpStamp old_dump;
  std::vector<SkinFile> skin;  // with the SHA-256 of each file's bytes

  bool operator==(const PinnedInputs&) const = default;
};

struct CramfsImageCheck;

// Checks the old dump as a cramfs image and stamps it, reading it through once; false with why
// it is no sound image, or cannot be read. `check` keeps what the image check found, and
// `image`, when given, the image open (CheckCramfsImage).
bool StampOldDump(const std::string& old_dump, OldDumpStamp* stamp, CramfsImageCheck* check,
                  std::string* err, cramfs::Image* image = nullptr);

// Reads each listed skin file and keeps the SHA-256 of its bytes in it; false with why one cannot
// be read.
bool PinSkinContent(std::vector<SkinFile>* files, std::string* err);

// Whether both still hold what was pinned; false with what changed since GO. With `old_image`,
// the old dump stays open there as it was read for its pin, for the proof to read its entries
// and blocks without reading it through again.
bool CheckInputsUnchanged(const PinnedInputs& pinned, const std::string& old_dump,
                          const std::string& skin_dir, std::string* err,
                          cramfs::Image* old_image = nullptr);
