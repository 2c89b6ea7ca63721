#pragma once
// The program's arguments as UTF-8 texts, whatever the system hands main.

#include <string>
#include <vector>

namespace lateryn::cli {

// The arguments after the program's name. On Windows they are read from the
// UTF-16 command line (argv is in the ANSI code page, which loses most
// names) and the console is switched to UTF-8 for what the program prints.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace lateryn::cli
