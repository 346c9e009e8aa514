// The module frame of the ray-trace core: its entry's answers, its control
// defaults and ids, the call-backs it serves, and what a thread's copy of
// the context may and may not change.
#include "raycore_fixture.h"
#include "ki/context.h"
#include "ki/module.h"
#include "ki/ray_trace_frame.h"
#include "ki/standard_renderer.h"

namespace raycore_test {
namespace {

using ModuleTest = RayCoreTest;

// One KtData carries every answer in turn, so each value is compared before the next query reuses
// it. The ASSERT on each status ends the test when a query fails, which keeps an earlier answer
// from being compared as if it were the new one.
TEST_F(ModuleTest, EntryAnswersNameIdVersionAndThreadSafety) {
  KtData d{};
  ASSERT_EQ(KiEntryRayTraceCore(6, &d), 0u);
  EXPECT_STREQ(static_cast<const char *>(d.value.ptr), "kiraycor");
  ASSERT_EQ(KiEntryRayTraceCore(4, &d), 0u);
  EXPECT_EQ(d.value.n32, 136u);
  ASSERT_EQ(KiEntryRayTraceCore(13, &d), 0u);
  EXPECT_EQ(d.value.n32, 0x8039303u);
  ASSERT_EQ(KiEntryRayTraceCore(15, &d), 0u);
  EXPECT_EQ(d.value.n32, 0x509A82B5u);
  ASSERT_EQ(KiEntryRayTraceCore(16, &d), 0u);
  EXPECT_EQ(d.value.n32, 1u);
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_RAY_CORE, 2), "Raytrace Preview");
}

TEST_F(ModuleTest, ControlsStartAtTheirDefaults) {
  // A row's word is compared with value.n32, so the table only suits controls whose value is a
  // single 32-bit word; the floating-point controls are checked on their own after the loop.
  struct Row {
    KtNat32 id, type, word;
  };
  for (const Row &r : {Row{KI_CONTROL_RAY_CORE_DEPTH, KI_TYPE_NAT32, 8}, Row{KI_CONTROL_RAY_CORE_LEAF_LIMIT, KI_TYPE_NAT32, 8},
                       Row{KI_CONTROL_RAY_CORE_MEMORY_BUDGET, KI_TYPE_NAT32, 0x10000000},
                       Row{KI_CONTROL_RAY_CORE_ENABLED, KI_TYPE_BOOLEAN, 1},
                       Row{KI_CONTROL_RAY_CORE_COUNTDOWN_PERIOD, KI_TYPE_NAT32, 1}, Row{KI_CONTROL_RAY_CORE_STATUS, KI_TYPE_STATUS, 0},
                       Row{KI_CONTROL_RAY_CORE_POOL_BLOCK, KI_TYPE_NAT32, 0x80000},
                       Row{KI_CONTROL_RAY_CORE_LIMIT_BACKGROUND, KI_TYPE_ENUM, 0},
                       Row{KI_CONTROL_RAY_CORE_KEEP_OCTREE, KI_TYPE_BOOLEAN, 1}}) {
    const KtData d = Get(r.id);
    // The id is streamed in hex because the loop shares these two checks among all rows, and the
    // failing control could not be told apart otherwise.
    EXPECT_EQ(d.type, r.type) << std::hex << r.id;
    EXPECT_EQ(d.value.n32, r.word) << std::hex << r.id;
  }
  // Exact comparison is sound here because nothing is computed: each side is the same literal
  // rounded once. The f suffix on the 32-bit control matters, since 1e-4f widened to double is not
  // equal to 1e-4.
  EXPECT_EQ(Get(KI_CONTROL_RAY_CORE_EPSILON).value.f64, 1e-5);
  EXPECT_EQ(Get(KI_CONTROL_RAY_CORE_INTERIOR_TOLERANCE).value.f64, 1e-10);
  EXPECT_EQ(Get(KI_CONTROL_RAY_CORE_SELF_HIT_COSINE).value.f64, 0.99);
  EXPECT_EQ(Get(KI_CONTROL_RAY_CORE_SHADE_SELF_HIT).value.f32, 1e-4f);
  KtData d{};
  // An id with no control behind it must be refused with its own status, so the call is made
  // directly and its return value is what gets checked.
  EXPECT_EQ(KiControlGet(0x88000Du, &d), KI_STATUS_UNKNOWN_ID);
}

TEST_F(ModuleTest, CallBacksServeTheInterface) {
  // The table hands out untyped pointers, hence the casts. Comparing addresses means that a
  // wrapper with the same behaviour would still fail.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RAY_CORE_VISIBILITY), reinterpret_cast<void *>(&KiRayTraceVisibility));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RAY_CORE_SHADE), reinterpret_cast<void *>(&KiRayTraceShade));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RAY_CORE_INTERSECT_POLYGON_2), reinterpret_cast<void *>(&KiRayTraceIntersectPolygon));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RAY_CORE_RAY_DEPTH), reinterpret_cast<void *>(&KvRayTraceGetRayDepth));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RAY_CORE_PURGE_TEXTURES), reinterpret_cast<void *>(&KvRayTracePurgeTextures));
}

