// The NPR module: its entry, controls and call-backs; edges, reference
// lists and hint points; per-primitive settings against the controls;
// the false-silhouette merge, orientation, jitter and grid resampling
// against numbers worked by hand; stroke bands and their widths; and a
// cube's visible edges collected through the hidden-line renderer and
// drawn by the A-buffer, checked against the cube's edges projected in
// closed form and written as a PNG read back by PIL; and the silhouettes
// of a torus and two boxes against scikit-image's Canny on the depth plane,
// their creases against its Sobel on a normal buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/npr.h"
#include "ki/random.h"
#include "ki/shader_globals.h"
#include "ki/shading_material.h"
#include "ki/vector_ids.h"
#include "ki/view.h"
#include "render/npr/np_private.h"
#include "render/output/layered_fixture.h"
#include "render/scanline/scene_fixture.h"
#include "support/late_machine.h"
#include "support/shader_prototypes.h"
#include "support/shell_support.h"

namespace {

using scanline_test::Mesh;

KtData Cell(KtNat32 type) {
  KtData d{};
  d.type = type;
  return d;
}
void SetFloat(KtNat32 id, KtFloat f) {
  KtData d = Cell(KI_TYPE_FLOAT);
  d.value.f32 = f;
  ASSERT_EQ(KiControlSet(id, &d), 0u);
}
void SetBool(KtNat32 id, bool on) {
  KtData d = Cell(KI_TYPE_BOOLEAN);
  d.value.boolean = on ? KI_TRUE : KI_FALSE;
  ASSERT_EQ(KiControlSet(id, &d), 0u);
}

std::vector<std::array<KtFloat, 3>> Points(const KtNPREdge *e) {
  std::vector<std::array<KtFloat, 3>> p;
  for (KtNat32 i = 0; e && i < e->count; ++i) p.push_back({e->points[3 * i], e->points[3 * i + 1], e->points[3 * i + 2]});
  return p;
}
KtNPREdge *Edge(std::initializer_list<std::array<KtFloat, 3>> pts, KtPrim prim = nullptr, KtNat32 flags = 0) {
  std::vector<KtFloat> f;
  for (const auto &p : pts) f.insert(f.end(), p.begin(), p.end());
  return KiNPREdgeCreateFromPoints(f.data(), KtNat32(pts.size()), prim, flags);
}
std::vector<KtNPREdge *> Items(_gref *list) {
  std::vector<KtNPREdge *> out;
  kv_np_each(list, [&](_gref *n) { out.push_back(static_cast<KtNPREdge *>(n->item)); });
  return out;
}

class NprTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    v_ = kv_np_vars();
    ASSERT_NE(v_, nullptr);
  }
  // A 200 x 100 perspective view looking down −z from z = 10.
  void View(KtNat32 w = 200, KtNat32 h = 100, KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Camera(w, h, from, to, projection);
    ASSERT_EQ(kv_np_update_view_parameters(), 0u);
  }
  kv_np_vars_t *v_ = nullptr;
};

// ---- module ----

TEST_F(NprTest, EntryControlsCallBacksAndExecutesAnswerAsStated) {
  KtData d{};
  ASSERT_EQ(KiEntryNPR(KI_QUERY_NAME, &d), 0u);
  EXPECT_STREQ(static_cast<const char *>(d.value.ptr), "kinpr");
  struct Word {
    KtNat32 query, value;
  };
  for (const Word &w : {Word{KI_QUERY_PROTOCOL, 4}, Word{KI_QUERY_ID, 96}, Word{KI_QUERY_VERSION, 0x8038301u},
                        Word{KI_QUERY_MULTITHREADED, 1}}) {
    d = KtData{};
    ASSERT_EQ(KiEntryNPR(w.query, &d), 0u);
    EXPECT_EQ(d.value.n32, w.value) << w.query;
  }
  d = KtData{};
  EXPECT_EQ(KiEntryNPR(KI_QUERY_PURGE, &d), 0u);
  EXPECT_EQ(d.type, 0u);
  // Initial values of every control, read through the engine.
  struct Initial {
    KtNat32 id, type;
    double value;
  };
  const Initial initial[] = {
      {KI_CONTROL_NPR_STROKE_DEPTH, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_NPR_CONTINUOUS, KI_TYPE_BOOLEAN, 1},
      {KI_CONTROL_NPR_NEAR_Z, KI_TYPE_FLOAT, 0},         {KI_CONTROL_NPR_NEAR_SIZE, KI_TYPE_FLOAT, 0.002},
      {KI_CONTROL_NPR_FAR_Z, KI_TYPE_FLOAT, 0},          {KI_CONTROL_NPR_FAR_SIZE, KI_TYPE_FLOAT, 0.002},
      {KI_CONTROL_NPR_SILHOUETTE_MUL, KI_TYPE_FLOAT, 1}, {KI_CONTROL_NPR_SKETCHY, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_NPR_SKETCHY_THIN, KI_TYPE_FLOAT, 1},   {KI_CONTROL_NPR_WOBBLE, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_NPR_WOBBLE_INTERVAL, KI_TYPE_FLOAT, 1}, {KI_CONTROL_NPR_NOISE1_AMPLITUDE, KI_TYPE_FLOAT, 1},
      {KI_CONTROL_NPR_NOISE2_AMPLITUDE, KI_TYPE_FLOAT, 1}, {KI_CONTROL_NPR_NOISE1_SCALE, KI_TYPE_FLOAT, 10},
      {KI_CONTROL_NPR_NOISE2_SCALE, KI_TYPE_FLOAT, 10},   {KI_CONTROL_NPR_WOBBLE_RANDOM, KI_TYPE_FLOAT, 0},
      {KI_CONTROL_NPR_WOBBLE_OBJECT, KI_TYPE_BOOLEAN, 0}, {KI_CONTROL_NPR_SILHOUETTE_TOLERANCE, KI_TYPE_FLOAT, 0},
      {KI_CONTROL_NPR_NOISE_OFFSET, KI_TYPE_FLOAT, 0},    {KI_CONTROL_NPR_HELD_BOOLEAN, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_NPR_REMOVE_FALSE, KI_TYPE_BOOLEAN, 0},  {KI_CONTROL_NPR_HELD_BITS, KI_TYPE_BITFIELD, 4},
      {KI_CONTROL_NPR_MIN_WIDTH, KI_TYPE_DOUBLE, 1},
  };
  for (const Initial &c : initial) {
    KtData cell{};
    ASSERT_EQ(KiControlGet(c.id, &cell), 0u) << std::hex << c.id;
    EXPECT_EQ(cell.type, c.type) << std::hex << c.id;
    const double got = c.type == KI_TYPE_FLOAT ? cell.value.f32 : c.type == KI_TYPE_DOUBLE ? cell.value.f64 : cell.value.n32;
    EXPECT_NEAR(got, c.value, 1e-7) << std::hex << c.id;
  }
  // The switch controls set one bit of the defaults each.
  SetBool(KI_CONTROL_NPR_WOBBLE, true);
  EXPECT_EQ(v_->switches, KI_NPR_EDGES_ENABLED | KI_NPR_WOBBLE);
  EXPECT_EQ(KiPrimitiveGetNPRWobbleEnabled(nullptr), KI_NPR_WOBBLE);
  KtData cell{};
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_NPR, 0x1A), &cell), KI_STATUS_FAIL);
  EXPECT_EQ(KiExecute(KI_ID(KI_MODULE_NPR, 6)), 258u);
  // Call-backs by position.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_GROUP), reinterpret_cast<void *>(&KiPrimitiveSetNPREdgeGroup));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_MATERIAL), reinterpret_cast<void *>(&KiPrimitiveGetNPREdgeMaterial));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_NPR_EDGE_CREATE_FROM_H_POINTS), reinterpret_cast<void *>(&KiNPREdgeCreateFromHPoints));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_NPR_BACKGROUND_SAMPLE), reinterpret_cast<void *>(&KiNPRBackgroundSample));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_NPR_BACKGROUND_CREATE), reinterpret_cast<void *>(&KiNPRBackgroundCreate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_NPR_EDGE_CREATE_FROM_H_POINTS + 1), nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_GROUP, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(NprTest, ViewMappingOfATallView) {
  // 300 x 600: the least half-width is 1 / 600 image units and (0.25, 0.5)
  // lands on the window's far corner (a = b = 1).
  View(300, 600);
  EXPECT_NEAR(v_->view.min_half_width, 1.0 / 600, 1e-12);
  EXPECT_EQ(v_->view.landscape, 0);
  EXPECT_NEAR(v_->view.aspect, 0.5, 1e-12);
  const double image[3] = {0.25, 0.5, 0};
  double o[3], d[3];
  kv_np_image_to_world(image, o, d);
  const kv_np_view &w = v_->view;
  double far[3], len = 0;
  for (int j = 0; j < 3; ++j) far[j] = w.corner[j] + w.horizontal[j] + w.vertical[j] - w.eye[j], len += far[j] * far[j];
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(o[j], w.eye[j], 1e-9);
    EXPECT_NEAR(d[j], far[j] / std::sqrt(len), 1e-9);
  }
  // And a world point comes back to its image point.
  const KtFloat p[3] = {0.7f, -1.1f, 2.0f};
  double ip[3];
  kv_np_world_to_image(p, ip);
  kv_np_image_to_world(ip, o, d);
  const double t = (p[2] - o[2]) / d[2];
  EXPECT_NEAR(o[0] + t * d[0], p[0], 1e-4);
  EXPECT_NEAR(o[1] + t * d[1], p[1], 1e-4);
}

