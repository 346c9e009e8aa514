// Geometry states and their queries (holds, re-execution, invalidation,
// current and default states), and the input, render and shadow lists
// built on them: flattened instances and their tags, holds and release,
// the shadow context, temporaries restored, render threads.
#include <gtest/gtest.h>

#include <thread>

#include "geometry/model/expansion_fixture.h"
#include "ki/geometry_ids.h"
#include "ki/transform.h"
#include "support/diagnostics_support.h"

namespace velum_test {
namespace {

int g_list_runs = 0;
// Counts executions and stores a non-null result. The address of the counter merely serves as a
// convenient pointer.
KtStatus CountRuns(KtGeometryQuery *, void *, KtQueryResult *r) {
  ++g_list_runs;
  return KiQueryResultSetResult(r, &g_list_runs);
}

class StateTest : public ExpansionTest {
 protected:
  void SetUp() override {
    ExpansionTest::SetUp();
    g_list_runs = 0;
    // Must succeed in every SetUp, although defining a class twice is refused, so no definition
    // may be left over from the test before.
    ASSERT_EQ(KiGeometryQueryDefinitionCreate(kClass), 0u);
    ASSERT_EQ(KiGeometryQuerySetCallBack(kClass, KI_GEOMETRY_QUERY_EXECUTE, reinterpret_cast<KtFunc>(&CountRuns)), 0u);
  }
  static constexpr uintptr_t kClass = 100;
};

TEST_F(StateTest, NewStateHoldsTheThreeStandardElements) {
  KtGeometryState s = KiGeometryStateCreate();
  ASSERT_NE(s, nullptr);
  // Table 0 of a new state has elements under keys 1 to 3, and each element carries a query of the
  // class equal to its key.
  for (uintptr_t k = 1; k <= 3; ++k) {
    KtGeometryElement *e = nullptr;
    EXPECT_EQ(KiGeometryStateGetElement(s, 0, k, &e), 0u) << k;
    KtGeometryQuery *q = nullptr;
    EXPECT_EQ(KiGeometryElementGetQuery(e, k, &q), 0u) << k;
    EXPECT_NE(q, nullptr);
  }
  DiagnosticRecorder seen;
  KtGeometryElement *e = nullptr;
  EXPECT_EQ(KiGeometryStateGetElement(s, 2, 1, &e), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiGeometryStateAddElement(s, 2, 9, KiGeometryElementCreate()), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiGeometryStateRemoveElement(s, 2, 1), KI_STATUS_BAD_ARGUMENT);
  // Table 2 does not exist; get, add and remove each refuse it and report once, giving three
  // messages.
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_BAD_TABLE).size(), 3u);
  EXPECT_EQ(KiGeometryStateDestroy(s), 0u);
  EXPECT_EQ(KiGeometryQueryDefinitionCreate(kClass), KI_STATUS_BAD_ARGUMENT) << "defined once";
  EXPECT_EQ(KiGeometryQuerySetCallBack(kClass, 9, nullptr), KI_STATUS_BAD_ARGUMENT);
  // An unknown slot of a defined class is a bad argument, whereas an undefined class is invalid.
  EXPECT_EQ(KiGeometryQuerySetCallBack(555, 0, nullptr), KI_STATUS_INVALID);
  EXPECT_EQ(KiGeometryStateRead(), 0x100u);
}

