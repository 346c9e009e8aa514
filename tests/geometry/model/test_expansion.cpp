// Expansion: the three result forms, retention and contraction, ancestors,
// the filter, invisibility, and meshes placed by nested instances checked
// against Eigen's products.
#include <gtest/gtest.h>

#include "geometry/model/expansion_fixture.h"
#include "ki/geometry_ids.h"
#include "ki/transform.h"
#include "ki/system_ids.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"

namespace velum_test {
namespace {

// A null result means that the primitive does not expand and stands for itself. That differs from
// a list whose node holds null, which means that it expands to nothing.
TEST_F(ExpansionTest, UntransformedMeshIsItsOwnExpansion) {
  KtPrim mesh = Cube();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(KiPrimitiveExpand(mesh, nullptr, 0), nullptr);
  KtPrimRef itself = KiPrimitiveExpand(mesh, nullptr, KI_EXPAND_RECURSE);
  EXPECT_EQ(Prims(itself), std::vector<KtPrim>{mesh}) << "recursion ends at the leaf itself";
  // Contracting releases the list but leaves the mesh, which is no temporary copy and is used
  // again below.
  KiPrimitiveReferenceContract(itself);
  EXPECT_EQ(KiPrimitiveExpand(nullptr, nullptr, KI_EXPAND_RECURSE), nullptr);
  // Unlike KiPrimitiveExpand with the same flags, the base form returns a list holding the mesh
  // itself, not null.
  KtPrimRef base = KiPrimitiveExpandBase(mesh, nullptr, 0);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(Prims(base), std::vector<KtPrim>{mesh});
  // With 0 the list goes and its primitives stay; the mesh is destroyed separately on the next
  // line.
  KiPrimitiveReferenceDestroy(base, 0);
  KiPrimitiveDestroy(mesh);
}

TEST_F(ExpansionTest, CompositeResultForms) {
  KtPrim mesh = Cube();
  KtPrim empty = KiPrimitiveCreateGroup(nullptr);
  KtPrimRef only_empty = List({empty}), only_mesh = List({mesh});
  KtPrim holds_empty = KiPrimitiveCreateGroup(only_empty);
  KtPrim holds_mesh = KiPrimitiveCreateGroup(only_mesh);
  struct Case {
    const char *name;
    KtPrim prim;
    KtNat32 flags;
    std::vector<KtPrim> expected;  // {nullptr}: expands to nothing
  } cases[] = {
      {"empty group", empty, 0, {nullptr}},
      {"empty group, recursive", empty, KI_EXPAND_RECURSE, {nullptr}},
      {"group of an empty group, recursive", holds_empty, KI_EXPAND_RECURSE, {nullptr}},
      {"group of a mesh", holds_mesh, 0, {mesh}},
      {"group of a mesh, recursive", holds_mesh, KI_EXPAND_RECURSE, {mesh}},
  };
  // The same mesh and groups serve several cases, so contracting a result must leave its members
  // intact for the next one.
  for (const Case &c : cases) {
    KtPrimRef r = KiPrimitiveExpand(c.prim, nullptr, c.flags);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(Prims(r), c.expected) << c.name;
    KiPrimitiveReferenceContract(r);
  }
  EXPECT_EQ(KiPrimitiveGetFlags(mesh) & KI_PRIM_FLAG_TEMPORARY, 0u) << "members are shared, never temporary";
  // The recorder is created just before the call under test, so the single diagnostic counted
  // below comes from that call.
  DiagnosticRecorder seen;
  EXPECT_EQ(KiPrimitiveExpandBase(holds_mesh, nullptr, 0), nullptr) << "groups are never expanded to base";
  EXPECT_EQ(seen.With(KI_GEOMETRY_MSG_NOT_EXPANDABLE).size(), 1u);
  // Groups are destroyed before the members they refer to. The lists handed to
  // KiPrimitiveCreateGroup are still the test's to free.
  for (KtPrim p : {holds_mesh, holds_empty, empty, mesh}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  KiPrimitiveReferenceDestroy(only_empty, 0);
  KiPrimitiveReferenceDestroy(only_mesh, 0);
}

// One cube placed by an instance that moves it 3 along x. The transform makes expansion produce a
// copy instead of the mesh itself, which the tests below rely on.
class PlacedCube : public ExpansionTest {
 protected:
  void SetUp() override {
    ExpansionTest::SetUp();
    mesh = Cube();
    members = List({mesh});
    instance = KiPrimitiveCreateInstance(members);
    move = Define(Affine(Eigen::Matrix3d::Identity(), {3, 0, 0}));
    ASSERT_EQ(KiPrimitiveSetTransform(instance, move), 0u);
  }
  // The instance goes first because it refers to the mesh and the transform. The list is freed
  // with 0, since the mesh it names is already destroyed.
  void TearDown() override {
    KiPrimitiveDestroy(instance);
    KiPrimitiveDestroy(mesh);
    KiPrimitiveReferenceDestroy(members, 0);
    KiTransformDestroy(move);
    ExpansionTest::TearDown();
  }
  KtPrim mesh = nullptr, instance = nullptr;
  KtPrimRef members = nullptr;
  KtTransform move = nullptr;
};

// Retained expansions are counted on the instance. Two expansions bring the count to 2, so the
// first release leaves the flag set and the second clears it and the retained property.
TEST_F(PlacedCube, RetainedExpansionIsCountedAndReleased) {
  KtPrimRef first = KiPrimitiveExpand(instance, nullptr, KI_EXPAND_RECURSE | KI_EXPAND_RETAIN);
  KtPrimRef second = KiPrimitiveExpand(instance, nullptr, KI_EXPAND_RECURSE | KI_EXPAND_RETAIN);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const auto a = Prims(first), b = Prims(second);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a, b) << "the same primitives twice";
  EXPECT_NE(a[0], mesh);
  EXPECT_EQ(KiPrimitiveGetFlags(a[0]) & KI_PRIM_FLAG_TEMPORARY, 0u) << "retained results are not temporary";
  EXPECT_NE(KiPrimitiveGetFlags(instance) & KI_PRIM_FLAG_RETAINED, 0u);

  // Without retain: copies the caller owns.
  KtPrimRef copies = KiPrimitiveExpand(instance, nullptr, KI_EXPAND_RECURSE);
  ASSERT_NE(copies, nullptr);
  ASSERT_EQ(Prims(copies).size(), 1u);
  EXPECT_NE(Prims(copies)[0], a[0]);
  // The 1 destroys the copies along with the list, since nothing else holds them.
  KiPrimitiveReferenceDestroy(copies, 1);

  // Here 0 is needed: the primitives belong to the instance's retained result, and releasing the
  // lists does not lower its count.
  KiPrimitiveReferenceDestroy(first, 0);
  KiPrimitiveReferenceDestroy(second, 0);
  EXPECT_EQ(KiPrimitiveContractRetained(instance), 0u);
  EXPECT_NE(KiPrimitiveGetFlags(instance) & KI_PRIM_FLAG_RETAINED, 0u) << "the first only counts down";
  EXPECT_EQ(KiPrimitiveContractRetained(instance), 0u);
  EXPECT_EQ(KiPrimitiveGetFlags(instance) & KI_PRIM_FLAG_RETAINED, 0u);
  EXPECT_EQ(Word(instance, KI_PROP_PRIM_RETAINED), nullptr);
  EXPECT_EQ(KiPrimitiveContractRetained(instance), 0u) << "nothing left to release";
}

TEST_F(PlacedCube, ExpandBaseRetainsAndTagsInstanceResults) {
  // The tag is a number dressed as a pointer; it is compared but not followed in this test.
  ASSERT_EQ(KiPrimitiveSetTag(instance, reinterpret_cast<void *>(uintptr_t(77))), 0u);
  KtPrimRef base = KiPrimitiveExpandBase(instance, nullptr, 0);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(Prims(base).size(), 1u);
  KtPrim copy = Prims(base)[0];
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(copy)), KI_PRIM_KIND_MESH);
  EXPECT_EQ(KiPrimitiveGetTag(copy), reinterpret_cast<void *>(uintptr_t(77)));
  KiPrimitiveReferenceDestroy(base, 0);
  // Flags of 0 were passed, yet the result is retained: the base form retains on its own, and the
  // caller owes one KiPrimitiveContractRetained for it.
  EXPECT_NE(KiPrimitiveGetFlags(instance) & KI_PRIM_FLAG_RETAINED, 0u);
  EXPECT_EQ(KiPrimitiveContractRetained(instance), 0u);
  EXPECT_EQ(KiPrimitiveGetFlags(instance) & KI_PRIM_FLAG_RETAINED, 0u) << "one retain, one release";
}

