// Windows: the build rendered each icon to one large PNG (rsvg-convert), so
// the program needs no SVG library; each size is reduced from it.
#include <map>
#include <string>

#include "app/platform/embedded_assets.hpp"
#include "app/platform/icon_pixels.hpp"

namespace lateryn {

Pixels icon_pixels(std::string_view name, int pixels) {
  static std::map<std::string, Pixels, std::less<>> decoded;  // the frame loop's thread only
  auto it = decoded.find(name);
  if (it == decoded.end())
    it = decoded.emplace(std::string(name), decode_png(embedded_asset("icons/" + std::string(name) + ".png"))).first;
  return scale_down(it->second, pixels);
}

}  // namespace lateryn
