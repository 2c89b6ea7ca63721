#include "lateryn/zorb/page_releases.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/assets.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/support/quicknet.hpp"
#include "zorb/parts.hpp"

namespace lateryn::test {
namespace {

std::vector<OpenerRelease> releases() {
  auto all = opener_releases();
  EXPECT_TRUE(all.ok()) << all.error().display();
  return all.ok() ? std::move(all).value() : std::vector<OpenerRelease>{};
}

// A capsule shaped like a sealed one, which the writer accepts; `note`, if
// given, stands in a storage entry, a place no digest or signature covers.
std::string capsule_text(std::string_view note = {}) {
  JsonValue doc;
  doc["v"] = JsonValue::from_unsigned(2);
  doc["kind"] = "lateryn.capsule";
  doc["alg"]["kdf"] = "argon2id";
  doc["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(65536);
  doc["payload"]["ciphertext"] = "9f1e2d3c4b5a69788796a5b4c3d2e1f0";
  doc["payload"]["hash"] = "sha256:" + std::string(64, 'a');
  doc["unlock"]["at"] = "2023-08-23T15:59:24Z";
  doc["unlock"]["policy"] = "anyOf";
  JsonValue lock;
  lock["id"] = "drand-quicknet";
  lock["type"] = "drand";
  lock["round"] = JsonValue::from_unsigned(1000);
  doc["unlock"]["beacons"] = JsonValue::Array{lock};
  doc["storage"] = JsonValue::Array{};
  if (!note.empty()) {
    JsonValue entry;
    entry["type"] = "arweave";
    entry["note"] = std::string(note);
    doc["storage"].as_array()->push_back(entry);
  }
  return write_pretty_json(doc);
}

EmbeddedBeacon round_1000() {
  return {quicknet::kRound1000.round, std::string(quicknet::kRound1000.signature),
          std::string(quicknet::kRound1000.randomness)};
}

// Every way a capsule string can upset a script block, and what each era's
// escape and JSON strings must make of it: close tags in both cases, a
// comment opener, a lone "<", a quotation mark, a backslash, a control
// character and a multi-byte character.
constexpr std::string_view kHostile = "a</SCRIPT>b</script >c<!--<script>d<e\"f\\g\x01h\xc3\xa9";

struct PageCase {
  const char* what;
  std::string capsule;
  std::optional<std::string> title;
  std::optional<EmbeddedBeacon> beacon;
};

std::vector<PageCase> page_cases() {
  return {
      {"a titled capsule with its beacon", capsule_text(), "Письмо & <ответ> \"в\" 2023", round_1000()},
      {"no title, no beacon, hostile strings", capsule_text(kHostile), std::nullopt, std::nullopt},
      {"an empty title", capsule_text("<"), "", std::nullopt},
  };
}

OpenerPageFacts facts_of(const PageCase& c, std::string_view page = {}) {
  OpenerPageFacts facts;
  facts.page = page;
  facts.capsule_json = c.capsule;
  facts.title = c.title;
  facts.beacon = c.beacon;
  return facts;
}

std::string filled(int number, const PageCase& c) {
  auto page = fill_opener_release(number, facts_of(c));
  EXPECT_TRUE(page.ok()) << page.error().display();
  return page.ok() ? std::move(page).value() : std::string();
}

// The number of the recorded template `page` fills, 0 for none.
int recognised(std::string_view page, const PageCase& c) {
  auto found = recognise_opener_page(facts_of(c, page));
  EXPECT_TRUE(found.ok()) << found.error().display();
  return found.ok() && *found ? (*found)->number : 0;
}

// CI's gate: a change of the page without a new record fails here.
TEST(OpenerReleases, TheTemplateThisBuildWritesIsRecorded) {
  const std::string digest = to_hex(sha256(as_bytes(opener_template())));
  const auto all = releases();
  const auto current = std::count_if(all.begin(), all.end(), [](const auto& r) { return r.current; });
  const auto match = std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.sha256 == digest; });
  ASSERT_NE(match, all.end()) << "the opener template this build writes (sha256 " << digest
                              << ") is not in assets/opener-releases/: run scripts/record-opener-release";
  EXPECT_TRUE(match->current);
  EXPECT_EQ(current, 1);
  // The page and every manifest name the template by its record's number.
  EXPECT_EQ(page_template_number(opener_template()), static_cast<std::uint64_t>(match->number))
      << "LATERYN_PAGE_TEMPLATE in CMakeLists.txt must be the number the record gave this template";
}

TEST(OpenerReleases, EveryRecordIsItsTemplateInOrder) {
  const auto all = releases();
  ASSERT_GE(all.size(), 18u) << "records are never removed";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const OpenerRelease& r = all[i];
    SCOPED_TRACE("template " + std::to_string(r.number));
    EXPECT_EQ(r.number, static_cast<int>(i + 1));
    if (i > 0) {
      EXPECT_LE(all[i - 1].date, r.date);
    }
    EXPECT_FALSE(r.release.empty());
    auto text = opener_release_template(r.number);
    ASSERT_TRUE(text.ok()) << text.error().display();
    EXPECT_EQ(to_hex(sha256(as_bytes(*text))), r.sha256);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(all[j].sha256, r.sha256) << "recorded twice";
  }
  EXPECT_FALSE(opener_release_template(0).ok());
  EXPECT_FALSE(opener_release_template(static_cast<int>(all.size()) + 1).ok());
}

