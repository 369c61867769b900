/*
 * Writes a digest as 64 lower-case hex characters, each byte's high half first, and parses exactly
 * that form back.
 */
#include "cramfs/sha256.h"

namespace cramfs {

std::string DigestText(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

bool ParseDigest(std::string_view text, Sha256Digest* digest) {
  if (text.size() != 2 * digest->size()) return false;
  // Upper-case digits give -1 too, so a digest has one accepted spelling.
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (std::size_t i = 0; i < digest->size(); ++i) {
    const int high = value(text[2 * i]), low = value(text[2 * i + 1]);
    // Pairs before a bad one are already stored in the digest.
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace cramfs