TEST_F(PlacedCube, AncestorsReadInstanceThenMember) {
  KtPrimRef r = KiPrimitiveExpand(instance, nullptr, KI_EXPAND_ANCESTORS);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(Prims(r).size(), 1u);
  KtPrim copy = Prims(r)[0];
  KtPrimRef ancestors = KiPrimitiveGetAncestors(copy, 0);
  ASSERT_NE(ancestors, nullptr);
  // Walked from its handle node: the root first.
  std::vector<KtPrim> path;
  // The list is a ring, so the loop records a node before testing whether it is back at the start;
  // testing first would end it with an empty path.
  for (KtPrimRef n = ancestors;;) {
    path.push_back(n->primitive);
    n = n->next;
    if (n == ancestors) break;
  }
  EXPECT_EQ(path, (std::vector<KtPrim>{instance, mesh}));
  EXPECT_EQ(KiPrimitiveGetRootParent(copy), instance);
  EXPECT_EQ(Word(copy, KI_PROP_PRIM_PARENT), instance) << "ancestors imply the parent";
  // Starting at -1, which is neither answer, shows up a call that succeeds without writing its
  // result. A primitive does not count as its own ancestor, so the second query gives 0.
  KtInt32 is = -1;
  EXPECT_EQ(KiPrimitiveIsAncestor(mesh, copy, &is), 0u);
  EXPECT_EQ(is, 1);
  EXPECT_EQ(KiPrimitiveIsAncestor(copy, copy, &is), 0u);
  EXPECT_EQ(is, 0);
  EXPECT_EQ(KiPrimitiveIsAncestor(mesh, instance, &is), KI_STATUS_ERROR_BAD_ARGUMENT) << "no ancestors list";

  // The root form keeps the root alone.
  KtPrimRef root = KiPrimitiveExpand(instance, nullptr, KI_EXPAND_ROOT_ANCESTOR);
  ASSERT_NE(root, nullptr);
  // In this form there is no ancestors list to ask for, while the root parent can still be read.
  EXPECT_EQ(KiPrimitiveGetAncestors(Prims(root)[0], 0), nullptr);
  EXPECT_EQ(KiPrimitiveGetRootParent(Prims(root)[0]), instance);
  KiPrimitiveReferenceContract(root);
  EXPECT_EQ(KiPrimitiveGetFlags(copy) & KI_PRIM_FLAG_TEMPORARY, KI_PRIM_FLAG_TEMPORARY);
  // The copy is temporary, so contracting it destroys it. The list that still names it must then
  // be freed with 0, as 1 would destroy the copy a second time.
  EXPECT_EQ(KiPrimitiveContract(copy), 0u);
  KiPrimitiveReferenceDestroy(r, 0);
  EXPECT_EQ(KiPrimitiveContract(mesh), 0u) << "an input primitive is never contracted";
  EXPECT_NE(Vertices(mesh).size(), 0u);
}

