/*
 * Edits a password in the caller's own string and wipes the buffers it leaves behind.
 * password_field reserves room and lends the string's buffer to ImGui; when the text outgrows it,
 * ImGui calls keep_in_place, which moves it through reserve_password. On leaving the field,
 * wipe_widget_copies clears ImGui's working buffers. The input itself has a transparent frame,
 * with the background, icon, eye and border drawn around it by hand.
 */
#include "app/password_field.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>

#include "app/look.hpp"
#include "core/secret.hpp"

namespace lateryn {
namespace {

constexpr float kIconSize = 16.0f;
constexpr float kToggleWidth = 34.0f;

int keep_in_place(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackResize) return 0;
  auto* text = static_cast<std::string*>(data->UserData);
  const auto wanted = static_cast<std::size_t>(data->BufTextLen);
  // At least doubles, so a growing text moves rarely: with a capacity of 256, a text of 257 bytes
  // asks for 512.
  if (wanted > text->capacity()) reserve_password(*text, std::max(wanted, text->capacity() * 2));
  text->resize(wanted);  // within the capacity: no reallocation
  // The buffer may have moved, so ImGui must get the new pointer. Its size counts the terminator,
  // hence the + 1.
  data->Buf = text->data();
  data->BufSize = static_cast<int>(std::min<std::size_t>(text->capacity() + 1, INT_MAX));
  return 0;
}

template <class Buffer>
void cleanse(Buffer& buffer) {
  // Covers the capacity, not the size, since a longer earlier text may remain past the current
  // end.
  if (buffer.Data) OPENSSL_cleanse(buffer.Data, sizeof(buffer.Data[0]) * static_cast<std::size_t>(buffer.Capacity));
}

// The widget keeps the text being edited in buffers of its own (wide and
// UTF-8 text, the text on entry, the undo record); they are wiped once the
// field is left, unless another field has already taken them over.
void wipe_widget_copies(ImGuiID field) {
  ImGuiInputTextState& s = GImGui->InputTextState;
  if (s.ID != field) return;
  cleanse(s.TextW);
  cleanse(s.TextA);
  cleanse(s.InitialTextA);
  OPENSSL_cleanse(&s.Stb.undostate, sizeof s.Stb.undostate);
  s.CurLenW = s.CurLenA = 0;
  // Without an owner the state is not resumed: the next activation starts afresh instead of
  // reusing the wiped record.
  s.ID = 0;
}

}  // namespace

void reserve_password(std::string& password, std::size_t capacity) {
  if (password.capacity() >= capacity) return;
  std::string larger;
  // A plain reserve on `password` would release the old buffer with the text still in it.
  larger.reserve(capacity);
  larger.append(password);
  wipe(password);
  password.swap(larger);  // `larger` releases the old, wiped buffer
}

bool password_field(Ui& ui, const char* id, std::string& password, bool& shown, const char* hint) {
  // Must precede the data() and capacity() calls below, as it can replace the buffer.
  reserve_password(password, kPasswordRoom);
  ImGui::PushID(id);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = ImGui::GetFrameHeight();
  const ImVec2 end(start.x + width, start.y + height);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(start, end, colour::kTextEntry, style.FrameRounding);

  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
  // Left padding of 10 + 16 + 8 = 34 keeps the text clear of the lock icon.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f + kIconSize + 8.0f, style.FramePadding.y));
  ImGui::SetNextItemWidth(width - kToggleWidth);
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_NoUndoRedo |
                                    (shown ? 0 : ImGuiInputTextFlags_Password);
  const bool changed = ImGui::InputTextWithHint("##password", hint, password.data(), password.capacity() + 1, flags,
                                                keep_in_place, &password);
  const bool field_hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
  // Asks about the last item, so it has to stay between the input and the toggle button.
  if (ImGui::IsItemDeactivated()) wipe_widget_copies(ImGui::GetItemID());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);

  // Show/hide at the right end: an eye, crossed out while the text is masked.
  ImGui::SameLine(0, 0);
  if (ImGui::InvisibleButton("##shown", ImVec2(kToggleWidth, height))) shown = !shown;
  const bool toggle_hot = ImGui::IsItemHovered();
  if (toggle_hot) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", shown ? "скрыть пароль" : "показать пароль");
  }
  const ImU32 tint = toggle_hot ? colour::kAccentLight : colour::kTextSecondary;
  // Centre of the eye. Each lid is an arc of radius 10 centred 6 away on the opposite side, so it
  // peaks 4 from the centre and the two nearly meet about 7.4 to the left and right.
  const ImVec2 c(end.x - kToggleWidth * 0.5f, start.y + height * 0.5f);
  dl->PathArcTo(ImVec2(c.x, c.y + 6.0f), 10.0f, -2.4f, -0.74f, 10);
  dl->PathStroke(tint, 0, 1.5f);
  dl->PathArcTo(ImVec2(c.x, c.y - 6.0f), 10.0f, 0.74f, 2.4f, 10);
  dl->PathStroke(tint, 0, 1.5f);
  dl->AddCircle(c, 2.4f, tint, 12, 1.5f);
  if (!shown) dl->AddLine(ImVec2(c.x - 7.0f, c.y + 6.0f), ImVec2(c.x + 7.0f, c.y - 6.0f), tint, 1.5f);

  ui.images.icon_at(dl, "lock", ImVec2(start.x + 10.0f, start.y + (height - kIconSize) * 0.5f), kIconSize,
                    colour::kTextSecondary);
  dl->AddRect(start, end, field_hot || toggle_hot ? colour::kAccentLight : colour::kBorder, style.FrameRounding, 0,
              1.0f);
  ImGui::PopID();
  return changed;
}

}  // namespace lateryn
