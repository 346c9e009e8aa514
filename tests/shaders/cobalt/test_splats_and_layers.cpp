// "wrapped paint splat", "layered" and "wrapped random image": the splat's
// derived values in closed form, hard splats that are either the splat's
// colour or the incoming one, nothing where the splats are too small to
// keep, the share they cover against numpy's over the same discs;
// "layered" against the same sub-shaders run by hand in order, its
// capability refusal, its combined flag word, and a cycle refused; the
// random image's choice of image and mirroring by its selector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>

#include "cobalt_fixture.h"
#include "ki/cobalt_ids.h"

namespace {

class SplatTest : public cobalt_test::CobaltShadersTest {
 protected:
  // The thread's globals at (s, t) arriving with colour `in`.
  static KtShaderGlobals &At(float s, float t, const float in[3]) {
    KtShaderGlobals &g = *KiShaderGetGlobals();
    g.Ci = g.Ci_storage;
    for (int i = 0; i < 3; ++i) g.Ci_storage[i] = in[i], g.Co[i] = -1;
    g.s = s, g.t = t;
    return g;
  }
  KtShader Splat(float r, float gr, float b, float scale) {
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped paint splat");
    Set(s, "colour 1", kv_cell_triple(KI_TYPE_COLOUR, r, gr, b));
    Set(s, "colour 2", kv_cell_triple(KI_TYPE_COLOUR, r, gr, b));
    SetFloat(s, "scale", scale);
    SetFloat(s, "density", 0.6f);
    return s;
  }
};

TEST_F(SplatTest, DerivedValuesInClosedForm) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped paint splat");
  Set(s, "colour 1", kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0.5f));
  Set(s, "colour 2", kv_cell_triple(KI_TYPE_COLOUR, 0, 1, 0.5f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData &d = *KvShaderGetData(s);
  EXPECT_FLOAT_EQ(d.uniforms[6].value.f32, 0.18f);
  EXPECT_FLOAT_EQ(d.uniforms[7].value.f32, 0.22f);
  EXPECT_NEAR(d.uniforms[5].value.f32, 2.2 * 0.2 / 0.02, 1e-3) << "cells per unit of s and t";
  EXPECT_NEAR(d.uniforms[4].value.f32, std::numbers::pi * 0.2 * 0.2 / 4, 1e-7);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(d.uniforms[3].value.f[i], (i == 2 ? 0.5f : 0.5f)) << i;
  SetFloat(s, "size variance", 1);
  SetFloat(s, "density", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(d.uniforms[6].value.f32, 0.00001f);
  EXPECT_FLOAT_EQ(d.uniforms[5].value.f32, static_cast<float>(1 / (0.5 * 0.02 / 0.0000011000000238418578)));
}

// Hard splats (no outline noise): every point is the splat colour or the
// incoming colour, and both are seen; splats too small to keep leave every
// point as it came, far-off coordinates included.
TEST_F(SplatTest, SplatsReplaceTheIncomingColourOrLeaveIt) {
  KtShader s = Splat(1, 0, 0, 0.3f);
  SetFloat(s, "shape detail", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const float blue[3] = {0, 0, 1};
  int red = 0, kept = 0;
  for (int n = 0; n < 400; ++n) {
    KtShaderGlobals &g = At(0.037f * n, 0.0113f * n * n * 0.01f + 0.29f * (n % 20), blue);
    EXPECT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_PREVIEW), 0u);
    if (g.Co[0] == 1 && g.Co[1] == 0 && g.Co[2] == 0) ++red;
    else if (g.Co[0] == 0 && g.Co[1] == 0 && g.Co[2] == 1) ++kept;
  }
  EXPECT_EQ(red + kept, 400);
  EXPECT_GT(red, 20);
  EXPECT_GT(kept, 20);
  SetFloat(s, "density", 0);
  SetFloat(s, "size variance", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (float st : {0.1f, 3.7f, 1e20f, -1e30f}) {
    KtShaderGlobals &g = At(st, 0.5f * st, blue);
    Shade(s, g);
    EXPECT_EQ(g.Co[2], 1.0f) << st;
    EXPECT_EQ(g.Co[0], 0.0f) << st;
  }
}

// The share of the plane that hard splats cover, over a 512 x 512 grid of
// 32 x 32 cells, within 1 % of numpy's over the same discs: each disc from
// its cell's noise by the splat's steps, and numpy tests every point
// against every disc, where the shader looks only at the 3 x 3 cells about
// the point (a centre shifted far may reach past them).
TEST_F(SplatTest, CoveredShareAgreesWithNumpy) {
  KtShader s = Splat(1, 0, 0, 0.66f);
  SetFloat(s, "density", 0.3f);
  SetFloat(s, "shape detail", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData &d = *KvShaderGetData(s);
  const float f = d.uniforms[5].value.f32, o = d.uniforms[2].value.f32;
  const float lo = d.uniforms[6].value.f32, hi = d.uniforms[7].value.f32;
  ASSERT_NEAR(f, 1, 1e-5) << "one cell per unit of s and t";
  constexpr int kSide = 512, kCells = 32;
  constexpr double kStep = double(kCells) / kSide, kX0 = 0.5 * kStep;  // in cell units
  const float blue[3] = {0, 0, 1};
  long covered = 0;
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      KtShaderGlobals &g = At(float((kX0 + i * kStep) / f), float((kX0 + j * kStep) / f), blue);
      ASSERT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_PREVIEW), 0u);
      covered += g.Co[0] == 1;
    }
  const std::string path = testing::TempDir() + "splat_discs.txt";
  {
    std::ofstream out(path);
    out.precision(9);
    for (int X = -3; X < kCells + 3; ++X)
      for (int Y = -3; Y < kCells + 3; ++Y) {
        const double x = X, y = Y;
        if (!(KiNoise2(o + 3 * x, 2.4 * y) > 0.2f)) continue;
        double A = x + 0.5, B = y + 0.5;
        const float r = lo + (hi - lo) * KiNoise2(A * 22.1 + o, B * 23.7);
        const float q = (1 - r) * 1.8f;
        if (q > 0) {
          A += (2 * KiNoise2(o + (x + 0.5), y + 0.5) - 1) * q;
          B += (2 * KiNoise2(x + 1.5, (y + 4) + o) - 1) * q;
        }
        out << "d " << A << ' ' << B << ' ' << r << '\n';
      }
    out << "g " << kX0 << ' ' << kStep << ' ' << kSide << '\n';
  }
  FILE *p = popen(("/usr/bin/python3 '" VELUM_COBALT_TEST_DIR "/splat_coverage.py' '" + path + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  double numpy = -1;
  const int read = std::fscanf(p, "%lf", &numpy);
  const int rc = pclose(p);
  std::remove(path.c_str());
  if (read != 1 && rc != 0) GTEST_SKIP() << "numpy is not installed";
  ASSERT_EQ(read, 1);
  const double ours = covered / (double(kSide) * kSide);
  EXPECT_NEAR(ours, numpy, 0.01 * numpy);
  EXPECT_GT(numpy, 0.1);
  EXPECT_LT(numpy, 0.9);
  std::printf("splats cover %.4f (numpy %.4f)\n", ours, numpy);
}

TEST_F(SplatTest, LayeredRunsItsShadersInOrderOverTheBase) {
  KtShader base = Make(KI_SHADER_CLASS_COLOUR, "plain");
  Set(base, "colour", kv_cell_triple(KI_TYPE_COLOUR, 0.2f, 0.4f, 0.6f));
  KtShader layers[5] = {Splat(1, 0, 0, 0.3f), Splat(0, 1, 0, 0.2f), Splat(0, 0, 1, 0.45f), Splat(1, 1, 0, 0.25f),
                        Splat(0, 1, 1, 0.35f)};
  KtShader layered = Make(KI_SHADER_CLASS_COLOUR, "layered");
  Set(layered, "base shader", kv_cell_pointer(KI_TYPE_SHADER, base));
  for (int i = 0; i < 5; ++i) {
    const std::string name = "layer " + std::to_string(i + 1) + " shader";
    Set(layered, name.c_str(), kv_cell_pointer(KI_TYPE_SHADER, layers[i]));
  }
  ASSERT_EQ(KiShaderReset(layered), 0u);
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  int changed = 0;
  for (int n = 0; n < 200; ++n) {
    const float s = 0.031f * n, t = 0.017f * n + 0.11f * (n % 7);
    KtShaderGlobals &g = At(s, t, grey);
    Shade(layered, g);
    const float got[3] = {g.Co[0], g.Co[1], g.Co[2]};
    At(s, t, grey);
    KiShaderExecute(base);
    float c[3] = {g.Co[0], g.Co[1], g.Co[2]};
    for (KtShader l : layers) {
      for (int i = 0; i < 3; ++i) g.Ci[i] = c[i];
      KiShaderExecute(l);
      for (int i = 0; i < 3; ++i) c[i] = g.Co[i];
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i], c[i]) << n << " " << i;
    changed += got[0] != 0.2f || got[1] != 0.4f || got[2] != 0.6f;
  }
  EXPECT_GT(changed, 20) << "the layers show";
  // Nothing set: the incoming colour.
  KtShader empty = Make(KI_SHADER_CLASS_COLOUR, "layered");
  ASSERT_EQ(KiShaderReset(empty), 0u);
  KtShaderGlobals &g = At(0.3f, 0.7f, grey);
  Shade(empty, g);
  EXPECT_EQ(g.Co[0], 0.5f);
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(empty, 0, &word), 0u);
  EXPECT_EQ(word, 3u) << "no shader: flag word 3";
}

