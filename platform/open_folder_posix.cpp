// The POSIX open folder: a descriptor, and the *at calls relative to it. A held file is a
// descriptor too; a run's hold is an flock on it, which the run's processes share by inheriting
// the descriptor and which ends with the last of them, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/fail.h"
#include "platform/open_folder.h"
#include "platform/posix_identity.h"

namespace platform {

namespace {

// Reads errno as it is now, so a method that still has a descriptor to close takes the text first.
std::string Reason() { return std::strerror(errno); }

// The process's umask, read where reading it changes nothing: umask() itself sets it, which
// another thread making a file meanwhile would see.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  // The line "Umask:\t0022" gives "\t0022" after the cut; stoul skips the tab and reads octal 022.
  // Where no such line is found, the common 022 is assumed.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

// Owns the descriptor: destroying the object closes it, and with it this process's share of any
// flock taken in CreateHeld. The text `shown_` serves messages only and does not follow a rename.
class PosixHeldFile : public HeldFile {
 public:
  PosixHeldFile(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}
  ~PosixHeldFile() override { ::close(fd_); }

  bool Identity(FileIdentity* identity, std::string* err) const override {
    if (StatIdentity(fd_, "", identity)) return true;
    return Fail("cannot read " + shown_ + ": " + Reason(), err);
  }
  std::filesystem::path Path() const override {
    // "self" is the process that opens the path. A file from HoldFile is closed on exec, so its
    // path is of no use to a program started from here.
    return "/proc/self/fd/" + std::to_string(fd_);
  }
  bool Flush(std::string* err) override {
    if (::fsync(fd_) == 0) return true;
    return Fail("cannot write " + shown_ + " to the disk: " + Reason(), err);
  }
  bool Truncate(std::string* err) override {
    if (::ftruncate(fd_, 0) == 0) return true;
    return Fail("cannot empty " + shown_ + ": " + Reason(), err);
  }

 private:
  int fd_;
  std::string shown_;
};

class PosixOpenFolder : public OpenFolder {
 public:
  PosixOpenFolder(int fd, std::string path, FileIdentity identity)
      : fd_(fd), path_(std::move(path)), identity_(identity) {}
  ~PosixOpenFolder() override { ::close(fd_); }

  FileIdentity Identity() const override { return identity_; }

  std::string CurrentPath() const override {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd_);
    // readlink ends its text with no zero byte, so the length counts. A result that fills the
    // buffer may be cut short and is treated as unknown.
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || length == sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(length));
  }

  bool EntryIdentity(const std::string& name, FileIdentity* identity) const override {
    // An empty name is refused first, since StatIdentity is given one in this file to ask about
    // the descriptor itself, which here is the folder.
    return !name.empty() && StatIdentity(fd_, name.c_str(), identity);
  }

  // Not closed on exec: the run's script inherits the hold.
  std::unique_ptr<HeldFile> CreateHeld(const std::string& name, std::string* err) override {
    // O_EXCL makes creating and checking for an existing entry one step, so two callers cannot
    // both get the same name.
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const std::string why = Reason();
      if (fd >= 0) ::close(fd);
      Fail("cannot create " + Path(name) + ": " + why, err);
      return nullptr;
    }
    return std::make_unique<PosixHeldFile>(fd, Path(name));
  }

  bool RunHolds(const std::string& name) const override {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // An flock belongs to one opening of the file, so this fresh one conflicts with the hold even
    // when this very process has it. Asking for a shared lock keeps two askers from taking each
    // other for a run. A missing file, a link or another error counts as not held.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }

  bool GiveNormalMode(const std::string& name, std::string* err) override {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // With umask 022 this gives 0666 & ~022 = 0644, with 077 it gives 0600. The mode is set
    // through the descriptor, so it reaches the file that was opened even if the name changes
    // meanwhile.
    const bool given = fd >= 0 && ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
    const std::string why = Reason();
    if (fd >= 0) ::close(fd);
    if (given) return true;
    return Fail("cannot set the mode of " + Path(name) + ": " + why, err);
  }

  bool FlushEntry(const std::string& name, std::string* err) override {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // fsync works on the file rather than on one descriptor, so a read-only opening also flushes
    // what was written through others.
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    const std::string why = Reason();
    if (fd >= 0) ::close(fd);
    if (flushed) return true;
    return Fail("cannot write " + Path(name) + " to the disk: " + why, err);
  }

  bool RenameOver(const std::string& from, const std::string& to, std::string* err) override {
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0) return true;
    return Fail("cannot rename " + Path(from) + " to " + Path(to) + ": " + Reason(), err);
  }

  bool Flush(std::string* err) override {
    // Flushing a file does not cover its name, so this belongs after RenameOver or Remove, and
    // FlushEntry before the rename.
    if (::fsync(fd_) == 0) return true;
    return Fail("cannot write the folder " + path_ + " to the disk: " + Reason(), err);
  }

  bool Remove(const std::string& name, std::string* err) override {
    // The flag 0 leaves out AT_REMOVEDIR, so a folder is refused; a link is removed itself, not
    // its target.
    if (::unlinkat(fd_, name.c_str(), 0) == 0) return true;
    return Fail("cannot remove " + Path(name) + ": " + Reason(), err);
  }

 private:
  // For messages only: the calls above reach entries through `fd_`, so a stale `path_` misleads no
  // step.
  std::string Path(const std::string& name) const {
    return path_.ends_with('/') ? path_ + name : path_ + '/' + name;
  }

  int fd_;
  std::string path_;
  FileIdentity identity_;
};

}  // namespace

std::unique_ptr<HeldFile> HoldFile(const std::filesystem::path& path, std::string* err) {
  // O_NONBLOCK keeps the opening of a pipe from waiting for its other end. No flock is taken, so
  // RunHolds does not see this hold.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot open " + path.string() + ": " + Reason(), err);
    return nullptr;
  }
  return std::make_unique<PosixHeldFile>(fd, path.string());
}

std::unique_ptr<OpenFolder> OpenFolderAt(const std::string& folder, std::string* err) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FileIdentity identity;
  // The identity is asked of the open descriptor, not of the path again, so it describes the very
  // folder that was opened.
  if (fd < 0 || !StatIdentity(fd, "", &identity)) {
    const std::string why = Reason();
    if (fd >= 0) ::close(fd);
    Fail("cannot open the folder " + folder + ": " + why, err);
    return nullptr;
  }
  return std::make_unique<PosixOpenFolder>(fd, folder, identity);
}

}  // namespace platform
