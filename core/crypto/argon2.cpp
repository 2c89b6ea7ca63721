#include "crypto/argon2.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "crypto/argon2_block.hpp"
#include "base/pages.hpp"
#include "lateryn/base/secret.hpp"


namespace lateryn {
namespace {

using argon2_internal::Block;
using argon2_internal::CompressFn;
using argon2_internal::kBlockWords;

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;  // Argon2id
constexpr std::uint32_t kSyncPoints = 4;
constexpr std::uint32_t kMaxLanes = (1u << 24) - 1;
constexpr std::uint32_t kAddressesPerBlock = kBlockWords;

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
    std::memcpy(h_, kIv, sizeof h_);
    h_[0] ^= 0x01010000u ^ digest_len;
  }
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  ~Blake2b() {
    wipe(std::span(reinterpret_cast<std::uint8_t*>(h_), sizeof h_));
    wipe(std::span(buffer_));
  }

  void update(std::span<const std::uint8_t> in) {
    const std::uint8_t* p = in.data();
    std::size_t left = in.size();
    // The last block must reach final() unprocessed, so a full buffer waits for more input.
    while (left > 0) {
      if (buffered_ == kBlockBytes) {
        count(kBlockBytes);
        compress(buffer_, false);
        buffered_ = 0;
      }
      const std::size_t take = left < kBlockBytes - buffered_ ? left : kBlockBytes - buffered_;
      std::memcpy(buffer_ + buffered_, p, take);
      buffered_ += take;
      p += take;
      left -= take;
    }
  }

  void update_le32(std::uint32_t v) {
    std::uint8_t bytes[4];
    store32_le(bytes, v);
    update(bytes);
  }

  void final(std::uint8_t* out) {
    count(buffered_);
    std::memset(buffer_ + buffered_, 0, kBlockBytes - buffered_);
    compress(buffer_, true);
    std::uint8_t full[64];
    for (int i = 0; i < 8; ++i) store64_le(full + 8 * i, h_[i]);
    std::memcpy(out, full, digest_len_);
    wipe(std::span(full));
  }

