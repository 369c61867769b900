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

constexpr std::string_view kHeader = "pelagrove journal 2";
// Larger than any journal of a skin a cramfs image can hold.
constexpr std::uintmax_t kLargestJournal = 64u << 20;

fs::path JournalPath(const std::string& base_dir) {
  return platform::NativePath(base_dir + kJournalFileName);
}
fs::path TakenPath(const std::string& base_dir) {
  return platform::NativePath(base_dir + kJournalFileName + ".judged");
}

std::string Word(const std::string& bytes) {
  return bytes.empty() ? "-" : platform::EscapeWord(bytes);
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

fs::file_time_type FromTicks(std::int64_t ticks) {
  return fs::file_time_type(fs::file_time_type::duration(ticks));
}

}  // namespace

bool WriteJournal(const std::string& base_dir, const StartedConversion& conversion,
                  std::string* err) {
  std::ostringstream text;
  text << kHeader << "\n"
       << Word(conversion.base_dir) << " " << Word(conversion.new_dump) << " "
       << Word(conversion.kept_dump) << " " << Word(conversion.old_dump) << " "
       << Word(conversion.skin_dir) << " " << conversion.new_dump_folder.device << " "
       << conversion.new_dump_folder.file << "\n"
       << conversion.pinned.old_dump.size << " " << conversion.pinned.old_dump.crc << " "
       << conversion.pinned.old_dump.modified << " " << conversion.pinned.skin.size() << "\n";
  for (const SkinFile& file : conversion.pinned.skin)
    text << Word(file.path) << " " << Word(platform::NarrowPath(file.source)) << " " << file.size
         << " " << FileTimeTicks(file.time) << "\n";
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
  if (!fs::exists(status)) return Fail("no journal", err);
  if (!fs::is_regular_file(status) || fs::file_size(path, error) > kLargestJournal || error)
    return Fail(platform::NarrowPath(path) + " is not a journal of this program", err);
  std::ifstream in(path, std::ios::binary);
  std::string header;
  std::getline(in, header);
  StartedConversion read;
  std::size_t files = 0;
  bool whole = header == kHeader && ReadWord(in, &read.base_dir) && ReadWord(in, &read.new_dump) &&
               ReadWord(in, &read.kept_dump) && ReadWord(in, &read.old_dump) &&
               ReadWord(in, &read.skin_dir) &&
               in >> read.new_dump_folder.device >> read.new_dump_folder.file &&
               in >> read.pinned.old_dump.size >> read.pinned.old_dump.crc >>
                   read.pinned.old_dump.modified >> files;
  for (std::size_t i = 0; whole && i < files && in; ++i) {
    SkinFile file;
    std::string source;
    std::int64_t time = 0;
    whole = ReadWord(in, &file.path) && ReadWord(in, &source) && in >> file.size >> time;
    file.source = platform::NativePath(source);
    file.time = FromTicks(time);
    read.pinned.skin.push_back(std::move(file));
  }
  if (!whole || read.base_dir != base_dir || read.new_dump.empty())
    return Fail(platform::NarrowPath(path) + " is damaged", err);
  read.from_journal = true;
  *conversion = std::move(read);
  return true;
}

bool TakeJournal(const std::string& base_dir) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(JournalPath(base_dir), error))) return false;
  fs::remove(TakenPath(base_dir), error);
  fs::rename(JournalPath(base_dir), TakenPath(base_dir), error);
  return !error;
}

void DropJournal(const std::string& base_dir) {
  std::error_code error;
  fs::remove(TakenPath(base_dir), error);
}