// Reads the current value of the status word through the pointer the control returns, so it must
// be called again after each change.
KtNat32 StatusWord() {
  KtData c{};
  KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &c);
  return *static_cast<KtNat32 *>(c.value.ptr);
}

// A copy that cannot be made expands to nothing and says so in the engine
// status word; nothing is left behind.
TEST_F(PlacedCube, EveryAllocationFailureOfAPlacedCopyIsReported) {
  // The body runs once for every failure point, so it starts with a cleared status word and a null
  // result; a bit left by an earlier run would otherwise hide a missing report.
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KvSystemSetGlobalStatus(0);
    KtPrimRef r = nullptr;
    run.Armed([&] {
      r = KiPrimitiveExpand(instance, nullptr, 0);
      // Expansion returns a list, not a status, so the outcome is translated for the sweep: a
      // usable copy is success, and a null list or null primitive is a memory failure.
      return r && r->primitive ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (r && !r->primitive) {
      EXPECT_EQ(StatusWord() & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY) << run.point();
    }
    // The release stands outside Armed, after the outcome has been checked, and it also runs when
    // the result is null.
    KiPrimitiveReferenceContract(r);
  });
  // A sweep that met no allocation would pass without testing anything. The word is cleared
  // afterwards so that the last failure does not leak into later tests.
  EXPECT_GT(points, 0u);
  KvSystemSetGlobalStatus(0);
}

