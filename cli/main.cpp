// lateryn: the command-line face of Lateryn Desktop. It runs the same jobs as
// the desktop screens and prints their texts unchanged.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "jobs/core_dumps.hpp"
#include "jobs/texts.hpp"
#include "cli/commands.hpp"

namespace {

constexpr const char* kUsage =
    "lateryn — двухфакторные капсулы времени (drand timelock + пароль)\n"
    "\n"
    "usage: lateryn <command> [options]\n"
    "\n"
    "commands:\n"
    "  seal INPUT --at WHEN [--out PATH] [--title T] [--owner O] [--location L]\n"
    "       [--allow-past] [--password-file FILE]\n"
    "                          запечатать файл в капсулу (.zorb или capsule.json)\n"
    "  open CAPSULE --proof PROOF [--proof PROOF ...] [--out PATH] [--password-file FILE]\n"
    "                          открыть капсулу подписью раунда drand и паролем\n"
    "  verify CAPSULE [--json]  проверить капсулу без открытия\n"
    "  pack CAPSULE_JSON OUT.zorb [--title T] [--beacon PROOF_FILE]\n"
    "                          упаковать capsule.json в контейнер .zorb\n"
    "  round WHEN              раунд drand quicknet для момента WHEN и время его публикации\n"
    "\n"
    "WHEN: \"2036-01-01 00:00:00\" (UTC) или RFC 3339 со смещением (2036-01-01T00:00:00+03:00).\n"
    "Пароль никогда не берётся из командной строки: --password-file FILE (\"-\" — стандартный ввод)\n"
    "или ввод с терминала без эха.\n"
    "'lateryn <command> --help' описывает команду.\n";

int run_command(std::vector<std::string>& args) {
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "seal") return lateryn::cli::seal_command(args);
  if (command == "open") return lateryn::cli::open_command(args);
  if (command == "verify") return lateryn::cli::verify_command(args);
  if (command == "pack") return lateryn::cli::pack_command(args);
  if (command == "round") return lateryn::cli::round_command(args);
  std::fprintf(stderr, "lateryn: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  lateryn::jobs::keep_memory_out_of_core_dumps();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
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
