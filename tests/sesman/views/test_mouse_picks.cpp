// Picking under the pointer of a session view on real geometry: a session
// holding a 8 x 8 quad in the plane z = 0 seen from (0, 0, 10) through a
// 45-degree pinhole. The session view's pick action casts the pointer ray
// inside a picking update; the hit is checked against the ray and plane
// worked out here from the camera's own numbers. Also the selection
// context's kinds and refusals, the completion of pick flags, the light
// probe's refusal without a radiosity solution, and a manipulation start
// that never destroys a scene entity.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/select.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "sesman/views/mouse/mouse.h"
#include "sesman/views/update_fixture.h"

namespace {

constexpr KtNat32 kW = 64, kH = 48;
constexpr KtNat32 kRayNearest = 0x10004u, kComplete = 0x2u;

class MousePicks : public update_test::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (HasFatalFailure()) return;
    const KtFloat points[12] = {-4, -4, 0, 4, -4, 0, 4, 4, 0, -4, 4, 0};
    const KtNat32 sizes[1] = {4}, corners[4] = {0, 1, 2, 3}, ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(points);
    quad = KiPrimitiveCreateMesh(1, nullptr, sizes, corners, 1, ids, &cell);
    ASSERT_NE(quad, nullptr);
    ASSERT_EQ(KiEntityAction(session_, KI_SESSION_ACTION_TAKE_PRIMITIVES, KtNat32{4}, KtNat32{0},
                             KiPrimitiveReferenceCreate(quad)),
              0u);
    camera = KiViewCreate();
    ASSERT_NE(camera, nullptr);
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(camera, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
    ASSERT_EQ(KiViewSetResolution(camera, kW, kH, 1.0), 0u);
    // A view of the session through the camera, in place of the fixture's.
    ASSERT_EQ(KiEntityDestroy(view_), KI_STATUS_OK);
    view_ = KiEntityCreateSessionView("v", session_, reinterpret_cast<uintptr_t>(driver_), nullptr, camera);
    ASSERT_NE(view_, nullptr);
    v_ = sn_session_view_get(view_);
    ASSERT_NE(v_, nullptr);
    v_->update_method = &v_->std_method;
    v_->width = v_->effective_width = kW;
    v_->height = v_->effective_height = kH;
    mouse = kv_sn_mouse_of(v_);
    ASSERT_NE(mouse, nullptr);
  }
  // Where the ray through the centre of pixel (x, y) meets z = 0: the image's
  // smaller side spans the field of view, rows run downwards.
  static void OnPlane(KtInt32 x, KtInt32 y, KtDouble out[2]) {
    const KtDouble half = 10 * std::tan(22.5 * M_PI / 180) / (kH / 2.0);  // world units per pixel at z = 0
    out[0] = (x + 0.5 - kW / 2.0) * half;
    out[1] = (kH / 2.0 - (y + 0.5)) * half;
  }
  KtStatus Pick(KtInt32 x, KtInt32 y, KtNat32 flags) {
    return KiEntityAction(view_, KI_SESSION_VIEW_ACTION_PICK, x, y, flags);
  }
  KtPrim quad = nullptr;
  void TearDown() override {
    UpdateTest::TearDown();
    if (camera) KiViewDestroy(camera);
  }
  KtView camera = nullptr;
  KtMouseRecord *mouse = nullptr;
};

TEST_F(MousePicks, TheViewsPickActionHitsTheQuadWhereThePointerRayMeetsItsPlane) {
  const KtNat32 click = kv_sn_mouse_get_action(mouse, KV_SN_MOUSE_SLOT_CLICK, nullptr);
  mouse->pick_flags = 0x30000u;
  for (auto [x, y] : {std::pair{32, 24}, {40, 10}, {20, 37}}) {
    const int notes = update_test::g_notes.Count(508);
    ASSERT_EQ(Pick(x, y, kRayNearest | kComplete), KI_STATUS_OK);
    ASSERT_NE(mouse->intersection, nullptr) << x << "," << y;
    KtDouble expected[2];
    OnPlane(x, y, expected);
    EXPECT_NEAR(mouse->intersection->point[0], expected[0], 1e-4);
    EXPECT_NEAR(mouse->intersection->point[1], expected[1], 1e-4);
    EXPECT_NEAR(mouse->intersection->point[2], 0.0, 1e-5);
    EXPECT_EQ(mouse->intersection->primitive, quad);
    EXPECT_EQ(update_test::g_notes.Count(508), notes + 1) << "a pick point tells the application";
  }
  EXPECT_EQ(kv_sn_mouse_get_action(mouse, KV_SN_MOUSE_SLOT_CLICK, nullptr), click) << "the click slot is given back";
  EXPECT_EQ(mouse->pick_flags, 0x30000u) << "and the default flags";
  // Beside the quad (its corner pixel sees past x = -4): nothing.
  ASSERT_EQ(Pick(1, 1, kRayNearest | kComplete), KI_STATUS_OK);
  EXPECT_EQ(mouse->intersection, nullptr);
}

TEST_F(MousePicks, APixelPickOfPrimitivesEditsTheViewsSelection) {
  mouse->pick_flags = 0x100000u;  // nothing of the defaults is a pixel pick's business but their operation
  ASSERT_EQ(Pick(32, 24, 0x1u), KI_STATUS_OK);
  auto *selection = static_cast<KtPrimRef>(v_->selection);
  ASSERT_NE(selection, nullptr);
  std::vector<KtPrim> members;
  KtPrimRef n = selection;
  do {
    members.push_back(n->primitive);
    n = n->next;
  } while (n != selection);
  EXPECT_EQ(members, std::vector<KtPrim>{quad}) << "the nearest primitive alone";
}