TEST_F(NprTest, EdgeMaterialIsMadeOnceAndPrimitivesFallBackToIt) {
  KtData a{}, b{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_NPR_MATERIAL, &a), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_NPR_MATERIAL, &b), 0u);
  ASSERT_NE(a.value.ptr, nullptr);
  EXPECT_EQ(a.value.ptr, b.value.ptr);
  Mesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  m.Face({0, 1, 2});
  KtPrim p = m.Make();
  KtMaterial own = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetNPREdgeMaterial(p, own), 0u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeMaterial(p), own);
  ASSERT_EQ(KiPrimitiveSetNPREdgeMaterial(p, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeMaterial(p), a.value.ptr);
  KiMaterialDestroy(own);
  KiPrimitiveDestroy(p);
}

// The bytecode names in the order they are bound: the background trio
// is not built yet, so 50 of the 53.
const std::vector<std::string> kBound = {
    "KiNPRBackgroundSample", "KiNPRBackgroundDestroy", "KiNPRBackgroundCreate", "KiPrimitiveSetNPREdgeGroup", "KiPrimitiveGetNPREdgeGroup", "KiPrimitiveSetNPRWobbleUseObjCoors",
    "KiPrimitiveGetNPRWobbleUseObjCoors", "KiPrimitiveSetNPRWobbleNoise2", "KiPrimitiveGetNPRWobbleNoise2",
    "KiPrimitiveSetNPRWobbleNoise1", "KiPrimitiveGetNPRWobbleNoise1", "KiPrimitiveSetNPRWobbleInterval",
    "KiPrimitiveGetNPRWobbleInterval", "KiPrimitiveSetNPRWobbleRandom", "KiPrimitiveGetNPRWobbleRandom",
    "KiPrimitiveSetNPRWobbleEnabled", "KiPrimitiveGetNPRWobbleEnabled", "KiPrimitiveSetNPREdgeEnabled",
    "KiPrimitiveGetNPREdgeEnabled", "KiPrimitiveSetNPREdgeSketchyThinMul", "KiPrimitiveGetNPREdgeSketchyThinMul",
    "KiPrimitiveSetNPREdgeSketchyFlag", "KiPrimitiveGetNPREdgeSketchyFlag", "KiPrimitiveSetNPREdgeSilhouetteMul",
    "KiPrimitiveGetNPREdgeSilhouetteMul", "KiPrimitiveSetNPREdgeFarZSize", "KiPrimitiveGetNPREdgeFarZSize",
    "KiPrimitiveSetNPREdgeFarZ", "KiPrimitiveGetNPREdgeFarZ", "KiPrimitiveSetNPREdgeNearZSize",
    "KiPrimitiveGetNPREdgeNearZSize", "KiPrimitiveSetNPREdgeNearZ", "KiPrimitiveGetNPREdgeNearZ",
    "KiPrimitiveSetNPREdgeMaterial", "KiPrimitiveGetNPREdgeMaterial", "KiNPRResetHintPoints", "KiNPRAddHintPoint",
    "KiNPREdgeReferenceGetNext", "KiNPREdgeReferenceSetEdge", "KiNPREdgeReferenceGetEdge", "KiNPREdgeReferenceDebug",
    "KiNPREdgeReferenceRemove", "KiNPREdgeReferenceAppend", "KiNPREdgeReferenceDestroy", "KiNPREdgeReferenceCopy",
    "KiNPREdgeReferenceCreate", "KiNPREdgeDebug", "KiNPREdgeCopy", "KiNPREdgeDestroy", "KiNPREdgeCreateFromPoints",
    "KiNPREdgeCreateFromVerts", "KiNPREdgeCreateFromHPoints", "KiEntryNPR"};

class NprModules : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_GEOMETRY, KI_MODULE_NPR}), 0u);
  }
};
using NprRegistration = velum_test::WithLateMachine<NprModules>;

TEST_F(NprRegistration, NamesAreBoundInOrderOnceTheMachineIsThere) {
  velum_test::ExpectRegistrationLife(kBound);
  using velum_test::FakeMachine;
  ASSERT_GE(FakeMachine::stubs.size(), kBound.size());
  std::vector<std::string> last;
  for (size_t i = FakeMachine::stubs.size() - kBound.size(); i < FakeMachine::stubs.size(); ++i)
    last.push_back(FakeMachine::stubs[i].first);
  EXPECT_EQ(last, kBound);
}

// ---- edges, lists, hint points ----

TEST_F(NprTest, ListsCopyAndDestroyEdgesOnlyWhenAsked) {
  KtNPREdge *e = Edge({{0, 0, 0}, {1, 2, 3}}, nullptr, 4);
  ASSERT_NE(e, nullptr);
  _gref *list = KiNPREdgeReferenceAppend(KiNPREdgeReferenceCreate(e), KiNPREdgeReferenceCreate(Edge({{5, 5, 5}})));
  _gref *deep = KiNPREdgeReferenceCopy(list, 1);
  _gref *shallow = KiNPREdgeReferenceCopy(list, 0);
  const auto a = Items(list), d = Items(deep), s = Items(shallow);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NE(d[0], a[0]);
  EXPECT_EQ(s[0], a[0]);
  EXPECT_EQ(Points(d[0]), Points(a[0]));
  EXPECT_EQ(d[0]->flags, 4u);
  EXPECT_EQ(KiNPREdgeReferenceDestroy(shallow, 0), 0u);
  EXPECT_EQ(KiNPREdgeReferenceDestroy(list, 1), 0u);  // the deep copy's edges stay whole
  EXPECT_EQ(Points(d[1]), (std::vector<std::array<KtFloat, 3>>{{5, 5, 5}}));
  // Removing the only node hands it out and leaves nothing.
  _gref *node = nullptr, *one = KiNPREdgeReferenceCreate(Edge({{1, 1, 1}}));
  EXPECT_EQ(KiNPREdgeReferenceRemove(one, &node), nullptr);
  EXPECT_EQ(node, one);
  EXPECT_EQ(KiNPREdgeReferenceDestroy(node, 1), 0u);
  EXPECT_EQ(KiNPREdgeReferenceDestroy(deep, 1), 0u);
  // An edge made from an array owns it (ASan would see a leak or a double free).
  auto *pts = static_cast<KtFloat *>(KiAllocate(6 * sizeof(KtFloat)));
  KtNPREdge *owner = KiNPREdgeCreateFromVerts(pts, 2, nullptr, 0);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->points, pts);
  EXPECT_EQ(KiNPREdgeDestroy(owner), nullptr);
}

