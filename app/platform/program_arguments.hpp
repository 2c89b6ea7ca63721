#pragma once
// The command line as UTF-8 texts, the program's own name first.

#include <string>
#include <vector>

namespace lateryn {

// On Windows read from the UTF-16 command line: argv is in the ANSI code
// page, which loses most file names (Cyrillic ones among them).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace lateryn
