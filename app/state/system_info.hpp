#pragma once
// Facts about the user and machine read from the environment.

#include <string>

namespace lateryn {

// USERNAME, else USER, else the empty text.
std::string user_name();

}  // namespace lateryn