TEST_F(NprTest, TheCurrentListReplacedByItselfStaysWhole) {
  _gref *list = KiNPREdgeReferenceCreate(Edge({{0, 0, 0}, {1, 0, 0}}));
  KtData cell = Cell(KI_TYPE_GENERIC_PTR);
  cell.value.ptr = list;
  ASSERT_EQ(KiControlSet(KI_CONTROL_NPR_EDGE_LIST, &cell), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_NPR_EDGE_LIST, &cell), 0u);  // once destroyed and kept freed
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_NPR_EDGE_LIST, &got), 0u);
  ASSERT_EQ(got.value.ptr, list);
  EXPECT_EQ(Points(Items(list)[0])[1][0], 1.0f);
  // A new list replaces it and takes its edges away; terminate frees the last.
  cell.value.ptr = KiNPREdgeReferenceCreate(Edge({{2, 0, 0}}));
  ASSERT_EQ(KiControlSet(KI_CONTROL_NPR_EDGE_LIST, &cell), 0u);
}

TEST_F(NprTest, SixtyFourHintPointsAtMost) {
  for (int i = 0; i < KI_NPR_MAX_HINT_POINTS; ++i) {
    const KtFloat p[3] = {KtFloat(i), 0, 0};
    ASSERT_EQ(KiNPRAddHintPoint(p), 0u);
  }
  const KtFloat extra[3] = {99, 0, 0};
  EXPECT_EQ(KiNPRAddHintPoint(extra), KI_STATUS_FAIL);
  EXPECT_EQ(v_->hint_count, 64);
  EXPECT_EQ(v_->hints[63][0], 63.0f);
  EXPECT_EQ(KiNPRResetHintPoints(), 0u);
  EXPECT_EQ(KiNPRAddHintPoint(extra), 0u);
}

// ---- per-primitive settings ----

