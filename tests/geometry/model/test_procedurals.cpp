// Procedural classes: slots, names, creation, copies that share their
// data (destroyed once), bounds from the class, and expansion, including
// an expand slot that expands again and render-list flattening.
#include <gtest/gtest.h>

#include "geometry/model/expansion_fixture.h"
#include "ki/transform.h"

namespace velum_test {
namespace {

// The callbacks are plain functions that cannot see the fixture, so counters and handles live in
// one global that SetUp resets for each test.
struct Made {
  int creates = 0, destroys = 0, bounds = 0;
  KtPrim mesh = nullptr, instance = nullptr;
};
Made g_made;

void OnCreate(KtPrim, void *) { ++g_made.creates; }
// Takes ownership of the data as an int from new, so each procedural in these tests must be
// created with one. A second call for the same datum would free it twice.
KtStatus OnDestroy(KtPrim, void *data) {
  ++g_made.destroys;
  delete static_cast<int *>(data);
  return 0;
}
void OnBounds(KtPrim p, void *) {
  ++g_made.bounds;
  const KtFloat box[6] = {1, 2, 3, 4, 5, 6};
  KiPrimitiveSetBounds(p, box);
}
// Expands by expanding an instance again: the expansion lock is taken twice on one thread.
KtPrimRef OnExpand(KtPrim, void *, KtContents contents, KtNat32 flags) {
  // For an instance list the mesh itself is returned, so the render list shares it. Any other
  // request goes through the instance and yields placed copies.
  if (flags & KI_EXPAND_INSTANCE_LIST) return List({g_made.mesh});
  return KiPrimitiveExpand(g_made.instance, contents, KI_EXPAND_RECURSE);
}

class ProceduralTest : public ExpansionTest {
 protected:
  void SetUp() override {
    ExpansionTest::SetUp();
    // Reset before the mesh and instance are made, since it clears their handles along with the
    // counters.
    g_made = {};
    g_made.mesh = Cube(false);
    members = List({g_made.mesh});
    g_made.instance = KiPrimitiveCreateInstance(members);
    // Moves the instance by 2 along y, which the expansion test reads back from the bounds.
    move = Define(Affine(Eigen::Matrix3d::Identity(), {0, 2, 0}));
    KiPrimitiveSetTransform(g_made.instance, move);
    klass = KiProceduralClassCreate();
    ASSERT_NE(klass, nullptr);
    KiProceduralClassSetCallBack(klass, KI_PROCEDURAL_SLOT_CREATE, reinterpret_cast<void *>(&OnCreate));
    KiProceduralClassSetCallBack(klass, KI_PROCEDURAL_SLOT_DESTROY, reinterpret_cast<void *>(&OnDestroy));
    KiProceduralClassSetCallBack(klass, KI_PROCEDURAL_SLOT_EXPAND, reinterpret_cast<void *>(&OnExpand));
  }
  void TearDown() override {
    // The instance goes before the mesh, list and transform it was built from. The list is
    // destroyed with 0, leaving primitives alone, because the mesh is already gone by then.
    KiPrimitiveDestroy(g_made.instance);
    KiPrimitiveDestroy(g_made.mesh);
    KiPrimitiveReferenceDestroy(members, 0);
    KiTransformDestroy(move);
    KiProceduralClassDestroy(klass);
    ExpansionTest::TearDown();
  }
  KtProceduralClass *klass = nullptr;
  KtPrimRef members = nullptr;
  KtTransform move = nullptr;
};

TEST_F(ProceduralTest, ClassSlotsAndNames) {
  EXPECT_EQ(KiProceduralClassSetCallBack(klass, 0, reinterpret_cast<void *>(&OnCreate)), 0u);
  EXPECT_EQ(KiProceduralClassSetCallBack(klass, 12, reinterpret_cast<void *>(&OnCreate)), 0u);
  EXPECT_EQ(KiProceduralClassSetName(klass, ""), 18u);
  EXPECT_EQ(KiProceduralClassSetName(nullptr, "x"), 18u);
  EXPECT_EQ(KiProceduralClassSetName(klass, "KV:TEST"), 0u);
  EXPECT_STREQ(KiProceduralClassGetName(klass), "KV:TEST");
  KtProceduralClass *later = KiProceduralClassCreate();
  KiProceduralClassSetName(later, "KV:TEST");
  // Names need not be unique: the newest class hides the older one, and destroying it makes the
  // older one findable again.
  EXPECT_EQ(KvProceduralClassFind("KV:TEST"), later) << "the one created last";
  KiProceduralClassDestroy(later);
  EXPECT_EQ(KvProceduralClassFind("KV:TEST"), klass);
  EXPECT_EQ(KiPrimitiveCreateProcedural(nullptr, nullptr), nullptr);
}

// Without a copy slot both primitives hold one datum; the class's destroy
// runs once, with the last of them (under ASan a second would be a double free).
TEST_F(ProceduralTest, CopiesShareTheirDataAndDestroyItOnce) {
  KtPrim p = KiPrimitiveCreateProcedural(klass, new int(7));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_made.creates, 1);
  // Copying a copy makes three holders of one int. The original goes first and the last copy ends
  // it, so the count stays 0 through two destroys and becomes 1 at the third.
  KtPrim a = KiPrimitiveCopy(p, nullptr), b = KiPrimitiveCopy(a, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Word(a, KI_PROP_PRIM_PROCDATA), Word(p, KI_PROP_PRIM_PROCDATA));
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(b), 0u);
  EXPECT_EQ(g_made.destroys, 0);
  EXPECT_EQ(KiPrimitiveDestroy(a), 0u);
  EXPECT_EQ(g_made.destroys, 1);
}

