// A traversable's view, frame rate and incremental updates: near and far
// distances taken from the view, the field of view of a tall image widened
// to cover the width (read back from the projection's y scale), the target
// rate handed on when it falls or rises by two, the update kinds with the
// live control on and off (checked by what the next frame draws), and the
// bytecode form of setting an argument refusing anything but a host handle.
#include <cmath>
#include <set>
#include <vector>

#include "ki/view.h"
#include "render/scenegraph/traversable/traversable_fixture.h"
#include "render/scenegraph/traversable/traversable_private.h"

namespace {

std::multiset<KtPrim> g_updates_drawn;
KtStatus Draw(KtPrim p) noexcept { return g_updates_drawn.insert(p), 0; }

// The leaf a primitive names in property 334, null when none.
void *LeafOf(KtPrim p) {
  KtData c{};
  EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_TRAVERSABLE_LEAF, &c), 0u);
  return c.value.ptr ? *static_cast<void *const *>(c.value.ptr) : nullptr;
}

class TraversableUpdates : public velum_test::TraversableEngineTest {
 protected:
  void SetUp() override {
    g_updates_drawn.clear();
    TraversableEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER, reinterpret_cast<void *>(&Draw)), 0u);
    Camera(640, 480, 60.0);
  }
  // The render list of a live traversable and the input list name the
  // fixture's primitives: both go before the primitives do.
  void TearDown() override {
    if (_KtTraversable *t = KiTraversableGet()) {
      EXPECT_EQ(KiTraversableDestroy(t), 0u);
    }
    EXPECT_EQ(KiPrimitiveListSet(nullptr), 0u);
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    TraversableEngineTest::TearDown();
  }
  static void Camera(KtNat32 w, KtNat32 h, double angle) {
    const KtPoint from = {0, 0, 40}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, angle), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
  }
  static void Rate(float fps) {
    KtData c{};
    c.type = KI_TYPE_FLOAT;
    c.value.f32 = fps;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCENE_GRAPH_FRAME_RATE, &c), 0u);
  }
  static float ViewFloat(KtNat32 kind) {
    KtData c{};
    EXPECT_EQ(KiViewParamGet(kind, &c), 0u);
    return c.value.ptr ? *static_cast<const KtFloat *>(c.value.ptr) : NAN;
  }
  // n boxes in a row as a list (the primitives are the fixture's).
  KtPrimRef Row(int n, float z = 0) {
    KtPrimRef list = nullptr;
    for (int i = 0; i < n; ++i) {
      prims_.push_back(Box(float(i), 0, z, 0.4f));
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prims_.back()));
    }
    return list;
  }
  static KtData ListCell(KtPrimRef list) {
    KtData c{};
    c.type = KI_TYPE_GENERIC_PTR;
    c.value.ptr = list;
    return c;
  }
  static std::multiset<KtPrim> Of(KtPrimRef list) {
    std::multiset<KtPrim> all;
    KtPrimRef r = list;
    do all.insert((r = r->next)->primitive);
    while (r != list);
    return all;
  }
  static KtNat32 Flags(_KtTraversable *t) {
    KtData c{};
    EXPECT_EQ(KiTraversableGetArg(t, KI_TRAVERSABLE_ARG_FLAGS, &c), 0u);
    return c.value.n32;
  }
  // One whole picture (every frame until nothing is pending) of t.
  static std::multiset<KtPrim> Picture(_KtTraversable *t) {
    g_updates_drawn.clear();
    EXPECT_EQ(KiTraversableSet(t), 0u);
    for (int frames = 0; frames < 100; ++frames) {
      EXPECT_EQ(KiOpenGLRender(), 0u);
      if (!(Flags(t) & KI_TRAVERSABLE_PENDING)) break;
    }
    return g_updates_drawn;
  }
  std::vector<KtPrim> prims_;
};

