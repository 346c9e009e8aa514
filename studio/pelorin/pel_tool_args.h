// C++ only. The command-line rule of the studio's programs: "--help" (or
// "-h") prints the usage on standard output and ends with 0; any other
// argument starting with "-" is refused with the usage on standard error
// and 2, so an option is never taken for a file name; after "--" nothing
// is an option. Header only: each
// program calls it first thing in main.
#ifndef PEL_TOOL_ARGS_H
#define PEL_TOOL_ARGS_H

#include <cstdio>
#include <cstring>

namespace pelorin {

// -1 to go on; else the exit code, after the usage was printed.
inline int PelToolArguments(int argc, char **argv, const char *usage) {
  const char *program = argc > 0 && argv[0] ? std::strrchr(argv[0], '/') : nullptr;
  program = program ? program + 1 : argc > 0 && argv[0] ? argv[0] : "program";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("usage: %s %s\n", program, usage);
      return 0;
    }
    if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "%s: unknown option %s\nusage: %s %s\n", program, argv[i], program, usage);
      return 2;
    }
  }
  return -1;
}

}  // namespace pelorin

#endif
