/*
 * Builds one HTML page from the built-in specification documents, and works out the path it is
 * kept under and the address a browser opens it by. The styles are inline and the links point
 * within the page, so it needs no other file. Writing it to disk is left to the caller.
 */
#include "app/state/protocol_docs.hpp"

#include "app/state/user_folders.hpp"
#include "jobs/texts.hpp"

#include <cstdlib>
#include <string_view>

#include "lateryn/zorb/assets.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn {
namespace {

// The view shares the bytes of the span and must not outlive them.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string protocol_docs_page() {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
      "<title>" + std::string(texts::kProtocolDocsTitle) + "</title>"
      "<style>body{background:#0B0C10;color:#E8E9EC;font:15px/1.5 sans-serif;margin:2em auto;max-width:60em;"
      "padding:0 1em}a{color:#F0CD7E}pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#15171D;border:1px solid #2A2C34;"
      "border-radius:8px;padding:1em;font:13px/1.45 monospace}h2{margin-top:2em}</style></head><body>\n"
      "<h1>" + std::string(texts::kProtocolDocsHeading) + "</h1>\n<ul>\n";
  const auto documents = builtin_spec_documents();
  // Both loops number the documents by position, so the link "#doc-0" meets the heading with the
  // id "doc-0" whatever characters the names contain.
  for (std::size_t i = 0; i < documents.size(); ++i) {
    page += "<li><a href=\"#doc-" + std::to_string(i) + "\">";
    page += html_escape(documents[i].name);
    page += "</a></li>\n";
  }
  page += "</ul>\n";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    page += "<h2 id=\"doc-" + std::to_string(i) + "\">";
    page += html_escape(documents[i].name);
    page += "</h2>\n<pre>";
    // Text inside a pre element is still read as markup, so an unescaped "<" in a document could
    // start a tag.
    page += html_escape(as_text(documents[i].content));
    page += "</pre>\n";
  }
  page += "</body></html>\n";
  return page;
}

std::filesystem::path protocol_docs_path() {
  const auto cache = cache_base_folder();
  const std::filesystem::path base = cache ? *cache : std::filesystem::temp_directory_path();
  return base / "Lateryn" / "protocol-docs.html";
}

std::string file_url(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // UTF-8 with forward slashes; a Windows path starts with its drive
  // ("C:/…"), which the address keeps as is after one more slash.
  const std::u8string text = path.generic_u8string();
  const bool drive = text.size() >= 2 && text[1] == u8':' &&
                     ((text[0] >= u8'A' && text[0] <= u8'Z') || (text[0] >= u8'a' && text[0] <= u8'z'));
  if (drive) url += '/';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<char>(text[i]);
    // Plain char may be signed, and a negative value would spoil the shift and the table index
    // below. As unsigned, 0xD0 splits into 13 and 0 and is written "%D0".
    const auto byte = static_cast<unsigned char>(c);
    // A colon passes only as the second character of a drive path; elsewhere it becomes "%3A".
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/' || (drive && i == 1);
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  return url;
}

}  // namespace lateryn
