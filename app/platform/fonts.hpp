#pragma once
// Bakes the text faces at every size the screens use, with Cyrillic, and
// registers colour emoji from the system's emoji font as atlas glyphs.

#include <imgui.h>

#include <future>
#include <utility>
#include <vector>

namespace lateryn {

// Fonts by size in points; each size is baked once at start-up.
struct Fonts {
  ImFont* body = nullptr;  // the default (14)
  ImFont* mono = nullptr;
  std::vector<std::pair<float, ImFont*>> regular;  // ascending sizes
  std::vector<std::pair<float, ImFont*>> bold;
  // The nearest baked size (regular or bold face).
  ImFont* at(float size, bool bold = false) const;

  static constexpr float kBodySize = 14.0f;
  static constexpr float kMonoSize = 13.0f;
};

// Emoji rendered ahead of time for the body face (see start_typed_emoji).
struct EmojiGlyph {
  char32_t codepoint;
  int width, height;
  std::vector<unsigned char> rgba;  // straight (not premultiplied) alpha
};
using EmojiGlyphs = std::vector<EmojiGlyph>;

// (Re)builds the atlas of the current context with every face and size, the
// pictographs that labels use, and the given typed-emoji glyphs in the body
// face. The glyphs are rasterised at `scale` pixels per point, so that text
// stays sharp on a scaled desktop, while the fonts measure in points like the
// rest of the layout. Call between frames; the renderer's font texture must
// be recreated after.
Fonts load_fonts(float scale = 1.0f, const EmojiGlyphs* typed_emoji = nullptr);

// Renders the emoji people commonly type or paste (about 1400) on a worker
// thread, for the body face at `scale`: too slow for start-up, so the window
// opens without them and the atlas is rebuilt once they are ready.
std::future<EmojiGlyphs> start_typed_emoji(float scale = 1.0f);

}  // namespace lateryn
