#pragma once
// Bakes the text faces at every size the screens use, with Cyrillic, and
// registers colour emoji from the system's emoji font as atlas glyphs.

#include "app/look.hpp"

namespace lateryn {

// Adds every font to the current context's atlas and builds it. Call once,
// before the renderer uploads the atlas.
Fonts load_fonts();

}  // namespace lateryn