TEST_F(NprTest, PrimitivesFollowTheControlsUntilTheySetTheirOwn) {
  // Declared as "kinpr:data:317" and "kinpr:prim:318": the number asks for the id.
  const char *declared = nullptr;
  EXPECT_EQ(v_->data_prop, 317u);
  EXPECT_EQ(v_->prim_prop, 318u);
  ASSERT_EQ(KiPropertyEnquire(v_->data_prop, &declared, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(declared, "kinpr:data");
  ASSERT_EQ(KiPropertyEnquire(v_->prim_prop, &declared, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(declared, "kinpr:prim");

  Mesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  m.Face({0, 1, 2});
  KtPrim p = m.Make();
  ASSERT_NE(p, nullptr);
  SetFloat(KI_CONTROL_NPR_FAR_Z, 7);
  SetFloat(KI_CONTROL_NPR_NEAR_Z, 3);
  EXPECT_EQ(KiPrimitiveGetNPREdgeFarZ(p), 7.0f);
  ASSERT_EQ(KiPrimitiveSetNPREdgeFarZ(p, 42), 0u);
  SetFloat(KI_CONTROL_NPR_FAR_Z, 8);
  EXPECT_EQ(KiPrimitiveGetNPREdgeFarZ(p), 42.0f);
  EXPECT_EQ(KiPrimitiveGetNPREdgeNearZ(p), 3.0f);  // the rest follows the controls
  SetFloat(KI_CONTROL_NPR_NEAR_Z, 4);
  EXPECT_EQ(KiPrimitiveGetNPREdgeNearZ(p), 4.0f);
  // Switches answer their own bit.
  EXPECT_EQ(KiPrimitiveGetNPRWobbleEnabled(p), 0u);
  ASSERT_EQ(KiPrimitiveSetNPRWobbleEnabled(p, 1), 0u);
  EXPECT_EQ(KiPrimitiveGetNPRWobbleEnabled(p), 4u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeEnabled(p), 1u);
  ASSERT_EQ(KiPrimitiveSetNPRWobbleUseObjCoors(p, 7), 0u);
  EXPECT_EQ(KiPrimitiveGetNPRWobbleUseObjCoors(p), 8u);
  ASSERT_EQ(KiPrimitiveSetNPRWobbleNoise2(p, 0.25f, 3), 0u);
  KtFloat a = 0, s = 0;
  EXPECT_EQ(KiPrimitiveGetNPRWobbleNoise2(p, &a, &s), 0u);
  EXPECT_EQ(a, 0.25f);
  EXPECT_EQ(s, 3.0f);
  EXPECT_EQ(KiPrimitiveGetNPRWobbleNoise1(p, &a, &s), 0u);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(s, 10.0f);
  ASSERT_EQ(KiPrimitiveSetNPREdgeGroup(p, 12), 0u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeGroup(p), 12u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeGroup(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveSetNPREdgeFarZ(nullptr, 1), KI_STATUS_FAIL);
  // A copy has equal values in a record of its own.
  KtPrim q = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(KiPrimitiveGetNPREdgeFarZ(q), 42.0f);
  EXPECT_EQ(KiPrimitiveGetNPRWobbleEnabled(q), 4u);
  ASSERT_EQ(KiPrimitiveSetNPREdgeFarZ(q, 5), 0u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeFarZ(p), 42.0f);
  EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeFarZ(p), 42.0f);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(NprTest, APrimitiveWithItsOwnSettingsOutlivesTheModule) {
  Mesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  m.Face({0, 1, 2});
  KtPrim p = m.Make();
  ASSERT_EQ(KiPrimitiveSetNPREdgeFarZ(p, 3), 0u);
  // The geometry module ends after this one: its primitives free their
  // records into the heap, not into a free list already gone.
  KtData f{};
  ASSERT_EQ(KiEntryNPR(KI_QUERY_TERMINATE, &f), 0u);
  ASSERT_EQ(reinterpret_cast<KtModuleFunc>(f.value.ptr)(), 0u);
  EXPECT_EQ(kv_np_vars(), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  // Up again for the engine's own terminate (the geometry module keeps
  // the two properties, and refuses to declare them a second time).
  ASSERT_EQ(KiEntryNPR(KI_QUERY_INITIALISE, &f), 0u);
  reinterpret_cast<KtModuleFunc>(f.value.ptr)();
  EXPECT_NE(kv_np_vars(), nullptr);
}

TEST_F(NprTest, AllInOneEmptiesTheListWhateverItFinds) {
  View();
  KtData cell = Cell(KI_TYPE_GENERIC_PTR);
  cell.value.ptr = KiNPREdgeReferenceCreate(Edge({{0, 0, 0}, {1, 0, 0}}));
  ASSERT_EQ(KiControlSet(KI_CONTROL_NPR_EDGE_LIST, &cell), 0u);
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);  // nothing to collect: the list held stays for the steps after
  EXPECT_EQ(KiExecute(KI_EXECUTE_NPR_PREVIEW), 0u);
  EXPECT_EQ(v_->renderer, KI_EXECUTE_ADVANCED_PREVIEW);
  EXPECT_EQ(v_->edges, nullptr);
}

// ---- processing ----

TEST_F(NprTest, MergeCasesAsSeenFromTheEye) {
  v_->view.eye[0] = 0.5, v_->view.eye[1] = 1, v_->view.eye[2] = 0;
  v_->silhouette_tolerance = 0;
  using Pts = std::vector<std::array<KtFloat, 3>>;
  struct Case {
    const char *name;
    Pts a, b;
    bool merges;
    Pts result;
  };
  const Case cases[] = {
      // Test 1 keeps only X in place of A's first segment: 0 → 1 is lost, as the drawings always had it.
      {"first meets first", {{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {2, 0, 0}}, true, {{2, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
      {"last meets first", {{0, 0, 0}, {1, 0, 0}}, {{3, 0, 0}, {0.5f, 0, 0}}, true, {{3, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}}},
      {"first meets last", {{-3, 0, 0}, {-2, 0, 0}, {0, 0, 0}}, {{-1, 0, 0}, {2, 0, 0}}, true,
       {{-3, 0, 0}, {-2, 0, 0}, {-1, 0, 0}, {2, 0, 0}}},
      {"last meets last", {{-3, 0, 0}, {-2, 0, 0}, {0, 0, 0}}, {{2, 0, 0}, {-1, 0, 0}}, true,
       {{-3, 0, 0}, {-2, 0, 0}, {-1, 0, 0}, {2, 0, 0}}},
      {"apart", {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 5}, {1, 0, 5}}, false, {{0, 0, 0}, {1, 0, 0}}},
  };
  for (const Case &c : cases) {
    std::vector<KtFloat> fa, fb;
    for (const auto &p : c.a) fa.insert(fa.end(), p.begin(), p.end());
    for (const auto &p : c.b) fb.insert(fb.end(), p.begin(), p.end());
    KtNPREdge *a = KiNPREdgeCreateFromPoints(fa.data(), KtNat32(c.a.size()), nullptr, 0);
    KtNPREdge *b = KiNPREdgeCreateFromPoints(fb.data(), KtNat32(c.b.size()), nullptr, 0);
    EXPECT_EQ(kv_np_merge_edges(a, b), c.merges) << c.name;
    const Pts got = Points(a);
    ASSERT_EQ(got.size(), c.result.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], c.result[i][j], 1e-6) << c.name << " point " << i;
    EXPECT_EQ(Points(b), c.b) << c.name;
    KiNPREdgeDestroy(a), KiNPREdgeDestroy(b);
  }
  // Edges of different primitives never merge.
  KtNPREdge *a = Edge({{0, 0, 0}, {1, 0, 0}}, reinterpret_cast<KtPrim>(v_));
  KtNPREdge *b = Edge({{1, 0, 0}, {2, 0, 0}});
  EXPECT_FALSE(kv_np_merge_edges(a, b));
  // Removal joins through the list; with continuous collection off it leaves it.
  _gref *list = KiNPREdgeReferenceAppend(KiNPREdgeReferenceCreate(KiNPREdgeCopy(b)), KiNPREdgeReferenceCreate(b));
  v_->continuous = KI_FALSE;
  EXPECT_EQ(Items(kv_np_remove_false_silhouettes(list)).size(), 2u);
  v_->continuous = KI_TRUE;
  list = kv_np_remove_false_silhouettes(list);
  EXPECT_EQ(Items(list).size(), 1u);
  KiNPREdgeReferenceDestroy(list, 1);
  KiNPREdgeDestroy(a);
}

TEST_F(NprTest, OrientationFollowsTheImageOrTheHints) {
  View();
  _gref *list = KiNPREdgeReferenceAppend(KiNPREdgeReferenceCreate(Edge({{2, 0, 0}, {-2, 0.1f, 0}})),
                                         KiNPREdgeReferenceCreate(Edge({{0, 1, 0}, {0.1f, -1, 0}})));
  // Left to right when mostly across, up the image's v otherwise.
  list = kv_np_sketchify_edges(list);
  auto e = Items(list);
  double a[3], b[3];
  kv_np_world_to_image(e[0]->points, a);
  kv_np_world_to_image(e[0]->points + 3, b);
  EXPECT_GT(b[0], a[0]);
  kv_np_world_to_image(e[1]->points, a);
  kv_np_world_to_image(e[1]->points + 3, b);
  EXPECT_GT(b[1], a[1]);
  // A hint beside the last point turns the stroke round.
  const std::array<KtFloat, 3> last = Points(e[0])[1];
  ASSERT_EQ(KiNPRAddHintPoint(last.data()), 0u);
  list = kv_np_sketchify_edges(list);
  EXPECT_EQ(Points(e[0])[0], last);
  KiNPREdgeReferenceDestroy(list, 1);
}

TEST_F(NprTest, ResamplingLandsOnTheGridAndRefusesDegenerateIntervals) {
  View();
  SetBool(KI_CONTROL_NPR_WOBBLE, true);
  using Pts = std::vector<std::array<KtFloat, 3>>;
  _gref *list = KiNPREdgeReferenceCreate(Edge({{0.3f, 0, 0}, {2.8f, 0, 0}}));
  list = kv_np_split_edges(list);
  Pts got = Points(Items(list)[0]);
  ASSERT_EQ(got.size(), 4u);
  const KtFloat want[4] = {0.3f, 1.0f, 2.0f, 2.8f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[size_t(i)][0], want[i], 1e-6) << i;
  KiNPREdgeReferenceDestroy(list, 1);
  // A bent edge: every sample an interval from the last along the way,
  // no sample within 0.001 of a vertex, and the vertices kept.
  SetFloat(KI_CONTROL_NPR_WOBBLE_INTERVAL, 0.25f);
  list = kv_np_split_edges(KiNPREdgeReferenceCreate(Edge({{0, 0, 0}, {1.001f, 0, 0}, {1.001f, 2, 0}})));
  got = Points(Items(list)[0]);
  EXPECT_EQ(got.size(), 1u + 4u + 8u + 1u - 1u);  // 0 .. 1.0 then 1.001 then 1.25 .. 3.0 and the end
  int kept = 0;
  for (const auto &p : got) kept += (p[0] == 1.001f && p[1] == 0) || (p[1] == 2.0f);
  EXPECT_EQ(kept, 2);
  KiNPREdgeReferenceDestroy(list, 1);
  // Zero, tiny and non-finite intervals copy the edge as it is.
  for (KtFloat interval : {0.0f, 1e-9f, -1.0f, std::nanf(""), INFINITY}) {
    SetFloat(KI_CONTROL_NPR_WOBBLE_INTERVAL, interval);
    list = kv_np_split_edges(KiNPREdgeReferenceCreate(Edge({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}})));
    const auto items = Items(list);
    ASSERT_EQ(items.size(), 1u) << interval;
    EXPECT_EQ(items[0]->count, 3u) << interval;
    KiNPREdgeReferenceDestroy(list, 1);
  }
  // A lone point gives no samples and goes.
  SetFloat(KI_CONTROL_NPR_WOBBLE_INTERVAL, 0.0f);
  EXPECT_EQ(kv_np_split_edges(KiNPREdgeReferenceCreate(Edge({{1, 2, 3}}))), nullptr);
  // Wobble off: an independent copy, not jittered.
  SetBool(KI_CONTROL_NPR_WOBBLE, false);
  list = kv_np_split_edges(KiNPREdgeReferenceCreate(Edge({{0, 0, 0}, {5, 0, 0}})));
  EXPECT_EQ(Items(list)[0]->count, 2u);
  KiNPREdgeReferenceDestroy(list, 1);
}

TEST_F(NprTest, EqualSeedsGiveEqualJitterAndTheSharedGeneratorEndsAsItWould) {
  View();
  SetBool(KI_CONTROL_NPR_WOBBLE, true);
  SetFloat(KI_CONTROL_NPR_WOBBLE_RANDOM, 0.5f);
  auto run = [&](std::vector<KtFloat> &out, KtFloat &next) {
    KiRandomInitialise(77);
    _gref *list = KiNPREdgeReferenceCreate(Edge({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    list = kv_np_randomise_edges(list);
    const KtNPREdge *e = Items(list)[0];
    out.assign(e->points, e->points + 9);
    next = KiRandomFloat();
    KiNPREdgeReferenceDestroy(list, 1);
  };
  std::vector<KtFloat> a, b;
  KtFloat na, nb;
  run(a, na);
  run(b, nb);
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 9 * sizeof(KtFloat)));
  // The same numbers the shared generator gives from that seed, in order.
  KiRandomInitialise(77);
  const KtFloat base[9] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a[size_t(i)], base[i] + (KiRandomFloat() - 0.5f) * 0.5f) << i;
  EXPECT_EQ(na, KiRandomFloat());
}

TEST_F(NprTest, WobbleMovesPointsByTheNoiseOnly) {
  View();
  SetBool(KI_CONTROL_NPR_WOBBLE, true);
  SetFloat(KI_CONTROL_NPR_NOISE1_AMPLITUDE, 0);
  SetFloat(KI_CONTROL_NPR_NOISE2_AMPLITUDE, 0);
  _gref *list = KiNPREdgeReferenceCreate(Edge({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
  list = kv_np_wobble_edges(list);
  EXPECT_EQ(Points(Items(list)[0]), (std::vector<std::array<KtFloat, 3>>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
  // Pass 1 keeps points in the image plane (z = 0 here, the view looks along z).
  SetFloat(KI_CONTROL_NPR_NOISE1_AMPLITUDE, 0.1f);
  list = kv_np_wobble_edges(list);
  for (const auto &p : Points(Items(list)[0])) EXPECT_NEAR(p[2], 0, 1e-6);
  KiNPREdgeReferenceDestroy(list, 1);
}

// ---- strokes ----

TEST_F(NprTest, HalfWidthByDepthSilhouetteAndTaper) {
  View();
  v_->view.min_half_width = 0;
  v_->near_z = 10, v_->far_z = 20, v_->near_size = 0.002f, v_->far_size = 0.004f;
  v_->silhouette_mul = 2, v_->sketchy = 0, v_->stroke_flags = 0;
  EXPECT_NEAR(kv_np_half_width(15, 0, 2), 0.003, 1e-7);
  EXPECT_NEAR(kv_np_half_width(5, 0, 2), 0.002, 1e-7);
  EXPECT_NEAR(kv_np_half_width(25, 0, 2), 0.004, 1e-7);
  v_->stroke_flags = KI_NPR_EDGE_SILHOUETTE;
  EXPECT_NEAR(kv_np_half_width(15, 0, 2), 0.006, 1e-7);
  v_->stroke_flags = 0, v_->sketchy = KI_NPR_SKETCHY, v_->sketchy_thin = 0.5f;
  const double factors[4] = {0.5, 0.625, 0.75, 0.875};
  for (KtNat32 k = 0; k < 4; ++k) EXPECT_NEAR(kv_np_half_width(5, k, 4), 0.002 * factors[k], 1e-7) << k;
}

TEST_F(NprTest, BandsOfTwoAndThreePointsAndNoneBelowTwo) {
  View(200, 200, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  // Two points: four vertices, one quad, t 0 on the plus side and 1 on the
  // minus side, reaching a half-width past both ends.
  KtNPREdge *two = Edge({{-1, 0, 0}, {1, 0, 0}});
  kv_np_stroke s;
  ASSERT_TRUE(kv_np_build_stroke(*two, s));
  EXPECT_EQ(s.vertices, 4u);
  EXPECT_EQ(s.polygons, 1u);
  EXPECT_EQ(s.sizes[0], 4u);
  const double h = kv_np_half_width(10, 0, 2);
  double lo = 1e9, hi = -1e9;
  for (KtNat32 i = 0; i < 4; ++i) {
    double im[3];
    kv_np_world_to_image(s.positions + 3 * i, im);
    double ends[3];
    kv_np_world_to_image(two->points, ends);
    lo = std::min(lo, im[0]), hi = std::max(hi, im[0]);
    EXPECT_EQ(s.texcoords[2 * i + 1], (i % 2) ? 1.0f : 0.0f);
  }
  double a[3], b[3];
  kv_np_world_to_image(two->points, a);
  kv_np_world_to_image(two->points + 3, b);
  EXPECT_NEAR(lo, a[0] - h, 1e-6);
  EXPECT_NEAR(hi, b[0] + h, 1e-6);
  kv_np_free_stroke(s);
  // Three points in line: the join vertices at A± themselves, a quad a segment.
  KtNPREdge *three = Edge({{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  ASSERT_TRUE(kv_np_build_stroke(*three, s));
  EXPECT_EQ(s.polygons, 2u);
  EXPECT_EQ(s.vertices, 6u);
  double j0[3], mid[3];
  kv_np_world_to_image(s.positions + 6, j0);
  kv_np_world_to_image(three->points + 3, mid);
  EXPECT_NEAR(j0[0], mid[0], 1e-6);
  kv_np_free_stroke(s);
  // A right angle: the mitre's corners are the offset lines' intersections.
  KtNPREdge *corner = Edge({{-1, 0, 0}, {0, 0, 0}, {0, 1, 0}});
  ASSERT_TRUE(kv_np_build_stroke(*corner, s));
  EXPECT_EQ(s.polygons, 2u);
  kv_np_world_to_image(s.positions + 6, j0);
  kv_np_world_to_image(corner->points + 3, mid);
  EXPECT_NEAR(std::fabs(j0[0] - mid[0]), h, 1e-6);
  EXPECT_NEAR(std::fabs(j0[1] - mid[1]), h, 1e-6);
  kv_np_free_stroke(s);
  // Fewer than two points, or all in one image point, make no band.
  KtNPREdge *one = Edge({{0, 0, 0}}), *none = KiNPREdgeCreateFromPoints(nullptr, 0, nullptr, 0);
  KtNPREdge *dot = Edge({{0, 0, 0}, {0, 0, 0}, {0, 0, -1}});
  EXPECT_FALSE(kv_np_build_stroke(*one, s));
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(kv_np_build_stroke(*none, s));
  EXPECT_FALSE(kv_np_build_stroke(*dot, s));
  for (KtNPREdge *e : {two, three, corner, one, none, dot}) KiNPREdgeDestroy(e);
}

TEST_F(NprTest, BandsLieAtTheirEdgesDepthOrOnAPlaneAHundredAhead) {
  View();  // perspective, the eye at z = 10 looking down −z
  KtNPREdge *e = Edge({{-1, 0.5f, 0}, {1, -0.5f, 0}});
  kv_np_stroke s;
  ASSERT_TRUE(kv_np_build_stroke(*e, s));
  // Each vertex on a plane through the segment facing its own ray: at the
  // edge's depth to within the band's tilt.
  for (KtNat32 i = 0; i < s.vertices; ++i) EXPECT_NEAR(s.positions[3 * i + 2], 0, 1e-3) << i;
  kv_np_free_stroke(s);
  SetBool(KI_CONTROL_NPR_STROKE_DEPTH, false);
  ASSERT_EQ(kv_np_update_view_parameters(), 0u);
  ASSERT_TRUE(kv_np_build_stroke(*e, s));
  for (KtNat32 i = 0; i < s.vertices; ++i) EXPECT_NEAR(s.positions[3 * i + 2], 10 - 100, 1e-3) << i;
  kv_np_free_stroke(s);
  KiNPREdgeDestroy(e);
}

// ---- the whole pipeline on a cube ----

// An axis-aligned box about centre, half its side long, faces outward.
Mesh BoxMesh(std::array<KtFloat, 3> centre, KtFloat half) {
  Mesh m;
  for (int k = 0; k < 8; ++k)
    m.points.push_back({centre[0] + (k & 1 ? half : -half), centre[1] + (k & 2 ? half : -half),
                        centre[2] + (k & 4 ? half : -half)});
  m.Face({0, 2, 3, 1}), m.Face({4, 5, 7, 6}), m.Face({0, 1, 5, 4}), m.Face({2, 6, 7, 3}), m.Face({0, 4, 6, 2}),
      m.Face({1, 3, 7, 5});
  return m;
}
// A faceted torus about the y axis: radii 1 and 0.4, 48 rings of 24 sides.
Mesh TorusMesh() {
  Mesh m;
  const int rings = 48, sides = 24;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      const double u = 2 * pi * i / rings, w = 2 * pi * j / sides, r = 1 + 0.4 * std::cos(w);
      m.points.push_back({KtFloat(r * std::cos(u)), KtFloat(0.4 * std::sin(w)), KtFloat(r * std::sin(u))});
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      const KtNat32 a = KtNat32(i * sides + j), b = KtNat32(((i + 1) % rings) * sides + j);
      const KtNat32 c = KtNat32(((i + 1) % rings) * sides + (j + 1) % sides), d = KtNat32(i * sides + (j + 1) % sides);
      m.Face({a, d, c, b});
    }
  return m;
}

class CubeTest : public NprTest {
 protected:
  void SetUp() override {
    NprTest::SetUp();
    Sky({0, 0, 0});
    const KtPoint from = {3, 2.5f, 6}, to = {0, 0, 0};
    Camera(kSize, kSize, from, to);
    cube_ = BoxMesh({0, 0, 0}, 1).Make();
    ASSERT_NE(cube_, nullptr);
    list_ = KiPrimitiveReferenceCreate(cube_);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    SetBool(KI_CONTROL_NPR_CONTINUOUS, false);
    // Creases as well as silhouettes: every cube edge it sees.
    KtData kinds = Cell(KI_TYPE_BITFIELD);
    kinds.value.n32 = 0x206u | 0x1000u;
    ASSERT_EQ(KiControlSet(KI_CONTROL_VECTOR_EDGES, &kinds), 0u);
  }
  // The cube's edges seen from the eye, in pixels: the nine whose faces
  // are not both turned away.
  std::vector<std::array<double, 4>> VisibleEdges() {
    std::vector<std::array<double, 4>> out;
    const KtFloat *eye = eye_;
    for (int a = 0; a < 8; ++a)
      for (int bit = 1; bit < 8; bit <<= 1) {
        const int b = a | bit;
        if (b == a) continue;
        // An edge is seen when one of its two faces faces the eye.
        bool seen = false;
        for (int axis = 0; axis < 3; ++axis) {
          if ((1 << axis) == bit) continue;
          const double side = (a >> axis) & 1 ? 1 : -1;
          if ((eye[axis] - side) * side > 0) seen = true;
        }
        if (!seen) continue;
        std::array<double, 4> e{};
        for (int k = 0; k < 2; ++k) {
          const int c = k ? b : a;
          const KtPoint w = {c & 1 ? 1.f : -1.f, c & 2 ? 1.f : -1.f, c & 4 ? 1.f : -1.f};
          KtHPoint hp;
          KiViewProjectWorldToScreen(w, hp);
          e[2 * k] = hp[0] / hp[3] * kSize, e[2 * k + 1] = hp[1] / hp[3] * kSize;
        }
        out.push_back(e);
      }
    return out;
  }
  static double SegmentDistance(double x, double y, const std::array<double, 4> &e) {
    const double dx = e[2] - e[0], dy = e[3] - e[1];
    const double t = std::clamp(((x - e[0]) * dx + (y - e[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - e[0] - t * dx, y - e[1] - t * dy);
  }
  // Looks at the cube from another place.
  void Look(const KtPoint from) {
    const KtPoint to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view_, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
    std::memcpy(eye_, from, sizeof eye_);
  }
  static constexpr KtNat32 kSize = 128;
  KtPrim cube_ = nullptr;
  KtFloat eye_[3] = {3, 2.5f, 6};
};

TEST_F(CubeTest, CollectedEdgesLieOnTheVisibleCubeEdgesAndKeepTheirPrimitive) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_COLLECT), 0u);
  const auto edges = Items(v_->edges);
  ASSERT_FALSE(edges.empty());
  const auto visible = VisibleEdges();
  EXPECT_EQ(visible.size(), 9u);
  for (const KtNPREdge *e : edges) {
    EXPECT_EQ(e->prim, cube_);
    for (KtNat32 i = 0; i < e->count; ++i) {
      const KtFloat *p = e->points + 3 * i;
      // On the cube's surface, at two coordinates of ±1 (an edge).
      int on = 0;
      for (int j = 0; j < 3; ++j) on += std::fabs(std::fabs(p[j]) - 1) < 1e-3;
      EXPECT_GE(on, 2) << p[0] << " " << p[1] << " " << p[2];
    }
  }
  // The driver's handlers are its own again.
  EXPECT_NE(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_IMAGE_PRIMITIVE), reinterpret_cast<KtFunc>(0));
  // Lines given by world points only (no screen points in the record) give none.
  SetBool(KI_CONTROL_VECTOR_WORLD_OUTPUT, true);
  ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_COLLECT), 0u);
  EXPECT_EQ(v_->edges, nullptr);
  SetBool(KI_CONTROL_VECTOR_WORLD_OUTPUT, false);
  // Disabled edges give none; an empty scene keeps the list.
  ASSERT_EQ(KiPrimitiveSetNPREdgeEnabled(cube_, 0), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_COLLECT), 0u);
  EXPECT_EQ(v_->edges, nullptr);
  ASSERT_EQ(KiPrimitiveSetNPREdgeEnabled(cube_, 1), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_COLLECT), 0u);
  _gref *kept = v_->edges;
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_NPR_COLLECT), 0u);
  EXPECT_EQ(v_->edges, kept);
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
}

// In three views: the strokes lie within half their width (and a pixel
// and a half) of the visible edges, and cover them along their length.
TEST_F(CubeTest, StrokesCoverTheVisibleEdgesAndNothingElse) {
  SetFloat(KI_CONTROL_NPR_NEAR_SIZE, 0.01f);
  SetFloat(KI_CONTROL_NPR_FAR_SIZE, 0.01f);
  int lit = 0;
  const KtPoint eyes[3] = {{-4, 3, 3}, {2, -3, 5}, {3, 2.5f, 6}};  // the last is the picture's
  for (const KtPoint &eye : eyes) {
    SCOPED_TRACE(testing::Message() << "eye " << eye[0] << " " << eye[1] << " " << eye[2]);
    Look(eye);
    ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_FULL), 0u);
    EXPECT_EQ(v_->edges, nullptr);  // emptied at the end
    const auto visible = VisibleEdges();
    const double half = 0.01 * kSize;  // the half-width in pixels (image units are the longer side)
    int inside = 0;
    lit = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        if (Pixel(KtInt32(x), KtInt32(y))[0] < 0.5f) continue;
        ++lit;
        double best = 1e9;
        for (const auto &e : visible) best = std::min(best, SegmentDistance(x + 0.5, y + 0.5, e));
        inside += best <= half + 1.5;
      }
    ASSERT_GT(lit, 0);
    EXPECT_GE(double(inside) / lit, 0.97) << inside << " of " << lit;
    // Every visible edge is drawn along its length.
    int samples = 0, covered = 0;
    for (const auto &e : visible)
      for (int k = 1; k < 20; ++k) {
        const double x = e[0] + (e[2] - e[0]) * k / 20, y = e[1] + (e[3] - e[1]) * k / 20;
        ++samples;
        bool hit = false;
        for (int dy = -1; dy <= 1 && !hit; ++dy)
          for (int dx = -1; dx <= 1 && !hit; ++dx) {
            const int px = int(x) + dx, py = int(y) + dy;
            hit = px >= 0 && py >= 0 && px < int(kSize) && py < int(kSize) && Pixel(px, py)[0] >= 0.5f;
          }
        covered += hit;
      }
    EXPECT_GE(double(covered) / samples, 0.95) << covered << " of " << samples;
  }

  // The same drawing through the PNG driver, read back by PIL: the edges
  // collected and processed first, then only the strokes drawn there.
  ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_COLLECT), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_PROCESS), 0u);
  const std::string path = testing::TempDir() + "velum_npr_cube.png";
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  KtDriver png = KiDriverFindFromName("kidrvpng");
  ASSERT_NE(png, nullptr);
  KtData f = Cell(KI_TYPE_GENERIC_PTR);
  f.value.ptr = file;
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  ASSERT_EQ(KiDriverSet(png), 0u);
  const KtStatus drawn = KiExecute(KI_EXECUTE_NPR_RENDER);
  KiDriverSet(KiDriverFindFromName("kidrvimg"));
  f.value.ptr = nullptr;
  KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f);
  std::fclose(file);
  ASSERT_EQ(drawn, 0u);
  RecordProperty("picture", path);
  const velum_test::PilDecoded pil = velum_test::PilDecode(path);
  ASSERT_EQ(pil.width, kSize);
  ASSERT_EQ(pil.height, kSize);
  int png_lit = 0;
  for (size_t i = 0; i + 1 < pil.hex.size(); i += 6) png_lit += std::stoi(pil.hex.substr(i, 2), nullptr, 16) >= 128;
  EXPECT_EQ(png_lit, lit);
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + path), "");
}