TEST_F(StateTest, HoldsRevalidationAndReexecution) {
  KtQueryResult *a = nullptr, *b = nullptr;
  // A null state stands for the current one. Each successful query takes a hold, so two requests
  // for the same valid result leave two holds and one execution.
  ASSERT_EQ(KiGeometryStateQuery(nullptr, kClass, nullptr, &a), 0u);
  ASSERT_EQ(KiGeometryStateQuery(nullptr, kClass, nullptr, &b), 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(KvQueryResultGetHolds(a), 2);
  EXPECT_EQ(g_list_runs, 1) << "valid: returned as it is";
  // Each clear gives back one hold. With the second the count reaches 0 and the result loses its
  // valid bit, but the object itself can still be asked for its flags.
  EXPECT_EQ(KiGeometryStateQueryClear(nullptr, kClass, nullptr, nullptr), 0u);
  EXPECT_EQ(KiGeometryStateQueryClear(nullptr, kClass, nullptr, nullptr), 0u);
  KtNat32 flags = 9;
  EXPECT_EQ(KiQueryResultGetFlags(a, &flags), 0u);
  EXPECT_EQ(flags & KI_QUERY_RESULT_VALID, 0u);
  EXPECT_EQ(KvQueryResultGetHolds(a), 0);
  ASSERT_EQ(KiGeometryStateQuery(nullptr, kClass, nullptr, &a), 0u);
  EXPECT_EQ(g_list_runs, 2) << "no longer valid: executed again";
  // Both bits are set on purpose: valid alone would be returned without a run, so the count going
  // from 2 to 4 over two requests comes from the ALWAYS bit.
  ASSERT_EQ(KiQueryResultSetFlags(a, KI_QUERY_RESULT_VALID | KI_QUERY_RESULT_ALWAYS), 0u);
  ASSERT_EQ(KiGeometryStateQuery(nullptr, kClass, nullptr, &a), 0u);
  ASSERT_EQ(KiGeometryStateQuery(nullptr, kClass, nullptr, &a), 0u);
  EXPECT_EQ(g_list_runs, 4) << "flags 0x3: executed on every request";
  KtQueryResult *none = nullptr;
  EXPECT_EQ(KiGeometryStateQuery(nullptr, 555, nullptr, &none), KI_STATUS_FAIL) << "an undefined class";
  EXPECT_EQ(none, nullptr);
}

// Filled by the two subscribers in calling order; the test clears it before each change it
// observes.
std::vector<int> g_called;
KtStatus Subscriber1(KtSubscriber *, KtGeometryElement *, KtGeometryQuery *, KtQueryResult *, KtNat32, void *,
                     KtInt32 *) {
  g_called.push_back(1);
  return 0;
}
KtStatus Subscriber2(KtSubscriber *, KtGeometryElement *, KtGeometryQuery *, KtQueryResult *, KtNat32, void *,
                     KtInt32 *) {
  g_called.push_back(2);
  return 0;
}

TEST_F(StateTest, ChangesInvalidateDownstreamAndCallSubscribersInOrder) {
  KtGeometryElement *e = KiGeometryElementCreate();
  KtGeometryQuery *q = KiGeometryQueryCreate();
  // The class is given before the query joins the element, which looks its queries up by class.
  ASSERT_EQ(KiGeometryQuerySetClass(q, kClass), 0u);
  ASSERT_EQ(KiGeometryElementAddQuery(e, q), 0u);
  ASSERT_EQ(KiGeometryStateAddElement(nullptr, 1, kClass, e), 0u);
  DiagnosticRecorder seen;
  EXPECT_EQ(KiGeometryStateAddElement(nullptr, 1, kClass, e), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_KEY_PRESENT).size(), 1u);
  KtQueryResult *r = nullptr;
  // Queried twice so that the result has two holds: the change below must drop both at once, not
  // just one.
  ASSERT_EQ(KiGeometryElementQuery(e, kClass, nullptr, &r), 0u);
  ASSERT_EQ(KiGeometryElementQuery(e, kClass, nullptr, &r), 0u);
  KtSubscriber *s1 = KiSubscriberCreate(), *s2 = KiSubscriberCreate();
  KiSubscriberSetFunction(s1, Subscriber1);
  KiSubscriberSetFunction(s2, Subscriber2);
  // Added in reverse: each new subscriber goes to the front, so s2 followed by s1 gives the
  // calling order 1, 2.
  ASSERT_EQ(KiQueryResultAddSubscriber(r, s2), 0u);
  ASSERT_EQ(KiQueryResultAddSubscriber(r, s1), 0u);  // in front
  g_called.clear();
  // This is the change: new element data invalidates the result, drops its holds and calls the
  // subscribers.
  ASSERT_EQ(KiGeometryElementSetData(e, &g_list_runs), 0u);
  EXPECT_EQ(g_called, (std::vector<int>{1, 2}));
  EXPECT_EQ(KvQueryResultGetHolds(r), 0);
  KtNat32 flags = 0;
  KiQueryResultGetFlags(r, &flags);
  EXPECT_EQ(flags & KI_QUERY_RESULT_VALID, 0u);

  // Removal notifies with change kind 1: the walk stops at the result, which stays.
  ASSERT_EQ(KiGeometryElementQuery(e, kClass, nullptr, &r), 0u);
  g_called.clear();
  ASSERT_EQ(KiGeometryStateRemoveElement(nullptr, 1, kClass), 0u);
  EXPECT_TRUE(g_called.empty());
  KiQueryResultGetFlags(r, &flags);
  EXPECT_NE(flags & KI_QUERY_RESULT_VALID, 0u);
  // The key is gone after the first removal, so a second one fails and reports the key as absent.
  EXPECT_EQ(KiGeometryStateRemoveElement(nullptr, 1, kClass), KI_STATUS_INVALID);
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_KEY_ABSENT).size(), 1u);
  // Removal took the element out of the state without destroying it, so the test destroys it. The
  // subscribers follow, once nothing can call them.
  EXPECT_EQ(KiGeometryElementDestroy(e), 0u);
  KiSubscriberDestroy(s1);
  KiSubscriberDestroy(s2);
}

