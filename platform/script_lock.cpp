// The script lock on POSIX: flock(2) on the script file itself, so that it ends with the
// process that holds it, however that process ends.
#include "platform/script_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::optional<std::string> HoldScriptLock(const std::string& script_path) {
  const int fd = ::open(script_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? "already being run" : std::strerror(error);
  }
  return std::nullopt;  // the descriptor stays open, and the lock held, until the process ends
}

bool ScriptLockIsHeld(const std::string& script_path) {
  const int fd = ::open(script_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

}  // namespace platform
