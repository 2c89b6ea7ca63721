#include "capsule/inline_ciphertext.hpp"

#include <algorithm>
#include <array>

#include "lateryn/base/hex.hpp"
#include "base/pages.hpp"

namespace lateryn {
namespace {

// Bytes decoded per step: small enough that the hash reads them from cache.
constexpr std::size_t kPiece = std::size_t{64} << 10;

// Decodes `text` piece by piece; `place(size)` gives where each piece goes.
template <class Place>
Expected<Sha256Digest, InlineCiphertextFault> decode_and_hash(std::string_view text, Place&& place) {
  if (text.empty()) return InlineCiphertextFault::ByReference;
  if (text.size() % 2 != 0) return is_hex(text) ? InlineCiphertextFault::OddLength : InlineCiphertextFault::ByReference;
  Sha256Hasher hasher;
  for (std::size_t done = 0; done < text.size();) {
    const std::size_t take = std::min(2 * kPiece, text.size() - done);
    const std::span<std::uint8_t> out = place(take / 2);
    if (!from_hex_into(text.substr(done, take), out)) return InlineCiphertextFault::ByReference;
    hasher.update(out);
    done += take;
  }
  return hasher.finish();
}

}  // namespace

Expected<InlineCiphertext, InlineCiphertextFault> decode_inline_ciphertext(std::string_view text) {
  InlineCiphertext result;
  result.bytes.reserve(text.size() / 2);  // the one allocation
  prefer_huge_pages(result.bytes.data(), result.bytes.capacity());
  auto digest = decode_and_hash(text, [&](std::size_t size) {
    // Growing a piece at a time keeps the zero fill in cache until the decoder overwrites it.
    const std::size_t at = result.bytes.size();
    result.bytes.resize(at + size);
    return std::span<std::uint8_t>(result.bytes.data() + at, size);
  });
  if (!digest) return digest.error();
  result.digest = *digest;
  return result;
}

Expected<Sha256Digest, InlineCiphertextFault> digest_inline_ciphertext(std::string_view text) {
  std::array<std::uint8_t, kPiece> piece;
  return decode_and_hash(text, [&](std::size_t size) { return std::span<std::uint8_t>(piece.data(), size); });
}

}  // namespace lateryn
