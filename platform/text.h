// Small text rules of names and paths, kept once.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with its letters A to Z in lower case; every other byte as it is, as the C locale's
// tolower leaves it: on Windows a letter such as "Ω" keeps its case, so that a path stays one
// the console's code page can carry (437 has "Ω" but not "ω").
inline std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Whether `text` ends in `tail`, letters A to Z without regard to case.
inline bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         LowerCase(std::string(text.substr(text.size() - tail.size()))) ==
             LowerCase(std::string(tail));
}

}  // namespace platform
