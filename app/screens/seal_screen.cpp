/*
 * Draws the page on which a file is picked, described, given a password and sealed, rebuilding it
 * each frame from the SealForm in AppState. A frame first takes the answers of the file dialogs,
 * then lets the widgets edit the form in place, and only then asks whether the button may be
 * pressed, so the decision rests on this frame's input. The job's status and, once there is
 * something to hand over, the way to the Delivery section follow below. While a seal runs the
 * inputs are disabled but still drawn. Card heights are known only after drawing, so they are kept
 * in ImGui's window storage for the next frame.
 */
#include "app/screens/seal_screen.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/widgets/datetime_picker.hpp"
#include "app/widgets/job_status_view.hpp"
#include "app/widgets/look.hpp"
#include "app/state/main_job.hpp"
#include "app/widgets/password_field.hpp"
#include "app/widgets/screen_widgets.hpp"
#include "app/state/seal_form.hpp"
#include "app/state/sections.hpp"
#include "app/widgets/text_field.hpp"
#include "app/state/text_util.hpp"
#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"

namespace lateryn {
namespace {

// Fixed, so that the page below does not jump when the text in the zone changes after a file is
// chosen.
constexpr float kDropZoneHeight = 150.0f;
constexpr float kColumnGap = 10.0f;
constexpr float kCardMargin = 16.0f;  // the card's inner margin (look.cpp)

// Draws `contents` with the page's usable region narrowed to [left, right]
// (screen x), so that cards and full-width fields fill one column only.
template <class Contents>
void in_column(float left, float right, Contents&& contents) {
  // Both right edges are moved because ImGui widgets and layout helpers read one or the other.
  // They must be put back before returning, or everything drawn later in the window would stay as
  // narrow as the column.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float saved_work = window->WorkRect.Max.x, saved_content = window->ContentRegionRect.Max.x;
  window->WorkRect.Max.x = right;
  window->ContentRegionRect.Max.x = right;
  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
  // The group makes new lines start at `left` instead of the window's edge. It also turns the
  // contents into one item, whose rectangle two_columns reads to learn where the column ended.
  ImGui::BeginGroup();
  contents();
  ImGui::EndGroup();
  window->WorkRect.Max.x = saved_work;
  window->ContentRegionRect.Max.x = saved_content;
}

// Two blocks side by side (each as tall as the taller), or one under the
// other when the page is narrow.
template <class Left, class Right>
void two_columns(bool stacked, float gap, Left&& left, Right&& right) {
  // `gap` is the vertical distance and counts only here; side by side, kColumnGap separates the
  // blocks.
  if (stacked) {
    left();
    vertical_gap(gap);
    right();
    return;
  }
  const float x = ImGui::GetCursorScreenPos().x, y = ImGui::GetCursorScreenPos().y;
  const float width = ImGui::GetContentRegionAvail().x;
  // Rounded down so that the right column starts on a whole pixel offset; the right column takes
  // the remainder. A width of 605 gives (605 - 10) / 2 = 297.5, so the left is 297 wide and the
  // right runs from 307 to 605, which is 298.
  const float column = std::floor((width - kColumnGap) * 0.5f);
  in_column(x, x + column, left);
  // Must be read before the right column is drawn, since that replaces the last item.
  const float left_bottom = ImGui::GetItemRectMax().y;
  ImGui::SetCursorScreenPos(ImVec2(x + column + kColumnGap, y));
  in_column(x + column + kColumnGap, x + width, right);
  const float bottom = std::max(left_bottom, ImGui::GetItemRectMax().y);
  // The cursor now stands under the right column, which may be the shorter one. Going back to the
  // start and placing an empty item over both makes the next widget begin below the taller.
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  ImGui::Dummy(ImVec2(width, bottom - y));
}

// Centred in [left, left + width], wrapped onto more lines when too wide.
// Returns the height used.
float centred_text(ImFont* font, ImU32 tint, const std::string& text, float left, float width, float y) {
  // Draws straight into the draw list, so it neither moves the cursor nor makes an item; the
  // caller keeps track of the space with the returned height.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const char* line = text.c_str();
  const char* const end = line + text.size();
  float top = y;
  while (line < end) {
    // Scale 1 measures at the font's own size, the same size used for drawing below.
    const char* stop = font->CalcWordWrapPositionA(1.0f, line, end, width);
    if (stop == line) stop = end;  // a single word wider than the room
    const float w = font->CalcTextSizeA(font->FontSize, 1e9f, 0, line, stop).x;
    // A line wider than the room starts at `left` instead of being pushed out to the left of it.
    dl->AddText(font, font->FontSize, ImVec2(left + std::max(0.0f, (width - w) * 0.5f), top), tint, line, stop);
    top += font->FontSize + 2.0f;
    line = stop;
    while (line < end && *line == ' ') ++line;
  }
  // The last line adds a 2-pixel gap that nothing follows, so it is taken off again: two lines of
  // 14 advance `top` by 32 and return 30.
  return top - y - 2.0f;
}

// A rectangle outlined with dashes, corners left open.
void dashed_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 tint) {
  constexpr float dash = 7.0f, space = 5.0f, inset = 8.0f;
  // A dash starts every 12 pixels, and the last one is cut at the inset so that it does not run
  // into the corner arc. The half-pixel offsets put the one-pixel lines on pixel centres, which
  // keeps them sharp.
  for (float x = min.x + inset; x < max.x - inset; x += dash + space) {
    const float end = std::min(x + dash, max.x - inset);
    dl->AddLine(ImVec2(x, min.y + 0.5f), ImVec2(end, min.y + 0.5f), tint, 1.0f);
    dl->AddLine(ImVec2(x, max.y - 0.5f), ImVec2(end, max.y - 0.5f), tint, 1.0f);
  }
  for (float y = min.y + inset; y < max.y - inset; y += dash + space) {
    const float end = std::min(y + dash, max.y - inset);
    dl->AddLine(ImVec2(min.x + 0.5f, y), ImVec2(min.x + 0.5f, end), tint, 1.0f);
    dl->AddLine(ImVec2(max.x - 0.5f, y), ImVec2(max.x - 0.5f, end), tint, 1.0f);
  }
  // Rounded corners as short arcs, so that the outline reads as one frame.
  const float r = inset;
  // The arc's centre lies 8 inside both edges and its radius is 7.5, so it ends 0.5 inside the
  // edge, level with the dashes. Angles grow clockwise because y points down: π to 1.5π is the top
  // left corner. PathStroke empties the path, so the corners are not joined to one another.
  dl->PathArcTo(ImVec2(min.x + r, min.y + r), r - 0.5f, IM_PI, IM_PI * 1.5f, 6);
  dl->PathStroke(tint, 0, 1.0f);
  dl->PathArcTo(ImVec2(max.x - r, min.y + r), r - 0.5f, IM_PI * 1.5f, IM_PI * 2.0f, 6);
  dl->PathStroke(tint, 0, 1.0f);
  dl->PathArcTo(ImVec2(max.x - r, max.y - r), r - 0.5f, 0.0f, IM_PI * 0.5f, 6);
  dl->PathStroke(tint, 0, 1.0f);
  dl->PathArcTo(ImVec2(min.x + r, max.y - r), r - 0.5f, IM_PI * 0.5f, IM_PI, 6);
  dl->PathStroke(tint, 0, 1.0f);
}

// One invisible button covers the whole zone and everything visible is painted over it. A click
// only opens the dialog; draw_seal_screen collects the chosen path in a later frame.
void drop_zone(SealForm& form, Ui& ui) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool clicked = ImGui::InvisibleButton("##drop", ImVec2(width, kDropZoneHeight));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked) ui.dialogs.open_file(DialogPurpose::SealInput);
  const ImVec2 max(min.x + width, min.y + kDropZoneHeight);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // GetColorU32 dims the zone with the rest of the form while a seal runs.
  dl->AddRectFilled(min, max, ImGui::GetColorU32(hovered ? colour::kWidgetHovered : colour::kCard), 10.0f);
  dashed_rect(dl, min, max, ImGui::GetColorU32(hovered ? colour::kAccentLight : colour::rgb(0x4A, 0x4C, 0x56)));

  // A path of nothing but blanks counts as no choice, so the zone keeps its invitation.
  const bool chosen = !jobs::trim(form.input_path).empty();
  ImFont* icon_font = ui.fonts.at(24.0f);
  ImFont* body = ui.fonts.at(Fonts::kBodySize);
  ImFont* small = ui.fonts.at(11.0f);
  const float room = width - 24.0f;
  // The texts are string views handed on as C strings, here and elsewhere on the page, so each
  // must end in a null character, as a view of a whole literal does.
  const char* note = texts::kSealDropNote.data();
  const float note_height = small->CalcTextSizeA(small->FontSize, 1e9f, room, note).y;
  // Estimates the block's height to centre it, counting one line each for the title and the line
  // under it. If one of them wraps, the lines below still move down correctly, because `y`
  // advances by the height centred_text really used; only the centring is off.
  const float lines = icon_font->FontSize + 8 + body->FontSize + 6 + body->FontSize + 8 + note_height;
  // Text too tall for the zone starts 8 below its top instead of above it.
  float y = min.y + std::max(8.0f, (kDropZoneHeight - lines) * 0.5f);
  const float inner = min.x + 12.0f;
  const ImU32 text = ImGui::GetColorU32(colour::kText), secondary = ImGui::GetColorU32(colour::kTextSecondary);
  y += centred_text(icon_font, text, "📄", inner, room, y) + 8;
  const std::string title = chosen ? shorten_middle(form.input_path, 60) : std::string(texts::kSealDropTitle);
  y += centred_text(body, text, title, inner, room, y) + 6;
  y += centred_text(body, secondary, std::string(chosen ? texts::kSealDropChooseOther : texts::kSealDropChoose), inner,
                    room, y) +
       8;
  centred_text(small, secondary, note, inner, room, y);
}

