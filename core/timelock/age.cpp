// age v1 encryption and decryption: header MAC, payload key and the STREAM
// of ChaCha20-Poly1305 chunks.

#include "timelock/age.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

#include "base/base64.hpp"
#include "lateryn/base/hex.hpp"

namespace lateryn::age {
namespace {

constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kTagSize = 16;
// A full sealed chunk takes 65536 + 16 = 65552 bytes; open_payload cuts the ciphertext at this
// stride.
constexpr std::size_t kSealedChunkSize = kChunkSize + kTagSize;
constexpr std::string_view kScryptType = "scrypt";

using Key256 = SecretArray<32>;
using Mac = std::array<std::uint8_t, 32>;

struct KdfDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// HKDF-SHA256 with 32 bytes of output.
bool hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info,
                 Key256& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  // The context keeps its own reference to the algorithm, so the fetched handle can be released at
  // once, whether or not this allocation succeeded.
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf));
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest[] = "SHA256";
  // OpenSSL's parameter API takes non-const pointers; nothing is written through them.
  // An empty salt is left out: HKDF then uses zeros, which is what an empty salt means.
  OSSL_PARAM params[5];
  // With a salt, four parameters and the end marker fill all five slots; without one, the later
  // entries move up and the last slot stays unused.
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size());
  if (!salt.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// The MAC key is derived with no salt and the info "header", the payload key with the nonce as
// salt and the info "payload", so one file key yields two separate keys. False means that an
// OpenSSL call failed; comparing the MAC is left to decrypt.
bool header_mac(const FileKey& file_key, std::span<const std::uint8_t> mac_input, Mac& out) {
  Key256 mac_key;
  if (!hkdf_sha256(file_key.span(), {}, "header", mac_key)) return false;
  std::size_t out_size = 0;
  return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, mac_key.data(), mac_key.size(), mac_input.data(),
                   mac_input.size(), out.data(), out.size(), &out_size) != nullptr &&
         out_size == out.size();
}

// The 12-byte chunk nonce: an 11-byte big-endian counter, then 1 for the last chunk.
std::array<std::uint8_t, 12> chunk_nonce(std::uint64_t counter, bool last) {
  // The 64-bit counter fills bytes 3 to 10, and bytes 0 to 2 stay zero. Counter 258 puts 1 in byte
  // 9 and 2 in byte 10.
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// One ChaCha20-Poly1305 operation; `sealed` holds ciphertext || tag.
class ChunkCipher {
 public:
  // A failed context allocation is not reported here: seal and open test the pointer and return
  // false.
  explicit ChunkCipher(const Key256& key) : key_(key.clone()), ctx_(EVP_CIPHER_CTX_new()) {}

  // Writes plain.size() + kTagSize bytes, so `sealed` needs that much room. Each counter may be
  // used only once per key, because ChaCha20-Poly1305 loses its protection when a nonce repeats.
  bool seal(std::uint64_t counter, bool last, std::span<const std::uint8_t> plain, std::uint8_t* sealed) {
    int len = 0;
    const auto nonce = chunk_nonce(counter, last);
    return ctx_ && EVP_EncryptInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, key_.data(), nonce.data()) == 1 &&
           EVP_EncryptUpdate(ctx_.get(), sealed, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx_.get(), sealed + len, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, sealed + plain.size()) == 1;
  }

  // `sealed` must hold at least a tag, or the size below wraps around. The update call writes
  // plaintext before the final call checks the tag, so after false the caller must discard the
  // output.
  bool open(std::uint64_t counter, bool last, std::span<const std::uint8_t> sealed, std::uint8_t* plain) {
    int len = 0;
    const auto nonce = chunk_nonce(counter, last);
    const std::size_t size = sealed.size() - kTagSize;
    return ctx_ && EVP_DecryptInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, key_.data(), nonce.data()) == 1 &&
           EVP_DecryptUpdate(ctx_.get(), plain, &len, sealed.data(), static_cast<int>(size)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize,
                               const_cast<std::uint8_t*>(sealed.data() + size)) == 1 &&
           EVP_DecryptFinal_ex(ctx_.get(), plain + len, &len) == 1;
  }

 private:
  Key256 key_;
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx_;
};

// Empty plaintext still takes one chunk, so its emptiness is authenticated by a tag. 65536 bytes
// make 1 chunk, 65537 make 2.
std::size_t chunk_count(std::size_t plaintext_size) {
  return plaintext_size == 0 ? 1 : (plaintext_size + kChunkSize - 1) / kChunkSize;
}

