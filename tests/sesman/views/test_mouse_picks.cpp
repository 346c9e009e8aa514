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
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/entity_reference.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/sesman_light_ids.h"
#include "ki/shader.h"
#include "ki/select.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "sesman/types/scene/scene.h"
#include "sesman/views/mouse/mouse.h"
#include "sesman/views/update_fixture.h"
#include "support/allocation_failure.h"
#include "support/scene_parts.h"
#include "support/shader_prototypes.h"

namespace {

using velum_test::AllocationSweepRun;
using velum_test::ForEachAllocationFailure;

constexpr KtNat32 kW = 64, kH = 48;
constexpr KtNat32 kRayNearest = 0x10004u, kComplete = 0x2u, kIntoScene = 0x40030000u;
using D3 = std::array<KtDouble, 3>;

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
  KtStatus Event(KtInt32 x, KtInt32 y, KtNat32 flags) {
    return KiEntityAction(view_, KI_SESSION_VIEW_ACTION_MOUSE_EVENT, x, y, flags);
  }
  // A point light and a distant one (location and target); read once, as the session manager starts.
  void RegisterShaders() override {
    for (const char *name : {"point", "distant"}) {
      if (KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, name)) continue;
      std::vector<velum_test::PrototypeArgument> arguments = {{"intensity", kv_cell_float(1)},
                                                              {"colour", kv_cell(KI_TYPE_COLOUR)},
                                                              {"location", kv_cell(KI_TYPE_POINT)},
                                                              {"shadows", kv_cell_boolean(0)}};
      if (std::string(name) == "distant") arguments.push_back({"to", kv_cell(KI_TYPE_POINT)});
      ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_LIGHT, name, {0x5060300u, 0x8030300u}, arguments), 0u);
    }
  }
  // A light of the kind in the studio of the session's scene, at a world location (and target).
  KtEntity SceneLight(const char *kind, D3 location, const D3 *target = nullptr, bool fixed = true) {
    if (!studio) {
      KtData slot{};
      EXPECT_EQ(KiEntityGetVariable(session_, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_SCENE, &slot), 0u);
      const auto scene = static_cast<KtEntity>(slot.value.ptr);
      EXPECT_EQ(kv_sn_scene_get_entity(scene, KV_SN_SCENE_LIGHT_STUDIO, &studio), 0u);
      if (!studio) {
        studio = velum_test::SceneStudio();
        EXPECT_EQ(KiEntitySetEntity(scene, studio, nullptr, kIntoScene), 0u);
      }
    }
    KtEntity light = KiEntityCreateLight(kind, KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind));
    EXPECT_NE(light, nullptr);
    EXPECT_EQ(KiEntitySetEntity(studio, light, nullptr, KI_ENTITY_MOVE_ADD), 0u);
    // Fixed: placed in the world as given, not by the studio's fit to a model.
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, fixed ? KI_LIGHT_FIXED : 0u);
    EXPECT_EQ(KiEntitySetVariable(light, KI_LIGHT_VAR_FLAGS, &flags), 0u);
    if (!fixed) return light;
    EXPECT_EQ(SetPoint(light, KI_LIGHT_GENERIC_LOCATION, location), 0u);
    if (target) {
      EXPECT_EQ(SetPoint(light, KI_LIGHT_GENERIC_TO, *target), 0u);
    }
    EXPECT_NEAR(GetPoint(light, KI_LIGHT_GENERIC_LOCATION)[0], location[0], 1e-5) << "stored as placed";
    return light;
  }
  static KtStatus SetPoint(KtEntity e, KtNat32 id, D3 p) {
    KtData c = kv_cell(KI_TYPE_DOUBLE_POINT);
    for (int i = 0; i < 3; ++i) c.value.d[i] = p[i];
    return KiEntitySetVariable(e, id, &c);
  }
  static D3 GetPoint(KtEntity e, KtNat32 id) {
    KtData c{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &c), 0u);
    return {c.value.d[0], c.value.d[1], c.value.d[2]};
  }
  // The pixel a world point projects to, worked out from the pinhole: the
  // image's smaller side spans the field of view, rows run downwards.
  static void Pixel(D3 p, KtDouble out[2]) {
    const KtDouble scale = (kH / 2.0) / std::tan(22.5 * M_PI / 180) / (10 - p[2]);
    out[0] = kW / 2.0 + p[0] * scale;
    out[1] = kH / 2.0 - p[1] * scale;
  }
  static uintptr_t LightMask() {
    return reinterpret_cast<uintptr_t>(KiMaskFlagOperation(reinterpret_cast<_KtMask *>(KI_MASK_NONE), KI_MASK_ADD, 7u));
  }
  KtEntity studio = nullptr;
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

