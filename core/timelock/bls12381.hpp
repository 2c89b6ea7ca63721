#pragma once
// Thin helpers over blst shared by the beacon check and the tlock IBE:
// strict point decoding (on the curve and in the prime-order subgroup),
// the round identity and its hash to G1, and the target-group byte form.

#include <blst.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "lateryn/base/digest.hpp"

namespace lateryn::bls {

inline constexpr std::size_t kG1CompressedSize = 48;
inline constexpr std::size_t kG2CompressedSize = 96;
inline constexpr std::size_t kGtSize = 576;

// A 48-byte compressed G1 point in the subgroup; nothing otherwise (or on a wrong length).
std::optional<blst_p1_affine> decode_g1(std::span<const std::uint8_t> bytes);
// A 96-byte compressed G2 point in the subgroup; nothing otherwise (or on a wrong length).
std::optional<blst_p2_affine> decode_g2(std::span<const std::uint8_t> bytes);
// A 96-byte compressed point on the G2 curve, its subgroup left unchecked:
// for callers that prove membership some cheaper way.
std::optional<blst_p2_affine> decode_g2_on_curve(std::span<const std::uint8_t> bytes);

// The message a drand unchained round signs: SHA-256 of the round, 8 bytes big-endian.
Sha256Digest round_message(std::uint64_t round);

// The round's point on G1: RFC 9380 hash-to-curve of round_message with the quicknet tag.
blst_p1_affine hash_round_to_g1(std::uint64_t round);

// e(p, q) after final exponentiation, into the caller's `out` (who wipes it);
// the intermediate Miller-loop value is wiped here.
void pairing(blst_fp12& out, const blst_p1_affine& p, const blst_p2_affine& q);

// The 576-byte form of a GT element that drand's Go and JavaScript tlock hash:
// the twelve base-field coefficients from the highest to the lowest, each 48
// bytes big-endian (c1 before c0, v² before v before 1, imaginary before real).
std::array<std::uint8_t, kGtSize> gt_to_bytes(const blst_fp12& value);

}  // namespace lateryn::bls