TEST_F(MousePicks, TheSelectionContextTakesItsKindsAndRefusesBadOnes) {
  KtData slot{};  // the session's current scene: its slot is the scene type
  ASSERT_EQ(KiEntityGetVariable(session_, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_SCENE, &slot), 0u);
  const auto scene = static_cast<KtEntity>(slot.value.ptr);
  ASSERT_NE(scene, nullptr);
  const auto mask = reinterpret_cast<uintptr_t>(KiMaskFlagOperation(reinterpret_cast<_KtMask *>(KI_MASK_NONE), KI_MASK_ADD, 7u));
  const struct {
    KtNat32 kind;
    uintptr_t value;
    KtStatus status;
    KtEntity selected;
  } cases[] = {
      {0, reinterpret_cast<uintptr_t>(session_), KI_STATUS_OK, session_},
      {4, mask, KI_STATUS_OK, session_},   // after kind 0 the selection stands
      {2, mask, KI_STATUS_OK, nullptr},    // cleared
      {3, KI_ENTITY_TYPE_SCENE, KI_STATUS_OK, scene},
      {3, 0, KI_STATUS_BAD_ARGUMENT, nullptr},
      {3, KI_ENTITY_TYPE_LIGHT, KI_STATUS_BAD_ARGUMENT, nullptr},  // an empty slot
      {1, 0, KI_STATUS_BAD_ARGUMENT, nullptr},
      {7, 0, KI_STATUS_BAD_ARGUMENT, nullptr},
      {6, 0, KI_STATUS_OK, nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(KiEntityAction(view_, KI_SESSION_VIEW_ACTION_SET_CONTEXT, c.kind, reinterpret_cast<void *>(c.value)),
              c.status)
        << c.kind;
    EXPECT_EQ(mouse->selected_entity, c.selected) << c.kind;
    EXPECT_EQ(mouse->mouse_entity != nullptr, c.selected != nullptr) << "the mouse entity follows the selection";
    if (KI_FAILED(c.status)) {
      EXPECT_EQ(mouse->context_kind, 0u);
    }
  }
}

TEST_F(MousePicks, PickFlagsTakeTheViewsHighBitsUnlessComplete) {
  mouse->pick_flags = 0x00A0FFFFu;
  mouse->context_mask = KiMaskFlagOperation(reinterpret_cast<_KtMask *>(KI_MASK_NONE), KI_MASK_ADD, 7u);  // lights only
  const struct {
    KtNat32 in, out;
  } cases[] = {
      {0x1u, 0x00A00001u},
      {0x400000u, 0x00E40000u},             // entity pick: lights' list added
      {0x2u, 0x2u},                         // complete: nothing merged
      {0x460002u, 0x440002u | 0x8u},        // complete entity pick: scenery off, no scene list
  };
  for (const auto &c : cases) EXPECT_EQ(sn_mouse_complete_flags(mouse, c.in), c.out) << std::hex << c.in;
}

TEST_F(MousePicks, TheIrradianceProbeNeedsARadiositySolutionEvenForDirectLight) {
  const KtDouble point[3] = {0, 0, 0}, normal[3] = {0, 0, 1};
  KtData value = kv_cell_nat32(77);
  EXPECT_EQ(KiEntityAction(view_, KI_SESSION_VIEW_ACTION_IRRADIANCE, point, normal, KI_SELECT_PROBE_DIRECT, &value),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(value.type, KtNat32(KI_TYPE_NAT32)) << "nothing stored";
}

TEST_F(MousePicks, StartingAManipulationInKindsTwoAndThreeNeverDestroysASceneEntity) {
  KtData slot{};
  ASSERT_EQ(KiEntityGetVariable(session_, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_SCENE, &slot), 0u);
  const auto scene = static_cast<KtEntity>(slot.value.ptr);
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_ROTATE), KI_STATUS_OK);
  const auto mask = reinterpret_cast<uintptr_t>(KiMaskFlagOperation(reinterpret_cast<_KtMask *>(KI_MASK_NONE), KI_MASK_ADD, 7u));
  for (auto [kind, value] : {std::pair{KtNat32{2}, mask}, {KtNat32{3}, uintptr_t{KI_ENTITY_TYPE_SCENE}}}) {
    ASSERT_EQ(KiEntityAction(view_, KI_SESSION_VIEW_ACTION_SET_CONTEXT, kind, reinterpret_cast<void *>(value)),
              KI_STATUS_OK);
    // A press on the quad and a drag: the start picks under the pointer.
    KiEntityAction(view_, KI_SESSION_VIEW_ACTION_MOUSE_EVENT, 32, 24, KtNat32{3});
    KiEntityAction(view_, KI_SESSION_VIEW_ACTION_MOUSE_EVENT, 40, 24, KtNat32{5});
    KiEntityAction(view_, KI_SESSION_VIEW_ACTION_MOUSE_EVENT, 40, 24, KtNat32{0});
    KtData still{};
    ASSERT_EQ(KiEntityGetVariable(session_, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_SCENE, &still), 0u);
    EXPECT_EQ(still.value.ptr, scene) << "the session's scene lives on, kind " << kind;
    if (kind == 2) {
      EXPECT_EQ(mouse->mouse_entity, nullptr) << "the pick's own reference is given back";
      EXPECT_EQ(mouse->selected_entity, nullptr) << "and the selection cleared";
    } else {
      EXPECT_EQ(mouse->selected_entity, scene) << "the slot's entity is manipulated, not destroyed";
    }
    // The quad is still the session's: a pick still finds it.
    ASSERT_EQ(Pick(32, 24, kRayNearest | kComplete), KI_STATUS_OK);
    ASSERT_NE(mouse->intersection, nullptr) << kind;
    EXPECT_EQ(mouse->intersection->primitive, quad);
  }
}

}  // namespace
