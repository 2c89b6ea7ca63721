// What a renewed container keeps of the one it replaces: the capsule document
// byte for byte, the title its page and README were written with, the beacon
// it carried, and where its payload.bin lies, to be copied unchanged.
#include <algorithm>

#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn {
namespace {

constexpr std::string_view kPageName = "OPEN-ME.html";
constexpr std::string_view kReadmeName = "README.txt";
constexpr std::string_view kBeaconName = "beacon.json";
// Every page puts the HTML-escaped title (or "Time Capsule") before this text;
// no escaped title holds a "<". README.txt names a title on a line of its own.
constexpr std::string_view kTitleOpen = "<title>";
constexpr std::string_view kTitleClose = " — Lateryn Decryptor</title>";
constexpr std::string_view kReadmeTitle = "\nCapsule:      ";

CoreError fail(std::string message) { return CoreError{ErrorKind::Capsule, std::move(message)}; }

// Every page names its title in its first kilobyte; a page is read whole
// only when a title longer than this keeps it from ending in the head.
constexpr std::uint64_t kPageHead = std::uint64_t{64} << 10;

// The first `limit` bytes of a member (all of it by default); the reader
// admits stored members only, so these are its text.
Result<std::string> member_text(ContainerSource& source, const ContainerMember& member,
                                std::uint64_t limit = ~std::uint64_t{0}) {
  std::string text(static_cast<std::size_t>(std::min(member.size, limit)), '\0');
  if (!source.read(member.offset, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())))
    return fail("zorb: the container could not be read");
  return text;
}

}  // namespace

std::string html_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, character] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'},
                                               std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'}}) {
      const std::string_view ref(reference);
      if (text.substr(i, ref.size()) == ref) {
        out += character;
        i += ref.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::optional<std::string> opener_page_title(std::string_view page) {
  const std::size_t open = page.find(kTitleOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + kTitleOpen.size();
  const std::size_t close = page.find(kTitleClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  return html_unescape(page.substr(start, close - start));
}

std::optional<EmbeddedBeacon> parse_embedded_beacon(std::string_view json) {
  const auto beacon = parse_json(json);
  if (!beacon) return std::nullopt;
  const JsonValue* round = beacon->find("round");
  const JsonValue* signature = beacon->find("signature");
  const JsonValue* randomness = beacon->find("randomness");
  if (!round || !round->as_unsigned() || !signature || !signature->as_string() || !randomness ||
      !randomness->as_string())
    return std::nullopt;
  return EmbeddedBeacon{*round->as_unsigned(), *signature->as_string(), *randomness->as_string()};
}

Result<KeptContents> read_kept_contents(ContainerSource& source) {
  auto members = read_container_members(source);
  if (!members) return std::move(members).error();
  auto capsule = extract_capsule_json(source, *members);
  if (!capsule) return std::move(capsule).error();
  KeptContents kept;
  kept.capsule_json = std::move(capsule).value();

  // The title: the page shows it (or its stand-in, "Time Capsule"); README.txt
  // has a line for it only when there was one.
  if (const ContainerMember* page = find_member(*members, kPageName)) {
    auto head = member_text(source, *page, kPageHead);
    if (!head) return std::move(head).error();
    kept.title = opener_page_title(*head);
    if (!kept.title && page->size > kPageHead) {
      auto text = member_text(source, *page);
      if (!text) return std::move(text).error();
      kept.title = opener_page_title(*text);
    }
  }
  const ContainerMember* readme = find_member(*members, kReadmeName);
  if (readme && kept.title) {
    auto text = member_text(source, *readme);
    if (!text) return std::move(text).error();
    if (text->find(kReadmeTitle) == std::string::npos) kept.title.reset();
  }
  if (const ContainerMember* beacon = find_member(*members, kBeaconName)) {
    auto text = member_text(source, *beacon);
    if (!text) return std::move(text).error();
    kept.beacon = parse_embedded_beacon(*text);
    if (!kept.beacon) return fail("zorb: beacon.json is not a drand beacon {\"round\", \"signature\", \"randomness\"}");
  }
  if (const ContainerMember* payload = find_member(*members, kPayloadMember)) kept.payload = *payload;
  return kept;
}

}  // namespace lateryn
