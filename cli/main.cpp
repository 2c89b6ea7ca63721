// lateryn: the command-line tool. Its commands arrive with the job layer.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts(
      "lateryn — two-factor time capsules (drand timelock + password)\n"
      "\n"
      "usage: lateryn <command> [options]\n"
      "\n"
      "The seal, open, verify, pack and round commands are being built.");
  return 0;
}
