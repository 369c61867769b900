// What GO checked of its inputs, pinned, so that the judgement of the run can tell whether the
// old dump or the skin changed before the run was done with them: then the new dump would be
// made of something else than what the user was shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "script/skin_files.h"

struct OldDumpStamp {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // the image's own, checked over the whole image
  std::int64_t modified = 0;  // the file's time, in the file clock's ticks

  bool operator==(const OldDumpStamp&) const = default;
};

struct PinnedInputs {
  OldDumpStamp old_dump;
  std::vector<SkinFile> skin;

  bool operator==(const PinnedInputs&) const = default;
};

struct CramfsImageCheck;

// Checks the old dump as a cramfs image (reading it whole) and stamps it; false with why it is
// no sound image, or cannot be read. `check` keeps what the image check found.
bool StampOldDump(const std::string& old_dump, OldDumpStamp* stamp, CramfsImageCheck* check,
                  std::string* err);

// Whether both are still as pinned; false with what changed.
bool CheckInputsUnchanged(const PinnedInputs& pinned, const std::string& old_dump,
                          const std::string& skin_dir, std::string* err);

std::int64_t FileTimeTicks(const std::filesystem::file_time_type& time);
