// POSIX only: a file's identity from what statx gives, for the POSIX files of platform/.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/tool_support.h"

namespace platform {

// The identity of `path` relative to the folder `dirfd` (the entry itself, a link not followed),
// or of `dirfd` itself when `path` is "". False with errno set when there is none.
inline bool StatIdentity(int dirfd, const char* path, FileIdentity* identity) {
  struct statx info;
  const int flags = AT_SYMLINK_NOFOLLOW | (*path ? 0 : AT_EMPTY_PATH);
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return false;
  auto nanoseconds = [](const struct statx_timestamp& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u + time.tv_nsec;
  };
  *identity = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, info.stx_size,
               nanoseconds(info.stx_mtime),
               (info.stx_mask & STATX_BTIME) ? nanoseconds(info.stx_btime) : 0};
  return true;
}

}  // namespace platform
