/*
 * Looks up the user's name; a USERNAME that is set but empty still hides USER.
 */
#include "app/state/system_info.hpp"

#include <cstdlib>

namespace lateryn {

std::string user_name() {
  if (const char* name = std::getenv("USERNAME")) return name;
  if (const char* name = std::getenv("USER")) return name;
  return {};
}

}  // namespace lateryn
