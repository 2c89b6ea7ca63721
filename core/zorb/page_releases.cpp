// Which released opener template a container's page is filled from: the
// record's index, the writer's fill rules of every era, and the comparison
// of a page with a candidate's fill, piece by piece as that writer wrote it.
#include "lateryn/zorb/page_releases.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/assets.hpp"
#include "zorb/gunzip.hpp"
#include "zorb/parts.hpp"
#include "zorb/release_files.hpp"

namespace lateryn {
namespace {

CoreError fail(std::string message) { return CoreError{ErrorKind::Capsule, "zorb: " + std::move(message)}; }

std::string decimal(std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// ---------------------------------------------------------------- fill rules
//
// What stayed the same in every era: the five placeholders, the title and the
// unlock date HTML-escaped (html_escape), the round in decimal, the default
// title, JSON strings as append_json_string writes them, and the beacon block.
// What changed is below; a new era is a new entry, and no entry ever changes.

enum class ScriptEscape {
  CloseTags,  // each "</script>", in any letter case, becomes "<\/script>"
  LessThan,   // each "<" becomes "\u003c"
};

struct FillRules {
  std::string_view name;
  ScriptEscape escape;
  bool capsule_in_config;  // the configuration begins with "capsuleJson": the capsule as a JSON string
};

constexpr std::array<FillRules, 3> kFillRules = {{
    {"v1", ScriptEscape::CloseTags, true},
    {"v2", ScriptEscape::LessThan, true},
    {"v3", ScriptEscape::LessThan, false},
}};

const FillRules* find_rules(std::string_view name) {
  const auto it = std::find_if(kFillRules.begin(), kFillRules.end(), [&](const auto& r) { return r.name == name; });
  return it == kFillRules.end() ? nullptr : &*it;
}

constexpr std::string_view kDefaultTitle = "Time Capsule";
constexpr std::string_view kCloseTag = "</script>";
constexpr std::string_view kEscapedCloseTag = "<\\/script>";
constexpr std::string_view kEscapedLessThan = "\\u003c";

bool is_close_tag(std::string_view text, std::size_t at) {
  if (text.size() - at < kCloseTag.size()) return false;
  for (std::size_t i = 0; i < kCloseTag.size(); ++i) {
    const char c = text[at + i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kCloseTag[i]) return false;
  }
  return true;
}

// Where the next byte to escape lies in `text` from `pos` on; npos when none.
std::size_t next_escape(ScriptEscape escape, std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const void* found = std::memchr(text.data() + pos, '<', text.size() - pos);
    if (!found) return std::string_view::npos;
    const auto lt = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    if (escape == ScriptEscape::LessThan || is_close_tag(text, lt)) return lt;
    pos = lt + 1;
  }
  return std::string_view::npos;
}

// What one escape replaces, and with what.
std::size_t escaped_length(ScriptEscape escape) { return escape == ScriptEscape::LessThan ? 1 : kCloseTag.size(); }
std::string_view replacement(ScriptEscape escape) {
  return escape == ScriptEscape::LessThan ? kEscapedLessThan : kEscapedCloseTag;
}

// The script escape of `text`, handed to `out` in pieces: the runs between
// escapes as they are, each escape as its replacement.
template <class Out>
void escape_to(ScriptEscape escape, std::string_view text, Out&& out) {
  std::size_t pos = 0;
  for (std::size_t at; (at = next_escape(escape, text, pos)) != std::string_view::npos;) {
    if (at > pos) out(text.substr(pos, at - pos));
    out(replacement(escape));
    pos = at + escaped_length(escape);
  }
  if (pos < text.size()) out(text.substr(pos));
}

// The number of bytes escape_to adds to `text`.
std::size_t escape_growth(ScriptEscape escape, std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = next_escape(escape, text, at)) != std::string_view::npos; at += escaped_length(escape)) {
    ++count;
  }
  return count * (replacement(escape).size() - escaped_length(escape));
}

std::string escaped(ScriptEscape escape, std::string_view text) {
  std::string out;
  escape_to(escape, text, [&](std::string_view piece) { out.append(piece); });
  return out;
}

// Capsule bytes made a JSON string per step, so that no copy of a capsule of
// up to 50 MB is made.
constexpr std::size_t kStringStep = std::size_t{64} << 10;

