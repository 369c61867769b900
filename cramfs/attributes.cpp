/*
 * Turns an Attributes value into lines of text and back, and works out the path that text is kept
 * under. Writing builds one string record by record. Reading takes a line at a time: its first
 * word picks a branch, which checks the fields and ends the whole read at the first line that does
 * not hold. Both sides rely on one order: the header line first, the format before a storage
 * record, and an entry before the storage and written records that name its path. A change to a
 * record's fields has to be made on both sides.
 */
#include "cramfs/attributes.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "cramfs/words.h"

namespace cramfs {

// The path is made absolute and normal first, so that "." or a trailing slash still gives the
// folder's own name to build on: in /w, both "out/" and "out/." become /w/out/, then /w/out, then
// /w/out.cramfs-attributes.
std::filesystem::path AttributesPathOf(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path named = std::filesystem::absolute(folder, error).lexically_normal();
  // A normal path that ends in a slash has no file name, and the suffix would land inside the
  // folder. The root itself has no relative part and is left as it is.
  if (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
  // += joins the text without a separator; /= would make the suffix a file within the folder.
  named += std::filesystem::path(kAttributesSuffix);
  return named;
}

namespace {

// Compared as a whole line on reading, so changing any character of it makes files already written
// unreadable.
constexpr std::string_view kHeader = "pelagrove cramfs attributes 1";
// Succeeds only when the number fills the whole word and fits the type of *value: "12x", an empty
// word and an overflowing number all fail. The field's type therefore sets the range, and callers
// add the tighter limits.
template <typename Number>
bool ParseNumber(std::string_view word, Number* value, int base = 10) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), *value, base);
  return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

// Runs of spaces count as one and spaces at either end give no word, so "a  b " gives "a" and "b".
// The views point into the caller's line and last only as long as it stays unchanged.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t end = line.find(' ');
    if (end != 0) words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return words;
}

