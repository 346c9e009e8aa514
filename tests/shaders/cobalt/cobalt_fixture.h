// The whole engine started, and instances of the Cobalt shaders made,
// set and run through the shader database as a client would.
#ifndef VELUM_TESTS_COBALT_FIXTURE_H
#define VELUM_TESTS_COBALT_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace cobalt_test {

using Rgb = std::array<KtFloat, 3>;

class CobaltShadersTest : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made_.push_back(s);
    return s;
  }
  void Set(KtShader s, const char *name, KtData cell) { ASSERT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name; }
  void SetFloat(KtShader s, const char *name, KtFloat v) { Set(s, name, kv_cell_float(v)); }
  KtData Get(KtShader s, const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(s, name, &cell), 0u) << name;
    return cell;
  }
  KtFloat GetFloat(KtShader s, const char *name) { return Get(s, name).value.f32; }
  // The full shading of the instance on a point whose globals are g.
  void Shade(KtShader s, KtShaderGlobals &g) {
    EXPECT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_FULL), 0u);
  }
  std::vector<KtShader> made_;
};

// A point of the plane z = 0 lit by one light sample the test places, for
// the reflectances whose lit terms are then closed forms.
class LitPointTest : public CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    group = KvLightGroupGetDefault();
    ASSERT_NE(group, nullptr);
  }
  void TearDown() override {
    if (group) group->shared = nullptr;
    CobaltShadersTest::TearDown();
  }
  static KtData Uniform(KtShader s, int slot) { return KvShaderGetData(s)->uniforms[slot]; }
  void SetColour(KtShader s, const char *name, KtFloat r, KtFloat gr, KtFloat b) {
    Set(s, name, kv_cell_triple(KI_TYPE_COLOUR, r, gr, b));
  }
  // The point (0, 0, 0) of the plane z = 0 seen along view (towards the
  // plane), under one white sample from light (unit, towards the light):
  // the diffuse cosine is light.z.
  void Point(const double view[3], const double light[3]) {
    for (int i = 0; i < 3; ++i) {
      g->unitI[i] = static_cast<KtFloat>(view[i]), g->I[i] = g->unitI[i];
      sample.direction[i] = static_cast<KtFloat>(light[i]);
      sample.colour[i] = 1;
      g->Co[i] = 1;
      g->Ng[i] = g->N_storage[i] = i == 2 ? 1.0f : 0.0f;
      g->P_storage[i] = g->Pw_storage[i] = 0.25f;
    }
    g->N = g->N_storage, g->P = g->P_storage, g->Pw = g->Pw_storage;
    g->modI = 1;
    sample.cosine = static_cast<KtFloat>(light[2]);
    sample.next = &sample;
    group->active = 1;
    group->shared = &sample;
    group->initialised = KI_LIGHT_COMPONENTS_ALL;
  }
  KtShaderGlobals *g = nullptr;
  KtLightGroup *group = nullptr;
  KtLightSample sample{};
};

}  // namespace cobalt_test

#endif
