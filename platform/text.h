// Small text rules every layer needs, kept once.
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

// The bytes as one word of a line-based file: every byte that is not a visible ASCII character,
// and '%', written as %XX, so that a name with blanks or line breaks stays one word.
inline std::string EscapeWord(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The bytes EscapeWord wrote; false for a word it cannot have written.
inline bool UnescapeWord(std::string_view word, std::string* out) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  out->clear();
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      *out += word[i];
      continue;
    }
    if (i + 2 >= word.size()) return false;
    const int high = digit(word[i + 1]), low = digit(word[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

}  // namespace platform