TEST_F(StateTest, CurrentAndDefaultStates) {
  KtGeometryState first = KiGeometryStateGet();
  ASSERT_NE(first, nullptr);
  DiagnosticRecorder seen;
  // The default state cannot be destroyed: it is what becomes current when another current state
  // goes.
  EXPECT_EQ(KiGeometryStateDestroy(first), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_DEFAULT_STATE).size(), 1u);
  EXPECT_EQ(KiGeometryStateSet(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_SET_NULL_STATE).size(), 1u);

  KtGeometryState s = KiGeometryStateCreate();
  ASSERT_EQ(KiGeometryStateSet(s), 0u);  // count 2
  ASSERT_EQ(KiGeometryStateSet(s), 0u);  // already current: unchanged
  EXPECT_EQ(KiGeometryStateGet(), s);
  // Creation gives a count of 1, becoming current makes it 2, and setting it again changes
  // nothing. This destroy lowers it to 1 and reports that the state is still referenced; the next
  // one reaches 0 and ends it.
  EXPECT_EQ(KiGeometryStateDestroy(s), 0u);
  EXPECT_EQ(KiGeometryStateGet(), s) << "still referenced";
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_CURRENT_REFERENCED).size(), 1u);
  EXPECT_EQ(KiGeometryStateDestroy(s), 0u);
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_CURRENT_DESTROYED).size(), 1u);
  EXPECT_EQ(KiGeometryStateGet(), first) << "the default state takes its place";
  // Starts at a value other than the expected 0, so a call that wrote nothing would be noticed.
  KtNat32 context = 7;
  EXPECT_EQ(KiGeometryStateGetContext(nullptr, &context), 0u);
  EXPECT_EQ(context, 0u);
}

// ---- lists ----

class RenderListTest : public ExpansionTest {
 protected:
  void SetUp() override {
    ExpansionTest::SetUp();
    for (KtPrim &m : meshes) m = Cube(false);
  }
  void TearDown() override {
    // The input list is dropped before the meshes, so the state does not refer to destroyed
    // primitives.
    KiPrimitiveListSet(nullptr);
    for (KtPrim m : meshes) KiPrimitiveDestroy(m);
    ExpansionTest::TearDown();
  }
  // Also checks that each entry is a flattened instance, so it suits lists made of those alone and
  // not ones with plain meshes.
  std::vector<KtNat32> Tags(KtPrimRef list) {
    std::vector<KtNat32> out;
    for (KtPrim p : Prims(list)) {
      EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_INSTANCE);
      EXPECT_NE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_FLATTENED, 0u);
      out.push_back(KtNat32(uintptr_t(KiPrimitiveGetTag(p))));
    }
    return out;
  }
  KtPrim meshes[3] = {};
};

