#pragma once
// drand's tlock scheme over age: a payload encrypted to a round of a chain in
// a binary age file whose one recipient stanza is "-> tlock {round} {chain
// hash hex}" with the IBE ciphertext of the file key as body. Reasons are the
// texts of the age layer and the IBE.

#include <blst.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lateryn/base/random.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::tlock {

Expected<std::vector<std::uint8_t>, std::string> encrypt(std::span<const std::uint8_t> chain_hash,
                                                         std::span<const std::uint8_t> group_public_key,
                                                         std::uint64_t round, std::span<const std::uint8_t> plaintext,
                                                         const RandomSource& random);

// Opens the first "tlock" stanza naming this chain with the round signature;
// stanzas of other types or chains are passed over.
Expected<SecretBytes, std::string> decrypt(std::span<const std::uint8_t> chain_hash,
                                           std::span<const std::uint8_t> signature,
                                           std::span<const std::uint8_t> file);
// The same with a signature that the beacon check has already decoded and verified.
Expected<SecretBytes, std::string> decrypt(std::span<const std::uint8_t> chain_hash, const blst_p1_affine& signature,
                                           std::span<const std::uint8_t> file);

}  // namespace lateryn::tlock
