#pragma once
// SHA-256 and the "sha256:<hex>" text form used for digests in documents.

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace lateryn {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
// "sha256:" followed by 64 lower-case hex digits.
std::string sha256_tagged(std::span<const std::uint8_t> bytes);

// SHA-256 over input that arrives in pieces, for data too large to gather
// into one buffer first. Running out of memory for the context is reported
// like any other allocation failure (std::bad_alloc).
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far; the hasher is spent afterwards.
  Sha256Digest finish();

 private:
  ::evp_md_ctx_st* context_;
};

}  // namespace lateryn
