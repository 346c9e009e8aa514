// Primitives: creation, flags, properties through the record, re-layout
// when a property is added, flag setters through groups, default contents
// per kind, and eight threads interning the same layouts and churning
// records.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "geometry/model/geometry_fixture.h"
#include "geometry/model/mesh_fixture.h"
#include "ki/thread.h"

namespace {

using velum_test::Cell;
using velum_test::GeometryTest;

class Primitives : public GeometryTest {};

TEST_F(Primitives, CreateAndFlags) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH | KI_PRIM_FLAG_CONVEX);
  ASSERT_NE(p, nullptr);
  // Creation adds the bounds-valid bit to the flags passed in, so the word read back is wider than
  // the one given.
  EXPECT_EQ(KiPrimitiveGetFlags(p), KI_PRIM_KIND_MESH | KI_PRIM_FLAG_CONVEX | KI_PRIM_FLAG_BOUNDS_VALID);
  EXPECT_EQ(KiPrimitiveGetContents(p), KiContentsGetDefault());
  EXPECT_EQ(KiPrimitiveGetShadowCast(p), 1);
  EXPECT_EQ(KiPrimitiveGetShadowReceive(p), 1);
  EXPECT_EQ(KiPrimitiveSetShadowReceive(p, 0), 0u);
  EXPECT_EQ(KiPrimitiveGetShadowReceive(p), 0);
  EXPECT_EQ(KiPrimitiveGetVisibility(p), 1);
  EXPECT_EQ(KiPrimitiveSetVisibility(p, 0), 0u);
  EXPECT_EQ(KiPrimitiveGetVisibility(p), 0);
  // Visibility is stored inverted in the internal flags: setting 0 raises the invisible bit. The
  // exact match also shows that turning shadow receive off, done above, leaves no bit in this
  // word.
  EXPECT_EQ(KiPrimitiveGetInternalFlags(p), KI_PRIM_INTERNAL_INVISIBLE);
  // Null primitives: getters 0 (shadow receive keeps its status word), setters 0x40000000.
  EXPECT_EQ(KiPrimitiveGetShadowReceive(nullptr), 0x40000000);
  EXPECT_EQ(KiPrimitiveGetShadowCast(nullptr), 0);
  EXPECT_EQ(KiPrimitiveGetFlags(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveSetSidedness(nullptr, 1), 0x40000000u);
  EXPECT_EQ(KiPrimitiveDestroy(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Primitives, NoDefaultContents) {
  // The default is saved and put back at the end: while none is set, a create that passes null
  // contents returns null.
  KtContents d = KiContentsGetDefault();
  KiContentsSetDefault(nullptr);
  EXPECT_EQ(KiPrimitiveCreate(nullptr, 0), nullptr);
  KiContentsSetDefault(d);
}

TEST_F(Primitives, ProtectedIsKept) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_FLAG_PROTECTED);
  EXPECT_EQ(KiPrimitiveDestroy(p), KI_STATUS_BAD_ARGUMENT);
  // The refused destroy must leave a live record, so the tag is written and read back through the
  // same pointer.
  EXPECT_EQ(KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(7))), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(p)), 7u);
  // Writing 0 clears the protected bit, after which the destroy succeeds.
  KiPrimitiveSetFlags(p, 0);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Primitives, AddingAPropertyKeepsValues) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  // Set before the layout changes, so that reading 99 again afterwards shows old values are
  // carried over.
  KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(99)));
  const KtNat32 id = KiPrimitiveDeclareProperty("t:d", KI_TYPE_DOUBLE, 2);
  double values[2] = {1.5, -2.25};
  KtData cell = Cell(values);
  KtContents before = KiPrimitiveGetContents(p);
  ASSERT_EQ(KiPrimitiveSetProperty(p, id, &cell), 0u);
  EXPECT_NE(KiPrimitiveGetContents(p), before);
  KtContents after = KiPrimitiveGetContents(p);
  const KtNat32 entities = KI_CONTENTS_POLYGON_RECORD | KI_CONTENTS_EDGE_RECORD | KI_CONTENTS_VERTEX_RECORD;
  // Subset in both directions means equal: the polygon, edge and vertex records are laid out alike
  // before and after, so a primitive property widens the primitive record alone.
  EXPECT_TRUE(KiContentsIsSubset(after, before, entities) && KiContentsIsSubset(before, after, entities));
  // Doubles need 8-byte alignment. The address is checked as well further down, because an aligned
  // offset inside a misaligned record would still give a misaligned value.
  EXPECT_EQ(KiContentsFindOffset(after, id) % 8, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(p)), 99u);
  KtData got{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, id, &got), 0u);
  // A property of two elements comes back as a pointer to its values, not as a double, although it
  // was declared as one.
  EXPECT_EQ(got.type, (KtNat32)KI_TYPE_GENERIC_PTR);
  EXPECT_EQ(std::memcmp(got.value.ptr, values, sizeof values), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(got.value.ptr) % 8, 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Primitives, MaterialNullRefused) {
  KtPrim p = KiPrimitiveCreate(nullptr, 1);
  KtData cell = Cell(nullptr);
  EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_MATERIAL, &cell), 0x40000012u);
  // The refused set leaves the primitive on its first layout: no material slot has been added.
  EXPECT_EQ(KiPrimitiveGetContents(p), KiContentsGetDefault());
  KiPrimitiveDestroy(p);
}

