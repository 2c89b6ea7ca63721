#pragma once
// The protocol documents that ship inside the program (the same set every
// container carries in spec/), gathered into one page that a browser shows
// without a network: a contents list, then each document as plain text.

#include <filesystem>
#include <string>

namespace lateryn {

// The whole page, every document escaped for HTML.
std::string protocol_docs_page();

// Where the page is written for the browser: in "Lateryn" under the user's
// cache folder (cache_base_folder), else under the temporary folder.
std::filesystem::path protocol_docs_path();

// A file: address for an absolute path, each byte of its UTF-8 form outside
// the unreserved set and "/" percent-encoded; a Windows path's separators
// become "/" and its drive stays "C:".
std::string file_url(const std::filesystem::path& path);

}  // namespace lateryn
