#pragma once
// Where secret randomness comes from. Operations that draw random bytes take
// a RandomSource so that the order of draws can be observed in tests; the
// program always passes os_random(): OpenSSL's private generator, which the
// operating system's generator seeds.

#include <cstdint>
#include <functional>
#include <span>

namespace lateryn {

// Fills the whole span or returns false; a partial fill never counts.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

RandomSource os_random();

}  // namespace lateryn
