/*
 * Moves payloads through a fixed ring of buffers, so memory stays flat at any size. Each pump
 * splits its stream into numbered pieces and hands run_piece_ring a list of stages, where the
 * index in braces names the stage whose result a stage uses. Sealing reads, encrypts, hashes and
 * writes; opening reads, hashes, decrypts and writes; the plain readers only pass bytes on. Cipher
 * and hasher carry state from piece to piece, so each depends on pieces arriving in order, and
 * both are finished only after the ring has run.
 */
#include "jobs/payload_pumps.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "jobs/piece_ring.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::jobs {
namespace {

constexpr std::size_t kTagSize = 16;

// Where piece `index` of a stream of `size` bytes lies.
struct PieceSpan {
  std::uint64_t offset;
  std::size_t length;
};
// `index` must be below piece_count(size), or the subtraction wraps around. Only the last piece
// can be shorter than kPumpPiece.
PieceSpan piece_at(std::uint64_t size, std::uint64_t index) {
  const std::uint64_t offset = index * kPumpPiece;
  return {offset, static_cast<std::size_t>(std::min<std::uint64_t>(kPumpPiece, size - offset))};
}
// Rounds up: one byte past a full piece makes two pieces, and an empty stream has none.
std::uint64_t piece_count(std::uint64_t size) { return (size + kPumpPiece - 1) / kPumpPiece; }
// A stream smaller than one piece gets buffers of its own size, and an empty one still gets a
// single byte.
std::size_t buffer_size(std::uint64_t size) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(kPumpPiece, size), 1));
}

template <class Buffer>
std::vector<Buffer> ring_of(std::uint64_t size) {
  std::vector<Buffer> ring;
  ring.reserve(kPumpSlots);
  for (std::size_t i = 0; i < kPumpSlots; ++i) ring.emplace_back(buffer_size(size));
  return ring;
}

}  // namespace

std::function<Result<Sha256Digest>(PayloadCipher&)> sealing_pump(
    std::uint64_t size, std::function<Status(std::span<std::uint8_t>)> read,
    std::function<Status(std::span<const std::uint8_t>)> write) {
  return [size, read = std::move(read), write = std::move(write)](PayloadCipher& cipher) -> Result<Sha256Digest> {
    // Each buffer holds plaintext until it is encrypted in place, and wipes
    // itself when the ring goes.
    std::vector<SecretBytes> ring = ring_of<SecretBytes>(size);
    Sha256Hasher hasher;
    // Hashing and writing both wait for stage 0 alone: they only read the slot, which holds
    // ciphertext by then.
    const PieceStage stages[] = {
        {{},
         [&](std::size_t slot, std::uint64_t index) -> Status {
           const auto piece = ring[slot].span().first(piece_at(size, index).length);
           if (Status got = read(piece); !got) return got;
           if (!cipher.update(piece, piece)) return CoreError{ErrorKind::Envelope, "encryption failed"};
           return {};
         }},
        {{0},
         [&](std::size_t slot, std::uint64_t index) -> Status {
           hasher.update(ring[slot].span().first(piece_at(size, index).length));
           return {};
         }},
        {{0},
         [&](std::size_t slot, std::uint64_t index) -> Status {
           return write(ring[slot].span().first(piece_at(size, index).length));
         }},
    };
    if (Status ran = run_piece_ring(piece_count(size), kPumpSlots, stages); !ran) return std::move(ran).error();
    // The tag exists only once every piece is encrypted. It is hashed and written last, so the
    // digest covers the whole stored ciphertext, as opening_pump hashes it.
    std::array<std::uint8_t, kTagSize> tag{};
    if (!cipher.finish(tag)) return CoreError{ErrorKind::Envelope, "encryption failed"};
    hasher.update(tag);
    if (Status wrote = write(tag); !wrote) return std::move(wrote).error();
    return hasher.finish();
  };
}

