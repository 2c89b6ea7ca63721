/*
 * Works out file names from text alone; no function here opens a file or asks whether a name is
 * taken, so collisions are the caller's to handle. A name from a capsule's metadata or from the
 * capsule's own file name passes through sanitize_file_name before it is returned, and a refusal
 * there moves on to the next source. The functions share no state and can be called in any order.
 */
#include "jobs/output_naming.hpp"

#include <cstdio>

#include "jobs/display_text.hpp"
#include "jobs/file_io.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn::jobs {

std::string default_seal_output(std::string_view input_path, std::int64_t now_unix_seconds) {
  const std::string input = trim(input_path);
  // Without this return a blank input would have an empty folder and get a proposal in the current
  // one.
  if (input.empty()) return {};
  const CivilDateTime now = civil_from_unix(now_unix_seconds);
  char name[64];
  // 2031-02-03 04:05:06 gives "lateryn-20310203-040506.zorb", 28 characters. Two calls within the
  // same second propose the same name.
  std::snprintf(name, sizeof name, "lateryn-%04lld%02u%02u-%02u%02u%02u.zorb", static_cast<long long>(now.year),
                now.month, now.day, now.hour, now.minute, now.second);
  // A bare "notes.txt" has an empty parent path, so "." stands in for it.
  const std::filesystem::path folder = path_from_utf8(input).parent_path();
  return ((folder.empty() ? std::filesystem::path(".") : folder) / name).string();
}

std::optional<std::string> sanitize_file_name(std::string_view candidate) {
  // Both separators count on every system: "a\b/c.txt" becomes "c.txt", and a candidate ending in
  // a separator is left empty and refused.
  const std::size_t slash = candidate.find_last_of("/\\");
  if (slash != std::string_view::npos) candidate.remove_prefix(slash + 1);
  const std::string trimmed = trim(candidate);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::nullopt;
  // Controls (DEL and C1 too) and the bidirectional marks that make
  // "gpj.exe" read as "exe.jpg" go like the reserved characters.
  std::string name = replace_hidden_controls(trimmed, "_");
  for (char& c : name) {
    if (c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|') c = '_';
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // "..." passes the check for "." and ".." above, but loses all its dots and ends here.
  if (name.empty()) return std::nullopt;
  if (name.front() == '.') name.front() = '_';
  return name;
}

std::string opened_file_name(const std::filesystem::path& capsule_path, const JsonValue* metadata) {
  if (metadata != nullptr) {
    // A name that is missing, not a string or refused is no error; the capsule's own name is tried
    // next.
    if (const JsonValue* name = metadata->find("name"); name && name->is_string()) {
      if (auto safe = sanitize_file_name(*name->as_string())) return *safe;
    }
  }
  const std::string own = capsule_path.filename().string();
  for (std::string_view suffix : {".capsule.json", ".capsule", ".zorb"}) {
    if (own.size() >= suffix.size() && own.compare(own.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const std::string rest = own.substr(0, own.size() - suffix.size());
      // "report.pdf.zorb" yields "report.pdf", while "report.zorb" leaves no extension and takes
      // the fallback.
      if (rest.find('.') != std::string::npos) {
        if (auto safe = sanitize_file_name(rest)) return *safe;
      }
      break;
    }
  }
  return kFallbackOpenedName;
}

std::vector<std::string> restored_name_candidates(std::string_view name) {
  // A dot only at the very start does not begin an extension (".bashrc").
  const std::size_t dot = name.rfind('.');
  // Only the last dot splits: "a.tar.gz" becomes "a.tar (restored).gz".
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string stem(has_extension ? name.substr(0, dot) : name);
  const std::string extension(has_extension ? name.substr(dot) : std::string_view{});
  std::vector<std::string> candidates;
  // 1001 is the plain name, the unnumbered form and 999 numbered ones.
  candidates.reserve(1001);
  candidates.emplace_back(name);
  candidates.push_back(stem + " (restored)" + extension);
  for (int n = 1; n <= 999; ++n) candidates.push_back(stem + " (restored " + std::to_string(n) + ")" + extension);
  return candidates;
}

bool has_zorb_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = name.substr(dot + 1);
  // This also keeps the indexing below in range; "x." has an empty extension and stops here.
  if (extension.size() != 4) return false;
  const char* expected = "zorb";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

}  // namespace lateryn::jobs
