// Words of the line-based files the program writes and reads back, the attributes file and the
// journal: bytes of any kind, names with blanks and line breaks among them, kept as one word.
#pragma once

#include <string>
#include <string_view>

namespace cramfs {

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

}  // namespace cramfs
