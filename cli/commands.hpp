#pragma once
// The lateryn tool's commands. Each takes the arguments after its name and
// returns the process exit status: 0 success, 1 failure, 2 usage error.

#include <string>
#include <vector>

namespace lateryn::cli {

int seal_command(const std::vector<std::string>& args);
int open_command(const std::vector<std::string>& args);
int verify_command(const std::vector<std::string>& args);
int pack_command(const std::vector<std::string>& args);
int renew_command(const std::vector<std::string>& args);
int round_command(const std::vector<std::string>& args);

// Prints the usage text to standard error and returns 2.
int usage_error(const std::string& usage, const std::string& problem);

}  // namespace lateryn::cli