// The kept part of a tail, two hex digits a byte: binary, bounded, and one word.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  // Unsigned, because a byte above 0x7f in a signed char would shift to a negative index. 0xab
  // gives digits 10 and 11, "ab".
  for (const unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// An odd length fails before anything is resized. A bad digit further on fails with *bytes already
// resized and partly filled, so callers must drop it on false.
bool ParseHex(std::string_view text, std::string* bytes) {
  if (text.size() % 2) return false;
  bytes->resize(text.size() / 2);
  for (std::size_t at = 0; at < bytes->size(); ++at) {
    unsigned value = 0;
    // Both characters must be digits: "4a" gives 74, while "4g" stops after one digit and fails.
    if (!ParseNumber(text.substr(2 * at, 2), &value, 16)) return false;
    (*bytes)[at] = static_cast<char>(value);
  }
  return true;
}

// Modes are written in octal and read back with base 8: 33188 becomes 100644.
std::string Octal(std::uint32_t value) {
  std::ostringstream out;
  out << std::oct << value;
  return out.str();
}

// A path inside the image: names joined by '/', none empty, "." or "..": nothing in it can
// lead out of the folder it is taken in.
bool IsInsidePath(const std::string& path) {
  // The empty path is the root of the image.
  if (path.empty()) return true;
  if (path.size() > 4096) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view name(path.data() + start,
                                (end == std::string::npos ? path.size() : end) - start);
    // An empty name covers a leading, doubled or trailing slash: "a/" leaves nothing after its
    // slash. A zero byte is refused because system calls would end the name there.
    if (name.empty() || name == "." || name == ".." || name.size() > kLongestName ||
        name.find('\0') != std::string_view::npos)
      return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::string WriteAttributes(const Attributes& attributes) {
  const Format& format = attributes.format;
  std::string text = std::string(kHeader) + "\n";
  text += "format " + std::string(format.big_endian ? "big" : "little") + " " +
          std::to_string(format.pad) + " " + std::to_string(format.block_size) + " " +
          std::to_string(format.flags) + " " + std::to_string(format.edition) + " " +
          // A name holds no zero byte: "%00" stands for the empty one.
          (format.name.empty() ? std::string("%00") : EscapeWord(format.name)) + "\n";
  // Left out when empty, since the reader takes a pad record only with exactly kPadSize bytes.
  if (!format.pad_bytes.empty()) text += "pad " + EscapeWord(format.pad_bytes) + "\n";
  if (const auto& header = format.uimage) {
    text += "uimage " + std::to_string(header->time) + " " + std::to_string(header->load) + " " +
            std::to_string(header->entry) + " " + std::to_string(header->os) + " " +
            std::to_string(header->arch) + " " + std::to_string(header->type) + " " +
            std::to_string(header->comp) + " " + EscapeWord(header->name) + "\n";
  }
  // A dump size of zero means there is no tail; the reader refuses a tail record that gives zero.
  if (const Tail& tail = format.tail; tail.dump_size > 0) {
    text += "tail " + std::to_string(tail.dump_size) + " " + std::to_string(tail.fill);
    if (!tail.kept.empty()) text += " " + Hex(tail.kept);
    text += "\n";
  }
  if (attributes.source) {
    // UTF-8 on every platform, whatever the native path encoding; the reader rebuilds the path
    // from the same form.
    const std::u8string path = attributes.source->path.u8string();
    text += "source " + EscapeWord(std::string(path.begin(), path.end())) + " " +
            std::to_string(attributes.source->file_size) + " " +
            DigestText(attributes.source->sha256) + "\n";
  }
  // The map gives the paths in sorted order, the root first, so equal attributes give equal text.
  // The root's empty path is written as ".", as an empty string would leave no word on the line.
  for (const auto& [path, entry] : attributes.entries) {
    text += "entry " + Octal(entry.mode) + " " + std::to_string(entry.uid) + " " +
            std::to_string(entry.gid) + " " + std::to_string(entry.size) + " " +
            (path.empty() ? std::string(".") : EscapeWord(path));
    // Only links carry this seventh word, and the reader tells a link's record by that count.
    if (KindOf(entry.mode) == Kind::kLink) text += " " + EscapeWord(entry.link_target);
    text += "\n";
    if (!entry.storage.empty())
      text += "storage " + EscapeWord(path) + " " + entry.storage + "\n";
    if (const auto& stamp = entry.written)
      text += "written " + EscapeWord(path) + " " + std::to_string(stamp->device) + " " +
              std::to_string(stamp->file) + " " + std::to_string(stamp->size) + " " +
              std::to_string(stamp->modified) + " " + std::to_string(stamp->changed) + "\n";
  }
  if (attributes.seal) text += "seal " + std::to_string(*attributes.seal) + "\n";
  return text;
}

// The result is cleared first and filled as lines are read, so after a false return it may hold
// part of the file and must not be used.
bool ParseAttributes(const std::string& text, Attributes* attributes, std::string* err) {
  *attributes = Attributes();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Takes the line count by reference, so the message names the line being read at the time of the
  // failure.
  auto fail = [&](const std::string& why) {
    *err = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  bool have_format = false;
  while (std::getline(lines, line)) {
    ++number;
    // These views are good until the next getline; whatever is kept from them is copied into
    // strings.
    const std::vector<std::string_view> words = Words(line);
    if (number == 1) {
      if (line != kHeader) return fail("not an attributes file of this program");
      continue;
    }
    if (words.empty()) return fail("empty");
    const std::string_view kind = words[0];
    if (kind == "format") {
      Format& format = attributes->format;
      std::string name;
      // The word count is tested first, which keeps the later indexes in range. A block size must
      // be a power of two: 4096 & 4095 is 0, while 5000 & 4999 is not.
      if (words.size() != 7 || (words[1] != "little" && words[1] != "big") ||
          !ParseNumber(words[2], &format.pad) || (format.pad != 0 && format.pad != kPadSize) ||
          !ParseNumber(words[3], &format.block_size) || format.block_size < 512 ||
          format.block_size > 65536 || (format.block_size & (format.block_size - 1)) ||
          !ParseNumber(words[4], &format.flags) || (format.flags & ~kKnownFlags) ||
          !ParseNumber(words[5], &format.edition) || !UnescapeWord(words[6], &name) ||
          name.size() > 16)
        return fail("a format this program cannot write");
      format.big_endian = words[1] == "big";
      // Cuts at the first zero byte, which turns the written "%00" back into an empty name.
      format.name = name.substr(0, name.find('\0'));
      have_format = true;
    } else if (kind == "pad") {
      if (words.size() != 2 || !UnescapeWord(words[1], &attributes->format.pad_bytes) ||
          attributes->format.pad_bytes.size() != kPadSize)
        return fail("the first block's bytes are not whole");
    } else if (kind == "uimage") {
      UImageHeader header;
      unsigned fields[4] = {};
      bool whole = words.size() == 9 && ParseNumber(words[1], &header.time) &&
                   ParseNumber(words[2], &header.load) && ParseNumber(words[3], &header.entry) &&
                   UnescapeWord(words[8], &header.name) &&
                   header.name.size() == kUImageNameSize;
      // Words 4 to 7 are one-byte fields, read into a wider type so that 300 is refused; cast
      // unchecked it would become 44. The loop is skipped if an earlier check failed, as the words
      // may not be there.
      for (int field = 0; whole && field < 4; ++field)
        whole = ParseNumber(words[4 + field], &fields[field]) && fields[field] <= 0xff;
      if (!whole) return fail("a uImage header that is not whole");
      header.os = static_cast<std::uint8_t>(fields[0]);
      header.arch = static_cast<std::uint8_t>(fields[1]);
      header.type = static_cast<std::uint8_t>(fields[2]);
      header.comp = static_cast<std::uint8_t>(fields[3]);
      attributes->format.uimage = header;
    } else if (kind == "tail") {
      Tail& tail = attributes->format.tail;
      unsigned fill = 0;
      // Checked on the text's length, two digits a byte, before ParseHex makes room for the bytes.
      if (words.size() == 4 && words[3].size() > 2 * kLargestKeptTail)
        return fail("a tail of more than " + std::to_string(kLargestKeptTail >> 20) +
                    " MiB kept as it stands");
      if ((words.size() != 3 && words.size() != 4) || !ParseNumber(words[1], &tail.dump_size) ||
          tail.dump_size == 0 || tail.dump_size > kLargestDump || !ParseNumber(words[2], &fill) ||
          fill > 0xff || (words.size() == 4 && !ParseHex(words[3], &tail.kept)))
        return fail("a tail that is not whole");
      tail.fill = static_cast<unsigned char>(fill);
      // The kept bytes start where the run of the fill ends, before the dump's end.
      if (tail.kept.size() >= tail.dump_size ||
          (!tail.kept.empty() && static_cast<unsigned char>(tail.kept[0]) == tail.fill))
        return fail("a tail that no dump can end with");
    } else if (kind == "source") {
      SourceImage source;
      std::string path;
      if (words.size() != 4 || !UnescapeWord(words[1], &path) ||
          !ParseNumber(words[2], &source.file_size) || !ParseDigest(words[3], &source.sha256))
        return fail("the image it was unpacked from is not named whole");
      source.path = std::filesystem::path(std::u8string(path.begin(), path.end()));
      attributes->source = source;
    } else if (kind == "entry") {
      RecordedEntry entry;
      std::string path;
      const bool link = words.size() == 7;
      if ((words.size() != 6 && !link) || !ParseNumber(words[1], &entry.mode, 8) ||
          !ParseNumber(words[2], &entry.uid) || !ParseNumber(words[3], &entry.gid) ||
          !ParseNumber(words[4], &entry.size) || !UnescapeWord(words[5], &path) ||
          (link && !UnescapeWord(words[6], &entry.link_target)))
        return fail("an entry that is not whole");
      // Done before the path check, which would refuse the name ".".
      if (words[5] == ".") path.clear();
      // The numbers are held in 32 bits here, so values that parsed well can still exceed the
      // limits set for them. The word count must also agree with the mode: a link has a target and
      // nothing else does.
      if (KindOf(entry.mode) == Kind::kUnknown || entry.mode > 0xffff ||
          entry.uid > kLargestOwner || entry.gid > kLargestGroup || entry.size > kLargestSize ||
          link != (KindOf(entry.mode) == Kind::kLink))
        return fail("an entry that no cramfs image can hold");
      if (!IsInsidePath(path) || (path.empty() && words[5] != "."))
        return fail("a path that leads outside the folder");
      if (path.empty() && KindOf(entry.mode) != Kind::kDirectory)
        return fail("a root that is not a folder");
      // emplace leaves an existing entry alone and reports it, so a second record cannot replace
      // the first.
      if (!attributes->entries.emplace(path, entry).second) return fail("a path given twice");
    } else if (kind == "storage") {
      // After its entry and the format; only extended block pointers store blocks otherwise.
      std::string path;
      const auto entry = words.size() == 3 && UnescapeWord(words[1], &path)
                             ? attributes->entries.find(path)
                             : attributes->entries.end();
      // The letter count is checked against the entry's size and the format's block size, so both
      // records must have been read by now.
      if (entry == attributes->entries.end() || !HasData(KindOf(entry->second.mode)) ||
          !have_format || !(attributes->format.flags & kFlagExtBlockPointers) ||
          words[2].size() != BlockCount(entry->second.size, attributes->format.block_size) ||
          words[2].find_first_not_of("cuCU") != std::string_view::npos)
        return fail("a storage of blocks that does not fit its entry");
      entry->second.storage = words[2];
    } else if (kind == "written") {
      std::string path;
      FileStamp stamp;
      const auto entry = words.size() == 7 && UnescapeWord(words[1], &path)
                             ? attributes->entries.find(path)
                             : attributes->entries.end();
      // A stamp belongs to regular files only, and its size must equal the size the entry records.
      if (entry == attributes->entries.end() || KindOf(entry->second.mode) != Kind::kFile ||
          !ParseNumber(words[2], &stamp.device) || !ParseNumber(words[3], &stamp.file) ||
          !ParseNumber(words[4], &stamp.size) || stamp.size != entry->second.size ||
          !ParseNumber(words[5], &stamp.modified) || !ParseNumber(words[6], &stamp.changed))
        return fail("a written file's stamp that does not fit its entry");
      entry->second.written = stamp;
    } else if (kind == "seal") {
      std::uint64_t seal = 0;
      if (words.size() != 2 || !ParseNumber(words[1], &seal))
        return fail("a seal that is not whole");
      attributes->seal = seal;
    } else {
      // Named short and printable: a record of any length or bytes may stand here.
      constexpr size_t kShown = 40;
      return fail("unknown record \"" + EscapeWord(kind.substr(0, kShown)) +
                  (kind.size() > kShown ? "...\"" : "\""));
    }
  }
  // An empty text gives getline nothing, so the header check in the loop never ran.
  if (number == 0) return fail("empty file");
  // Without a line number, since no single line is at fault.
  if (!have_format) {
    *err = "the image's format is missing";
    return false;
  }
  return true;
}

}  // namespace cramfs
