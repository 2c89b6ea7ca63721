/*
 * Turns a named embedded SVG icon into a square of straight-alpha RGBA pixels. icon_pixels finds
 * the asset, and render_svg draws it with librsvg on a Cairo surface, then converts each pixel.
 * Empty data, a size of zero or less, and a parsing or drawing failure all give an empty Pixels.
 */
#include "app/platform/icon_pixels.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/platform/embedded_assets.hpp"

namespace lateryn {
namespace {

Pixels render_svg(std::span<const std::uint8_t> svg, int pixels) {
  Pixels out;
  if (svg.empty() || pixels <= 0) return out;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(svg.data(), svg.size(), &error);
  if (handle == nullptr) {
    if (error) g_error_free(error);
    return out;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, double(pixels), double(pixels)};
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  // Cairo requires a flush before the surface's memory is read directly.
  cairo_surface_flush(surface);
  if (ok) {
    out.width = out.height = pixels;
    out.rgba.resize(static_cast<std::size_t>(pixels) * pixels * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows may be padded, so step by the stride, not by pixels × 4.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < pixels; ++y) {
      for (int x = 0; x < pixels; ++x) {
        // Cairo: premultiplied, native-endian 0xAARRGGBB.
        std::uint32_t v;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        const unsigned a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        unsigned char* o = &out.rgba[(static_cast<std::size_t>(y) * pixels + x) * 4];
        // Undoes the premultiplication, with a / 2 added for rounding: r = 64 at a = 128 gives
        // 16384 / 128 = 128. Zero alpha would divide by zero.
        o[0] = a ? static_cast<unsigned char>(std::min(255u, (r * 255 + a / 2) / a)) : 0;
        o[1] = a ? static_cast<unsigned char>(std::min(255u, (g * 255 + a / 2) / a)) : 0;
        o[2] = a ? static_cast<unsigned char>(std::min(255u, (b * 255 + a / 2) / a)) : 0;
        o[3] = static_cast<unsigned char>(a);
      }
    }
  }
  // Only now, because data points into the surface.
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return out;
}

}  // namespace

// Takes the bare name: "lock" is looked up as "icons/lock.svg".
Pixels icon_pixels(std::string_view name, int pixels) {
  return render_svg(embedded_asset("icons/" + std::string(name) + ".svg"), pixels);
}

}  // namespace lateryn
