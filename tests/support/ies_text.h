// Photometric files written for tests as ANSI/IES LM-63-1995 text, number
// by number in the file's own order (header keyword, TILT, the lamp line,
// the ballast line, vertical angles, horizontal angles, then one list of
// candela values per horizontal angle), so that no reader or writer of
// ours decides what the file says. Tests only.
#ifndef VELUM_TEST_IES_TEXT_H
#define VELUM_TEST_IES_TEXT_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace velum_test {

// A type C file (photometric type 1, metres) of one 1000 lm lamp with
// multiplier 1; candela(i, j) is the value at vertical angle i and
// horizontal angle j.
inline std::string IesTypeC(const std::vector<int> &vertical, const std::vector<int> &horizontal,
                            const std::function<double(size_t, size_t)> &candela) {
  std::string ies = "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 " + std::to_string(vertical.size()) + " " +
                    std::to_string(horizontal.size()) + " 1 2 0 0 0\n1 1 0\n";
  const auto list = [&ies](size_t n, size_t per_line, const std::function<std::string(size_t)> &item) {
    for (size_t k = 0; k < n; ++k) ies += item(k) + (k % per_line == per_line - 1 ? "\n" : " ");
    ies += "\n";
  };
  list(vertical.size(), 10, [&](size_t k) { return std::to_string(vertical[k]); });
  list(horizontal.size(), 10, [&](size_t k) { return std::to_string(horizontal[k]); });
  for (size_t j = 0; j < horizontal.size(); ++j)
    list(vertical.size(), 6, [&](size_t k) { return std::to_string(candela(k, j)); });
  return ies;
}

// Whole degrees lo, lo + step, ..., hi.
inline std::vector<int> Degrees(int lo, int hi, int step = 1) {
  std::vector<int> out;
  for (int g = lo; g <= hi; g += step) out.push_back(g);
  return out;
}

// The downlight of the light tests: 200 + 800 cos^3 of the angle from its
// axis, in candela, out to 90 degrees; nothing beyond.
inline double DownlightCandela(int degrees) {
  return degrees <= 90 ? 200 + 800 * std::pow(std::cos(degrees * std::acos(-1.0) / 180), 3) : 0;
}

}  // namespace velum_test

#endif