std::function<Result<PumpedCiphertext>(PayloadCipher&)> opening_pump(
    std::uint64_t size, std::function<Status(std::uint64_t offset, std::span<std::uint8_t> into)> read,
    std::function<Status(std::span<const std::uint8_t>)> write) {
  return [size, read = std::move(read), write = std::move(write)](PayloadCipher& cipher) -> Result<PumpedCiphertext> {
    // Without this check the subtraction below would wrap around.
    if (size < kTagSize) return CoreError{ErrorKind::Open, "payload.bin is shorter than its tag"};
    const std::uint64_t body = size - kTagSize;
    // Decryption needs a second ring: the hasher may still be reading the ciphertext in `in`, so
    // it cannot be overwritten in place.
    std::vector<std::vector<std::uint8_t>> in = ring_of<std::vector<std::uint8_t>>(size);
    // Plaintext whose tag is not yet checked: wiped when the ring goes.
    std::vector<SecretBytes> out = ring_of<SecretBytes>(size);
    std::array<std::uint8_t, kTagSize> tag{};
    Sha256Hasher hasher;
    // The part of a piece before the tag.
    const auto body_length = [body](const PieceSpan& piece) {
      return static_cast<std::size_t>(piece.offset >= body ? 0 : std::min<std::uint64_t>(piece.length, body - piece.offset));
    };
    const PieceStage stages[] = {
        {{},
         [&](std::size_t slot, std::uint64_t index) -> Status {
           const PieceSpan piece = piece_at(size, index);
           return read(piece.offset, std::span(in[slot]).first(piece.length));
         }},
        {{0},
         [&](std::size_t slot, std::uint64_t index) -> Status {
           hasher.update(std::span(in[slot]).first(piece_at(size, index).length));
           return {};
         }},
        {{0},
         [&](std::size_t slot, std::uint64_t index) -> Status {
           const PieceSpan piece = piece_at(size, index);
           const std::size_t length = body_length(piece);
           if (!cipher.update(std::span(in[slot]).first(length), out[slot].span().first(length)))
             return CoreError{ErrorKind::Envelope, "decryption failed"};
           // The tag may begin in the piece before the last.
           for (std::size_t at = length; at < piece.length; ++at) tag[piece.offset + at - body] = in[slot][at];
           return {};
         }},
        {{2},
         [&](std::size_t slot, std::uint64_t index) -> Status {
           const std::size_t length = body_length(piece_at(size, index));
           // A last piece made up of tag bytes alone has no plaintext to write.
           if (length == 0) return {};
           return write(out[slot].span().first(length));
         }},
    };
    if (Status ran = run_piece_ring(piece_count(size), kPumpSlots, stages); !ran) return std::move(ran).error();
    PumpedCiphertext pumped;
    // A wrong tag is reported here, not returned as an error, and the plaintext has already gone
    // to `write`. The caller must withhold it until `authentic` and the digest are checked.
    pumped.authentic = cipher.verify(tag);
    pumped.digest = hasher.finish();
    return pumped;
  };
}

Status pumped_reads(std::uint64_t size, const PieceReader& read,
                    std::span<const std::function<void(std::span<const std::uint8_t>)>> consumers) {
  std::vector<std::vector<std::uint8_t>> ring = ring_of<std::vector<std::uint8_t>>(size);
  std::vector<PieceStage> stages;
  stages.reserve(consumers.size() + 1);
  stages.push_back({{}, [&](std::size_t slot, std::uint64_t index) -> Status {
                      const PieceSpan piece = piece_at(size, index);
                      return read(piece.offset, std::span(ring[slot]).first(piece.length));
                    }});
  for (const auto& consume : consumers) {
    // `consume` refers to the caller's element, not a loop copy, so it stays valid while the ring
    // runs.
    stages.push_back({{0}, [&](std::size_t slot, std::uint64_t index) -> Status {
                        consume(std::span(ring[slot]).first(piece_at(size, index).length));
                        return {};
                      }});
  }
  return run_piece_ring(piece_count(size), kPumpSlots, stages);
}

Result<Sha256Digest> pumped_digest(std::uint64_t size, const PieceReader& read) {
  Sha256Hasher hasher;
  const std::function<void(std::span<const std::uint8_t>)> consumers[] = {
      [&hasher](std::span<const std::uint8_t> bytes) { hasher.update(bytes); }};
  if (Status ran = pumped_reads(size, read, consumers); !ran) return std::move(ran).error();
  return hasher.finish();
}

}  // namespace lateryn::jobs
