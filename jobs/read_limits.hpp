#pragma once
// How much of a file the jobs read at most, by the largest thing it can
// rightly hold: a file that says it is larger (or a pipe or device that goes
// on past it) is refused before more memory is taken.

#include <cstdint>

#include "lateryn/zorb/container.hpp"

namespace lateryn::jobs {

// A capsule document: its ciphertext's hex at the inline ceiling (twice the
// ceiling in bytes) and the rest of the document, with room to spare.
inline constexpr std::uint64_t kLargestCapsuleDocument = 2 * kInlineCiphertextCeiling + (std::uint64_t{4} << 20);

// A capsule read from a pipe or device, which may be a whole container: the
// document twice (capsule.json and the page that carries it again) and the
// container's other members, with room to spare.
inline constexpr std::uint64_t kLargestStreamedCapsule = 2 * kLargestCapsuleDocument + (std::uint64_t{8} << 20);

// A beacon proof: a drand answer is some 300 bytes.
inline constexpr std::uint64_t kLargestProofFile = std::uint64_t{64} << 10;

}  // namespace lateryn::jobs