TEST_F(RenderListTest, InputListsRefuseHoles) {
  // Creating a list skips null entries: four slots give two nodes, in order.
  KtPrim with_null[4] = {meshes[0], nullptr, meshes[1], nullptr};
  KtPrimRef list = KiPrimitiveListCreate(4, with_null);
  EXPECT_EQ(Prims(list), (std::vector<KtPrim>{meshes[0], meshes[1]}));
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  // Built by appending, since list creation would have dropped the null primitive this case needs.
  KtPrimRef holey = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(meshes[2]), KiPrimitiveReferenceCreate(nullptr));
  DiagnosticRecorder seen;
  EXPECT_EQ(KiPrimitiveListSet(holey), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_LIST_NULL_PRIMITIVE).size(), 1u);
  EXPECT_EQ(KiPrimitiveListGet(), list) << "the previous input list stays";
  KiPrimitiveListSet(nullptr);
  // Destroyed with 0 because the meshes belong to the fixture.
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveReferenceDestroy(holey, 0);
}

TEST_F(RenderListTest, FlattenedLeavesAreNumberedOrShareTheGroupTag) {
  KtPrimRef leaves = List({meshes[0], meshes[1], meshes[2]});
  KtPrim instance = KiPrimitiveCreateInstance(leaves);
  KtPrimRef input = List({instance});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  KtPrimRef render = KiRenderPrimitiveListGet();
  // One instance over three meshes becomes three instances, numbered upwards from 2000000000 in
  // member order.
  EXPECT_EQ(Tags(render), (std::vector<KtNat32>{2000000000u, 2000000001u, 2000000002u}));
  std::vector<KtPrim> members;
  // Each flattened instance has a one-node list, so its node leads straight to the mesh. The
  // pointers equal the originals: flattening copies no geometry.
  for (KtPrim p : Prims(render)) members.push_back(static_cast<KtPrimRef>(Word(p, KI_PROP_PRIM_PREFS))->primitive);
  EXPECT_EQ(members, (std::vector<KtPrim>{meshes[0], meshes[1], meshes[2]})) << "one leaf each, shared";
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);

  // A group of the leaves under tag sharing: one tag for all.
  KtPrim group = KiPrimitiveCreateGroup(leaves);
  KiPrimitiveSetTag(group, reinterpret_cast<void *>(uintptr_t(5)));
  KtPrimRef in_group = List({group});
  KtPrim outer = KiPrimitiveCreateInstance(in_group);
  KtPrimRef input2 = List({outer});
  // Switched on before the new list is set, so that the render list built from it uses sharing.
  ASSERT_EQ(SetSwitch(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, 1), 0u);
  ASSERT_EQ(KiPrimitiveListSet(input2), 0u);
  // Numbering starts afresh for a new list, and the three leaves of the group take one number
  // between them.
  EXPECT_EQ(Tags(KiRenderPrimitiveListGet()), (std::vector<KtNat32>{2000000000u, 2000000000u, 2000000000u}));
  EXPECT_EQ(KiPrimitiveGetTag(meshes[1]), reinterpret_cast<void *>(uintptr_t(5))) << "the leaves take the group's tag";
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  KiPrimitiveListSet(nullptr);
  // Containers go before what they contain: outer refers to group through in_group. The lists
  // follow once no primitive needs them.
  for (KtPrim p : {outer, group, instance}) KiPrimitiveDestroy(p);
  for (KtPrimRef l : {leaves, input, in_group, input2}) KiPrimitiveReferenceDestroy(l, 0);
}

