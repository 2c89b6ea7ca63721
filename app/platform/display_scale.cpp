#include "app/platform/display_scale.hpp"

#include <SDL2/SDL.h>
#ifndef _WIN32
#include <X11/Xlib.h>
#endif

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/state/ui_scale.hpp"

namespace lateryn {
namespace {

#ifndef _WIN32
// The resource database as the desktop loaded it (xrdb): SDL does not read it.
std::optional<float> x_resources_scale() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  std::optional<float> scale;
  if (const char* resources = XResourceManagerString(display)) scale = scale_from_x_resources(resources);
  XCloseDisplay(display);
  return scale;
}
#endif

// The largest size in points whose pixel count the renderer computes back as
// `pixels` (it truncates size × scale), so that points map onto the
// framebuffer without a stray fraction.
float points_for(float pixels, float scale) {
  float points = pixels / scale;
  while (static_cast<int>(points * scale) < static_cast<int>(pixels)) points = std::nextafter(points, FLT_MAX);
  return points;
}

}  // namespace

float read_desktop_scale() {
  DesktopScaleHints hints;
#ifndef _WIN32
  hints.x_resources = x_resources_scale();
  if (const char* gdk = std::getenv("GDK_SCALE")) hints.gdk_scale = gdk;
#endif
  // On Windows (the program is DPI-aware) this is the display's own scale
  // setting: 96 per 100 %.
  float diagonal = 0.0f;
  if (SDL_GetDisplayDPI(0, &diagonal, nullptr, nullptr) == 0 && diagonal > 0.0f) hints.display_dpi = diagonal;
  return desktop_scale(hints);
}

void frame_in_points(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  // The backend's own ratio is above 1 only where the window system already
  // counts in logical units (Wayland); on X11 the window is in pixels.
  const ImVec2 backend = io.DisplayFramebufferScale;
  const ImVec2 pixels(std::round(io.DisplaySize.x * backend.x), std::round(io.DisplaySize.y * backend.y));
  io.DisplaySize = ImVec2(points_for(pixels.x, scale), points_for(pixels.y, scale));
  io.DisplayFramebufferScale = ImVec2(scale, scale);
  if (io.MousePos.x > -FLT_MAX * 0.5f && io.MousePos.y > -FLT_MAX * 0.5f)
    io.MousePos = ImVec2(io.MousePos.x * backend.x / scale, io.MousePos.y * backend.y / scale);
}

void snap_bitmaps_to_pixels(ImDrawData* data) {
  const float scale = data->FramebufferScale.x;
  if (scale == 1.0f) return;
  // Untextured shapes all sample the atlas's white pixel; everything else is a bitmap.
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const ImVec2 origin = data->DisplayPos;
  for (int i = 0; i < data->CmdListsCount; ++i) {
    for (ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
      if (v.uv.x == white.x && v.uv.y == white.y) continue;
      v.pos.x = origin.x + std::floor((v.pos.x - origin.x) * scale + 0.5f) / scale;
      v.pos.y = origin.y + std::floor((v.pos.y - origin.y) * scale + 0.5f) / scale;
    }
  }
}

}  // namespace lateryn
