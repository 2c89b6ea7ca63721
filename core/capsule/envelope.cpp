/*
 * Seals a payload and optional JSON metadata under a password and a random secret, and opens them
 * again, with AES-256-GCM. Both directions follow one path: the password and salt go through
 * Argon2id or PBKDF2, the result is joined to tlsecret, and HKDF turns that into one key for the
 * payload and another for the metadata. seal_with and open_with hold this path and take the
 * payload step as a callable, so the in-memory and streaming forms differ only there. open_keys
 * stops after the keys and metadata and leaves the payload to its caller, for which PayloadCipher
 * offers the cipher piece by piece. Sealed bytes are laid out as ciphertext followed by a 16-byte
 * tag, and decrypted bytes count only once that tag has matched.
 */
#include "capsule/envelope.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "crypto/argon2.hpp"
#include "lateryn/base/hex.hpp"
#include "base/pages.hpp"

namespace lateryn {
namespace {

// Length of a full GCM tag. It follows the ciphertext directly, so a sealed buffer of n bytes
// holds n - 16 bytes of payload, and one shorter than 16 cannot be valid.
constexpr std::size_t kTagSize = 16;
// GCM's own bound (2^39 - 256 bits) sits just below; OpenSSL refuses the gap.
constexpr std::uint64_t kMaxPlaintext = kMaxPayloadSize;
// The output grows by this much at a time, so that each piece's zero fill is
// still in cache when the cipher overwrites it (and OpenSSL's int lengths suffice).
constexpr std::size_t kChunk = std::size_t{256} << 10;

CoreError envelope_error(std::string message) { return {ErrorKind::Envelope, std::move(message)}; }

// Lets the smart pointer release the context on every early return. Freeing an OpenSSL cipher
// context also clears the key schedule inside it.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The same for both directions: OpenSSL's update calls share one shape.
using UpdateFn = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

using InitFn = int (*)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*);

// Readies a context for one message in either direction; init is EVP_EncryptInit_ex or
// EVP_DecryptInit_ex and fixes which.
bool start_gcm(EVP_CIPHER_CTX* ctx, InitFn init, const Key32& key, std::span<const std::uint8_t, 12> iv) {
  // The order matters: the IV length can be set only once the cipher is chosen, and the IV can be
  // read only once its length is known. Hence two init calls, the first without key or IV.
  return init(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
         init(ctx, nullptr, nullptr, key.data(), iv.data()) == 1;
}

// Appends the cipher's output for `in` to `out`, whose capacity already holds it.
bool cipher_into(EVP_CIPHER_CTX* ctx, UpdateFn update, std::span<const std::uint8_t> in,
                 std::vector<std::uint8_t>& out) {
  // Works through the input in steps of at most kChunk: 600 KiB goes as 256, 256 and 88 KiB. Empty
  // input makes no update call and succeeds.
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t take = std::min(kChunk, in.size() - done);
    const std::size_t at = out.size();
    // Stays in the same buffer only because the caller reserved the full size. A reallocation here
    // would copy what is already written and, when decrypting, leave plaintext behind in the
    // released block.
    out.resize(at + take);
    int written = 0;
    if (update(ctx, out.data() + at, &written, in.data() + done, static_cast<int>(take)) != 1) return false;
    if (static_cast<std::size_t>(written) != take) return false;  // GCM is a stream mode
    done += take;
  }
  return true;
}

// The field name goes into the message, so a caller can tell a bad salt from a bad IV or a bad
// metadata ciphertext.
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text, std::string_view field) {
  auto bytes = from_hex(text);
  if (!bytes) return envelope_error(std::string(field) + " is not valid hex");
  return std::move(*bytes);
}

// tlsecret followed by pwKey.
SecretArray<64> make_ikm(const Key32& tlsecret, const Key32& pw_key) {
  // The layout is part of the format: bytes 0 to 31 are tlsecret, bytes 32 to 63 the password key.
  // Sealing and opening both build it here, and swapping the halves would change every derived
  // key.
  SecretArray<64> ikm;
  std::copy(tlsecret.span().begin(), tlsecret.span().end(), ikm.data());
  std::copy(pw_key.span().begin(), pw_key.span().end(), ikm.data() + 32);
  return ikm;
}

