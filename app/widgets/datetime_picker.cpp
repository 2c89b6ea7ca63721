/*
 * Draws a text field with a calendar button and runs the button's popup. Opening it turns the text
 * into a working value; in each frame the popup loads that value from ImGui's storage, lets the
 * calendar and the time row edit it, and stores it back. The popup writes the caller's text only
 * on confirmation, so cancelling, Escape or a press outside drops the edits. A flag kept from the
 * previous frame decides whether a button press opens or closes.
 */
#include "app/widgets/datetime_picker.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <string>

#include "app/widgets/look.hpp"
#include "app/widgets/picker_logic.hpp"
#include "app/widgets/text_field.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn {
namespace {

// The working value and the month on view live in the window's per-widget
// storage while the popup is open, one integer per slot.
enum Slot : int { kYear, kMonth, kDay, kHour, kMinute, kSecond, kViewYear, kViewMonth, kWasOpen, kSlotCount };

// One frame's copy of the slots. The month on view is separate from the value, so paging through
// months does not change the chosen date.
struct Working {
  PickerValue value;
  YearMonth view;
};

// Slots take consecutive keys after the base: kYear is base + 1, kWasOpen is base + 9.
ImGuiID slot_id(ImGuiID base, Slot slot) { return base + 1 + static_cast<ImGuiID>(slot); }

// GetInt gives 0 for a slot that was never written, and month 0 is no month, so store must have
// run before the first load.
Working load(ImGuiStorage* storage, ImGuiID base) {
  auto get = [&](Slot s) { return storage->GetInt(slot_id(base, s)); };
  Working w;
  w.value = {get(kYear),
             static_cast<std::uint32_t>(get(kMonth)),
             static_cast<std::uint32_t>(get(kDay)),
             static_cast<std::uint32_t>(get(kHour)),
             static_cast<std::uint32_t>(get(kMinute)),
             static_cast<std::uint32_t>(get(kSecond))};
  w.view = {get(kViewYear), static_cast<std::uint32_t>(get(kViewMonth))};
  return w;
}

// Leaves out kWasOpen, which datetime_picker_field writes itself at the end of the frame.
void store(ImGuiStorage* storage, ImGuiID base, const Working& w) {
  auto set = [&](Slot s, int v) { storage->SetInt(slot_id(base, s), v); };
  set(kYear, w.value.year);
  set(kMonth, static_cast<int>(w.value.month));
  set(kDay, static_cast<int>(w.value.day));
  set(kHour, static_cast<int>(w.value.hour));
  set(kMinute, static_cast<int>(w.value.minute));
  set(kSecond, static_cast<int>(w.value.second));
  set(kViewYear, w.view.year);
  set(kViewMonth, static_cast<int>(w.view.month));
}

// system_clock counts from the Unix epoch in UTC, so flooring to days gives the UTC date, not the
// local one.
std::chrono::sys_days today_utc() {
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

// The popup's first state, from the text or else today + 365 days.
Working initial_working(const std::string& text) {
  Working w;
  auto parsed = parse_picker_text(text);
  // Out-of-range parts (month 13, 31 February, 25 o'clock) are brought into
  // range so that the calendar can always show the working value.
  w.value = clamp_picker_value(parsed ? *parsed : default_picker_value(today_utc()));
  w.view = {w.value.year, w.value.month};
  return w;
}

// The 30 by 28 size is repeated in the row arithmetic of draw_calendar, so both must change
// together.
bool nav_button(const char* label, const char* tooltip) {
  const bool clicked = secondary_button(label, true, ImVec2(30, 28));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
  return clicked;
}

// The month on view; true when a cell was clicked.
void draw_calendar(Ui& ui, Working& w) {
  // Navigation row.
  if (nav_button("«", texts::kPickerYearBack.data())) w.view = previous_year(w.view);
  ImGui::SameLine(0, 4);
  if (nav_button("‹", texts::kPickerMonthBack.data())) w.view = previous_month(w.view);
  ImGui::SameLine();
  // Seven 36-point cells and six 4-point gaps make 276 points, the same measures as the grid
  // below.
  const float row_width = 7 * 36.0f + 6 * 4.0f;
  const float row_start = ImGui::GetWindowContentRegionMin().x;
  // The back buttons have already moved the view, so the title follows them at once. A press on
  // the forward buttons further down reaches the grid in this frame but the title only in the
  // next.
  const std::string title = std::string(month_name(w.view.month)) + " " + std::to_string(w.view.year);
  ImFont* title_font = ui.fonts.at(14.0f, true);
  const float title_width = title_font->CalcTextSizeA(title_font->FontSize, 1e9f, 0, title.c_str()).x;
  ImGui::SetCursorPosX(row_start + (row_width - title_width) * 0.5f);
  // Lowers the title to the middle of the 28-point buttons; the same amount is taken off again
  // before the forward buttons, which SameLine would otherwise leave too low.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (28 - title_font->FontSize) * 0.5f);
  label_sized(ui.fonts, 14.0f, colour::kText, title, true);
  // Two buttons and their gap take 64 points, so they start 276 - 64 = 212 points into the row and
  // end flush with the grid.
  ImGui::SameLine(row_start + row_width - 30 * 2 - 4);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - (28 - title_font->FontSize) * 0.5f);
  if (nav_button("›", texts::kPickerMonthForward.data())) w.view = next_month(w.view);
  ImGui::SameLine(0, 4);
  if (nav_button("»", texts::kPickerYearForward.data())) w.view = next_year(w.view);

  // Weekday headers and six weeks of days.
  const ImVec2 cell(36.0f, 28.0f);
  const float gap = 4.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* header_font = ui.fonts.at(11.5f, true);
  ImVec2 origin = ImGui::GetCursorScreenPos();
  for (int c = 0; c < 7; ++c) {
    const char* weekday = texts::kPickerWeekdays[c].data();
    const float tw = header_font->CalcTextSizeA(header_font->FontSize, 1e9f, 0, weekday).x;
    dl->AddText(header_font, header_font->FontSize, ImVec2(origin.x + c * (cell.x + gap) + (cell.x - tw) * 0.5f, origin.y),
                colour::rgb(154, 156, 166), weekday);
  }
  // Text added to the draw list takes no layout space, so the Dummy reserves the header line and
  // gives the popup the row's width.
  ImGui::Dummy(ImVec2(row_width, header_font->FontSize));
  origin = ImGui::GetCursorScreenPos();

  const CivilDate today = civil_from_days(today_utc().time_since_epoch().count());
  ImFont* day_font = ui.fonts.at(13.0f);
  // The cells are fixed before the loop, so a click that moves w.view still finishes this frame
  // with the old month's grid.
  const auto cells = calendar_grid(w.view);
  for (int i = 0; i < 42; ++i) {
    const CalendarCell& d = cells[static_cast<std::size_t>(i)];
    const ImVec2 min(origin.x + (i % 7) * (cell.x + gap), origin.y + (i / 7) * (cell.y + gap));
    const ImVec2 max(min.x + cell.x, min.y + cell.y);
    ImGui::SetCursorScreenPos(min);
    // All the day buttons share one label; the pushed index keeps their IDs distinct.
    ImGui::PushID(i);
    const bool clicked = ImGui::InvisibleButton("##day", cell);
    ImGui::PopID();
    // Days outside the month on view are not marked as selected or as today, yet clicking one
    // selects it and turns the view to its month.
    const bool selected =
        d.in_view && d.year == w.value.year && d.month == w.value.month && d.day == w.value.day;
    const bool is_today = d.in_view && d.year == today.year && d.month == today.month && d.day == today.day;
    ImU32 text = d.in_view ? colour::rgb(232, 233, 236) : colour::rgb(77, 78, 83, 128);
    if (selected) {
      dl->AddRectFilled(min, max, colour::rgb(212, 169, 78), 5.0f);
      dl->AddRect(min, max, colour::rgb(240, 205, 126), 5.0f, 0, 1.5f);
      text = colour::rgb(11, 12, 16);
    } else if (ImGui::IsItemHovered()) {
      dl->AddRectFilled(min, max, colour::rgb(46, 49, 61), 5.0f);
    }
    if (is_today && !selected) dl->AddRect(min, max, colour::rgb(240, 205, 126), 5.0f, 0, 1.0f);
    const std::string label = std::to_string(d.day);
    const ImVec2 ts = day_font->CalcTextSizeA(day_font->FontSize, 1e9f, 0, label.c_str());
    dl->AddText(day_font, day_font->FontSize, ImVec2(min.x + (cell.x - ts.x) * 0.5f, min.y + (cell.y - ts.y) * 0.5f),
                text, label.c_str());
    if (clicked) {
      w.value.year = d.year;
      w.value.month = d.month;
      w.value.day = d.day;
      w.view = {d.year, d.month};
    }
  }
  // Six rows of 28 + 4 points less the last gap put the cursor 188 points below the grid's origin,
  // so the next item starts under the whole grid.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + 6 * (cell.y + gap) - gap));
  ImGui::Dummy(ImVec2(row_width, 0));
}

void draw_time_row(Working& w) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(texts::kPickerTime.data());
  const std::uint32_t zero = 0, max_hour = 23, max_minute = 59;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 6.0f));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, colour::kTextEntry);
  auto field = [&](const char* id, std::uint32_t& value, std::uint32_t max) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(44.0f);
    // At speed 0.25 the value moves by one for every four pixels dragged.
    ImGui::DragScalar(id, ImGuiDataType_U32, &value, 0.25f, &zero, &max, "%02u", ImGuiSliderFlags_AlwaysClamp);
    value = std::min(value, max);
  };
  field("##hour", w.value.hour, max_hour);
  ImGui::SameLine(0, 4);
  ImGui::TextUnformatted(":");
  ImGui::SameLine(0, 4);
  field("##minute", w.value.minute, max_minute);
  ImGui::SameLine(0, 4);
  ImGui::TextUnformatted(":");
  ImGui::SameLine(0, 4);
  // Seconds share the limit of 59, so a leap second cannot be chosen here.
  field("##second", w.value.second, max_minute);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace

