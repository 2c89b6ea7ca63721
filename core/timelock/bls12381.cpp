/*
 * Converts and checks BLS12-381 points for the round encryption and keeps no state between calls.
 * The decoders test the length first, because blst reads a fixed number of bytes from a bare
 * pointer; decode_g2 then adds the subgroup test to what decode_g2_on_curve accepts. On the
 * encryption path a round goes through round_message and hash_round_to_g1, and pairing yields the
 * value that gt_to_bytes serialises.
 */
#include "timelock/bls12381.hpp"

#include <openssl/crypto.h>

#include "lateryn/timelock/beacon.hpp"

namespace lateryn::bls {

std::optional<blst_p1_affine> decode_g1(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kG1CompressedSize) return std::nullopt;
  blst_p1_affine point;
  if (blst_p1_uncompress(&point, bytes.data()) != BLST_SUCCESS) return std::nullopt;
  if (!blst_p1_affine_in_g1(&point)) return std::nullopt;
  return point;
}

std::optional<blst_p2_affine> decode_g2(std::span<const std::uint8_t> bytes) {
  auto point = decode_g2_on_curve(bytes);
  if (!point || !blst_p2_affine_in_g2(&*point)) return std::nullopt;
  return point;
}

std::optional<blst_p2_affine> decode_g2_on_curve(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kG2CompressedSize) return std::nullopt;
  blst_p2_affine point;
  if (blst_p2_uncompress(&point, bytes.data()) != BLST_SUCCESS) return std::nullopt;
  return point;
}

Sha256Digest round_message(std::uint64_t round) {
  std::array<std::uint8_t, 8> be;
  // Filled from the last byte back, so round 258 gives be[7] = 2, be[6] = 1 and zeros before them.
  for (int i = 7; i >= 0; --i) {
    be[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(round);
    round >>= 8;
  }
  return sha256(be);
}

blst_p1_affine hash_round_to_g1(std::uint64_t round) {
  const Sha256Digest message = round_message(round);
  blst_p1 point;
  blst_hash_to_g1(&point, message.data(), message.size(),
                  reinterpret_cast<const std::uint8_t*>(kQuicknetSignatureDst.data()), kQuicknetSignatureDst.size(),
                  nullptr, 0);
  blst_p1_affine affine;
  blst_p1_to_affine(&affine, &point);
  return affine;
}

void pairing(blst_fp12& out, const blst_p1_affine& p, const blst_p2_affine& q) {
  blst_fp12 loop;
  // blst takes the G2 point first, the reverse of this function's own order.
  blst_miller_loop(&loop, &q, &p);
  blst_final_exp(&out, &loop);
  // The timelock's pairings are secrets: no copy stays behind on the stack.
  OPENSSL_cleanse(&loop, sizeof loop);
}

std::array<std::uint8_t, kGtSize> gt_to_bytes(const blst_fp12& value) {
  std::array<std::uint8_t, kGtSize> out;
  std::uint8_t* cursor = out.data();
  // blst stores the lowest coefficient at index 0, so all three loops count down.
  for (int c = 1; c >= 0; --c) {
    for (int v = 2; v >= 0; --v) {
      for (int u = 1; u >= 0; --u) {
        blst_bendian_from_fp(cursor, &value.fp6[c].fp2[v].fp[u]);
        cursor += 48;
      }
    }
  }
  return out;
}

}  // namespace lateryn::bls