TEST_F(Primitives, GroupSettersReachEveryLeaf) {
  KtPrim leaves[3], inner, outer;
  for (KtPrim &l : leaves) l = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_POLYGON);
  inner = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(9), KI_PRIM_KIND_GROUP);
  outer = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(9), KI_PRIM_KIND_GROUP);
  // A node holds its successor and a primitive; one node linked to itself is a complete ring.
  _pref inner_ring[1] = {{inner_ring, leaves[2]}};
  _pref outer_ring[3];
  outer_ring[0] = {&outer_ring[1], leaves[0]};
  outer_ring[1] = {&outer_ring[2], leaves[1]};
  outer_ring[2] = {&outer_ring[0], inner};
  KtPrimRef r = inner_ring;
  // The cell holds the address of r, so pointing r at the outer ring below is enough to reuse the
  // cell for the second set.
  KtData cell = Cell(&r);
  ASSERT_EQ(KiPrimitiveSetProperty(inner, KI_PROP_PRIM_PREFS, &cell), 0u);
  r = outer_ring;
  ASSERT_EQ(KiPrimitiveSetProperty(outer, KI_PROP_PRIM_PREFS, &cell), 0u);
  // Casting off raises the NO_SHADOW_CAST bit. The call goes from outer to leaves 0 and 1, and
  // through inner to leaf 2; the groups pass it on without taking the bit themselves.
  EXPECT_EQ(KiPrimitiveSetShadowCast(outer, 0), 0u);
  for (KtPrim l : leaves) EXPECT_TRUE(KiPrimitiveGetFlags(l) & KI_PRIM_FLAG_NO_SHADOW_CAST);
  EXPECT_FALSE(KiPrimitiveGetFlags(inner) & KI_PRIM_FLAG_NO_SHADOW_CAST);
  EXPECT_FALSE(KiPrimitiveGetFlags(outer) & KI_PRIM_FLAG_NO_SHADOW_CAST);
  for (KtPrim q : {leaves[0], leaves[1], leaves[2], inner, outer}) EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
}

TEST_F(Primitives, DefaultContentsPerKind) {
  EXPECT_EQ(KiPrimTypeGetDefaultContents(1), KiPrimTypeGetDefaultContents(2));
  EXPECT_EQ(KiPrimTypeGetDefaultContents(3), KiPrimTypeGetDefaultContents(3));
  EXPECT_EQ(KiPrimTypeGetDefaultContents(7), nullptr);
  EXPECT_EQ(KiPrimTypeGetDefaultContents(0), KiContentsGetDefault());
  KtContents mesh = KiPrimTypeGetDefaultContents(3);
  EXPECT_GE(KiContentsFindOffset(mesh, KI_PROP_PRIM_BOUNDS), 0);
  EXPECT_GE(KiContentsFindOffset(mesh, KI_PROP_POLY_NEXT), 0);
  // FindOffset gives -1 for a property the layout lacks. Offset 0 is a real place, so presence is
  // tested with >= 0.
  EXPECT_EQ(KiContentsFindOffset(KiPrimTypeGetDefaultContents(1), KI_PROP_POLY_NEXT), -1);
}