// A pick after the session's geometry changed sees the change: an 8 x 8
// grid of quads (enough polygons for the selection module's kept scene)
// taken in over the quad at z = 5 is hit where the pointer ray meets z = 5,
// again at the next pick (the kept scene), and once it is taken out the
// quad is hit again. Each pick gives the image driver's interrupt test back.
TEST_F(MousePicks, APickAfterTheGeometryChangesSeesTheChange) {
  std::vector<KtFloat> points;
  for (int j = 0; j <= 8; ++j)
    for (int i = 0; i <= 8; ++i) points.insert(points.end(), {KtFloat(i - 4), KtFloat(j - 4), 5.0f});
  std::vector<KtNat32> sizes(64, 4), corners;
  for (KtNat32 j = 0; j < 8; ++j)
    for (KtNat32 i = 0; i < 8; ++i) corners.insert(corners.end(), {j * 9 + i, j * 9 + i + 1, j * 9 + i + 10, j * 9 + i + 9});
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = points.data();
  const KtPrim grid = KiPrimitiveCreateMesh(64, nullptr, sizes.data(), corners.data(), 1, ids, &cell);
  ASSERT_NE(grid, nullptr);
  const KtFunc interrupt = KiDriverGetCallBack(driver_, KI_DRIVER_OP_CHECK_INTERRUPT);
  const auto expect_hit = [&](KtPrim primitive, KtDouble z, const char *when) {
    for (auto [x, y] : {std::pair{32, 24}, {40, 10}, {20, 37}}) {
      ASSERT_EQ(Pick(x, y, kRayNearest | kComplete), KI_STATUS_OK) << when;
      ASSERT_NE(mouse->intersection, nullptr) << when << " " << x << "," << y;
      EXPECT_EQ(mouse->intersection->primitive, primitive) << when << " " << x << "," << y;
      KtDouble at[2];
      OnPlane(x, y, at);  // at z = 0: the ray from the eye at z = 10 scales by (10 - z) / 10
      EXPECT_NEAR(mouse->intersection->point[0], at[0] * (10 - z) / 10, 1e-4) << when;
      EXPECT_NEAR(mouse->intersection->point[1], at[1] * (10 - z) / 10, 1e-4) << when;
      EXPECT_NEAR(mouse->intersection->point[2], z, 1e-5) << when;
      EXPECT_EQ(KiDriverGetCallBack(driver_, KI_DRIVER_OP_CHECK_INTERRUPT), interrupt) << when;
    }
  };
  expect_hit(quad, 0, "before");
  const KtNat32 edit = KI_SESSION_EDIT_PRIMITIVES;
  ASSERT_EQ(KiEntityAction(session_, KI_SESSION_ACTION_TAKE_PRIMITIVES, edit | 1u, KtNat32{0},
                           KiPrimitiveReferenceCreate(grid)),
            0u);
  expect_hit(grid, 5, "the grid taken in");
  expect_hit(grid, 5, "the grid again");
  ASSERT_EQ(KiEntityAction(session_, KI_SESSION_ACTION_TAKE_PRIMITIVES, edit | 2u, KtNat32{0},
                           KiPrimitiveReferenceCreate(grid)),
            0u);
  expect_hit(quad, 0, "the grid taken out");
  const KtMouseModuleData *md = kv_sn_mouse_module();
  EXPECT_EQ(md->nesting, 0u) << "the held driver hook is released";
  EXPECT_EQ(md->holds, 0u);
  EXPECT_FALSE(md->parked);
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

// The view has no geometry of its own, so the selection in use, which the
// view's selection variable answers, is its session's: the pick edits that.
TEST_F(MousePicks, APixelPickOfPrimitivesEditsTheSelectionInUse) {
  mouse->pick_flags = 0x100000u;  // nothing of the defaults is a pixel pick's business but their operation
  ASSERT_EQ(Pick(32, 24, 0x1u), KI_STATUS_OK);
  KtData in_use{}, of_session{};
  ASSERT_EQ(KiEntityGetVariable(view_, KI_SESSION_VIEW_VAR_SELECTION, &in_use), KI_STATUS_OK);
  ASSERT_EQ(KiEntityGetVariable(session_, KI_ENTITY_VAR_SESSION_SELECTION, &of_session), KI_STATUS_OK);
  EXPECT_EQ(in_use.value.ptr, of_session.value.ptr);
  EXPECT_EQ(v_->selection, nullptr) << "the view's own selection is not the one in use";
  auto *selection = static_cast<KtPrimRef>(in_use.value.ptr);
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

// Entity points against the pointer: A at the image centre on the quad's
// plane, B at depth 5 seven pixels to its right, C eight pixels above A.
TEST_F(MousePicks, EntityPointsWithinFivePixelsOfThePointerSelectTheNearest) {
  const KtDouble per_pixel_5 = 5 * std::tan(22.5 * M_PI / 180) / (kH / 2.0);  // world units per pixel at z = 5
  const KtDouble per_pixel_0 = 10 * std::tan(22.5 * M_PI / 180) / (kH / 2.0);
  KtEntity a = SceneLight("point", {0, 0, 0});
  KtEntity b = SceneLight("point", {7 * per_pixel_5, 0, 5});
  KtEntity c = SceneLight("point", {0, 8 * per_pixel_0, 0});
  KtDouble pixel[2];
  Pixel({7 * per_pixel_5, 0, 5}, pixel);
  ASSERT_NEAR(pixel[0], 39.0, 1e-9);
  mouse->view = camera;
  const struct {
    KtInt32 x, y;
    KtEntity selected;
    KtDouble best;
  } cases[] = {
      {32, 24, a, 0},     // on A
      {28, 24, a, 16},    // inside
      {27, 24, nullptr, 25}, {32, 29, nullptr, 25}, {28, 27, nullptr, 25},  // exactly 5 pixels: not taken
      {26, 24, nullptr, 25},  // outside
      {35, 24, a, 9},     // both near, A nearer on the image though farther from the eye
      {36, 24, b, 9},     // B nearer
      {39, 24, b, 0},
      {32, 17, c, 1},     // rows run downwards: C lies above A
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(::testing::Message() << k.x << "," << k.y);
    mouse->current[0] = k.x, mouse->current[1] = k.y;
    mouse->selected_entity = nullptr, mouse->handle = 0;
    KvSnMousePointSearch search{KV_SN_MOUSE_TOLERANCE, {0, 0, 0}};
    for (KtEntity e : {a, b, c}) sn_mouse_select_test_entity(mouse, &search, e);
    EXPECT_EQ(mouse->selected_entity, k.selected);
    EXPECT_EQ(mouse->handle, k.selected ? KI_LIGHT_GENERIC_LOCATION : 0u);
    EXPECT_NEAR(search.best, k.best, 1e-3);
  }
  // A distant light's reference point (midway between its location four
  // rows up and its target four rows down) within 5 pixels wins over its
  // nearer location, and no point tested after it is taken.
  const D3 target = {0, -4 * per_pixel_0, 0};
  KtEntity d = SceneLight("distant", {0, 4 * per_pixel_0, 0}, &target);
  KtEntity later = SceneLight("point", {0, 2 * per_pixel_0, 0});  // a row below the pointer
  mouse->current[0] = 32, mouse->current[1] = 21;
  mouse->selected_entity = nullptr, mouse->handle = 0;
  KvSnMousePointSearch first{KV_SN_MOUSE_TOLERANCE, {0, 0, 0}};
  for (KtEntity e : {d, later}) sn_mouse_select_test_entity(mouse, &first, e);
  EXPECT_EQ(mouse->selected_entity, d);
  EXPECT_EQ(mouse->handle, KI_ENTITY_VAR_CENTRE);
  EXPECT_NEAR(first.best, 9, 1e-3) << "the reference point's, not the location's 1";
  mouse->current[1] = 29;  // beyond 5 pixels of the reference point: the nearest point wins
  mouse->selected_entity = nullptr, mouse->handle = 0;
  KvSnMousePointSearch second{KV_SN_MOUSE_TOLERANCE, {0, 0, 0}};
  sn_mouse_select_test_entity(mouse, &second, d);
  EXPECT_EQ(mouse->handle, KI_LIGHT_GENERIC_TO);
  EXPECT_NEAR(second.best, 1, 1e-3);
  EXPECT_EQ(sn_mouse_select_test_entity_var(mouse, nullptr, a, KI_LIGHT_GENERIC_LOCATION), KI_STATUS_BAD_ARGUMENT);
  KvSnMousePointSearch search{KV_SN_MOUSE_TOLERANCE, {0, 0, 0}};
  EXPECT_TRUE(KI_FAILED(sn_mouse_select_test_entity_var(mouse, &search, a, KI_LIGHT_GENERIC_TO))) << "a point light has no target";
  mouse->selected_entity = nullptr, mouse->handle = 0;
}

// The view's pick with entity picking in its flags: the pointer ray passes
// the quad, and the light of the scene's studio a pixel away is picked.
TEST_F(MousePicks, AnEntityPickFindsALightOfTheScenesStudioByItsLocation) {
  KtEntity light = SceneLight("point", {5, 0, 0});
  KtDouble pixel[2];
  Pixel({5, 0, 0}, pixel);
  const KtInt32 x = KtInt32(pixel[0]), y = KtInt32(pixel[1]);
  ASSERT_EQ(KiEntityAction(view_, KI_SESSION_VIEW_ACTION_SET_CONTEXT, KtNat32{2}, reinterpret_cast<void *>(LightMask())),
            KI_STATUS_OK);
  ASSERT_EQ(Pick(x, y, 0x400000u), KI_STATUS_OK);
  EXPECT_EQ(mouse->selected_entity, light);
  EXPECT_EQ(mouse->handle, KI_LIGHT_GENERIC_LOCATION);
  ASSERT_NE(mouse->intersection, nullptr) << "made at the point";
  EXPECT_NEAR(mouse->intersection->point[0], 5.0, 1e-5);
  EXPECT_EQ(mouse->intersection->primitive, nullptr);
  KtData picked{};
  ASSERT_EQ(KiEntityGetVariable(session_, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_LIGHT, &picked), 0u);
  EXPECT_EQ(picked.value.ptr, light) << "the session's current light";
  // Lights are not in a mask of scenery alone: nothing is picked.
  const auto scenery = reinterpret_cast<uintptr_t>(
      KiMaskFlagOperation(reinterpret_cast<_KtMask *>(KI_MASK_NONE), KI_MASK_ADD, KI_ENTITY_TYPE_SCENE + 1));
  ASSERT_EQ(KiEntityAction(view_, KI_SESSION_VIEW_ACTION_SET_CONTEXT, KtNat32{2}, reinterpret_cast<void *>(scenery)),
            KI_STATUS_OK);
  ASSERT_EQ(Pick(x, y, 0x400000u), KI_STATUS_OK);
  EXPECT_EQ(mouse->selected_entity, nullptr);
}

// The selected entity follows the mouse entity: pointing it elsewhere
// selects its new target, which the view's variable reads and announces.
TEST_F(MousePicks, TheSelectedEntityIsReadBackThroughTheMouseEntity) {
  KtEntity a = SceneLight("point", {0, 0, 0}), b = SceneLight("point", {1, 0, 0});
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, a);
  ASSERT_EQ(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_MOUSE_ENTITY, &cell), 0u);
  ASSERT_NE(mouse->mouse_entity, nullptr);
  cell = {};
  ASSERT_EQ(KiEntityGetVariable(view_, KI_SESSION_VIEW_VAR_MOUSE_ENTITY, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, a);
  const int notes = update_test::g_notes.Count(509);
  KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, b);
  ASSERT_EQ(KiEntitySetVariable(mouse->mouse_entity, KI_REFERENCE_VAR_TARGET, &target), 0u);
  cell = {};
  ASSERT_EQ(KiEntityGetVariable(view_, KI_SESSION_VIEW_VAR_MOUSE_ENTITY, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, b);
  EXPECT_EQ(mouse->selected_entity, b);
  EXPECT_EQ(update_test::g_notes.Count(509), notes + 1) << "a new selection is announced";
  ASSERT_EQ(KiEntityGetVariable(view_, KI_SESSION_VIEW_VAR_MOUSE_ENTITY, &cell), 0u);
  EXPECT_EQ(update_test::g_notes.Count(509), notes + 1) << "once";
}

class MouseMoves : public MousePicks {
 protected:
  void SetUp() override {
    MousePicks::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_MOVE_ENTITY), KI_STATUS_OK);
  }
  void Select(KtEntity e) {
    ASSERT_EQ(KiEntityAction(view_, KI_SESSION_VIEW_ACTION_SET_CONTEXT, KtNat32{0}, e), KI_STATUS_OK);
  }
  void Drag(KtInt32 x, KtInt32 y, KtInt32 dx, KtInt32 dy) {
    ASSERT_EQ(Event(x, y, 3), KI_STATUS_OK);
    ASSERT_EQ(Event(x + dx, y + dy, 5), KI_STATUS_OK);
    ASSERT_EQ(Event(x + dx, y + dy, 0), KI_STATUS_OK);
  }
  static void ExpectNear(D3 a, D3 b) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-4) << "component " << i;
  }
};

