// The POSIX side of the cramfs tools' needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix_identity.h"
#include "platform/tool_support.h"

namespace platform {

// Carries file creation, renames, flushes and identity lookups to the system's calls, keeping no
// state between them. Functions with an `err` write the errno text through it on failure, so it
// must not be null; the two flushes leave errno to the caller. A replacement meant to survive a
// power cut needs FlushToDisk, RenameOver, then FlushFolder.
std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv) {
  return std::vector<std::filesystem::path>(argv, argv + argc);
}

bool UserMakesSymbolicLinks() { return true; }

std::string UnholdableName(const std::string&) { return {}; }

bool CopyLeavesOut(const std::filesystem::path&) { return false; }

bool CreateNewFile(const std::filesystem::path& path, std::string* err) {
  // O_EXCL joins the existence test and the creation, so of two processes racing for one path only
  // one succeeds.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (file < 0) {
    *err = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  ::close(file);
  return true;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string* err) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *err = "cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
  return false;
}

bool RenameNew(const std::filesystem::path& from, const std::filesystem::path& to,
               std::string* err) {
  // The kernel refuses with EEXIST; testing first and then renaming would leave a gap for another
  // process.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  *err = "cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
  return false;
}

// fsync covers only what has left the stdio buffer, so fflush must come first.
bool FlushToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

bool FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  // close may overwrite errno, so the fsync's reason is kept across it.
  const int error = errno;
  ::close(fd);
  errno = error;
  return flushed;
}

bool IdentityOf(const std::filesystem::path& path, FileIdentity* identity, std::string* err) {
  // An empty path gives the current directory's identity, through AT_EMPTY_PATH in StatIdentity.
  if (StatIdentity(AT_FDCWD, path.c_str(), identity)) return true;
  *err = "cannot read " + path.string() + ": " + std::strerror(errno);
  return false;
}

std::optional<std::filesystem::path> EnvironmentPath(const std::string& name) {
  const char* path = std::getenv(name.c_str());
  if (!path || !*path) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace platform