// A faceted torus drawn sketchy and wobbled: the same seed gives the same
// bytes, the strokes stay near the torus, and the drawing is written as a
// PNG to look at.
class TorusTest : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    ClearScene();
    torus_ = TorusMesh().Make();
    ASSERT_NE(torus_, nullptr);
    list_ = KiPrimitiveReferenceCreate(torus_);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    SetFloat(KI_CONTROL_NPR_NEAR_SIZE, 0.006f);
    SetFloat(KI_CONTROL_NPR_FAR_SIZE, 0.006f);
    SetBool(KI_CONTROL_NPR_SKETCHY, true);
    SetFloat(KI_CONTROL_NPR_SKETCHY_THIN, 0.3f);
    ASSERT_EQ(KiPrimitiveSetNPRWobbleEnabled(torus_, 1), 0u);
    ASSERT_EQ(KiPrimitiveSetNPRWobbleInterval(torus_, 0.1f), 0u);
    ASSERT_EQ(KiPrimitiveSetNPRWobbleNoise1(torus_, 0.02f, 0.5f), 0u);
    ASSERT_EQ(KiPrimitiveSetNPRWobbleNoise2(torus_, 0.1f, 0.5f), 0u);
    ASSERT_EQ(KiPrimitiveSetNPRWobbleRandom(torus_, 0.005f), 0u);
    // Silhouettes only: the facets' creases would hatch the whole surface.
    KtData kinds = Cell(KI_TYPE_BITFIELD);
    kinds.value.n32 = 0x206u;
    ASSERT_EQ(KiControlSet(KI_CONTROL_VECTOR_EDGES, &kinds), 0u);
    SetBool(KI_CONTROL_NPR_CONTINUOUS, true);
    SetBool(KI_CONTROL_NPR_REMOVE_FALSE, true);
  }
  std::vector<KtNat8> Draw() {
    KiRandomInitialise(5);
    EXPECT_EQ(KiExecute(KI_EXECUTE_NPR_FULL), 0u);
    const auto *d = static_cast<const KtNat8 *>(image_->Data);
    return std::vector<KtNat8>(d, d + size_t(image_->Height) * image_->RowOffset);
  }
  KtPrim torus_ = nullptr;
};

