// The delivery form's rules: snapshot, fee, hand-off from the seal screen,
// the send button, and the reset after a successful round.

#include <gtest/gtest.h>

#include "net/delivery_form.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::net;

TEST(DeliveryForm, StartsWithItsDefaults) {
  const DeliveryForm form;
  EXPECT_EQ(form.service_address, "http://127.0.0.1:8787");
  EXPECT_EQ(form.recipient_email, kExampleRecipient);
  EXPECT_EQ(form.fee, "5");
  EXPECT_EQ(form.message, "Ваша капсула Lateryn открылась.");
  EXPECT_TRUE(form.capsule_hash.empty() && form.open_date.empty() && form.capsule_file.empty() &&
              form.sender_email.empty());
  EXPECT_FALSE(form.paid || form.simulate_claim || form.accelerate || form.running || form.result);
}

TEST(DeliveryForm, FeeParsesAsADecimalIntegerOrFallsBackToFive) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"5", 5},       {" 12 ", 12},        {"0", 0},          {"4294967295", 4294967295u},
      {"abc", 5},     {"", 5},             {"-1", 5},         {"1.5", 5},
      {"4294967296", 5}, {"7 €", 5},
  };
  for (const auto& [text, fee] : cases) EXPECT_EQ(parse_fee(text), fee) << text;
}

TEST(DeliveryForm, SnapshotTrimsFieldsAndDropsTrailingSlashes) {
  DeliveryForm form;
  form.service_address = "  http://127.0.0.1:8787/// ";
  form.capsule_hash = " sha256:aa\n";
  form.open_date = " 2036-01-01T00:00:00Z ";
  form.capsule_file = " /tmp/a.zorb ";
  form.recipient_email = " to@example.org ";
  form.sender_email = "\tme@example.org ";
  form.message = "  hello  ";
  form.fee = "abc";
  form.simulate_claim = true;
  const DeliveryRequest request = delivery_request(form, "/config/Lateryn");
  EXPECT_EQ(request.service_address, "http://127.0.0.1:8787");
  EXPECT_EQ(request.capsule_hash, "sha256:aa");
  EXPECT_EQ(request.open_date, "2036-01-01T00:00:00Z");
  EXPECT_EQ(request.capsule_file, "/tmp/a.zorb");
  EXPECT_EQ(request.recipient_email, "to@example.org");
  EXPECT_EQ(request.sender_email, "me@example.org");
  EXPECT_EQ(request.message, "hello");
  EXPECT_EQ(request.fee, 5u);
  EXPECT_TRUE(request.simulate_claim);
  EXPECT_FALSE(request.accelerate);
  EXPECT_EQ(request.config_folder, "/config/Lateryn");
  // The paid box shows the fee text as typed, even when it does not parse.
  EXPECT_EQ(paid_label(form), "Оплатить доставку — abc € (имитация, без реального платежа)");
}

TEST(DeliveryForm, SendButtonNeedsPaymentHashAndRecipient) {
  struct Case {
    bool paid;
    const char* hash;
    const char* recipient;
    bool running;
    bool enabled;
    bool hint;
  };
  const Case cases[] = {
      {true, "sha256:aa", "to@example.org", false, true, false},
      {false, "sha256:aa", "to@example.org", false, false, true},
      {true, "  ", "to@example.org", false, false, false},
      {true, "sha256:aa", " ", false, false, false},
      {true, "sha256:aa", "to@example.org", true, false, false},
      {false, "sha256:aa", "to@example.org", true, false, false},
  };
  for (const Case& c : cases) {
    DeliveryForm form;
    form.paid = c.paid;
    form.capsule_hash = c.hash;
    form.recipient_email = c.recipient;
    form.running = c.running;
    EXPECT_EQ(can_send(form), c.enabled) << c.paid << c.hash << c.recipient << c.running;
    EXPECT_EQ(shows_paid_hint(form), c.hint);
  }
}

TEST(DeliveryForm, ResetAfterSuccessKeepsAddressFeeAndAcceleration) {
  DeliveryForm form;
  form.service_address = "http://localhost:9000";
  form.capsule_hash = "sha256:aa";
  form.open_date = "2036-01-01T00:00:00Z";
  form.capsule_file = "/tmp/a.zorb";
  form.recipient_email = "to@example.org";
  form.sender_email = "me@example.org";
  form.fee = "9";
  form.message = "hi";
  form.paid = form.simulate_claim = form.accelerate = true;
  reset_for_next_capsule(form);
  EXPECT_EQ(form.service_address, "http://localhost:9000");
  EXPECT_EQ(form.fee, "9");
  EXPECT_TRUE(form.accelerate);
  EXPECT_TRUE(form.capsule_hash.empty() && form.open_date.empty() && form.capsule_file.empty() &&
              form.sender_email.empty());
  EXPECT_EQ(form.recipient_email, kExampleRecipient);
  EXPECT_EQ(form.message, kDefaultMessage);
  EXPECT_FALSE(form.paid || form.simulate_claim);
}

