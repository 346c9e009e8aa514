// The ray-traced shadows module over an analytic fake core: the start
// offset on the first shadow ray only, occluders one by one, the module's
// entry, control and call-backs.
#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/ray_shadows.h"
#include "support/engine_fixture.h"
#include "support/fakes/fake_ray_scene.h"

namespace {

using fake_ray_scene::g_scene;
using fake_ray_scene::Sphere;

class ShadowsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    fake_ray_scene::Reset();
    ASSERT_EQ(KiInstallModule(KiEntryRayTraceShadows), 0u);
  }
  static void SetOffset(KtFloat offset) {
    KtData d{};
    d.type = KI_TYPE_FLOAT;
    d.value.f32 = offset;
    ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_SHADOWS_START_OFFSET, &d), 0u);
  }
  const KtFloat origin_[3] = {0, 0, 0};
  const KtFloat dir_[3] = {1, 0, 0};
};

TEST_F(ShadowsTest, TheOffsetMovesOnlyTheNearDistance) {
  // A sphere whose near surface lies 0.0005 along the ray, inside the
  // default offset and beyond the core's own epsilon; its far side lies
  // beyond the segment.
  g_scene.spheres = {Sphere{{1.0005, 0, 0}, 1.0, {1, 1, 1}}};
  EXPECT_EQ(KvRayTraceShadow(origin_, dir_, 0, 1, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceShadow(origin_, dir_, 0, 1, nullptr), 0.0f);  // 0.001 skips it
  KtData d{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_RAY_SHADOWS_START_OFFSET, &d), 0u);
  EXPECT_EQ(d.type, static_cast<KtNat32>(KI_TYPE_FLOAT));
  EXPECT_FLOAT_EQ(d.value.f32, 0.001f);
  SetOffset(0);
  for (double nearest : {0.0, 0.0004, 0.0006, 3.0})
    EXPECT_EQ(KiRayTraceShadow(origin_, dir_, nearest, 1, nullptr),
              KvRayTraceShadow(origin_, dir_, nearest, 1, nullptr))
        << nearest;
}

TEST_F(ShadowsTest, NextShadowGivesFurtherOccludersOneByOne) {
  g_scene.spheres = {Sphere{{5, 0, 0}, 0.5, {1, 0, 0}}, Sphere{{2, 0, 0}, 0.5, {0, 1, 0}},
                     Sphere{{8, 0, 0}, 0.5, {0, 0, 1}}, Sphere{{20, 0, 0}, 0.5, {1, 1, 1}}};  // the last beyond far
  ASSERT_EQ(KiRayTraceShadow(origin_, dir_, 0, 10, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceShadowNext(origin_, dir_, 0, 10, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceShadowNext(origin_, dir_, 0, 10, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceShadowNext(origin_, dir_, 0, 10, nullptr), 0.0f);
  EXPECT_EQ(KiRayTraceShadowNext(origin_, dir_, 0, 10, nullptr), 0.0f);
}

TEST_F(ShadowsTest, EntryControlsAndCallBacks) {
  KtData a{};
  KiEntryRayTraceShadows(KI_QUERY_ID, &a);
  EXPECT_EQ(a.value.n32, 138u);
  KiEntryRayTraceShadows(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kirayshw");
  KiEntryRayTraceShadows(KI_QUERY_VERSION, &a);
  EXPECT_EQ(a.value.n32, 0x8038301u);
  KiEntryRayTraceShadows(KI_QUERY_BUILD_TIME, &a);
  EXPECT_EQ(a.value.n32, 0x4F26DC6Cu);
  KiEntryRayTraceShadows(KI_QUERY_BUILD_TAG, &a);
  EXPECT_STREQ(a.value.str, "qemb");
  KiEntryRayTraceShadows(KI_QUERY_PROCESS_NAME, &a);
  EXPECT_EQ(a.type, static_cast<KtNat32>(KI_TYPE_NULL));

  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RAY_SHADOWS_SHADOW), reinterpret_cast<void *>(&KiRayTraceShadow));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RAY_SHADOWS_NEXT_SHADOW), reinterpret_cast<void *>(&KiRayTraceShadowNext));
  EXPECT_EQ(KiCallBackGet(0x8A0003u), nullptr);
  EXPECT_TRUE(KI_FAILED(KiCallBackSet(KI_CALL_BACK_RAY_SHADOWS_SHADOW, nullptr)));

  KtData d{};
  d.type = KI_TYPE_FLOAT;
  EXPECT_EQ(KiControlGet(0x8A0002u, &d) & 0xFFu, 18u);
  EXPECT_EQ(KiExecute(0x8A0077u), 0u);  // any id, nothing done
}

}  // namespace
