/*
 * Copies the argc entries byte for byte, without any conversion.
 */
#include "app/platform/program_arguments.hpp"

namespace lateryn {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace lateryn
