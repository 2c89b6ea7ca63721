/*
 * Creates a uniquely named folder under the system's temporary directory, or throws.
 */
#include "tests/support/files.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace lateryn::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lateryn-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
  // mkdtemp replaced the X's in place.
  path_ = pattern;
}

}  // namespace lateryn::test
