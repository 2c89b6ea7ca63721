#pragma once
// Where the text and emoji faces come from: the system's own fonts, found by
// fontconfig on Linux and in the Windows font folder (or through GDI) on
// Windows. fonts.cpp bakes them.

#include <vector>

namespace lateryn {

enum class FontRole { Regular, Bold, Mono, Emoji };

// The whole font file for the role; empty when the system has none. The text
// faces cover Cyrillic. Safe to call from any thread.
std::vector<char> system_font(FontRole role);

}  // namespace lateryn
