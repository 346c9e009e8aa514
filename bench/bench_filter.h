// The benchmarks' filter for sections they time outside the library. Apart
// from bench_support.h: <regex> in the precompiled header costs every
// benchmark's compile half a second.
#pragma once

#include <cstring>
#include <regex>

namespace velum_bench {

// Whether a section timed outside the library (its own loop, a peer
// program) is asked for: the last --benchmark_filter=REGEX names it (a
// leading '-' excludes what the rest matches), or there is none.
inline bool Selected(int argc, char **argv, const char *name) {
  const char *filter = nullptr;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = argv[i] + 19;
  if (!filter || !*filter || std::strcmp(filter, "all") == 0) return true;
  const bool negated = *filter == '-';
  try {
    return std::regex_search(name, std::regex(filter + (negated ? 1 : 0))) != negated;
  } catch (const std::regex_error &) {
    return true;  // the library reports the bad expression
  }
}

}  // namespace velum_bench