TEST_F(ProceduralTest, BoundsComeFromTheClassOnEveryRequest) {
  // Set before creation: the new primitive then starts without the bounds-valid bit, unlike a
  // plain one.
  KiProceduralClassSetCallBack(klass, KI_PROCEDURAL_SLOT_BOUNDS, reinterpret_cast<void *>(&OnBounds));
  KtPrim p = KiPrimitiveCreateProcedural(klass, new int(1));
  EXPECT_EQ(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_BOUNDS_VALID, 0u);
  KtFloat box[6];
  ASSERT_EQ(KiPrimitiveGetBounds(p, box), 0u);
  ASSERT_EQ(KiPrimitiveGetBounds(p, box), 0u);
  // Although OnBounds stores a box in the primitive, the second request calls the slot again: two
  // requests, two calls.
  EXPECT_EQ(g_made.bounds, 2);
  EXPECT_EQ(std::vector<KtFloat>(box, box + 6), (std::vector<KtFloat>{1, 2, 3, 4, 5, 6}));
  KiPrimitiveDestroy(p);
}

TEST_F(ProceduralTest, ExpansionThatExpandsAgainCompletes) {
  KtPrim p = KiPrimitiveCreateProcedural(klass, new int(2));
  KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(31)));
  KtPrimRef r = KiPrimitiveExpand(p, nullptr, KI_EXPAND_RECURSE);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(Prims(r).size(), 1u);
  KtPrim copy = Prims(r)[0];
  KtFloat box[6];
  KiPrimitiveGetBounds(copy, box);
  // Index 2 is the lower y bound: the cube reaches from -0.5 to 0.5, and the move by 2 puts its
  // lower side at 1.5.
  EXPECT_FLOAT_EQ(box[2], 1.5f) << "the placed copy of the instance";
  EXPECT_EQ(KiPrimitiveGetTag(copy), reinterpret_cast<void *>(uintptr_t(31))) << "a simple procedural's tag";
  KiPrimitiveReferenceContract(r);

  // In a render list: one flattened instance over the mesh the class made.
  KtPrimRef input = List({p});
  // Set after the first expansion, whose tag check needs a procedural without this flag.
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  KtPrimRef render = KiRenderPrimitiveListGet();
  ASSERT_EQ(Prims(render).size(), 1u);
  KtPrim leaf = Prims(render)[0];
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(leaf)), KI_PRIM_KIND_INSTANCE);
  EXPECT_EQ(static_cast<KtPrimRef>(Word(leaf, KI_PROP_PRIM_PREFS))->primitive, g_made.mesh);
  // The hold is released and the input list unset before the list nodes and the procedural are
  // destroyed, so the state keeps no pointer to either.
  KiRenderPrimitiveListRelease();
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);
  KiPrimitiveDestroy(p);
  // One call in all: neither expansion nor the render list made a further owner of the int.
  EXPECT_EQ(g_made.destroys, 1);
}

}  // namespace
}  // namespace velum_test
