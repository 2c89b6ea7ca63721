#include <string>

#include "timelock/age.hpp"
#include "timelock/age_armor.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/hex.hpp"
#include "timelock/tlock.hpp"
#include "tests/support/quicknet.hpp"
#include "fuzz/checks.hpp"

namespace lateryn::fuzz {
namespace {

// The quicknet signature of round 1000: stanzas for that round open with it.
constexpr std::string_view kRound1000Signature = test::quicknet::kRound1000.signature;

Finding check_binary(std::span<const std::uint8_t> file) {
  const auto header = age::parse_header(file);
  if (header) {
    if (header->payload_offset > file.size() || header->mac_input_size > header->payload_offset)
      return "header offsets outside the file";
    // A strictly read header is written back to the same bytes.
    const auto mac_input = age::header_mac_input(header->stanzas);
    if (!mac_input || *mac_input != as_text(file.first(header->mac_input_size)))
      return "the header does not write back to the bytes it was read from";
  }
  static const auto chain_hash = *from_hex(kQuicknetChainHash);
  static const auto signature = *from_hex(kRound1000Signature);
  (void)tlock::decrypt(chain_hash, signature, file);
  return {};
}

}  // namespace

Finding check_age(Input input) {
  const auto file = age::dearmor(as_text(input));
  if (file) {
    // Armor read back must give the same file.
    const auto again = age::dearmor(age::armor(*file));
    if (!again || *again != *file) return "armor does not read back to the same file";
    if (Finding finding = check_binary(*file)) return finding;
  }
  return check_binary(input);
}

}  // namespace lateryn::fuzz
