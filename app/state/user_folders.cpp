/*
 * Reads folder paths from the environment through the narrow getenv. For the cache base an empty
 * XDG_CACHE_HOME counts as unset, so HOME is tried next.
 */
#include "app/state/user_folders.hpp"

#include <cstdlib>

namespace lateryn {

std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> cache_base_folder() {
  if (auto cache = environment_path("XDG_CACHE_HOME"); cache && !cache->empty()) return cache;
  if (auto home = environment_path("HOME"); home && !home->empty()) return *home / ".cache";
  return std::nullopt;
}

}  // namespace lateryn
