// What GO checked of its inputs, pinned by content, so that the judgement of the run can tell
// whether the old dump or the skin changed before the run was done with them: then the new dump
// would be made of something else than what the user was shown. A file touched, or copied back
// unchanged, is no change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/skin_files.h"

struct OldDumpStamp {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // of the whole file

  bool operator==(const OldDumpStamp&) const = default;
};

struct PinnedInputs {
  OldDumpStamp old_dump;
  std::vector<SkinFile> skin;  // with the CRC of each file's bytes

  bool operator==(const PinnedInputs&) const = default;
};

struct CramfsImageCheck;

// Checks the old dump as a cramfs image (reading it whole) and stamps it; false with why it is
// no sound image, or cannot be read. `check` keeps what the image check found.
bool StampOldDump(const std::string& old_dump, OldDumpStamp* stamp, CramfsImageCheck* check,
                  std::string* err);

// Reads each listed skin file and keeps the CRC of its bytes in it; false with why one cannot be
// read.
bool PinSkinContent(std::vector<SkinFile>* files, std::string* err);

// Whether both still hold what was pinned; false with what changed since GO.
bool CheckInputsUnchanged(const PinnedInputs& pinned, const std::string& old_dump,
                          const std::string& skin_dir, std::string* err);