// OpenSSL reads no bytes of an empty parameter but wants a pointer all the same.
const std::uint8_t* non_null(std::span<const std::uint8_t> bytes) {
  // Static, so that the returned pointer stays valid after the call.
  static constexpr std::uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

// Runs one OpenSSL key derivation by algorithm name and fills the whole of out. On false the
// content of out must not be used.
bool kdf_derive(const char* name, const OSSL_PARAM* params, Key32& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to the algorithm, so this one can go at once. The free
  // functions accept null, so a failed fetch or allocation needs no branch of its own.
  EVP_KDF_free(kdf);
  const bool derived = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return derived;
}

// An unset source counts as a failed draw instead of being called.
bool draw(const RandomSource& random, std::span<std::uint8_t> out) { return random && random(out); }

// Owners for the two HMAC objects of pbkdf2_sha256, which has several ways out.
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Iterations between looks at the cancel flag: a few milliseconds of work.
constexpr std::uint32_t kPbkdf2CheckIterations = 8192;

// Cancelled is kept apart from Failed because derive_pw_key reports them with different messages.
enum class Pbkdf2Outcome { Done, Failed, Cancelled };

// PBKDF2-HMAC-SHA256 (RFC 8018) for its one 32-byte block: T = U1 ^ ... ^ Uc,
// U1 = HMAC(P, S || 00 00 00 01), Ui = HMAC(P, U(i-1)). Spelled out rather
// than left to one OpenSSL call so that a long count can stop on request;
// the HMAC key schedule is computed once and reused by every iteration.
Pbkdf2Outcome pbkdf2_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                            std::uint32_t iterations, Key32& out, const CancelFlag* cancel) {
  // A failed fetch leaves mac null, which leaves ctx null in turn, so the single test below covers
  // both steps.
  const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  const std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  if (!ctx) return Pbkdf2Outcome::Failed;
  // OpenSSL's parameter constructor takes a non-const char pointer, which a string literal cannot
  // give. The length 0 passed with it means that OpenSSL measures the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  static constexpr std::uint8_t kFirstBlock[4] = {0, 0, 0, 1};
  Key32 u;
  std::size_t length = 0;
  // Computes U1, the only step that sees the salt and the block number. It is also the only one
  // given the password; the loop below relies on the context keeping that key.
  if (EVP_MAC_init(ctx.get(), non_null(password), password.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), non_null(salt), salt.size()) != 1 ||
      EVP_MAC_update(ctx.get(), kFirstBlock, sizeof kFirstBlock) != 1 ||
      EVP_MAC_final(ctx.get(), u.data(), &length, u.size()) != 1 || length != u.size())
    return Pbkdf2Outcome::Failed;
  // T starts as U1, which is why the loop counts from 1: a count of 1 is finished here, and a
  // count of 1000 runs 999 more rounds. A count of 0 would give the same key as 1, so the caller
  // refuses it beforehand.
  std::copy(u.span().begin(), u.span().end(), out.data());
  for (std::uint32_t i = 1; i < iterations; ++i) {
    // With 20000 iterations the flag is looked at when i is 8192 and 16384. A cancelled run leaves
    // a half-combined value in out, which derive_pw_key does not hand on.
    if (i % kPbkdf2CheckIterations == 0 && cancel_requested(cancel)) return Pbkdf2Outcome::Cancelled;
    // No key: the context starts again from the key it already holds.
    if (EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) != 1 || EVP_MAC_update(ctx.get(), u.data(), u.size()) != 1 ||
        EVP_MAC_final(ctx.get(), u.data(), &length, u.size()) != 1)
      return Pbkdf2Outcome::Failed;
    // Folds this round's U into T. u itself stays as it is, since it is the message of the next
    // round.
    for (std::size_t b = 0; b < u.size(); ++b) out.data()[b] ^= u.data()[b];
  }
  return Pbkdf2Outcome::Done;
}

}  // namespace

// Turns the password into the 32-byte password factor with the function that params names. For
// PBKDF2 the field m carries the iteration count, and t and p are not looked at; any other kind
// goes to Argon2id, which uses all three.
Result<Key32> derive_pw_key(const KdfParams& params, std::span<const std::uint8_t> password,
                            std::span<const std::uint8_t> salt, const CancelFlag* cancel) {
  Key32 key;
  if (params.kind == KdfKind::Pbkdf2) {
    // RFC 8018 needs at least one iteration; capsules demand far more.
    if (params.m == 0) return envelope_error("pbkdf2 params: iteration count must be positive");
    switch (pbkdf2_sha256(password, salt, params.m, key, cancel)) {
      case Pbkdf2Outcome::Done: return key;
      case Pbkdf2Outcome::Cancelled: return envelope_error(std::string(kDerivationCancelled));
      case Pbkdf2Outcome::Failed: break;
    }
    return envelope_error("pbkdf2: derivation failed");
  }
  auto done = argon2id({params.m, params.t, params.p}, {password, salt}, key.span(), cancel);
  if (!done) {
    // Cancellation is tested first, so that both functions report it with the same text. The
    // prefix then tells unusable parameters from a derivation that went wrong.
    const auto& failure = done.error();
    if (failure.cancelled) return envelope_error(std::string(kDerivationCancelled));
    return envelope_error((failure.bad_params ? "argon2 params: " : "argon2: ") + failure.reason);
  }
  return key;
}

