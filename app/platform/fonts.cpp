/*
 * Bakes the interface's text faces and colour emoji into one ImGui atlas. load_fonts registers the
 * faces and reserves a rectangle for each emoji, builds the atlas, copies the emoji pixels into
 * the packed rectangles, and last converts the metrics from pixels to points; each step depends on
 * the one before. start_typed_emoji runs the same rasteriser on a worker thread, and its result
 * comes back as load_fonts' typed_emoji argument, baked at the same scale. Font bytes and decoded
 * label pictographs sit in function statics, so a rebuild reuses them.
 */
#include "app/platform/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/font_files.hpp"

namespace lateryn {
namespace {

// The comparison is strict, so on a tie the earlier entry wins, which is the smaller size in an
// ascending list: 12.25 lies 0.75 from both 11.5 and 13.0 and gets 11.5. An empty list gives null.
ImFont* nearest(const std::vector<std::pair<float, ImFont*>>& fonts, float size) {
  ImFont* best = nullptr;
  float best_distance = 1e9f;
  for (const auto& [font_size, font] : fonts) {
    const float d = std::fabs(font_size - size);
    if (d < best_distance) {
      best_distance = d;
      best = font;
    }
  }
  return best;
}

// Font files stay loaded for the program's lifetime (the atlas keeps
// pointers into them), read once each.
std::vector<char>* font_file(FontRole role) {
  static std::map<FontRole, std::unique_ptr<std::vector<char>>> files;
  auto it = files.find(role);
  // An empty result is stored too, so a missing font is looked up only once. The map has no lock;
  // the worker in start_typed_emoji stays off it by calling system_font itself.
  if (it == files.end()) it = files.emplace(role, std::make_unique<std::vector<char>>(system_font(role))).first;
  return it->second->empty() ? nullptr : it->second.get();
}

// Latin, Cyrillic, punctuation (— … « » · ‹ ›), arrows, a few symbols.
const ImWchar kTextRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x20A0, 0x20CF,
                               0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2500, 0x25FF,
                               0x2600, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0};

// Pictographs that labels use: they must be drawn at every size.
const char32_t kLabelEmoji[] = {0x1F6E1, 0x1F512, 0x1F513, 0x1F4C4, 0x1F4C5};
// What people commonly type or paste: faces, people, nature, objects, symbols.
const std::pair<char32_t, char32_t> kTypedEmojiRanges[] = {
    {0x1F300, 0x1F5FF}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x2600, 0x27BF},   {0x2B50, 0x2B55},   {0x2764, 0x2764},
};

