// The seal form's rules: the button, the request, the proposed output path,
// and the delivery hand-off.
#include "app/state/seal_form.hpp"

#include <gtest/gtest.h>

namespace lateryn::test {
namespace {

// A form with every required field filled; the tests change one thing at a time from here. The
// password confirmation is not set.
SealForm filled() {
  SealForm form;
  form.input_path = "/home/anna/report.pdf";
  form.output_path = "/home/anna/report.zorb";
  form.unlock_text = "2036-01-01 00:00:00";
  form.password = "пароль";
  return form;
}

TEST(SealButton, EnabledOnlyWithEverythingItNeeds) {
  const struct {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so each row can carry its
    // own edit of the form.
    void (*change)(SealForm&);
    // False stands for a job already running, which disables the button even when the form is
    // complete.
    bool slot_empty;
    bool enabled;
  } cases[] = {
      {"all filled", [](SealForm&) {}, true, true},
      {"confirmation empty", [](SealForm& f) { f.password_confirmation.clear(); }, true, true},
      {"a job runs", [](SealForm&) {}, false, false},
      {"password empty", [](SealForm& f) { f.password.clear(); }, true, false},
      {"password of spaces", [](SealForm& f) { f.password = "   "; }, true, true},
      {"input blank", [](SealForm& f) { f.input_path = " \t"; }, true, false},
      {"output of spaces", [](SealForm& f) { f.output_path = "   "; }, true, false},
      {"unlock blank", [](SealForm& f) { f.unlock_text = "  "; }, true, false},
      {"unlock not a date", [](SealForm& f) { f.unlock_text = "завтра"; }, true, true},  // the job refuses it
  };
  for (const auto& c : cases) {
    // A fresh form for each row keeps one row's edit from reaching the next.
    SealForm form = filled();
    c.change(form);
    EXPECT_EQ(seal_button_enabled(form, c.slot_empty), c.enabled) << c.what;
  }
}

// Only the two paths lose their surrounding blanks, tabs and line breaks. The unlock text, title,
// owner and location must arrive with their spaces.
TEST(SealButton, RequestTrimsThePathsAndKeepsTheRestAsTyped) {
  SealForm form = filled();
  form.input_path = "  /home/anna/report.pdf\n";
  form.output_path = "\t/home/anna/out.json ";
  form.unlock_text = " 2036-01-01 00:00:00 ";
  form.title = " Отчёт ";
  form.owner = "Анна ";
  form.location = " Казань";
  form.allow_past = true;
  const jobs::SealJobRequest r = seal_job_request(form);
  EXPECT_EQ(r.input_path, "/home/anna/report.pdf");
  EXPECT_EQ(r.output_path, "/home/anna/out.json");
  EXPECT_EQ(r.unlock_text, " 2036-01-01 00:00:00 ");
  EXPECT_EQ(r.password, "пароль");
  // The password is 12 bytes in UTF-8, short enough for libstdc++ to keep inside the string
  // object. A capacity above 15 shows that room was reserved on purpose.
  EXPECT_GT(r.password.capacity(), 15u);  // on the heap: moves leave no copy behind
  EXPECT_EQ(r.title, " Отчёт ");
  EXPECT_EQ(r.owner, "Анна ");
  EXPECT_EQ(r.location, " Казань");
  EXPECT_EQ(r.device, "");
  EXPECT_TRUE(r.allow_past);
  EXPECT_FALSE(r.keep_existing_output);
}

TEST(SealOutput, ProposedBesideTheInput) {
  // The instant is 2031-05-06 07:08:09 in UTC, and the expected names carry those digits whatever
  // the local time zone is.
  constexpr std::int64_t k2031_05_06_070809 = 1935817689;
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"/home/anna/docs/report.pdf", "/home/anna/docs/lateryn-20310506-070809.zorb"},
      {"  /home/anna/docs/report.pdf ", "/home/anna/docs/lateryn-20310506-070809.zorb"},
      {"report.pdf", "./lateryn-20310506-070809.zorb"},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    SealForm form;
    // An older proposal is in place first, to show that it is replaced, and that a blank input
    // clears it.
    form.output_path = "old.zorb";
    form.input_path = c.input;
    derive_default_output(form, k2031_05_06_070809);
    EXPECT_EQ(form.output_path, c.output) << c.input;
  }
}

TEST(SealHandoff, OnlyAfterASuccessNamingTheCapsule) {
  SealForm form;
  // The hand-off draws on the last run's fields and the status; the form's editable fields stay at
  // their defaults here.
  form.last_unlock_iso = "2036-01-01T00:00:00Z";
  form.last_output_path = "/tmp/a.zorb";
  form.last_owner = "anna@example.com";
  // A full hash of 64 hex digits, written in the status without a prefix; the hand-off adds
  // "sha256:". The line before it ends in CR LF, which must not disturb the search.
  const std::string hex(64, 'a');
  form.status = {JobStatus::State::Succeeded,
                 "Капсула записана: /tmp/a.zorb\r\ncapsuleHash: " + hex + "\nОткроется: 2036-01-01T00:00:00Z (round 1)"};
  auto handoff = seal_handoff(form);
  ASSERT_TRUE(handoff.has_value());
  EXPECT_EQ(handoff->capsule_hash, "sha256:" + hex);
  EXPECT_EQ(handoff->unlock_text, "2036-01-01T00:00:00Z");
  EXPECT_EQ(handoff->output_path, "/tmp/a.zorb");
  EXPECT_EQ(handoff->owner, "anna@example.com");

  // Success alone is not enough: without a capsuleHash line there is nothing to hand over.
  form.status.text = "Капсула записана: /tmp/a.zorb";
  EXPECT_FALSE(seal_handoff(form).has_value());
  // The text holds a well-formed hash, so here it is the failed state that prevents the hand-off.
  form.status = {JobStatus::State::Failed, "capsuleHash: sha256:" + hex};
  EXPECT_FALSE(seal_handoff(form).has_value());
  form.status = {JobStatus::State::Running, ""};
  EXPECT_FALSE(seal_handoff(form).has_value());
}

}  // namespace
}  // namespace lateryn::test