TEST_F(SplatTest, LayeredRefusesPlainLayersCombinesFlagsAndCutsCycles) {
  KtShader layered = Make(KI_SHADER_CLASS_COLOUR, "layered");
  KtShader plain = Make(KI_SHADER_CLASS_COLOUR, "plain");
  const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, plain);
  EXPECT_NE(KiShaderSetArg(layered, "layer 1 shader", &cell), 0u) << "a layer paints over";
  EXPECT_EQ(KiShaderSetArg(layered, "base shader", &cell), 0u);
  // Flag words: base 2 (turbulent) with a splat (1) gives 3; two splats 1.
  struct Case {
    const char *base;
    KtNat32 want;
  } cases[] = {{"turbulent", 3}, {"wrapped paint splat", 1}};
  for (const Case &c : cases) {
    KtShader b = Make(KI_SHADER_CLASS_COLOUR, c.base);
    Set(layered, "base shader", kv_cell_pointer(KI_TYPE_SHADER, b));
    Set(layered, "layer 1 shader", kv_cell_pointer(KI_TYPE_SHADER, Make(KI_SHADER_CLASS_COLOUR, "wrapped paint splat")));
    ASSERT_EQ(KiShaderReset(layered), 0u);
    KtNat32 word = 0;
    ASSERT_EQ(KiShaderGetFlags(layered, 0, &word), 0u);
    EXPECT_EQ(word, c.want) << c.base;
  }
  // Two layered shaders that would be each other's base: the second link
  // is refused, and the first still shades.
  KtShader other = Make(KI_SHADER_CLASS_COLOUR, "layered");
  Set(other, "base shader", kv_cell_pointer(KI_TYPE_SHADER, layered));
  const KtData back = kv_cell_pointer(KI_TYPE_SHADER, other);
  EXPECT_TRUE(KI_FAILED(KiShaderSetArg(layered, "base shader", &back)));
  ASSERT_EQ(KiShaderReset(other), 0u);
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  KtShaderGlobals &g = At(0.3f, 0.7f, grey);
  Shade(other, g);
  EXPECT_TRUE(std::isfinite(g.Co[0]));
}

