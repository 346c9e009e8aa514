// Mouse navigation against closed forms: a drag across the image turns the
// orbit by its share of 180 degrees and keeps the target distance, dolly
// and zoom scale by 1 -/+ the drag's length, track slides the camera in
// the view plane, the drag rectangles and the sub image follow the press
// point and displacement.
#include <gtest/gtest.h>

#include <cmath>

#include "sesman/views/mouse_fixture.h"

namespace {

KtDouble Distance(const KtDouble a[3], const KtDouble b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

class MouseNavigation : public velum_test::MouseTest {
 protected:
  void Slot(KtNat32 action) { ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, action), KI_STATUS_OK); }
};

TEST_F(MouseNavigation, OrbitTurnsByTheDragsShareOfHalfATurnAndKeepsTheTargetDistance) {
  Slot(KV_SN_MOUSE_ORBIT);
  Drag(100, 50, {{50, 0}});  // a quarter of the width: 45 degrees
  KtDouble from[3], to[3];
  Eye(from, to);
  EXPECT_NEAR(Distance(from, to), 10.0, 1e-6);
  EXPECT_NEAR(std::atan2(std::fabs(from[0]), from[2]) * 180 / M_PI, 45.0, 1e-4);
  EXPECT_NEAR(from[1], 0.0, 1e-6);
  // Reversed, the same drag turns back.
  mouse->options = 0;
  kv_sn_mouse_module()->options = KV_SN_MOUSE_REVERSE_ORBIT;
  Drag(100, 50, {{50, 0}});
  Eye(from, to);
  EXPECT_NEAR(from[0], 0.0, 1e-5);
  EXPECT_NEAR(from[2], 10.0, 1e-5);
}

TEST_F(MouseNavigation, OrbitVerticalTurnsByTheDragsShareOfAQuarterTurn) {
  Slot(KV_SN_MOUSE_ORBIT);
  Drag(100, 50, {{0, -50}});  // half the height upwards: 45 degrees
  KtDouble from[3], to[3];
  Eye(from, to);
  EXPECT_NEAR(Distance(from, to), 10.0, 1e-6);
  EXPECT_NEAR(std::atan2(std::fabs(from[1]), from[2]) * 180 / M_PI, 45.0, 1e-4);
}

TEST_F(MouseNavigation, MoveScalesTheEyeDistanceAndIsCapped) {
  Slot(KV_SN_MOUSE_MOVE);
  const struct {
    KtInt32 dy;
    KtDouble distance;
  } cases[] = {{-50, 5.0}, {25, 5.0 * 1.25}, {-100, 5.0 * 1.25 * 0.2}, {100, 5.0 * 1.25 * 0.2 * 1.8}};
  for (const auto &c : cases) {
    Drag(100, 50, {{0, c.dy}});
    KtDouble from[3], to[3];
    Eye(from, to);
    EXPECT_NEAR(Distance(from, to), c.distance, 1e-6) << c.dy;
    EXPECT_NEAR(to[2], 0.0, 1e-9) << "the target stays";
    EXPECT_NEAR(from[0], 0.0, 1e-9) << "along the view direction";
  }
}

