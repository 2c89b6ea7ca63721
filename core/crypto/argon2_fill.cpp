/*
 * Carries out an Argon2id computation in steps that the caller strings together. make_instance
 * fixes the geometry, fill_first_blocks hashes the parameters and inputs into two starting blocks
 * per lane, fill_segment derives the other blocks from earlier ones, and finish_tag condenses the
 * last column. The steps share the block memory behind Instance, which the caller supplies.
 * Segments must be filled pass by pass and slice by slice, with every lane done with a slice
 * before the next one begins. Blake2b and hash_long serve the first and last steps, while the
 * block filling goes through the compress pointer.
 */
#include "crypto/argon2_fill.hpp"

namespace lateryn::argon2_internal {
namespace {

constexpr std::uint32_t kAddressesPerBlock = kBlockWords;

// Assembled byte by byte, so neither the alignment of p nor the byte order of the host matters.
std::uint64_t load64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store64_le(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void store32_le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t rotr64(std::uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// BLAKE2b (RFC 7693), unkeyed, with any digest length from 1 to 64 bytes.
class Blake2b {
 public:
  explicit Blake2b(std::size_t digest_len) : digest_len_(digest_len) {
    __builtin_memcpy(h_, kIv, sizeof h_);
    // The BLAKE2b parameter word for fanout 1, depth 1 and no key, with the digest length in its
    // low byte. A 32-byte digest is therefore not a prefix of the 64-byte one.
    h_[0] ^= 0x01010000u ^ digest_len;
  }
  // No copies, so the destructor's wipe reaches the one place where this state is kept.
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  ~Blake2b() {
    wipe_bytes(h_, sizeof h_);
    wipe_bytes(buffer_, sizeof buffer_);
  }

  void update(const std::uint8_t* p, std::size_t left) {
    // The last block must reach final() unprocessed, so a full buffer waits for more input.
    while (left > 0) {
      if (buffered_ == kBlockBytes) {
        count(kBlockBytes);
        compress(buffer_, false);
        buffered_ = 0;
      }
      const std::size_t take = left < kBlockBytes - buffered_ ? left : kBlockBytes - buffered_;
      __builtin_memcpy(buffer_ + buffered_, p, take);
      buffered_ += take;
      p += take;
      left -= take;
    }
  }

  void update_le32(std::uint32_t v) {
    std::uint8_t bytes[4];
    store32_le(bytes, v);
    update(bytes, sizeof bytes);
  }

  // Ends the computation: the chaining state has absorbed the padding afterwards, so the object
  // cannot take further input. The counter grows by the real bytes only, not by the zero padding.
  // After exactly 128 bytes of input the buffer is full, nothing is padded, and that block is
  // compressed here as the last one.
  void final(std::uint8_t* out) {
    count(buffered_);
    __builtin_memset(buffer_ + buffered_, 0, kBlockBytes - buffered_);
    compress(buffer_, true);
    std::uint8_t full[64];
    for (int i = 0; i < 8; ++i) store64_le(full + 8 * i, h_[i]);
    __builtin_memcpy(out, full, digest_len_);
    wipe_bytes(full, sizeof full);
  }

 private:
  static constexpr std::size_t kBlockBytes = 128;
  static constexpr std::uint64_t kIv[8] = {
      0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
      0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  // Twelve rounds over ten message orders: the last two rows repeat the first two.
  static constexpr std::uint8_t kSigma[12][16] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
      {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
      {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
      {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
      {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

  void count(std::size_t bytes) {
    counter_lo_ += bytes;
    // The unsigned sum wrapped around if it came out smaller than what was added; the carry goes
    // into the high word.
    if (counter_lo_ < bytes) ++counter_hi_;
  }

  void compress(const std::uint8_t* block, bool last) {
    std::uint64_t m[16];
    std::uint64_t v[16];
    for (int i = 0; i < 16; ++i) m[i] = load64_le(block + 8 * i);
    for (int i = 0; i < 8; ++i) {
      v[i] = h_[i];
      v[i + 8] = kIv[i];
    }
    v[12] ^= counter_lo_;
    v[13] ^= counter_hi_;
    if (last) v[14] = ~v[14];
    auto g = [&](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
      v[a] = v[a] + v[b] + x;
      v[d] = rotr64(v[d] ^ v[a], 32);
      v[c] = v[c] + v[d];
      v[b] = rotr64(v[b] ^ v[c], 24);
      v[a] = v[a] + v[b] + y;
      v[d] = rotr64(v[d] ^ v[a], 16);
      v[c] = v[c] + v[d];
      v[b] = rotr64(v[b] ^ v[c], 63);
    };
    // Each round mixes the four columns of the 4x4 state first, then its four diagonals.
    for (const auto& s : kSigma) {
      g(0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
    wipe_bytes(m, sizeof m);
    wipe_bytes(v, sizeof v);
  }

  std::uint64_t h_[8];
  std::uint64_t counter_lo_ = 0;
  std::uint64_t counter_hi_ = 0;
  std::uint8_t buffer_[kBlockBytes] = {};
  std::size_t buffered_ = 0;
  std::size_t digest_len_;
};

// H' of RFC 9106 section 3.3: BLAKE2b stretched to any output length.
void hash_long(std::uint8_t* out, std::uint32_t out_len, const std::uint8_t* in, std::size_t in_len) {
  if (out_len <= 64) {
    Blake2b h(out_len);
    h.update_le32(out_len);
    h.update(in, in_len);
    h.final(out);
    return;
  }
  // Chain 64-byte digests, keep the first half of each, and end with one
  // digest sized to what remains.
  std::uint8_t v[64];
  {
    Blake2b h(64);
    h.update_le32(out_len);
    h.update(in, in_len);
    h.final(v);
  }
  std::size_t pos = 0;
  __builtin_memcpy(out, v, 32);
  pos += 32;
  // Stops with 33 to 64 bytes left for the closing digest. For a 1024-byte block the loop runs 29
  // times, which brings pos to 960, and the last digest supplies the remaining 64 bytes. For 65
  // bytes it does not run at all and the last digest has 33.
  while (out_len - pos > 64) {
    Blake2b h(64);
    h.update(v, sizeof v);
    // Overwriting v is fine here because update has already copied it into the hash's buffer.
    h.final(v);
    __builtin_memcpy(out + pos, v, 32);
    pos += 32;
  }
  Blake2b h(out_len - pos);
  h.update(v, sizeof v);
  h.final(out + pos);
  wipe_bytes(v, sizeof v);
}

// Blocks filled between looks at the stop request: a quarter of a MiB.
constexpr std::uint32_t kStopCheckBlocks = 256;

}  // namespace

Instance make_instance(Block* memory, std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes,
                       CompressFn compress) {
  // The division rounds down: 100 KiB with 3 lanes gives segments of 8 blocks, lanes of 32 and 96
  // blocks in all. lanes must not be zero, and 8 KiB per lane gives the two-block segments that
  // the seed blocks need.
  const std::uint32_t segment_length = memory_kib / (kSyncPoints * lanes);
  const std::uint32_t lane_length = segment_length * kSyncPoints;
  return Instance{memory, passes, lanes, lane_length, segment_length, lane_length * lanes, compress, nullptr, nullptr};
}

void fill_first_blocks(const Instance& in, std::uint32_t memory_kib, std::uint32_t tag_length, ByteView password,
                       ByteView salt, ByteView secret, ByteView associated_data) {
  // H0 followed by room for the two little-endian words that index the first blocks.
  std::uint8_t seed[72];
  {
    Blake2b h(64);
    h.update_le32(in.lanes);
    h.update_le32(tag_length);
    // The size as requested, not the rounded one: 100 and 96 KiB with 3 lanes fill the same number
    // of blocks but give different tags.
    h.update_le32(memory_kib);
    h.update_le32(in.passes);
    h.update_le32(kArgon2Version);
    h.update_le32(kArgon2idType);
    const ByteView parts[] = {password, salt, secret, associated_data};
    for (const ByteView& part : parts) {
      // The length in front keeps the boundaries between inputs distinct: "ab" then "c" hashes
      // differently from "a" then "bc". An empty input still contributes its four zero bytes.
      h.update_le32(static_cast<std::uint32_t>(part.size));
      h.update(part.data, part.size);
    }
    h.final(seed);
  }
  std::uint8_t bytes[sizeof(Block)];
  for (std::uint32_t lane = 0; lane < in.lanes; ++lane) {
    for (std::uint32_t column = 0; column < 2; ++column) {
      store32_le(seed + 64, column);
      store32_le(seed + 68, lane);
      hash_long(bytes, sizeof bytes, seed, sizeof seed);
      Block& block = in.memory[static_cast<std::size_t>(lane) * in.lane_length + column];
      for (unsigned w = 0; w < kBlockWords; ++w) block.v[w] = load64_le(bytes + 8 * w);
    }
  }
  wipe_bytes(bytes, sizeof bytes);
  wipe_bytes(seed, sizeof seed);
}

// Writes only to its own segment but reads finished segments of other lanes, so lanes may run side
// by side within one slice and must all meet before the next.
void fill_segment(const Instance& in, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice) {
  // Argon2id: the first half of the first pass picks references independently of the data.
  const bool data_independent = pass == 0 && slice < kSyncPoints / 2;
  Block address{}, input{}, zero{};
  std::uint32_t start = 0;
  auto next_addresses = [&] {
    // The counter is raised before use, so the first address block of a segment is made with 1.
    ++input.v[6];
    in.compress(&address, &zero, &input, false);
    // Output and second input are the same block, so a kernel has to finish reading ref before it
    // stores to out.
    in.compress(&address, &zero, &address, false);
  };
  if (data_independent) {
    input.v[0] = pass;
    input.v[1] = lane;
    input.v[2] = slice;
    input.v[3] = in.memory_blocks;
    input.v[4] = in.passes;
    input.v[5] = kArgon2idType;
  }
  if (pass == 0 && slice == 0) {
    start = 2;  // the first two blocks of every lane come from H0
    // The loop below refills only at multiples of 128 and starts at 2 here, so the addresses for
    // blocks 2 to 127 have to be made beforehand.
    if (data_independent) next_addresses();
  }

  Block* const lane_base = in.memory + static_cast<std::size_t>(lane) * in.lane_length;
  std::uint32_t current = slice * in.segment_length + start;
  for (std::uint32_t i = start; i < in.segment_length; ++i, ++current) {
    // The rest of the segment is abandoned; the caller sees the request too.
    if (i % kStopCheckBlocks == 0 && in.stop_requested != nullptr && in.stop_requested(in.stop_context)) break;
    // Block 0 is reached only after the first pass; its predecessor is then the lane's last block
    // from the pass before.
    const std::uint32_t prev = current == 0 ? in.lane_length - 1 : current - 1;
    std::uint64_t pseudo_random;
    if (data_independent) {
      if (i % kAddressesPerBlock == 0) next_addresses();
      pseudo_random = address.v[i % kAddressesPerBlock];
    } else {
      pseudo_random = lane_base[prev].v[0];
    }

    // The high half of the word picks the lane and the low half the position in it. In the very
    // first slice no other lane has a finished segment, so the reference stays in its own.
    const std::uint32_t ref_lane =
        pass == 0 && slice == 0 ? lane : static_cast<std::uint32_t>((pseudo_random >> 32) % in.lanes);
    // Blocks this one may reference: every finished segment (the last three
    // quarters of the lane after the first pass) plus, in its own lane, the
    // blocks of this segment before the previous one. A block at the start
    // of a segment may not reference the last block of another lane's
    // previous segment, which may still be in flight.
    const std::uint32_t finished = pass == 0 ? slice * in.segment_length : in.lane_length - in.segment_length;
    std::uint32_t area;
    if (ref_lane == lane)
      area = finished + i - 1;
    else
      area = finished - (i == 0 ? 1 : 0);
    // Squaring favours recent blocks. With an area of 100, j1 = 0 gives position 99, the newest;
    // j1 = 2^31 gives x = 2^30, y = 25 and position 74; the largest j1 gives position 0. Both
    // factors of each product are below 2^32, so 64 bits hold it.
    const std::uint64_t j1 = pseudo_random & 0xFFFFFFFFu;
    const std::uint64_t x = (j1 * j1) >> 32;
    const std::uint64_t y = (area * x) >> 32;
    const auto relative = static_cast<std::uint32_t>(area - 1 - y);
    // After the first pass the oldest usable block lies just behind the current segment. With
    // segments of 8 blocks, slice 1 starts its window at 16, and the modulo below wraps it from 31
    // to 0, which leaves out the segment being rewritten.
    const std::uint32_t window_start =
        pass == 0 || slice == kSyncPoints - 1 ? 0 : (slice + 1) * in.segment_length;
    const std::uint32_t ref_index = static_cast<std::uint32_t>((std::uint64_t{window_start} + relative) % in.lane_length);

    const Block* ref = in.memory + static_cast<std::size_t>(ref_lane) * in.lane_length + ref_index;
    in.compress(&lane_base[current], &lane_base[prev], ref, pass != 0);
  }
  wipe_bytes(address.v, sizeof address.v);
}

void finish_tag(const Instance& in, std::uint8_t* tag, std::uint32_t tag_length) {
  // A copy, so the XOR below leaves the block memory unchanged.
  Block final_block = in.memory[in.lane_length - 1];
  for (std::uint32_t lane = 1; lane < in.lanes; ++lane) {
    const Block& last = in.memory[static_cast<std::size_t>(lane) * in.lane_length + in.lane_length - 1];
    for (unsigned w = 0; w < kBlockWords; ++w) final_block.v[w] ^= last.v[w];
  }
  std::uint8_t final_bytes[sizeof(Block)];
  for (unsigned w = 0; w < kBlockWords; ++w) store64_le(final_bytes + 8 * w, final_block.v[w]);
  wipe_bytes(final_block.v, sizeof final_block.v);
  hash_long(tag, tag_length, final_bytes, sizeof final_bytes);
  wipe_bytes(final_bytes, sizeof final_bytes);
}

}  // namespace lateryn::argon2_internal
