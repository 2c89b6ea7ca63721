#include "app/widgets/password_field.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <openssl/crypto.h>

#include "app/widgets/look.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn {
namespace {

constexpr float kIconSize = 16.0f;
constexpr float kEyeWidth = 34.0f;

// Called by the widget on every edit with the new length. Within the
// reserved room the text only changes its length; beyond it the text moves
// to a larger buffer and wipes the old one.
int resize_in_place(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackResize) return 0;
  auto* text = static_cast<SecretText*>(data->UserData);
  text->resize(static_cast<std::size_t>(data->BufTextLen));
  data->Buf = text->data();
  data->BufSize = static_cast<int>(std::min<std::size_t>(text->capacity() + 1, INT_MAX));
  return 0;
}

// The widget keeps its own working copies of the text being edited (wide and
// UTF-8 buffers, the text as it was on entry, the undo record). Once the
// field is left they are wiped: in full while no other field has taken them
// over, otherwise beyond what the new field holds.
void wipe_edit_state(ImGuiID field) {
  ImGuiInputTextState& s = GImGui->InputTextState;
  if (s.ID == field) {
    if (!s.TextW.empty()) OPENSSL_cleanse(s.TextW.Data, sizeof(ImWchar) * static_cast<std::size_t>(s.TextW.Capacity));
    if (!s.TextA.empty()) OPENSSL_cleanse(s.TextA.Data, static_cast<std::size_t>(s.TextA.Capacity));
    if (!s.InitialTextA.empty()) OPENSSL_cleanse(s.InitialTextA.Data, static_cast<std::size_t>(s.InitialTextA.Capacity));
    s.CurLenW = s.CurLenA = 0;
    OPENSSL_cleanse(&s.Stb.undostate, sizeof s.Stb.undostate);
    s.ID = 0;  // the state holds nothing now; the next field starts afresh
    return;
  }
  auto wipe_tail = [](auto& buffer, int used) {
    used = std::clamp(used, 0, buffer.Capacity);
    if (buffer.Data && used < buffer.Capacity)
      OPENSSL_cleanse(buffer.Data + used, sizeof(buffer.Data[0]) * static_cast<std::size_t>(buffer.Capacity - used));
  };
  wipe_tail(s.TextW, s.CurLenW + 1);
  wipe_tail(s.TextA, s.CurLenA + 1);
  wipe_tail(s.InitialTextA, s.InitialTextA.Size);
}

// An eye outline, crossed out while the text is masked.
void draw_eye(ImDrawList* dl, ImVec2 centre, bool masked, ImU32 tint) {
  const float w = 8.0f, h = 5.0f;
  const ImVec2 left(centre.x - w, centre.y), right(centre.x + w, centre.y);
  dl->AddBezierCubic(left, ImVec2(centre.x - w * 0.5f, centre.y - h * 1.3f), ImVec2(centre.x + w * 0.5f, centre.y - h * 1.3f),
                     right, tint, 1.5f);
  dl->AddBezierCubic(left, ImVec2(centre.x - w * 0.5f, centre.y + h * 1.3f), ImVec2(centre.x + w * 0.5f, centre.y + h * 1.3f),
                     right, tint, 1.5f);
  dl->AddCircle(centre, 2.4f, tint, 12, 1.5f);
  if (masked) dl->AddLine(ImVec2(centre.x - w + 1, centre.y + h + 1), ImVec2(centre.x + w - 1, centre.y - h - 1), tint, 1.5f);
}

}  // namespace

bool password_field(Ui& ui, const char* id, SecretText& password, bool& shown, const char* hint) {
  password.reserve(kSecretTextCapacity);  // room again after a move
  ImGui::PushID(id);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = ImGui::GetFrameHeight();
  const ImVec2 end(start.x + width, start.y + height);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // One frame around the text and the eye; the text widget draws no frame of its own.
  dl->AddRectFilled(start, end, colour::kTextEntry, style.FrameRounding);

  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f + kIconSize + 8.0f, style.FramePadding.y));
  ImGui::SetNextItemWidth(width - kEyeWidth);
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_NoUndoRedo |
                                    (shown ? 0 : ImGuiInputTextFlags_Password);
  const bool changed = ImGui::InputTextWithHint("##text", hint, password.data(), password.capacity() + 1, flags,
                                                resize_in_place, &password);
  const ImGuiID field = ImGui::GetItemID();
  const bool field_hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
  if (ImGui::IsItemDeactivated()) wipe_edit_state(field);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);

  // The eye toggle in the right end.
  ImGui::SameLine(0, 0);
  const bool clicked = ImGui::InvisibleButton("##eye", ImVec2(kEyeWidth, height));
  const bool eye_hovered = ImGui::IsItemHovered();
  if (clicked) shown = !shown;
  if (eye_hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", (shown ? texts::kHidePassword : texts::kShowPassword).data());
  }
  draw_eye(dl, ImVec2(end.x - kEyeWidth * 0.5f, start.y + height * 0.5f), !shown,
           eye_hovered ? colour::kAccentLight : colour::kTextSecondary);

  ui.images.icon_at(dl, "lock", ImVec2(start.x + 10.0f, start.y + (height - kIconSize) * 0.5f), kIconSize,
                    colour::kTextSecondary);
  dl->AddRect(start, end, field_hot || eye_hovered ? colour::kAccentLight : colour::kBorder, style.FrameRounding, 0,
              1.0f);
  ImGui::PopID();
  return changed;
}

}  // namespace lateryn
