/*
 * Seals a payload and optional metadata under a password plus a random secret, and opens them
 * again. The password is stretched into a key, joined with the secret, and fed to HKDF, which
 * yields one AES-256-GCM key for the payload and another for the metadata, told apart by their
 * info strings. Sealing and opening must agree on the salt, the KDF parameters, the order of the
 * joined keys and the info strings, or the tag check fails. Failures are returned as envelope
 * errors, except for a failed HKDF, which ends the process.
 */
#include "core/envelope.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/argon2.hpp"
#include "core/hex.hpp"
#include "core/pages.hpp"

namespace lateryn {
namespace {

// The tag sits directly behind the ciphertext, so sealed data is 16 bytes longer than its
// plaintext.
constexpr std::size_t kTagSize = 16;
// GCM's own bound (2^39 - 256 bits) sits just below; OpenSSL refuses the gap.
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;
// The output grows by this much at a time, so that each piece's zero fill is
// still in cache when the cipher overwrites it (and OpenSSL's int lengths suffice).
constexpr std::size_t kChunk = std::size_t{256} << 10;

constexpr std::string_view kDecryptionFailed = "decryption failed (wrong password or corrupted data)";

CoreError envelope_error(std::string message) { return {ErrorKind::Envelope, std::move(message)}; }

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The same for both directions: OpenSSL's update calls share one shape.
using UpdateFn = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

using InitFn = int (*)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*);

bool start_gcm(EVP_CIPHER_CTX* ctx, InitFn init, const Key32& key, std::span<const std::uint8_t, 12> iv) {
  // The order matters: the cipher is chosen first, then the IV length is set, and only then are
  // key and IV given, because the IV is read at the length in force at that moment.
  return init(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
         init(ctx, nullptr, nullptr, key.data(), iv.data()) == 1;
}

// Appends the cipher's output for `in` to `out`, whose capacity already holds it.
bool cipher_into(EVP_CIPHER_CTX* ctx, UpdateFn update, std::span<const std::uint8_t> in,
                 std::vector<std::uint8_t>& out) {
  // A 600 KiB input goes through as pieces of 256, 256 and 88 KiB; an empty one skips the loop and
  // succeeds. On failure `out` keeps what was written so far, so a caller that decrypts has to
  // wipe it.
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t take = std::min(kChunk, in.size() - done);
    const std::size_t at = out.size();
    // Stays within the reserved capacity, so the buffer never moves. Were it to move while
    // decrypting, a copy of the plaintext would be left unwiped in freed memory.
    out.resize(at + take);
    int written = 0;
    if (update(ctx, out.data() + at, &written, in.data() + done, static_cast<int>(take)) != 1) return false;
    if (static_cast<std::size_t>(written) != take) return false;  // GCM is a stream mode
    done += take;
  }
  return true;
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text, std::string_view field) {
  auto bytes = from_hex(text);
  if (!bytes) return envelope_error(std::string(field) + " is not valid hex");
  return std::move(*bytes);
}

// tlsecret followed by pwKey.
SecretArray<64> make_ikm(const Key32& tlsecret, const Key32& pw_key) {
  // Bytes 0-31 hold tlsecret and 32-63 the password key. Swapping them would change the derived
  // keys and make existing envelopes unreadable.
  SecretArray<64> ikm;
  std::copy(tlsecret.span().begin(), tlsecret.span().end(), ikm.data());
  std::copy(pw_key.span().begin(), pw_key.span().end(), ikm.data() + 32);
  return ikm;
}

// OpenSSL reads no bytes of an empty parameter but wants a pointer all the same.
const std::uint8_t* non_null(std::span<const std::uint8_t> bytes) {
  // Static, so that the address stays valid after the return.
  static constexpr std::uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

bool kdf_derive(const char* name, const OSSL_PARAM* params, Key32& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once. Both free
  // calls accept null, which lets the failure paths share the same lines.
  EVP_KDF_free(kdf);
  const bool derived = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return derived;
}

// Calling an empty std::function would throw, so a missing source is turned into an ordinary
// failure.
bool draw(const RandomSource& random, std::span<std::uint8_t> out) { return random && random(out); }

}  // namespace

Result<Key32> derive_pw_key(const KdfParams& params, std::span<const std::uint8_t> password,
                            std::span<const std::uint8_t> salt) {
  Key32 key;
  if (params.kind == KdfKind::Pbkdf2) {
    // RFC 8018 needs at least one iteration; capsules demand far more.
    if (params.m == 0) return envelope_error("pbkdf2 params: iteration count must be positive");
    // OSSL_PARAM stores pointers, not values: this variable, the flag and the digest name must
    // live until the derivation has run. For PBKDF2 the `m` field carries the iteration count, and
    // `t` and `p` are ignored.
    std::uint64_t iterations = params.m;
    int no_lower_bounds = 1;  // the capsule's own floor applies, not SP 800-132's
    char digest[] = "SHA256";
    const OSSL_PARAM kdf_params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<std::uint8_t*>(non_null(password)),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(non_null(salt)),
                                          salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &no_lower_bounds),
        OSSL_PARAM_construct_end(),
    };
    if (!kdf_derive(OSSL_KDF_NAME_PBKDF2, kdf_params, key)) return envelope_error("pbkdf2: derivation failed");
    return key;
  }
  // Reached for any kind other than Pbkdf2. The key is written in place; if this fails, its
  // destructor wipes whatever was written.
  auto done = argon2id({params.m, params.t, params.p}, {password, salt}, key.span());
  if (!done) {
    const auto& failure = done.error();
    return envelope_error((failure.bad_params ? "argon2 params: " : "argon2: ") + failure.reason);
  }
  return key;
}