// Snapping: the location lands where the pointer ray meets the quad; off
// the quad the pick misses and nothing moves.
TEST_F(MouseMoves, SnappingPutsTheLocationOnTheGeometryUnderThePointer) {
  KtEntity light = SceneLight("point", {1, 1, 0});
  Select(light);
  mouse->pick_flags = 0x400000u;
  Drag(10, 10, 10, 20);
  KtDouble hit[2];
  OnPlane(20, 30, hit);
  ExpectNear(GetPoint(light, KI_LIGHT_GENERIC_LOCATION), {hit[0], hit[1], 0});
  Drag(20, 30, -19, -29);  // the corner pixel sees past the quad
  ExpectNear(GetPoint(light, KI_LIGHT_GENERIC_LOCATION), {hit[0], hit[1], 0});
}

// Offset: along the axis by the model's extent along it per image width.
TEST_F(MouseMoves, AnOffsetMoveSlidesThePointAlongTheAxis) {
  KtEntity light = SceneLight("point", {1, 1, 0});
  Select(light);
  const KtDouble p[3] = {0, 0, 0}, d[3] = {1, 0, 0};
  ASSERT_EQ(kv_sn_mouse_set_axis(mouse, 0, p, 0, d), KI_STATUS_OK);
  mouse->pick_flags = 0x1000000u;
  const KtFloat quad[6] = {-4, 4, -4, 4, 0, 0};
  std::copy(quad, quad + 6, v_->bounds);
  Drag(10, 10, 16, 0);  // a quarter of the width of a model 8 wide
  ExpectNear(GetPoint(light, KI_LIGHT_GENERIC_LOCATION), {3, 1, 0});
  Drag(10, 10, -8, 0);
  ExpectNear(GetPoint(light, KI_LIGHT_GENERIC_LOCATION), {2, 1, 0});
}

