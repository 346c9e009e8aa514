// Work surfaces, axes and the manipulation actions: a ray against a plane
// and a sphere by closed form, a step over a sphere clamped at the poles,
// the settings by kind (numbers only) or explicit value, their resolution
// from the view, and translate, rotate and scale drags on a primitive.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "ki/entity.h"
#include "ki/geometry.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/opengl_ids.h"
#include "ki/transform.h"
#include "ki/transform_ids.h"
#include "sesman/views/mouse_fixture.h"
#include "support/engine_install.h"
#include "support/fakes/fake_modules.h"

namespace {

TEST(MouseSurfaces, RaysAgainstPlanesAndSpheres) {
  const KtDouble o[3] = {0, 0, 10}, down[3] = {0, 0, -2};
  const KtFloat origin[3] = {0, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  KtDouble t = 0;
  ASSERT_EQ(sn_mouse_ray_plane(o, down, origin, z, &t), KI_STATUS_OK);
  EXPECT_DOUBLE_EQ(t, 5.0) << "in units of the direction's length";
  EXPECT_EQ(sn_mouse_ray_plane(o, down, origin, x, &t), KI_STATUS_FAIL) << "parallel: a miss";
  ASSERT_EQ(sn_mouse_ray_sphere(o, down, origin, 3.0, &t), KI_STATUS_OK);
  EXPECT_DOUBLE_EQ(t, 3.5) << "outside: the near side, z = 3";
  const KtDouble inside[3] = {0, 0, 1};
  ASSERT_EQ(sn_mouse_ray_sphere(inside, down, origin, 3.0, &t), KI_STATUS_OK);
  EXPECT_DOUBLE_EQ(t, 2.0) << "inside: the far side, z = -3";
  const KtDouble beside[3] = {5, 0, 10};
  EXPECT_EQ(sn_mouse_ray_sphere(beside, down, origin, 3.0, &t), KI_STATUS_FAIL);
  const KtDouble grazing[3] = {3, 0, 10};
  ASSERT_EQ(sn_mouse_ray_sphere(grazing, down, origin, 3.0, &t), KI_STATUS_OK);
  EXPECT_DOUBLE_EQ(t, 5.0) << "a tangent meets the sphere once";
}

TEST(MouseSurfaces, ASphereStepTurnsAboutTheNorthAxisAndClampsAtThePoles) {
  const KtFloat c[3] = {1, 2, 3}, north[3] = {0, 0, 1};
  const KtDouble equator[3] = {3, 2, 3};
  KtDouble out[3];
  sn_mouse_sphere_move(c, north, 2.0, equator, 0.5, 0.0, out);  // half a turn across: phi = -pi/2
  EXPECT_NEAR(std::hypot(out[0] - 1, out[1] - 2), 2.0, 1e-9);
  EXPECT_NEAR(out[2], 3.0, 1e-9) << "on the equator still";
  EXPECT_NEAR((out[0] - 1) * 2 + (out[1] - 2) * 0, 0.0, 1e-9) << "a quarter turn about north";
  // The polar angle grows by -dv·pi/2: a long step down (image y) reaches the north pole and stops there.
  sn_mouse_sphere_move(c, north, 2.0, equator, 0.0, 5.0, out);
  EXPECT_NEAR(out[2], 5.0, 1e-9);
  sn_mouse_sphere_move(c, north, 2.0, equator, 0.0, -5.0, out);  // and up, the south pole
  EXPECT_NEAR(out[2], 1.0, 1e-9);
  const KtDouble pole[3] = {1, 2, 5};
  sn_mouse_sphere_move(c, north, 2.0, pole, 0.0, -1.0, out);     // from the pole itself: still moves
  EXPECT_NEAR(out[2], 3.0, 1e-9) << "a quarter of a turn from the pole";
  EXPECT_NEAR(std::hypot(out[0] - 1, out[1] - 2), 2.0, 1e-9);
}

TEST(MouseSurfaces, AnAreaLightsSizeFollowsTheHitAlongItsControlPointAndStopsAt179) {
  const KtDouble target[3] = {1, 1, 1};
  const KtFloat offset[3] = {2, 0, 0};
  const struct {
    KtDouble hit[3], factor, value;
  } cases[] = {
      {{4, 1, 1}, 1.5, 3 * 2 * 1.5 / 4},  // (h - t)·offset = 6, over |offset|² = 4
      {{4, 9, -3}, 1.5, 2.25},            // only the part along the offset counts
      {{-2, 1, 1}, 1.5, 2.25},            // the other side: its size, not a negative one
      {{1000, 1, 1}, 1.5, 179},           // at most 179
      {{1, 1, 1}, 1.5, 0},
  };
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(sn_mouse_area_light_value(c.hit, target, offset, c.factor), c.value);
  const KtFloat none[3] = {0, 0, 0};
  EXPECT_EQ(sn_mouse_area_light_value(cases[0].hit, target, none, 1.0), 0.0) << "no offset: no size";
}

class MouseManipulation : public velum_test::MouseTest {
 protected:
  void SetUp() override {
    MouseTest::SetUp();
    const KtFloat b[6] = {-1, 1, -1, 1, -1, 1};
    std::copy(b, b + 6, record->bounds);
  }
  void TearDown() override {
    if (prim) KiPrimitiveDestroy(prim);
    MouseTest::TearDown();
  }
  void SelectPrimitive() {
    const KtNat32 bounds[] = {KI_PROP_PRIM_BOUNDS};
    prim = KiPrimitiveCreate(KiContentsMatch(1, bounds), KI_PRIM_KIND_MESH);
    ASSERT_NE(prim, nullptr);
    mouse->selected_primitive = prim;
  }
  void Axis(KtDouble px, KtDouble py, KtDouble pz, KtDouble dx, KtDouble dy, KtDouble dz) {
    const KtDouble p[3] = {px, py, pz}, d[3] = {dx, dy, dz};
    ASSERT_EQ(kv_sn_mouse_set_axis(mouse, 0, p, 0, d), KI_STATUS_OK);
  }
  void Moved(KtFloat x, KtFloat y, KtFloat z, KtFloat out[3]) {
    const KtFloat in[3] = {x, y, z};
    KtTransform t = KiPrimitiveGetTransform(prim);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(KiTransformPoint(out, in, t), KI_STATUS_OK);
  }
  KtPrim prim = nullptr;
};

TEST_F(MouseManipulation, SettingsTakeKindsAsNumbersAndValuesApart) {
  const KtDouble p[3] = {1, 2, 3}, d[3] = {0, 1, 0};
  ASSERT_EQ(kv_sn_mouse_set_work_surface(mouse, KV_SN_SURFACE_SPHERE, 0, p, 0, d, 4.0), KI_STATUS_OK);
  EXPECT_TRUE(mouse->state_flags & KV_SN_MOUSE_SURFACE_VALID) << "explicit and sized: valid at once";
  EXPECT_EQ(mouse->work_surface.geometry.kinds, 10u | 13u << 8);
  EXPECT_EQ(mouse->work_surface.type_parameter, 2u | 255u << 8);
  EXPECT_FLOAT_EQ(mouse->work_surface.radius, 4.0f);
  ASSERT_EQ(kv_sn_mouse_set_work_surface(mouse, KV_SN_SURFACE_SPHERE, 6, nullptr, 8, nullptr, -1.0), KI_STATUS_OK);
  EXPECT_FALSE(mouse->state_flags & KV_SN_MOUSE_SURFACE_VALID) << "resolved at the next start";
  EXPECT_EQ(mouse->work_surface.type_parameter, 2u | 1u << 8) << "-1: sized by the entity";
  EXPECT_FLOAT_EQ(mouse->work_surface.radius, 0.0f);
  // Kinds past their tables are no addresses.
  EXPECT_EQ(kv_sn_mouse_set_work_surface(mouse, 1, 10, nullptr, 1, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_mouse_set_axis(mouse, 1, nullptr, 13, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_mouse_set_work_surface(mouse, 3, 1, nullptr, 1, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  // Through the session view: a small word is a kind, anything else three doubles.
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_AXIS, reinterpret_cast<void *>(uintptr_t{1}), d), KI_STATUS_OK);
  EXPECT_EQ(mouse->axis.kinds, 1u | 13u << 8);
  EXPECT_FLOAT_EQ(mouse->axis.direction[1], 1.0f);
  EXPECT_EQ(KiEntityAction(view, KI_SESSION_VIEW_ACTION_WORK_SURFACE, KtNat32{1}, p, reinterpret_cast<void *>(uintptr_t{3})),
            KI_STATUS_OK);
  EXPECT_EQ(mouse->work_surface.geometry.kinds, 10u | 3u << 8);
  EXPECT_FLOAT_EQ(mouse->work_surface.geometry.point[2], 3.0f);
}

TEST_F(MouseManipulation, KindsResolveFromTheView) {
  mouse->view = camera;
  KtMouseGeometry g{};
  g.kinds = 3u | 4u << 8;  // the near-plane centre, the view-plane normal
  ASSERT_EQ(sn_mouse_make_axis(mouse, &g), KI_STATUS_OK);
  EXPECT_NEAR(g.point[0], 0.0f, 1e-5);
  EXPECT_NEAR(g.point[1], 0.0f, 1e-5);
  EXPECT_LT(g.point[2], 10.0f) << "in front of the eye";
  EXPECT_NEAR(std::fabs(g.direction[2]), 1.0f, 1e-6) << "along the line of sight";
  g.kinds = 1u | 11u << 8;  // the origin, the axis nearest up
  ASSERT_EQ(sn_mouse_make_axis(mouse, &g), KI_STATUS_OK);
  EXPECT_EQ(g.point[0], 0.0f);
  EXPECT_EQ(g.direction[1], 1.0f);
  g.kinds = 9u | 1u << 8;
  EXPECT_EQ(sn_mouse_make_axis(mouse, &g), KI_STATUS_FAIL) << "no current intersection";
  g.kinds = 6u | 1u << 8;
  EXPECT_TRUE(KI_FAILED(sn_mouse_make_axis(mouse, &g))) << "no selected entity";
}

TEST_F(MouseManipulation, ThePixelRayStartsOnTheNearPlaneAndRunsThroughThePixel) {
  KtDouble o[3], d[3];
  // The image centre: pixel (99.5, 49.5) puts the ray's sample at (100, 50).
  ASSERT_EQ(sn_mouse_pixel_ray(camera, 99.5, 49.5, o, d), KI_STATUS_OK);
  EXPECT_NEAR(o[0], 0.0, 1e-5);
  EXPECT_NEAR(o[1], 0.0, 1e-5);
  EXPECT_NEAR(d[2], -1.0, 1e-6) << "a unit direction along the line of sight";
  KtDouble near = 0, far = 0;
  ASSERT_EQ(KiViewGetClipping(camera, &near, &far), KI_STATUS_OK);
  EXPECT_NEAR(o[2], 10.0 - near, 1e-4) << "on the near plane";
  // The right edge of a 45-degree view across the height of a 2:1 image.
  ASSERT_EQ(sn_mouse_pixel_ray(camera, 199.5, 49.5, o, d), KI_STATUS_OK);
  const KtDouble half_width = 2 * std::tan(22.5 * M_PI / 180);  // per unit depth
  EXPECT_NEAR(d[0] / -d[2], half_width, 1e-4);
  EXPECT_NEAR(d[1], 0.0, 1e-6);
  EXPECT_NEAR(o[0] / (10.0 - o[2]), half_width, 1e-4) << "the origin is on the same ray";
}

TEST_F(MouseManipulation, NothingSelectedRefusesTheManipulations) {
  for (KtNat32 action : {KV_SN_MOUSE_SCALE, KV_SN_MOUSE_TRANSLATE, KV_SN_MOUSE_ROTATE, KV_SN_MOUSE_MOVE_ENTITY}) {
    ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, action), KI_STATUS_OK);
    ASSERT_EQ(Event(100, 50, 3), KI_STATUS_OK);
    EXPECT_EQ(Event(110, 50, 5), KI_STATUS_BAD_ARGUMENT) << action;
    ASSERT_EQ(Event(110, 50, 0x20), KI_STATUS_OK);
  }
}

TEST_F(MouseManipulation, ATranslateDragMovesByTheModelSizeAlongTheAxisPerImageWidth) {
  SelectPrimitive();
  Axis(0, 0, 0, 1, 0, 0);
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_TRANSLATE), KI_STATUS_OK);
  Drag(100, 50, {{20, 0}});  // a tenth of the width, rightwards along +x: 0.1 of the size 2
  KtFloat p[3];
  Moved(0, 0, 0, p);
  EXPECT_NEAR(p[0], 0.2f, 1e-5);
  EXPECT_NEAR(p[1], 0.0f, 1e-6);
  Drag(100, 50, {{-20, 0}});  // and back
  Moved(0, 0, 0, p);
  EXPECT_NEAR(p[0], 0.0f, 1e-5);
}