 private:
  static constexpr std::size_t kBlockBytes = 128;
  static constexpr std::uint64_t kIv[8] = {
      0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
      0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  static constexpr std::uint8_t kSigma[12][16] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
      {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
      {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
      {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
      {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

  void count(std::size_t bytes) {
    counter_lo_ += bytes;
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
    wipe(std::span(reinterpret_cast<std::uint8_t*>(m), sizeof m));
    wipe(std::span(reinterpret_cast<std::uint8_t*>(v), sizeof v));
  }

  std::uint64_t h_[8];
  std::uint64_t counter_lo_ = 0;
  std::uint64_t counter_hi_ = 0;
  std::uint8_t buffer_[kBlockBytes] = {};
  std::size_t buffered_ = 0;
  std::size_t digest_len_;
};

// H' of RFC 9106 section 3.3: BLAKE2b stretched to any output length.
void hash_long(std::span<std::uint8_t> out, std::span<const std::uint8_t> in) {
  const auto out_len = static_cast<std::uint32_t>(out.size());
  if (out_len <= 64) {
    Blake2b h(out_len);
    h.update_le32(out_len);
    h.update(in);
    h.final(out.data());
    return;
  }
  // Chain 64-byte digests, keep the first half of each, and end with one
  // digest sized to what remains.
  std::uint8_t v[64];
  {
    Blake2b h(64);
    h.update_le32(out_len);
    h.update(in);
    h.final(v);
  }
  std::size_t pos = 0;
  std::memcpy(out.data(), v, 32);
  pos += 32;
  while (out_len - pos > 64) {
    Blake2b h(64);
    h.update(v);
    h.final(v);
    std::memcpy(out.data() + pos, v, 32);
    pos += 32;
  }
  Blake2b h(out_len - pos);
  h.update(v);
  h.final(out.data() + pos);
  wipe(std::span(v));
}

// The working memory: lanes x lane_length blocks, wiped before it is freed.
class Memory {
 public:
  explicit Memory(std::size_t blocks) : bytes_(blocks * sizeof(Block)) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t align = bytes_ >= kHugePage ? kHugePage : alignof(Block);
    const std::size_t rounded = (bytes_ + align - 1) / align * align;
    blocks_ = static_cast<Block*>(allocate_aligned(align, rounded));
    // Spares the first pass thousands of page faults and the random reference reads most TLB misses.
    prefer_huge_pages(blocks_, rounded);
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  ~Memory() {
    if (blocks_ == nullptr) return;
    wipe(std::span(reinterpret_cast<std::uint8_t*>(blocks_), bytes_));
    free_aligned(blocks_);
  }
  Block* blocks() const { return blocks_; }

 private:
  std::size_t bytes_;
  Block* blocks_ = nullptr;
};

struct Instance {
  Block* memory;
  std::uint32_t passes;
  std::uint32_t lanes;
  std::uint32_t lane_length;
  std::uint32_t segment_length;
  std::uint32_t memory_blocks;
  CompressFn compress;
  const CancelFlag* cancel;
};

// Blocks filled between looks at the cancel flag: a quarter of a MiB.
constexpr std::uint32_t kCancelCheckBlocks = 256;

// Fills one segment (one lane's quarter of the memory in one pass).
void fill_segment(const Instance& in, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice) {
  // Argon2id: the first half of the first pass picks references independently of the data.
  const bool data_independent = pass == 0 && slice < kSyncPoints / 2;
  Block address{}, input{}, zero{};
  std::uint32_t start = 0;
  auto next_addresses = [&] {
    ++input.v[6];
    in.compress(&address, &zero, &input, false);
    in.compress(&address, &zero, &address, false);
  };
  if (data_independent) {
    input.v[0] = pass;
    input.v[1] = lane;
    input.v[2] = slice;
    input.v[3] = in.memory_blocks;
    input.v[4] = in.passes;
    input.v[5] = kTypeId;
  }
  if (pass == 0 && slice == 0) {
    start = 2;  // the first two blocks of every lane come from H0
    if (data_independent) next_addresses();
  }

  Block* const lane_base = in.memory + static_cast<std::size_t>(lane) * in.lane_length;
  std::uint32_t current = slice * in.segment_length + start;
  for (std::uint32_t i = start; i < in.segment_length; ++i, ++current) {
    // The rest of the segment is abandoned; the caller sees the flag too.
    if (i % kCancelCheckBlocks == 0 && cancel_requested(in.cancel)) break;
    const std::uint32_t prev = current == 0 ? in.lane_length - 1 : current - 1;
    std::uint64_t pseudo_random;
    if (data_independent) {
      if (i % kAddressesPerBlock == 0) next_addresses();
      pseudo_random = address.v[i % kAddressesPerBlock];
    } else {
      pseudo_random = lane_base[prev].v[0];
    }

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
    const std::uint64_t j1 = pseudo_random & 0xFFFFFFFFu;
    const std::uint64_t x = (j1 * j1) >> 32;
    const std::uint64_t y = (area * x) >> 32;
    const auto relative = static_cast<std::uint32_t>(area - 1 - y);
    const std::uint32_t window_start =
        pass == 0 || slice == kSyncPoints - 1 ? 0 : (slice + 1) * in.segment_length;
    const std::uint32_t ref_index = static_cast<std::uint32_t>((std::uint64_t{window_start} + relative) % in.lane_length);

    const Block* ref = in.memory + static_cast<std::size_t>(ref_lane) * in.lane_length + ref_index;
    in.compress(&lane_base[current], &lane_base[prev], ref, pass != 0);
  }
  wipe(std::span(reinterpret_cast<std::uint8_t*>(address.v), sizeof address.v));
}

CompressFn pick_kernel(Argon2Kernel kernel) {
  switch (kernel) {
    case Argon2Kernel::Portable: return argon2_internal::compress_portable;
#if defined(__x86_64__) || defined(__i386__)
    case Argon2Kernel::Ssse3: return argon2_internal::compress_ssse3;
    case Argon2Kernel::Avx2: return argon2_internal::compress_avx2;
    case Argon2Kernel::Avx512: return argon2_internal::compress_avx512;
    case Argon2Kernel::Best:
      if (argon2_kernel_supported(Argon2Kernel::Avx512)) return argon2_internal::compress_avx512;
      if (argon2_kernel_supported(Argon2Kernel::Avx2)) return argon2_internal::compress_avx2;
      if (argon2_kernel_supported(Argon2Kernel::Ssse3)) return argon2_internal::compress_ssse3;
      return argon2_internal::compress_portable;
#else
    case Argon2Kernel::Best: return argon2_internal::compress_portable;
    default: return nullptr;
#endif
  }
  return nullptr;
}

Argon2Error params_error(std::string reason) { return {.bad_params = true, .reason = std::move(reason)}; }
Argon2Error hashing_error(std::string reason) { return {.reason = std::move(reason)}; }

}  // namespace

bool argon2_kernel_supported(Argon2Kernel kernel) {
  switch (kernel) {
    case Argon2Kernel::Best:
    case Argon2Kernel::Portable: return true;
#if defined(__x86_64__) || defined(__i386__)
    case Argon2Kernel::Ssse3: return __builtin_cpu_supports("ssse3");
    case Argon2Kernel::Avx2: return __builtin_cpu_supports("avx2");
    case Argon2Kernel::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    default: return false;
#endif
  }
  return false;
}

Expected<void, Argon2Error> argon2id(const Argon2Params& params, const Argon2Input& input,
                                     std::span<std::uint8_t> tag, const CancelFlag* cancel) {
  constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu;
  if (params.lanes == 0) return params_error("too few lanes");
  if (params.lanes > kMaxLanes) return params_error("too many lanes");
  if (params.passes == 0) return params_error("time cost is too small");
  if (std::uint64_t{params.memory_kib} < 2ull * kSyncPoints * params.lanes)
    return params_error("memory cost is too small");
  if (tag.size() < 4) return params_error("output is too short");
  if (tag.size() > kMaxLength) return params_error("output is too long");
  if (input.password.size() > kMaxLength) return params_error("password is too long");
  if (input.salt.size() > kMaxLength) return params_error("salt is too long");
  if (input.secret.size() > kMaxLength) return params_error("secret is too long");
  if (input.associated_data.size() > kMaxLength) return params_error("associated data is too long");
  if (!argon2_kernel_supported(params.kernel)) return params_error("compression kernel not supported by this processor");

  // m' = the largest multiple of 4p not above m.
  const std::uint32_t lanes = params.lanes;
  const std::uint32_t segment_length = params.memory_kib / (kSyncPoints * lanes);
  const std::uint32_t lane_length = segment_length * kSyncPoints;
  const std::uint32_t memory_blocks = lane_length * lanes;

  Memory memory(memory_blocks);
  if (memory.blocks() == nullptr) return hashing_error("memory allocation failed");

  // H0 followed by room for the two little-endian words that index the first blocks.
  SecretArray<72> seed;
  {
    Blake2b h(64);
    h.update_le32(lanes);
    h.update_le32(static_cast<std::uint32_t>(tag.size()));
    h.update_le32(params.memory_kib);
    h.update_le32(params.passes);
    h.update_le32(kVersion);
    h.update_le32(kTypeId);
    for (auto part : {input.password, input.salt, input.secret, input.associated_data}) {
      h.update_le32(static_cast<std::uint32_t>(part.size()));
      h.update(part);
    }
    h.final(seed.data());
  }
  {
    SecretArray<sizeof(Block)> bytes;
    for (std::uint32_t lane = 0; lane < lanes; ++lane) {
      for (std::uint32_t column = 0; column < 2; ++column) {
        store32_le(seed.data() + 64, column);
        store32_le(seed.data() + 68, lane);
        hash_long(bytes.span(), seed.span());
        Block& block = memory.blocks()[static_cast<std::size_t>(lane) * lane_length + column];
        for (unsigned w = 0; w < kBlockWords; ++w) block.v[w] = load64_le(bytes.data() + 8 * w);
      }
    }
  }

  const Instance instance{memory.blocks(), params.passes, lanes, lane_length, segment_length, memory_blocks,
                          pick_kernel(params.kernel), cancel};
  const std::uint32_t threads = lanes < kArgon2MaxThreads ? lanes : kArgon2MaxThreads;
  // Lanes of one slice are independent; threads meet after every slice.
  auto fill_lanes = [&instance, threads](std::uint32_t first, std::uint32_t pass, std::uint32_t slice) {
    for (std::uint32_t lane = first; lane < instance.lanes; lane += threads) fill_segment(instance, pass, lane, slice);
  };
  std::vector<std::thread> workers;
  try {
    workers.reserve(threads - 1);
  } catch (const std::exception&) {
    return hashing_error("memory allocation failed");
  }
  for (std::uint32_t pass = 0; pass < params.passes; ++pass) {
    for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice) {
      bool started = true;
      try {
        for (std::uint32_t t = 1; t < threads; ++t) workers.emplace_back(fill_lanes, t, pass, slice);
      } catch (const std::exception&) {
        started = false;
      }
      if (started) fill_lanes(0, pass, slice);
      for (auto& worker : workers) worker.join();
      workers.clear();
      if (!started) return hashing_error("could not start a thread");
      if (cancel_requested(cancel)) return Argon2Error{.cancelled = true, .reason = "cancelled"};
    }
  }

  // The tag is H' over the XOR of every lane's last block.
  Block final_block = memory.blocks()[lane_length - 1];
  for (std::uint32_t lane = 1; lane < lanes; ++lane) {
    const Block& last = memory.blocks()[static_cast<std::size_t>(lane) * lane_length + lane_length - 1];
    for (unsigned w = 0; w < kBlockWords; ++w) final_block.v[w] ^= last.v[w];
  }
  SecretArray<sizeof(Block)> final_bytes;
  for (unsigned w = 0; w < kBlockWords; ++w) store64_le(final_bytes.data() + 8 * w, final_block.v[w]);
  wipe(std::span(reinterpret_cast<std::uint8_t*>(final_block.v), sizeof final_block.v));
  hash_long(tag, final_bytes.span());
  return {};
}

namespace argon2_internal {
namespace {

std::uint64_t bla_mka(std::uint64_t x, std::uint64_t y) {
  return x + y + 2 * (x & 0xFFFFFFFFu) * (y & 0xFFFFFFFFu);
}

void gb(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
  a = bla_mka(a, b);
  d = rotr64(d ^ a, 32);
  c = bla_mka(c, d);
  b = rotr64(b ^ c, 24);
  a = bla_mka(a, b);
  d = rotr64(d ^ a, 16);
  c = bla_mka(c, d);
  b = rotr64(b ^ c, 63);
}

// The permutation P over sixteen words given by their positions in q.
void permute(std::uint64_t* q, const unsigned (&at)[16]) {
  std::uint64_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = q[at[i]];
  gb(v[0], v[4], v[8], v[12]);
  gb(v[1], v[5], v[9], v[13]);
  gb(v[2], v[6], v[10], v[14]);
  gb(v[3], v[7], v[11], v[15]);
  gb(v[0], v[5], v[10], v[15]);
  gb(v[1], v[6], v[11], v[12]);
  gb(v[2], v[7], v[8], v[13]);
  gb(v[3], v[4], v[9], v[14]);
  for (int i = 0; i < 16; ++i) q[at[i]] = v[i];
}

}  // namespace

void compress_portable(Block* out, const Block* prev, const Block* ref, bool xor_into_out) {
  Block r, q;
  for (unsigned i = 0; i < kBlockWords; ++i) q.v[i] = r.v[i] = prev->v[i] ^ ref->v[i];
  // Rows are sixteen consecutive words; column c is word pair c of every row.
  for (unsigned row = 0; row < 8; ++row) {
    unsigned at[16];
    for (unsigned i = 0; i < 16; ++i) at[i] = 16 * row + i;
    permute(q.v, at);
  }
  for (unsigned col = 0; col < 8; ++col) {
    unsigned at[16];
    for (unsigned i = 0; i < 16; ++i) at[i] = 16 * (i / 2) + 2 * col + i % 2;
    permute(q.v, at);
  }
  for (unsigned i = 0; i < kBlockWords; ++i) {
    const std::uint64_t value = q.v[i] ^ r.v[i];
    out->v[i] = xor_into_out ? out->v[i] ^ value : value;
  }
}

}  // namespace argon2_internal
}  // namespace lateryn
