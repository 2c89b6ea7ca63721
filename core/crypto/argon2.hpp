#pragma once
// Argon2id (RFC 9106, version 0x13) with any number of lanes, one thread per
// lane (up to kArgon2MaxThreads), and a block compression picked for the
// processor at run time.

#include <cstdint>
#include <span>
#include <string>

#include "lateryn/base/cancel.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn {

// Which compression code fills the memory. Best picks the fastest one that
// the processor supports; the others exist so that tests can compare them.
enum class Argon2Kernel { Best, Portable, Ssse3, Avx2, Avx512 };

struct Argon2Params {
  std::uint32_t memory_kib = 0;  // m; at least 8 per lane
  std::uint32_t passes = 0;      // t
  std::uint32_t lanes = 0;       // p, 1 to 2^24 - 1
  Argon2Kernel kernel = Argon2Kernel::Best;
};

struct Argon2Input {
  std::span<const std::uint8_t> password;
  std::span<const std::uint8_t> salt;
  std::span<const std::uint8_t> secret = {};
  std::span<const std::uint8_t> associated_data = {};
};

struct Argon2Error {
  bool bad_params = false;  // refused before any work, as opposed to failing while hashing
  bool cancelled = false;   // stopped on request
  std::string reason;
};

// Lanes share threads above this count; every capsule (p <= 4) gets one thread per lane.
inline constexpr std::uint32_t kArgon2MaxThreads = 16;

bool argon2_kernel_supported(Argon2Kernel kernel);

// Fills `tag` (4 bytes or more) with the Argon2id tag of `input`. A set
// `cancel` flag stops the work within a fraction of a millisecond per lane.
Expected<void, Argon2Error> argon2id(const Argon2Params& params, const Argon2Input& input,
                                     std::span<std::uint8_t> tag, const CancelFlag* cancel = nullptr);

}  // namespace lateryn
