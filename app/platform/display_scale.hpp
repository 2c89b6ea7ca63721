#pragma once
// The interface scale on the screen: what the desktop asks for, and the
// frame's coordinates in points. The toolkit lays out and measures in points;
// the window, the pointer and the framebuffer are in pixels, `scale` pixels
// per point, and the fonts are rasterised at that scale (load_fonts).

#include <imgui.h>

namespace lateryn {

// The desktop's scale (desktop_scale): Xft.dpi from the X server's resource
// database, GDK_SCALE, and SDL's DPI of the first display. After SDL_Init.
float read_desktop_scale();

// After the backend's new frame: the display size and the pointer from
// pixels into points, and `scale` as the framebuffer's pixels per point.
void frame_in_points(float scale);

// Moves every corner of a textured quad (glyphs, icons, the logo) onto a
// whole pixel, so that bitmaps rasterised at the scale are drawn one texel
// per pixel, sharp, also where a point is not a whole number of pixels.
void snap_bitmaps_to_pixels(ImDrawData* data);

}  // namespace lateryn
