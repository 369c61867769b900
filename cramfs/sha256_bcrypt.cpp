// SHA-256 from Windows' own BCrypt provider.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "cramfs/sha256.h"

namespace cramfs {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// Made once: a provider may be shared by every hash of the process.
BCRYPT_ALG_HANDLE Provider() {
  // Opened on the first call, under the lock C++ gives a static local, and kept until the process
  // ends.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      std::abort();
    return opened;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE NewHash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Given no buffer, BCrypt allocates the hash object itself, and BCryptDestroyHash frees it; no
  // secret means a plain hash, not an HMAC.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0)))
    std::abort();
  return hash;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->hash = NewHash(); }

Sha256::~Sha256() { BCryptDestroyHash(state_->hash); }

void Sha256::Update(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    // BCrypt takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB as 1,
    // 1 and 0.5.
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, part, 0))) std::abort();
    bytes += part;
    size -= part;
  }
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(),
                                       static_cast<ULONG>(digest.size()), 0)))
    std::abort();
  // A finished hash made without the reusable flag takes no more data, so a new one replaces it
  // for the next Update.
  BCryptDestroyHash(state_->hash);
  state_->hash = NewHash();
  return digest;
}

}  // namespace cramfs