TEST_F(Primitives, MemoryCountsRecords) {
  KtPrim p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(3), 3);
  const KtNat32 nverts = 5;
  KtData cell = Cell(const_cast<KtNat32 *>(&nverts));
  ASSERT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_NVERTS, &cell), 0u);
  // Fetched after the set, since adding the count may change the layout and the sizes must come
  // from the final one. No vertex was attached: the stored 5 alone adds five vertex records to the
  // total.
  KtContents c = KiPrimitiveGetContents(p);
  EXPECT_EQ(KvGetPrimitiveMemory(p), KiContentsGetEntitySize(c, KI_CONTENTS_PRIMITIVE_RECORD) +
                                         5ull * KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX_RECORD));
  KiPrimitiveDestroy(p);
}

// A layout that keeps no counts (every creator's mesh) is counted along
// its rings: 9 vertices, 4 polygons with their owner words, 12 edges.
TEST_F(Primitives, MemoryCountsTheRingsWhereNoCountIsStored) {
  const KtNat32 ids[] = {KI_PROP_PRIM_EDGES, 529, 517, 772, 775, 1029, KI_PROP_VERT_NORMAL};
  KtContents c = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), KtNat32(std::size(ids)), ids);
  // Guards the point of the test: with a stored vertex count the memory query could answer without
  // walking the rings.
  ASSERT_LT(KiContentsFindOffset(c, KI_PROP_PRIM_NVERTS), 0);
  velum_test::GridMesh m = velum_test::MakeGrid(c);
  // The owner word is not part of the record size the layout reports, so it is added per polygon.
  // With 8-byte pointers the four polygons cost 32 bytes more than their records.
  const uint64_t polygon = KiContentsGetEntitySize(c, KI_CONTENTS_POLYGON_RECORD) + sizeof(void *);
  EXPECT_EQ(KvGetPrimitiveMemory(m.prim), KiContentsGetEntitySize(c, KI_CONTENTS_PRIMITIVE_RECORD) +
                                              9ull * KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX_RECORD) +
                                              4 * polygon + 12ull * KiContentsGetEntitySize(c, KI_CONTENTS_EDGE_RECORD));
  KiPrimitiveDestroy(m.prim);
}

class GeometryThreads : public GeometryTest {};

// Eight threads ask for the same 200 layouts: every thread gets the same
// pointers. Then they churn primitives of those layouts.
TEST_F(GeometryThreads, InternSameLayoutsAndChurnRecords) {
  std::vector<KtNat32> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(KiVertexDeclareProperty("t:v", KI_TYPE_FLOAT, 1));
  constexpr int kThreads = 8, kMasks = 200;
  // One row per thread, sized beforehand, so threads write their results without sharing an
  // element or moving storage.
  std::vector<std::vector<KtContents>> got(kThreads, std::vector<KtContents>(kMasks));
  struct Work {
    std::vector<KtNat32> *ids;
    std::vector<KtContents> *got;
  };
  std::vector<Work> work(kThreads);
  auto run = [](void *argument) -> void * {
    auto *w = static_cast<Work *>(argument);
    for (int m = 0; m < kMasks; ++m) {
      // The bits of m + 1 pick the properties: m = 4 gives 5, binary 101, so ids 0 and 2 are
      // chosen and n is 2. Masks 1 to 200 fit in eight bits, so the layouts all differ and none is
      // empty.
      KtNat32 chosen[8], n = 0;
      for (int b = 0; b < 8; ++b)
        if ((m + 1) & (1 << b)) chosen[n++] = (*w->ids)[b];
      (*w->got)[m] = KiContentsUnion(nullptr, n, chosen);
    }
    // Every seventh mask from 0 to 196 makes 29 layouts, so a thread attempts 1450 creations while
    // the others work on the same layouts.
    for (int round = 0; round < 50; ++round)
      for (int m = 0; m < kMasks; m += 7) {
        KtPrim p = KiPrimitiveCreate((*w->got)[m], 3);
        if (p) KiPrimitiveDestroy(p);
      }
    return nullptr;
  };
  std::vector<KtThread> threads;
  for (int t = 0; t < kThreads; ++t) {
    work[t] = {&ids, &got[t]};
    threads.push_back(KiThreadCreate(run, &work[t], nullptr));
    ASSERT_NE(threads.back(), nullptr);
  }
  // The rows may be read only after the joins, which order the threads' writes before the
  // comparisons.
  for (KtThread t : threads) KiThreadJoin(t, nullptr);
  for (int m = 0; m < kMasks; ++m) {
    // Checked first because eight null results would otherwise compare as equal.
    ASSERT_NE(got[0][m], nullptr) << m;
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][m], got[0][m]) << m;
  }
}

