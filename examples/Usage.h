// The examples' command lines: -h or --help anywhere prints how to call
// the program and ends it; a wrong command line prints the same to the
// standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace example {

// `usage` is the synopsis after "usage: ", `about` what the program does.
inline void HelpWhenAsked(int argc, char** argv, const char* usage, const char* about) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: %s\n%s\n", usage, about);
      std::exit(0);
    }
  }
}

// What main returns for a command line it cannot use.
inline int WrongUsage(const char* usage) {
  std::fprintf(stderr, "usage: %s (--help says more)\n", usage);
  return 2;
}

}  // namespace example
