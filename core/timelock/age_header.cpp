// Reading and writing the text header of an age v1 file.

#include "timelock/age.hpp"

#include "base/base64.hpp"
#include "lateryn/base/hex.hpp"

namespace lateryn::age {
namespace {

constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kStanzaPrefix = "->";
constexpr std::string_view kMacPrefix = "---";
constexpr std::size_t kColumns = 64;
// Unpadded Base64 of 32 bytes: 256 bits at 6 per character round up to 43.
constexpr std::size_t kMacBase64Size = 43;

// A type or argument: one or more printable ASCII characters, no space.
bool is_stanza_word(std::string_view word) {
  if (word.empty()) return false;
  // Reading the characters as unsigned puts bytes from 0x80 up above 0x7E, so they are refused
  // whether or not plain char is signed.
  for (unsigned char c : word)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// Reads header lines, each ended by LF; an unterminated line is a fault.
class LineReader {
 public:
  explicit LineReader(std::span<const std::uint8_t> file) : text_(as_text(file)) {}

  // The line comes back without its LF, but a CR is kept, so a header with CR LF endings already
  // fails at the version line. The view points into the caller's file.
  std::optional<std::string_view> next() {
    const std::size_t lf = text_.find('\n', pos_);
    if (lf == std::string_view::npos) return std::nullopt;
    line_start_ = pos_;
    const std::string_view line = text_.substr(pos_, lf - pos_);
    pos_ = lf + 1;
    return line;
  }
  std::size_t line_start() const { return line_start_; }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
};

// Keeps empty words, so that doubled, leading or trailing spaces are caught later: "-> a  b"
// splits into "->", "a", "" and "b", and is_stanza_word refuses the empty one.
std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> words;
  for (;;) {
    const std::size_t space = line.find(' ');
    words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return words;
    line.remove_prefix(space + 1);
  }
}

}  // namespace

Expected<Header, std::string> parse_header(std::span<const std::uint8_t> file) {
  const std::string invalid(kHeaderInvalid);
  LineReader reader(file);
  // A missing line compares unequal to the version line too, so an empty file is refused here.
  if (reader.next() != kVersionLine) return invalid;

  Header header;
  for (;;) {
    const auto line = reader.next();
    if (!line) return invalid;

    if (line->starts_with(kMacPrefix)) {
      // "--- " and the Base64 of the 32-byte HMAC; nothing else.
      const std::string_view rest = line->substr(kMacPrefix.size());
      if (rest.size() != 1 + kMacBase64Size || rest.front() != ' ') return invalid;
      const auto mac = from_base64(rest.substr(1), Base64Padding::Unpadded);
      if (!mac || mac->size() != header.mac.size()) return invalid;
      std::copy(mac->begin(), mac->end(), header.mac.begin());
      if (header.stanzas.empty()) return invalid;
      // Covers the file from its first byte through the three dashes, the same span
      // header_mac_input produces when writing.
      header.mac_input_size = reader.line_start() + kMacPrefix.size();
      header.payload_offset = reader.position();
      return header;
    }

    const auto words = split_spaces(*line);
    if (words.size() < 2 || words[0] != kStanzaPrefix) return invalid;
    Stanza stanza;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!is_stanza_word(words[i])) return invalid;
      if (i == 1)
        stanza.type = words[i];
      else
        stanza.args.emplace_back(words[i]);
    }
    // Body lines of exactly 64 columns, closed by the first shorter one (which may be empty).
    for (;;) {
      // A 32-byte body is one line of 43 columns. A 48-byte body fills 64 columns exactly, so an
      // empty line must follow to close it. Each line can be decoded alone because 64 columns hold
      // exactly 48 bytes.
      const auto body_line = reader.next();
      if (!body_line || body_line->size() > kColumns) return invalid;
      if (!append_from_base64(stanza.body, *body_line, Base64Padding::Unpadded)) return invalid;
      if (body_line->size() < kColumns) break;
    }
    header.stanzas.push_back(std::move(stanza));
  }
}

std::optional<std::string> header_mac_input(std::span<const Stanza> stanzas) {
  if (stanzas.empty()) return std::nullopt;
  std::string out;
  out.append(kVersionLine).push_back('\n');
  for (const Stanza& stanza : stanzas) {
    // Checking words before writing keeps a space or line feed inside one from changing the
    // header's structure, so parse_header reads back the same stanzas.
    if (!is_stanza_word(stanza.type)) return std::nullopt;
    out.append(kStanzaPrefix).push_back(' ');
    out.append(stanza.type);
    for (const std::string& arg : stanza.args) {
      if (!is_stanza_word(arg)) return std::nullopt;
      out.append(" ").append(arg);
    }
    out.push_back('\n');
    const std::string body = to_base64(stanza.body, Base64Padding::Unpadded);
    std::string_view rest = body;
    // A body whose Base64 fills whole lines still ends with an empty line.
    for (;;) {
      // At the end of the text the chunk is empty, which writes the bare line feed and ends the
      // loop. An empty body therefore gives one empty line.
      const std::string_view chunk = rest.substr(0, kColumns);
      out.append(chunk).push_back('\n');
      rest.remove_prefix(chunk.size());
      if (chunk.size() < kColumns) break;
    }
  }
  // No line feed follows: the text stops where the MAC's coverage does, and encrypt completes the
  // line.
  out.append(kMacPrefix);
  return out;
}

}  // namespace lateryn::age