TEST_F(RenderListTest, HoldsReleaseAndKeepSwitch) {
  KtPrimRef leaves = List({meshes[0]});
  KtPrim instance = KiPrimitiveCreateInstance(leaves);
  KtPrimRef input = List({instance, meshes[1]});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  // Runs once with contraction on (keep 0) and once with it off (keep 1); the switch is the
  // negation of keep.
  for (KtNat32 keep : {0u, 1u}) {
    ASSERT_EQ(SetSwitch(KI_CONTROL_CONTRACT_GEOMETRY, !keep), 0u);
    KtPrimRef a = KiRenderPrimitiveListGet(), b = KiRenderPrimitiveListGet();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b) << "a valid list is kept";
    ASSERT_EQ(Prims(a).size(), 2u);
    EXPECT_EQ(Prims(a)[1], meshes[1]) << "input order, meshes as they are";
    KtQueryResult *r = nullptr;
    // Class 2 is the query behind the render list: two gets and this query share one result with
    // three holds, so three releases are needed.
    ASSERT_EQ(KiGeometryStateQuery(nullptr, 2, nullptr, &r), 0u);  // a third hold, to look
    EXPECT_EQ(KvQueryResultGetHolds(r), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
    void *value = nullptr;
    // The result object outlives its holds and can be inspected after the last release; what
    // varies is whether it still has a list as its value.
    KiQueryResultGetResult(r, &value);
    if (keep) {
      EXPECT_EQ(KvQueryResultGetHolds(r), 1) << "kept with one hold";
      EXPECT_NE(value, nullptr);
      // Setting the same list again still counts as a change, and it drops the kept list together
      // with the hold that preserved it.
      KiPrimitiveListSet(input);  // a change drops it at once
      KiQueryResultGetResult(r, &value);
      EXPECT_EQ(value, nullptr);
    } else {
      EXPECT_EQ(KvQueryResultGetHolds(r), 0);
      EXPECT_EQ(value, nullptr) << "destroyed with the last hold";
    }
  }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveDestroy(instance);
  KiPrimitiveReferenceDestroy(leaves, 0);
  KiPrimitiveReferenceDestroy(input, 0);
}

TEST_F(RenderListTest, ShadowContextAndTemporaryInputs) {
  KtPrimRef input = List({meshes[0], meshes[1], meshes[2]});
  KiPrimitiveSetShadowCast(meshes[1], 0);
  KiPrimitiveSetFlags(meshes[2], KiPrimitiveGetFlags(meshes[2]) | KI_PRIM_FLAG_TEMPORARY);
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  KtPrimRef render = KiRenderPrimitiveListGet();
  EXPECT_EQ(Prims(render).size(), 3u);
  EXPECT_EQ(KiPrimitiveGetFlags(meshes[2]) & KI_PRIM_FLAG_TEMPORARY, 0u) << "unmarked while the list lives";
  // The context chooses which list the same get and release calls work on: 0 for rendering, 1 for
  // shadows.
  ASSERT_EQ(KiGeometryStateSetContext(nullptr, 1), 0u);
  KtPrimRef shadow = KiRenderPrimitiveListGet();
  // The shadow list omits mesh 1, whose casting was turned off, and keeps the order of the others.
  EXPECT_EQ(Prims(shadow), (std::vector<KtPrim>{meshes[0], meshes[2]}));
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);  // the shadow list and its hold on the render list
  // Back to context 0 first, so that the next release reaches the render list still held from the
  // first get.
  ASSERT_EQ(KiGeometryStateSetContext(nullptr, 0), 0u);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  EXPECT_NE(KiPrimitiveGetFlags(meshes[2]) & KI_PRIM_FLAG_TEMPORARY, 0u) << "the mark comes back, nothing destroyed";
  // Cleared by hand because the mesh belongs to the fixture, while contraction frees primitives
  // that carry this mark.
  KiPrimitiveSetFlags(meshes[2], KiPrimitiveGetFlags(meshes[2]) & ~KI_PRIM_FLAG_TEMPORARY);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);
}

