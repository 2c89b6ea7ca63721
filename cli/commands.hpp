#pragma once
// The lateryn tool's commands. Each takes the arguments after its name and
// returns the process exit status: 0 success, 1 failure, 2 usage error.

#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"

namespace lateryn::cli {

struct Command {
  std::string_view name;
  std::string_view usage;  // what "lateryn help NAME" and "lateryn NAME --help" print
  OptionSpec options;
  int (*run)(const std::vector<std::string>& args);
};

int seal_command(const std::vector<std::string>& args);
int open_command(const std::vector<std::string>& args);
int verify_command(const std::vector<std::string>& args);
int pack_command(const std::vector<std::string>& args);
int renew_command(const std::vector<std::string>& args);
int round_command(const std::vector<std::string>& args);

// Every command, in the order the top help lists them.
const std::vector<Command>& commands();
// The command of that name, or none.
const Command* find_command(std::string_view name);

// Prints the usage text to standard error and returns 2.
int usage_error(const std::string& usage, const std::string& problem);

}  // namespace lateryn::cli
