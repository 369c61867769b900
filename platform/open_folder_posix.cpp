// The POSIX open folder: a descriptor, and the *at calls relative to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fail.h"
#include "platform/open_folder.h"
#include "platform/posix_identity.h"

namespace platform {

namespace {

class PosixOpenFolder : public OpenFolder {
 public:
  PosixOpenFolder(int fd, std::string path, FileIdentity identity)
      : fd_(fd), path_(std::move(path)), identity_(identity) {}
  ~PosixOpenFolder() override { ::close(fd_); }

  FileIdentity Identity() const override { return identity_; }

  bool EntryIdentity(const std::string& name, FileIdentity* identity) const override {
    return !name.empty() && StatIdentity(fd_, name.c_str(), identity);
  }

  bool CreateNew(const std::string& name, FileIdentity* identity, std::string* err) override {
    const int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || !StatIdentity(fd, "", identity)) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      return Fail("cannot create " + Path(name) + ": " + std::strerror(error), err);
    }
    ::close(fd);
    return true;
  }

  bool RenameOver(const std::string& from, const std::string& to, std::string* err) override {
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0) return true;
    return Fail("cannot rename " + Path(from) + " to " + Path(to) + ": " + std::strerror(errno),
                err);
  }

  bool Remove(const std::string& name, std::string* err) override {
    if (::unlinkat(fd_, name.c_str(), 0) == 0) return true;
    return Fail("cannot remove " + Path(name) + ": " + std::strerror(errno), err);
  }

 private:
  std::string Path(const std::string& name) const {
    return path_.ends_with('/') ? path_ + name : path_ + '/' + name;
  }

  int fd_;
  std::string path_;
  FileIdentity identity_;
};

}  // namespace

std::unique_ptr<OpenFolder> OpenFolderAt(const std::string& folder, std::string* err) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FileIdentity identity;
  if (fd < 0 || !StatIdentity(fd, "", &identity)) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    Fail("cannot open the folder " + folder + ": " + std::strerror(error), err);
    return nullptr;
  }
  return std::make_unique<PosixOpenFolder>(fd, folder, identity);
}

}  // namespace platform
