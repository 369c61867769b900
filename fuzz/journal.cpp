// The journal in the program's folder, which anything may have replaced, read by ReadJournal as
// the next start reads it: refused with a message, or read into a conversion that is written and
// read back the same. An input that does not start like a journal gives instead the names of a
// conversion (NUL between them: old dump, skin folder, a skin file's path and its source), which
// the journal must keep exactly: they come from the user's disk.
#include "script/journal.h"

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/program_names.h"
#include "platform/text.h"
#include "script/commit.h"

namespace fs = std::filesystem;

namespace {

// The folder the journal stands in; a journal names it, as "@BASE@" in the seeds.
const std::string& Base() {
  static const std::string base = [] {
    const fs::path folder = fuzz::ScratchFolder() / "program";
    fs::create_directories(folder);
    return folder.string() + "/";
  }();
  return base;
}

bool Same(const StartedConversion& a, const StartedConversion& b) {
  return a.base_dir == b.base_dir && a.new_dump == b.new_dump && a.old_dump == b.old_dump &&
         a.skin_dir == b.skin_dir && a.pinned == b.pinned &&
         a.new_dump_folder == b.new_dump_folder && a.staged == b.staged;
}

bool Read(StartedConversion* conversion, std::string* err) {
  err->clear();
  const bool read = ReadJournal(Base(), conversion, err);
  if (!read) fuzz::Require(!err->empty(), "a journal was refused without a message");
  return read;
}

void CheckWrittenAndReadBack(const StartedConversion& conversion) {
  std::string err;
  fuzz::Require(WriteJournal(Base(), conversion, &err), "the journal cannot be written: " + err);
  StartedConversion again;
  fuzz::Require(Read(&again, &err), "a journal just written cannot be read: " + err);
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
  std::string text(fuzz::AsText(data, size));
  if (!text.starts_with("pelagrove journal")) {
    const std::vector<std::string> names = Split(text, '\0', 4);
    StartedConversion conversion;
    conversion.base_dir = Base();
    conversion.new_dump = Base() + "new.dump";
    conversion.old_dump = names[0];
    conversion.skin_dir = names[1];
    conversion.pinned.skin = {{names[2], names[3], size, static_cast<std::uint32_t>(size)}};
    CheckWrittenAndReadBack(conversion);
    return 0;
  }
  const std::string escaped_base = platform::EscapeWord(Base());
  for (std::size_t at = 0; (at = text.find("@BASE@", at)) != std::string::npos;
       at += escaped_base.size())
    text.replace(at, 6, escaped_base);
  fuzz::WriteScratchFile("program/" + kJournalFileName, text);
  StartedConversion conversion;
  std::string err;
  if (!Read(&conversion, &err)) return 0;
  fuzz::Require(conversion.base_dir == Base() && !conversion.new_dump.empty(),
                "a journal of another folder, or without a new dump, was taken");
  CheckWrittenAndReadBack(conversion);
  return 0;
}
