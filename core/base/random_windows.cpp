#include "lateryn/base/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace lateryn {

RandomSource os_random() {
  return [](std::span<std::uint8_t> out) {
    // The system's preferred generator; the size is a ULONG, so large spans go in pieces.
    constexpr std::size_t kMaxPiece = ULONG{1} << 30;
    for (std::size_t filled = 0; filled < out.size();) {
      const std::size_t piece = std::min(out.size() - filled, kMaxPiece);
      if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + filled, static_cast<ULONG>(piece),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
      filled += piece;
    }
    return true;
  };
}

}  // namespace lateryn