TEST_F(MouseManipulation, ARotationKeepsTheAxisPointsFixed) {
  SelectPrimitive();
  Axis(1, 0, 0, 0, 0, 1);
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_ROTATE), KI_STATUS_OK);
  Drag(100, 50, {{50, 0}});  // a quarter of the width: 45 degrees
  KtFloat p[3];
  for (KtFloat z : {0.0f, 5.0f}) {
    Moved(1, 0, z, p);
    EXPECT_NEAR(p[0], 1.0f, 1e-5);
    EXPECT_NEAR(p[1], 0.0f, 1e-5);
    EXPECT_NEAR(p[2], z, 1e-5);
  }
  Moved(2, 0, 0, p);  // a point one unit off the axis turns by 45 degrees about it
  EXPECT_NEAR(std::hypot(p[0] - 1, p[1]), 1.0, 1e-5);
  EXPECT_NEAR(std::fabs(std::atan2(p[1], p[0] - 1)) * 180 / M_PI, 45.0, 1e-3);
}

TEST_F(MouseManipulation, AScaleDragScalesAboutTheAxisPoint) {
  SelectPrimitive();
  Axis(1, 1, 0, 0, 0, 1);
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_SCALE), KI_STATUS_OK);
  Drag(100, 20, {{0, 50}});  // half the height downwards: factor 0.5
  KtFloat p[3];
  Moved(1, 1, 0, p);
  EXPECT_NEAR(p[0], 1.0f, 1e-5);
  Moved(3, 1, 0, p);
  EXPECT_NEAR(p[0], 2.0f, 1e-5);
  // m = 1 downwards gives factor 0, which the scale refuses: nothing changes.
  ASSERT_EQ(Event(100, 0, 3), KI_STATUS_OK);
  EXPECT_TRUE(KI_FAILED(Event(100, 100, 5)));
  Moved(3, 1, 0, p);
  EXPECT_NEAR(p[0], 2.0f, 1e-5);
}