// The capsule as a JSON string, script-escaped, handed to `out` in pieces.
// JSON escaping touches no byte of a close tag and makes none, so escaping
// the string step by step is escaping it whole, as long as no step ends
// inside a close tag: a step that would is ended just before its "<".
template <class Out>
void capsule_string_to(ScriptEscape escape, std::string_view capsule, Out&& out) {
  out(std::string_view("\""));
  std::string step;
  for (std::size_t pos = 0; pos < capsule.size();) {
    std::size_t end = std::min(pos + kStringStep, capsule.size());
    if (escape == ScriptEscape::CloseTags && end < capsule.size()) {
      const std::size_t tail = kCloseTag.size() - 1;  // a tag cut by `end` starts in these bytes before it
      const std::size_t lt = capsule.substr(end - tail, tail).rfind('<');
      if (lt != std::string_view::npos) end = end - tail + lt;
    }
    step.clear();
    append_json_string(step, capsule.substr(pos, end - pos));
    escape_to(escape, std::string_view(step).substr(1, step.size() - 2), out);
    pos = end;
  }
  out(std::string_view("\""));
}

// ---------------------------------------------------------------- the values

enum Slot : std::size_t { kTitle, kOpenDate, kRound, kCapsule, kConfig, kSlots };
constexpr std::array<std::string_view, kSlots> kPlaceholders = {
    "{{LATERYN_TITLE}}", "{{LATERYN_OPEN_DATE}}", "{{LATERYN_ROUND}}", "{{LATERYN_CAPSULE_JSON}}",
    "{{LATERYN_CONFIG_JSON}}"};

struct CapsuleValues {
  std::string unlock_at;
  std::uint64_t round = 0;
  std::string beacon_id;
};

Result<CapsuleValues> capsule_values(const OpenerPageFacts& facts) {
  std::optional<JsonValue> parsed;
  if (!facts.capsule_document) {
    auto text = parse_json(facts.capsule_json);
    if (!text) return fail("capsule.json is not valid JSON: " + text.error().display());
    parsed = std::move(text).value();
  }
  const JsonValue& document = facts.capsule_document ? *facts.capsule_document : *parsed;
  const JsonValue* at = document.at_pointer("/unlock/at");
  if (!at || !at->as_string()) return fail("capsule.json has no unlock.at for the page");
  const JsonValue* locks = document.at_pointer("/unlock/beacons");
  const JsonValue* round = locks && locks->as_array() && locks->as_array()->size() == 1
                               ? locks->as_array()->front().find("round")
                               : nullptr;
  const JsonValue* id = round ? locks->as_array()->front().find("id") : nullptr;
  if (!round || !round->as_unsigned() || !id || !id->as_string()) {
    return fail("capsule.json names no single lock with a round and an id for the page");
  }
  return CapsuleValues{*at->as_string(), *round->as_unsigned(), *id->as_string()};
}

// {"round":N,"signature":"…","randomness":"…"}, or null.
std::string beacon_block(const std::optional<EmbeddedBeacon>& beacon) {
  if (!beacon) return "null";
  std::string out = "{\"round\":" + decimal(beacon->round) + ",\"signature\":";
  append_json_string(out, beacon->signature);
  out += ",\"randomness\":";
  append_json_string(out, beacon->randomness);
  out += '}';
  return out;
}

// Every placeholder's value under one rule set; the capsule itself is
// written from the text when the page is, in both places it goes.
struct FillValues {
  const FillRules* rules = nullptr;
  std::string title;
  std::string open_date;
  std::string round;
  std::string config_head;  // script-escaped, as is the tail; the capsule string goes between them
  std::string config_tail;
  std::array<std::size_t, kSlots> sizes{};
};

FillValues fill_values(const FillRules& rules, const OpenerPageFacts& facts, const CapsuleValues& capsule) {
  FillValues values;
  values.rules = &rules;
  values.title = facts.title ? html_escape(*facts.title) : std::string(kDefaultTitle);
  values.open_date = html_escape(capsule.unlock_at);
  values.round = decimal(capsule.round);
  std::string members = "\"openDateIso\":";
  append_json_string(members, capsule.unlock_at);
  members += ",\"round\":" + values.round + ",\"beaconId\":";
  append_json_string(members, capsule.beacon_id);
  members += ",\"embeddedBeacon\":" + beacon_block(facts.beacon) + "}";
  if (rules.capsule_in_config) {
    values.config_head = escaped(rules.escape, "{\"capsuleJson\":");
    values.config_tail = escaped(rules.escape, "," + members);
  } else {
    values.config_head = escaped(rules.escape, "{" + members);
  }

  const std::size_t growth = escape_growth(rules.escape, facts.capsule_json);
  values.sizes[kTitle] = values.title.size();
  values.sizes[kOpenDate] = values.open_date.size();
  values.sizes[kRound] = values.round.size();
  values.sizes[kCapsule] = facts.capsule_json.size() + growth;
  // The capsule string holds what the capsule holds to escape (see capsule_string_to).
  values.sizes[kConfig] = values.config_head.size() + values.config_tail.size() +
                          (rules.capsule_in_config ? json_string_size(facts.capsule_json) + growth : 0);
  return values;
}

