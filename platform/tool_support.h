// What the cramfs tools take from the system: their operands without loss, files made new and
// replaced in one step, and which names and links a folder on this system can hold.
#pragma once

#include <cstdint>
#include <cstdio>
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
// hidden and system ones, such as Thumbs.db; under Wine, whose xcopy takes them, and on POSIX
// none.
bool CopyLeavesOut(const std::filesystem::path& path);

// Creates `path` as a new, empty file; fails when anything is there already, a link included.
bool CreateNewFile(const std::filesystem::path& path, std::string* err);

// Renames `from` to `to` in one step, replacing a file at `to`; on Windows the rename is on the
// disk when it returns.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string* err);

// Renames `from` to `to` in one step, only when nothing stands at `to`; false with why, and
// nothing renamed, when something does.
bool RenameNew(const std::filesystem::path& from, const std::filesystem::path& to,
               std::string* err);

// Puts what was written to the open file on the disk (fsync, FlushFileBuffers); false with
// errno set.
bool FlushToDisk(std::FILE* file);

// Puts a folder's entries on the disk, names made, renamed or removed in it (fsync on the
// folder); Windows does that with each rename (RenameOver), and this does nothing there. False
// with errno set.
bool FlushFolder(const std::string& folder);

// Whether a write must be on the disk, past a power cut, before the call returns.
enum class Durability { kCached, kOnDisk };

// Writes `bytes` to `path` whole: as PATH.partial first, renamed into place once written, so that
// a link standing at `path` is replaced, never written through, and a failed write leaves what
// stood there; kOnDisk flushes the file before the rename and its folder after. False with the
// reason alone ("Is a directory"), for the caller's message.
bool WriteFileWhole(const std::string& path, const std::string& bytes, std::string* reason,
                    Durability durability = Durability::kCached);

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

// An identity as one line of text ("DEVICE FILE SIZE MODIFIED CREATED\n"), and back; false for
// any other text.
std::string IdentityText(const FileIdentity& identity);
bool ParseIdentityText(const std::string& text, FileIdentity* identity);

// The value of the environment variable `name` as a path the system's own calls reach (read in
// UTF-16 on Windows), or nothing when it is unset or empty.
std::optional<std::filesystem::path> EnvironmentPath(const std::string& name);

}  // namespace platform