void field_label(Ui& ui, const char* text) {
  (void)ui;
  ImGui::TextUnformatted(text);
}

// Each card reports the height its contents need (without stretching), so
// that the taller one can set the height of both in the next frame.
void details_card(SealForm& form, Ui& ui, float min_height, float& natural_height) {
  // Taken before card() moves the cursor, as the height is measured from the card's outer top
  // edge.
  const float top = ImGui::GetCursorScreenPos().y;
  card(
      [&] {
        field_label(ui, texts::kSealUnlockLabel.data());
        datetime_picker_field(ui, "unlock", form.unlock_text);
        vertical_gap(6);
        text_sized(ui.fonts, 11.0f, colour::kTextSecondary, texts::kSealUnlockNote);
        vertical_gap(14);
        field_label(ui, texts::kSealTitleLabel.data());
        text_field(ui, "##title", form.title, texts::kSealTitleHint.data(), "label");
        vertical_gap(14);
        field_label(ui, texts::kSealOwnerLabel.data());
        text_field(ui, "##owner", form.owner, texts::kSealOwnerHint.data(), "label");
        text_field(ui, "##location", form.location, texts::kSealLocationHint.data(), "label");
        text_sized(ui.fonts, 11.0f, colour::kTextSecondary, texts::kSealMetadataNote);
        // Measured from the last item inside the card, before any stretching to `min_height`. With
        // the top at 200 and the last item ending at 484, this gives 484 + 16 - 200 = 300. If the
        // stretched height were reported instead, it would feed itself from frame to frame and the
        // cards could never shrink again.
        natural_height = ImGui::GetItemRectMax().y + kCardMargin - top;
      },
      min_height);
}