template <class Out>
void write_fill(std::span<const zorb_parts::TemplatePiece> pieces, const FillValues& values, std::string_view capsule,
                Out&& out) {
  for (const auto& piece : pieces) {
    switch (piece.placeholder) {
      case zorb_parts::kNoPlaceholder: out(piece.literal); break;
      case kTitle: out(std::string_view(values.title)); break;
      case kOpenDate: out(std::string_view(values.open_date)); break;
      case kRound: out(std::string_view(values.round)); break;
      case kCapsule: escape_to(values.rules->escape, capsule, out); break;
      default:
        out(std::string_view(values.config_head));
        if (values.rules->capsule_in_config) {
          capsule_string_to(values.rules->escape, capsule, out);
          out(std::string_view(values.config_tail));
        }
    }
  }
}

// ---------------------------------------------------------------- the record

struct Record {
  OpenerRelease release;
  const FillRules* rules = nullptr;
  std::span<const std::uint8_t> gzip;
  std::size_t size = 0;                      // of the template
  std::array<std::size_t, kSlots> counts{};  // how often each placeholder stands in it
};

const std::string* string_member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  return value ? value->as_string() : nullptr;
}

Result<Record> read_record(const JsonValue& entry, std::size_t position, std::span<const zorb_parts::ReleaseFile> files,
                           const std::string& current_digest) {
  const std::string where = "the record of opener releases, template " + decimal(position + 1) + ": ";
  Record record;
  const JsonValue* number = entry.find("number");
  const JsonValue* size = entry.find("size");
  const std::string* release = string_member(entry, "release");
  const std::string* date = string_member(entry, "date");
  const std::string* digest = string_member(entry, "sha256");
  const std::string* fill = string_member(entry, "fill");
  const std::string* file = string_member(entry, "file");
  const JsonValue* placeholders = entry.find("placeholders");
  const JsonValue* limits = entry.find("limits");
  if (!number || number->as_unsigned() != position + 1) return fail(where + "numbers must run 1, 2, ...");
  if (!size || !size->as_unsigned() || !release || !date || !digest || digest->size() != 64 ||
      !is_lower_hex(*digest) || !fill || !file || !placeholders || !placeholders->as_object() || !limits ||
      !limits->as_array()) {
    return fail(where + "a member is missing or of the wrong kind");
  }
  record.rules = find_rules(*fill);
  if (!record.rules) return fail(where + "fill rules \"" + *fill + "\" are not implemented");
  const auto stored = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name == *file; });
  if (stored == files.end()) return fail(where + *file + " is not compiled in");
  record.gzip = stored->gzip;
  record.size = static_cast<std::size_t>(*size->as_unsigned());
  for (const auto& [name, count] : *placeholders->as_object()) {
    const auto slot = std::find(kPlaceholders.begin(), kPlaceholders.end(), name);
    if (slot == kPlaceholders.end() || !count.as_unsigned()) return fail(where + "unknown placeholder " + name);
    record.counts[static_cast<std::size_t>(slot - kPlaceholders.begin())] =
        static_cast<std::size_t>(*count.as_unsigned());
  }
  OpenerRelease& info = record.release;
  info.number = static_cast<int>(position + 1);
  info.release = *release;
  if (const std::string* commit = string_member(entry, "commit")) info.commit = *commit;
  info.date = *date;
  info.sha256 = *digest;
  info.fill = *fill;
  for (const JsonValue& limit : *limits->as_array()) {
    if (!limit.as_string()) return fail(where + "a limit is not a text");
    info.limits.push_back(*limit.as_string());
  }
  info.current = *digest == current_digest;
  return record;
}