// Derives one 32-byte key from the joined secrets. Salt and ikm are the same for the payload and
// the metadata; only info differs, and that alone makes the two keys independent.
Key32 combine_keys(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm, std::string_view info) {
  Key32 key;
  char digest[] = "SHA256";
  // The constructors take non-const pointers although the derivation only reads through them,
  // hence the casts. Nothing is copied here, so the spans must stay alive until kdf_derive
  // returns.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(non_null(ikm)), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(non_null(salt)), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // HKDF-SHA256 with a 32-byte output fails only when OpenSSL cannot allocate
  // or lacks its default provider. There is no key to hand out then, and a
  // made-up one would encrypt data nobody can recover.
  if (!kdf_derive(OSSL_KDF_NAME_HKDF, params, key)) std::abort();
  return key;
}

// Returns ciphertext and tag in one buffer: 100 bytes of plaintext give 116, with the tag at
// offsets 100 to 115. Empty plaintext is allowed and gives the tag alone. A key and IV pair must
// not serve two different plaintexts, since GCM loses both secrecy and authenticity then.
Result<std::vector<std::uint8_t>> aead_encrypt(const Key32& key, std::span<const std::uint8_t, 12> iv,
                                               std::span<const std::uint8_t> plaintext) {
  const auto failed = [] { return envelope_error("encryption failed"); };
  if (plaintext.size() > kMaxPlaintext) return failed();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !start_gcm(ctx.get(), EVP_EncryptInit_ex, key, iv)) return failed();
  std::vector<std::uint8_t> out;
  out.reserve(plaintext.size() + kTagSize);  // the one allocation
  // Comes before the first write: reserving leaves the memory untouched, and the hint is meant for
  // pages that have not been faulted in yet.
  prefer_huge_pages(out.data(), out.capacity());
  if (!cipher_into(ctx.get(), EVP_EncryptUpdate, plaintext, out)) return failed();
  // Makes room for the tag within the reserved capacity, so nothing moves.
  out.resize(plaintext.size() + kTagSize);
  int final_len = 0;
  // The final call computes the tag and must come before the tag is fetched. GCM holds back no
  // partial block, so any final output would mean that the lengths are off.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plaintext.size()) != 1)
    return failed();
  return out;
}

// Decrypts into a new buffer and leaves the input as it was; open_with and open_keys use it for
// the metadata. A wrong key, altered bytes and a wrong length all give the same message, whereas a
// wrong IV size has its own.
Result<std::vector<std::uint8_t>> aead_decrypt(const Key32& key, std::span<const std::uint8_t> iv,
                                               std::span<const std::uint8_t> ciphertext_and_tag) {
  const auto failed = [] { return envelope_error(std::string(kDecryptionFailed)); };
  if (iv.size() != 12) return envelope_error("IV must be 12 bytes");
  // The lower bound is tested first because the subtraction after it is unsigned and would wrap
  // for fewer than 16 bytes. Exactly 16 bytes is an empty message with its tag.
  if (ciphertext_and_tag.size() < kTagSize || ciphertext_and_tag.size() - kTagSize > kMaxPlaintext) return failed();
  const std::size_t body = ciphertext_and_tag.size() - kTagSize;
  // OpenSSL wants a writable tag buffer.
  std::uint8_t tag[kTagSize];
  std::copy(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(body), ciphertext_and_tag.end(), tag);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !start_gcm(ctx.get(), EVP_DecryptInit_ex, key, iv.first<12>())) return failed();
  std::vector<std::uint8_t> out;
  out.reserve(body);  // the one allocation
  prefer_huge_pages(out.data(), out.capacity());
  // The final call compares the tags in constant time; it writes no bytes in GCM.
  std::uint8_t no_output[1];
  int final_len = 0;
  // The plaintext is already complete in out before the tag is compared. The expected tag has to
  // be set before the final call, which is what compares it.
  if (!cipher_into(ctx.get(), EVP_DecryptUpdate, ciphertext_and_tag.first(body), out) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), no_output, &final_len) != 1 || final_len != 0) {
    wipe(out);  // unauthenticated plaintext never leaves
    return failed();
  }
  return out;
}

