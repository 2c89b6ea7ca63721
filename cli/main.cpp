// lateryn: the command-line face of Lateryn Desktop. It runs the same jobs as
// the desktop screens and prints their texts unchanged.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "lateryn_version.hpp"
#include "jobs/core_dumps.hpp"
#include "jobs/pending_files.hpp"
#include "jobs/texts.hpp"
#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "cli/suggestion.hpp"

namespace {

// "unknown command 'X'", with the nearest command when the slip is small, then the top help.
int unknown_command(const std::string& command) {
  std::vector<std::string> names = {"help"};
  for (const auto& known : lateryn::cli::commands()) names.emplace_back(known.name);
  std::string problem = "unknown command '" + command + "'";
  if (const auto near = lateryn::cli::closest_name(command, names)) problem += "; did you mean '" + *near + "'?";
  return lateryn::cli::usage_error(std::string(lateryn::texts::kUsage), problem);
}

int run_command(std::vector<std::string>& args) {
  const std::string command = args.front();
  args.erase(args.begin());
  const auto asks_help = [](const std::string& word) { return word == "--help" || word == "-h"; };
  if (asks_help(command) || (command == "help" && (args.empty() || asks_help(args.front())))) {
    std::fputs(lateryn::texts::kUsage.data(), stdout);
    return 0;
  }
  if (command == "help") {
    if (args.size() > 1) return lateryn::cli::usage_error(std::string(lateryn::texts::kUsage), "help takes one COMMAND");
    const auto* asked = lateryn::cli::find_command(args.front());
    if (!asked) return unknown_command(args.front());
    std::fputs(asked->usage.data(), stdout);
    return 0;
  }
  if (command == "--version" || command == "-V") {
    std::printf("lateryn %s\n", lateryn::kVersion);
    return 0;
  }
  if (const auto* known = lateryn::cli::find_command(command)) return known->run(args);
  return unknown_command(command);
}

}  // namespace

int main(int argc, char** argv) {
  lateryn::jobs::keep_memory_out_of_core_dumps();
  // An interrupted seal, open or pack leaves no temporary file behind.
  lateryn::jobs::remove_pending_files_on_interrupt();
  std::vector<std::string> args = lateryn::cli::command_line_arguments(argc, argv);
  if (args.empty()) {
    std::fputs(lateryn::texts::kUsage.data(), stderr);
    return 2;
  }
  // Running out of memory anywhere is an answer like any other, not an abort.
  try {
    return run_command(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lateryn: %s\n", lateryn::texts::kOutOfMemory.data());
    return 1;
  }
}