// Render threads ask for the list and release it at once.
using RenderListThreads = RenderListTest;
TEST_F(RenderListThreads, EightThreadsAskAndRelease) {
  KtPrimRef leaves = List({meshes[0], meshes[1]});
  KtPrim instance = KiPrimitiveCreateInstance(leaves);
  // The instance flattens to two leaves and the plain mesh stays one entry, so each thread must
  // see three.
  KtPrimRef input = List({instance, meshes[2]});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Get and release are paired within each pass, so other threads' holds come and go around
        // this one. The list is walked before the release because only the hold keeps it alive.
        KtPrimRef r = KiRenderPrimitiveListGet();
        if (!r || Prims(r).size() != 3) ++bad;
        if (KiRenderPrimitiveListRelease() != 0) ++bad;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveDestroy(instance);
  KiPrimitiveReferenceDestroy(leaves, 0);
  KiPrimitiveReferenceDestroy(input, 0);
}

// Threads asking for the scene bounds while others invalidate them each
// gather the whole box; an instance's bounds come from the per-read default.
TEST_F(RenderListThreads, FourThreadsGatherTheSceneBounds) {
  KtPrimRef member = List({meshes[1]});
  KtPrim instance = KiPrimitiveCreateInstance(member);
  KtTransform move = Define(Affine(Eigen::Matrix3d::Identity(), {3, 0, 0}));
  ASSERT_EQ(KiPrimitiveSetTransform(instance, move), 0u);
  KtPrimRef input = List({meshes[0], instance});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  // Bounds are ordered low x, high x, low y, high y, low z, high z. The fixed cube spans -0.5 to
  // 0.5 and the moved one 2.5 to 3.5 in x, so together they reach from -0.5 to 3.5.
  const std::vector<KtFloat> want = {-0.5f, 3.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // Another thread's reset may fall between this one and the get. The box must be whole
        // either way, as a partly gathered one would lack one of the cubes.
        KiBoundsReset();
        KtFloat box[6];
        // The status is tested first, so the box is compared only after a successful call has
        // filled it.
        if (KiBoundsGet(box) != 0 || std::vector<KtFloat>(box, box + 6) != want) ++bad;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveDestroy(instance);
  KiPrimitiveReferenceDestroy(member, 0);
  KiPrimitiveReferenceDestroy(input, 0);
  KiTransformDestroy(move);
}

}  // namespace
}  // namespace velum_test

