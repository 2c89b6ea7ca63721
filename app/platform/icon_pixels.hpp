#pragma once
// Bitmaps for images.cpp: the line icons at an exact pixel size, and the
// PNG decoding and box-filtered reduction they and the logo share.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lateryn {

struct Pixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // straight alpha
};

// The icon assets/icons/<name>.svg, white, as a pixels × pixels square;
// empty if unknown. Linux renders the SVG itself; Windows reduces the PNG
// that the build rendered from it.
Pixels icon_pixels(std::string_view name, int pixels);

Pixels decode_png(std::span<const std::uint8_t> png);
// Box-filtered reduction (premultiplied while averaging) to size × size.
Pixels scale_down(const Pixels& src, int size);

}  // namespace lateryn