void information_card(Ui& ui, float min_height, float& natural_height) {
  const float top = ImGui::GetCursorScreenPos().y;
  card(
      [&] {
        card_heading(ui.fonts, texts::kSealInformationHeading);
        vertical_gap(12);
        for (const std::string_view line : texts::kSealInformation) {
          // The dot is only painted and takes up no layout space, so the cursor is moved 16 to the
          // right by hand to leave room for it. That shift holds for one item; the next line
          // starts at the column's left edge again.
          const ImVec2 pos = ImGui::GetCursorScreenPos();
          ImGui::GetWindowDrawList()->AddCircleFilled(
              ImVec2(pos.x + 4.0f, pos.y + ImGui::GetTextLineHeight() * 0.5f), 2.5f, colour::kAccent);
          ImGui::SetCursorScreenPos(ImVec2(pos.x + 16.0f, pos.y));
          paragraph(line);
        }
        natural_height = ImGui::GetItemRectMax().y + kCardMargin - top;
      },
      min_height);
}

// Secret and visibility flag both belong to the caller, so the password and its confirmation can
// be shown or hidden independently.
void labelled_password(Ui& ui, const char* label, const char* id, SecretText& text, bool& shown, const char* hint) {
  ui.images.icon("lock", 16.0f, colour::kTextSecondary);
  ImGui::SameLine(0, 6);
  ImGui::TextUnformatted(label);
  password_field(ui, id, text, shown, hint);
}