TEST_F(TorusTest, EqualSeedsGiveEqualDrawingsNearTheTorus) {
  const std::vector<KtNat8> a = Draw(), b = Draw();
  EXPECT_EQ(a, b);
  // The torus's box in pixels, widened by the wobble and the stroke.
  double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
  for (int k = 0; k < 8; ++k) {
    const KtPoint w = {k & 1 ? 1.4f : -1.4f, k & 2 ? 0.4f : -0.4f, k & 4 ? 1.4f : -1.4f};
    KtHPoint h;
    KiViewProjectWorldToScreen(w, h);
    for (int j = 0; j < 2; ++j) lo[j] = std::min(lo[j], double(h[j]) / h[3] * kSize), hi[j] = std::max(hi[j], double(h[j]) / h[3] * kSize);
  }
  int lit = 0, outside = 0;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x)
      if (Pixel(KtInt32(x), KtInt32(y))[0] >= 0.5f) {
        ++lit;
        outside += x + 0.5 < lo[0] - 6 || x + 0.5 > hi[0] + 6 || y + 0.5 < lo[1] - 6 || y + 0.5 > hi[1] + 6;
      }
  EXPECT_GT(lit, 200);
  EXPECT_EQ(outside, 0);

  const std::string path = testing::TempDir() + "velum_npr_torus.png";
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  KtDriver png = KiDriverFindFromName("kidrvpng");
  KtData f = Cell(KI_TYPE_GENERIC_PTR);
  f.value.ptr = file;
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  KiRandomInitialise(5);
  ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_COLLECT), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_NPR_PROCESS), 0u);
  ASSERT_EQ(KiDriverSet(png), 0u);
  const KtStatus drawn = KiExecute(KI_EXECUTE_NPR_RENDER);
  KiDriverSet(KiDriverFindFromName("kidrvimg"));
  f.value.ptr = nullptr;
  KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f);
  std::fclose(file);
  ASSERT_EQ(drawn, 0u);
  RecordProperty("picture", path);
  const velum_test::PilDecoded pil = velum_test::PilDecode(path);
  ASSERT_EQ(pil.width, kSize);
  int png_lit = 0;
  for (size_t i = 0; i + 1 < pil.hex.size(); i += 6) png_lit += std::stoi(pil.hex.substr(i, 2), nullptr, 16) >= 128;
  EXPECT_EQ(png_lit, lit);
}

