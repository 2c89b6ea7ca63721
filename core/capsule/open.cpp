#include "lateryn/capsule/open.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "capsule/envelope.hpp"
#include "capsule/inline_ciphertext.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/secret.hpp"
#include "timelock/timelock.hpp"

namespace lateryn {
namespace {

CoreError open_refusal(std::string message) { return CoreError{ErrorKind::Open, std::move(message)}; }

// Decodes the inline ciphertext and checks it against payload.hash. The hex
// is decoded straight into the buffer that the decryption then turns into
// the plaintext in place.
Result<std::vector<std::uint8_t>> checked_ciphertext(const CapsuleV2& capsule) {
  auto decoded = decode_inline_ciphertext(capsule.payload_ciphertext());
  if (!decoded) {
    if (decoded.error() == InlineCiphertextFault::OddLength) return open_refusal("inline ciphertext is not valid hex");
    return open_refusal("ciphertext is stored by reference — fetch the bytes and inline them before open()");
  }
  if (tagged_digest(decoded->digest) != capsule.payload_hash)
    return open_refusal("ciphertext does not match payload.hash — corrupted or substituted data");
  return std::move(decoded->bytes);
}

// The 32 bytes one lock gives up, or why it would not.
Result<Key32> unlock_lock(const BeaconEntry& lock, std::span<const BeaconSource> sources) {
  const BeaconSource* source = nullptr;
  for (const BeaconSource& candidate : sources) {
    if (candidate.id == lock.id) {
      source = &candidate;
      break;
    }
  }
  if (!source) return open_refusal("no beacon provided for id \"" + lock.id + "\"");
  if (source->chain.chain_hash != lock.chain_hash)
    return CoreError{ErrorKind::Beacon, "capsule chainHash does not match the provided chain — refusing"};
  if (!source->proof) return CoreError{ErrorKind::Beacon, "beacon source unavailable"};
  return unlock_secret(source->chain, lock.round, lock.tl, *source->proof);
}

// Every lock must open; the secret is the XOR of their shares.
Result<Key32> unlock_all(const std::vector<BeaconEntry>& locks, std::span<const BeaconSource> sources) {
  std::vector<Key32> shares;  // wipe themselves on every path
  shares.reserve(locks.size());
  for (const BeaconEntry& lock : locks) {
    auto share = unlock_lock(lock, sources);
    if (!share) return std::move(share).error();
    shares.push_back(std::move(*share));
  }
  return xor_join(shares);
}

// The first lock that opens gives the secret; later locks are not tried.
Result<Key32> unlock_any(const std::vector<BeaconEntry>& locks, std::span<const BeaconSource> sources) {
  std::string failures;
  for (const BeaconEntry& lock : locks) {
    auto secret = unlock_lock(lock, sources);
    if (secret) return secret;
    if (!failures.empty()) failures += "; ";
    failures += lock.id;
    failures += ": ";
    failures += secret.error().display();
  }
  return open_refusal("no beacon could unlock the capsule (anyOf). " + failures);
}

// Reads of payload.bin for its hash go in pieces of this size.
constexpr std::size_t kHashPiece = std::size_t{1} << 20;

// The caller's stream, with every piece that is read hashed on its way. The
// digest stands for the whole stream only when the pieces came in order,
// from the first byte to the last, each once.
class RehashedStream {
 public:
  explicit RehashedStream(CiphertextStream& inner) {
    stream.size = inner.size;
    stream.write = [&inner](std::span<const std::uint8_t> plaintext) { return inner.write(plaintext); };
    stream.read = [this, &inner](std::uint64_t offset, std::span<std::uint8_t> into) -> Status {
      if (Status read = inner.read(offset, into); !read) return read;
      in_order_ = in_order_ && offset == next_;
      next_ = offset + into.size();
      hasher_.update(into);
      return {};
    };
  }
  RehashedStream(const RehashedStream&) = delete;
  RehashedStream& operator=(const RehashedStream&) = delete;

  // Whether the bytes read were the whole stream and their SHA-256 is `hash`.
  bool matches(const std::string& hash) {
    return in_order_ && next_ == stream.size && tagged_digest(hasher_.finish()) == hash;
  }

  CiphertextStream stream;

 private:
  Sha256Hasher hasher_;
  std::uint64_t next_ = 0;
  bool in_order_ = true;
};

CoreError hash_refusal() {
  return open_refusal("ciphertext does not match payload.hash — corrupted or substituted data");
}

Result<OpenedCapsule> open_in_one_pass(const CapsuleV2& capsule, std::span<const BeaconSource> sources,
                                       std::span<const std::uint8_t> password, CiphertextStream& stream,
                                       const CancelFlag* cancel);

}  // namespace

Result<Sha256Digest> digest_stream(CiphertextStream& stream, const CancelFlag* cancel) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kHashPiece, stream.size)));
  Sha256Hasher hasher;
  for (std::uint64_t done = 0; done < stream.size;) {
    if (cancel_requested(cancel)) return open_refusal("open cancelled");
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), stream.size - done));
    if (Status read = stream.read(done, std::span(piece).first(take)); !read) return std::move(read).error();
    hasher.update(std::span(piece).first(take));
    done += take;
  }
  return hasher.finish();
}