TEST(Handoff, TheFirstCapsuleHashLineDecides) {
  const std::string hex(64, 'c');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> digest;
  };
  const Case cases[] = {
      {"seal success text",
       "Капсула записана: /tmp/x.zorb\ncapsuleHash: sha256:" + hex + "\nОткроется: 2036-01-01T00:00:00Z (round 5)",
       "sha256:" + hex},
      {"bare hex gains the prefix", "capsuleHash: " + hex, "sha256:" + hex},
      {"CRLF lines and indentation", "a\r\n   capsuleHash:\t" + hex + "  \r\nb", "sha256:" + hex},
      {"no hash line", "Капсула записана: /tmp/x.zorb", std::nullopt},
      {"empty rest stops the search", "capsuleHash:\ncapsuleHash: " + hex, std::nullopt},
      {"key must start the line", "the capsuleHash: " + hex, std::nullopt},
      {"later line after a non-matching one", "capsule: x\ncapsuleHash: sha256:ab", "sha256:ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(handoff_capsule_hash(c.text), c.digest) << c.name;
}

TEST(Handoff, PrefillFillsOnlyEmptyFields) {
  const SealHandoff handoff{"sha256:aa", "2036-01-01 00:00:00", "/tmp/out.zorb", " owner@example.org "};
  DeliveryForm empty;
  prefill_delivery_form(empty, handoff);
  EXPECT_EQ(empty.capsule_hash, "sha256:aa");
  EXPECT_EQ(empty.open_date, "2036-01-01T00:00:00Z");
  EXPECT_EQ(empty.capsule_file, "/tmp/out.zorb");
  EXPECT_EQ(empty.sender_email, "owner@example.org");

  DeliveryForm filled;
  filled.capsule_hash = "sha256:bb";
  filled.open_date = "2040-01-01T00:00:00Z";
  filled.capsule_file = "/tmp/other.zorb";
  filled.sender_email = "kept@example.org";
  prefill_delivery_form(filled, handoff);
  EXPECT_EQ(filled.capsule_hash, "sha256:bb");
  EXPECT_EQ(filled.open_date, "2040-01-01T00:00:00Z");
  EXPECT_EQ(filled.capsule_file, "/tmp/other.zorb");
  EXPECT_EQ(filled.sender_email, "kept@example.org");

  // A blank field counts as empty; an owner without "@" and a date that is not an instant fill nothing.
  DeliveryForm blank;
  blank.capsule_hash = "  ";
  prefill_delivery_form(blank, SealHandoff{"aa", "2036-01-01", "", "Иван"});
  EXPECT_EQ(blank.capsule_hash, "sha256:aa");
  EXPECT_TRUE(blank.open_date.empty());
  EXPECT_TRUE(blank.sender_email.empty());
}

TEST(Handoff, ASecondHandoffReplacesWhatTheFirstPutIn) {
  const SealHandoff first{"sha256:aa", "2036-01-01 00:00:00", "/tmp/a.zorb", "anna@example.org"};
  // Sealed without an owner address: the first one's sender must not stay either.
  const SealHandoff second{"sha256:bb", "2040-02-02 02:02:02", "/tmp/b.zorb", "Иван"};
  DeliveryForm form;
  prefill_delivery_form(form, first);
  // The send failed (the form is kept); the user sealed B and handed it off.
  form.result = jobs::JobResult{false, "demo-service недоступен"};
  prefill_delivery_form(form, second);
  EXPECT_EQ(form.capsule_hash, "sha256:bb");
  EXPECT_EQ(form.open_date, "2040-02-02T02:02:02Z");
  EXPECT_EQ(form.capsule_file, "/tmp/b.zorb");
  EXPECT_EQ(form.sender_email, "");

  // What the user typed over a handed value is the user's and stays.
  form.capsule_file = "/srv/copy-of-b.zorb";
  form.sender_email = "me@example.org";
  prefill_delivery_form(form, SealHandoff{"sha256:cc", "2050-03-03 03:03:03", "/tmp/c.zorb", "c@example.org"});
  EXPECT_EQ(form.capsule_hash, "sha256:cc");
  EXPECT_EQ(form.open_date, "2050-03-03T03:03:03Z");
  EXPECT_EQ(form.capsule_file, "/srv/copy-of-b.zorb");
  EXPECT_EQ(form.sender_email, "me@example.org");
}

}  // namespace
}  // namespace lateryn::test