// Holds one FreeType face over font bytes it does not own, so the bytes must outlive the object.
// If the file is null or cannot be opened, face_ stays null and render returns nothing for every
// code point.
class EmojiRasteriser {
 public:
  explicit EmojiRasteriser(const std::vector<char>* file) {
    if (file == nullptr || FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(file->data()),
                           static_cast<FT_Long>(file->size()), 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    // Colour emoji fonts carry fixed bitmap strikes; take the largest.
    if (face_->num_fixed_sizes > 0) {
      int best = 0;
      for (int i = 1; i < face_->num_fixed_sizes; ++i)
        if (face_->available_sizes[i].height > face_->available_sizes[best].height) best = i;
      FT_Select_Size(face_, best);
    } else {
      FT_Set_Pixel_Sizes(face_, 0, 128);
    }
  }
  ~EmojiRasteriser() {
    // The face goes first: closing the library also frees its faces, and face_ would then dangle.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  EmojiRasteriser(const EmojiRasteriser&) = delete;
  EmojiRasteriser& operator=(const EmojiRasteriser&) = delete;


  // The glyph scaled to the given height with a box filter. Each strike
  // bitmap is decoded once and kept for the other sizes.
  std::optional<EmojiGlyph> render(char32_t cp, int height) {
    if (!face_) return std::nullopt;
    auto cached = strikes_.find(cp);
    if (cached == strikes_.end()) {
      const FT_UInt index = FT_Get_Char_Index(face_, cp);
      // Index 0 is the font's "missing" glyph; refusing it keeps placeholder boxes out of the
      // atlas.
      if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_COLOR) != 0) return std::nullopt;
      if (face_->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return std::nullopt;
      const FT_Bitmap& ft = face_->glyph->bitmap;
      // Only four-byte BGRA is accepted, because the row copy below reads width × 4 bytes and a
      // grey bitmap has one byte per pixel.
      if (ft.pixel_mode != FT_PIXEL_MODE_BGRA || ft.width == 0 || ft.rows == 0) return std::nullopt;
      Strike strike{static_cast<int>(ft.width), static_cast<int>(ft.rows), {}};
      strike.bgra.resize(static_cast<std::size_t>(strike.width) * strike.height * 4);
      // Copied row by row since pitch may exceed width × 4, or be negative. The copy is needed
      // because the next FT_Load_Glyph reuses the glyph slot.
      for (int y = 0; y < strike.height; ++y)
        std::memcpy(&strike.bgra[static_cast<std::size_t>(y) * strike.width * 4],
                    ft.buffer + static_cast<std::ptrdiff_t>(y) * ft.pitch, static_cast<std::size_t>(strike.width) * 4);
      cached = strikes_.emplace(cp, std::move(strike)).first;
    }
    const Strike& bm = cached->second;
    const int src_w = bm.width, src_h = bm.height;
    // The width follows the strike's proportions: 136 × 128 at height 14 gives 14.875, rounded to
    // 15.
    EmojiGlyph glyph{cp, std::max(1, static_cast<int>(std::lround(double(height) * src_w / src_h))), height, {}};
    glyph.rgba.resize(static_cast<std::size_t>(glyph.width) * glyph.height * 4);
    const double sx = double(src_w) / glyph.width, sy = double(src_h) / glyph.height;
    for (int y = 0; y < glyph.height; ++y) {
      for (int x = 0; x < glyph.width; ++x) {
        // Average premultiplied samples, then divide by alpha once.
        double b = 0, g = 0, r = 0, a = 0, n = 0;
        // Source columns covered by this output pixel. Shrinking 136 to 15 gives sx = 9.07, so x =
        // 0 takes columns 0–8 and x = 1 takes 9–17, with none counted twice. When enlarging, the
        // max keeps at least one column in the box.
        const int x0 = int(x * sx), x1 = std::max(x0 + 1, int((x + 1) * sx));
        const int y0 = int(y * sy), y1 = std::max(y0 + 1, int((y + 1) * sy));
        for (int yy = y0; yy < std::min(y1, src_h); ++yy) {
          const unsigned char* row = &bm.bgra[static_cast<std::size_t>(yy) * src_w * 4];
          for (int xx = x0; xx < std::min(x1, src_w); ++xx) {
            b += row[xx * 4 + 0];
            g += row[xx * 4 + 1];
            r += row[xx * 4 + 2];
            a += row[xx * 4 + 3];
            n += 1;
          }
        }
        unsigned char* out = &glyph.rgba[(static_cast<std::size_t>(y) * glyph.width + x) * 4];
        // A fully transparent box would divide by zero below.
        if (n == 0 || a == 0) {
          out[0] = out[1] = out[2] = out[3] = 0;
          continue;
        }
        // Dividing summed colour by summed alpha undoes the premultiplication and keeps edges from
        // darkening: one opaque red sample and one clear one give r = 255, a = 255, so red stays
        // 255 while alpha becomes 128. The order also changes here from BGRA to RGBA.
        out[0] = static_cast<unsigned char>(std::min(255.0, r * 255.0 / a + 0.5));
        out[1] = static_cast<unsigned char>(std::min(255.0, g * 255.0 / a + 0.5));
        out[2] = static_cast<unsigned char>(std::min(255.0, b * 255.0 / a + 0.5));
        out[3] = static_cast<unsigned char>(a / n + 0.5);
      }
    }
    return glyph;
  }

 private:
  struct Strike {
    int width, height;
    std::vector<unsigned char> bgra;  // premultiplied, as the font stores it
  };
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::map<char32_t, Strike> strikes_;
};

// Carries an emoji's pixels from registration to the copy after Build, since its rectangle has no
// position until then.
struct PendingEmoji {
  int rect_id;
  ImFont* font;
  EmojiGlyph glyph;
};

// Queues one atlas rectangle per emoji for this font, sized to the font.
int emoji_height(float size) { return std::max(1, static_cast<int>(std::lround(size))); }

// Sizes here are baked pixels, so callers pass points × scale. The extra 2 in the advance leaves
// one pixel on each side, matching the x offset of 1: a 15-pixel glyph advances 17. The label
// pictographs lie above 0xFFFF, so ImWchar has to be 32 bits wide.
void add_glyph(ImFontAtlas& atlas, ImFont* font, float size, EmojiGlyph glyph, std::vector<PendingEmoji>& pending) {
  // Centred on the line box, which is as tall as the font size.
  const ImVec2 offset(1.0f, std::round((size - static_cast<float>(glyph.height)) * 0.5f));
  const int id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(glyph.codepoint), glyph.width,
                                              glyph.height, static_cast<float>(glyph.width) + 2.0f, offset);
  pending.push_back({id, font, std::move(glyph)});
}

