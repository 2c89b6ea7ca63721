#pragma once
// Internal to the Argon2 module: the single-threaded steps of Argon2id (the
// seed blocks, one segment of one lane, the tag). They use no library beyond
// the compiler's own headers, so the same code also builds for wasm32 without
// a C library (the opener page's Argon2id, opener/wasm/); memory, threads and
// cancellation belong to the caller.

#include <cstddef>
#include <cstdint>

#include "crypto/argon2_block.hpp"

namespace lateryn::argon2_internal {

inline constexpr std::uint32_t kArgon2Version = 0x13;
inline constexpr std::uint32_t kArgon2idType = 2;
inline constexpr std::uint32_t kSyncPoints = 4;

// Overwrites secrets before they are released. Each program that links this
// code supplies it: the desktop library through OpenSSL, the page's module
// with a loop the compiler may not drop.
void wipe_bytes(void* data, std::size_t size);

struct ByteView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

struct Instance {
  Block* memory;
  std::uint32_t passes;
  std::uint32_t lanes;
  std::uint32_t lane_length;
  std::uint32_t segment_length;
  std::uint32_t memory_blocks;
  CompressFn compress;
  // Asked every few hundred blocks; true abandons the segment. May be null.
  bool (*stop_requested)(const void* context);
  const void* stop_context;
};

// The geometry for m KiB and p lanes: m' is the largest multiple of 4p not above m.
Instance make_instance(Block* memory, std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes,
                       CompressFn compress);

// H0 over the parameters and the four inputs, then the first two blocks of every lane.
void fill_first_blocks(const Instance& in, std::uint32_t memory_kib, std::uint32_t tag_length, ByteView password,
                       ByteView salt, ByteView secret, ByteView associated_data);

// Fills one segment (one lane's quarter of the memory in one pass).
void fill_segment(const Instance& in, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice);

// The tag: H' over the XOR of every lane's last block.
void finish_tag(const Instance& in, std::uint8_t* tag, std::uint32_t tag_length);

}  // namespace lateryn::argon2_internal