// A page of every era, filled by its era's rules, is recognised as that
// template; any one-byte change, another title or another beacon is not.
TEST(OpenerReleases, EachEraFillIsRecognisedAndNoEditedOneIs) {
  for (const OpenerRelease& r : releases()) {
    for (const PageCase& c : page_cases()) {
      SCOPED_TRACE("template " + std::to_string(r.number) + ", " + c.what);
      const std::string page = filled(r.number, c);
      ASSERT_FALSE(page.empty());
      EXPECT_EQ(recognised(page, c), r.number);

      // Same size, so only the comparison can tell: the first, the middle
      // and the last byte, and the title's first character.
      const std::size_t title_at = page.find("<title>") + 7;
      for (const std::size_t at : {std::size_t{0}, page.size() / 2, page.size() - 1, title_at}) {
        std::string edited = page;
        edited[at] = static_cast<char>(edited[at] ^ 0x20);
        EXPECT_EQ(recognised(edited, c), 0) << "byte " << at << " changed";
      }
      EXPECT_EQ(recognised(page + "\n", c), 0) << "a byte added";
      EXPECT_EQ(recognised(std::string_view(page).substr(1), c), 0) << "a byte removed";

      PageCase other = c;
      other.title = c.title.value_or("Time Capsule") + "!";
      EXPECT_EQ(recognised(page, other), 0) << "another title";
      other = c;
      other.beacon = c.beacon ? std::nullopt : std::optional(round_1000());
      EXPECT_EQ(recognised(page, other), 0) << "another beacon";
    }
  }
}

// Each era's script escape applied to a whole text at once.
std::string close_tags_escaped(std::string text) {
  for (std::size_t at; (at = text.find("</SCRIPT>")) != std::string::npos;) text.replace(at, 9, "<\\/script>");
  return text;
}
std::string less_than_escaped(std::string_view text) {
  std::string out;
  for (const char ch : text) out += ch == '<' ? std::string("\\u003c") : std::string(1, ch);
  return out;
}

// A capsule in whose text a close tag begins 4 bytes before 64 KiB: the
// capsule string is made in steps of that size, and the tag must come out
// escaped all the same.
std::string capsule_with_tag_across_64k() {
  const auto with_padding = [](std::size_t n) { return capsule_text(std::string(n, 'x') + "</SCRIPT>y"); };
  const std::size_t tag = with_padding(0).find("</SCRIPT>");
  return with_padding((std::size_t{64} << 10) - 4 - tag);
}

