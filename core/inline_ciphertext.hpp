#pragma once
// The payload ciphertext as open and verify read it: inline when it is
// non-empty hex of either case, otherwise a storage reference, whose bytes
// this library never fetches.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace lateryn {

struct CiphertextBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

enum class InlineCiphertextFault {
  ByReference,  // empty, or not all hex: not inline at all
  OddLength,    // inline hex with an odd number of digits
};

// Decodes the text in a single pass over it (the decoder's character check
// doubles as the inline test) into a buffer that nothing wrote before.
Expected<CiphertextBytes, InlineCiphertextFault> decode_inline_ciphertext(std::string_view text);

}  // namespace lateryn