Result<std::vector<Record>> read_records() {
  auto index = parse_json(zorb_parts::opener_releases_index());
  if (!index) return fail("the record of opener releases is not JSON: " + index.error().display());
  const JsonValue* templates = index->find("templates");
  if (!templates || !templates->as_array()) return fail("the record of opener releases lists no templates");
  const std::string current = to_hex(sha256(as_bytes(opener_template())));
  std::vector<Record> records;
  for (const JsonValue& entry : *templates->as_array()) {
    auto record = read_record(entry, records.size(), zorb_parts::opener_release_files(), current);
    if (!record) return std::move(record).error();
    records.push_back(std::move(record).value());
  }
  return records;
}

// The size of the record's fill with these values, from its placeholder
// counts alone.
std::size_t fill_size(const Record& record, const FillValues& values) {
  std::size_t size = record.size;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    size = size - record.counts[slot] * kPlaceholders[slot].size() + record.counts[slot] * values.sizes[slot];
  }
  return size;
}

// The template's pieces over its own text, which `text` keeps.
Result<std::vector<zorb_parts::TemplatePiece>> template_pieces(const Record& record, std::string& text) {
  auto inflated = zorb_parts::gunzip(record.gzip, record.size);
  if (!inflated) return std::move(inflated).error();
  text = std::move(inflated).value();
  std::array<Placeholder, kSlots> table;
  for (std::size_t slot = 0; slot < kSlots; ++slot) table[slot] = {kPlaceholders[slot], {}};
  return zorb_parts::split_template(text, table);
}

const Record* find_record(const std::vector<Record>& records, int number) {
  if (number < 1 || static_cast<std::size_t>(number) > records.size()) return nullptr;
  return &records[static_cast<std::size_t>(number - 1)];
}

}  // namespace

Result<std::vector<OpenerRelease>> opener_releases() {
  auto records = read_records();
  if (!records) return std::move(records).error();
  std::vector<OpenerRelease> releases;
  for (Record& record : *records) releases.push_back(std::move(record.release));
  return releases;
}

Result<std::string> opener_release_template(int number) {
  auto records = read_records();
  if (!records) return std::move(records).error();
  const Record* record = find_record(*records, number);
  if (!record) return fail("no opener template " + std::to_string(number) + " is recorded");
  return zorb_parts::gunzip(record->gzip, record->size);
}

Result<std::optional<OpenerRelease>> recognise_opener_page(const OpenerPageFacts& facts) {
  auto capsule = capsule_values(facts);
  if (!capsule) return std::move(capsule).error();
  auto records = read_records();
  if (!records) return std::move(records).error();
  std::array<std::optional<FillValues>, kFillRules.size()> values;  // each rule set's, once needed
  // Newest first: a container is most often of a recent release.
  for (auto record = records->rbegin(); record != records->rend(); ++record) {
    auto& mine = values[static_cast<std::size_t>(record->rules - kFillRules.data())];
    if (!mine) mine = fill_values(*record->rules, facts, *capsule);
    if (fill_size(*record, *mine) != facts.page.size()) continue;
    std::string text;
    auto pieces = template_pieces(*record, text);
    if (!pieces) return std::move(pieces).error();
    std::size_t at = 0;
    bool same = true;
    write_fill(*pieces, *mine, facts.capsule_json, [&](std::string_view piece) {
      same = same && piece.size() <= facts.page.size() - at && facts.page.substr(at, piece.size()) == piece;
      at += piece.size();
    });
    if (same && at == facts.page.size()) return std::optional<OpenerRelease>(std::move(record->release));
  }
  return std::optional<OpenerRelease>();
}

Result<std::string> fill_opener_release(int number, const OpenerPageFacts& facts) {
  auto capsule = capsule_values(facts);
  if (!capsule) return std::move(capsule).error();
  auto records = read_records();
  if (!records) return std::move(records).error();
  const Record* record = find_record(*records, number);
  if (!record) return fail("no opener template " + std::to_string(number) + " is recorded");
  std::string text;
  auto pieces = template_pieces(*record, text);
  if (!pieces) return std::move(pieces).error();
  const FillValues values = fill_values(*record->rules, facts, *capsule);
  std::string page;
  page.reserve(fill_size(*record, values));
  write_fill(*pieces, values, facts.capsule_json, [&](std::string_view piece) { page.append(piece); });
  return page;
}

}  // namespace lateryn