// The escapes and the configuration of each era, spelled out: the capsule
// block and the configuration as each era's writer put them in the page.
TEST(OpenerReleases, EachEraEscapesAndShapesItsBlocks) {
  const std::string members = std::string("\"openDateIso\":\"2023-08-23T15:59:24Z\",\"round\":1000,") +
                              "\"beaconId\":\"drand-quicknet\",\"embeddedBeacon\":{\"round\":1000,\"signature\":\"" +
                              std::string(quicknet::kRound1000.signature) + "\",\"randomness\":\"" +
                              std::string(quicknet::kRound1000.randomness) + "\"}}";
  const std::string capsule_block = "<script type=\"application/json\" id=\"lateryn-capsule\">";
  const std::string config_block = "<script type=\"application/json\" id=\"lateryn-config\">";
  const std::string long_capsule = capsule_with_tag_across_64k();
  ASSERT_EQ(long_capsule.find("</SCRIPT>"), (std::size_t{64} << 10) - 4);
  for (const std::string& capsule : {capsule_text(kHostile), long_capsule}) {
    const PageCase c{"hostile", capsule, std::nullopt, round_1000()};
    ASSERT_NE(capsule.find("</SCRIPT>"), std::string::npos);
    // The capsule as a JSON string: the writer's quotation marks, backslashes
    // and control characters escaped, then the era's script escape.
    std::string as_string;
    append_json_string(as_string, c.capsule);
    const struct {
      int number;
      std::string capsule, config;
    } cases[] = {
        {1, capsule_block + close_tags_escaped(capsule) + "</script>",
         "const CAPSULE_CONFIG = {\"capsuleJson\":" + close_tags_escaped(as_string) + "," + members + ";\n"},
        {2, capsule_block + close_tags_escaped(capsule) + "</script>",
         "var CAPSULE_CONFIG = {\"capsuleJson\":" + close_tags_escaped(as_string) + "," + members + ";\n"},
        {4, capsule_block + less_than_escaped(capsule) + "</script>",
         config_block + "{\"capsuleJson\":" + less_than_escaped(as_string) + "," + members + "</script>"},
        {7, capsule_block + less_than_escaped(capsule) + "</script>", config_block + "{" + members + "</script>"},
    };
    for (const auto& expected : cases) {
      SCOPED_TRACE("template " + std::to_string(expected.number) + ", capsule of " + std::to_string(capsule.size()));
      const std::string page = filled(expected.number, c);
      EXPECT_NE(page.find(expected.capsule), std::string::npos);
      EXPECT_NE(page.find(expected.config), std::string::npos);
      EXPECT_EQ(page.find("{{LATERYN_"), std::string::npos);
      EXPECT_EQ(page.find("<title>Time Capsule — Lateryn Decryptor</title>"), page.find("<title>"));
      EXPECT_EQ(recognised(page, c), expected.number);
    }
  }
}

// Today's writer and the record agree: the page build_container writes is
// the current template's fill.
TEST(OpenerReleases, TheWritersPageIsTheCurrentTemplate) {
  for (const PageCase& c : page_cases()) {
    SCOPED_TRACE(c.what);
    ContainerOptions options;
    options.capsule_json = c.capsule;
    options.title = c.title;
    options.embedded_beacon = c.beacon;
    auto zip = build_container(options);
    ASSERT_TRUE(zip.ok()) << zip.error().display();
    zorb_parts::SpanSource source(*zip);
    auto members = read_container_members(source);
    ASSERT_TRUE(members.ok()) << members.error().display();
    std::string page;
    for (const ContainerMember& m : *members) {
      if (m.name == "OPEN-ME.html") page.assign(reinterpret_cast<const char*>(zip->data()) + m.offset, m.size);
    }
    auto found = recognise_opener_page(facts_of(c, page));
    ASSERT_TRUE(found.ok()) << found.error().display();
    ASSERT_TRUE(found->has_value());
    EXPECT_TRUE((*found)->current);
  }
}

TEST(OpenerReleases, ACapsuleWithoutThePagesFactsIsAnError) {
  const struct {
    const char* what;
    std::string capsule;
  } cases[] = {
      {"not JSON", "{"},
      {"no unlock.at", R"({"unlock":{"beacons":[{"id":"q","round":1}]}})"},
      {"two locks", R"({"unlock":{"at":"x","beacons":[{"id":"q","round":1},{"id":"r","round":2}]}})"},
      {"no round", R"({"unlock":{"at":"x","beacons":[{"id":"q"}]}})"},
  };
  for (const auto& c : cases) {
    OpenerPageFacts facts;
    facts.page = "<html></html>";
    facts.capsule_json = c.capsule;
    EXPECT_FALSE(recognise_opener_page(facts).ok()) << c.what;
  }
}

}  // namespace
}  // namespace lateryn::test