TEST_F(MouseManipulation, ARotationComesAfterAPrimitivesOwnTransform) {
  SelectPrimitive();
  KtTransform own = KiTransformCreate();
  ASSERT_NE(own, nullptr);
  const KtDouble by[3] = {5, 0, 0};
  ASSERT_EQ(KiTransformTranslate(own, by), KI_STATUS_OK);
  ASSERT_EQ(KiPrimitiveSetTransform(prim, own), KI_STATUS_OK);
  KiTransformDestroy(own);
  Axis(0, 0, 0, 0, 0, 1);
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_ROTATE), KI_STATUS_OK);
  Drag(100, 50, {{50, 0}});  // 45 degrees about z through the origin
  KtFloat p[3];
  Moved(0, 0, 0, p);  // moved to (5, 0, 0) first, then turned: not left at (5, 0, 0)
  EXPECT_NEAR(std::hypot(p[0], p[1]), 5.0, 1e-4);
  EXPECT_NEAR(std::fabs(std::atan2(p[1], p[0])) * 180 / M_PI, 45.0, 1e-3);
}

// While groups hold no transform of their own (the transforms module's
// switch is off), a transformed group still gets one, and the switch is
// put back.
TEST_F(MouseManipulation, AGroupIsTransformedAsOne) {
  SelectPrimitive();
  KtPrimRef members = KiPrimitiveReferenceCreate(prim);
  KtPrim group = KiPrimitiveCreateGroup(members);
  KiPrimitiveReferenceDestroy(members, 0);
  ASSERT_NE(group, nullptr);
  KtData allowed{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &allowed), KI_STATUS_OK);
  ASSERT_FALSE(allowed.value.boolean);
  mouse->selected_primitive = group;
  Axis(0, 0, 0, 1, 0, 0);
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_TRANSLATE), KI_STATUS_OK);
  Drag(100, 50, {{20, 0}});
  KtTransform t = KiPrimitiveGetTransform(group);
  ASSERT_NE(t, nullptr) << "the group's own";
  const KtFloat origin[3] = {0, 0, 0};
  KtFloat p[3];
  ASSERT_EQ(KiTransformPoint(p, origin, t), KI_STATUS_OK);
  EXPECT_NEAR(p[0], 0.2f, 1e-5);
  EXPECT_EQ(KiPrimitiveGetTransform(prim), nullptr) << "not its members'";
  ASSERT_EQ(KiControlGet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &allowed), KI_STATUS_OK);
  EXPECT_FALSE(allowed.value.boolean) << "the switch is put back";
  mouse->selected_primitive = nullptr;
  KiPrimitiveDestroy(group);
}

