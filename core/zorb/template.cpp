// Text steps of the container writer: template filling, the two escapes
// that make values safe inside the opener page, and the page's template number.
#include <charconv>

#include "lateryn/zorb/container.hpp"
#include "zorb/parts.hpp"

namespace lateryn {
namespace {

// A table name can match only if it starts with this marker, ends with kClose and has nothing but
// A-Z and underscores between them; a name with a digit would stay in the output as literal text.
constexpr std::string_view kMarker = "{{LATERYN_";
constexpr std::string_view kClose = "}}";
constexpr std::string_view kPageTemplateMarker = "<meta name=\"lateryn-page-template\" content=\"";
constexpr std::string_view kPageTemplateEnd = "\">";

bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

namespace zorb_parts {

// Literal pieces are views into `text`, which must outlive them, and placeholder pieces are
// indexes into `table`, so whoever fills them needs a table in the same order. Values are not
// scanned, so a title that reads "{{LATERYN_ROUND}}" comes out as typed.
Result<std::vector<TemplatePiece>> split_template(std::string_view text, std::span<const Placeholder> table) {
  std::vector<TemplatePiece> pieces;
  std::size_t pos = 0;
  while (true) {
    const std::size_t marker = text.find(kMarker, pos);
    if (marker == std::string_view::npos) {
      pieces.push_back({text.substr(pos), kNoPlaceholder});
      return pieces;
    }
    pieces.push_back({text.substr(pos, marker - pos), kNoPlaceholder});
    const std::size_t name_start = marker + kMarker.size();
    const std::size_t close = text.find(kClose, name_start);
    bool well_formed = close != std::string_view::npos;
    for (std::size_t i = name_start; well_formed && i < close; ++i) well_formed = is_name_char(text[i]);
    // Stepping over two characters, not the whole marker, still finds a placeholder nested in a
    // broken one: in "{{LATERYN_{{LATERYN_ROUND}}" the first try stops at the inner brace, and the
    // next search finds the second marker.
    if (!well_formed) {
      // Not a placeholder: keep the braces and look again just after them.
      pieces.push_back({text.substr(marker, 2), kNoPlaceholder});
      pos = marker + 2;
      continue;
    }
    const std::size_t end = close + kClose.size();
    const std::string_view placeholder = text.substr(marker, end - marker);
    std::size_t match = kNoPlaceholder;
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table[i].name == placeholder) {
        match = i;
        break;
      }
    }
    // A well-formed name that the table lacks is an error, so a misspelled placeholder cannot slip
    // into the output as text.
    if (match == kNoPlaceholder) {
      return CoreError{ErrorKind::Capsule,
                       "zorb: template contains unknown placeholder " + std::string(placeholder)};
    }
    pieces.push_back({{}, match});
    pos = end;
  }
}

}  // namespace zorb_parts

// html_unescape reverses exactly these four references, so a change here needs the same change
// there. Apostrophes pass through, so the result suits text and double-quoted attributes only.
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
  // page_values computes the capsule's size from this same sum, so script_escape_growth has to
  // agree with what script_escape_to emits.
  out.reserve(text.size() + zorb_parts::script_escape_growth(text));
  zorb_parts::script_escape_to(text, [&](std::string_view piece) { out.append(piece); });
  return out;
}

Result<std::string> fill_template(std::string_view text, std::span<const Placeholder> table) {
  auto pieces = zorb_parts::split_template(text, table);
  if (!pieces) return std::move(pieces).error();
  auto value = [&](const zorb_parts::TemplatePiece& piece) {
    return piece.placeholder == zorb_parts::kNoPlaceholder ? piece.literal : table[piece.placeholder].value;
  };
  // Summing the lengths first lets the output be allocated once.
  std::size_t length = 0;
  for (const auto& piece : *pieces) length += value(piece).size();
  std::string out;
  out.reserve(length);
  for (const auto& piece : *pieces) out.append(value(piece));
  return out;
}

std::optional<std::uint64_t> page_template_number(std::string_view page) {
  const std::size_t marker = page.find(kPageTemplateMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view rest = page.substr(marker + kPageTemplateMarker.size());
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  const std::string_view after(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
  // The digits must run right up to the closing quote: "12\">" gives 12, while "12a\">", an empty
  // value, a sign or a number beyond 64 bits gives nullopt.
  if (error != std::errc() || end == rest.data() || !after.starts_with(kPageTemplateEnd)) return std::nullopt;
  return number;
}

}  // namespace lateryn
