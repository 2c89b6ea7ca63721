/*
 * Turns the embedded logo and icons into GL textures and draws them through ImGui draw lists. A
 * draw call converts its size in points to device pixels and asks texture() for that name and
 * size; a miss decodes, reduces and uploads the bitmap, and a hit returns the stored GL name. The
 * cache map is the state the methods share, and a GL context must be current whenever a texture is
 * made.
 */
#include "app/platform/images.hpp"

#include <SDL2/SDL_opengl.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/platform/embedded_assets.hpp"
#include "app/platform/icon_pixels.hpp"

namespace lateryn {
namespace {

// Returns 0 for an empty bitmap, the value the cache stores for a failed image.
unsigned upload(const Pixels& p) {
  if (p.rgba.empty()) return 0;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
  // be incomplete without this.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p.width, p.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
  return name;
}

// Rounds to whole device pixels: 18 points at scale 1.5 give 27. A scale below 1 counts as 1, and
// the result is at least 1.
int to_pixels(float points) {
  const float scale = std::max(1.0f, ImGui::GetIO().DisplayFramebufferScale.x);
  return std::max(1, static_cast<int>(std::lround(points * scale)));
}

}  // namespace

// Box-filtered reduction (premultiplied while averaging), so that a 256-pixel
// logo stays crisp at 20 pixels without mipmaps.
Pixels scale_down(const Pixels& src, int size) {
  Pixels out;
  if (src.rgba.empty() || size <= 0) return out;
  out.width = out.height = size;
  out.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  const double sx = double(src.width) / size, sy = double(src.height) / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double acc[4] = {0, 0, 0, 0}, n = 0;
      // Each output pixel averages a block of source pixels. From 256 to 20 the step is 12.8, so x
      // = 1 covers columns 12 to 24. When enlarging, the max keeps the block one pixel wide.
      const int x0 = int(x * sx), x1 = std::max(x0 + 1, int((x + 1) * sx));
      const int y0 = int(y * sy), y1 = std::max(y0 + 1, int((y + 1) * sy));
      for (int yy = y0; yy < std::min(y1, src.height); ++yy)
        for (int xx = x0; xx < std::min(x1, src.width); ++xx) {
          const unsigned char* p = &src.rgba[(static_cast<std::size_t>(yy) * src.width + xx) * 4];
          const double a = p[3] / 255.0;
          acc[0] += p[0] * a;
          acc[1] += p[1] * a;
          acc[2] += p[2] * a;
          acc[3] += p[3];
          n += 1;
        }
      unsigned char* o = &out.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      const double alpha = n ? acc[3] / n : 0;
      // The weight is the sum of the alphas as fractions, which undoes the premultiplication. An
      // opaque red of 200 beside a clear pixel gives weight 1, so red stays 200 while alpha
      // becomes 128.
      const double weight = alpha / 255.0 * n;
      for (int c = 0; c < 3; ++c) o[c] = weight > 0 ? static_cast<unsigned char>(std::min(255.0, acc[c] / weight + 0.5)) : 0;
      o[3] = static_cast<unsigned char>(alpha + 0.5);
    }
  }
  return out;
}

Pixels decode_png(std::span<const std::uint8_t> png) {
  Pixels out;
  int channels = 0;
  unsigned char* data =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &out.width, &out.height, &channels, 4);
  // Returns a fresh value, so a failed decode leaves no stray width or height.
  if (data == nullptr) return {};
  out.rgba.assign(data, data + static_cast<std::size_t>(out.width) * out.height * 4);
  stbi_image_free(data);
  return out;
}

Images::~Images() {
  for (auto& [key, name] : textures_)
    if (name) {
      GLuint n = name;
      glDeleteTextures(1, &n);
    }
}

// Fills the cache ahead of the first draw; other sizes are made when first drawn.
void Images::load() {
  for (float size : {20.0f, 36.0f, 40.0f}) texture("logo", to_pixels(size));
  static constexpr const char* kIcons[] = {"lock", "shield-check", "lock-slash", "cloud-download", "clock",
                                           "settings", "info-circle", "close"};
  for (const char* name : kIcons) {
    texture(name, to_pixels(18.0f));
  }
  texture("close", to_pixels(15.0f));
}

ImTextureID Images::texture(const std::string& key, int pixels) {
  // The entry starts as 0 and stays so on failure, so a missing image is not decoded again every
  // frame.
  auto [it, inserted] = textures_.try_emplace({key, pixels}, 0u);
  if (inserted) {
    if (key == "logo") {
      static const Pixels logo = decode_png(embedded_asset("logo.png"));
      it->second = upload(scale_down(logo, pixels));
    } else {
      it->second = upload(icon_pixels(key, pixels));
    }
  }
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(it->second));
}

// The texture has device pixels, but the rectangle is laid out in points.
void Images::icon_at(ImDrawList* dl, std::string_view name, ImVec2 pos, float size, ImU32 tint) {
  ImTextureID tex = texture(std::string(name), to_pixels(size));
  if (tex) dl->AddImage(tex, pos, ImVec2(pos.x + size, pos.y + size), ImVec2(0, 0), ImVec2(1, 1), tint);
}

void Images::logo_at(ImDrawList* dl, ImVec2 pos, float size) {
  ImTextureID tex = texture("logo", to_pixels(size));
  if (tex) dl->AddImage(tex, pos, ImVec2(pos.x + size, pos.y + size));
}

void Images::icon(std::string_view name, float size, ImU32 tint) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Dummy moves the cursor, so the position is read before it. The space is reserved even if the
  // texture is missing.
  ImGui::Dummy(ImVec2(size, size));
  icon_at(ImGui::GetWindowDrawList(), name, pos, size, tint);
}

void Images::logo(float size) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  logo_at(ImGui::GetWindowDrawList(), pos, size);
}

}  // namespace lateryn