TEST_F(ModuleTest, ARenderThatRanOutOfMemoryStaysStoppedUntilTheStatusIsCleared) {
  Add(Quad3());
  const Ray up{{0.25f, -0.5f, 0}, {0, 0, 1}};
  // This first hit is the control: the same ray is traced three times, so the miss further down
  // can only come from the status and not from the geometry or the aim.
  ASSERT_NE(Trace(up).polygon, nullptr);
  KtData sticky = Cell(KI_TYPE_STATUS, KI_STATUS_NO_MEMORY);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_STATUS, &sticky), 0u);
  EXPECT_EQ(Trace(up).polygon, nullptr);
  sticky.value.n32 = 0;
  // Writing zero is all it takes to resume; the quad is neither added again nor is the tracer
  // initialised again by the test before the last trace.
  ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_STATUS, &sticky), 0u);
  EXPECT_NE(Trace(up).polygon, nullptr);
}

// Rays not traced (disabled tracer, weight under the threshold, a kind at
// its maximum depth) take the ray-limit colour, black with no standard
// renderer, and leave the depth counters as they were.
TEST_F(ModuleTest, GatedShadeCallsTakeTheRayLimitColour) {
  Add(Quad3());
  // This is the ray that hits the same quad in the test above, so a zero answer below is a refusal
  // and not a miss.
  const KtFloat o[3] = {0.25f, -0.5f, 0}, up[3] = {0, 0, 1};
  // Starting at 1 makes the black visible as a write. Each later case sets another component back
  // to 1 first, since the previous call has already left it at 0.
  KtFloat colour[3] = {1, 1, 1};
  EXPECT_EQ(KiRayTraceShade(colour, KI_RAY_CORE_KIND_REFLECTED, o, up, 0.01), 0) << "weight under 0.05";
  EXPECT_EQ(colour[0], 0.0f);
  // Puts the reflected counter at the limit directly, without nesting 16 rays. The call that
  // follows passes weight 1.0, so the weight threshold cannot be what stops it.
  ASSERT_EQ(kv_rt_set_render_data(KI_RAY_CORE_KIND_REFLECTED, 16, 1.0), 0u);
  colour[1] = 1;
  EXPECT_EQ(KiRayTraceShade(colour, KI_RAY_CORE_KIND_REFLECTED, o, up, 1.0), 0) << "at the maximum depth";
  EXPECT_EQ(colour[1], 0.0f);
  // Still 16, so the refused call did not leave an increment or a decrement behind.
  EXPECT_EQ(KvRayTraceGetRayDepth(KI_RAY_CORE_KIND_REFLECTED), 16);
  EXPECT_EQ(KvRayTraceShadingEyeSample(), 0) << "a reflected ray is being traced";
  // The eye-sample answer follows the counters: with the reflected depth back at 0 it turns from 0
  // to 1.
  ASSERT_EQ(kv_rt_set_render_data(KI_RAY_CORE_KIND_REFLECTED, 0, 1.0), 0u);
  EXPECT_EQ(KvRayTraceShadingEyeSample(), 1);
  KtData off = Cell(KI_TYPE_BOOLEAN, 0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_ENABLED, &off), 0u);
  colour[2] = 1;
  // A kind whose depth this test never raised, at full weight, leaves the disabled flag as the
  // only reason to refuse.
  EXPECT_EQ(KiRayTraceShade(colour, KI_RAY_CORE_KIND_GENERAL, o, up, 1.0), 0) << "disabled";
  EXPECT_EQ(colour[2], 0.0f);
  EXPECT_EQ(KvRayTraceGetRayDepth(KI_RAY_CORE_KIND_GENERAL), 0);
}

// With the standard renderer, Initialise takes its depths: a reflected ray
// is traced only below the reflection depth.
class WithStandardRendererTest : public RayCoreTest {
 protected:
  // Adds to the base fixture's modules instead of replacing them, so these tests differ from the
  // ones above only by the standard renderer being present.
  void InstallModules() override {
    RayCoreTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryStandardRenderer), 0u);
  }
};

TEST_F(WithStandardRendererTest, InitialiseReadsTheRenderDepthsAndContributions) {
  EXPECT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH).value.n32, 10u);
  EXPECT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD).value.f32, 0.0005f);
  EXPECT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_SELECTOR).value.n32, KI_EXECUTE_STANDARD_RENDERER_PHONG);
  // Must be read before the call-back is set to null further down.
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT), nullptr);
  EXPECT_NE(Get(KI_CONTROL_STANDARD_RENDERER_MEMORY).value.ptr, nullptr);
  Add(Quad3());
  // The depth has to be set before KiRayTraceInitialise, which is where the core picks it up; a
  // change made after that call would not be what this shade call is tested against.
  SetNat(KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, 1);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT, nullptr), 0u);  // black, without shading
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  const KtFloat o[3] = {0.25f, -0.5f, 0}, up[3] = {0, 0, 1};
  KtFloat colour[3] = {1, 1, 1};
  EXPECT_EQ(KiRayTraceShade(colour, KI_RAY_CORE_KIND_REFLECTED, o, up, 1.0), 0) << "depth 1 is the limit";
  // With the ray-limit call-back removed, the refused ray falls back to black, and the component
  // goes from 1 to 0.
  EXPECT_EQ(colour[0], 0.0f);
  // Without the shading module the scan-line render fails cleanly.
  EXPECT_TRUE(KI_FAILED(KiExecute(KI_EXECUTE_STANDARD_RENDERER_PHONG)));
}

}  // namespace
}  // namespace raycore_test
