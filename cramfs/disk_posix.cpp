// The POSIX side of disk.h: stat and the calls it takes to write a file, few of them per file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cramfs/disk.h"

namespace cramfs {

namespace {

// One number in nanoseconds, so that stamps compare whole: 2 s and 5 ns give 2000000005.
std::uint64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(time.tv_nsec);
}

// Shared by StampOf and WriteNewFile, so a stamp taken at writing equals one taken later by path
// if nothing has changed.
FileStamp StampFrom(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), Nanoseconds(info.st_mtim),
          Nanoseconds(info.st_ctim)};
}

Kind KindFrom(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::kDirectory;
  if (S_ISREG(mode)) return Kind::kFile;
  if (S_ISLNK(mode)) return Kind::kLink;
  return Kind::kUnknown;
}

}  // namespace

bool StampOf(const std::filesystem::path& path, Kind* kind, FileStamp* stamp, std::string* why) {
  struct stat info;
  // lstat, not stat, so that a link is described itself and not its target.
  if (::lstat(path.c_str(), &info) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  *kind = KindFrom(info.st_mode);
  *stamp = *kind == Kind::kFile ? StampFrom(info) : FileStamp{};
  return true;
}

bool WriteNewFile(const std::filesystem::path& path, std::string_view data, FileStamp* stamp,
                  std::string* err) {
  // O_EXCL with O_CREAT makes the check and the creation one step, and fails on a link even if its
  // target is missing. The process's umask narrows the mode 0666.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (file < 0) {
    *err = errno == EEXIST
               ? "cannot create " + Shown(path) + ": a file of that name is there already"
               : "cannot write " + Shown(path) + ": " + std::strerror(errno);
    return false;
  }
  int error = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
  // interrupted call (EINTR) is tried again with `at` unchanged; a count of 0 becomes EIO, as
  // repeating it might never end.
  for (std::size_t at = 0; !error && at < data.size();) {
    const ssize_t count = ::write(file, data.data() + at, data.size() - at);
    if (count > 0)
      at += static_cast<std::size_t>(count);
    else if (count == 0 || errno != EINTR)
      error = count == 0 ? EIO : errno;
  }
  // Closing changes no time on POSIX: the stamp of the open file is the closed file's.
  struct stat info;
  if (!error && stamp && ::fstat(file, &info) != 0) error = errno;
  // Closed after a failure too, so the descriptor does not leak. An error here counts, as some
  // systems report a failed write only at closing, but it does not replace an earlier one.
  if (::close(file) != 0 && !error) error = errno;
  if (error) {
    *err = "cannot write " + Shown(path) + ": " + std::strerror(error);
    return false;
  }
  if (stamp) *stamp = StampFrom(info);
  return true;
}

}  // namespace cramfs
