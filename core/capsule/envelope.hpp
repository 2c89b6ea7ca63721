#pragma once
// The symmetric core of a capsule: the password KDF, the HKDF combination of
// the two factor keys, AES-256-GCM, and the sealing and opening sides built
// from them. Every failure has kind Envelope.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lateryn/base/cancel.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn {

using Salt = std::array<std::uint8_t, 16>;
using Iv = std::array<std::uint8_t, 12>;

inline constexpr std::string_view kFileKeyInfo = "lateryn-v2";
inline constexpr std::string_view kMetaKeyInfo = "lateryn-v2-meta";
// The Envelope message of a payload whose tag does not verify.
inline constexpr std::string_view kDecryptionFailed = "decryption failed (wrong password or corrupted data)";
// The Envelope message of a derivation stopped through its cancel flag.
inline constexpr std::string_view kDerivationCancelled = "key derivation cancelled";

// A set `cancel` flag stops Argon2id within a fraction of a millisecond and
// PBKDF2 within a few milliseconds, with kDerivationCancelled.
Result<Key32> derive_pw_key(const KdfParams& params, std::span<const std::uint8_t> password,
                            std::span<const std::uint8_t> salt, const CancelFlag* cancel = nullptr);
// HKDF-SHA256: extract with the salt, expand with the info to 32 bytes. The
// capsule's IKM is tlsecret followed by pwKey (64 bytes); HKDF itself takes any.
Key32 combine_keys(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm, std::string_view info);
// Ciphertext followed by the 16-byte tag.
Result<std::vector<std::uint8_t>> aead_encrypt(const Key32& key, std::span<const std::uint8_t, 12> iv,
                                               std::span<const std::uint8_t> plaintext);
Result<std::vector<std::uint8_t>> aead_decrypt(const Key32& key, std::span<const std::uint8_t> iv,
                                               std::span<const std::uint8_t> ciphertext_and_tag);
// The same in place: `data` holds the ciphertext and tag and ends up holding
// the plaintext alone, so that a large payload is never held twice. On a
// refusal it is wiped and left empty.
Status aead_decrypt_in_place(const Key32& key, std::span<const std::uint8_t> iv, std::vector<std::uint8_t>& data);

// The Envelope message of a streamed payload stopped through its cancel flag.
inline constexpr std::string_view kEncryptionCancelled = "payload encryption cancelled";
inline constexpr std::string_view kDecryptionCancelled = "payload decryption cancelled";

struct SealedEnvelope {
  Key32 tlsecret;  // the caller timelocks it and lets it wipe itself
  Salt salt{};
  Iv payload_iv{};
  std::vector<std::uint8_t> payload_ciphertext;  // with the tag; empty when streamed
  Sha256Digest streamed_digest{};                 // of the streamed ciphertext and tag
  std::optional<Iv> meta_iv;
  std::vector<std::uint8_t> meta_ciphertext;  // empty without metadata
};

// Draws tlsecret, salt and payload IV (then the metadata IV) from `random`, in that order.
Result<SealedEnvelope> seal_envelope(std::span<const std::uint8_t> password, std::span<const std::uint8_t> payload,
                                     const JsonValue* metadata, const RandomSource& random,
                                     const CancelFlag* cancel = nullptr);

// The same for a payload that streams through `stream` (see seal.hpp); the
// cancel flag is also looked at between its pieces.
Result<SealedEnvelope> seal_envelope(std::span<const std::uint8_t> password, PayloadStream& stream,
                                     const JsonValue* metadata, const RandomSource& random,
                                     const CancelFlag* cancel = nullptr);

struct OpenedEnvelope {
  std::vector<std::uint8_t> plaintext;
  std::optional<JsonValue> metadata;
};

// `payload_ciphertext` is already hex-decoded and checked against payload.hash.
Result<OpenedEnvelope> open_envelope(const KdfParams& kdf, std::string_view salt_hex,
                                     std::span<const std::uint8_t> password, const Key32& tlsecret,
                                     std::string_view payload_iv_hex,
                                     std::span<const std::uint8_t> payload_ciphertext,
                                     const MetaEncBlock* meta_enc, const CancelFlag* cancel = nullptr);
// The same for a ciphertext read from `stream` (see open.hpp): the
// plaintext goes to the stream and `plaintext` stays empty.
Result<OpenedEnvelope> open_envelope(const KdfParams& kdf, std::string_view salt_hex,
                                     std::span<const std::uint8_t> password, const Key32& tlsecret,
                                     std::string_view payload_iv_hex, CiphertextStream& stream,
                                     const MetaEncBlock* meta_enc, const CancelFlag* cancel = nullptr);
// The same, decrypting the caller's buffer in place: it becomes the plaintext.
Result<OpenedEnvelope> open_envelope(const KdfParams& kdf, std::string_view salt_hex,
                                     std::span<const std::uint8_t> password, const Key32& tlsecret,
                                     std::string_view payload_iv_hex, std::vector<std::uint8_t>&& payload_ciphertext,
                                     const MetaEncBlock* meta_enc, const CancelFlag* cancel = nullptr);

// The payload's cipher for a pump (seal.hpp, open.hpp): encrypting or
// decrypting under `key` and the 12-byte `iv`.
Result<PayloadCipher> payload_cipher(const Key32& key, std::span<const std::uint8_t> iv, bool encrypt);

// What an open in one pass needs before it reads the payload: the file key,
// the payload IV and, when the capsule has metaEnc, the metadata, which is
// decrypted first so that a wrong password shows before the payload is read.
struct OpeningKeys {
  Key32 file_key;
  Iv payload_iv{};
  std::optional<JsonValue> metadata;
};
// Why the keys could not be had, and whether it was the metadata: the
// two-pass open finds that only after decrypting the payload, the rest
// before it.
struct OpeningFault {
  CoreError error;
  bool metadata = false;
};
Expected<OpeningKeys, OpeningFault> open_keys(const KdfParams& kdf, std::string_view salt_hex,
                                              std::span<const std::uint8_t> password, const Key32& tlsecret,
                                              std::string_view payload_iv_hex, const MetaEncBlock* meta_enc,
                                              const CancelFlag* cancel);

}  // namespace lateryn