// v = floor(4 n selector): image v mod n, mirrored in s for odd v / n, in
// t for v / n of 2 or 3; the caller's (s, t) come back as they were.
TEST_F(SplatTest, RandomImagePicksTheImageAndMirroringBySelector) {
  KtShader r = Make(KI_SHADER_CLASS_COLOUR, "wrapped random image");
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_EQ(KiShaderReset(r), 0u);
  KtShaderGlobals &g = At(0.25f, 0.75f, grey);
  g.Co[0] = 0.125f;
  Shade(r, g);
  EXPECT_EQ(g.Co[0], 0.125f) << "no image: Co as it was";
  EXPECT_EQ(Get(r, "variants count").value.n32, 0u);
  KtShader first = Make(KI_SHADER_CLASS_COLOUR, "plain"), second = Make(KI_SHADER_CLASS_COLOUR, "plain");
  Set(first, "colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0));
  Set(second, "colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 1, 0));
  Set(r, "image 1 shader", kv_cell_pointer(KI_TYPE_SHADER, first));
  Set(r, "image 4 shader", kv_cell_pointer(KI_TYPE_SHADER, second));
  struct Case {
    float selector;
    bool second, mirror_s, mirror_t;
  } cases[] = {{0, false, false, false},   {0.2f, true, false, false}, {0.3f, false, true, false},
               {0.55f, false, false, true}, {0.9f, true, true, true},  {1, false, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selector);
    SetFloat(r, "selector", c.selector);
    ASSERT_EQ(KiShaderReset(r), 0u);
    EXPECT_EQ(Get(r, "variants count").value.n32, 8u);
    const KtShaderData &d = *KvShaderGetData(r);
    EXPECT_EQ(d.uniforms[0].value.ptr, c.second ? second : first);
    EXPECT_EQ(d.uniforms[1].value.f32, c.mirror_s ? -1.0f : 1.0f);
    EXPECT_EQ(d.uniforms[2].value.f32, c.mirror_t ? -1.0f : 1.0f);
    KtShaderGlobals &h = At(0.25f, 0.75f, grey);
    Shade(r, h);
    EXPECT_EQ(h.Co[0], c.second ? 0.0f : 1.0f);
    EXPECT_EQ(h.Co[1], c.second ? 1.0f : 0.0f);
    EXPECT_EQ(h.s, 0.25f);
    EXPECT_EQ(h.t, 0.75f);
  }
  // One image: only the mirrorings, at 0.25, 0.5 and 0.75.
  Set(r, "image 4 shader", kv_cell_pointer(KI_TYPE_SHADER, nullptr));
  const std::pair<float, int> one[] = {{0.24f, 0}, {0.25f, 1}, {0.5f, 2}, {0.74f, 2}, {0.75f, 3}};
  for (auto [selector, k] : one) {
    SetFloat(r, "selector", selector);
    ASSERT_EQ(KiShaderReset(r), 0u);
    const KtShaderData &d = *KvShaderGetData(r);
    EXPECT_EQ(d.uniforms[1].value.f32, k % 2 ? -1.0f : 1.0f) << selector;
    EXPECT_EQ(d.uniforms[2].value.f32, k >= 2 ? -1.0f : 1.0f) << selector;
  }
}

}  // namespace