// A non-zero answer from the filter suppresses a primitive, so this one makes each primitive it is
// asked about expand to nothing.
KtInt32 SuppressAll(KtPrim) { return 1; }

TEST_F(PlacedCube, ReferenceListsExpandAndReleaseNodeByNode) {
  KtPrimRef both = List({mesh, instance});
  // The handle is left on the instance's node, so its next is the mesh's node, and results come in
  // the order mesh, instance.
  KtPrimRef r = KiPrimitiveReferenceExpand(both->next, KI_EXPAND_RETAIN);  // from the mesh's node
  const auto got = Prims(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], mesh) << "a mesh that does not expand stands for itself";
  EXPECT_NE(got[1], mesh);
  EXPECT_NE(KiPrimitiveGetFlags(instance) & KI_PRIM_FLAG_RETAINED, 0u);
  KiPrimitiveReferenceDestroy(r, 0);
  // Releasing goes through the whole list: the instance gives up its one retained result, and the
  // mesh, which has none, is no error.
  EXPECT_EQ(KiPrimitiveReferenceContractRetained(both), 0u);
  EXPECT_EQ(KiPrimitiveGetFlags(instance) & KI_PRIM_FLAG_RETAINED, 0u);
  EXPECT_EQ(KiPrimitiveReferenceExpand(nullptr, 0), nullptr);
  KiPrimitiveReferenceDestroy(both, 0);
}

TEST_F(PlacedCube, FilterAndInvisibility) {
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER, reinterpret_cast<void *>(&SuppressAll)), 0u);
  // The mesh shows that the filter comes before the leaf rule: without a filter the same call on a
  // mesh returns null, here it returns a node holding null.
  for (KtPrim p : {instance, mesh}) {
    KtPrimRef r = KiPrimitiveExpand(p, nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Prims(r), std::vector<KtPrim>{nullptr});
    KiPrimitiveReferenceDestroy(r, 0);
  }
  // The callback is shared by all expansions, so it must be removed before the second half expands
  // anything.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER, nullptr), 0u);

  KtPrimRef inner = List({instance});
  KtPrim group = KiPrimitiveCreateGroup(inner);
  // The group's own word (setting visibility on a group sets its leaves').
  ASSERT_EQ(KiPrimitiveSetInternalFlags(group, KI_PRIM_INTERNAL_INVISIBLE), 0u);
  // The flag sits on the group alone, two levels above the mesh, so expansion has to carry it down
  // to the copy it makes.
  KtPrimRef r = KiPrimitiveExpand(group, nullptr, KI_EXPAND_RECURSE);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(Prims(r).size(), 1u);
  EXPECT_EQ(KiPrimitiveGetVisibility(Prims(r)[0]), 0);
  EXPECT_EQ(KiPrimitiveGetVisibility(mesh), 1) << "the member itself keeps its visibility";
  KiPrimitiveReferenceContract(r);
  KiPrimitiveDestroy(group);
  KiPrimitiveReferenceDestroy(inner, 0);
}

