/*
 * Keeps the recent list and the settings as two JSON files in a per-user folder. Loading reads the
 * text and parses it strictly; a missing, unreadable or refused file gives an empty list or
 * default settings. The functions that change something alter the caller's object first and then
 * rewrite the whole file from it. A failed save is not reported, so the change then lasts only in
 * memory. Two separate helpers at the end write and shorten timestamps.
 */
#include "app/state/history.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/state/ui_scale.hpp"
#include "app/state/user_folders.hpp"
#include "jobs/file_io.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "lateryn/base/json.hpp"

namespace lateryn {
namespace {

// The reader keeps the last of two equal keys; these files must be refused
// instead. The text has already parsed, so a plain scan suffices: every
// string that opens an object member is a key.
bool has_repeated_key(std::string_view text) {
  // One for each bracket still open. Keys are kept per object, so the same name in a nested object
  // or in the next list element is no repeat.
  struct Level {
    bool object;
    bool expecting_key;
    std::set<std::string> keys;
  };
  std::vector<Level> levels;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      levels.push_back({c == '{', c == '{', {}});
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
    } else if (c == ',') {
      // Only a comma directly inside an object announces another key; in an array the next string
      // is a value.
      if (!levels.empty() && levels.back().object) levels.back().expecting_key = true;
    } else if (c == '"') {
      // Finds the closing quote. A backslash skips the character after it too, so an escaped quote
      // does not end the string.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += (text[end] == '\\') ? 2 : 1;
      // In {"a":"b","a":1} the first "a" is stored and clears the flag, "b" is passed over as a
      // value, the comma sets the flag again, and the second "a" fails to insert.
      if (!levels.empty() && levels.back().expecting_key) {
        levels.back().expecting_key = false;
        // Decode escapes the reader's way so that "a" and "\u0061" compare equal.
        auto key = parse_json(text.substr(i, end - i + 1));
        // A key that cannot be decoded counts as repeated, so the file is refused.
        if (!key.ok() || key->as_string() == nullptr) return true;
        if (!levels.back().keys.insert(*key->as_string()).second) return true;
      }
      // Jumps past the string, so brackets and commas within it are not taken for structure.
      i = end;
    }
  }
  return false;
}

// An empty file gives an empty string, not nullopt: only the input stream is checked after the
// copy.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

// Replaces the file in one step, so that a crash never leaves a half-written
// one. The list names the user's files: readable by its owner only.
void write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A folder that already exists is no error. If it cannot be made, the save is given up silently.
  if (ec) return;
  (void)jobs::write_file_replacing(path, as_bytes(text), 0600);
}

void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value) append_json_string(out, *value);
  else out += "null";
}

}  // namespace

// APPDATA wins when set. Otherwise XDG_CONFIG_HOME is looked at only if HOME is set too, and
// HOME=/home/u alone gives /home/u/.config/Lateryn. With neither APPDATA nor HOME the temporary
// folder serves.
std::filesystem::path config_folder() {
  std::filesystem::path base;
  if (auto appdata = environment_path("APPDATA")) {
    base = *appdata;
  } else if (auto home = environment_path("HOME")) {
    if (auto xdg = environment_path("XDG_CONFIG_HOME")) base = *xdg;
    else base = *home / ".config";
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / "Lateryn";
}

std::filesystem::path recent_file_path() { return config_folder() / "recent.json"; }
std::filesystem::path settings_file_path() { return config_folder() / "settings.json"; }

// All or nothing: one bad element refuses the whole list. Keys it does not know are ignored.
std::optional<std::vector<RecentEntry>> parse_recent_json(std::string_view text) {
  auto parsed = parse_json(text);
  // The order matters, as has_repeated_key expects text that has already parsed.
  if (!parsed.ok() || has_repeated_key(text)) return std::nullopt;
  const JsonValue::Array* array = parsed->as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<RecentEntry> entries;
  entries.reserve(array->size());
  for (const JsonValue& element : *array) {
    if (!element.is_object()) return std::nullopt;
    // Gives null both for an absent key and for a value that is not a string, so one test below
    // covers both.
    auto required = [&](std::string_view key) -> const std::string* {
      const JsonValue* v = element.find(key);
      return v ? v->as_string() : nullptr;
    };
    // Absent and null both mean "none"; any other kind spoils the file.
    auto optional = [&](std::string_view key, std::optional<std::string>& out) {
      const JsonValue* v = element.find(key);
      if (v == nullptr || v->is_null()) return true;
      if (!v->is_string()) return false;
      out = *v->as_string();
      return true;
    };
    RecentEntry entry;
    const std::string* path = required("path");
    const std::string* action = required("action");
    const std::string* at = required("at");
    if (!path || !action || !at) return std::nullopt;
    entry.path = *path;
    entry.action = *action;
    entry.at = *at;
    if (!optional("title", entry.title) || !optional("unlock_at", entry.unlock_at)) return std::nullopt;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Writes what parse_recent_json accepts; absent optional values become null, which reads back as
// none.
std::string format_recent_json(const std::vector<RecentEntry>& entries) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RecentEntry& e = entries[i];
    out += "  {\n    \"path\": ";
    append_json_string(out, e.path);
    out += ",\n    \"title\": ";
    append_optional(out, e.title);
    out += ",\n    \"unlock_at\": ";
    append_optional(out, e.unlock_at);
    out += ",\n    \"action\": ";
    append_json_string(out, e.action);
    out += ",\n    \"at\": ";
    append_json_string(out, e.at);
    // The last object gets no comma, since JSON allows none before the closing bracket.
    out += (i + 1 < entries.size()) ? "\n  },\n" : "\n  }\n";
  }
  out += "]";
  return out;
}

std::optional<Settings> parse_settings_json(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_object() || has_repeated_key(text)) return std::nullopt;
  Settings settings;
  // A value that is not a boolean refuses the whole file, whereas an absent key keeps the default.
  if (const JsonValue* remember = parsed->find("remember_recent")) {
    auto flag = remember->as_bool();
    if (!flag) return std::nullopt;
    settings.remember_recent = *flag;
  }
  // More lenient than the flag above: a scale of the wrong kind or out of range is skipped and the
  // other setting survives.
  if (const JsonValue* scale = parsed->find("ui_scale_percent")) {
    const std::optional<std::uint64_t> percent = scale->as_unsigned();
    if (percent && *percent >= kMinScalePercent && *percent <= kMaxScalePercent)
      settings.ui_scale_percent = static_cast<int>(*percent);
  }
  return settings;
}