Key32 combine_keys(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm, std::string_view info) {
  Key32 key;
  char digest[] = "SHA256";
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

Result<std::vector<std::uint8_t>> aead_encrypt(const Key32& key, std::span<const std::uint8_t, 12> iv,
                                               std::span<const std::uint8_t> plaintext) {
  const auto failed = [] { return envelope_error("encryption failed"); };
  // Checked before anything is allocated. The bound is 68719476736 bytes, 32 more than GCM itself
  // permits.
  if (plaintext.size() > kMaxPlaintext) return failed();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !start_gcm(ctx.get(), EVP_EncryptInit_ex, key, iv)) return failed();
  std::vector<std::uint8_t> out;
  out.reserve(plaintext.size() + kTagSize);  // the one allocation
  prefer_huge_pages(out.data(), out.capacity());
  if (!cipher_into(ctx.get(), EVP_EncryptUpdate, plaintext, out)) return failed();
  // Makes room for the tag: a 100-byte plaintext gives 116 bytes, with the tag at offsets 100 to
  // 115. The tag can be read only after the final call has completed it.
  out.resize(plaintext.size() + kTagSize);
  int final_len = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plaintext.size()) != 1)
    return failed();
  return out;
}

Result<std::vector<std::uint8_t>> aead_decrypt(const Key32& key, std::span<const std::uint8_t> iv,
                                               std::span<const std::uint8_t> ciphertext_and_tag) {
  const auto failed = [] { return envelope_error(std::string(kDecryptionFailed)); };
  // Must come before iv.first<12>() below, which requires at least 12 bytes.
  if (iv.size() != 12) return envelope_error("IV must be 12 bytes");
  // The size test comes first because the subtraction is unsigned: 10 - 16 would wrap to a huge
  // number. Input too short for a tag gets the same message as a wrong password.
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
  // The expected tag has to be set before the final call, which checks it. Until that call
  // succeeds, the bytes in `out` are unverified.
  if (!cipher_into(ctx.get(), EVP_DecryptUpdate, ciphertext_and_tag.first(body), out) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), no_output, &final_len) != 1 || final_len != 0) {
    wipe(out);  // unauthenticated plaintext never leaves
    return failed();
  }
  return out;
}

