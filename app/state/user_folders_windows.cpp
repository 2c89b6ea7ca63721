/*
 * Looks variables up through the wide _wgetenv, so their values arrive as UTF-16, and takes
 * LOCALAPPDATA as the cache base, an empty value counting as unset.
 */
#include <cstdlib>
#include <string>

#include "app/state/user_folders.hpp"

namespace lateryn {

std::optional<std::filesystem::path> environment_path(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));  // ASCII names
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> cache_base_folder() {
  if (auto local = environment_path("LOCALAPPDATA"); local && !local->empty()) return local;
  return std::nullopt;
}

}  // namespace lateryn