// Turns ciphertext and tag in data into plaintext in the same buffer, so a large payload needs no
// second block. On every refusal, a wrong IV size included, data comes back empty: the ciphertext
// is lost too, and a caller who wants to try again needs a copy.
Status aead_decrypt_in_place(const Key32& key, std::span<const std::uint8_t> iv, std::vector<std::uint8_t>& data) {
  const auto refuse = [&data](std::string_view message) {
    wipe(data);  // unauthenticated plaintext never leaves
    data.clear();
    return envelope_error(std::string(message));
  };
  const auto failed = [&refuse] { return refuse(kDecryptionFailed); };
  if (iv.size() != 12) return refuse("IV must be 12 bytes");
  if (data.size() < kTagSize || data.size() - kTagSize > kMaxPlaintext) return failed();
  const std::size_t body = data.size() - kTagSize;
  // OpenSSL wants a writable tag buffer.
  std::uint8_t tag[kTagSize];
  // Copied out before decryption; the local copy is what OpenSSL gets to compare.
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(body), data.end(), tag);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !start_gcm(ctx.get(), EVP_DecryptInit_ex, key, iv.first<12>())) return failed();
  // GCM may write its output over its input (OpenSSL allows out == in).
  for (std::size_t done = 0; done < body;) {
    const std::size_t take = std::min(kChunk, body - done);
    int written = 0;
    // Input and output are exactly the same address, not merely overlapping, and as many bytes
    // come out as went in, so no unread ciphertext is overwritten.
    if (EVP_DecryptUpdate(ctx.get(), data.data() + done, &written, data.data() + done, static_cast<int>(take)) != 1 ||
        static_cast<std::size_t>(written) != take)
      return failed();
    done += take;
  }
  // The final call compares the tags in constant time; it writes no bytes in GCM.
  std::uint8_t no_output[1];
  int final_len = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), no_output, &final_len) != 1 || final_len != 0)
    return failed();
  data.resize(body);  // drops the tag; the buffer keeps its place
  return {};
}

// The direction is kept beside the context so that finish and verify can refuse to run on a cipher
// set up the other way.
struct PayloadCipher::State {
  CipherCtx ctx;
  bool encrypt = true;
};

// The special members are defined here, where State is complete, because unique_ptr needs the full
// type to destroy it. A moved-from cipher has no state left, and the methods below use state_
// without a test, so it may only be destroyed or assigned to.
PayloadCipher::PayloadCipher(std::unique_ptr<State> state) : state_(std::move(state)) {}
PayloadCipher::~PayloadCipher() = default;
PayloadCipher::PayloadCipher(PayloadCipher&&) noexcept = default;
PayloadCipher& PayloadCipher::operator=(PayloadCipher&&) noexcept = default;

// Encrypts or decrypts the next stretch of the payload. GCM's counter runs on from call to call,
// so the pieces must come in payload order, though their sizes are free. After false the position
// in the stream is unknown and the cipher cannot be continued.
bool PayloadCipher::update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() != in.size()) return false;
  const UpdateFn update = state_->encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t take = std::min(kChunk, in.size() - done);
    int written = 0;
    if (update(state_->ctx.get(), out.data() + done, &written, in.data() + done, static_cast<int>(take)) != 1 ||
        static_cast<std::size_t>(written) != take)
      return false;
    done += take;
  }
  return true;
}

