#pragma once
// SHA-256 and the "sha256:<hex>" text form used for digests in documents.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace lateryn {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The tag in front of a digest's hex digits in documents ("sha256:<hex>").
inline constexpr std::string_view kSha256Tag = "sha256:";

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
// "sha256:" followed by the digest's 64 lower-case hex digits.
std::string tagged_digest(const Sha256Digest& digest);
// tagged_digest of the bytes' SHA-256.
std::string sha256_tagged(std::span<const std::uint8_t> bytes);
// The text with "sha256:" in front, unless it starts with it already.
std::string with_sha256_tag(std::string_view text);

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