void add_emoji(ImFontAtlas& atlas, ImFont* font, float size, EmojiRasteriser& emoji,
               const std::vector<char32_t>& codepoints, std::vector<PendingEmoji>& pending) {
  for (char32_t cp : codepoints)
    if (auto glyph = emoji.render(cp, emoji_height(size))) add_glyph(atlas, font, size, std::move(*glyph), pending);
}

// Pixel metrics of a font baked at size × scale, turned into points: the
// layout then measures it as a font of `size`, and the renderer draws its
// glyphs from the larger bitmaps at scale pixels per point.
void measure_in_points(ImFont* font, float size, float scale) {
  // Must run once per build, after Build has filled these fields; a second pass would shrink them
  // again. At 14 points and scale 1.5 the face is baked at 21 pixels, k is 2/3, and an advance of
  // 12 pixels becomes 8 points. Texture coordinates stay as they are, so the full bitmap is still
  // drawn.
  if (scale == 1.0f) return;
  const float k = 1.0f / scale;
  font->FontSize = size;
  font->Ascent *= k;
  font->Descent *= k;
  font->FallbackAdvanceX *= k;
  for (float& advance : font->IndexAdvanceX) advance *= k;
  for (ImFontGlyph& glyph : font->Glyphs) {
    glyph.X0 *= k;
    glyph.Y0 *= k;
    glyph.X1 *= k;
    glyph.Y1 *= k;
    glyph.AdvanceX *= k;
  }
}

}  // namespace

// Face takes precedence over size: bold at 32 gives the 16-point bold, not the 32-point regular.
// Regular is used only when no bold was baked, and ImGui's current font only when both lists are
// empty.
ImFont* Fonts::at(float size, bool want_bold) const {
  ImFont* font = nearest(want_bold ? bold : regular, size);
  if (font == nullptr) font = nearest(regular, size);
  return font ? font : ImGui::GetFont();
}

// The future comes from std::async, so destroying it before the work is done blocks until it is.
// Pass the same scale as to load_fonts, or the glyphs will not match the body face's size.
std::future<EmojiGlyphs> start_typed_emoji(float scale) {
  return std::async(std::launch::async, [scale] {
    // Its own face: FreeType faces are not shared between threads.
    const std::vector<char> file = system_font(FontRole::Emoji);
    // Declared after the file so that it is destroyed first, while the bytes still exist.
    EmojiRasteriser emoji(file.empty() ? nullptr : &file);
    EmojiGlyphs glyphs;
    for (auto [first, last] : kTypedEmojiRanges)
      for (char32_t cp = first; cp <= last; ++cp)
        if (auto glyph = emoji.render(cp, emoji_height(Fonts::kBodySize * scale))) glyphs.push_back(std::move(*glyph));
    return glyphs;
  });
}