// Ends an encryption and writes the tag, after the last update. On a decrypting cipher it returns
// false without touching the context.
bool PayloadCipher::finish(std::span<std::uint8_t, 16> tag) {
  int final_len = 0;
  return state_->encrypt && EVP_EncryptFinal_ex(state_->ctx.get(), tag.data(), &final_len) == 1 && final_len == 0 &&
         EVP_CIPHER_CTX_ctrl(state_->ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
}

// Ends a decryption. Until it returns true, whatever update has produced is unauthenticated and
// must not be relied on; on an encrypting cipher it returns false at once.
bool PayloadCipher::verify(std::span<const std::uint8_t, 16> tag) {
  // OpenSSL wants a writable tag buffer.
  std::uint8_t expected[kTagSize];
  std::copy(tag.begin(), tag.end(), expected);
  // The final call compares the tags in constant time; it writes no bytes in GCM.
  std::uint8_t no_output[1];
  int final_len = 0;
  return !state_->encrypt && EVP_CIPHER_CTX_ctrl(state_->ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, expected) == 1 &&
         EVP_DecryptFinal_ex(state_->ctx.get(), no_output, &final_len) == 1 && final_len == 0;
}

// Builds a cipher ready for its first update, with the IV size checked here so that the fixed-size
// view of 12 bytes can be taken.
Result<PayloadCipher> payload_cipher(const Key32& key, std::span<const std::uint8_t> iv, bool encrypt) {
  const auto failed = [encrypt] {
    return envelope_error(encrypt ? std::string("encryption failed") : std::string(kDecryptionFailed));
  };
  if (iv.size() != 12) return envelope_error("IV must be 12 bytes");
  auto state = std::make_unique<PayloadCipher::State>();
  state->encrypt = encrypt;
  state->ctx.reset(EVP_CIPHER_CTX_new());
  if (!state->ctx || !start_gcm(state->ctx.get(), encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex, key, iv.first<12>()))
    return failed();
  return PayloadCipher(std::move(state));
}

namespace {

// Plaintext is read and encrypted a piece of this size at a time.
constexpr std::size_t kStreamPiece = std::size_t{1} << 20;

// AES-256-GCM over a stream: each piece is read, encrypted, hashed and
// handed on before the next is read, so memory stays at two pieces.
Result<Sha256Digest> encrypt_stream(const Key32& key, const Iv& iv, PayloadStream& stream, const CancelFlag* cancel) {
  // One wording for whatever OpenSSL refuses here; errors from the stream's own read and write are
  // passed on unchanged.
  const auto failed = [] { return envelope_error("encryption failed"); };
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !start_gcm(ctx.get(), EVP_EncryptInit_ex, key, iv)) return failed();
  // A payload smaller than a piece gets a buffer of just its size.
  SecretBytes plain(static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPiece, stream.size)));
  // At least 16 bytes, because the tag is fetched into this buffer as well: a 5-byte payload has 5
  // bytes in plain but 16 here.
  std::vector<std::uint8_t> out(std::max(plain.size(), kTagSize));
  Sha256Hasher hasher;
  // An empty payload skips the loop, and the stream then receives only the tag.
  for (std::uint64_t done = 0; done < stream.size;) {
    if (cancel_requested(cancel)) return envelope_error(std::string(kEncryptionCancelled));
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(plain.size(), stream.size - done));
    if (Status read = stream.read(plain.span().first(take)); !read) return std::move(read).error();
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(), static_cast<int>(take)) != 1 ||
        static_cast<std::size_t>(written) != take) {
      return failed();
    }
    const std::span<const std::uint8_t> piece(out.data(), take);
    // The digest covers the ciphertext, not the plaintext, in the order in which it is written.
    hasher.update(piece);
    if (Status wrote = stream.write(piece); !wrote) return std::move(wrote).error();
    done += take;
  }
  int final_len = 0;
  // The last piece has been hashed and written by now, so the tag may overwrite the buffer.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data(), &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data()) != 1) {
    return failed();
  }
  const std::span<const std::uint8_t> tag(out.data(), kTagSize);
  // The tag belongs to the digest, which therefore equals a SHA-256 over the sealed bytes as a
  // whole.
  hasher.update(tag);
  if (Status wrote = stream.write(tag); !wrote) return std::move(wrote).error();
  return hasher.finish();
}

