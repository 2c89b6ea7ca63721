#pragma once
// The streamed payload's bytes moved over a few threads (piece_ring.hpp):
// for a seal, read and encrypted on one, hashed on another while a third
// sums and writes them; for an open, read on one, hashed on another while a
// third decrypts the same bytes and a fourth writes the plaintext.

#include <cstdint>
#include <functional>
#include <span>

#include "lateryn/capsule/open.hpp"
#include "lateryn/capsule/seal.hpp"

namespace lateryn::jobs {

// Bytes go through the ring in pieces of this size, a few of them at once.
inline constexpr std::size_t kPumpPiece = std::size_t{1} << 20;
inline constexpr std::size_t kPumpSlots = 8;

// A seal's pump for `size` bytes of plaintext: `read` fills each buffer with
// the next plaintext, `write` takes the ciphertext and the tag in order (on
// another thread than `read`). The digest is of exactly what `write` got.
std::function<Result<Sha256Digest>(PayloadCipher&)> sealing_pump(
    std::uint64_t size, std::function<Status(std::span<std::uint8_t>)> read,
    std::function<Status(std::span<const std::uint8_t>)> write);

// An open's pump for a payload.bin of `size` bytes (at least the tag):
// `read` fills `into` with the bytes at `offset`, `write` takes the
// plaintext in order (each on a thread of its own). The digest is of exactly
// the bytes that were decrypted, and the tag.
std::function<Result<PumpedCiphertext>(PayloadCipher&)> opening_pump(
    std::uint64_t size, std::function<Status(std::uint64_t offset, std::span<std::uint8_t> into)> read,
    std::function<Status(std::span<const std::uint8_t>)> write);

using PieceReader = std::function<Status(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The `size` bytes that `read` gives, read on one thread and handed in
// order to every consumer, each on a thread of its own.
Status pumped_reads(std::uint64_t size, const PieceReader& read,
                    std::span<const std::function<void(std::span<const std::uint8_t>)>> consumers);

// The SHA-256 of the `size` bytes that `read` gives, read on one thread
// while another hashes.
Result<Sha256Digest> pumped_digest(std::uint64_t size, const PieceReader& read);

}  // namespace lateryn::jobs
