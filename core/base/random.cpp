#include "lateryn/base/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace lateryn {

// Secrets come from OpenSSL's private generator, which the system's source
// seeds and reseeds. Drawing from the system directly would leave a copy of
// every secret behind in places we cannot wipe: some system generators (the
// one behind BCryptGenRandom under wine, for one) keep the bytes they handed
// out in their own buffers.
RandomSource os_random() {
  return [](std::span<std::uint8_t> out) {
    // The length is an int, so large spans go in pieces.
    constexpr std::size_t kMaxPiece = INT_MAX;
    for (std::size_t filled = 0; filled < out.size();) {
      const std::size_t piece = std::min(out.size() - filled, kMaxPiece);
      if (RAND_priv_bytes(out.data() + filled, static_cast<int>(piece)) != 1) return false;
      filled += piece;
    }
    return true;
  };
}

}  // namespace lateryn
