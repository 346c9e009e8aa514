// The test shaders of the surroundings types (post-processes, control
// interfaces): their prototypes, registered between the engine's start and
// the session manager's like the test style's (their table entries come
// with AddTestShadersToTable). Header only.
#ifndef VELUM_TEST_SESMAN_TEST_SURROUNDINGS_SETUP_H
#define VELUM_TEST_SESMAN_TEST_SURROUNDINGS_SETUP_H

#include "sesman/types/test_style_setup.h"

namespace velum_test {

constexpr const char *kTestPostShader = "test post", *kTestControlShader = "test control";
constexpr KtNat32 kTestPostIndex = 6992, kTestControlIndex = 6993;
constexpr KtNat32 kTestControlFirst = 6994, kTestControlSecond = 6995;

// The control interface's prototype carries capability 309 when asked.
inline void RegisterSurroundingsShaders(bool attaching) {
  ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, kTestPostShader, {0x5060300u}, {}), 0u);
  KtData none{};
  none.type = KI_TYPE_SHADER;
  ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kTestControlShader, {0x5060300u},
                              {{"first", none}, {"second", none}}),
            0u);
  KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, kTestControlShader);
  ASSERT_NE(proto, nullptr);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 100), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 128), 0u);  // a control interface
  if (attaching) {
    ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 309), 0u);
  }
}

}  // namespace velum_test

#endif
