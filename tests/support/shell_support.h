/*
** Runs an outside tool (xmllint, the compiler) for a test: the empty text
** when it exits 0, else its exit code and everything it printed, for the
** failure message. Tests only.
*/
#ifndef VELUM_TEST_SHELL_SUPPORT_H
#define VELUM_TEST_SHELL_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velum_test {

// Everything the tool printed, whatever its exit (into *rc when given).
inline std::string ShellOutput(const std::string &command, int *rc = nullptr) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int code = pipe ? pclose(pipe) : -1;
  if (rc) *rc = code;
  return out;
}
inline std::string Shell(const std::string &command) {
  int rc = 0;
  const std::string out = ShellOutput(command, &rc);
  return rc == 0 ? "" : "exit " + std::to_string(rc) + ": " + out;
}

// What PIL (an outside decoder) reads from an image file: its mode, its
// size and the hex of its pixel bytes, rows top first; an empty mode and
// the tool's complaint in hex when it cannot.
struct PilDecoded {
  std::string mode, hex;
  unsigned width = 0, height = 0;
};
inline PilDecoded PilDecode(const std::string &path) {
  std::string out;
  const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                              "print(im.mode, im.size[0], im.size[1], im.tobytes().hex())\" '" + path + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pipe ? pclose(pipe) : -1;
  PilDecoded d;
  if (rc != 0) {
    d.hex = out;
    return d;
  }
  char mode[16] = {};
  int used = 0;
  if (std::sscanf(out.c_str(), "%15s %u %u %n", mode, &d.width, &d.height, &used) == 3) {
    d.mode = mode;
    d.hex = out.substr(size_t(used));
    while (!d.hex.empty() && (d.hex.back() == '\n' || d.hex.back() == ' ')) d.hex.pop_back();
  }
  return d;
}

// How far two decoded pictures are apart, over their bytes in 1/255: the
// largest and the mean difference (256 for both when their sizes differ).
struct PilDifference {
  int largest = 256;
  double mean = 256;
};
inline PilDifference Difference(const PilDecoded &a, const PilDecoded &b) {
  PilDifference d;
  if (a.mode != b.mode || a.hex.size() != b.hex.size() || a.hex.size() < 2) return d;
  long total = 0;
  d.largest = 0;
  for (size_t i = 0; i + 1 < a.hex.size(); i += 2) {
    const int step = std::abs(std::stoi(a.hex.substr(i, 2), nullptr, 16) - std::stoi(b.hex.substr(i, 2), nullptr, 16));
    d.largest = std::max(d.largest, step);
    total += step;
  }
  d.mean = double(total) / double(a.hex.size() / 2);
  return d;
}

}  // namespace velum_test

#endif
