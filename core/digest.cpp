/*
 * Hashes through OpenSSL's one-shot EVP_Digest; the tagged form calls the plain one and appends
 * its bytes as hex to a fixed prefix.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>

#include "core/hex.hpp"

namespace lateryn {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string sha256_tagged(std::span<const std::uint8_t> bytes) {
  std::string text = "sha256:";
  append_hex(text, sha256(bytes));
  return text;
}

}  // namespace lateryn
