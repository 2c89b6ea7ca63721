#pragma once
// Widgets the open, verify and delivery screens share: buttons with a line
// icon, the small copy button, a multi-line field with a hint, the busy line
// and coloured wrapped text.

#include <imgui.h>

#include <string>
#include <string_view>

#include "app/widgets/ui_context.hpp"
#include "jobs/texts.hpp"

namespace lateryn {

// A button with a 16-point line icon before its label; secondary (#1E1F27)
// or primary fill. "##" in the label starts a part that only tells buttons
// apart. True when clicked while enabled.
bool labelled_icon_button(Ui& ui, const char* icon, std::string_view label, bool enabled = true,
                          bool secondary = true, ImVec2 size = {0, 0});

// Width that labelled_icon_button takes for this label.
float labelled_icon_button_width(std::string_view label);

// A small button "копировать" (or `label`) with the copy icon; puts `text`
// on the clipboard and shows the clipboard-check icon for a moment afterwards.
void copy_button(Ui& ui, const char* id, const std::string& text, const char* label = texts::kCopy.data(),
                 const char* hover = texts::kCopyCommand.data());

// A multi-line text field (#08090C fill) whose hint shows while it is empty.
bool multiline_field(const char* id, std::string& text, const char* hint, float height);

// An address or path in the current font, broken into lines after a "/"
// where it does not fit the rest of the row (inside a segment only when the
// segment alone is too long).
void address_text(ImU32 colour, std::string_view text);

// Continues the row when an item of this width still fits beside the last
// one; otherwise the next item starts a new line.
void same_line_if_fits(float next_width);

// A turning ring and the text beside it. The caller keeps the frames coming.
void busy_line(std::string_view text);

// Scrolls the page so that the last item shows, once each time `key` takes
// a new value (a status that changed, a result that arrived).
void reveal_on_change(const char* id, int key);

// Text in a colour, wrapped at the right edge of the region.
void wrapped_text(ImU32 colour, std::string_view text);

}  // namespace lateryn
