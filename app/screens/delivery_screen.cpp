// The delivery demonstration: the form, the send button, the running line
// and the round's result. The round itself runs on a worker (net/); the
// shell polls its slot every frame.
#include <imgui.h>

#include <string>

#include "app/state/history.hpp"
#include "app/widgets/look.hpp"
#include "net/delivery_demo.hpp"
#include "jobs/texts.hpp"
#include "net/delivery_form.hpp"
#include "app/screens/screens.hpp"
#include "app/widgets/screen_widgets.hpp"
#include "app/widgets/text_field.hpp"

namespace lateryn {
namespace {

void field(Ui& ui, const char* id, const net::FieldText& text, std::string& value, float width = 0.0f) {
  text_sized(ui.fonts, 13.0f, colour::kText, text.label);
  const std::string hint(text.hint);
  text_field(ui, id, value, hint.c_str(), nullptr, 0, width);
}

// A check box whose long label wraps within the card; the label toggles too.
void checkbox(const char* id, std::string_view label, bool& value) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));
  ImGui::Checkbox(id, &value);
  ImGui::SameLine(0, 10);
  wrapped_text(colour::kText, label);
  ImGui::PopStyleVar();
  if (ImGui::IsItemClicked()) value = !value;
}

void form_fields(net::DeliveryForm& form, Ui& ui) {
  card([&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    field(ui, "##service", net::kServiceAddressField, form.service_address);
    field(ui, "##hash", net::kCapsuleHashField, form.capsule_hash);
    field(ui, "##file", net::kCapsuleFileField, form.capsule_file);
    if (const auto notice = net::capsule_file_notice(form)) wrapped_text(colour::kWarning, *notice);
    field(ui, "##date", net::kOpenDateField, form.open_date);
    field(ui, "##recipient", net::kRecipientEmailField, form.recipient_email);
    field(ui, "##sender", net::kSenderEmailField, form.sender_email);
    field(ui, "##fee", net::kFeeField, form.fee, static_cast<float>(net::kFeeFieldWidth));
    field(ui, "##message", net::kMessageField, form.message);
    vertical_gap(10);
    checkbox("##claim", texts::kSimulateClaimLabel, form.simulate_claim);
    checkbox("##accelerate", texts::kAccelerateLabel, form.accelerate);
    checkbox("##paid", net::paid_label(form), form.paid);
    ImGui::PopStyleVar();
  });
}

}  // namespace

void draw_delivery_screen(AppState& state, Ui& ui) {
  net::DeliveryForm& form = state.delivery;
  page_heading(ui.fonts, texts::kDeliveryHeading);
  paragraph(texts::kDeliveryIntro);
  vertical_gap(12);
  card([&] { wrapped_text(colour::kWarning, texts::kDeliveryNote); });
  vertical_gap(10);

  if (form.running) ImGui::BeginDisabled();
  form_fields(form, ui);
  if (form.running) ImGui::EndDisabled();

  vertical_gap(14);
  if (primary_button(texts::kDeliverySendButton, net::can_send(form))) {
    net::start_delivery(form, config_folder());
  }
  if (net::shows_paid_hint(form)) {
    same_line_if_fits(ImGui::CalcTextSize(texts::kDeliveryPaidHint.data(),
                                          texts::kDeliveryPaidHint.data() + texts::kDeliveryPaidHint.size())
                          .x);
    ImGui::AlignTextToFramePadding();  // level with the button's label
    wrapped_text(colour::kTextSecondary, texts::kDeliveryPaidHint);
  }
  if (form.running) {
    vertical_gap(10);
    busy_line(texts::kDeliveryRunningText);
  }
  if (form.result) {
    vertical_gap(10);
    wrapped_text(form.result->ok ? colour::kSuccess : colour::kError, form.result->text);
  }
  // The running line and the result come below the form: bring them into view.
  reveal_on_change("##delivery-state", form.running ? 1 : form.result ? (form.result->ok ? 2 : 3) : 0);
}

}  // namespace lateryn
