#pragma once
// Boneh–Franklin identity-based encryption on BLS12-381 as drand's tlock uses
// it for the bls-unchained-g1-rfc9380 scheme: group key on G2, round
// signatures (the identity keys) on G1. The identity of a round is SHA-256 of
// the round number as 8 bytes big-endian. Encrypts the 16-byte age file key
// of a tlock stanza.

#include <blst.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "lateryn/base/random.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn::ibe {

inline constexpr std::size_t kFileKeySize = 16;
inline constexpr std::size_t kPointUSize = 96;  // compressed G2
// U (compressed G2) || V || W: the body of a tlock stanza.
inline constexpr std::size_t kCiphertextSize = kPointUSize + 2 * kFileKeySize;

using FileKey = std::array<std::uint8_t, kFileKeySize>;
using Ciphertext = std::array<std::uint8_t, kCiphertextSize>;

// Fails (with a reason text) only on a bad group key or a random-source failure.
Expected<Ciphertext, std::string> encrypt(std::span<const std::uint8_t> group_public_key, std::uint64_t round,
                                          const FileKey& file_key, const RandomSource& random);

// `signature` is the round's compressed G1 signature (the identity key).
// Fails with a reason text on malformed input or a failed consistency check.
Expected<FileKey, std::string> decrypt(std::span<const std::uint8_t> signature,
                                       std::span<const std::uint8_t> ciphertext);
// The same with the signature already decoded and checked to lie in G1, as
// the beacon verification leaves it.
Expected<FileKey, std::string> decrypt(const blst_p1_affine& signature, std::span<const std::uint8_t> ciphertext);

}  // namespace lateryn::ibe
