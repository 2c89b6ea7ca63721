// The golden capsules of tests/data/releases/: containers and capsules that
// builds of earlier commits sealed. Each still reads as a capsule, and each
// container's page is the recorded template its folder names.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "lateryn/base/json.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/zorb/container.hpp"
#include "lateryn/zorb/page_releases.hpp"
#include "tests/support/files.hpp"
#include "zorb/parts.hpp"

namespace lateryn::test {
namespace {

namespace fs = std::filesystem;

// Checks that data sealed by earlier builds can still be read, and that the opener page inside it
// can still be identified. The folder names carry the expected answers: they are parsed into a
// release and a template number, and both tests walk that list. For each container, the page, its
// title, the capsule JSON and the optional beacon are pulled out of the archive and handed
// together to the recogniser, whose answer must agree with the folder name.
const fs::path kReleases = fs::path(LATERYN_TEST_DATA) / "releases";

struct Golden {
  fs::path folder;
  std::string release;  // "1.0.1"
  int number = 0;       // of the template its build wrote
};

// Folders are named <release>-t<template number>.
std::vector<Golden> goldens() {
  std::vector<Golden> all;
  // A hyphen cannot occur in the release part, so the split is unambiguous: "1.0.1-t3" gives
  // release "1.0.1" and number 3.
  const std::regex name(R"(([0-9][0-9A-Za-z.+]*)-t([0-9]+))");
  for (const auto& entry : fs::directory_iterator(kReleases)) {
    if (!entry.is_directory()) continue;
    std::smatch m;
    // The match results hold iterators into this string, so it has to be a named variable that
    // outlives them.
    const std::string folder = entry.path().filename().string();
    EXPECT_TRUE(std::regex_match(folder, m, name)) << folder;
    // A folder with a bad name has already failed the test above; its match is empty, so it is
    // skipped here and std::stoi sees only digits.
    if (!m.empty()) all.push_back({entry.path(), m[1], std::stoi(m[2])});
  }
  // Directory iteration has no defined order. Comparing numbers rather than names puts template 10
  // after 9.
  std::sort(all.begin(), all.end(), [](const Golden& a, const Golden& b) { return a.number < b.number; });
  return all;
}

// A failed ASSERT leaves only this helper, so the calling test carries on with its next check.
void expect_capsule(std::string_view text) {
  auto document = parse_json(text);
  ASSERT_TRUE(document.ok()) << document.error().display();
  auto capsule = parse_capsule(*document);
  EXPECT_TRUE(capsule.ok()) << capsule.error().display();
}

// Copies the member's bytes as they lie in the archive, without decompressing. A missing member
// and an empty one both give an empty string.
std::string member(std::string_view zip, const std::vector<ContainerMember>& members, std::string_view name) {
  for (const ContainerMember& m : members) {
    if (m.name == name) return std::string(zip.substr(m.offset, m.size));
  }
  return {};
}

// The page's title element, HTML references undone.
std::string title_of(std::string_view page) {
  const std::size_t open = page.find("<title>") + 7;
  std::string escaped(page.substr(open, page.find(" — Lateryn Decryptor</title>", open) - open));
  std::string title;
  // A single pass from left to right, so text that was itself a reference is undone only once:
  // "&amp;lt;" becomes "&lt;", not "<".
  for (std::size_t i = 0; i < escaped.size();) {
    bool replaced = false;
    for (const auto& [reference, c] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
                                          std::pair{"&quot;", '"'}}) {
      if (escaped.compare(i, std::string_view(reference).size(), reference) == 0) {
        title += c;
        i += std::string_view(reference).size();
        replaced = true;
        break;
      }
    }
    if (!replaced) title += escaped[i++];
  }
  return title;
}

std::optional<EmbeddedBeacon> beacon_of(std::string_view text) {
  // Empty text is how a container without beacon.json arrives here, and it is not an error.
  if (text.empty()) return std::nullopt;
  auto json = parse_json(text);
  EXPECT_TRUE(json.ok());
  if (!json.ok()) return std::nullopt;
  return EmbeddedBeacon{*json->find("round")->as_unsigned(), *json->find("signature")->as_string(),
                        *json->find("randomness")->as_string()};
}

TEST(GoldenReleases, FoldersSpanTheHistoryAndTheReadmeNamesEach) {
  const auto all = goldens();
  ASSERT_GE(all.size(), 4u);
  const std::string readme = read_text(kReleases / "README.md");
  for (const Golden& g : all) {
    SCOPED_TRACE(g.folder.filename().string());
    // The backticks keep a name from matching inside a longer one, as 1.0.1-t1 would in 1.0.1-t10.
    EXPECT_NE(readme.find("`" + g.folder.filename().string() + "`"), std::string::npos) << "README.md lists it";
    for (const char* file : {"capsule.json", "inline.zorb", "password.txt", "beacon-1000.json", "note.txt"}) {
      EXPECT_TRUE(fs::exists(g.folder / file)) << file;
    }
  }
}

TEST(GoldenReleases, EachCapsuleReadsAndEachPageIsItsRecordedTemplate) {
  int containers = 0;
  int payload_bin = 0;
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.folder.filename().string());
    expect_capsule(read_text(g.folder / "capsule.json"));
    for (const auto& entry : fs::directory_iterator(g.folder)) {
      if (entry.path().extension() != ".zorb") continue;
      SCOPED_TRACE(entry.path().filename().string());
      ++containers;
      const std::string zip = read_text(entry.path());
      // This is a view into zip, which must stay alive and unchanged while the source and the span
      // are in use.
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size());
      zorb_parts::SpanSource source(bytes);
      auto members = read_container_members(source);
      ASSERT_TRUE(members.ok()) << members.error().display();
      auto capsule = extract_capsule_json(bytes);
      ASSERT_TRUE(capsule.ok()) << capsule.error().display();
      expect_capsule(*capsule);
      if (!member(zip, *members, "payload.bin").empty()) ++payload_bin;

      const std::string page = member(zip, *members, "OPEN-ME.html");
      OpenerPageFacts facts;
      facts.page = page;
      facts.capsule_json = *capsule;
      facts.title = title_of(page);
      facts.beacon = beacon_of(member(zip, *members, "beacon.json"));
      auto found = recognise_opener_page(facts);
      ASSERT_TRUE(found.ok()) << found.error().display();
      // An ok result may still be empty: the first check catches an error, this one a page that
      // matched no template.
      ASSERT_TRUE(found->has_value()) << "the page is no recorded template's fill";
      EXPECT_EQ((*found)->number, g.number);
      EXPECT_EQ((*found)->release, g.release);
      // A golden whose template is still the current one would fail here.
      EXPECT_FALSE((*found)->current);
    }
  }
  // These minimums keep the test from passing on missing data, when the loops above would have
  // checked little or nothing.
  EXPECT_GE(containers, 9);
  EXPECT_GE(payload_bin, 4);
}

}  // namespace
}  // namespace lateryn::test