// The outer instance moves an instance that places the cube: every copied
// vertex is B * A * p, every normal the inverse transpose of B * A times n.
TEST_F(ExpansionTest, InstanceOfTransformedInstanceMatchesEigen) {
  KtPrim mesh = Cube();
  // The rotation is combined with unequal scales, so normals carried like points would come out
  // wrong and the test would notice.
  const Eigen::Matrix4d a =
      Affine(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix() *
                 Eigen::Vector3d(2, 1, 0.5).asDiagonal(),
             {1, -2, 0.5});
  const Eigen::Matrix4d b = Affine(Eigen::AngleAxisd(-1.1, Eigen::Vector3d::UnitZ()).toRotationMatrix() * 1.5,
                                   {-4, 0.25, 2});
  KtTransform ta = Define(a), tb = Define(b);
  KtPrimRef m = List({mesh});
  KtPrim inner = KiPrimitiveCreateInstance(m);
  KtPrimRef i = List({inner});
  KtPrim outer = KiPrimitiveCreateInstance(i);
  ASSERT_EQ(KiPrimitiveSetTransform(inner, ta), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(outer, tb), 0u);

  KtPrimRef r = KiPrimitiveExpand(outer, nullptr, KI_EXPAND_RECURSE);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(Prims(r).size(), 1u);
  KtPrim copy = Prims(r)[0];
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(copy)), KI_PRIM_KIND_MESH);
  EXPECT_EQ(KiPrimitiveGetFlags(copy) & KI_PRIM_FLAG_TRANSFORMED, 0u) << "the placement is baked";
  // With column vectors the right-hand factor acts first, so the inner instance's matrix stands on
  // the right.
  const Eigen::Matrix4d ba = b * a;
  // Scaling by (2, 1, 0.5) maps normals by (0.5, 1, 2). Normal (1, 1, 0) becomes (0.5, 1, 0),
  // still perpendicular to the tangent (1, -1, 0), which becomes (2, -1, 0).
  const Eigen::Matrix3d normal_map = ba.topLeftCorner<3, 3>().inverse().transpose();
  const auto source = Vertices(mesh), placed = Vertices(copy);
  ASSERT_EQ(source.size(), 8u);
  ASSERT_EQ(placed.size(), 8u);
  // Vertices are compared by position in the two lists, so the copy must keep the source's vertex
  // order.
  for (size_t k = 0; k < 8; ++k) {
    const Eigen::Vector3d p = Vec(mesh, source[k], KI_PROP_VERT_WORLD).cast<double>();
    // The added fourth coordinate of 1 lets the translation act. An affine matrix keeps it at 1,
    // so no division is needed.
    const Eigen::Vector3d expected = (ba * p.homogeneous()).head<3>();
    const Eigen::Vector3d got = Vec(copy, placed[k], KI_PROP_VERT_WORLD).cast<double>();
    EXPECT_LT((got - expected).norm(), 1e-5) << k;
    const Eigen::Vector3d n = Vec(mesh, source[k], KI_PROP_VERT_NORMAL).cast<double>();
    const Eigen::Vector3d expected_n = (normal_map * n).normalized();
    // Both sides are normalized, so the test checks direction and leaves the stored length open.
    const Eigen::Vector3d got_n = Vec(copy, placed[k], KI_PROP_VERT_NORMAL).cast<double>().normalized();
    EXPECT_LT((got_n - expected_n).norm(), 1e-5) << k;
    const Eigen::Vector3d unchanged = Vec(mesh, source[k], KI_PROP_VERT_WORLD).cast<double>();
    EXPECT_EQ(unchanged, p) << "the source stays where it was";
  }
  KiPrimitiveReferenceContract(r);
  for (KtPrim p : {outer, inner, mesh}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  KiPrimitiveReferenceDestroy(m, 0);
  KiPrimitiveReferenceDestroy(i, 0);
  KiTransformDestroy(ta);
  KiTransformDestroy(tb);
}

// Plane normals of a copy must point away from its centre.
int InwardPlanes(KtPrim p) {
  KtFloat box[6];
  KiPrimitiveGetBounds(p, box);
  // The bounds come as a low and high pair for each axis. The centre of the box serves as an
  // inside point, which holds for a cube.
  const Eigen::Vector3f centre((box[0] + box[1]) / 2, (box[2] + box[3]) / 2, (box[4] + box[5]) / 2);
  int inward = 0;
  for (KtPoly poly : Polygons(p)) {
    KtData c{};
    KiPolygonGetProperty(p, poly, KI_PROP_POLY_PLANE, &c);
    const auto *plane = static_cast<const KtFloat *>(c.value.ptr);
    const Eigen::Vector3f n(plane[0], plane[1], plane[2]);
    // For a face at x = 1 and centre 0, the plane (1, 0, 0, -1) gives -1 and faces outward; the
    // flipped plane (-1, 0, 0, 1) gives 1 and is counted.
    if (n.dot(centre) + plane[3] > 0) ++inward;  // the centre lies on the outer side
  }
  return inward;
}

