// The sketch tests' pictures: float RGBA rows written as a PNG through
// PIL, read back by it and by pngcheck, and recorded for a person to open.
#ifndef VELUM_TEST_SKETCH_PNG_H
#define VELUM_TEST_SKETCH_PNG_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki/types.h"
#include "support/shell_support.h"

namespace sketch_test {

inline void WritePng(const std::vector<KtFloat> &rgba, KtNat32 size, const std::string &name) {
  const std::string ppm = testing::TempDir() + "velum_" + name + ".ppm";
  FILE *f = std::fopen(ppm.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6 %u %u 255\n", size, size);
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (int k = 0; k < 3; ++k) std::fputc(int(std::lround(std::clamp(rgba[i + size_t(k)], 0.0f, 1.0f) * 255)), f);
  std::fclose(f);
  const std::string png = testing::TempDir() + "velum_" + name + ".png";
  const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + ppm + "').save('" + png +
                          "'); im = Image.open('" + png + "'); assert im.size == (" + std::to_string(size) + ", " +
                          std::to_string(size) + ")\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::remove(ppm.c_str());
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + png), "");
  ::testing::Test::RecordProperty("picture", png);
}

}  // namespace sketch_test

#endif
