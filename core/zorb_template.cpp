// Text steps of the container writer: template filling and the two escapes
// that make values safe inside the opener page.
#include <cstring>

#include "core/zorb.hpp"

namespace lateryn {
namespace {

constexpr std::string_view kMarker = "{{LATERYN_";
constexpr std::string_view kClose = "}}";

bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_script_close_tag(std::string_view text) {
  constexpr std::string_view kTag = "</script>";
  if (text.size() < kTag.size()) return false;
  for (std::size_t i = 0; i < kTag.size(); ++i) {
    if (ascii_lower(text[i]) != kTag[i]) return false;
  }
  return true;
}

// One scan of the template. Sink receives the pieces of the output; running
// the scan once to count and once to copy lets the output be sized exactly.
template <class Sink>
Status scan_template(std::string_view text, std::span<const Placeholder> table, Sink&& sink) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t marker = text.find(kMarker, pos);
    if (marker == std::string_view::npos) {
      sink(text.substr(pos));
      return {};
    }
    sink(text.substr(pos, marker - pos));
    const std::size_t name_start = marker + kMarker.size();
    const std::size_t close = text.find(kClose, name_start);
    bool well_formed = close != std::string_view::npos;
    for (std::size_t i = name_start; well_formed && i < close; ++i) well_formed = is_name_char(text[i]);
    if (!well_formed) {
      // Not a placeholder: keep the braces and look again just after them.
      sink(text.substr(marker, 2));
      pos = marker + 2;
      continue;
    }
    const std::size_t end = close + kClose.size();
    const std::string_view placeholder = text.substr(marker, end - marker);
    const Placeholder* match = nullptr;
    for (const Placeholder& entry : table) {
      if (entry.name == placeholder) {
        match = &entry;
        break;
      }
    }
    if (!match) {
      return CoreError{ErrorKind::Capsule,
                       "zorb: template contains unknown placeholder " + std::string(placeholder)};
    }
    sink(match->value);
    pos = end;
  }
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string script_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only "<" can start a match, and in UTF-8 that byte never sits inside a
  // multi-byte character, so copying the runs between "<"s is the same as
  // copying character by character.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* found = std::memchr(text.data() + pos, '<', text.size() - pos);
    const std::size_t lt = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                                 : text.size();
    out.append(text, pos, lt - pos);
    if (lt == text.size()) break;
    if (is_script_close_tag(text.substr(lt))) {
      out += "<\\/script>";
      pos = lt + 9;
    } else {
      out += '<';
      pos = lt + 1;
    }
  }
  return out;
}

Result<std::string> fill_template(std::string_view text, std::span<const Placeholder> table) {
  std::size_t length = 0;
  if (Status counted = scan_template(text, table, [&](std::string_view piece) { length += piece.size(); });
      !counted) {
    return std::move(counted).error();
  }
  std::string out;
  out.reserve(length);
  // The first pass has already found every placeholder, so this one cannot fail.
  (void)scan_template(text, table, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace lateryn
