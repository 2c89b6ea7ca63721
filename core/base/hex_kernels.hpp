#pragma once
// The loops behind lateryn/base/hex.hpp, one set per instruction set. hex.cpp picks
// the best set the processor runs; the portable set is the reference the
// others are tested against.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lateryn::hex_kernels {

struct Kernels {
  const char* name;
  // 2 * size characters from size bytes, lower case.
  void (*encode)(const std::uint8_t* bytes, std::size_t size, char* out);
  // Every character is 0-9, a-f or A-F.
  bool (*validate)(const char* text, std::size_t size);
  // `pairs` bytes from 2 * pairs characters of either case; false when any
  // character is not hex (the output is then unspecified).
  bool (*decode)(const char* text, std::size_t pairs, std::uint8_t* out);
};

extern const Kernels kPortable;

// Every set this processor can run, the portable one first.
std::span<const Kernels* const> available();

// The set the hex functions use: the last of available().
const Kernels& best();

}  // namespace lateryn::hex_kernels