// The amber notice that the password cannot be recovered.
void warning_card(Ui& ui) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  constexpr float margin = 14.0f, icon = 18.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The background's height depends on how the text wraps, so the text has to be laid out first.
  // It goes into channel 1 and the background into channel 0 afterwards; merging puts channel 0
  // underneath.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin + icon + 10.0f, start.y + margin));
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float saved = window->WorkRect.Max.x;
  window->WorkRect.Max.x = start.x + width - margin;
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kWarning);
  // The wrap position is counted from the window's content origin, not the screen, hence the
  // window position and scroll. With the window at 100, unscrolled, a card from 120 and 400 wide
  // wraps at 520 - 14 - 100 = 406.
  ImGui::PushTextWrapPos(start.x + width - margin - window->Pos.x + window->Scroll.x);
  ImGui::TextUnformatted(texts::kSealPasswordWarning.data());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  window->WorkRect.Max.x = saved;
  const float text_bottom = ImGui::GetItemRectMax().y;
  // At least 18 + 2 * 14 = 46, so that the icon keeps its margins beside a single line of text.
  const float height = std::max(text_bottom + margin - start.y, icon + 2 * margin);
  ui.images.icon_at(dl, "warning-triangle", ImVec2(start.x + margin, start.y + margin - 1.0f), icon, colour::kWarning);
  dl->ChannelsSetCurrent(0);
  const ImVec2 max(start.x + width, start.y + height);
  dl->AddRectFilled(start, max, colour::rgb(0x26, 0x1D, 0x0E), 10.0f);
  dl->AddRect(start, max, colour::rgb(0xD9, 0x9A, 0x3D, 110), 10.0f, 0, 1.0f);
  dl->ChannelsMerge();
  // The text item ends inside the margins; this empty item makes the layout count the whole card.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, height));
}

// A secondary button with a line icon before its label.
bool icon_button(Ui& ui, const char* icon, const char* label) {
  // The leading blanks widen the button to make room for the icon, which is painted on top once
  // the button's rectangle is known.
  const std::string padded = std::string("      ") + label;
  const bool clicked = secondary_button(padded);
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ui.images.icon_at(ImGui::GetWindowDrawList(), icon, ImVec2(min.x + 12.0f, min.y + (max.y - min.y - 16.0f) * 0.5f),
                    16.0f, colour::kText);
  return clicked;
}

// The collapsible "Расширенные настройки": a full-width row with an arrow.
bool section_header(const char* label, bool open) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x, height = 34.0f;
  const bool clicked = ImGui::InvisibleButton(label, ImVec2(width, height));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 max(min.x + width, min.y + height);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, hovered ? colour::kWidgetHovered : colour::kCard, 8.0f);
  dl->AddRect(min, max, hovered ? colour::kAccentLight : colour::kBorder, 8.0f, 0, 1.0f);
  ImGui::RenderArrow(dl, ImVec2(min.x + 12.0f, min.y + (height - ImGui::GetFontSize()) * 0.5f), colour::kTextSecondary,
                     open ? ImGuiDir_Down : ImGuiDir_Right, 0.8f);
  dl->AddText(ImVec2(min.x + 34.0f, min.y + (height - ImGui::GetFontSize()) * 0.5f), colour::kText, label);
  return clicked ? !open : open;
}

// Folding the section away hides the output path but does not clear it. The save dialog's answer
// is taken in draw_seal_screen, so it arrives even if the section has been closed meanwhile.
void advanced_settings(SealForm& form, Ui& ui) {
  form.advanced_open = section_header(texts::kSealAdvanced.data(), form.advanced_open);
  if (!form.advanced_open) return;
  ImGui::TextUnformatted(texts::kSealOutputLabel.data());
  if (icon_button(ui, "attachment", texts::kBrowse.data()))
    ui.dialogs.save_file(DialogPurpose::SealOutput, "capsule.zorb",
                         {{std::string(texts::kZorbFilter), "zorb"},
                          {std::string(texts::kSealCapsuleJsonFilter), "json"}});
  ImGui::SameLine();
  text_field(ui, "##output", form.output_path, texts::kSealOutputHint.data(), "floppy-disk");
}

}  // namespace

