// The sketch tests' pictures: screen buffers of a size, the current scene
// drawn by a style into RGBA float rows, and those rows written as a PNG
// through PIL, read back by it and by pngcheck, and recorded for a person
// to open.
#ifndef VELUM_TEST_SKETCH_PNG_H
#define VELUM_TEST_SKETCH_PNG_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki/screen_buffer.h"
#include "ki/sketch.h"
#include "ki/types.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace sketch_test {

// A w x h screen buffer of the planes; the caller destroys it.
inline KtScreenBuffer MakeBuffer(KtNat32 w, KtNat32 h, KtScreenBufferVal planes) {
  KtScreenBuffer b = KiScreenBufferCreate();
  EXPECT_NE(b, nullptr);
  KtNat32 size[2] = {w, h};
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  EXPECT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  EXPECT_EQ(KiScreenBufferAllocateData(b, planes), 0u);
  return b;
}

// The current scene drawn by a new style of make into an n x n RGB
// buffer: RGBA rows (alpha 1), the render's status in *status.
inline std::vector<KtFloat> StylePicture(KiSketchStyle *(*make)(), KtNat32 n, KtStatus *status) {
  std::vector<KtFloat> rgba(size_t(n) * n * 4, 1.0f), rgb(size_t(n) * 3);
  KtScreenBuffer b = MakeBuffer(n, n, KI_SCREEN_BUFFER_RGB);
  EXPECT_EQ(KiScreenBufferSet(b), 0u);
  KiSketchStyle *style = make();
  *status = KiSketchStyleRender(style, 1);
  KiSketchStyleDestroy(style);
  for (KtNat32 y = 0; y < n; ++y) {
    EXPECT_EQ(KiScreenBufferGetScanRGBFloat(b, y, rgb.data()), 0u);
    for (KtNat32 x = 0; x < n; ++x) std::copy_n(&rgb[size_t(x) * 3], 3, &rgba[(size_t(y) * n + x) * 4]);
  }
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(b);
  return rgba;
}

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
