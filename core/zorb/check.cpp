// Checking a .zorb container as a whole: the capsule's form against the
// members, each member against its CRC-32, what its manifest says against
// what it holds, and its opener page against the pages this project has
// released, each filled with the container's capsule.json, title and beacon.
// Containers are deterministic, so each release's page has one right form.
#include <algorithm>
#include <optional>
#include <set>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"
#include "lateryn/zorb/page_releases.hpp"
#include "zorb/crc32.hpp"
#include "zorb/parts.hpp"

namespace lateryn {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kPageName = "OPEN-ME.html";
constexpr std::string_view kBeaconName = "beacon.json";

std::string quoted(std::string_view name) { return zorb_parts::quoted_name(name); }

// The members of a container with what the check needs of each: its
// digest, and the content of the few small members it reads.
class Members {
 public:
  Members(ContainerSource& source, std::vector<ContainerMember> list) : source_(source), list_(std::move(list)) {}

  const std::vector<ContainerMember>& list() const { return list_; }
  const ContainerMember* find(std::string_view name) const { return find_member(list_, name); }

  // The stored bytes of a member, which the reader has held to the limit
  // of its name; nothing when they cannot be read.
  std::optional<std::vector<std::uint8_t>> content(const ContainerMember& member) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(member.size));
    if (!source_.read(member.offset, bytes)) return std::nullopt;
    return bytes;
  }

  struct Sums {
    Sha256Digest sha256;
    std::uint32_t crc32;
  };
  // The SHA-256 and the CRC-32 of a member's stored bytes, read once, a piece at a time.
  std::optional<Sums> sums(const ContainerMember& member) {
    Sha256Hasher hasher;
    std::uint32_t crc = 0;
    const ContainerSource::Consumer consumers[] = {
        [&hasher](std::span<const std::uint8_t> bytes) { hasher.update(bytes); },
        [&crc](std::span<const std::uint8_t> bytes) { crc = crc32_update(crc, bytes); },
    };
    if (!source_.read_into(member.offset, member.size, consumers)) return std::nullopt;
    return Sums{hasher.finish(), crc};
  }

 private:
  ContainerSource& source_;
  std::vector<ContainerMember> list_;
};

constexpr std::string_view kUnreadable = "zorb: the container could not be read";

}  // namespace

bool ContainerSource::read_into(std::uint64_t offset, std::uint64_t size, std::span<const Consumer> consumers) {
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(kPiece, size)));
  for (std::uint64_t done = 0; done < size;) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
    const auto bytes = std::span(piece).first(take);
    if (!read(offset + done, bytes)) return false;
    for (const Consumer& consumer : consumers) consumer(bytes);
    done += take;
  }
  return true;
}

