// POSIX only: a file's identity from what stat gives, for the POSIX files of platform/.
#pragma once

#include <sys/stat.h>

#include "platform/tool_support.h"

namespace platform {

inline FileIdentity IdentityOfStat(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size),
          static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
              static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace platform
