/*
** Runs an outside tool (xmllint, the compiler) for a test: the empty text
** when it exits 0, else its exit code and everything it printed, for the
** failure message. Tests only.
*/
#ifndef VELUM_TEST_SHELL_SUPPORT_H
#define VELUM_TEST_SHELL_SUPPORT_H

#include <cstdio>
#include <string>

namespace velum_test {

inline std::string Shell(const std::string &command) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pipe ? pclose(pipe) : -1;
  return rc == 0 ? "" : "exit " + std::to_string(rc) + ": " + out;
}

}  // namespace velum_test

#endif