TEST_F(ExpansionTest, MirrorRepairKeepsClosedMeshFacingOutward) {
  KtPrim mesh = Cube(false);
  KtPrimRef m = List({mesh});
  KtPrim instance = KiPrimitiveCreateInstance(m);
  // Maps x to 5 - x. The determinant is -1, so corners that ran counterclockwise seen from outside
  // run clockwise in the copy, and its planes turn inward.
  KtTransform mirror = Define(Affine(Eigen::Vector3d(-1, 1, 1).asDiagonal(), {5, 0, 0}));
  ASSERT_EQ(KiPrimitiveSetTransform(instance, mirror), 0u);
  // The source must start with no inward plane, or the 6 expected without repair could not be put
  // down to the mirror.
  ASSERT_EQ(InwardPlanes(mesh), 0);
  for (KtNat32 repair : {0u, 1u}) {
    ASSERT_EQ(SetSwitch(KI_CONTROL_GEOMETRY_MESH_EXPANSION, repair), 0u);
    KtPrimRef r = KiPrimitiveExpand(instance, nullptr, KI_EXPAND_RECURSE);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(Prims(r).size(), 1u);
    // Without repair all six faces of the cube point inward; with it none do.
    EXPECT_EQ(InwardPlanes(Prims(r)[0]), repair ? 0 : 6) << "repair " << repair;
    KiPrimitiveReferenceContract(r);
  }
  KiPrimitiveDestroy(instance);
  KiPrimitiveDestroy(mesh);
  KiPrimitiveReferenceDestroy(m, 0);
  KiTransformDestroy(mirror);
}

// A group that holds itself, directly or through another, is refused with
// a diagnostic instead of expanding without end.
TEST_F(ExpansionTest, GroupCyclesEndWithADiagnostic) {
  // Neither group can name the other before both exist, so they are created empty and linked
  // afterwards through their member property, a to b and b to a.
  KtPrim a = KiPrimitiveCreateGroup(nullptr), b = KiPrimitiveCreateGroup(nullptr);
  KtPrimRef to_b = List({b}), to_a = List({a});
  void *pb = to_b, *pa = to_a;
  KtData cb = {}, ca = {};
  cb.type = ca.type = KI_TYPE_GENERIC_PTR;
  // The property value is passed by address, so the data points at a variable holding the list
  // pointer, not at the list itself.
  cb.value.ptr = &pb;
  ca.value.ptr = &pa;
  ASSERT_EQ(KiPrimitiveSetProperty(a, KI_PROP_PRIM_PREFS, &cb), 0u);
  ASSERT_EQ(KiPrimitiveSetProperty(b, KI_PROP_PRIM_PREFS, &ca), 0u);
  DiagnosticRecorder seen;
  KtPrimRef r = KiPrimitiveExpand(a, nullptr, KI_EXPAND_RECURSE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Prims(r), std::vector<KtPrim>{nullptr});
  EXPECT_FALSE(seen.With(KI_GEOMETRY_MSG_COMPOSITE_CYCLE).empty());
  KiPrimitiveReferenceDestroy(r, 0);
  // Clearing here makes the final count cover the bounds query and the two setters, at least one
  // diagnostic for each of the three calls.
  seen.Seen().clear();
  // The box starts at ones, so zeros afterwards prove that the call wrote them.
  KtFloat box[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(KiPrimitiveGetBounds(a, box), 0u);
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), std::vector<KtFloat>(6, 0.0f)) << "no bounds from a cycle";
  EXPECT_EQ(KiPrimitiveSetShadowCast(a, 0), KI_STATUS_BAD_ARGUMENT) << "flag setters refuse it too";
  EXPECT_EQ(KiPrimitiveSetVisibility(b, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_GE(seen.With(KI_GEOMETRY_MSG_COMPOSITE_CYCLE).size(), 3u);
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
}

}  // namespace
}  // namespace velum_test
