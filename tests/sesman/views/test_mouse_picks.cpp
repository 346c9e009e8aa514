// Picking under the pointer of a session view on real geometry: a session
// holding a 8 x 8 quad in the plane z = 0 seen from (0, 0, 10) through a
// 45-degree pinhole. The session view's pick action casts the pointer ray
// inside a picking update; the hit is checked against the ray and plane
// worked out here from the camera's own numbers. Also the selection
// context's kinds and refusals, the completion of pick flags, the light
// probe's refusal without a radiosity solution, and a manipulation start
// that never destroys a scene entity.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/allocation_failure.h"

namespace {

using velum_test::AllocationSweepRun;
using velum_test::ForEachAllocationFailure;

constexpr KtNat32 kW = 64, kH = 48;
constexpr KtNat32 kRayNearest = 0x10004u, kComplete = 0x2u;

class MousePicks : public update_test::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (HasFatalFailure()) return;
    quad = Square(0);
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
  // The 8 x 8 square in the plane z, facing +z.
  static KtPrim Square(KtFloat z) {
    const KtFloat points[12] = {-4, -4, z, 4, -4, z, 4, 4, z, -4, 4, z};
    const KtNat32 sizes[1] = {4}, corners[4] = {0, 1, 2, 3}, ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(points);
    return KiPrimitiveCreateMesh(1, nullptr, sizes, corners, 1, ids, &cell);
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

// What a pick casts at: four squares stacked under the pointer, one in each
// of the view's lists (its geometry, the scenery, the light geometry and
// the list of the lights' class), and a ray through them all while the
// pick's lists are the input list. Afterwards the input list, the scene
// bounds and every list of the view are as they were; a pick's set that
// cannot be made (each allocation refused in turn) changes nothing.
class PickLists : public MousePicks {
 protected:
  void SetUp() override {
    MousePicks::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 4; ++i) {
      squares[i] = Square(KtFloat(i));
      ASSERT_NE(squares[i], nullptr);
      lists[i] = KiPrimitiveReferenceCreate(squares[i]);
      ASSERT_NE(lists[i], nullptr);
    }
    lights = reinterpret_cast<uintptr_t>(KiMaskFlagOperation(reinterpret_cast<_KtMask *>(KI_MASK_NONE), KI_MASK_ADD, 7u));
    class_slot = kv_sn_plist_convert_index_to_id(KI_ENTITY_TYPE_LIGHT);
    ASSERT_GE(class_slot, 5u);
    ASSERT_LE(class_slot, v_->prim_lists.count);
    ASSERT_EQ(v_->prim_lists.slot0, nullptr);
    v_->prim_lists.slot0 = lists[0];
    v_->prim_lists.slots[0] = lists[1];             // slot 1, the scenery
    v_->prim_lists.slots[1] = lists[2];             // slot 2, the light geometry
    v_->prim_lists.slots[class_slot - 1] = lists[3];  // the lights' class
    before = KiPrimitiveReferenceCreate(quad);
    ASSERT_EQ(KiPrimitiveListSet(before), 0u);
    ASSERT_EQ(KiBoundsSet(kBounds), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(before, 0);
    if (v_) {
      v_->prim_lists.slot0 = nullptr;
      std::fill_n(v_->prim_lists.slots, v_->prim_lists.count, nullptr);
    }
    for (KtPrimRef l : lists) KiPrimitiveReferenceDestroy(l, 1);
    MousePicks::TearDown();
  }
  // Which squares the ray down through (0.5, 0.5) meets.
  std::vector<int> Met() {
    const KtDouble o[3] = {0.5, 0.5, 10}, d[3] = {0, 0, -1};
    _gref *hits = nullptr;
    EXPECT_EQ(KiIntersectionPickRay(o, d, nullptr, &hits), 0u);
    std::vector<int> met;
    for (_gref *g = hits; g; g = g->next == hits ? nullptr : g->next) {
      const KtPrim p = static_cast<KtIntersection *>(g->item)->primitive;
      met.push_back(int(std::find(std::begin(squares), std::end(squares), p) - std::begin(squares)));
    }
    KiIntersectionReferenceDestroy(hits, 1);
    std::sort(met.begin(), met.end());
    return met;
  }
  // Everything as SetUp left it: each list a ring of its one node.
  void ExpectUntouched(const char *when) {
    EXPECT_EQ(KiPrimitiveListGet(), before) << when;
    KtFloat b[6];
    ASSERT_EQ(KiBoundsGet(b), 0u);
    EXPECT_TRUE(std::equal(b, b + 6, kBounds)) << when << ": the scene bounds";
    void *const held[4] = {v_->prim_lists.slot0, v_->prim_lists.slots[0], v_->prim_lists.slots[1],
                           v_->prim_lists.slots[class_slot - 1]};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(held[i], lists[i]) << when << ": list " << i;
      EXPECT_EQ(lists[i]->next, lists[i]) << when << ": list " << i << " is one node again";
      EXPECT_EQ(lists[i]->primitive, squares[i]) << when;
    }
  }
  static constexpr KtFloat kBounds[6] = {-7, 7, -6, 6, -5, 5};
  KtPrim squares[4] = {};
  KtPrimRef lists[4] = {};
  KtPrimRef before = nullptr;
  uintptr_t lights = 0;
  KtNat32 class_slot = 0;
};

TEST_F(PickLists, APickCastsAtTheListsItsFlagsNameAndGivesThemBack) {
  const struct {
    KtNat32 flags;
    bool light_context;
    std::vector<int> met;
  } cases[] = {
      {0x0u, false, {0}},            // the scene's geometry alone
      {0x8u, false, {}},             // left out: nothing
      {0x20000u, false, {0, 1}},     // with the scenery
      {0x40000u, false, {0, 2}},     // with the light geometry
      {0x60008u, false, {1, 2}},     // both, without the scene
      {0x8u, true, {3}},             // the lights' class list of the context
      {0x60000u, true, {0, 1, 2, 3}},
  };
  for (const auto &c : cases) {
    mouse->context_mask = reinterpret_cast<_KtMask *>(c.light_context ? lights : KI_MASK_NONE);
    KvSnPickLists pick;
    ASSERT_EQ(sn_mouse_pick_lists_begin(mouse, c.flags, &pick), KI_STATUS_OK) << std::hex << c.flags;
    EXPECT_EQ(Met(), c.met) << std::hex << c.flags << (c.light_context ? " lights" : "");
    KtFloat b[6];
    ASSERT_EQ(KiBoundsGet(b), 0u);
    EXPECT_TRUE(std::equal(b, b + 6, kBounds)) << "the bounds are kept across the change of input list";
    EXPECT_EQ(sn_mouse_pick_lists_end(mouse, &pick), KI_STATUS_OK);
    ExpectUntouched("after the pick");
  }
}

TEST_F(PickLists, APickSetThatCannotBeMadeChangesNothing) {
  mouse->context_mask = reinterpret_cast<_KtMask *>(lights);
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KvSnPickLists pick;
    const KtStatus s = run.Armed([&] { return sn_mouse_pick_lists_begin(mouse, 0x60000u, &pick); });
    if (KI_FAILED(s)) {
      ExpectUntouched("after a refused allocation");
      return;
    }
    EXPECT_EQ(Met(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(sn_mouse_pick_lists_end(mouse, &pick), KI_STATUS_OK);
    ExpectUntouched("after the pick");
  });
  EXPECT_GE(points, 4u) << "the slots and three copies";
}

// The flags reach a real pick: with the scene's list left out (0x8) the
// session's quad under the pointer is not hit, and the next pick finds it.
TEST_F(MousePicks, APickThatLeavesTheSceneOutMissesItsGeometry) {
  ASSERT_EQ(Pick(32, 24, kRayNearest | kComplete), KI_STATUS_OK);  // the pointer over the quad
  ASSERT_NE(mouse->intersection, nullptr);
  EXPECT_EQ(sn_mouse_pick(mouse, kRayNearest | kComplete | 0x8u, false, nullptr), 0u);
  EXPECT_EQ(mouse->intersection, nullptr);
  EXPECT_EQ(sn_mouse_pick(mouse, kRayNearest | kComplete, false, nullptr), 1u);
  ASSERT_NE(mouse->intersection, nullptr);
  EXPECT_EQ(mouse->intersection->primitive, quad);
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
