/*
 * Derives Ed25519 public keys, signs and verifies through OpenSSL's EVP interface, starting from
 * raw key bytes. Deriving and signing rebuild the private key from the seed on each call, so no
 * key object outlives a call and no state is shared. Those two report an OpenSSL failure as an
 * error, while verification folds its failures into a plain false.
 */
#include "core/ed25519.hpp"

#include <openssl/evp.h>

#include <memory>

namespace lateryn {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

CoreError failure(const char* what) { return CoreError{ErrorKind::Open, what}; }

// OpenSSL keeps its own copy of the seed and wipes it when the key is freed.
PkeyPtr private_key(const Ed25519Seed& seed) {
  // A refusal by OpenSSL comes back as an empty pointer, which callers must test before use.
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

Result<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed) {
  const PkeyPtr key = private_key(seed);
  Ed25519PublicKey public_key{};
  // Goes in as the buffer's capacity and comes back as the number of bytes written; a short result
  // counts as failure.
  std::size_t length = public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 || length != public_key.size())
    return failure("ed25519: public key derivation failed");
  return public_key;
}

Result<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message) {
  const PkeyPtr key = private_key(seed);
  const MdCtxPtr context(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  // Ed25519 is one-shot: no digest is named and the whole message goes in at once.
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size())
    return failure("ed25519: signing failed");
  return signature;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
  const PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  const MdCtxPtr context(EVP_MD_CTX_new());
  // EVP_DigestVerify can return a negative number for errors other than a mismatch, so the result
  // is compared with 1 and not tested as a boolean.
  return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace lateryn