Result<OpenedCapsule> open(const CapsuleV2& capsule, std::span<const BeaconSource> sources,
                           std::span<const std::uint8_t> password, const CancelFlag* cancel) {
  // Integrity before any key material: a substituted ciphertext must not get
  // as far as costing a beacon check or a password derivation.
  auto ciphertext = checked_ciphertext(capsule);
  if (!ciphertext) return std::move(ciphertext).error();

  auto secret = capsule.policy == UnlockPolicy::AllOf ? unlock_all(capsule.beacons, sources)
                                                      : unlock_any(capsule.beacons, sources);
  if (!secret) return std::move(secret).error();

  const MetaEncBlock* meta_enc = capsule.meta_enc ? &*capsule.meta_enc : nullptr;
  auto opened = open_envelope(capsule.kdf, capsule.salt, password, *secret, capsule.payload_iv,
                              std::move(*ciphertext), meta_enc, cancel);
  if (!opened) return std::move(opened).error();
  return OpenedCapsule{std::move(opened->plaintext), std::move(opened->metadata)};
}

Result<OpenedCapsule> open(const CapsuleV2& capsule, std::span<const BeaconSource> sources,
                           std::span<const std::uint8_t> password, CiphertextStream& stream, const CancelFlag* cancel) {
  // A validated document holds hex or a storage reference.
  if (capsule.payload_ciphertext().empty() || is_hex(capsule.payload_ciphertext())) {
    return open_refusal("ciphertext is stored inline — open it without a stream");
  }
  if (stream.pump) return open_in_one_pass(capsule, sources, password, stream, cancel);
  // Integrity before any key material, as for inline bytes.
  auto digest = digest_stream(stream, cancel);
  if (!digest) return std::move(digest).error();
  if (tagged_digest(*digest) != capsule.payload_hash) return hash_refusal();

  auto secret = capsule.policy == UnlockPolicy::AllOf ? unlock_all(capsule.beacons, sources)
                                                      : unlock_any(capsule.beacons, sources);
  if (!secret) return std::move(secret).error();

  // The bytes decrypted are hashed again as they go: a tag that verifies
  // proves only that they are some ciphertext of this key, not the bytes
  // that payload.hash names, which may have been rewritten since the check.
  RehashedStream rehashed(stream);
  const MetaEncBlock* meta_enc = capsule.meta_enc ? &*capsule.meta_enc : nullptr;
  auto opened =
      open_envelope(capsule.kdf, capsule.salt, password, *secret, capsule.payload_iv, rehashed.stream, meta_enc, cancel);
  if (!opened) {
    if (opened.error().message == kDecryptionCancelled) return open_refusal("open cancelled");
    return std::move(opened).error();
  }
  if (!rehashed.matches(capsule.payload_hash))
    return open_refusal("ciphertext changed between its payload.hash check and its decryption — refusing");
  return OpenedCapsule{{}, std::move(opened->metadata)};
}

namespace {

// The two-pass order, kept on one read: the time factor and the password
// are checked on the document before payload.bin is read, and then the
// payload is hashed and decrypted from the same bytes. A refusal found
// before or during that read stands only once the payload is known to match
// payload.hash, and one found in the metadata only once the payload is also
// known to decrypt, as when those come first.
Result<OpenedCapsule> open_in_one_pass(const CapsuleV2& capsule, std::span<const BeaconSource> sources,
                                       std::span<const std::uint8_t> password, CiphertextStream& stream,
                                       const CancelFlag* cancel) {
  // What the payload itself is refused for, if anything: read failures and
  // a mismatch with payload.hash.
  const auto payload_problem = [&]() -> std::optional<CoreError> {
    auto digest = digest_stream(stream, cancel);
    if (!digest) return std::move(digest).error();
    if (tagged_digest(*digest) != capsule.payload_hash) return hash_refusal();
    return std::nullopt;
  };
  const auto after_hash = [&](CoreError refusal) -> CoreError {
    if (cancel_requested(cancel)) return refusal;  // a stop is never outranked
    if (auto problem = payload_problem()) return std::move(*problem);
    return refusal;
  };

  auto secret = capsule.policy == UnlockPolicy::AllOf ? unlock_all(capsule.beacons, sources)
                                                      : unlock_any(capsule.beacons, sources);
  if (!secret) return after_hash(std::move(secret).error());

  const MetaEncBlock* meta_enc = capsule.meta_enc ? &*capsule.meta_enc : nullptr;
  auto keys = open_keys(capsule.kdf, capsule.salt, password, *secret, capsule.payload_iv, meta_enc, cancel);
  if (!keys) {
    OpeningFault fault = std::move(keys).error();
    if (!fault.metadata || cancel_requested(cancel)) return after_hash(std::move(fault.error));
    if (auto problem = payload_problem()) return std::move(*problem);
    // The payload's own refusal would have come before the metadata's:
    // decrypt it to nowhere (a rare path, which derives the key again).
    CiphertextStream discard{stream.size, stream.read, [](std::span<const std::uint8_t>) -> Status { return {}; }, {}};
    auto payload = open_envelope(capsule.kdf, capsule.salt, password, *secret, capsule.payload_iv, discard, nullptr,
                                 cancel);
    if (!payload) return std::move(payload).error();
    return std::move(fault.error);
  }
  secret->clear();
  if (stream.size < 16) return after_hash(CoreError{ErrorKind::Envelope, std::string(kDecryptionFailed)});
  auto cipher = payload_cipher(keys->file_key, keys->payload_iv, false);
  if (!cipher) return after_hash(std::move(cipher).error());
  auto pumped = stream.pump(*cipher);
  if (!pumped) {
    if (cancel_requested(cancel)) return open_refusal("open cancelled");
    return after_hash(std::move(pumped).error());
  }
  if (tagged_digest(pumped->digest) != capsule.payload_hash) return hash_refusal();
  if (!pumped->authentic) return CoreError{ErrorKind::Envelope, std::string(kDecryptionFailed)};
  return OpenedCapsule{{}, std::move(keys->metadata)};
}

}  // namespace

}  // namespace lateryn
