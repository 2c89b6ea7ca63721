#include "app/platform/font_files.hpp"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace lateryn {
namespace {

// Path of the best system font for a fontconfig pattern, checking that the
// match really belongs to the wanted family when one is required.
std::string find_font(const char* pattern, const char* family_must_contain = nullptr) {
  std::string path;
  if (!FcInit()) return path;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (pat == nullptr) return path;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  if (FcPattern* match = FcFontMatch(nullptr, pat, &result)) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      const bool family_ok = family_must_contain == nullptr ||
                             (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                              std::strstr(reinterpret_cast<const char*>(family), family_must_contain));
      if (family_ok) path = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return path;
}

// Each role is looked up once; fontconfig is asked from one thread at a time.
std::string font_path(FontRole role) {
  static std::mutex lock;
  static std::string paths[4];
  static bool found[4] = {};
  const std::lock_guard<std::mutex> hold(lock);
  const auto i = static_cast<std::size_t>(role);
  if (!found[i]) {
    switch (role) {
      case FontRole::Regular: paths[i] = find_font("sans-serif:lang=ru"); break;
      case FontRole::Bold: paths[i] = find_font("sans-serif:weight=bold:lang=ru"); break;
      case FontRole::Mono: paths[i] = find_font("monospace:lang=ru"); break;
      case FontRole::Emoji: paths[i] = find_font("Noto Color Emoji", "Emoji"); break;
    }
    found[i] = true;
  }
  return paths[i];
}

}  // namespace

std::vector<char> system_font(FontRole role) {
  const std::string path = font_path(role);
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lateryn