// A press two pixels from a distant light's target drags the target over
// the plane by the pointer's movement, its location staying where it was.
TEST_F(MouseMoves, APressNearTheTargetDragsTheTargetOverThePlane) {
  const D3 target = {0, 0, 0};
  KtEntity light = SceneLight("distant", {0, 3, 0}, &target);
  Select(light);
  const KtDouble p0[3] = {0, 0, 0}, n[3] = {0, 0, 1};
  ASSERT_EQ(kv_sn_mouse_set_work_surface(mouse, KV_SN_SURFACE_PLANE, 0, p0, 0, n, 0.0), KI_STATUS_OK);
  Drag(34, 25, 8, 0);
  EXPECT_EQ(mouse->handle, KI_LIGHT_GENERIC_TO);
  const KtDouble per_pixel = 10 * std::tan(22.5 * M_PI / 180) / (kH / 2.0);
  ExpectNear(GetPoint(light, KI_LIGHT_GENERIC_TO), {8 * per_pixel, 0, 0});
  ExpectNear(GetPoint(light, KI_LIGHT_GENERIC_LOCATION), {0, 3, 0});
}

// A light that follows its studio is placed by the studio's fit to the
// model of the view that looks at it: the mouse writes and reads its
// points as that view sees them, so a pick in the view finds them there.
TEST_F(MouseMoves, TheSelectedEntitysPointsAreWrittenAsItsViewSeesThem) {
  KtEntity light = SceneLight("point", {0, 0, 0}, nullptr, false);
  KtData cell = kv_cell(KI_TYPE_DOUBLE_POINT);
  EXPECT_EQ(sn_mouse_set_entity_var(mouse, KI_LIGHT_GENERIC_LOCATION, &cell), KI_STATUS_BAD_ARGUMENT) << "nothing selected";
  Select(light);
  ASSERT_EQ(kv_sn_session_view_begin_update(v_, 0x40000000u), 0u);  // as a press does: the view's model listed
  kv_sn_session_view_end_update(v_);
  cell.value.d[0] = 2, cell.value.d[1] = 1;
  ASSERT_EQ(sn_mouse_set_entity_var(mouse, KI_LIGHT_GENERIC_LOCATION, &cell), 0u);
  KtData back{};
  ASSERT_EQ(sn_mouse_get_entity_var(mouse, KI_LIGHT_GENERIC_LOCATION, &back), 0u);
  ExpectNear({back.value.d[0], back.value.d[1], back.value.d[2]}, {2, 1, 0});
  ASSERT_EQ(kv_sn_session_view_begin_update(v_, 0x40000000u), 0u);
  const D3 seen = GetPoint(light, KI_LIGHT_GENERIC_LOCATION);
  kv_sn_session_view_end_update(v_);
  ExpectNear(seen, {2, 1, 0});
  const D3 elsewhere = GetPoint(light, KI_LIGHT_GENERIC_LOCATION);  // no view: another model
  EXPECT_GT(std::hypot(elsewhere[0] - 2, elsewhere[1] - 1, elsewhere[2]), 1e-3) << "the view's placement matters";
}