// ---- silhouettes against Canny ----

// The torus and two boxes, one before the other: scikit-image's Canny on
// the output renderer's depth plane finds the depth steps, and they lie
// within a pixel of the silhouettes the module collects, both ways.
class SilhouetteCannyTest : public NprTest {
 protected:
  static constexpr KtNat32 kSize = 96;
  static constexpr double kNear = 1, kFar = 20;
  using Mask = std::vector<KtNat8>;  // kSize x kSize, rows top first

  void SetUp() override {
    NprTest::SetUp();
    Sky({0, 0, 0});
    const KtPoint from = {3, 2.5f, 6}, to = {0, 0, 0};
    Camera(kSize, kSize, from, to);
    ASSERT_EQ(KiViewSetClipping(view_, kNear, kFar), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
    KtData kinds = Cell(KI_TYPE_BITFIELD);
    kinds.value.n32 = 0x206u;  // silhouettes only
    ASSERT_EQ(KiControlSet(KI_CONTROL_VECTOR_EDGES, &kinds), 0u);
  }
  // The collected silhouettes, each segment walked in quarter pixels.
  Mask Collected() {
    Mask m(kSize * kSize, 0);
    EXPECT_EQ(KiExecute(KI_EXECUTE_NPR_COLLECT), 0u);
    for (const KtNPREdge *e : Items(v_->edges)) {
      std::vector<std::array<double, 2>> px;
      for (KtNat32 i = 0; i < e->count; ++i) {
        KtHPoint h;
        KiViewProjectWorldToScreen(e->points + 3 * i, h);
        px.push_back({h[0] / h[3] * kSize, h[1] / h[3] * kSize});
      }
      for (size_t i = 0; i + 1 < px.size(); ++i) {
        const int steps = 1 + int(4 * std::hypot(px[i + 1][0] - px[i][0], px[i + 1][1] - px[i][1]));
        for (int k = 0; k <= steps; ++k) {
          const double x = px[i][0] + (px[i + 1][0] - px[i][0]) * k / steps;
          const double y = px[i][1] + (px[i + 1][1] - px[i][1]) * k / steps;
          if (x >= 0 && y >= 0 && x < kSize && y < kSize) m[size_t(y) * kSize + size_t(x)] = 1;
        }
      }
    }
    KiNPREdgeReferenceDestroy(v_->edges, 1);
    v_->edges = nullptr;
    return m;
  }
  // The depth plane as distances along the view axis, the background at
  // the far plane, written as float32 for the tool.
  void WriteDepth(const std::string &path, const std::string &colour_path = {}) {
    output_test::g_rec = output_test::Recorder{};
    KtDriver recorder = KiDriverCreate(output_test::RecEntry);
    ASSERT_NE(recorder, nullptr);
    output_test::g_rec.width = kSize;
    ASSERT_EQ(KiDriverSet(recorder), 0u);
    const KtStatus rendered = KiExecute(KI_EXECUTE_OUTPUT_RENDERER);
    // The image driver back, bound to the picture again.
    KiDriverSet(KiDriverFindFromName("kidrvimg"));
    KtData picture = Cell(KI_TYPE_GENERIC_PTR);
    picture.value.ptr = image_;
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &picture), 0u);
    KiDriverDestroy(recorder);
    ASSERT_EQ(rendered, 0u);
    auto &rows = output_test::g_rec.rows[KI_OUTPUT_LAYER_DEPTH];
    ASSERT_EQ(rows.size(), size_t(kSize));
    std::vector<float> plane;
    for (KtInt32 y = 0; y < KtInt32(kSize); ++y) {
      ASSERT_EQ(rows[y].size(), size_t(4 * kSize));
      for (KtNat32 x = 0; x < kSize; ++x) {
        KtNat32 d;
        std::memcpy(&d, rows[y].data() + 4 * x, 4);
        plane.push_back(d == KI_OUTPUT_DEPTH_BACKGROUND ? float(kFar) : float(kNear + d * (kFar - kNear) / 4294967294.0));
      }
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(plane.data(), sizeof(float), plane.size(), f);
    std::fclose(f);
    if (colour_path.empty()) return;
    auto &colours = output_test::g_rec.colour_rows;  // RGB bytes, from the scan-out
    ASSERT_EQ(colours.size(), size_t(kSize));
    f = std::fopen(colour_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (KtInt32 y = 0; y < KtInt32(kSize); ++y) {
      ASSERT_EQ(colours[y].size(), size_t(3 * kSize));
      std::fwrite(colours[y].data(), 1, colours[y].size(), f);
    }
    std::fclose(f);
  }
  // The 0/1 masks a tool run prints, one line each.
  static std::vector<Mask> ToolMasks(const std::string &out, size_t count) {
    std::vector<Mask> masks;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
      const size_t end = out.find('\n', at);
      EXPECT_NE(end, std::string::npos) << out;
      if (end == std::string::npos || end - at != size_t(kSize * kSize)) return {};
      Mask m(kSize * kSize);
      for (size_t k = 0; k < m.size(); ++k) m[k] = out[at + k] == '1';
      masks.push_back(std::move(m));
      at = end + 1;
    }
    return masks;
  }
  // The share of a's pixels within one pixel (the 8 neighbours) of b's.
  static double Near(const Mask &a, const Mask &b) {
    int count = 0, near = 0;
    for (int y = 0; y < int(kSize); ++y)
      for (int x = 0; x < int(kSize); ++x) {
        if (!a[size_t(y) * kSize + x]) continue;
        ++count;
        bool hit = false;
        for (int dy = -1; dy <= 1 && !hit; ++dy)
          for (int dx = -1; dx <= 1 && !hit; ++dx) {
            const int u = x + dx, v = y + dy;
            hit = u >= 0 && v >= 0 && u < int(kSize) && v < int(kSize) && b[size_t(v) * kSize + u];
          }
        near += hit;
      }
    return count ? double(near) / count : 0;
  }
  static Mask Shifted(const Mask &m, int dx, int dy) {
    Mask out(m.size(), 0);
    for (int y = 0; y < int(kSize); ++y)
      for (int x = 0; x < int(kSize); ++x) {
        const int u = x - dx, v = y - dy;
        if (u >= 0 && v >= 0 && u < int(kSize) && v < int(kSize)) out[size_t(y) * kSize + x] = m[size_t(v) * kSize + u];
      }
    return out;
  }
};

