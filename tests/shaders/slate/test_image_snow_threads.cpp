// Eight render threads shade one "scaled image" background (each its own
// globals block, the preview keeping and putting back what it changes; a
// flat image fitted on a red border, since the samplers read the thread's
// own block, which these threads share) and one "snow" foreground (the
// shared offset table read by all), each pixel the colour one thread gave
// it first (ThreadSanitizer: no race).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/thread.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace slate_image_snow_threads {
namespace {

class ImageSnowThreads : public velum_test::WholeEngineTest {};

TEST_F(ImageSnowThreads, EightWorkersShadeAsOne) {
  KtImage *im = KiImageCreate();
  ASSERT_NE(im, nullptr);
  im->Width = 16, im->Height = 8;
  ASSERT_EQ(KiImageSetDepth(im, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(im), 0u);
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 48; ++x) static_cast<KtNat8 *>(im->Data)[y * im->RowOffset + x] = 200;
  KtShader scaled = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "scaled image");
  KtShader snow = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "snow");
  ASSERT_TRUE(scaled && snow);
  const KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, im), fit = kv_cell_enum(2), dense = kv_cell_float(0.9f),
               red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0);
  ASSERT_EQ(KiShaderSetArg(scaled, "image", &image), 0u);
  ASSERT_EQ(KiShaderSetArg(scaled, "border colour", &red), 0u);
  ASSERT_EQ(KiShaderSetArg(scaled, "aspect mode", &fit), 0u);
  ASSERT_EQ(KiShaderSetArg(snow, "flake density", &dense), 0u);
  ASSERT_EQ(KiShaderReset(scaled), 0u);
  ASSERT_EQ(KiShaderReset(snow), 0u);
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), 64, 48, 1), 0u);
  KiShaderPrerender(scaled);
  constexpr int kSide = 48;
  auto shade = [&](KtShaderGlobals &g, int i) {
    const float xi = (i % kSide + 0.5f) / kSide, yi = (i / kSide + 0.5f) / kSide;
    g.xi = std::bit_cast<KtNat32>(xi), g.yi = std::bit_cast<KtNat32>(yi);
    KvShaderPerformExecution(scaled, &g, KI_SHADER_ENTRY_PREVIEW);
    std::memcpy(g.Co, g.Cb, sizeof g.Co);
    KvShaderPerformExecution(snow, &g, KI_SHADER_ENTRY_FULL);
    return std::array<float, 3>{g.Co[0], g.Co[1], g.Co[2]};
  };
  std::vector<std::array<float, 3>> expected;
  KtShaderGlobals *main_globals = KiShaderGetGlobals();
  ASSERT_NE(main_globals, nullptr);
  for (int i = 0; i < kSide * kSide; ++i) expected.push_back(shade(*main_globals, i));
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&, t] {
      KiThreadStarting();
      KtShaderGlobals g = *main_globals;  // each render thread shades its own block
      g.dPds = g.dPds_storage, g.dPdt = g.dPdt_storage;
      for (int i = t; i < kSide * kSide; i += 3)
        if (shade(g, i) != expected[i]) ++bad;
      KiThreadStopping();
    });
  for (auto &w : workers) w.join();
  EXPECT_EQ(bad.load(), 0);
  KiShaderDestroy(snow);
  KiShaderDestroy(scaled);
  KiImageDestroy(im);
}

}  // namespace
}  // namespace slate_image_snow_threads
