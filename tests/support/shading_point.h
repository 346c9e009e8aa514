// A started engine with the calling thread's shading globals at hand, for
// the tests of any shader library: make instances (destroyed after the
// test), set their arguments by name, place the shading point and run an
// entry on those globals as the renderers do, after the reset that makes
// the instance's uniforms.
#ifndef VELUM_TEST_SHADING_POINT_H
#define VELUM_TEST_SHADING_POINT_H

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ki/control.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace velum_test {

class ShadingPointTest : public WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g_ = KiShaderGetGlobals();
    ASSERT_NE(g_, nullptr);
    if (!g_->P) g_->P = g_->P_storage;
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) KiShaderDestroy(*it);
    WholeEngineTest::TearDown();
  }

  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made_.push_back(s);
    return s;
  }
  void Set(KtShader s, const char *name, KtData value) {
    EXPECT_EQ(KiShaderSetArg(s, name, &value), 0u) << name;
  }
  void SetFloat(KtShader s, const char *name, KtFloat v) { Set(s, name, kv_cell_float(v)); }
  void SetColour(KtShader s, const char *name, KtFloat r, KtFloat g, KtFloat b) {
    Set(s, name, kv_cell_triple(KI_TYPE_COLOUR, r, g, b));
  }
  // Argument cell `index` written as a stored instance may hold it, past
  // the range checks and the histories (an older version's cell), then
  // marked changed for the next reset.
  void Store(KtShader s, KtNat32 index, KtFloat v) {
    KtShaderData *d = KvShaderGetData(s);
    ASSERT_NE(d, nullptr);
    ASSERT_LT(index, d->arg_count);
    d->args[index] = kv_cell_float(v);
    EXPECT_EQ(KvShaderDataMarkInvalid(d), 0u);
  }
  KtData Arg(KtShader s, const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(s, name, &cell), 0u) << name;
    return cell;
  }
  void Gamma(bool on, KtFloat exponent) {
    KtData flag = kv_cell_boolean(on ? 1 : 0), value = kv_cell_float(exponent);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &value), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &flag), 0u);
  }

  // The point's texture coordinates, or its position.
  KtShaderGlobals &AtST(KtFloat s, KtFloat t) {
    g_->s = s, g_->t = t;
    return *g_;
  }
  KtShaderGlobals &AtP(KtFloat x, KtFloat y, KtFloat z) {
    g_->P[0] = x, g_->P[1] = y, g_->P[2] = z;
    return *g_;
  }
  // A flat point facing +z at (x, y, z), s = x, t = y, tangents along x and
  // y, the s and t steps ds and dt; "Co" a dark grey to be overwritten.
  void PlaceFlat(KtFloat x, KtFloat y, KtFloat z, KtFloat ds) {
    g_->P = g_->P_storage, g_->N = g_->N_storage, g_->dPds = g_->dPds_storage, g_->dPdt = g_->dPdt_storage;
    const KtFloat P[3] = {x, y, z}, N[3] = {0, 0, 1}, U[3] = {1, 0, 0}, V[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) g_->P[i] = P[i], g_->N[i] = N[i], g_->dPds[i] = U[i], g_->dPdt[i] = V[i];
    g_->s = x, g_->t = y, g_->ds = g_->dt = ds;
    g_->Co[0] = g_->Co[1] = g_->Co[2] = 0.125f;
  }
  // Resets the instance, then runs its full (slot 3) or preview (2) entry.
  KtShaderGlobals &Shade(KtShader s, KtNat32 slot = KI_SHADER_ENTRY_FULL) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    EXPECT_EQ(KvShaderPerformExecution(s, g_, slot), 0u);
    return *g_;
  }
  static std::array<KtFloat, 3> Triple(const KtFloat *v) { return {v[0], v[1], v[2]}; }

  KtShaderGlobals *g_ = nullptr;
  std::vector<KtShader> made_;
};

}  // namespace velum_test

#endif
