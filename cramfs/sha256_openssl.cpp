// SHA-256 from OpenSSL's libcrypto, which Debian keeps up to date and which uses the processor's
// SHA instructions where it has them.
#include <openssl/evp.h>

#include <cstdlib>

#include "cramfs/sha256.h"

namespace cramfs {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

namespace {

void Start(EVP_MD_CTX* context) {
  // Only a library without SHA-256, or without memory, refuses: nothing could be pinned then.
  if (!EVP_DigestInit_ex(context, EVP_sha256(), nullptr)) std::abort();
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context) std::abort();
  Start(state_->context);
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::Update(const void* data, std::size_t size) {
  if (size > 0 && !EVP_DigestUpdate(state_->context, data, size)) std::abort();
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (!EVP_DigestFinal_ex(state_->context, digest.data(), &length) || length != digest.size())
    std::abort();
  Start(state_->context);
  return digest;
}

}  // namespace cramfs
