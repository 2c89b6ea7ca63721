#pragma once
// The payload ciphertext as open and verify read it: inline when it is
// non-empty hex of either case, otherwise a storage reference, whose bytes
// this library never fetches.

#include <cstdint>
#include <string_view>
#include <vector>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn {

struct InlineCiphertext {
  std::vector<std::uint8_t> bytes;
  Sha256Digest digest{};  // SHA-256 of the bytes
};

enum class InlineCiphertextFault {
  ByReference,  // empty, or not all hex: not inline at all
  OddLength,    // inline hex with an odd number of digits
};

// Decodes and hashes the text in a single pass over it (the decoder's
// character check doubles as the inline test), a cache-sized piece at a time.
Expected<InlineCiphertext, InlineCiphertextFault> decode_inline_ciphertext(std::string_view text);

// The digest alone: the bytes pass through a small buffer and are never held whole.
Expected<Sha256Digest, InlineCiphertextFault> digest_inline_ciphertext(std::string_view text);

}  // namespace lateryn
