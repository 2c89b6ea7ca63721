#include "core/inline_ciphertext.hpp"

#include "core/hex.hpp"

namespace lateryn {

Expected<CiphertextBytes, InlineCiphertextFault> decode_inline_ciphertext(std::string_view text) {
  if (text.empty()) return InlineCiphertextFault::ByReference;
  if (text.size() % 2 != 0) return is_hex(text) ? InlineCiphertextFault::OddLength : InlineCiphertextFault::ByReference;
  // Left uninitialised: for a large payload that spares a pass over the bytes.
  CiphertextBytes bytes{std::make_unique_for_overwrite<std::uint8_t[]>(text.size() / 2), text.size() / 2};
  if (!from_hex_into(text, {bytes.data.get(), bytes.size})) return InlineCiphertextFault::ByReference;
  return bytes;
}

}  // namespace lateryn
