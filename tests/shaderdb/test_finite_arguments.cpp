// Float arguments must be numbers: over the whole engine's shaders, a NaN
// or an infinity handed to an argument whose range leaves it through (a
// range open below, or none) is refused with the range diagnostic and
// leaves the value stored, whatever the warning level; one read from a
// file is stored as the argument's default, with a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ki/control.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

constexpr KtInt32 kRangeDiagnostic = 1193;

struct Argument {
  KtNat32 class_id;
  const char *shader, *name;
};
const Argument kArguments[] = {
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped knurl", "amplitude"},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped rough", "amplitude"},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate", "amplitude"},
    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped square", "s min"},
    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped square", "s max"},
    {KI_SHADER_CLASS_COLOUR, "geometric curvature", "min cut off"},
    {KI_SHADER_CLASS_COLOUR, "geometric curvature", "max cut off"},
    {KI_SHADER_CLASS_FOREGROUND, "scaled image", "coverage"},
    {KI_SHADER_CLASS_TONE, "scale", "scale factor"},
};
const KtFloat kNotNumbers[] = {std::numeric_limits<KtFloat>::quiet_NaN(), std::numeric_limits<KtFloat>::infinity(),
                               -std::numeric_limits<KtFloat>::infinity()};

class FiniteArgumentsTest : public velum_test::WholeEngineTest {
 protected:
  static KtFloat Get(KtShader s, const char *name) {
    KtData out{};
    EXPECT_EQ(KiShaderGetArg(s, name, &out), 0u);
    return out.value.f32;
  }
};

TEST_F(FiniteArgumentsTest, ASetNotANumberIsRefusedAndKeepsTheStoredValue) {
  for (const KtNat32 level : {15u, 3u, 0u}) {  // the initial level, type checks only, no checks
    KtData word = kv_cell_word(KI_TYPE_BITFIELD, level);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_WARNING_LEVEL, &word), 0u);
    for (const Argument &a : kArguments) {
      SCOPED_TRACE(testing::Message() << a.shader << " \"" << a.name << "\" at level " << level);
      KtShader s = KiShaderCreate(a.class_id, a.shader);
      ASSERT_NE(s, nullptr);
      const KtData kept = kv_cell_float(0.25f);
      ASSERT_EQ(KiShaderSetArg(s, a.name, &kept), 0u);
      for (const KtFloat x : kNotNumbers) {
        DiagnosticRecorder rec;
        const KtData bad = kv_cell_float(x);
        EXPECT_TRUE(KI_FAILED(KiShaderSetArg(s, a.name, &bad))) << x;
        EXPECT_EQ(rec.With(kRangeDiagnostic).size(), 1u) << x;
        EXPECT_EQ(Get(s, a.name), 0.25f) << x;
      }
      EXPECT_EQ(KiShaderDestroy(s), 0u);
    }
  }
}

TEST_F(FiniteArgumentsTest, ANotANumberReadFromAFileIsTheDefaultWithAWarning) {
  for (const Argument &a : kArguments) {
    SCOPED_TRACE(testing::Message() << a.shader << " \"" << a.name << "\"");
    KtShader s = KiShaderCreate(a.class_id, a.shader);
    ASSERT_NE(s, nullptr);
    const KtFloat fresh = Get(s, a.name);
    ASSERT_TRUE(std::isfinite(fresh));
    const KtData other = kv_cell_float(fresh + 0.5f);
    ASSERT_EQ(KiShaderSetArg(s, a.name, &other), 0u);
    for (const KtFloat x : kNotNumbers) {
      DiagnosticRecorder rec;
      const KtData bad = kv_cell_float(x);
      const KtStatus status = KvShaderSetReadArg(s, a.name, &bad);
      EXPECT_FALSE(KI_FAILED(status)) << x;
      EXPECT_TRUE(status & KI_STATUS_WARNING) << x;
      EXPECT_EQ(rec.With(kRangeDiagnostic).size(), 1u) << x;
      EXPECT_EQ(Get(s, a.name), fresh) << x;
      ASSERT_EQ(KiShaderSetArg(s, a.name, &other), 0u);
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
}

}  // namespace