// The views module itself keeps near below far and both positive, so the
// module's own mending of them is not reached from here: the distances
// pass through as the view has them.
TEST_F(TraversableUpdates, NearAndFarComeFromTheView) {
  const struct { double near, far; } cases[] = {{2.0, 50.0}, {0.5, 900.0}};
  for (const auto &c : cases) {
    ASSERT_EQ(KiViewSetClipping(nullptr, c.near, c.far), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    ASSERT_EQ(ViewFloat(20), float(c.near));
    ASSERT_EQ(ViewFloat(21), float(c.far));
    _KtTraversable *t = KiTraversableCreate();
    ASSERT_NE(t, nullptr);
    double near = 0, far = 0, y_scale = 0;
    ASSERT_EQ(kv_oo_traversable_view(t, &near, &far, &y_scale), 0u);
    EXPECT_FLOAT_EQ(float(near), float(c.near));
    EXPECT_FLOAT_EQ(float(far), float(c.far));
    EXPECT_EQ(KiTraversableDestroy(t), 0u);
  }
}

TEST_F(TraversableUpdates, ATallImageWidensTheAngle) {
  for (bool tall : {false, true}) {
    Camera(tall ? 480 : 640, tall ? 640 : 480, 60.0);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    ASSERT_NEAR(ViewFloat(24), M_PI / 3, 1e-6);  // 60 degrees, in radians
    _KtTraversable *t = KiTraversableCreate();
    ASSERT_NE(t, nullptr);
    double near = 0, far = 0, y_scale = 0;
    ASSERT_EQ(kv_oo_traversable_view(t, &near, &far, &y_scale), 0u);
    const double fov = 2 * std::atan(1 / y_scale) * 180 / M_PI;  // y scale = cot(angle / 2)
    const double want = tall ? 2 * std::atan(std::tan(M_PI / 6) / 0.75) * 180 / M_PI : 60.0;
    EXPECT_NEAR(fov, want, 1e-4) << tall;
    if (tall) {
      EXPECT_NEAR(fov, 75.18, 0.01);
    }
    EXPECT_EQ(KiTraversableDestroy(t), 0u);
  }
}

// The rate reaches the traversal when it falls, or rises by 2 or more; a
// traversable made later starts from its own default and is handed it too.
TEST_F(TraversableUpdates, TheTargetRateIsHandedOnWhenItMovesEnough) {
  ASSERT_EQ(KiPrimitiveListSet(Row(3)), 0u);
  const struct { float control; KtNat32 traversal; } steps[] = {{5, 5}, {6, 5}, {7, 7}, {6, 6}, {20, 20}, {19.5f, 19}};
  for (const auto &s : steps) {
    Rate(s.control);
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_EQ(kv_oo_traversable_rate(KiTraversableGet()), s.traversal) << s.control;
  }
  ASSERT_EQ(KiTraversableDestroy(KiTraversableGet()), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(kv_oo_traversable_rate(KiTraversableGet()), 19u);
}

TEST_F(TraversableUpdates, KindsOneToFourNeedTheLiveControl) {
  _KtTraversable *t = KiTraversableCreate();
  ASSERT_NE(t, nullptr);
  KtData a = ListCell(Row(4));
  KtData b = ListCell(Row(4, 2));
  for (KtNat32 kind : {1u, 2u, 3u, 4u}) EXPECT_EQ(KiTraversableUpdate(t, kind, &a, &b), KI_STATUS_BAD_ARGUMENT) << kind;
  EXPECT_EQ(kv_oo_traversable_leaves(t, nullptr), 0u);
  EXPECT_EQ(KiTraversableDestroy(t), 0u);
}

TEST_F(TraversableUpdates, AddRemoveReplaceAndStore) {
  Set(KI_CONTROL_SCENE_GRAPH_LIVE, KI_TYPE_BOOLEAN, 1);
  _KtTraversable *t = KiTraversableCreate();
  ASSERT_NE(t, nullptr);
  KtData first = ListCell(Row(3));
  ASSERT_EQ(KiTraversableSetArg(t, KI_TRAVERSABLE_ARG_LIST, &first), 0u);
  KtInt32 placed = 0;
  EXPECT_EQ(kv_oo_traversable_leaves(t, &placed), 3u);
  EXPECT_EQ(placed, 3);
  EXPECT_EQ(Picture(t), Of(static_cast<KtPrimRef>(first.value.ptr)));

  // Inside the graph's box the new leaves are placed at once; outside it
  // the graph is rebuilt before the next frame.
  KtPrimRef more = Row(2);
  KtData more_cell = ListCell(more);
  ASSERT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_ADD, &more_cell, nullptr), 0u);
  EXPECT_EQ(kv_oo_traversable_leaves(t, &placed), 5u);
  EXPECT_EQ(placed, 5);
  EXPECT_FALSE(Flags(t) & KI_TRAVERSABLE_REBUILD);
  KtPrimRef far = Row(1, 30);
  KtData far_cell = ListCell(far);
  ASSERT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_ADD, &far_cell, nullptr), 0u);
  EXPECT_TRUE(Flags(t) & KI_TRAVERSABLE_REBUILD);
  std::multiset<KtPrim> all = Of(static_cast<KtPrimRef>(first.value.ptr));
  for (KtPrim p : Of(more)) all.insert(p);
  for (KtPrim p : Of(far)) all.insert(p);
  EXPECT_EQ(Picture(t), all);  // the rebuild placed the far one too
  EXPECT_FALSE(Flags(t) & KI_TRAVERSABLE_REBUILD);

  ASSERT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_REMOVE, &more_cell, nullptr), 0u);
  ASSERT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_REMOVE, &far_cell, nullptr), 0u);
  EXPECT_EQ(kv_oo_traversable_leaves(t, &placed), 3u);
  EXPECT_EQ(placed, 3);
  EXPECT_EQ(LeafOf(more->primitive), nullptr);

  // Three old primitives against two new ones: refused, nothing changes.
  KtPrimRef old_list = static_cast<KtPrimRef>(first.value.ptr);
  void *old_leaf = LeafOf(old_list->next->primitive);
  ASSERT_NE(old_leaf, nullptr);
  KtData two = ListCell(Row(2, 5));
  EXPECT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_REPLACE, &first, &two), KI_STATUS_BAD_ARGUMENT);
  EXPECT_FALSE(Flags(t) & KI_TRAVERSABLE_REBUILD);
  EXPECT_EQ(LeafOf(old_list->next->primitive), old_leaf);

  // Pairwise, the leaves pass to the new primitives, which are drawn next.
  KtPrimRef fresh = Row(3, 5);
  KtData three = ListCell(fresh);
  ASSERT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_REPLACE, &first, &three), 0u);
  EXPECT_TRUE(Flags(t) & KI_TRAVERSABLE_REBUILD);
  EXPECT_EQ(LeafOf(old_list->next->primitive), nullptr);
  EXPECT_EQ(LeafOf(fresh->next->primitive), old_leaf);
  EXPECT_EQ(Picture(t), Of(fresh));

  // Kind 7 keeps the list without a rebuild.
  KtData stored = ListCell(Row(1));
  ASSERT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_STORE_LIST, &stored, nullptr), 0u);
  KtData got{};
  ASSERT_EQ(KiTraversableGetArg(t, KI_TRAVERSABLE_ARG_LIST, &got), 0u);
  EXPECT_EQ(got.value.ptr, stored.value.ptr);
  EXPECT_EQ(kv_oo_traversable_leaves(t, nullptr), 3u);
  ASSERT_EQ(KiTraversableGetArg(t, KI_TRAVERSABLE_ARG_FLAGS, &got), 0u);
  EXPECT_EQ(got.type, KtNat32(KI_TYPE_BITFIELD));
  EXPECT_TRUE(got.value.n32 & KI_TRAVERSABLE_CREATED);
  EXPECT_EQ(KiTraversableGetArg(t, 1, &got), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTraversableGetArg(nullptr, 0, &got), KI_STATUS_BAD_ARGUMENT);

  // Kinds 5 and 6 set and read priorities through the update.
  KtData value{};
  value.type = KI_TYPE_FLOAT;
  value.value.f32 = 2.5f;
  ASSERT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_SET_PRIORITY, &three, &value), 0u);
  KtData prim{}, out{};
  prim.type = KI_TYPE_GENERIC_PTR;
  prim.value.ptr = fresh->next->primitive;
  ASSERT_EQ(KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_GET_PRIORITY, &prim, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_FLOAT));
  EXPECT_EQ(out.value.f32, 2.5f);
  EXPECT_EQ(KiTraversableDestroy(t), 0u);
  // The leaves went with it: no primitive still names one.
  for (KtPrim p : prims_) EXPECT_EQ(LeafOf(p), nullptr);
  for (KtPrimRef l : {old_list, more, far, fresh, static_cast<KtPrimRef>(two.value.ptr), static_cast<KtPrimRef>(stored.value.ptr)})
    KiPrimitiveReferenceDestroy(l, 0);
}

