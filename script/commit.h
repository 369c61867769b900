// The new dump's way from GO to its place. GO stages it: an empty file beside New-Dump, made
// only where no file stands, whose identity the journal keeps. The packer a conversion starts
// writes the image into it. The judgement proves it the old dump plus the skin and only then
// renames it over New-Dump, in one step; a failed run's staged file is removed. Nothing else is
// ever renamed or removed, so an earlier new dump stays as it is until a proven one replaces it.
#pragma once

#include <string>

#include "platform/tool_support.h"
#include "script/inputs.h"

// A conversion that GO started: what is needed to judge it once its script has ended. Paths
// are absolute, so that a later change of the current directory does not move them.
struct StartedConversion {
  std::string base_dir;
  std::string new_dump;
  std::string old_dump;
  std::string skin_dir;
  PinnedInputs pinned;  // the old dump and the skin as GO checked them
  // New-Dump's folder as GO found it: nothing is staged, put in place or removed in another
  // folder that took its place.
  platform::FileIdentity new_dump_folder;
  platform::FileIdentity staged;  // the staged file GO made, NAME.staged
  bool from_journal = false;      // started before the program last started
};

// Where the packer writes the new dump: NAME.staged beside New-Dump.
std::string StagedPath(const StartedConversion& conversion);

// Makes the staged file for `conversion`, whose paths are set, and keeps its identity and its
// folder's; false with GO's refusal when a file stands at its name or it cannot be made.
bool StageNewDump(StartedConversion* conversion, std::string* err);

// Removes the staged file of a conversion whose script was never started, when it is still the
// one GO made.
void DropStagedNewDump(const StartedConversion& conversion);

// Called once the started script has ended: judges the staged image, puts it over New-Dump when
// it is proven, else removes it. Returns the line for the log: "New dump written: PATH (SIZE
// bytes, N entries: M from the skin, the rest as in the old dump)" only when the new dump is
// proven to be the old one plus the skin and stands at New-Dump ("SIZE bytes, D more than the old
// dump, whose length its file system outgrew; N entries: ..." when its image outgrew the old
// dump's tail of one repeated byte), else "The conversion failed: WHY", WHY the first difference
// found. Safe to call again after it was cut short.
std::string FinishConversion(const StartedConversion& conversion);
