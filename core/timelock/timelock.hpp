#pragma once
// The timelock layer: a 32-byte secret locked to a drand round as an armored
// age v1 file with one tlock stanza, interoperable with the public tlock
// tools; and the split/join of a secret across several beacon locks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn {

// The armored `tl` text (CR LF line ends).
Result<std::string> lock_secret(const ChainInfo& chain, std::uint64_t round, const Key32& secret,
                                const RandomSource& random);

// Round match, then BLS verification, then decryption, then the 32-byte check.
Result<Key32> unlock_secret(const ChainInfo& chain, std::uint64_t round, std::string_view tl,
                            const RoundSignature& proof);

// n shares whose XOR is the secret; shares 1..n-1 drawn from `random` in order.
Result<std::vector<Key32>> split_shares(const Key32& secret, std::size_t count, const RandomSource& random);
Result<Key32> xor_join(std::span<const Key32> shares);

}  // namespace lateryn
