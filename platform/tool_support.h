// What the cramfs tools take from the system: their operands without loss, files made new and
// replaced in one step, and which names and links a folder on this system can hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The program's arguments, argv[0] included, as paths the system's own calls reach: on Windows
// read in UTF-16 from the command line, so that no character is lost to the ANSI code page.
std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv);

// Whether a user's program may make symbolic links here (POSIX), so that an unpacked image
// keeps its links on the disk.
bool UserMakesSymbolicLinks();

// Why a folder here cannot hold an entry of this name (bytes, UTF-8 on Windows), or "" when it
// can. On Windows: separators, : * ? " < > |, control characters, a trailing dot or blank,
// device names. On POSIX every name a cramfs image holds.
std::string UnholdableName(const std::string& name);

// Whether the copy of a skin (xcopy /s without /h) leaves this file or folder out: on Windows
// hidden and system ones, such as Thumbs.db; on POSIX none.
bool CopyLeavesOut(const std::filesystem::path& path);

// Creates `path` as a new, empty file; fails when anything is there already, a link included.
bool CreateNewFile(const std::filesystem::path& path, std::string* err);

// Renames `from` to `to` in one step, replacing a file at `to`.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string* err);

// Writes `bytes` to `path` whole: as PATH.partial first, renamed into place once written, so that
// a link standing at `path` is replaced, never written through, and a failed write leaves what
// stood there. False with the reason alone ("Is a directory"), for the caller's message.
bool WriteFileWhole(const std::string& path, const std::string& bytes, std::string* reason);

// Which file an entry is, whatever its name: its volume or device, its number there and when it
// was made, which a rename keeps; and its size and last write time, since a number freed by a
// removed file may soon be given to a new one (its making time tells them apart where the system
// keeps one). Equal identities: the same file, unchanged.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // in the system's own ticks
  std::uint64_t created = 0;   // in the system's own ticks; 0 where the system keeps none
  bool operator==(const FileIdentity&) const = default;
  // The same file, whatever became of its contents (a folder's changes with every entry).
  bool SameFileAs(const FileIdentity& other) const {
    return device == other.device && file == other.file && created == other.created;
  }
};

// The identity of the entry at `path` itself (a link is not followed); false with why when there
// is none.
bool IdentityOf(const std::filesystem::path& path, FileIdentity* identity, std::string* err);

// The record of which file a packer wrote, as text ("DEVICE FILE SIZE MODIFIED CREATED\n"), and
// back;
// false for any other text.
std::string IdentityText(const FileIdentity& identity);
bool ParseIdentityText(const std::string& text, FileIdentity* identity);

// Where a packer that a conversion started records which file it wrote (the variable
// kWrittenRecordVariable names it), or nothing when no conversion started it.
std::optional<std::filesystem::path> WrittenRecordPath();

// For a packer: records the identity of `image` where WrittenRecordPath says, as a new file
// (never through a link); true, doing nothing, when no conversion started the packer.
bool RecordWritten(const std::filesystem::path& image, std::string* err);

}  // namespace platform
