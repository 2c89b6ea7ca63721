#pragma once
// The age v1 file format ("age-encryption.org/v1"): a text header of
// recipient stanzas that wrap a 16-byte file key, closed by an HMAC, then the
// payload encrypted with ChaCha20-Poly1305 in 64 KiB STREAM chunks. Recipient
// types plug in through the Wrap and Unwrap callbacks. Whole files in memory.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/random.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::age {

// Reasons in the wording of the age reference implementations.
inline constexpr std::string_view kNoMatchingKeys = "No matching keys found";
inline constexpr std::string_view kHeaderInvalid = "Header is invalid";
inline constexpr std::string_view kHeaderMacInvalid = "Header MAC is invalid";
inline constexpr std::string_view kDecryptionFailed = "Decryption failed";
inline constexpr std::string_view kPassphraseFile = "recipient cannot be a passphrase";

inline constexpr std::size_t kFileKeySize = 16;
using FileKey = SecretArray<kFileKeySize>;

// "-> type args..." and its body. Type and arguments are non-empty runs of
// printable ASCII without spaces.
struct Stanza {
  std::string type;
  std::vector<std::string> args;
  std::vector<std::uint8_t> body;
};

struct Header {
  std::vector<Stanza> stanzas;
  std::size_t mac_input_size = 0;  // bytes of the file covered by the MAC: up to and including "---"
  std::array<std::uint8_t, 32> mac{};
  std::size_t payload_offset = 0;  // first byte after the MAC line
};

// Strict parse of the header at the start of `file`; the reason is always kHeaderInvalid.
Expected<Header, std::string> parse_header(std::span<const std::uint8_t> file);
// The header text up to and including "---", the part the MAC covers; nothing
// when there is no stanza or one whose type or arguments could not be read back.
std::optional<std::string> header_mac_input(std::span<const Stanza> stanzas);

// A recipient turns the file key into its stanzas.
using Wrap = std::function<Expected<std::vector<Stanza>, std::string>(const FileKey&)>;
// An identity passes over stanzas that are not its own (nothing), or answers
// with the file key or the reason it could not open the stanza.
using Unwrap = std::function<std::optional<Expected<FileKey, std::string>>(const Stanza&)>;

// Draws the file key, lets `wrap` make the stanzas, then draws the payload nonce.
Expected<std::vector<std::uint8_t>, std::string> encrypt(std::span<const std::uint8_t> plaintext, const Wrap& wrap,
                                                         const RandomSource& random);

// The first stanza that `unwrap` claims decides: its file key opens the file, or its reason is returned.
Expected<SecretBytes, std::string> decrypt(std::span<const std::uint8_t> file, const Unwrap& unwrap);

}  // namespace lateryn::age
