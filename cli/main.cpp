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

namespace {

int run_command(std::vector<std::string>& args) {
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(lateryn::texts::kUsage.data(), stdout);
    return 0;
  }
  if (command == "--version" || command == "-V") {
    std::printf("lateryn %s\n", lateryn::kVersion);
    return 0;
  }
  if (command == "seal") return lateryn::cli::seal_command(args);
  if (command == "open") return lateryn::cli::open_command(args);
  if (command == "verify") return lateryn::cli::verify_command(args);
  if (command == "pack") return lateryn::cli::pack_command(args);
  if (command == "renew") return lateryn::cli::renew_command(args);
  if (command == "round") return lateryn::cli::round_command(args);
  std::fprintf(stderr, "lateryn: unknown command '%s'\n\n%s", command.c_str(), lateryn::texts::kUsage.data());
  return 2;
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
