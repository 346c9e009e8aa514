// The test shaders of the surroundings types (post-processes, control
// interfaces, procedural geometry): their prototypes, registered between the engine's start and
// the session manager's like the test style's (their table entries come
// with AddTestShadersToTable). Header only.
#ifndef VELUM_TEST_SESMAN_TEST_SURROUNDINGS_SETUP_H
#define VELUM_TEST_SESMAN_TEST_SURROUNDINGS_SETUP_H

#include "ki/parameter.h"
#include "sesman/types/control_interface/control_interface.h"
#include "sesman/types/test_style_setup.h"
#include "sesman/types/types_fixture.h"

namespace velum_test {

constexpr const char *kTestPostShader = "test post", *kTestControlShader = "test control";
constexpr KtNat32 kTestPostIndex = 6992, kTestControlIndex = 6993;
constexpr KtNat32 kTestControlFirst = 6994, kTestControlSecond = 6995;
constexpr const char *kTestGeometryShader = "test geometry";
constexpr KtNat32 kTestGeometryIndex = 6996;

// What the control interface's shading entry saw of the automatic
// interface execution switch at its last run (-1: never run).
inline int g_control_saw_automatic = -1;

// Reads the switch without changing it: a set answers what it was.
inline KtStatus ControlShade(KtShaderPrototype, void *, KtShaderData *, void *) {
  const KtBoolean was = kv_sn_control_if_set_automatic(0);
  kv_sn_control_if_set_automatic(was);
  g_control_saw_automatic = was;
  return KI_STATUS_OK;
}

// The control interface's prototype carries capability 309 when asked.
inline void RegisterSurroundingsShaders(bool attaching) {
  ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, kTestPostShader, {0x5060300u}, {}), 0u);
  KtData none{};
  none.type = KI_TYPE_SHADER;
  ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kTestControlShader, {0x5060300u},
                              {{"first", none}, {"second", none}}, ControlShade),
            0u);
  KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, kTestControlShader);
  ASSERT_NE(proto, nullptr);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 100), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 128), 0u);  // a control interface
  if (attaching) {
    ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 309), 0u);
  }
  // A geometry shader: its placement and control count are predefined arguments.
  ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kTestGeometryShader, {0x5060300u},
                              {{"kiscaling", kv_cell_float(1), KI_PARAM_TYPE_PREDEF},
                               {"kilocation", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0), KI_PARAM_TYPE_PREDEF},
                               {"kinumcontrols", kv_cell_nat32(3), KI_PARAM_TYPE_PREDEF}}),
            0u);
  KtShaderPrototype geometry = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, kTestGeometryShader);
  ASSERT_NE(geometry, nullptr);
  ASSERT_EQ(KvShaderPrototypeAddCapability(geometry, 100), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(geometry, 125), 0u);
}

// The entity-type fixture with these prototypes registered before the
// session manager starts (the control interface's capability 309 as asked).
class SurroundingsTest : public EntityTypesTest {
 protected:
  bool attaching_ = true;
  void SetUp() override {
    AddTestShadersToTable();
    SesmanTest::SetUp();
    RegisterTestShaders();
    RegisterSurroundingsShaders(attaching_);
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
  }
};

}  // namespace velum_test

#endif
