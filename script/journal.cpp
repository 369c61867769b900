#include "script/journal.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fail.h"
#include "platform/paths.h"
#include "platform/program_names.h"
#include "platform/text.h"
#include "platform/tool_support.h"
#include "script/conversion.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "pelagrove journal 3";
// Larger than any journal of a skin a cramfs image can hold.
constexpr std::uintmax_t kLargestJournal = 64u << 20;

fs::path JournalPath(const std::string& base_dir) {
  return platform::NativePath(base_dir + kJournalFileName);
}

// "-" stands for an empty word; a name "-" is written escaped, so that it is not read as empty.
std::string Word(const std::string& bytes) {
  return bytes.empty() ? "-" : bytes == "-" ? "%2D" : platform::EscapeWord(bytes);
}

bool ReadWord(std::istream& in, std::string* out) {
  std::string word;
  if (!(in >> word)) return false;
  if (word == "-") {
    out->clear();
    return true;
  }
  return platform::UnescapeWord(word, out);
}

bool ReadIdentity(std::istream& in, platform::FileIdentity* identity) {
  std::string line;
  in >> std::ws;
  return std::getline(in, line) && platform::ParseIdentityText(line + "\n", identity);
}

}  // namespace

bool WriteJournal(const std::string& base_dir, const StartedConversion& conversion,
                  std::string* err) {
  std::ostringstream text;
  text << kHeader << "\n"
       << Word(conversion.base_dir) << " " << Word(conversion.new_dump) << " "
       << Word(conversion.old_dump) << " " << Word(conversion.skin_dir) << "\n"
       << platform::IdentityText(conversion.new_dump_folder)
       << platform::IdentityText(conversion.staged) << conversion.pinned.old_dump.size << " "
       << conversion.pinned.old_dump.crc << " " << conversion.pinned.skin.size() << "\n";
  for (const SkinFile& file : conversion.pinned.skin)
    text << Word(file.path) << " " << Word(platform::NarrowPath(file.source)) << " " << file.size
         << " " << file.crc << "\n";
  // A link standing at the journal's name is replaced, never written through.
  const std::string path = base_dir + kJournalFileName;
  if (std::string why; !platform::WriteFileWhole(path, text.str(), &why))
    return Fail("cannot write " + path + ": " + why, err);
  return true;
}

bool ReadJournal(const std::string& base_dir, StartedConversion* conversion, std::string* err) {
  const fs::path path = JournalPath(base_dir);
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (!fs::exists(status)) return Fail("", err);
  if (!fs::is_regular_file(status) || fs::file_size(path, error) > kLargestJournal || error)
    return Fail(platform::NarrowPath(path) + " is not a journal of this program", err);
  std::ifstream in(path, std::ios::binary);
  std::string header;
  std::getline(in, header);
  StartedConversion read;
  std::size_t files = 0;
  bool whole = header == kHeader && ReadWord(in, &read.base_dir) && ReadWord(in, &read.new_dump) &&
               ReadWord(in, &read.old_dump) && ReadWord(in, &read.skin_dir) &&
               ReadIdentity(in, &read.new_dump_folder) && ReadIdentity(in, &read.staged) &&
               in >> read.pinned.old_dump.size >> read.pinned.old_dump.crc >> files;
  for (std::size_t i = 0; whole && i < files && in; ++i) {
    SkinFile file;
    std::string source;
    whole = ReadWord(in, &file.path) && ReadWord(in, &source) && in >> file.size >> file.crc;
    file.source = platform::NativePath(source);
    read.pinned.skin.push_back(std::move(file));
  }
  if (!whole || read.base_dir != base_dir || read.new_dump.empty())
    return Fail(platform::NarrowPath(path) + " is damaged", err);
  read.from_journal = true;
  *conversion = std::move(read);
  return true;
}

std::string SetJournalAside(const std::string& base_dir, const std::string& why) {
  const std::string aside = base_dir + kJournalFileName + kSetAsideSuffix;
  std::error_code error;
  fs::remove(platform::NativePath(aside), error);
  fs::rename(JournalPath(base_dir), platform::NativePath(aside), error);
  if (error)
    return "The journal of an earlier conversion cannot be read (" + why +
           ") nor set aside: " + error.message() + ". Remove it; nothing it names was touched.";
  return "The journal of an earlier conversion cannot be read (" + why + "); it was set aside as " +
         aside + ", and nothing it names was touched.";
}

void DropJournal(const std::string& base_dir) {
  std::error_code error;
  fs::remove(JournalPath(base_dir), error);
}