TEST_F(MouseNavigation, ZoomDividesTheScreenSizeByOnePlusTheDrag) {
  Look(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  Slot(KV_SN_MOUSE_ZOOM);
  KtDouble from[3], before = 0, after = 0;
  Eye(from, nullptr, &before);
  Drag(100, 50, {{0, -50}});  // m = 0.5 upwards: factor 1.5
  Eye(from, nullptr, &after);
  EXPECT_NEAR(after, before / 1.5, 1e-9);
  Drag(100, 50, {{0, 25}});   // m = 0.25 downwards: factor 0.75
  Eye(from, nullptr, &before);
  EXPECT_NEAR(before, after / 0.75, 1e-9);
}

TEST_F(MouseNavigation, TrackSlidesTheCameraByTheDragsShareOfTheImage) {
  Look(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  Slot(KV_SN_MOUSE_TRACK);
  KtDouble from[3], to[3];
  Eye(from, to);
  KtData spans{};
  ASSERT_EQ(KiViewEvaluate(camera) & 0x2u, 0u);
  ASSERT_EQ(KiViewGetParameter(camera, 14, &spans), KI_STATUS_OK);  // the world offsets across the image
  const KtFloat *a = static_cast<const KtFloat *>(spans.value.ptr);
  const KtDouble width = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  Drag(100, 50, {{20, 0}});  // a tenth of the image width
  KtDouble f2[3], t2[3];
  Eye(f2, t2);
  const KtDouble moved = f2[0] - from[0];
  EXPECT_NEAR(std::fabs(moved), 0.1 * width, 1e-6) << "a tenth of the image's world width";
  EXPECT_NEAR(width, 8.0, 1e-6) << "dimension 4 across the height of a 2:1 image";
  EXPECT_NEAR(t2[0] - to[0], moved, 1e-9) << "eye and target move together";
  EXPECT_NEAR(f2[2], from[2], 1e-9);
}

TEST_F(MouseNavigation, TrackToAPointMakesItTheTargetAlongTheViewPlane) {
  const KtDouble p[3] = {1.0, 2.0, -3.0};
  ASSERT_EQ(sn_mouse_track_to_point(camera, p), KI_STATUS_OK);
  KtDouble from[3], to[3];
  Eye(from, to);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(to[i], p[i], 1e-9);
  // The eye slid parallel to the view plane: same depth, shifted by (1, 2).
  EXPECT_NEAR(from[0], 1.0, 1e-9);
  EXPECT_NEAR(from[1], 2.0, 1e-9);
  EXPECT_NEAR(from[2], 10.0, 1e-9);
}

TEST_F(MouseNavigation, ContinuousActionsIgnoreTheStartingStep) {
  Slot(KV_SN_MOUSE_PAN);
  KtDouble from[3], to[3];
  Eye(from, to);
  ASSERT_EQ(Event(100, 50, 3), KI_STATUS_OK);
  ASSERT_EQ(Event(100, 50, 0), KI_STATUS_OK);
  KtDouble f2[3], t2[3];
  Eye(f2, t2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t2[i], to[i]);
}

TEST_F(MouseNavigation, DragRectangles) {
  const struct {
    KtInt32 press[2], drag[2];
    KtNat32 options;
    bool zoom_out;
    KtInt32 rect[4];
  } cases[] = {
      {{40, 20}, {60, 30}, 0, true, {40, 100, 20, 50}},          // half sizes of the drag about its middle
      {{40, 20}, {9, 30}, 0, true, {-56, 144, -15, 85}},         // 9 pixels or less: the whole image about the middle
      {{40, 20}, {-30, 40}, 0, false, {10, 40, 20, 60}},         // leftwards without the zoom-out rule
      {{100, 50}, {20, 10}, KV_SN_MOUSE_CENTRED, true, {80, 120, 40, 60}},
      {{100, 50}, {4, 10}, KV_SN_MOUSE_CENTRED, true, {0, 200, 0, 100}},
  };
  for (const auto &c : cases) {
    mouse->press[0] = c.press[0], mouse->press[1] = c.press[1];
    mouse->displacement[0] = c.drag[0], mouse->displacement[1] = c.drag[1];
    mouse->options = c.options;
    KtInt32 r[4];
    sn_mouse_drag_rectangle(mouse, c.zoom_out, r);
    EXPECT_EQ(std::vector<KtInt32>(r, r + 4), std::vector<KtInt32>(c.rect, c.rect + 4)) << c.drag[0];
  }
  // Leftwards with the zoom-out rule: larger than the image, k = (|d| / |image| + 1) / 2.
  mouse->press[0] = 100, mouse->press[1] = 50, mouse->displacement[0] = -100, mouse->displacement[1] = 50;
  mouse->options = 0;
  KtInt32 r[4];
  sn_mouse_drag_rectangle(mouse, true, r);
  const KtDouble k = (std::sqrt(100.0 * 100 + 50 * 50) / std::sqrt(200.0 * 200 + 100 * 100) + 1) * 0.5;
  EXPECT_EQ(r[0], KtInt32(50 - 200 * k));
  EXPECT_EQ(r[3], KtInt32(75 + 100 * k));
  EXPECT_GT(r[1] - r[0], 200);
}

TEST_F(MouseNavigation, SubImageFromADragAndOffByAClickOrASmallDrag) {
  Slot(KV_SN_MOUSE_SUB_IMAGE);
  Drag(20, 10, {{50, 30}});
  EXPECT_TRUE(record->view_int_flags & 0x20u);
  EXPECT_EQ(std::vector<KtNat32>(record->sub_image, record->sub_image + 4), (std::vector<KtNat32>{20, 70, 10, 40}));
  Drag(120, 80, {{-50, -30}});
  EXPECT_EQ(std::vector<KtNat32>(record->sub_image, record->sub_image + 4), (std::vector<KtNat32>{70, 120, 50, 80}));
  Drag(20, 10, {{50, 9}});
  EXPECT_FALSE(record->view_int_flags & 0x20u) << "9 pixels or less switches it off";
  Drag(20, 10, {{50, 30}});
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_CLICK, KV_SN_MOUSE_SUB_IMAGE), KI_STATUS_OK);
  ASSERT_EQ(Event(5, 5, 3), KI_STATUS_OK);
  ASSERT_EQ(Event(5, 5, 0), KI_STATUS_OK);
  EXPECT_FALSE(record->view_int_flags & 0x20u) << "a click switches it off";
}

TEST_F(MouseNavigation, ActionsOutsideAnEventAreRefused) {
  for (KtNat32 n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 12u, 13u, 14u, 15u, 16u, 17u, 21u, 22u})
    EXPECT_EQ(kv_sn_mouse_table_action(n)(view, 9, 1, 1), KI_STATUS_BAD_ARGUMENT) << n;
}

}  // namespace
