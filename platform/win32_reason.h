// Windows only: the system's text for an error code, and a file's identity by its handle, shared
// by the Windows files of platform/.
#pragma once

#include <string>

#include "platform/tool_support.h"

namespace platform {

// The identity of the file open as `handle` (a HANDLE); false with the system's error set.
bool HandleIdentity(void* handle, FileIdentity* identity);

// The text, in UTF-8, without the line break and the full stop it ends with.
std::string SystemReasonText(unsigned long error);

}  // namespace platform
