#pragma once
// The framed single-line text field: #08090C fill, 1-point border, an
// optional line icon inside its left end. Edits an owned std::string in
// place, with every character (32-bit), emoji included.

#include <imgui.h>

#include <string>

#include "app/widgets/ui_context.hpp"

namespace lateryn {

// The resize callback for a multi-line or custom field editing a
// std::string passed as its user data: lets the widget grow the string.
int string_resize_callback(ImGuiInputTextCallbackData* data);

// Returns true when the text changed this frame. width <= 0 fills the row
// (minus -width points).
bool text_field(Ui& ui, const char* id, std::string& text, const char* hint, const char* icon = nullptr,
                ImGuiInputTextFlags flags = 0, float width = 0.0f);

}  // namespace lateryn