// The bytecode form of setting an argument keeps only a host handle: a
// typed pointer (which for bytecode is a pointer into its own memory) is
// refused for the window and the list alike.
TEST_F(TraversableUpdates, BytecodeSetsOnlyHostHandles) {
  _KtTraversable *t = KiTraversableCreate();
  ASSERT_NE(t, nullptr);
  float words[4] = {};
  KtData typed{};
  typed.type = KI_TYPE_FLOAT_PTR;
  typed.value.ptr = words;
  KtData got{};
  EXPECT_EQ(kv_oo_vm::KiTraversableSetArg(t, KI_TRAVERSABLE_ARG_WINDOW, &typed), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiTraversableGetArg(t, KI_TRAVERSABLE_ARG_WINDOW, &got), 0u);
  EXPECT_EQ(got.value.ptr, nullptr);
  EXPECT_EQ(kv_oo_vm::KiTraversableUpdate(t, KI_TRAVERSABLE_UPDATE_STORE_LIST, &typed, nullptr), KI_STATUS_BAD_ARGUMENT);
  int window = 0;
  KtData handle{};
  handle.type = KI_TYPE_GENERIC_PTR;
  handle.value.ptr = &window;
  EXPECT_EQ(kv_oo_vm::KiTraversableSetArg(t, KI_TRAVERSABLE_ARG_WINDOW, &handle), 0u);
  ASSERT_EQ(KiTraversableGetArg(t, KI_TRAVERSABLE_ARG_WINDOW, &got), 0u);
  EXPECT_EQ(got.value.ptr, static_cast<void *>(&window));
  EXPECT_EQ(KiTraversableDestroy(t), 0u);
}

}  // namespace
