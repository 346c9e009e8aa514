// C++ only. What the real-time render styles' registration tests check
// alike: the interface class and the styles' capabilities, and one
// parameter definition against a row of its style's table (flags 1, 145
// for "ambient occlusion radius").
#ifndef VELUM_TEST_OPENGL_STYLE_CHECKS_H
#define VELUM_TEST_OPENGL_STYLE_CHECKS_H

#include <gtest/gtest.h>

#include <string>

#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"

namespace velum_test {

// A default as one number: a colour's three components summed.
inline double StyleNumber(const KtData &c, KtNat32 type) {
  switch (type) {
    case KI_TYPE_FLOAT: return c.value.f32;
    case KI_TYPE_DOUBLE: return c.value.f64;
    case KI_TYPE_COLOUR: return c.value.f[0] + c.value.f[1] + c.value.f[2];
    default: return c.value.n32;
  }
}

inline void ExpectRealTimeStyleClass(KtShader style) {
  KtShaderPrototype p = KiShaderGetShaderPrototype(style);
  ASSERT_NE(p, nullptr);
  KtData out{};
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_CLASS, nullptr, &out), 0u);
  EXPECT_EQ(out.value.n32, 0x8C0001u);
  for (KtNat32 capability : {16u, 117u, 212u}) {
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(style, capability, &has), 0u);
    EXPECT_TRUE(has) << capability;
  }
}

inline void ExpectStyleParameter(KtParameterDef d, const char *name, KtNat32 type, double fallback, KtNat32 version,
                                 KtNat32 uid) {
  KtData c{};
  ASSERT_EQ(KiParameterEnquire(d, KI_PARAM_ITEM_NAME, &c), 0u);
  EXPECT_EQ(std::string(c.value.str), name);
  ASSERT_EQ(KiParameterEnquire(d, KI_PARAM_ITEM_DATA_TYPE, &c), 0u);
  EXPECT_EQ(c.value.n32, type);
  ASSERT_EQ(KiParameterEnquire(d, KI_PARAM_ITEM_FLAGS, &c), 0u);
  EXPECT_EQ(c.value.n32, std::string(name) == "ambient occlusion radius" ? 145u : 1u);
  ASSERT_EQ(KiParameterEnquire(d, KI_PARAM_ITEM_VERSION, &c), 0u);
  EXPECT_EQ(c.value.n32, version);
  ASSERT_EQ(KiParameterEnquire(d, KI_PARAM_ITEM_UID, &c), 0u);
  EXPECT_EQ(c.value.n32, uid);
  ASSERT_EQ(KiParameterEnquire(d, KI_PARAM_ITEM_DEFAULT, &c), 0u);
  EXPECT_EQ(c.type, type);
  EXPECT_NEAR(StyleNumber(c, type), fallback, 1e-7 * (1 + fallback));
}

}  // namespace velum_test

#endif
