// The libFuzzer entry point of one check; CMake names the check in
// LATERYN_FUZZ_CHECK when it builds <name>_fuzz.
#include <cstdio>
#include <cstdlib>

#include "fuzz/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const lateryn::fuzz::Finding finding = lateryn::fuzz::LATERYN_FUZZ_CHECK({data, size})) {
    std::fprintf(stderr, "finding: %s\n", finding->c_str());
    std::abort();  // libFuzzer saves the input as a crash artifact
  }
  return 0;
}
