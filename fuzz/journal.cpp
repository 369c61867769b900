// The journal in the run's folder, which anything may have replaced, read by ParseJournal as the
// next start reads it: refused, or read into a conversion whose text reads back the same. An
// input that does not start like a journal gives instead the names of a conversion (NUL between
// them: old dump, skin folder, a skin file's path and its source, the verdict's reason), which
// the journal must keep exactly: they come from the user's disk.
#include "script/journal.h"

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "script/staged_commit.h"

namespace {

bool Same(const StartedConversion& a, const StartedConversion& b) {
  return a.base_dir == b.base_dir && a.new_dump == b.new_dump && a.old_dump == b.old_dump &&
         a.skin_dir == b.skin_dir && a.pinned == b.pinned &&
         a.new_dump_folder == b.new_dump_folder && a.staged == b.staged && a.verdict == b.verdict;
}

void CheckWrittenAndReadBack(const StartedConversion& conversion) {
  StartedConversion again;
  fuzz::Require(ParseJournal(JournalText(conversion), &again),
                "a journal just written cannot be read");
  fuzz::Require(again.from_journal, "a journal read is not marked as read from one");
  fuzz::Require(Same(conversion, again), "a journal does not read back as it was written");
}

std::vector<std::string> Split(const std::string& text, char separator, std::size_t most) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; parts.size() < most;) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
  }
  parts.resize(most);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::AsText(data, size));
  if (!text.starts_with("pelagrove journal")) {
    const std::vector<std::string> names = Split(text, '\0', 5);
    StartedConversion conversion;
    conversion.base_dir = "/opt/pelagrove/";
    conversion.new_dump = "/opt/pelagrove/new.dump";
    conversion.old_dump = names[0];
    conversion.skin_dir = names[1];
    conversion.pinned.skin = {{names[2], names[3], size, {static_cast<std::uint8_t>(size)}}};
    if (!names[4].empty()) {
      conversion.verdict = Outcome{Outcome::Kind::kFailed};
      conversion.verdict->reason = names[4];
      conversion.verdict->aftermath = names[0];
    }
    CheckWrittenAndReadBack(conversion);
    return 0;
  }
  StartedConversion conversion;
  if (!ParseJournal(text, &conversion)) return 0;
  CheckWrittenAndReadBack(conversion);
  return 0;
}
