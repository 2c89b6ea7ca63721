#pragma once
// The per-user configuration folder with the recent-capsule list
// (recent.json) and the one setting (settings.json). Paths and public
// parameters only; never passwords or keys. No GUI dependency.
//
// Every fault while loading gives the defaults, and every fault while saving
// is ignored: the in-memory list and setting stay as they are.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/texts.hpp"

namespace lateryn {

inline constexpr std::size_t kMaxRecentEntries = 20;
inline constexpr std::string_view kActionSealed = texts::kActionSealed;
inline constexpr std::string_view kActionOpened = texts::kActionOpened;

struct RecentEntry {
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> unlock_at;
  std::string action;  // kActionSealed or kActionOpened
  std::string at;      // RFC 3339, UTC

  bool operator==(const RecentEntry&) const = default;
};

struct Settings {
  bool remember_recent = true;
  // The interface scale the user chose, in percent; nothing follows the
  // desktop. Written only when chosen, so that a file without it reads the
  // same in every version, and an unusable value counts as not chosen.
  std::optional<int> ui_scale_percent;
};

// APPDATA if set (even empty); else with HOME set XDG_CONFIG_HOME or
// HOME/.config; else the temporary folder; then "Lateryn". Read from the
// environment at each call; the folder is not created.
std::filesystem::path config_folder();
std::filesystem::path recent_file_path();
std::filesystem::path settings_file_path();

// Text forms. Parsing gives nothing for anything but a well-formed file.
std::optional<std::vector<RecentEntry>> parse_recent_json(std::string_view text);
std::string format_recent_json(const std::vector<RecentEntry>& entries);
std::optional<Settings> parse_settings_json(std::string_view text);
std::string format_settings_json(const Settings& settings);

std::vector<RecentEntry> load_recent();
Settings load_settings();
void save_recent(const std::vector<RecentEntry>& entries);
void save_settings(const Settings& settings);

// Changes that are written at once.
void add_recent(std::vector<RecentEntry>& entries, RecentEntry entry);
void remove_recent(std::vector<RecentEntry>& entries, std::string_view path);
void clear_recent(std::vector<RecentEntry>& entries);
void set_remember_recent(Settings& settings, bool remember);
void set_ui_scale_percent(Settings& settings, std::optional<int> percent);

// "2036-01-01T00:00:00Z", with a fraction only when it is not zero, trailing
// zeros removed ("…:00.5Z").
std::string format_rfc3339_utc(std::chrono::system_clock::time_point when);

// An entry's `at` as the recent list shows it: to the second, the fraction of
// a second that the file keeps left out ("…T03:04:05.123456789Z" shows as
// "…T03:04:05Z"). Text of another form is shown as it is.
std::string shown_time(std::string_view at);

}  // namespace lateryn
