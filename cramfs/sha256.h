// SHA-256, for pins that someone may try to forge: a dump swapped for one of the same size and
// CRC-32 must still be told apart. The system's own (BCrypt on Windows) or OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace cramfs {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of all the bytes given since it was made, or since the last Final.
  Sha256Digest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest in lower-case hex, and back; false for text that is no digest.
std::string DigestText(const Sha256Digest& digest);
bool ParseDigest(std::string_view text, Sha256Digest* digest);

}  // namespace cramfs
