/*
 * Computes an Argon2id tag and supplies the portable version of its block compression. After the
 * parameters are checked, one block of working memory is allocated, seeded from the inputs, filled
 * slice by slice for each pass and finally reduced to the tag. The lanes of a slice are shared out
 * among threads that all work on the same Instance and are joined before the next slice begins.
 * The compression kernel is picked once and reached through the Instance.
 */
#include "crypto/argon2.hpp"

#include <cstdlib>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "crypto/argon2_block.hpp"
#include "crypto/argon2_fill.hpp"
#include "base/pages.hpp"
#include "lateryn/base/secret.hpp"


namespace lateryn {

void argon2_internal::wipe_bytes(void* data, std::size_t size) {
  wipe(std::span(static_cast<std::uint8_t*>(data), size));
}

namespace {

using argon2_internal::Block;
using argon2_internal::CompressFn;
using argon2_internal::Instance;
using argon2_internal::kBlockWords;
using argon2_internal::kSyncPoints;

constexpr std::uint32_t kMaxLanes = (1u << 24) - 1;

// Needs n between 1 and 63, because a shift by 64 is undefined.
std::uint64_t rotr64(std::uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// The working memory: lanes x lane_length blocks, wiped before it is freed.
class Memory {
 public:
  // The size is rounded up to a multiple of the alignment: 3 MiB is aligned to 2 MiB and takes 4
  // MiB. A failed allocation leaves a null pointer, which the user of blocks() has to test.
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

bool stop_requested(const void* flag) { return cancel_requested(static_cast<const CancelFlag*>(flag)); }

// Best goes from the widest instruction set to the narrowest. A kernel asked for by name is
// returned without a processor test, so argon2id must call argon2_kernel_supported first; running
// an unsupported one would hit an illegal instruction.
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

// The tag is written only by the last step, so a refusal, a failure or a cancellation leaves the
// caller's buffer as it was.
Expected<void, Argon2Error> argon2id(const Argon2Params& params, const Argon2Input& input,
                                     std::span<std::uint8_t> tag, const CancelFlag* cancel) {
  // Argon2 encodes lengths in 32 bits; this bound also keeps the casts of tag.size() below
  // lossless.
  constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu;
  if (params.lanes == 0) return params_error("too few lanes");
  if (params.lanes > kMaxLanes) return params_error("too many lanes");
  if (params.passes == 0) return params_error("time cost is too small");
  // Every lane needs two blocks per slice. With Argon2's four slices and 1 KiB blocks, one lane
  // takes at least 8 KiB.
  if (std::uint64_t{params.memory_kib} < 2ull * kSyncPoints * params.lanes)
    return params_error("memory cost is too small");
  if (tag.size() < 4) return params_error("output is too short");
  if (tag.size() > kMaxLength) return params_error("output is too long");
  if (input.password.size() > kMaxLength) return params_error("password is too long");
  if (input.salt.size() > kMaxLength) return params_error("salt is too long");
  if (input.secret.size() > kMaxLength) return params_error("secret is too long");
  if (input.associated_data.size() > kMaxLength) return params_error("associated data is too long");
  if (!argon2_kernel_supported(params.kernel)) return params_error("compression kernel not supported by this processor");

  const std::uint32_t lanes = params.lanes;
  // Built without memory at first, because the number of blocks to allocate comes from the
  // instance itself.
  Instance instance = argon2_internal::make_instance(nullptr, params.memory_kib, params.passes, lanes,
                                                     pick_kernel(params.kernel));
  Memory memory(instance.memory_blocks);
  if (memory.blocks() == nullptr) return hashing_error("memory allocation failed");
  instance.memory = memory.blocks();
  instance.stop_requested = stop_requested;
  instance.stop_context = cancel;
  auto view = [](std::span<const std::uint8_t> bytes) { return argon2_internal::ByteView{bytes.data(), bytes.size()}; };
  // Argon2 hashes the requested memory size into its first digest, so memory_kib goes in as given,
  // not the instance's block count.
  argon2_internal::fill_first_blocks(instance, params.memory_kib, static_cast<std::uint32_t>(tag.size()),
                                     view(input.password), view(input.salt), view(input.secret),
                                     view(input.associated_data));

  const std::uint32_t threads = lanes < kArgon2MaxThreads ? lanes : kArgon2MaxThreads;
  // Lanes of one slice are independent; threads meet after every slice.
  auto fill_lanes = [&instance, threads](std::uint32_t first, std::uint32_t pass, std::uint32_t slice) {
    // Strides keep the threads on separate lanes: with five lanes and two threads, one takes lanes
    // 0, 2 and 4, the other 1 and 3.
    for (std::uint32_t lane = first; lane < instance.lanes; lane += threads) argon2_internal::fill_segment(instance, pass, lane, slice);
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
        // Threads that did start must still be joined below: destroying a joinable std::thread
        // ends the process, and they are writing to the shared memory.
        started = false;
      }
      if (started) fill_lanes(0, pass, slice);
      // The barrier between slices: blocks of the next slice may refer to what other lanes wrote
      // in this one.
      for (auto& worker : workers) worker.join();
      workers.clear();
      if (!started) return hashing_error("could not start a thread");
      // Tested once no worker is running, and before another slice or the tag could build on
      // segments that were cut short.
      if (cancel_requested(cancel)) return Argon2Error{.cancelled = true, .reason = "cancelled"};
    }
  }

  argon2_internal::finish_tag(instance, tag.data(), static_cast<std::uint32_t>(tag.size()));
  return {};
}

namespace argon2_internal {
namespace {

// Addition modulo 2^64 plus twice the product of the low halves: 3 and 5 give 3 + 5 + 2 * 15 = 38.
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
  // The first four calls mix the columns of a 4x4 matrix of words, these four its diagonals.
  gb(v[0], v[5], v[10], v[15]);
  gb(v[1], v[6], v[11], v[12]);
  gb(v[2], v[7], v[8], v[13]);
  gb(v[3], v[4], v[9], v[14]);
  for (int i = 0; i < 16; ++i) q[at[i]] = v[i];
}

}  // namespace

// XORs the two input blocks, permutes a copy by rows and then by columns, and XORs the result with
// the unpermuted r. Both inputs are read in full before out is written, so out may be the same
// block as either. With xor_into_out the old content is mixed in, as Argon2 requires after the
// first pass.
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
    // For column 1 this gives positions 2, 3, 18, 19 and so on up to 114, 115.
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