void draw_seal_screen(AppState& state, Ui& ui) {
  SealForm& form = state.seal;
  // Paths chosen in native dialogs arrive in a later frame.
  if (auto input = ui.dialogs.take(DialogPurpose::SealInput)) {
    form.input_path = std::move(*input);
    derive_default_output(form);
  }
  // Comes after the input, because deriving a default writes output_path too: a path chosen by
  // hand in the same frame must win.
  if (auto output = ui.dialogs.take(DialogPurpose::SealOutput)) form.output_path = std::move(*output);

  page_heading(ui.fonts, texts::kSealHeading);
  paragraph(texts::kSealIntro);
  vertical_gap(14);

  // The running seal took these fields as they stand; they stay read-only until it answers.
  const bool locked = seal_job_running(state);
  ImGui::BeginDisabled(locked);
  drop_zone(form, ui);
  ImGui::EndDisabled();
  vertical_gap(10);

  const bool stacked = ImGui::GetContentRegionAvail().x < kSealStackBelow;
  // Side by side, both cards take the height the taller had in the last frame.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID("##card-height");
  // Zero means no minimum, as in the very first frame, when nothing has been measured yet, and
  // when the cards are stacked and need not match.
  const float shared = stacked ? 0.0f : storage->GetFloat(height_key, 0.0f);
  float details_height = 0, information_height = 0;
  two_columns(
      stacked, 10.0f,
      [&] {
        // Disabled inside this block only, so the information card beside it is not dimmed during
        // a seal.
        ImGui::BeginDisabled(locked);
        details_card(form, ui, shared, details_height);
        ImGui::EndDisabled();
      },
      [&] { information_card(ui, shared, information_height); });
  // Details needing 320 and information needing 210 make both 320 tall in the next frame. Since
  // natural heights are stored, the pair also shrinks again one frame after its contents do.
  storage->SetFloat(height_key, std::max(details_height, information_height));
  vertical_gap(14);

  ImGui::BeginDisabled(locked);
  two_columns(
      stacked, 10.0f,
      [&] {
        labelled_password(ui, texts::kPassword.data(), "password", form.password, form.show_password,
                          texts::kSealPasswordHint.data());
      },
      [&] {
        labelled_password(ui, texts::kSealConfirmation.data(), "confirmation", form.password_confirmation,
                          form.show_confirmation, texts::kSealConfirmationHint.data());
      });
  ImGui::EndDisabled();
  vertical_gap(12);
  warning_card(ui);
  vertical_gap(10);
  ImGui::BeginDisabled(locked);
  // The tick box is as high as the font plus twice the vertical padding, so this sets its size: a
  // 14-point font gives 22.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 4.0f));
  ImGui::Checkbox(texts::kSealAllowPast.data(), &form.allow_past);
  ImGui::PopStyleVar();
  advanced_settings(form, ui);
  ImGui::EndDisabled();
  vertical_gap(12);

  // Asked after the fields are drawn, so an edit made in this frame already counts. The form's
  // rules also get to know whether the main job slot is free.
  const bool enabled = seal_button_enabled(form, state.main_job.empty());
  if (primary_button(texts::kSealButton, enabled, ImVec2(0, 40))) press_seal_button(state);

  show_job_status(form.status, texts::kSealRunning.data(), state.main_job.cancel.get(),
                  state.main_job.progress.get());
  if (auto handoff = seal_handoff(form)) {
    vertical_gap(8);
    // Kept to tell below whether the copy button stayed on this row or moved to the next.
    const float row_top = ImGui::GetCursorPosY();
    if (secondary_button(texts::kHandoffButton)) {
      net::prefill_delivery_form(state.delivery, *handoff);
      hand_off_to(state, Section::Delivery);
    }
    // Refers to the hand-off button, so it has to stand before the next widget, as does the
    // reading of the row's height.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(texts::kHandoffHover).c_str());
    // The status text cannot be selected; the hash goes to the clipboard from here.
    const float row_height = ImGui::GetItemRectSize().y;
    same_line_if_fits(ImGui::CalcTextSize(texts::kSealCopyHash.data()).x + 40.0f);
    // Staying on the line leaves the cursor at exactly the same y, so comparing for equality is
    // enough. A row 34 high and a 14-point font lower the copy button by (34 - 20) / 2 = 7; on a
    // line of its own it is not shifted.
    if (ImGui::GetCursorPosY() == row_top)  // beside the button: level with its middle
      ImGui::SetCursorPosY(row_top + (row_height - (ImGui::GetFontSize() + 6.0f)) * 0.5f);
    copy_button(ui, "capsule-hash", handoff->capsule_hash, texts::kSealCopyHash.data(),
                texts::kSealCopyHashHover.data());
  }
  // The result and the hand-off come below the fold in small windows: bring them into view.
  // A progress bar that comes in while the job runs moves the status's bottom as an answer does.
  const bool bar = form.status.state == JobStatus::State::Running &&
                   progress_bar_percent(state.main_job.progress.get()).has_value();
  // Packs state and bar into one number without collisions: state n gives 2n without a bar and 2n
  // + 1 with one, so a change of either is noticed. It has to be called every frame to have
  // something to compare with.
  reveal_on_change("##seal-status", static_cast<int>(form.status.state) * 2 + (bar ? 1 : 0));
}

}  // namespace lateryn