TEST_F(SilhouetteCannyTest, CannyOnTheDepthPlaneMeetsTheCollectedSilhouettes) {
  if (std::system("/usr/bin/python3 -c 'import skimage' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no scikit-image";
  const std::string dir = testing::TempDir();
  struct Scene {
    const char *name;
    std::vector<Mesh> meshes;
    Mask collected;
  };
  std::vector<Scene> scenes = {{"torus", {TorusMesh()}, {}},
                               {"two boxes", {BoxMesh({-1, -0.2f, -1.4f}, 0.9f), BoxMesh({0.8f, 0.1f, 0.8f}, 0.6f)}, {}}};
  std::string files;
  for (size_t i = 0; i < scenes.size(); ++i) {
    ClearScene();
    for (const Mesh &m : scenes[i].meshes) Add(m, "matte", {1, 1, 1});
    scenes[i].collected = Collected();
    const std::string path = dir + "velum_npr_depth" + std::to_string(i) + ".f32";
    WriteDepth(path);
    files += " '" + path + "'";
  }
  // One tool run for both planes: a line of 0s and 1s each.
  const std::string script = dir + "velum_npr_canny.py";
  FILE *py = std::fopen(script.c_str(), "w");
  ASSERT_NE(py, nullptr);
  std::fprintf(py,
               "import sys, numpy as np\n"
               "from skimage.feature import canny\n"
               "for path in sys.argv[1:]:\n"
               "    d = np.fromfile(path, dtype=np.float32).reshape(%u, %u).astype(np.float64)\n"
               "    e = canny(d, sigma=1.0, low_threshold=1.0, high_threshold=2.0)\n"
               "    print(''.join('1' if v else '0' for v in e.ravel()))\n",
               kSize, kSize);
  std::fclose(py);
  int rc = 0;
  const std::string out = velum_test::ShellOutput("/usr/bin/python3 '" + script + "'" + files, &rc);
  ASSERT_EQ(rc, 0) << out;
  size_t at = 0;
  for (Scene &scene : scenes) {
    SCOPED_TRACE(scene.name);
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << out;
    ASSERT_EQ(end - at, size_t(kSize * kSize)) << out;
    Mask canny(kSize * kSize);
    for (size_t k = 0; k < canny.size(); ++k) canny[k] = out[at + k] == '1';
    at = end + 1;
    ASSERT_GT(std::count(canny.begin(), canny.end(), 1), 100);
    EXPECT_GE(Near(canny, scene.collected), 0.95);
    EXPECT_GE(Near(scene.collected, canny), 0.95);
    // The check sees a silhouette two pixels off, either way.
    for (const auto &shift : {std::array<int, 2>{2, 0}, std::array<int, 2>{0, 2}}) {
      const Mask moved = Shifted(scene.collected, shift[0], shift[1]);
      EXPECT_LT(std::min(Near(canny, moved), Near(moved, canny)), 0.95) << shift[0] << "," << shift[1];
    }
  }
}

// Unlit colours of the facets' normals, 0.5 + 0.5 Ng a channel: a normal
// buffer through the colour layer.
KtStatus NormalColour(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  const double n = std::sqrt(double(g.Ng[0]) * g.Ng[0] + double(g.Ng[1]) * g.Ng[1] + double(g.Ng[2]) * g.Ng[2]);
  for (int i = 0; i < 3; ++i) g.Co[i] = n > 0 ? KtFloat(0.5 + 0.5 * g.Ng[i] / n) : 0.5f;
  return 0;
}

// The two boxes' creases against scikit-image's Sobel on the normal buffer:
// its ridges away from the depth plane's Canny edges (where the silhouettes
// are) lie within a pixel of a collected crease, and the collected creases
// within a pixel of a ridge.
TEST_F(SilhouetteCannyTest, SobelRidgesOfTheNormalsMeetTheCollectedCreases) {
  if (std::system("/usr/bin/python3 -c 'import skimage' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no scikit-image";
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "normal colour", {0x7000000u}, {}, &NormalColour),
            0u);
  KtData kinds = Cell(KI_TYPE_BITFIELD);
  kinds.value.n32 = KI_VECTOR_EDGE_CREASE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VECTOR_EDGES, &kinds), 0u);
  ClearScene();
  for (const Mesh &m : {BoxMesh({-1, -0.2f, -1.4f}, 0.9f), BoxMesh({0.8f, 0.1f, 0.8f}, 0.6f)})
    Add(m, "normal colour", {1, 1, 1});
  const Mask creases = Collected();
  const std::string dir = testing::TempDir(), depth = dir + "velum_npr_crease_depth.f32",
                    normals = dir + "velum_npr_crease_normals.rgb", script = dir + "velum_npr_sobel.py";
  WriteDepth(depth, normals);
  FILE *py = std::fopen(script.c_str(), "w");
  ASSERT_NE(py, nullptr);
  std::fprintf(py,
               "import sys, numpy as np\n"
               "from scipy.ndimage import binary_dilation\n"
               "from skimage.feature import canny\n"
               "from skimage.filters import sobel\n"
               "n = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(%u, %u, 3).astype(np.float64) / 255\n"
               "ridge = np.sqrt(sum(sobel(n[..., k]) ** 2 for k in range(3))) > 0.1\n"
               "d = np.fromfile(sys.argv[1], dtype=np.float32).reshape(%u, %u).astype(np.float64)\n"
               "steps = binary_dilation(canny(d, sigma=1.0, low_threshold=1.0, high_threshold=2.0), iterations=2)\n"
               "for m in (ridge, ridge & ~steps):\n"
               "    print(''.join('1' if v else '0' for v in m.ravel()))\n",
               kSize, kSize, kSize, kSize);
  std::fclose(py);
  int rc = 0;
  const std::string out = velum_test::ShellOutput("/usr/bin/python3 '" + script + "' '" + depth + "' '" + normals + "'", &rc);
  ASSERT_EQ(rc, 0) << out;
  const std::vector<Mask> masks = ToolMasks(out, 2);
  ASSERT_EQ(masks.size(), 2u);
  const Mask &ridges = masks[0], &inner = masks[1];
  ASSERT_GT(std::count(inner.begin(), inner.end(), 1), 50);
  ASSERT_GT(std::count(creases.begin(), creases.end(), 1), 50);
  EXPECT_GE(Near(inner, creases), 0.95);
  EXPECT_GE(Near(creases, ridges), 0.95);
  for (const auto &shift : {std::array<int, 2>{2, 0}, std::array<int, 2>{0, 2}}) {
    const Mask moved = Shifted(creases, shift[0], shift[1]);
    EXPECT_LT(std::min(Near(inner, moved), Near(moved, ridges)), 0.95) << shift[0] << "," << shift[1];
  }
}

}  // namespace