namespace velum_test {
namespace {

// Scene bounds: a cube at the origin and one placed 3 along x by an
// instance; composites bound their members where they stand.
TEST_F(RenderListTest, SceneBoundsComeFromTheInputListAndStayUntilInvalidated) {
  KtFloat box[6];
  KiPrimitiveListSet(nullptr);
  EXPECT_EQ(KiBoundsGet(box), KI_STATUS_BAD_ARGUMENT) << "no list";
  KtPrimRef member = List({meshes[1]});
  KtPrim instance = KiPrimitiveCreateInstance(member);
  KtTransform move = Define(Affine(Eigen::Matrix3d::Identity(), {3, 0, 0}));
  ASSERT_EQ(KiPrimitiveSetTransform(instance, move), 0u);
  // Mesh 2 stands at the origin and the instance at 3, so the group must bound the instance where
  // it is placed: high x is 3.5.
  KtPrimRef inner = List({instance, meshes[2]});
  KtPrim group = KiPrimitiveCreateGroup(inner);
  ASSERT_EQ(KiPrimitiveGetBounds(group, box), 0u);
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), (std::vector<KtFloat>{-0.5f, 3.5f, -0.5f, 0.5f, -0.5f, 0.5f}));
  // A group without members has no extent to gather and reports a box of six zeros.
  KtPrim empty = KiPrimitiveCreateGroup(nullptr);
  ASSERT_EQ(KiPrimitiveGetBounds(empty, box), 0u);
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), std::vector<KtFloat>(6, 0.0f));

  KtPrimRef input = List({meshes[0], instance});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), (std::vector<KtFloat>{-0.5f, 3.5f, -0.5f, 0.5f, -0.5f, 0.5f}));
  const KtFloat far[6] = {-9, 9, -9, 9, -9, 9};
  // While locked, the scene box computed above is kept even though a member's bounds change.
  ASSERT_EQ(KvBoundsLock(1), 0u);
  ASSERT_EQ(KiPrimitiveSetBounds(meshes[0], far), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  EXPECT_EQ(box[1], 3.5f) << "held by the lock";
  ASSERT_EQ(KvBoundsLock(0), 0u);
  ASSERT_EQ(KvBoundsLock(0), 0u);  // not below 0
  // The bounds are set again because the first change came under the lock and did not invalidate
  // the scene box; without this call the old box would still be returned.
  ASSERT_EQ(KiPrimitiveSetBounds(meshes[0], far), 0u);
  ASSERT_EQ(KiBoundsGet(box), 0u);
  // The far box alone is the union, since the instance's high x of 3.5 lies within 9.
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), std::vector<KtFloat>(far, far + 6)) << "computed again";
  KiPrimitiveListSet(nullptr);
  for (KtPrim p : {group, empty, instance}) KiPrimitiveDestroy(p);
  for (KtPrimRef l : {member, inner, input}) KiPrimitiveReferenceDestroy(l, 0);
  KiTransformDestroy(move);
}

}  // namespace
}  // namespace velum_test

namespace velum_test {
namespace {

// Materials and texture spaces are plain pointers to the geometry model;
// the shading module declares the two properties, declared here alike.
class InheritanceTest : public RenderListTest {
 protected:
  // Declaring must return the very ids the constants name, otherwise Get and Set would address
  // some other property.
  void SetUp() override {
    RenderListTest::SetUp();
    ASSERT_EQ(KiPrimitiveDeclareProperty("kishader:material:271", KI_TYPE_GENERIC_PTR, 1), KI_PROP_PRIM_MATERIAL);
    ASSERT_EQ(KiPrimitiveDeclareProperty("kishader:texture_space:272", KI_TYPE_GENERIC_PTR, 1),
              KI_PROP_PRIM_TEXTURE_SPACE);
  }
  // The offset is tested first, so a property the layout lacks reads as null instead of being
  // fetched.
  static void *Get(KtPrim p, KtNat32 id) {
    return KiContentsFindOffset(KiPrimitiveGetContents(p), id) < 0 ? nullptr : Word(p, id);
  }
  // Returns void because ASSERT_EQ leaves the function with a plain return.
  static void Set(KtPrim p, KtNat32 id, void *value) {
    KtData c{};
    c.type = KI_TYPE_GENERIC_PTR;
    c.value.ptr = value;
    ASSERT_EQ(KiPrimitiveSetProperty(p, id, &c), 0u);
  }
  // Only the addresses matter: they serve as distinct pointers and the ints are not read.
  int instance_material = 0, own_material = 0, instance_texture = 0;
};

// meshes[0] has no material of its own, meshes[1] has one; the instance
// carries a material and a texture space.
TEST_F(InheritanceTest, MaterialsAreInheritedWhereMissingAndForcedOnRequest) {
  Set(meshes[1], KI_PROP_PRIM_MATERIAL, &own_material);
  KtPrimRef leaves = List({meshes[0], meshes[1]});
  KtPrim instance = KiPrimitiveCreateInstance(leaves);
  Set(instance, KI_PROP_PRIM_MATERIAL, &instance_material);
  Set(instance, KI_PROP_PRIM_TEXTURE_SPACE, &instance_texture);
  // Each case adds one flag to the expansion. Without force, mesh 0 takes the instance's material
  // and mesh 1 keeps its own; with it, both take the instance's.
  struct Case {
    KtNat32 extra;
    void *first, *second;  // the materials of the two results
  } cases[] = {
      {0, &instance_material, &own_material},
      {KI_EXPAND_FORCE_MATERIAL, &instance_material, &instance_material},
  };
  for (const Case &c : cases) {
    KtPrimRef copies = KiPrimitiveExpand(instance, nullptr, c.extra);
    ASSERT_EQ(Prims(copies).size(), 2u);
    EXPECT_EQ(Get(Prims(copies)[0], KI_PROP_PRIM_MATERIAL), c.first) << c.extra;
    EXPECT_EQ(Get(Prims(copies)[1], KI_PROP_PRIM_MATERIAL), c.second) << c.extra;
    EXPECT_EQ(Get(Prims(copies)[0], KI_PROP_PRIM_TEXTURE_SPACE), &instance_texture) << "inherited by default";
    // The copies made by expansion are temporary, so contracting the list frees them with their
    // nodes.
    KiPrimitiveReferenceContract(copies);

    // The render list's per-leaf instances follow the same rule.
    KtPrimRef flat = KiPrimitiveExpand(instance, nullptr, KI_EXPAND_INSTANCE_LIST | c.extra);
    ASSERT_EQ(Prims(flat).size(), 2u);
    EXPECT_EQ(Get(Prims(flat)[0], KI_PROP_PRIM_MATERIAL), c.first) << c.extra;
    EXPECT_EQ(Get(Prims(flat)[1], KI_PROP_PRIM_MATERIAL), c.second) << c.extra;
    // Destroyed with 1, which takes the per-leaf instances along; the meshes they refer to survive
    // and are read below.
    KiPrimitiveReferenceDestroy(flat, 1);
  }
  // Forcing changes the results and not the members: mesh 1 keeps its material and mesh 0 still
  // has none.
  EXPECT_EQ(Get(meshes[1], KI_PROP_PRIM_MATERIAL), &own_material) << "the member keeps its own";
  EXPECT_EQ(Get(meshes[0], KI_PROP_PRIM_MATERIAL), nullptr);
  KiPrimitiveDestroy(instance);
  KiPrimitiveReferenceDestroy(leaves, 0);
}

}  // namespace
}  // namespace velum_test