std::string format_settings_json(const Settings& settings) {
  std::string text = std::string("{\n  \"remember_recent\": ") + (settings.remember_recent ? "true" : "false");
  // An unset scale leaves its key out, so loading leaves it at its default.
  if (settings.ui_scale_percent) text += ",\n  \"ui_scale_percent\": " + std::to_string(*settings.ui_scale_percent);
  return text + "\n}";
}

std::vector<RecentEntry> load_recent() {
  auto text = read_text_file(recent_file_path());
  if (!text) return {};
  auto entries = parse_recent_json(*text);
  return entries ? std::move(*entries) : std::vector<RecentEntry>{};
}

Settings load_settings() {
  auto text = read_text_file(settings_file_path());
  if (!text) return {};
  return parse_settings_json(*text).value_or(Settings{});
}

void save_recent(const std::vector<RecentEntry>& entries) {
  write_file_atomically(recent_file_path(), format_recent_json(entries));
}

void save_settings(const Settings& settings) {
  write_file_atomically(settings_file_path(), format_settings_json(settings));
}

// Newest first, one entry per path: adding B to A, B, C gives B, A, C. The old entry must go
// before the insert, or the new one would be erased with it. Beyond kMaxRecentEntries the entries
// at the end drop off.
void add_recent(std::vector<RecentEntry>& entries, RecentEntry entry) {
  std::erase_if(entries, [&](const RecentEntry& e) { return e.path == entry.path; });
  entries.insert(entries.begin(), std::move(entry));
  if (entries.size() > kMaxRecentEntries) entries.resize(kMaxRecentEntries);
  save_recent(entries);
}

// The path must view text outside the list, because erasing moves the entries while it is still
// being compared.
void remove_recent(std::vector<RecentEntry>& entries, std::string_view path) {
  std::erase_if(entries, [&](const RecentEntry& e) { return e.path == path; });
  save_recent(entries);
}

// Leaves a file holding "[]" rather than deleting it.
void clear_recent(std::vector<RecentEntry>& entries) {
  entries.clear();
  save_recent(entries);
}

void set_remember_recent(Settings& settings, bool remember) {
  settings.remember_recent = remember;
  save_settings(settings);
}

// The range is checked only on loading, so a percent outside it would not survive a restart.
void set_ui_scale_percent(Settings& settings, std::optional<int> percent) {
  settings.ui_scale_percent = percent;
  save_settings(settings);
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const sys_time<nanoseconds> instant = time_point_cast<nanoseconds>(when);
  // Rounding down, not towards zero, keeps the remainder from going negative before 1970: half a
  // second before the epoch becomes second -1 plus 500000000 nanoseconds.
  const sys_seconds second = floor<seconds>(instant);
  OffsetDateTime time;
  time.unix_seconds = second.time_since_epoch().count();
  time.nanoseconds = static_cast<std::uint32_t>((instant - second).count());
  // Only instants outside the years 0000-9999 fail, and the clock never gives those.
  auto text = format_rfc3339(time, FractionPrecision::Nanoseconds);
  return text ? std::move(text).value() : std::string();
}

std::string shown_time(std::string_view at) {
  // "YYYY-MM-DDTHH:MM:SS" is 19 characters; a fraction follows as "." and digits.
  constexpr std::size_t kSeconds = 19;
  // The shortest text with a fraction has 22 characters: 19, the point, one digit and "Z".
  // Anything of another form is returned unchanged.
  if (at.size() < kSeconds + 3 || at[kSeconds] != '.' || !at.ends_with("Z")) return std::string(at);
  // Leaves out the point and the "Z": of 30 characters, the 9 from index 20 on are the digits.
  const std::string_view digits = at.substr(kSeconds + 1, at.size() - kSeconds - 2);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::string(at);
  return std::string(at.substr(0, kSeconds)) + "Z";
}

}  // namespace lateryn