// Both forms of sealing: draws, key derivation, the payload (by `encrypt`,
// given the file key and IV) and the metadata.
template <class EncryptPayload>
Result<SealedEnvelope> seal_with(std::span<const std::uint8_t> password, const JsonValue* metadata,
                                 const RandomSource& random, const CancelFlag* cancel, EncryptPayload&& encrypt) {
  // Refused before any random bytes are drawn. The opening side makes no such test.
  if (password.empty()) return envelope_error("password is required (password factor)");

  SealedEnvelope sealed;
  // The order of the draws is fixed: secret, salt, payload IV, then the metadata IV if there is
  // metadata. With a source that replays set bytes, another order would give another envelope.
  if (!draw(random, sealed.tlsecret.span()) || !draw(random, sealed.salt) || !draw(random, sealed.payload_iv))
    return envelope_error("random source failed");

  // Opening works only with these same costs and this salt. Nothing here copies the costs into the
  // result, so the caller has to record them.
  auto pw_key = derive_pw_key({KdfKind::Argon2id, 65536, 3, 1}, password, sealed.salt, cancel);
  if (!pw_key) return std::move(pw_key).error();
  const SecretArray<64> ikm = make_ikm(sealed.tlsecret, *pw_key);
  {
    // Scoped to the payload step, so the file key does not outlive its use.
    const Key32 file_key = combine_keys(sealed.salt, ikm.span(), kFileKeyInfo);
    if (Status done = encrypt(file_key, sealed); !done) return std::move(done).error();
  }

  if (metadata != nullptr) {
    // Drawn only when there is metadata, so an envelope without it takes nothing more from the
    // source.
    Iv meta_iv;
    if (!draw(random, meta_iv)) return envelope_error("random source failed");
    const Key32 meta_key = combine_keys(sealed.salt, ikm.span(), kMetaKeyInfo);
    std::string text = write_compact_json(*metadata);
    // The reader refuses malformed UTF-8, so such metadata would lock the
    // whole capsule for good; refuse it now, while the caller can fix it.
    if (!is_valid_utf8(text)) {
      wipe(text);
      return envelope_error("meta serialization: text is not valid UTF-8");
    }
    auto ciphertext = aead_encrypt(meta_key, meta_iv, as_bytes(text));
    // Wiped before the result is looked at, so the metadata text does not linger after a failure
    // either.
    wipe(text);
    if (!ciphertext) return std::move(ciphertext).error();
    // Set together and only after encryption succeeded, so the IV never appears without its
    // ciphertext.
    sealed.meta_iv = meta_iv;
    sealed.meta_ciphertext = std::move(*ciphertext);
  }
  return sealed;
}

}  // namespace

// In-memory form: the ciphertext and tag end up in the result, and streamed_digest is left alone.
Result<SealedEnvelope> seal_envelope(std::span<const std::uint8_t> password, std::span<const std::uint8_t> payload,
                                     const JsonValue* metadata, const RandomSource& random,
                                     const CancelFlag* cancel) {
  return seal_with(password, metadata, random, cancel, [&](const Key32& key, SealedEnvelope& sealed) -> Status {
    auto ciphertext = aead_encrypt(key, sealed.payload_iv, payload);
    if (!ciphertext) return std::move(ciphertext).error();
    sealed.payload_ciphertext = std::move(*ciphertext);
    return {};
  });
}

// Streaming form: the ciphertext goes to the stream and the result keeps only its digest. After an
// error the stream may already have received part of the output, which the caller must throw away.
Result<SealedEnvelope> seal_envelope(std::span<const std::uint8_t> password, PayloadStream& stream,
                                     const JsonValue* metadata, const RandomSource& random,
                                     const CancelFlag* cancel) {
  // Refused before the derivation: a payload past the limit never gets a key.
  if (stream.size > kMaxPayloadSize) return envelope_error("payload exceeds AES-GCM's limit of 2^36 - 32 bytes");
  return seal_with(password, metadata, random, cancel, [&](const Key32& key, SealedEnvelope& sealed) -> Status {
    // A stream with a pump moves the payload itself: it gets a cipher set up for encryption and
    // must report the digest. The cancel flag is not passed to it, so here the flag covers only
    // the key derivation.
    if (stream.pump) {
      auto cipher = payload_cipher(key, sealed.payload_iv, true);
      if (!cipher) return std::move(cipher).error();
      auto digest = stream.pump(*cipher);
      if (!digest) return std::move(digest).error();
      sealed.streamed_digest = *digest;
      return {};
    }
    auto digest = encrypt_stream(key, sealed.payload_iv, stream, cancel);
    if (!digest) return std::move(digest).error();
    sealed.streamed_digest = *digest;
    return {};
  });
}

// For callers who must keep their ciphertext: decryption works in place, so it runs on a copy. The
// temporary vector also selects the overload that takes ownership; passing the span on would call
// this function again.
Result<OpenedEnvelope> open_envelope(const KdfParams& kdf, std::string_view salt_hex,
                                     std::span<const std::uint8_t> password, const Key32& tlsecret,
                                     std::string_view payload_iv_hex,
                                     std::span<const std::uint8_t> payload_ciphertext,
                                     const MetaEncBlock* meta_enc, const CancelFlag* cancel) {
  return open_envelope(kdf, salt_hex, password, tlsecret, payload_iv_hex,
                       std::vector<std::uint8_t>(payload_ciphertext.begin(), payload_ciphertext.end()), meta_enc,
                       cancel);
}

