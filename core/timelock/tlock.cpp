/*
 * Puts a payload into an age file whose file key is itself encrypted to a beacon round. Both
 * directions hand the age layer a callback: the one in encrypt turns the file key into a single
 * stanza, the one in decrypt_with recognises that stanza and recovers the key. The two decrypt
 * overloads differ just in the form of signature they pass to ibe::decrypt. No check of the
 * signature against the chain's public key is made here; unlock_secret does that before it calls
 * in.
 */
#include "timelock/tlock.hpp"

#include <algorithm>
#include <charconv>

#include "timelock/age.hpp"
#include "lateryn/base/hex.hpp"
#include "timelock/ibe.hpp"

namespace lateryn::tlock {
namespace {

constexpr std::string_view kStanzaType = "tlock";

// A round argument in plain decimal: digits only, no leading zero, within 64 bits.
bool is_round_argument(std::string_view text) {
  // Gives each round one spelling: "0" passes, while "07" and an empty text fail.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  std::uint64_t round = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), round);
  // Both tests are needed: "12x" parses as 12 but stops before the end, and 18446744073709551616
  // reaches the end but overflows.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Expected<std::vector<std::uint8_t>, std::string> encrypt(std::span<const std::uint8_t> chain_hash,
                                                         std::span<const std::uint8_t> group_public_key,
                                                         std::uint64_t round, std::span<const std::uint8_t> plaintext,
                                                         const RandomSource& random) {
  // Captures by reference, so it must not be used after this call returns.
  const age::Wrap recipient = [&](const age::FileKey& file_key) -> Expected<std::vector<age::Stanza>, std::string> {
    ibe::FileKey key;
    std::copy(file_key.span().begin(), file_key.span().end(), key.begin());
    auto ciphertext = ibe::encrypt(group_public_key, round, key, random);
    // Comes before the error check so that the key copy is cleared on failure too.
    wipe(key);
    if (!ciphertext) return std::move(ciphertext).error();
    age::Stanza stanza{std::string(kStanzaType), {std::to_string(round), to_hex(chain_hash)},
                       std::vector<std::uint8_t>(ciphertext->begin(), ciphertext->end())};
    return std::vector<age::Stanza>{std::move(stanza)};
  };
  return age::encrypt(plaintext, recipient, random);
}

namespace {

// Opens the first matching stanza with `open_body`, the IBE decryption of its body.
template <class OpenBody>
Expected<SecretBytes, std::string> decrypt_with(std::span<const std::uint8_t> chain_hash,
                                                std::span<const std::uint8_t> file, const OpenBody& open_body) {
  // Has three outcomes: nullopt for a stanza meant for someone else, an error that explains a
  // failure, or the file key.
  const age::Unwrap identity = [&](const age::Stanza& stanza) -> std::optional<Expected<age::FileKey, std::string>> {
    if (stanza.type != kStanzaType) return std::nullopt;
    // Form is checked before the chain, so a malformed tlock stanza is an error even if it names
    // another chain.
    if (stanza.args.size() != 2 || !is_round_argument(stanza.args[0])) return std::string(age::kHeaderInvalid);
    const auto stanza_chain = from_hex(stanza.args[1]);
    // An argument that is not hex counts as another chain, not as an error.
    if (!stanza_chain || !std::ranges::equal(*stanza_chain, chain_hash)) return std::nullopt;
    auto file_key = open_body(std::span<const std::uint8_t>(stanza.body));
    if (!file_key) return std::move(file_key).error();
    // The fixed-size span requires file_key to hold exactly kFileKeySize bytes; it is wiped only
    // once key has been built from it.
    age::FileKey key{std::span<const std::uint8_t, age::kFileKeySize>(*file_key)};
    wipe(*file_key);
    return key;
  };
  return age::decrypt(file, identity);
}

}  // namespace

Expected<SecretBytes, std::string> decrypt(std::span<const std::uint8_t> chain_hash,
                                           std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> file) {
  return decrypt_with(chain_hash, file,
                      [&](std::span<const std::uint8_t> body) { return ibe::decrypt(signature, body); });
}

Expected<SecretBytes, std::string> decrypt(std::span<const std::uint8_t> chain_hash, const blst_p1_affine& signature,
                                           std::span<const std::uint8_t> file) {
  return decrypt_with(chain_hash, file,
                      [&](std::span<const std::uint8_t> body) { return ibe::decrypt(signature, body); });
}

}  // namespace lateryn::tlock
