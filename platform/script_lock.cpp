// The script lock on POSIX: flock(2) on the script file itself, so that it ends with the
// process that holds it, however that process ends.
#include "platform/script_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fail.h"

namespace platform {

bool HoldScriptLock(const std::string& script_path, std::string* err) {
  const int fd = ::open(script_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(std::strerror(errno), err);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(error == EWOULDBLOCK ? "already being run" : std::strerror(error), err);
  }
  return true;  // the descriptor stays open, and the lock held, until the process ends
}

bool ScriptLockIsHeld(const std::string& script_path) {
  const int fd = ::open(script_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

}  // namespace platform