namespace {

// Both forms of opening: key derivation, the payload (by `decrypt`, given the
// file key and IV) and the metadata. A failure after the payload discards it.
template <class DecryptPayload>
Result<OpenedEnvelope> open_with(const KdfParams& kdf, std::string_view salt_hex, std::span<const std::uint8_t> password,
                                 const Key32& tlsecret, std::string_view payload_iv_hex, const MetaEncBlock* meta_enc,
                                 const CancelFlag* cancel, DecryptPayload&& decrypt) {
  // Faults surface in a fixed order: salt, derivation, payload IV, payload, metadata. A malformed
  // payload IV is thus reported only after the costly derivation.
  auto salt = decode_hex(salt_hex, "salt");
  if (!salt) return std::move(salt).error();
  auto pw_key = derive_pw_key(kdf, password, *salt, cancel);
  if (!pw_key) return std::move(pw_key).error();
  const SecretArray<64> ikm = make_ikm(tlsecret, *pw_key);

  OpenedEnvelope opened;
  {
    const Key32 file_key = combine_keys(*salt, ikm.span(), kFileKeyInfo);
    auto iv = decode_hex(payload_iv_hex, "iv");
    if (!iv) return std::move(iv).error();
    // The payload step checks the IV's size itself, since decode_hex accepts any length.
    if (Status done = decrypt(file_key, *iv, opened); !done) return std::move(done).error();
  }

  if (meta_enc != nullptr) {
    // Any failure here discards the payload too: the capsule opens whole or not at all.
    auto fail = [&opened](std::string message) -> Result<OpenedEnvelope> {
      // In the streaming form plaintext is empty here, as the bytes have already gone to the
      // stream. An error from there means that the receiver must discard them.
      wipe(opened.plaintext);
      return envelope_error(std::move(message));
    };
    const Key32 meta_key = combine_keys(*salt, ikm.span(), kMetaKeyInfo);
    auto iv = decode_hex(meta_enc->iv, "metaEnc.iv");
    if (!iv) return fail(iv.error().message);
    auto ct = decode_hex(meta_enc->ct, "metaEnc.ct");
    if (!ct) return fail(ct.error().message);
    auto text = aead_decrypt(meta_key, *iv, *ct);
    if (!text) return fail(text.error().message);
    auto parsed = parse_json(as_text(*text));
    // parse_json is done with the text by now, and wiping before the check covers the failing case
    // too.
    wipe(*text);
    if (!parsed) return fail("decrypted metadata is not valid JSON");
    opened.metadata = std::move(*parsed);
  }
  return opened;
}

// AES-256-GCM decryption of a stream: pieces are read, decrypted and handed
// on; the tag, read last, decides whether any of it counts.
Status decrypt_stream(const Key32& key, std::span<const std::uint8_t> iv, CiphertextStream& stream,
                      const CancelFlag* cancel) {
  const auto failed = [] { return envelope_error(std::string(kDecryptionFailed)); };
  if (iv.size() != 12) return envelope_error("IV must be 12 bytes");
  // Unsigned sizes again: the test against 16 must come before the subtraction.
  if (stream.size < kTagSize || stream.size - kTagSize > kMaxPlaintext) return failed();
  const std::uint64_t body = stream.size - kTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !start_gcm(ctx.get(), EVP_DecryptInit_ex, key, iv.first<12>())) return failed();
  const auto piece_size = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPiece, body));
  // Never below 16 bytes, because the tag is read into it at the end, even when the body is
  // shorter or empty.
  std::vector<std::uint8_t> in(std::max<std::size_t>(piece_size, kTagSize));
  SecretBytes out(piece_size);
  // A stream of 2,500,016 bytes has a body of 2,500,000, read as two pieces of 1,048,576 and one
  // of 402,848. The tag is then read from offset 2,500,000.
  for (std::uint64_t done = 0; done < body;) {
    if (cancel_requested(cancel)) return envelope_error(std::string(kDecryptionCancelled));
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, body - done));
    if (Status read = stream.read(done, std::span(in).first(take)); !read) return std::move(read).error();
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(take)) != 1 ||
        static_cast<std::size_t>(written) != take) {
      return failed();
    }
    // Plaintext leaves before the tag has been checked. The receiver must treat it as provisional
    // until the whole opening succeeds, metadata included.
    if (Status wrote = stream.write(out.span().first(take)); !wrote) return std::move(wrote).error();
    done += take;
  }
  if (Status read = stream.read(body, std::span(in).first(kTagSize)); !read) return std::move(read).error();
  // The final call compares the tags in constant time; it writes no bytes in GCM.
  std::uint8_t no_output[1];
  int final_len = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, in.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), no_output, &final_len) != 1 || final_len != 0) {
    return failed();
  }
  return {};
}

}  // namespace

