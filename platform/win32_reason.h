// Windows only: the system's text for an error code, shared by the Windows files of platform/.
#pragma once

#include <string>

namespace platform {

// The text, in UTF-8, without the line break and the full stop it ends with.
std::string SystemReasonText(unsigned long error);

}  // namespace platform
