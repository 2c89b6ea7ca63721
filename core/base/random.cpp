/*
 * Fills a span from the kernel's generator, calling getrandom again after short reads.
 */
#include "lateryn/base/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace lateryn {

RandomSource os_random() {
  return [](std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
      const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
      if (got < 0) {
        // Interrupted by a signal; filled is unchanged, so the same request repeats.
        if (errno == EINTR) continue;
        return false;
      }
      filled += static_cast<std::size_t>(got);
    }
    return true;
  };
}

}  // namespace lateryn
