// The Amber wrapped-map reflectances' common ground: the whole engine
// with a recording ray shader behind the shading module's ray call-back
// (it records the weights asked for and answers white), images half black
// and half white, and a head-on shading point at (s, t). Shaders and
// images made here are destroyed with the test.
#ifndef VELUM_TEST_AMBER_WRAPPED_MAP_FIXTURE_H
#define VELUM_TEST_AMBER_WRAPPED_MAP_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace amber_test {

inline std::vector<double> g_rays;  // weights of the rays asked for

inline KtInt32 WhiteRays(KtFloat *colour, KtInt32, const KtFloat *, const KtFloat *, KtDouble weight) {
  g_rays.push_back(weight);
  colour[0] = colour[1] = colour[2] = 1;
  return 1;
}

class WrappedMapTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    saved_ = KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, reinterpret_cast<void *>(&WhiteRays)), 0u);
  }
  void TearDown() override {
    for (KtShader s : shaders_) KiShaderDestroy(s);
    for (KtImage *im : images_) KiImageDestroy(im);
    KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, saved_);
    WholeEngineTest::TearDown();
  }
  // A 16 x 8 image of the depth: black left of the middle, white right of
  // it; with depth 32 the alpha is the other way round. Destroyed with the
  // test unless the test takes it.
  KtImage *HalfImage(KtNat32 depth, bool owned = true) {
    KtImage *im = KiImageCreate();
    EXPECT_NE(im, nullptr);
    im->Width = 16, im->Height = 8;
    EXPECT_EQ(KiImageSetDepth(im, depth), 0u);
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    const KtNat32 bytes = depth / 8;
    for (KtNat32 y = 0; y < 8; ++y)
      for (KtNat32 x = 0; x < 16; ++x) {
        KtNat8 *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + bytes * x;
        for (KtNat32 c = 0; c < bytes; ++c) p[c] = x < 8 ? 0 : 255;
        if (bytes == 4) p[3] = x < 8 ? 255 : 0;
      }
    if (owned) images_.push_back(im);
    return im;
  }
  KtShader Keep(KtShader s) {
    EXPECT_NE(s, nullptr);
    if (s) shaders_.push_back(s);
    return s;
  }
  static void Set(KtShader s, const char *arg, float v) {
    KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // The standard "image" is a generic pointer; the shaders' own image arguments are pointers.
  static void SetImage(KtShader s, KtImage *im, const char *arg = "image", KtNat32 type = KI_TYPE_GENERIC_PTR) {
    KtData cell = kv_cell_pointer(type, im);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // A point of normal +z seen head on at (s, t), "Co" black: only the
  // mirror term (and the lights) add.
  void Shade(KtShader s, float u, float v, bool reset = true) {
    Place(u, v);
    if (reset) {
      ASSERT_EQ(KiShaderReset(s), 0u);
    }
    g_rays.clear();
    ASSERT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
  }
  void Place(float u, float v) {
    for (int i = 0; i < 3; ++i) {
      g->Pw[i] = g->P[i] = 0;
      g->N[i] = g->Ng[i] = i == 2 ? 1.0f : 0.0f;
      g->unitI[i] = g->I[i] = i == 2 ? -1.0f : 0.0f;
      g->Co[i] = 0;
    }
    g->s = u, g->t = v, g->ds = g->dt = 0;
    g->nested = 0;
    g->weight_only = 0;
  }
  const KtData &Uniform(KtShader s, int slot) { return KvShaderGetData(s)->uniforms[slot]; }
  KtShaderGlobals *g = nullptr;

 private:
  void *saved_ = nullptr;
  std::vector<KtShader> shaders_;
  std::vector<KtImage *> images_;
};

}  // namespace amber_test

#endif
