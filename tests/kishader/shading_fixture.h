// The shading module's test fixture: the engine with the shader database
// and the shading module installed, and native prototypes of every class
// the tests use ("plain" colours from its "colour" argument and records
// what it saw; "planar" maps P to s and t; "per vertex" counts its runs).
#ifndef VELUM_TEST_KISHADER_FIXTURE_H
#define VELUM_TEST_KISHADER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "support/fakes/fake_session.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "support/engine_fixture.h"

namespace kishader_test {

using fake_session::ArgOf;
using fake_session::Register;
using fake_session::Triple;

constexpr KtNat32 kColour = KI_SHADER_CLASS_COLOUR;

// The shading pipeline's slots, in the engine's order.
enum ShaderSlot { kColourSlot, kTransparencySlot, kReflectanceSlot, kDisplacementSlot, kForegroundSlot, kSpaceSlot, kPipelineSlot };

inline void Set3(KtFloat *v, KtFloat x, KtFloat y, KtFloat z) { v[0] = x, v[1] = y, v[2] = z; }

// What the last shading function saw.
struct Seen {
  int runs = 0;
  KtShaderGlobals *globals = nullptr;
  KtFloat P[3] = {}, N[3] = {}, s = -1, t = -1;
};
inline Seen g_seen;

inline KtStatus Plain(KtShaderPrototype, void *globals, KtShaderData *data, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_seen.runs;
  g_seen.globals = g;
  std::memcpy(g_seen.P, g->P, sizeof g_seen.P);
  std::memcpy(g_seen.N, g->N, sizeof g_seen.N);
  g_seen.s = g->s;
  g_seen.t = g->t;
  KtData c = ArgOf(data, "colour");
  std::memcpy(g->Co, c.value.f, sizeof g->Co);
  return KI_STATUS_OK;
}

// s and t from the point: a plane mapping of its own scale.
inline KtStatus Planar(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->s = g->P[0] * 2.0f + 0.5f;
  g->t = g->P[1] * 4.0f;
  return KI_STATUS_OK;
}

inline KtStatus Counted(KtShaderPrototype, void *, KtShaderData *, void *) {
  ++g_seen.runs;
  return KI_STATUS_OK;
}

inline KtNat32 Uses(KtShader s) {  // the use count, left unchanged
  KtNat32 n = KiShaderIncrementReferenceCount(s);
  KiShaderDecrementReferenceCount(s);
  return n - 1;
}

inline const char *NameOf(KtShader s) {
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  return KI_FAILED(KiShaderEnquire(s, &class_id, &name, &count, &names)) ? "" : name;
}

class ShadingTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u);
    InstallGeometry();
    InstallBeforeShading();
    ASSERT_EQ(KiInstallModule(KiEntryShader), 0u);
    InstallAfterShading();
  }
  // The geometry model and its creators; nothing where a fake stands in.
  virtual void InstallGeometry() {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);
  }
  // Modules that come between the shader database and shading, and after it.
  virtual void InstallBeforeShading() {}
  virtual void InstallAfterShading() {}
  void SetUp() override {
    EngineTest::SetUp();
    g_seen = Seen{};
    ASSERT_EQ(Register(kColour, "plain", {{"colour", Triple(KI_TYPE_COLOUR, 1, 1, 1)}}, Plain), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_REFLECTANCE, "matte", {}), 0u);
    for (KtNat32 c : {KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT}) ASSERT_EQ(Register(c, "none", {}), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_TEXTURE_SPACE, "planar", {}, Planar), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_PIPELINE, "piped", {}), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_VERTEX, "per vertex", {}, Counted), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_LIGHT, "distant", {}), 0u);
    ASSERT_EQ(fake_session::SetLightData("distant", 2, 0x40), 0u);  // a point-like light
    ASSERT_EQ(Register(KI_SHADER_CLASS_BACKGROUND, "clouds", {}), 0u);
  }
  KtShader Red() {
    KtShader s = KiShaderCreate(kColour, "plain");
    KtData red = Triple(KI_TYPE_COLOUR, 1, 0, 0);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &red), 0u);
    return s;
  }
};

}  // namespace kishader_test

#endif