namespace {

// A member's JSON; nothing for text that is not JSON.
std::optional<JsonValue> stored_json(Members& members, const ContainerMember& member) {
  const auto content = members.content(member);
  if (!content) return std::nullopt;
  auto parsed = parse_json(as_text(*content));
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Every member read once: its CRC-32 against the directory's, and its
// SHA-256 for the manifest (and, for payload.bin, for payload.hash). The
// digests in directory order; nothing when a member cannot be read.
std::optional<std::vector<Sha256Digest>> check_sums(Members& members, ContainerCheck& check) {
  std::vector<Sha256Digest> digests;
  digests.reserve(members.list().size());
  for (const ContainerMember& member : members.list()) {
    const auto sums = members.sums(member);
    if (!sums) {
      check.problems.emplace_back(kUnreadable);
      return std::nullopt;
    }
    if (sums->crc32 != member.crc32) check.problems.push_back(quoted(member.name) + " does not match its CRC-32");
    if (member.name == kPayloadMember) check.payload_digest = sums->sha256;
    digests.push_back(sums->sha256);
  }
  return digests;
}

void check_manifest(Members& members, std::span<const Sha256Digest> digests, std::vector<std::string>& problems) {
  const ContainerMember* manifest_member = members.find(kManifestName);
  if (!manifest_member) {
    problems.push_back("manifest.json is missing");
    return;
  }
  const std::optional<JsonValue> manifest = stored_json(members, *manifest_member);
  const JsonValue* version = manifest ? manifest->find("zorb") : nullptr;
  const JsonValue* listed = manifest ? manifest->find("entries") : nullptr;
  // A container whose ciphertext is payload.bin is of version 2, every other one of version 1.
  const unsigned expected = members.find(kPayloadMember) ? 2u : 1u;
  if (version && version->as_unsigned() && *version->as_unsigned() > 2) {
    problems.push_back("manifest.json is of version " + std::to_string(*version->as_unsigned()) +
                       ": the container was made by a newer Lateryn, which can check it");
    return;
  }
  if (!version || version->as_unsigned() != expected || !listed || !listed->as_object()) {
    problems.push_back("manifest.json is not a version " + std::to_string(expected) + " manifest");
    return;
  }
  std::set<std::string_view> held;
  for (std::size_t i = 0; i < members.list().size(); ++i) {
    const ContainerMember& member = members.list()[i];
    if (member.name == kManifestName) continue;
    held.insert(member.name);
    const JsonValue* digest = listed->find(member.name);
    if (!digest) {
      problems.push_back("manifest.json does not list " + quoted(member.name));
      continue;
    }
    if (!digest->as_string() || *digest->as_string() != tagged_digest(digests[i]))
      problems.push_back(quoted(member.name) + " does not match its digest in manifest.json");
  }
  for (const auto& [name, digest] : *listed->as_object()) {
    if (!held.contains(name)) problems.push_back("manifest.json lists " + quoted(name) + ", which is not in the container");
  }
}

// What a genuine page of an earlier release cannot do, and how to get today's.
std::string older_page_warning(const OpenerRelease& release) {
  std::string text = "OPEN-ME.html is the page of release " + release.release + " (page template " +
                     std::to_string(release.number) + ", first shipped " + release.date.substr(0, 10) + ")";
  for (std::size_t i = 0; i < release.limits.size(); ++i) text += (i == 0 ? ": " : "; ") + release.limits[i];
  text += ". `lateryn renew` writes today's page around the same capsule";
  return text;
}

void check_page(Members& members, std::string_view capsule, const JsonValue* document, ContainerCheck& check) {
  const ContainerMember* page_member = members.find(kPageName);
  if (!page_member) {
    check.problems.push_back("OPEN-ME.html is missing");
    return;
  }
  const ContainerMember* beacon_member = members.find(kBeaconName);
  std::optional<EmbeddedBeacon> beacon;
  if (beacon_member) {
    const auto content = members.content(*beacon_member);
    if (content) beacon = parse_embedded_beacon(as_text(*content));
    if (!beacon) check.problems.push_back("beacon.json is not a drand beacon {\"round\", \"signature\", \"randomness\"}");
  }
  const auto content = members.content(*page_member);
  if (!content) {
    check.problems.emplace_back(kUnreadable);
    return;
  }
  OpenerPageFacts facts;
  facts.page = as_text(*content);
  facts.capsule_json = capsule;
  facts.capsule_document = document;
  facts.title = opener_page_title(facts.page);
  facts.beacon = std::move(beacon);
  auto release = recognise_opener_page(facts);
  if (!release) {
    check.problems.push_back("OPEN-ME.html cannot be checked: " + release.error().display());
  } else if (!*release) {
    check.problems.push_back(
        "OPEN-ME.html is not a page this project released for this capsule.json: it was edited, or another program "
        "wrote it");
  } else if (!(*release)->current) {
    check.page_outdated = true;
    check.warnings.push_back(older_page_warning(**release));
  }
}

}  // namespace

ContainerCheck check_container(ContainerSource& source) {
  auto list = read_container_members(source);
  if (!list) return {{list.error().display()}, std::nullopt, {}, false};
  auto capsule = extract_capsule_json(source, *list);
  if (!capsule) return {{capsule.error().display()}, std::nullopt, {}, false};
  return check_container(source, std::move(list).value(), *capsule);
}

ContainerCheck check_container(ContainerSource& source, std::vector<ContainerMember> list,
                               std::string_view capsule) {
  Members members(source, std::move(list));
  ContainerCheck check;
  // Parsed once for the form and the page; a text that is not JSON is left
  // to the page check, which names the fault.
  auto parsed = parse_json(capsule);
  const JsonValue* document = parsed ? &*parsed : nullptr;
  if (document) {
    if (auto problem = payload_form_problem(*document, members.list())) check.problems.push_back(std::move(*problem));
  }
  const auto digests = check_sums(members, check);
  if (!digests) return check;
  check_manifest(members, *digests, check.problems);
  check_page(members, capsule, document, check);
  return check;
}

std::vector<std::string> check_container(std::span<const std::uint8_t> data) {
  zorb_parts::SpanSource source(data);
  return check_container(source).problems;
}

}  // namespace lateryn
