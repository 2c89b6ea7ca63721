#pragma once
// The record of released opener pages as compiled into the library
// (cmake/OpenerReleases.cmake generates the definitions from
// assets/opener-releases/): its index.json and each template's gzip file.

#include <cstdint>
#include <span>
#include <string_view>

namespace lateryn::zorb_parts {

struct ReleaseFile {
  std::string_view name;               // as index.json names it, "t01.html.gz"
  std::span<const std::uint8_t> gzip;  // the file's bytes
};

std::string_view opener_releases_index();
// Every file index.json names, in its order.
std::span<const ReleaseFile> opener_release_files();

}  // namespace lateryn::zorb_parts
