// The environment-map tests' shared pieces: images made pixel by pixel,
// the point of a cube face at (u, v), the anti-aliasing mode that picks
// mip-maps or summed areas, and the fixture with the file drivers that
// saves go through.
#ifndef VELUM_TEST_KISHADER_ENVIRONMENT_FIXTURE_H
#define VELUM_TEST_KISHADER_ENVIRONMENT_FIXTURE_H

#include <cstring>
#include <gtest/gtest.h>

#include <functional>

#include "kishader/shading_fixture.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/engine_modules.h"
#include "ki/image.h"
#include "ki/png_driver.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace environment_test {

using kishader_test::ShadingTest;
using Colour = std::function<void(KtNat32 x, KtNat32 y, KtNat8 rgb[3])>;

inline constexpr double kPi = 3.14159265358979323846;

inline KtImage *MakeImage(KtNat32 w, KtNat32 h, KtNat32 depth, const Colour &f, const char *name = nullptr) {
  KtImage *im = KiImageCreate();
  im->Width = w, im->Height = h;
  if (KI_FAILED(KiImageSetDepth(im, depth)) || KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  if (name) KiImageSetFileName(im, name);
  const KtNat32 b = depth / 8;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtNat8 rgb[3];
      f(x, y, rgb);
      auto *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * b;
      for (KtNat32 k = 0; k < b && k < 3; ++k) p[k] = rgb[k];
    }
  return im;
}

// An image whose every byte is value (grey, or the same value in each channel).
inline KtImage *FilledImage(KtNat32 w, KtNat32 h, KtNat32 depth, KtNat8 value, const char *name = nullptr) {
  KtImage *im = KiImageCreate();
  im->Width = w, im->Height = h;
  if (KI_FAILED(KiImageSetDepth(im, depth)) || KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  if (name) KiImageSetFileName(im, name);
  for (KtNat32 y = 0; y < h; ++y)
    std::memset(static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset, value, size_t(w) * (depth / 8));
  return im;
}

// The point of face f at (u, v), inverting the cube's face coordinates.
inline void FacePoint(int f, double u, double v, KtFloat p[3]) {
  switch (f) {
    case 0: p[0] = 0.5f, p[1] = KtFloat(0.5 - u), p[2] = KtFloat(0.5 - v); break;
    case 1: p[0] = -0.5f, p[1] = KtFloat(u - 0.5), p[2] = KtFloat(0.5 - v); break;
    case 2: p[1] = 0.5f, p[0] = KtFloat(u - 0.5), p[2] = KtFloat(0.5 - v); break;
    case 3: p[1] = -0.5f, p[0] = KtFloat(0.5 - u), p[2] = KtFloat(0.5 - v); break;
    case 4: p[2] = 0.5f, p[1] = KtFloat(0.5 - u), p[0] = KtFloat(v - 0.5); break;
    default: p[2] = -0.5f, p[1] = KtFloat(0.5 - u), p[0] = KtFloat(0.5 - v); break;
  }
}

// The anti-aliasing mode's summed-area bit chooses how textures are made.
inline void SetAAMode(KtNat32 mode) {
  KtData cell{};
  cell.type = KI_TYPE_BITFIELD;
  cell.value.n32 = mode;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &cell), 0u);
}
inline constexpr KtNat32 kMipMaps = 0xF7Eu, kSummedAreas = 0xF7Fu;  // the default

class EnvironmentMapTest : public ShadingTest {
 protected:
  void InstallBeforeShading() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverPNG), 0u);
  }
};

}  // namespace environment_test

#endif