// The payload after the header: the nonce, then the sealed chunks.
Expected<SecretBytes, std::string> open_payload(const FileKey& file_key, std::span<const std::uint8_t> payload) {
  const std::string failed(kDecryptionFailed);
  // Besides refusing short files, this guarantees at least one tag's worth of sealed bytes, so the
  // chunk count below is at least 1 and chunks - 1 cannot wrap.
  if (payload.size() < kNonceSize + kTagSize) return failed;
  const auto nonce = payload.first(kNonceSize);
  const auto sealed = payload.subspan(kNonceSize);

  // Every chunk but the last is full; a full-sized final chunk is allowed.
  const std::size_t chunks = (sealed.size() + kSealedChunkSize - 1) / kSealedChunkSize;
  // For 65568 sealed bytes the count is 2 and the last chunk has 65568 - 65552 = 16 bytes, a bare
  // tag. That is refused: an empty chunk is valid only as the sole chunk of an empty plaintext.
  const std::size_t last_size = sealed.size() - (chunks - 1) * kSealedChunkSize;
  if (last_size < kTagSize || (last_size == kTagSize && chunks > 1)) return failed;

  Key256 payload_key;
  if (!hkdf_sha256(file_key.span(), nonce, "payload", payload_key)) return failed;
  ChunkCipher cipher(payload_key);
  // The checks above leave every chunk at least a tag long, so this subtraction cannot go below
  // zero.
  SecretBytes plaintext(sealed.size() - chunks * kTagSize);
  for (std::size_t i = 0; i < chunks; ++i) {
    // The flag is part of the nonce, so a file cut at a chunk boundary fails: its new final chunk
    // was sealed with the flag at 0 and is now opened with 1.
    const bool last = i + 1 == chunks;
    const auto chunk = sealed.subspan(i * kSealedChunkSize, last ? last_size : kSealedChunkSize);
    if (!cipher.open(i, last, chunk, plaintext.data() + i * kChunkSize)) return failed;
  }
  return plaintext;
}

}  // namespace

Expected<std::vector<std::uint8_t>, std::string> encrypt(std::span<const std::uint8_t> plaintext, const Wrap& wrap,
                                                         const RandomSource& random) {
  FileKey file_key;
  if (!random(file_key.span())) return std::string("random source failed");
  auto stanzas = wrap(file_key);
  if (!stanzas) return std::move(stanzas).error();
  auto header_text = header_mac_input(*stanzas);
  if (!header_text) return std::string("invalid recipient stanza");
  // The MAC must be taken while the text still ends in "---"; the space, the Base64 and the line
  // feed appended afterwards are not covered by it.
  Mac mac;
  if (!header_mac(file_key, as_bytes(*header_text), mac)) return std::string("header MAC computation failed");
  header_text->push_back(' ');
  append_base64(*header_text, mac, Base64Padding::Unpadded);
  header_text->push_back('\n');

  const std::size_t chunks = chunk_count(plaintext.size());
  std::vector<std::uint8_t> file(header_text->size() + kNonceSize + plaintext.size() + chunks * kTagSize);
  std::copy(header_text->begin(), header_text->end(), file.begin());
  // The nonce is drawn straight into its place in the output. The view stays valid because `file`
  // has its final size already and is not resized.
  const auto nonce = std::span(file).subspan(header_text->size(), kNonceSize);
  if (!random(nonce)) return std::string("random source failed");

  Key256 payload_key;
  if (!hkdf_sha256(file_key.span(), nonce, "payload", payload_key)) return std::string("payload key derivation failed");
  ChunkCipher cipher(payload_key);
  std::uint8_t* out = file.data() + header_text->size() + kNonceSize;
  for (std::size_t i = 0; i < chunks; ++i) {
    // With empty plaintext the loop runs once and this is an empty chunk, for which seal writes
    // just the 16-byte tag.
    const auto chunk = plaintext.subspan(i * kChunkSize, std::min(kChunkSize, plaintext.size() - i * kChunkSize));
    if (!cipher.seal(i, i + 1 == chunks, chunk, out)) return std::string("payload encryption failed");
    out += chunk.size() + kTagSize;
  }
  return file;
}

// The steps run from cheap to costly: parse the header, refuse passphrase files, find the file
// key, check the header MAC, and only then decrypt the payload. The MAC needs the file key, so
// `unwrap` sees stanzas that are not yet authenticated.
Expected<SecretBytes, std::string> decrypt(std::span<const std::uint8_t> file, const Unwrap& unwrap) {
  auto header = parse_header(file);
  if (!header) return std::move(header).error();

  // A passphrase file stands alone; an scrypt stanza among others is malformed.
  for (const Stanza& stanza : header->stanzas) {
    if (stanza.type != kScryptType) continue;
    if (header->stanzas.size() != 1) return std::string(kHeaderInvalid);
    return std::string(kPassphraseFile);
  }

  // The outer optional tells whether a stanza was claimed, the inner Expected whether it could be
  // opened. A claimed stanza that failed ends the search too, and its reason is returned instead
  // of kNoMatchingKeys.
  std::optional<Expected<FileKey, std::string>> unwrapped;
  for (const Stanza& stanza : header->stanzas) {
    unwrapped = unwrap(stanza);
    if (unwrapped) break;
  }
  if (!unwrapped) return std::string(kNoMatchingKeys);
  if (!*unwrapped) return std::move(*unwrapped).error();
  const FileKey& file_key = unwrapped->value();

  // The MAC is computed over the header bytes as they stand in the file, not over a rewritten
  // header. CRYPTO_memcmp takes the same time wherever the first difference lies.
  Mac expected;
  if (!header_mac(file_key, file.first(header->mac_input_size), expected) ||
      CRYPTO_memcmp(expected.data(), header->mac.data(), expected.size()) != 0)
    return std::string(kHeaderMacInvalid);
  return open_payload(file_key, file.subspan(header->payload_offset));
}

}  // namespace lateryn::age
