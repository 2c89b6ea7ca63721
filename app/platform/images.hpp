#pragma once
// The logo and the line icons as GPU textures. Icons are rasterised from
// their SVG at the exact pixel size they are drawn at (cached per size), in
// white, so that the caller tints them.

#include <imgui.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace lateryn {

class Images {
 public:
  Images() = default;
  ~Images();
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;

  // Decodes the logo and the icons at their usual sizes; needs a current GL context.
  void load();

  // Draws the logo in a size × size square at the cursor (an item).
  void logo(float size);
  // Draws the icon in a size × size square at the cursor (an item).
  void icon(std::string_view name, float size, ImU32 tint);
  // Draws the icon with its top-left corner at pos, without layout.
  void icon_at(ImDrawList* dl, std::string_view name, ImVec2 pos, float size, ImU32 tint);
  void logo_at(ImDrawList* dl, ImVec2 pos, float size);

 private:
  ImTextureID texture(const std::string& key, int pixels);

  std::map<std::pair<std::string, int>, unsigned> textures_;  // GL texture names; 0 = failed
};

}  // namespace lateryn