Fonts load_fonts(float scale, const EmojiGlyphs* typed_emoji) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas& atlas = *io.Fonts;
  // Destroys the fonts of the previous bake: ImFont pointers in an earlier Fonts are invalid from
  // here on.
  atlas.Clear();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  Fonts fonts;

  std::vector<char>* regular = font_file(FontRole::Regular);
  std::vector<char>* bold = font_file(FontRole::Bold);
  std::vector<char>* mono = font_file(FontRole::Mono);
  // Keeps its decoded strikes across rebuilds, whatever the scale. font_file's own static is
  // constructed first and so destroyed last, which keeps the bytes alive under the face.
  static EmojiRasteriser emoji(font_file(FontRole::Emoji));
  const std::vector<char32_t> label_emoji(std::begin(kLabelEmoji), std::end(kLabelEmoji));

  std::vector<std::pair<ImFont*, float>> baked;  // each font with its size in points
  auto add_face = [&](std::vector<char>* file, float size) -> ImFont* {
    if (file == nullptr) return nullptr;
    ImFontConfig config;
    // The bytes belong to font_file; otherwise atlas.Clear() would free memory that a vector owns.
    config.FontDataOwnedByAtlas = false;
    ImFont* font =
        atlas.AddFontFromMemoryTTF(file->data(), static_cast<int>(file->size()), size * scale, &config, kTextRanges);
    if (font) baked.emplace_back(font, size);
    return font;
  };

  std::vector<PendingEmoji> pending;
  static constexpr float kSizes[] = {8.5f, 9.5f, 10.5f, 11.0f, 11.5f, 13.0f, 13.5f, Fonts::kBodySize, 18.0f, 21.0f, 24.0f, 32.0f};
  // The body face comes first: the first font is the atlas default.
  if (ImFont* body = add_face(regular, Fonts::kBodySize)) {
    fonts.body = body;
    add_emoji(atlas, body, Fonts::kBodySize * scale, emoji, label_emoji, pending);
    // Typed emoji go into the body face only. Label pictographs also fall within the typed ranges,
    // so they are skipped here to avoid registering them twice.
    if (typed_emoji)
      for (const EmojiGlyph& glyph : *typed_emoji)
        if (std::find(label_emoji.begin(), label_emoji.end(), glyph.codepoint) == label_emoji.end())
          add_glyph(atlas, body, Fonts::kBodySize * scale, glyph, pending);
  } else {
    // Not entered in baked, so the built-in font keeps its own metrics at any scale.
    fonts.body = atlas.AddFontDefault();
  }
  // Guarantees that regular is never empty; the loop below then skips this size.
  fonts.regular.emplace_back(Fonts::kBodySize, fonts.body);
  for (float size : kSizes) {
    if (size == Fonts::kBodySize) continue;
    if (ImFont* font = add_face(regular, size)) {
      add_emoji(atlas, font, size * scale, emoji, label_emoji, pending);
      fonts.regular.emplace_back(size, font);
    }
  }
  for (float size : {11.5f, 13.0f, Fonts::kBodySize, 16.0f}) {
    if (ImFont* font = add_face(bold, size)) {
      add_emoji(atlas, font, size * scale, emoji, label_emoji, pending);
      fonts.bold.emplace_back(size, font);
    }
  }
  fonts.mono = add_face(mono, Fonts::kMonoSize);
  // The body face already has its emoji, so nothing is added when it stands in for mono.
  if (fonts.mono) add_emoji(atlas, fonts.mono, Fonts::kMonoSize * scale, emoji, label_emoji, pending);
  else fonts.mono = fonts.body;
  // Body was pushed first, out of order; nearest relies on ascending sizes for its ties.
  std::sort(fonts.regular.begin(), fonts.regular.end());
  std::sort(fonts.bold.begin(), fonts.bold.end());
  io.FontDefault = fonts.body;

  atlas.Build();
  // Copy the emoji pixels into their rectangles and mark the glyphs as
  // coloured so that text colour does not tint them.
  unsigned char* pixels = nullptr;
  int tex_width = 0, tex_height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tex_width, &tex_height);
  for (const PendingEmoji& p : pending) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(p.rect_id);
    // A rectangle that did not fit has no valid position to write to.
    if (rect == nullptr || !rect->IsPacked()) continue;
    for (int y = 0; y < p.glyph.height; ++y)
      std::memcpy(pixels + (static_cast<std::size_t>(rect->Y + y) * tex_width + rect->X) * 4,
                  &p.glyph.rgba[static_cast<std::size_t>(y) * p.glyph.width * 4],
                  static_cast<std::size_t>(p.glyph.width) * 4);
    // The lookup without fallback matters: a plain FindGlyph could return the shared fallback
    // glyph, which would then be marked as coloured.
    if (const ImFontGlyph* glyph = p.font->FindGlyphNoFallback(static_cast<ImWchar>(p.glyph.codepoint)))
      const_cast<ImFontGlyph*>(glyph)->Colored = 1;
  }
  atlas.TexPixelsUseColors = true;
  for (const auto& [font, size] : baked) measure_in_points(font, size, scale);
  return fonts;
}

}  // namespace lateryn