// A sphere about a light's target through its location: the kinds resolve
// from the light's points (doubles), the radius is their distance.
TEST_F(MouseMoves, ASphereSizedByTheEntityIsCentredOnItsTargetThroughItsLocation) {
  const D3 target = {1, -1, 0};
  KtEntity light = SceneLight("distant", {1, 2, 4}, &target);
  Select(light);
  ASSERT_EQ(kv_sn_mouse_set_work_surface(mouse, KV_SN_SURFACE_SPHERE, 7, nullptr, 3, nullptr, -1.0), KI_STATUS_OK);
  mouse->view = camera;
  ASSERT_EQ(sn_mouse_create_work_surface(mouse), KI_STATUS_OK);
  const auto &w = mouse->work_surface;
  ExpectNear({w.geometry.point[0], w.geometry.point[1], w.geometry.point[2]}, {1, -1, 0});
  EXPECT_NEAR(w.radius, 5.0f, 1e-5) << "|(0, 3, 4)|";
  EXPECT_TRUE(mouse->state_flags & KV_SN_MOUSE_SURFACE_VALID);
  ASSERT_EQ(SetPoint(light, KI_LIGHT_GENERIC_LOCATION, target), 0u);
  EXPECT_EQ(sn_mouse_create_work_surface(mouse), KI_STATUS_BAD_ARGUMENT) << "no radius";
  EXPECT_FALSE(mouse->state_flags & KV_SN_MOUSE_SURFACE_VALID);
}

}  // namespace