bool datetime_picker_field(Ui& ui, const char* id, std::string& text) {
  ImGui::PushID(id);
  const ImGuiID popup_id = ImGui::GetID("##calendar");
  // Taken before the popup begins, because inside it GetStateStorage would return the popup
  // window's own storage.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Hashed under the pushed id, so several pickers in one window keep separate slots.
  const ImGuiID base = ImGui::GetID("##working");
  const bool was_open = storage->GetInt(slot_id(base, kWasOpen)) != 0;

  const float button_size = 34.0f;
  bool changed = text_field(ui, "##text", text, texts::kPickerHint.data(), "calendar", 0,
                            -(button_size + ImGui::GetStyle().ItemInnerSpacing.x));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", texts::kPickerFormat.data());
  // The item rectangle describes the last item, so it is read before the button takes that place.
  // It sets the button's height and the popup's position.
  const ImVec2 field_min = ImGui::GetItemRectMin();
  const ImVec2 field_max = ImGui::GetItemRectMax();
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);

  // Pressing (not releasing) the button acts, so that a press that has just
  // closed the popup by clicking outside it is seen as "close", not "reopen".
  const float height = std::max(button_size, field_max.y - field_min.y);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  const bool pressed = ImGui::ButtonEx("📅##open", ImVec2(button_size, height), ImGuiButtonFlags_PressedOnClick);
  ImGui::PopStyleVar();
  if (pressed) {
    if (was_open) {
      // Usually the press outside the popup has closed it already.
      ImGuiContext& g = *ImGui::GetCurrentContext();
      // Closes the popup and whatever is stacked above it; if ImGui has closed it already, the
      // search finds nothing.
      for (int level = 0; level < g.OpenPopupStack.Size; ++level)
        if (g.OpenPopupStack[level].PopupId == popup_id) {
          ImGui::ClosePopupToLevel(level, true);
          break;
        }
    } else {
      // Must come before BeginPopupEx below, which loads the slots in this same frame. Parsing the
      // text anew also keeps edits dropped earlier from returning.
      store(storage, base, initial_working(text));
      ImGui::OpenPopupEx(popup_id);
    }
  }

  bool open_now = false;
  ImGui::SetNextWindowPos(ImVec2(field_min.x, field_max.y + 4.0f), ImGuiCond_Appearing);
  // Window padding is read when a window begins, so it is pushed ahead of the popup. The matching
  // pop stands after the branch because it is due even when the popup is closed.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  if (ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
    open_now = true;
    Working w = load(storage, base);
    draw_calendar(ui, w);
    draw_time_row(w);
    label_sized(ui.fonts, Fonts::kBodySize, colour::kTextSecondary,
                std::string(texts::kPickerChosen) + format_picker_value(w.value) + " UTC");
    bool close = secondary_button(texts::kPickerCancel);
    ImGui::SameLine();
    if (primary_button(texts::kPickerDone)) {
      // Confirming counts as a change even when the formatted value equals the old text.
      text = format_picker_value(w.value);
      changed = true;
      close = true;
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close = true;
    store(storage, base, w);
    if (close) {
      ImGui::CloseCurrentPopup();
      open_now = false;
    }
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(2);
  // When a press on the button closes the popup as an outside click, this still held 1 at the
  // start of that frame, so the press is not taken as opening. It then becomes 0, and the next
  // press opens.
  storage->SetInt(slot_id(base, kWasOpen), open_now ? 1 : 0);
  ImGui::PopID();
  return changed;
}

}  // namespace lateryn
