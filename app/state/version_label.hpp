#pragma once
// The build's version as the window's chrome shows it.

#include <string>

#include "lateryn_version.hpp"

namespace lateryn {

// "v1.1.0": the build's version, the same in the navigation and on About.
inline std::string version_label() { return std::string("v") + kVersion; }
inline std::string about_row_subtitle() { return "Lateryn Desktop " + version_label(); }

}  // namespace lateryn
