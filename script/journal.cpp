/*
 * Writes a started conversion as words parted by blanks and line ends, and reads it back in the
 * same order. JournalText and ParseJournal mirror each other field by field, so a change to one
 * needs the same change in the other. ParseJournals cuts joined texts at their header lines and
 * hands each piece to ParseJournal. Both parsers fill local values and hand them over only when
 * everything was read, so a refused text leaves the caller's object as it was.
 */
#include "script/journal.h"

#include <sstream>

#include "cramfs/sha256.h"
#include "cramfs/words.h"
#include "platform/paths.h"
#include "script/staged_commit.h"

namespace {

// Must change whenever the layout does: it is compared whole, and is what keeps a text of another
// layout from being read into the wrong fields.
constexpr std::string_view kHeader = "pelagrove journal 5";
constexpr std::string_view kVerdictMark = "verdict";

// "-" stands for an empty word; a name "-" is written escaped, so that it is not read as empty.
std::string Word(const std::string& bytes) {
  return bytes.empty() ? "-" : bytes == "-" ? "%2D" : cramfs::EscapeWord(bytes);
}

// The bare "-" is tested before unescaping, so the escaped "%2D" is not taken for an empty word.
bool ReadWord(std::istream& in, std::string* out) {
  std::string word;
  if (!(in >> word)) return false;
  if (word == "-") {
    out->clear();
    return true;
  }
  return cramfs::UnescapeWord(word, out);
}

bool ReadDigest(std::istream& in, cramfs::Sha256Digest* digest) {
  std::string word;
  return in >> word && cramfs::ParseDigest(word, digest);
}

// An identity takes a whole line. The line end left by the word before it is skipped first, or
// getline would return an empty line; the one getline drops is put back for the parser.
bool ReadIdentity(std::istream& in, platform::FileIdentity* identity) {
  std::string line;
  in >> std::ws;
  return std::getline(in, line) && platform::ParseIdentityText(line + "\n", identity);
}

// The kind is checked as a number before the cast, against the first and last kinds accepted here;
// a kind added outside that range would make its journal unreadable until the bounds are moved.
bool ReadVerdict(std::istream& in, Outcome* verdict) {
  int kind = 0;
  NewDumpFigures& figures = verdict->figures;
  if (!(in >> kind) || kind < static_cast<int>(Outcome::Kind::kWritten) ||
      kind > static_cast<int>(Outcome::Kind::kJudgedElsewhere))
    return false;
  verdict->kind = static_cast<Outcome::Kind>(kind);
  return ReadWord(in, &verdict->reason) && ReadWord(in, &verdict->aftermath) &&
         static_cast<bool>(in >> figures.size >> figures.entries >> figures.from_skin >>
                           figures.longer);
}

}  // namespace

// The number of skin files goes before their lines, so the reader knows where the list ends and a
// verdict may begin. Of the verdict, the kind, the two texts and the figures are written, not its
// paths, which the conversion itself holds.
std::string JournalText(const StartedConversion& conversion) {
  std::ostringstream text;
  text << kHeader << "\n"
       << Word(conversion.base_dir) << " " << Word(conversion.new_dump) << " "
       << Word(conversion.old_dump) << " " << Word(conversion.skin_dir) << "\n"
       << platform::IdentityText(conversion.new_dump_folder)
       << platform::IdentityText(conversion.staged) << platform::IdentityText(conversion.run_folder)
       << conversion.pinned.old_dump.size << " "
       << cramfs::DigestText(conversion.pinned.old_dump.sha256) << " "
       << conversion.pinned.skin.size() << "\n";
  for (const SkinFile& file : conversion.pinned.skin)
    text << Word(file.path) << " " << Word(platform::NarrowPath(file.source)) << " " << file.size
         << " " << cramfs::DigestText(file.sha256) << "\n";
  if (const auto& verdict = conversion.verdict) {
    const NewDumpFigures& figures = verdict->figures;
    text << kVerdictMark << " " << static_cast<int>(verdict->kind) << " " << Word(verdict->reason)
         << " " << Word(verdict->aftermath) << " " << figures.size << " " << figures.entries << " "
         << figures.from_skin << " " << figures.longer << "\n";
  }
  return text.str();
}

bool ParseJournals(const std::string& text, std::vector<StartedConversion>* conversions) {
  // Each journal's text begins with the header line, which no line within one can be.
  const std::string start = "\n" + std::string(kHeader) + "\n";
  std::vector<StartedConversion> read;
  for (std::size_t at = 0; at < text.size();) {
    // The match begins at the line end that closes the journal before, so next + 1 keeps that line
    // end in this piece and starts the next one at its header. For the last journal, next is the
    // text's size and the loop ends. An empty text gives an empty list.
    const std::size_t next = std::min(text.find(start, at), text.size());
    StartedConversion conversion;
    if (!ParseJournal(text.substr(at, next + 1 - at), &conversion)) return false;
    read.push_back(std::move(conversion));
    at = next + 1;
  }
  *conversions = std::move(read);
  return true;
}

bool ParseJournal(const std::string& text, StartedConversion* conversion) {
  std::istringstream in(text);
  std::string header;
  std::getline(in, header);
  StartedConversion read;
  std::size_t files = 0;
  bool whole = header == kHeader && ReadWord(in, &read.base_dir) && ReadWord(in, &read.new_dump) &&
               ReadWord(in, &read.old_dump) && ReadWord(in, &read.skin_dir) &&
               ReadIdentity(in, &read.new_dump_folder) && ReadIdentity(in, &read.staged) &&
               ReadIdentity(in, &read.run_folder) &&
               in >> read.pinned.old_dump.size && ReadDigest(in, &read.pinned.old_dump.sha256) &&
               in >> files;
  // Stops at the first file that cannot be read, so a damaged count larger than the list ends in a
  // refusal, not a long loop.
  for (std::size_t i = 0; whole && i < files && in; ++i) {
    SkinFile file;
    std::string source;
    whole = ReadWord(in, &file.path) && ReadWord(in, &source) && in >> file.size &&
            ReadDigest(in, &file.sha256);
    file.source = platform::NativePath(source);
    read.pinned.skin.push_back(std::move(file));
  }
  std::string mark;
  // No word left means a conversion not judged yet, which is a whole journal too. Otherwise the
  // verdict must follow its mark, and a further word after it refuses the text.
  if (whole && in >> mark) {
    Outcome verdict;
    whole = mark == kVerdictMark && ReadVerdict(in, &verdict) && !(in >> mark);
    read.verdict = std::move(verdict);
  }
  if (!whole || read.new_dump.empty()) return false;
  // The judgement relies on this mark: file identities may have changed since the journal was
  // written, so it then proves a dump standing at New-Dump instead of going by identity alone.
  read.from_journal = true;
  *conversion = std::move(read);
  return true;
}
