// The engine started whole, and one shading point lit through the default
// light group: what the Quartz shader tests shade through.
#ifndef VELUM_TESTS_QUARTZ_SHADING_FIXTURE_H
#define VELUM_TESTS_QUARTZ_SHADING_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "shaders/quartz/standard_params.h"
#include "system/kit/cells.h"

namespace {

// The whole engine started, as an application does.
class QuartzShadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // Comes after the start because it looks up a data dictionary and, if definitions are missing,
    // adds them and runs the built-in shader list again.
    quartz_test::EnsureStandardParams();
  }
  void TearDown() override {
    // Shaders from Make belong to the fixture and are destroyed while the engine still runs; a
    // test must not destroy them itself.
    for (KtShader s : made_) KiShaderDestroy(s);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    // A failed creation is reported but not recorded, so TearDown never meets a null shader.
    if (s) made_.push_back(s);
    return s;
  }
  KtShader Plain(KtNat32 class_id, KtFloat r, KtFloat g, KtFloat b) {
    KtShader s = Make(class_id, "plain");
    if (!s) return nullptr;
    KtData c = kv_cell_triple(KI_TYPE_COLOUR, r, g, b);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &c), 0u);
    return s;
  }
  void SetFloat(KtShader s, const char *name, KtFloat v) {
    KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name;
  }
  KtFloat GetFloat(KtShader s, const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(s, name, &cell), 0u) << name;
    return cell.value.f32;
  }
  void GlobalGamma(bool on, KtFloat g) {
    KtData flag = kv_cell_boolean(on ? 1 : 0), value = kv_cell_float(g);
    // The value is set before the switch, so gamma is not turned on with the previous value still
    // in place.
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &value), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &flag), 0u);
  }
  // The shader's uniforms made afresh and its full shading run at one point.
  KtShaderGlobals Shade(KtShader s) {
    // Starts from zeroed globals and returns them by value, so nothing carries over from one call
    // to the next.
    KtShaderGlobals g{};
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    EXPECT_EQ(KvShaderPerformExecution(s, &g, 3), 0u);
    return g;
  }
  std::vector<KtShader> made_;
};

// One light sample at a shading point, through the default group: colour
// Cl, unit direction L toward the light, cosine N.L.
class QuartzReflectanceTest : public QuartzShadersTest {
 protected:
  void SetUp() override {
    QuartzShadersTest::SetUp();
    g_ = KiShaderGetGlobals();
    ASSERT_NE(g_, nullptr);
  }
  void TearDown() override {
    // The group still points at sample_, a member of this fixture, so it is switched off and
    // emptied before the engine stops and the fixture goes away.
    if (KtLightGroup *group = KvLightGroupGetDefault()) group->active = 0, group->shared = nullptr;
    QuartzShadersTest::TearDown();
  }
  void Light(const KtFloat N[3], const KtFloat L[3], const KtFloat Cl[3]) {
    sample_ = KtLightSample{};
    for (int i = 0; i < 3; ++i) {
      g_->N[i] = g_->Ng[i] = N[i];
      sample_.direction[i] = L[i];
      sample_.colour[i] = Cl[i];
    }
    // The plain dot product, not clamped: N (0, 0, 1) with L (0, 0.6, 0.8) gives 0.8, and a light
    // behind the surface gives a negative cosine.
    sample_.cosine = N[0] * L[0] + N[1] * L[1] + N[2] * L[2];
    // The sample is its own successor, so the list is a ring of one.
    sample_.next = &sample_;
    KtLightGroup *group = KvLightGroupGetDefault();
    ASSERT_NE(group, nullptr);
    group->active = 1;
    group->shared = &sample_;
    // Sets every bit, so whichever bit of the field is tested reads as set.
    group->initialised = ~0u;
  }
  // The surface colour of colour, then the reflectance, at the point.
  std::array<KtFloat, 3> Shade(KtShader colour, KtShader reflectance) {
    // This overload hides the base's one-argument Shade within this class. Both shaders run on the
    // same globals, colour first, because the reflectance works on the surface colour left there;
    // the result is then read from Co.
    EXPECT_FALSE(KI_FAILED(KiShaderReset(colour)));
    EXPECT_FALSE(KI_FAILED(KiShaderReset(reflectance)));
    EXPECT_EQ(KvShaderPerformExecution(colour, g_, 3), 0u);
    EXPECT_EQ(KvShaderPerformExecution(reflectance, g_, 3), 0u);
    return {g_->Co[0], g_->Co[1], g_->Co[2]};
  }
  KtStatus Scatter(KtShader s, KtNat32 *flags) {
    KtData entry{};
    EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER, &entry), 0u);
    // The incoming direction is fixed along -z. The outgoing direction and the weight are dropped,
    // so a caller learns only the status and the flags, or KI_STATUS_NOT_SUPPORTED when the shader
    // has no such entry.
    KtFloat in[3] = {0, 0, -1}, out[3] = {}, weight[3] = {};
    auto f = reinterpret_cast<ScatterFn>(entry.value.func);
    return f ? f(g_, KiShaderGetData(s), nullptr, 0, in, out, flags, weight) : KI_STATUS_NOT_SUPPORTED;
  }
  KtStatus Entry(KtShader s, KtNat32 slot) {
    KtData entry{};
    EXPECT_EQ(KiShaderGetEntry(s, slot, &entry), 0u);
    auto f = reinterpret_cast<KtStatus (*)(KtShaderData *)>(entry.value.func);
    return f ? f(static_cast<KtShaderData *>(KiShaderGetData(s))) : KI_STATUS_NOT_SUPPORTED;
  }
  using ScatterFn = KtStatus (*)(void *, void *, void *, KtNat32, KtFloat *, KtFloat *, KtNat32 *, KtFloat *);
  // The engine's own globals, borrowed and not freed here. Light writes the normals into them and
  // both shaders in Shade run on them, so values persist between calls in one test.
  KtShaderGlobals *g_ = nullptr;
  KtLightSample sample_{};
};

}  // namespace

#endif
