/*
 * Trims an unlock time and completes a bare date to midnight: "2030-05-01" is tried as "2030-05-01
 * 00:00:00".
 */
#include "cli/unlock_argument.hpp"

#include <algorithm>

#include "jobs/unlock_text.hpp"

namespace lateryn::cli {

std::string unlock_argument(std::string_view text) {
  std::string when = jobs::trim(text);
  const auto digits = [&](std::size_t from, std::size_t to) {
    return std::all_of(when.begin() + from, when.begin() + to, [](char c) { return c >= '0' && c <= '9'; });
  };
  // The size test comes first and keeps the indexing below in range.
  const bool date_alone = when.size() == 10 && when[4] == '-' && when[7] == '-' && digits(0, 4) && digits(5, 7) &&
                          digits(8, 10);
  if (!date_alone) return when;
  std::string midnight = when + " 00:00:00";
  // A completed date that does not parse goes back without the added time.
  return jobs::parse_unlock_text(midnight) ? midnight : when;
}

}  // namespace lateryn::cli