// Takes over the caller's buffer and decrypts within it, without a second copy of the payload.
Result<OpenedEnvelope> open_envelope(const KdfParams& kdf, std::string_view salt_hex,
                                     std::span<const std::uint8_t> password, const Key32& tlsecret,
                                     std::string_view payload_iv_hex, std::vector<std::uint8_t>&& payload_ciphertext,
                                     const MetaEncBlock* meta_enc, const CancelFlag* cancel) {
  return open_with(kdf, salt_hex, password, tlsecret, payload_iv_hex, meta_enc, cancel,
                   [&](const Key32& key, std::span<const std::uint8_t> iv, OpenedEnvelope& opened) {
                     // The buffer is moved only when the payload step is reached. If the salt, the
                     // derivation or the IV's hex fails first, the caller still has the
                     // ciphertext; from here on a failure destroys it.
                     opened.plaintext = std::move(payload_ciphertext);
                     return aead_decrypt_in_place(key, iv, opened.plaintext);
                   });
}

// The plaintext goes to the stream, and the result carries only the metadata.
Result<OpenedEnvelope> open_envelope(const KdfParams& kdf, std::string_view salt_hex,
                                     std::span<const std::uint8_t> password, const Key32& tlsecret,
                                     std::string_view payload_iv_hex, CiphertextStream& stream,
                                     const MetaEncBlock* meta_enc, const CancelFlag* cancel) {
  return open_with(kdf, salt_hex, password, tlsecret, payload_iv_hex, meta_enc, cancel,
                   [&](const Key32& key, std::span<const std::uint8_t> iv, OpenedEnvelope&) {
                     return decrypt_stream(key, iv, stream, cancel);
                   });
}

// Derives what is needed to decrypt the payload elsewhere and opens the metadata at once. The
// payload is not examined, so without metadata a wrong password still succeeds here and shows only
// when the payload's tag is checked.
Expected<OpeningKeys, OpeningFault> open_keys(const KdfParams& kdf, std::string_view salt_hex,
                                              std::span<const std::uint8_t> password, const Key32& tlsecret,
                                              std::string_view payload_iv_hex, const MetaEncBlock* meta_enc,
                                              const CancelFlag* cancel) {
  // The flag tells the stages apart: false for salt, derivation and IV faults, true for metadata
  // faults. open_with reports the latter only after the payload has opened, so a caller can use
  // the flag to keep that order.
  const auto before = [](CoreError error) { return OpeningFault{std::move(error), false}; };
  auto salt = decode_hex(salt_hex, "salt");
  if (!salt) return before(std::move(salt).error());
  auto pw_key = derive_pw_key(kdf, password, *salt, cancel);
  if (!pw_key) return before(std::move(pw_key).error());
  const SecretArray<64> ikm = make_ikm(tlsecret, *pw_key);

  OpeningKeys keys;
  keys.file_key = combine_keys(*salt, ikm.span(), kFileKeyInfo);
  auto iv = decode_hex(payload_iv_hex, "iv");
  if (!iv) return before(std::move(iv).error());
  // Checked before the copy below, which writes as many bytes as were decoded into a fixed-size
  // IV.
  if (iv->size() != 12) return before(envelope_error("IV must be 12 bytes"));
  std::copy(iv->begin(), iv->end(), keys.payload_iv.begin());

  if (meta_enc != nullptr) {
    const auto fail = [](std::string message) { return OpeningFault{envelope_error(std::move(message)), true}; };
    const Key32 meta_key = combine_keys(*salt, ikm.span(), kMetaKeyInfo);
    auto meta_iv = decode_hex(meta_enc->iv, "metaEnc.iv");
    if (!meta_iv) return fail(meta_iv.error().message);
    auto ct = decode_hex(meta_enc->ct, "metaEnc.ct");
    if (!ct) return fail(ct.error().message);
    // The first point at which a wrong password or secret can be noticed. It gives the same
    // message as damaged metadata.
    auto text = aead_decrypt(meta_key, *meta_iv, *ct);
    if (!text) return fail(text.error().message);
    auto parsed = parse_json(as_text(*text));
    wipe(*text);
    if (!parsed) return fail("decrypted metadata is not valid JSON");
    keys.metadata = std::move(*parsed);
  }
  return keys;
}

}  // namespace lateryn