Result<SealedEnvelope> seal_envelope(std::span<const std::uint8_t> password, std::span<const std::uint8_t> payload,
                                     const JsonValue* metadata, const RandomSource& random) {
  if (password.empty()) return envelope_error("password is required (password factor)");

  SealedEnvelope sealed;
  // The draws happen in this order: tlsecret, salt, payload IV, then the metadata IV if there is
  // metadata. Tests that observe the source depend on it.
  if (!draw(random, sealed.tlsecret.span()) || !draw(random, sealed.salt) || !draw(random, sealed.payload_iv))
    return envelope_error("random source failed");

  // These parameters are fixed here, whereas open_envelope takes them from its caller, who must
  // pass the same ones to arrive at the same key.
  auto pw_key = derive_pw_key({KdfKind::Argon2id, 65536, 3, 1}, password, sealed.salt);
  if (!pw_key) return std::move(pw_key).error();
  const SecretArray<64> ikm = make_ikm(sealed.tlsecret, *pw_key);
  {
    // The inner scope wipes this key as soon as the payload is encrypted, before the metadata is
    // handled.
    const Key32 file_key = combine_keys(sealed.salt, ikm.span(), kFileKeyInfo);
    auto ciphertext = aead_encrypt(file_key, sealed.payload_iv, payload);
    if (!ciphertext) return std::move(ciphertext).error();
    sealed.payload_ciphertext = std::move(*ciphertext);
  }

  if (metadata != nullptr) {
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
    // Wiped before the result is examined, so that the plaintext metadata is cleared on failure as
    // well.
    wipe(text);
    if (!ciphertext) return std::move(ciphertext).error();
    sealed.meta_iv = meta_iv;
    sealed.meta_ciphertext = std::move(*ciphertext);
  }
  return sealed;
}

Result<OpenedEnvelope> open_envelope(const KdfParams& kdf, std::string_view salt_hex,
                                     std::span<const std::uint8_t> password, const Key32& tlsecret,
                                     std::string_view payload_iv_hex,
                                     std::span<const std::uint8_t> payload_ciphertext,
                                     const MetaEncBlock* meta_enc) {
  auto salt = decode_hex(salt_hex, "salt");
  if (!salt) return std::move(salt).error();
  auto pw_key = derive_pw_key(kdf, password, *salt);
  if (!pw_key) return std::move(pw_key).error();
  // Built exactly as in seal_envelope. A wrong password is not noticed here; it gives a different
  // key, and the tag check in aead_decrypt then fails.
  const SecretArray<64> ikm = make_ikm(tlsecret, *pw_key);

  OpenedEnvelope opened;
  {
    const Key32 file_key = combine_keys(*salt, ikm.span(), kFileKeyInfo);
    auto iv = decode_hex(payload_iv_hex, "iv");
    if (!iv) return std::move(iv).error();
    auto plaintext = aead_decrypt(file_key, *iv, payload_ciphertext);
    if (!plaintext) return std::move(plaintext).error();
    opened.plaintext = std::move(*plaintext);
  }

  if (meta_enc != nullptr) {
    // Any failure here discards the payload too: the capsule opens whole or not at all.
    auto fail = [&opened](std::string message) -> Result<OpenedEnvelope> {
      // The payload is already decrypted at this point, so it is wiped explicitly before the error
      // goes out.
      wipe(opened.plaintext);
      return envelope_error(std::move(message));
    };
    const Key32 meta_key = combine_keys(*salt, ikm.span(), kMetaKeyInfo);
    auto iv = decode_hex(meta_enc->iv, "metaEnc.iv");
    // Only the message is passed on. The kind is not lost, since decode_hex and aead_decrypt
    // report Envelope errors too, as does `fail`.
    if (!iv) return fail(iv.error().message);
    auto ct = decode_hex(meta_enc->ct, "metaEnc.ct");
    if (!ct) return fail(ct.error().message);
    auto text = aead_decrypt(meta_key, *iv, *ct);
    if (!text) return fail(text.error().message);
    auto parsed = parse_json(as_text(*text));
    // The parser reads straight from this buffer, so the wipe has to wait until it is done, but it
    // comes before the check so that malformed text is cleared too.
    wipe(*text);
    if (!parsed) return fail("decrypted metadata is not valid JSON");
    opened.metadata = std::move(*parsed);
  }
  return opened;
}

}  // namespace lateryn
