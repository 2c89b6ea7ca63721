// The opener page's Argon2id: the desktop library's own Argon2id steps and its
// 128-bit kernel, built for wasm32 with SIMD and without any C library. The
// page writes the password and the salt into linear memory, calls argon2id,
// and reads the tag; the module grows its memory to fit m KiB.
//
// One lane after another: the page has no threads to give it.

#include "crypto/argon2_fill.hpp"

using namespace lateryn::argon2_internal;

extern "C" unsigned char __heap_base;

namespace lateryn::argon2_internal {
void wipe_bytes(void* data, std::size_t size) {
  __builtin_memset(data, 0, size);
  // The bytes are read back as far as the compiler knows, so the zeroing stays.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}
}  // namespace lateryn::argon2_internal

namespace {

constexpr std::uintptr_t kPage = 65536;
std::uintptr_t input_end = 0;

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t to) { return (value + to - 1) / to * to; }

// Makes linear memory reach `end`; false when the browser refuses more.
bool reach(std::uint64_t end) {
  if (end > 0xFFFFFFFFull) return false;
  const std::uint64_t have = std::uint64_t{__builtin_wasm_memory_size(0)} * kPage;
  if (end <= have) return true;
  const auto pages = static_cast<std::uintptr_t>((end - have + kPage - 1) / kPage);
  return __builtin_wasm_memory_grow(0, pages) != static_cast<std::uintptr_t>(-1);
}

}  // namespace

// Room for `bytes` of input (password, salt, secret, associated data, then
// the tag); returns where it starts, or 0 when memory cannot grow.
extern "C" __attribute__((export_name("argon2_input"))) std::uintptr_t argon2_input(std::uint32_t bytes) {
  const std::uintptr_t start = round_up(reinterpret_cast<std::uintptr_t>(&__heap_base), 16);
  if (!reach(std::uint64_t{start} + bytes)) return 0;
  input_end = start + bytes;
  return start;
}

// Result codes; the page turns them into the desktop library's texts.
enum : int {
  kOk = 0,
  kTooFewLanes = 1,
  kTooManyLanes = 2,
  kTimeCostTooSmall = 3,
  kMemoryCostTooSmall = 4,
  kOutputTooShort = 5,
  kNoMemory = 6,
};

// The Argon2id tag of the password, salt, secret and associated data that
// follow one another from `input`, written to `tag`; all of it lies in the
// area that argon2_input gave.
extern "C" __attribute__((export_name("argon2id"))) int argon2id(
    std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes, const std::uint8_t* input,
    std::uint32_t password_length, std::uint32_t salt_length, std::uint32_t secret_length, std::uint32_t ad_length,
    std::uint8_t* tag, std::uint32_t tag_length) {
  if (lanes == 0) return kTooFewLanes;
  if (lanes > (1u << 24) - 1) return kTooManyLanes;
  if (passes == 0) return kTimeCostTooSmall;
  if (std::uint64_t{memory_kib} < 2ull * kSyncPoints * lanes) return kMemoryCostTooSmall;
  if (tag_length < 4) return kOutputTooShort;

  Instance in = make_instance(nullptr, memory_kib, passes, lanes, compress_wasm128);
  const std::uintptr_t blocks_at = round_up(input_end, alignof(Block));
  const std::uint64_t blocks_bytes = std::uint64_t{in.memory_blocks} * sizeof(Block);
  if (!reach(blocks_at + blocks_bytes)) return kNoMemory;
  in.memory = reinterpret_cast<Block*>(blocks_at);

  const std::uint8_t* salt = input + password_length;
  const std::uint8_t* secret = salt + salt_length;
  const std::uint8_t* ad = secret + secret_length;
  fill_first_blocks(in, memory_kib, tag_length, ByteView{input, password_length}, ByteView{salt, salt_length},
                    ByteView{secret, secret_length}, ByteView{ad, ad_length});
  for (std::uint32_t pass = 0; pass < passes; ++pass)
    for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice)
      for (std::uint32_t lane = 0; lane < lanes; ++lane) fill_segment(in, pass, lane, slice);
  finish_tag(in, tag, tag_length);
  wipe_bytes(in.memory, static_cast<std::size_t>(blocks_bytes));
  return kOk;
}