// Threads the engine did not start (plain std::thread) allocate and free
// records beside engine threads doing the same: each record stays whole
// and its own. More threads than the free lists keep caches for, so some
// take the lists' lock for every block. The engine locks only while its
// own threads run, so one of them stays until the last foreign thread is
// done: a foreign thread alone is outside the threading model.
TEST_F(GeometryThreads, ForeignThreadsChurnRecordsBesideEngineThreads) {
  const KtContents mesh = KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH);
  ASSERT_NE(mesh, nullptr);
  constexpr int kEach = 36, kRounds = 100, kHeld = 16;
  std::atomic<int> broken{0};
  // Sixteen records are held at once, and their tags are checked only after all are written, so a
  // block handed out twice within a batch shows as an overwritten tag. Tags run from 1 to 99 * 16
  // + 15 + 1 = 1600, so none is 0 and none repeats within a thread.
  auto churn = [mesh, &broken] {
    for (int round = 0; round < kRounds; ++round) {
      KtPrim held[kHeld];
      for (int i = 0; i < kHeld; ++i) {
        held[i] = KiPrimitiveCreate(mesh, KI_PRIM_KIND_MESH);
        if (!held[i] || KiPrimitiveSetTag(held[i], reinterpret_cast<void *>(uintptr_t(round * kHeld + i + 1))) != 0)
          broken.fetch_add(1);
      }
      for (int i = 0; i < kHeld; ++i) {
        if (reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(held[i])) != uintptr_t(round * kHeld + i + 1))
          broken.fetch_add(1);
        KiPrimitiveDestroy(held[i]);
      }
    }
  };
  // The engine takes a plain function and an argument, so the closure travels as the argument. Its
  // address is shared by the engine threads, hence churn and broken must outlive the joins.
  auto engine_run = [](void *argument) -> void * {
    (*static_cast<decltype(churn) *>(argument))();
    return nullptr;
  };
  std::atomic<bool> foreign_done{false};
  auto hold = [](void *argument) -> void * {
    while (!static_cast<std::atomic<bool> *>(argument)->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return nullptr;
  };
  KtThread holder = KiThreadCreate(hold, &foreign_done, nullptr);
  ASSERT_NE(holder, nullptr);
  std::vector<KtThread> engine;
  std::vector<std::thread> foreign;
  for (int t = 0; t < kEach; ++t) {
    engine.push_back(KiThreadCreate(engine_run, &churn, nullptr));
    // Not an assertion: leaving the test here would destroy std::thread objects still joinable,
    // which terminates the program. A null handle is skipped when joining.
    EXPECT_NE(engine.back(), nullptr);
    foreign.emplace_back(churn);
  }
  for (KtThread t : engine)
    if (t) KiThreadJoin(t, nullptr);
  for (std::thread &t : foreign) t.join();
  // Raised only after the foreign threads are joined; earlier, the holder could end while one of
  // them was still allocating.
  foreign_done = true;
  KiThreadJoin(holder, nullptr);
  EXPECT_EQ(broken.load(), 0);
}

}  // namespace
