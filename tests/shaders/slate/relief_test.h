// The relief displacements' fixture: an instance's record after its
// uniforms, its relief function called directly, and a shading point on
// the plane z = 0 with s = x and t = y (N = Ng = z, dPds = x, dPdt = y, no
// view, so the 2-D step is 1 and the 3-D step the core's least).
#ifndef VELUM_TEST_SLATE_RELIEF_H
#define VELUM_TEST_SLATE_RELIEF_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ki/shading_bump.h"
#include "ki/slate_shaders.h"
#include "support/shading_point.h"

namespace relief_test {

class ReliefTest : public velum_test::ShadingPointTest {
 protected:
  void SetUp() override {
    ShadingPointTest::SetUp();
    if (!g_) return;
    for (KtNat32 &o : g_->vertex_offsets) o = ~0u;
    Flat();
  }
  // The plane's frame and normal back as they started.
  void Flat() {
    const KtFloat z[3] = {0, 0, 1}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) g_->N[i] = g_->Ng[i] = z[i], g_->dPds[i] = x[i], g_->dPdt[i] = y[i];
    g_->ds = g_->dt = 1;
  }
  KtShader Relief(const char *name) { return Make(KI_SHADER_CLASS_DISPLACEMENT, name); }
  // The record in uniform slot `slot` after a reset.
  void *Record(KtShader s, KtNat32 slot = 0) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    KtShaderData *d = KvShaderGetData(s);
    return d ? d->uniforms[slot].value.ptr : nullptr;
  }
  const KtData &Uniform(KtShader s, KtNat32 slot) { return KvShaderGetData(s)->uniforms[slot]; }
  // N after shading the instance at (s, t) on the plane, P = (s, t, 0).
  std::array<KtFloat, 3> NormalAt(KtShader s, KtFloat u, KtFloat v) {
    Flat();
    AtST(u, v);
    AtP(u, v, 0);
    Shade(s, KI_SHADER_ENTRY_FULL);
    return Triple(g_->N);
  }
};

}  // namespace relief_test

#endif