// The real-time renderer keeps its own copy of each primitive: a stand-in
// in its place is told of a primitive the mouse moved, with the transform bit.
std::vector<std::pair<KtPrim, KtNat32>> g_invalidated;
KtStatus RendererReady() noexcept { return KI_STATUS_OK; }
KtStatus RecordInvalidate(KtPrim p, KtNat32 bits) noexcept {
  g_invalidated.emplace_back(p, bits);
  return KI_STATUS_OK;
}

TEST(MouseTransformPrim, TheRealTimeRendererIsToldOfAMovedPrimitive) {
  using OpenGL = fake_modules::FakeModule<KI_MODULE_REALTIME>;
  OpenGL::Reset();
  g_invalidated.clear();
  OpenGL::Record().call_backs[KI_CALL_BACK_OPENGL_INITIALISE] = reinterpret_cast<void *>(&RendererReady);
  OpenGL::Record().call_backs[KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE] = reinterpret_cast<void *>(&RecordInvalidate);
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(OpenGL::Entry), 0u);
  ASSERT_EQ(velum_test::InstallEngineModulesExcept({KI_MODULE_REALTIME, KI_MODULE_SCENE_GRAPH}), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  const KtNat32 bounds[] = {KI_PROP_PRIM_BOUNDS};
  KtPrim prim = KiPrimitiveCreate(KiContentsMatch(1, bounds), KI_PRIM_KIND_MESH);
  ASSERT_NE(prim, nullptr);
  KtTransform t = KiTransformCreate();
  const KtDouble by[3] = {1, 2, 3};
  ASSERT_EQ(KiTransformTranslate(t, by), KI_STATUS_OK);
  EXPECT_EQ(sn_mouse_transform_prim(nullptr, prim, t), KI_STATUS_OK);
  EXPECT_NE(KiPrimitiveGetTransform(prim), nullptr);
  EXPECT_EQ(g_invalidated, (std::vector<std::pair<KtPrim, KtNat32>>{{prim, 4u}}));
  KiTransformDestroy(t);
  KiPrimitiveDestroy(prim);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

}  // namespace
