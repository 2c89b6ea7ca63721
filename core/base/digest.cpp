/*
 * Computes SHA-256 through OpenSSL, in one call or piece by piece, and writes digests as a tag
 * followed by hex. The hasher owns its context from construction to destruction.
 */
#include "lateryn/base/digest.hpp"

#include <openssl/evp.h>

#include <new>

#include "lateryn/base/hex.hpp"

namespace lateryn {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string tagged_digest(const Sha256Digest& digest) {
  std::string text(kSha256Tag);
  append_hex(text, digest);
  return text;
}

std::string sha256_tagged(std::span<const std::uint8_t> bytes) { return tagged_digest(sha256(bytes)); }

std::string with_sha256_tag(std::string_view text) {
  // Text that already has the tag passes through, so applying this twice adds it once.
  if (text.starts_with(kSha256Tag)) return std::string(text);
  std::string tagged(kSha256Tag);
  tagged += text;
  return tagged;
}

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // A throwing constructor gets no destructor call, so the context is freed here; freeing null
    // does nothing.
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(context_); }

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // This finalises the context, so no update may follow.
  EVP_DigestFinal_ex(context_, digest.data(), &length);
  return digest;
}

}  // namespace lateryn