namespace velum_test {
namespace {

// A state destroyed while its render list is held gives up the list as a
// change would: input primitives get their temporary mark back, nothing leaks.
TEST_F(RenderListTest, DestroyingAStateDropsItsLists) {
  KtGeometryState first = KiGeometryStateGet();
  KtGeometryState s = KiGeometryStateCreate();
  ASSERT_EQ(KiGeometryStateSet(s), 0u);
  KtPrimRef input = List({meshes[0]});
  KiPrimitiveSetFlags(meshes[0], KiPrimitiveGetFlags(meshes[0]) | KI_PRIM_FLAG_TEMPORARY);
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  // This hold is never released, so the state still has a live render list when it is destroyed
  // below.
  ASSERT_NE(KiRenderPrimitiveListGet(), nullptr);
  EXPECT_EQ(KiPrimitiveGetFlags(meshes[0]) & KI_PRIM_FLAG_TEMPORARY, 0u);
  // Making the first state current gives back the reference s had as the current one, so a single
  // destroy then ends it.
  ASSERT_EQ(KiGeometryStateSet(first), 0u);
  ASSERT_EQ(KiGeometryStateDestroy(s), 0u);
  // The mark was lifted when the list was built; its return shows that destroying the state undid
  // that.
  EXPECT_NE(KiPrimitiveGetFlags(meshes[0]) & KI_PRIM_FLAG_TEMPORARY, 0u);
  // Lifted again so that the mesh is left to TearDown as an ordinary primitive.
  KiPrimitiveSetFlags(meshes[0], KiPrimitiveGetFlags(meshes[0]) & ~KI_PRIM_FLAG_TEMPORARY);
  KiPrimitiveReferenceDestroy(input, 0);
}

}  // namespace
}  // namespace velum_test
