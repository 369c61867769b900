// Windows only: the program keeps its text in UTF-8 and the system takes UTF-16; every call into
// the system converts at the boundary with these two.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The UTF-16 form of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::wstring Wide(std::string_view utf8);

// The UTF-8 form of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view wide);

}  // namespace platform
