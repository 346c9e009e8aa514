// Primitive copy: a copy of the grid mesh names only its own records and
// leaves the source byte for byte as it was, also under every allocation
// failure; stale stored counts; single-record copies; eight copies on
// eight threads.
#include <array>
#include <set>
#include <thread>

#include "geometry/model/mesh_fixture.h"
#include "geometry/model/model_private.h"
#include "ki/context.h"
#include "ki/thread.h"
#include "support/allocation_failure.h"

namespace {

using namespace velum_test;

// Every link of the copy names a record of the copy; positions are kept.
// With the primitive as its own "copy": its links name its own records.
void ExpectOwnRecords(KtPrim source, KtPrim copy) {
    const Reached s = Reach(source), c = Reach(copy);
    ASSERT_EQ(c.verts.size(), s.verts.size());
    ASSERT_EQ(c.polys.size(), s.polys.size());
    ASSERT_EQ(c.edges.size(), s.edges.size());
    ASSERT_EQ(c.corners.size(), s.corners.size());
    const std::set<void *> verts(c.verts.begin(), c.verts.end()), polys(c.polys.begin(), c.polys.end()),
        edges(c.edges.begin(), c.edges.end()), corners(c.corners.begin(), c.corners.end());
    for (size_t i = 0; i < c.verts.size(); ++i) {
      EXPECT_EQ(verts.count(RecordLink(copy, c.verts[i], 1029)), 1u) << "covert " << i;
      KtData a{}, b{};
      KiVertexGetProperty(copy, static_cast<KtVert>(c.verts[i]), KI_PROP_VERT_WORLD, &a);
      KiVertexGetProperty(source, static_cast<KtVert>(s.verts[i]), KI_PROP_VERT_WORLD, &b);
      EXPECT_EQ(std::memcmp(a.value.ptr, b.value.ptr, 3 * sizeof(KtFloat)), 0) << i;
    }
    for (size_t i = 0; i < c.corners.size(); ++i) {
      EXPECT_EQ(verts.count(static_cast<KtVref>(c.corners[i])->vertex), 1u) << "corner " << i;
      if (source != copy) {
        EXPECT_NE(c.corners[i], s.corners[i]);
      }
    }
    for (void *poly : c.polys) {
      EXPECT_EQ(edges.count(RecordLink(copy, poly, 529)), 1u);
      EXPECT_EQ(*static_cast<KtNat32 *>([&] {
                  KtData n{};
                  KiPolygonGetProperty(copy, static_cast<KtPoly>(poly), 517, &n);
                  return n.value.ptr;
                }()),
                4u);
    }
    for (size_t i = 0; i < c.edges.size(); ++i) {
      EXPECT_EQ(corners.count(RecordLink(copy, c.edges[i], 771)), 1u) << "edge corner " << i;
      for (int side = 0; side < 2; ++side) {
        void *sp = RecordLink(source, s.edges[i], 772, side), *cp = RecordLink(copy, c.edges[i], 772, side);
        EXPECT_EQ(cp == nullptr, sp == nullptr) << i;
        if (cp) {
          EXPECT_EQ(polys.count(cp), 1u) << i;
        }
        EXPECT_EQ(edges.count(RecordLink(copy, c.edges[i], 775, side)), 1u) << i;
      }
    }
}

class Copies : public GeometryTest {};

TEST_F(Copies, GridMeshNamesOnlyItsOwnRecords) {
  GridMesh m = MakeGrid(GridContents());
  ASSERT_EQ(m.edges.size(), 12u);
  const std::vector<unsigned char> before = Snapshot(m.prim);
  KtPrim copy = KiPrimitiveCopy(m.prim, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Snapshot(m.prim), before);
  ExpectOwnRecords(m.prim, copy);
  // Counts reset from the rings; the copy's polygons know their owner.
  EXPECT_EQ(KvGetPrimitiveMemory(copy), KvGetPrimitiveMemory(m.prim));
  for (void *poly : Reach(copy).polys) {
    KtData o{};
    KiPolygonGetProperty(nullptr, static_cast<KtPoly>(poly), 513, &o);
    EXPECT_EQ(*static_cast<KtPrim *>(o.value.ptr), copy);
  }
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(Snapshot(m.prim), before);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(Copies, StaleStoredCountsCopyWhole) {
  GridMesh m = MakeGrid(GridContents());
  // Corner splitting adds vertices without updating the stored counts.
  for (KtNat32 id : {KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NEDGES}) {
    KtNat32 stale = 1;
    KtData c = Cell(&stale);
    ASSERT_EQ(KiPrimitiveSetProperty(m.prim, id, &c), 0u);
  }
  const std::vector<unsigned char> before = Snapshot(m.prim);
  KtPrim copy = KiPrimitiveCopy(m.prim, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Snapshot(m.prim), before);
  ExpectOwnRecords(m.prim, copy);
  KtData n{};
  KiPrimitiveGetProperty(copy, KI_PROP_PRIM_NVERTS, &n);
  EXPECT_EQ(*static_cast<KtNat32 *>(n.value.ptr), 9u);
  EXPECT_EQ(KiPrimitiveDestroy(copy) | KiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(Copies, EveryAllocationFailureLeavesTheSource) {
  GridMesh m = MakeGrid(GridContents());
  const std::vector<unsigned char> before = Snapshot(m.prim);
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtPrim copy = nullptr;
    run.Armed([&] {
      copy = KiPrimitiveCopy(m.prim, nullptr);
      return copy ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    EXPECT_EQ(Snapshot(m.prim), before) << run.point();
    if (copy) KiPrimitiveDestroy(copy);
  });
  EXPECT_GT(points, 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// A copy laid out with edges its source lacks builds them; a refusal on
// the way gives no copy, never one short of edges.
TEST_F(Copies, ACopyThatBuildsEdgesIsWholeOrNone) {
  GridMesh m = MakeGrid(GridContents());
  const KtNat32 edges[] = {KI_PROP_PRIM_EDGES, KI_PROP_PRIM_NEDGES, 529};  // no edges, nor polygons naming any
  KtContents with = GridContents();
  KtPrim bare = KiPrimitiveCopy(m.prim, KiContentsSubtract(with, KtNat32(std::size(edges)), edges));
  ASSERT_NE(bare, nullptr);
  ASSERT_EQ(KiPrimitiveDestroy(m.prim), 0u);
  m.prim = bare;
  const auto count = [](KtPrim p) {
    KtData n{};
    return KiPrimitiveGetProperty(p, KI_PROP_PRIM_NEDGES, &n) == 0 && n.value.ptr ? *static_cast<KtNat32 *>(n.value.ptr)
                                                                               : 0u;
  };
  KtPrim whole = KiPrimitiveCopy(m.prim, with);
  ASSERT_NE(whole, nullptr);
  const KtNat32 all = count(whole);
  EXPECT_EQ(all, 12u) << "a 2 x 2 grid: 12 sides";
  EXPECT_EQ(KiPrimitiveDestroy(whole), 0u);
  ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtPrim copy = nullptr;
    run.Armed([&] {
      copy = KiPrimitiveCopy(m.prim, with);
      return copy ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (copy) {
      EXPECT_EQ(count(copy), all);
      KiPrimitiveDestroy(copy);
    }
  });
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(Copies, SingleRecords) {
  GridMesh m = MakeGrid(GridContents());
  // A vertex copy keeps its source's original and is on no ring.
  KtVert v = KiVertexCopy(m.prim, m.verts[4]);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(RecordLink(m.prim, v, 1029), m.verts[4]);
  EXPECT_EQ(RecordLink(m.prim, v, KI_PROP_VERT_NEXT), nullptr);
  // A polygon copy has corners of its own over the same vertices, no clipped ring, and the list is unchanged.
  KtPoly p = KiPolygonCopy(m.prim, m.polys[0]);
  ASSERT_NE(p, nullptr);
  auto a = static_cast<KtVref>(RecordLink(m.prim, p, KI_PROP_POLY_VREFS)),
       b = static_cast<KtVref>(RecordLink(m.prim, m.polys[0], KI_PROP_POLY_VREFS));
  ASSERT_NE(a, b);
  for (int k = 0; k < 4; ++k, a = a->next, b = b->next) EXPECT_EQ(a->vertex, b->vertex);
  EXPECT_EQ(RecordLink(m.prim, p, KI_PROP_POLY_CLIPPED), nullptr);
  EXPECT_EQ(Reach(m.prim).polys.size(), 4u);
  KtEdge e = KiEdgeCopy(m.prim, m.edges[0]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(RecordLink(m.prim, e, 771), RecordLink(m.prim, m.edges[0], 771)) << "a polygon's corner is shared";
  EXPECT_EQ(KiVertexCopy(m.prim, nullptr), nullptr);
  EXPECT_EQ(KiPolygonCopy(nullptr, m.polys[0]), nullptr);
  EXPECT_EQ(KiVertexDestroy(m.prim, v) | KiPolygonDestroy(m.prim, p) | KiEdgeDestroy(m.prim, e), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// A vertex property added to a vertex of the mesh: the vertices move with
// every value, the polygon and edge records stay where they are (their
// layouts are shared), the retain count stays, and the value lands in the
// vertex's new record.
TEST_F(Copies, RelayoutKeepsValuesAndSharesUntouchedLists) {
  GridMesh m = MakeGrid(GridContents());
  m.prim->retain = 2;  // held twice: only its holders may drop that
  const Reached before = Reach(m.prim);
  std::vector<std::array<KtFloat, 3>> worlds;
  for (void *v : before.verts) {
    KtData c{};
    KiVertexGetProperty(m.prim, static_cast<KtVert>(v), KI_PROP_VERT_WORLD, &c);
    worlds.push_back({static_cast<KtFloat *>(c.value.ptr)[0], static_cast<KtFloat *>(c.value.ptr)[1],
                      static_cast<KtFloat *>(c.value.ptr)[2]});
  }
  KtContents old = KiPrimitiveGetContents(m.prim);
  const KtFloat colour[3] = {0.25f, 0.5f, 1};
  KtData value = Cell(const_cast<KtFloat *>(colour));
  ASSERT_EQ(KiVertexSetProperty(m.prim, static_cast<KtVert>(before.verts[4]), KI_PROP_VERT_COLOUR, &value), 0u);
  ASSERT_NE(KiPrimitiveGetContents(m.prim), old);
  EXPECT_EQ(m.prim->retain, 2u);
  const Reached after = Reach(m.prim);
  EXPECT_EQ(after.polys, before.polys);
  EXPECT_EQ(after.edges, before.edges);
  EXPECT_EQ(after.corners, before.corners) << "corner rings are the polygons' own and stay";
  ASSERT_EQ(after.verts.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    KtData w{}, c{};
    KiVertexGetProperty(m.prim, static_cast<KtVert>(after.verts[i]), KI_PROP_VERT_WORLD, &w);
    KiVertexGetProperty(m.prim, static_cast<KtVert>(after.verts[i]), KI_PROP_VERT_COLOUR, &c);
    EXPECT_EQ(std::memcmp(w.value.ptr, worlds[i].data(), sizeof worlds[i]), 0) << i;
    EXPECT_EQ(static_cast<KtFloat *>(c.value.ptr)[2], i == 4 ? 1.0f : 0.0f) << i;
  }
  ExpectOwnRecords(m.prim, m.prim);  // every link names a record of the primitive's rings
  for (void *poly : after.polys) {
    KtData o{};
    KiPolygonGetProperty(nullptr, static_cast<KtPoly>(poly), 513, &o);
    EXPECT_EQ(*static_cast<KtPrim *>(o.value.ptr), m.prim);
  }
  m.prim->retain = 0;
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// Adding a polygon property moves the polygons; the edges' polygons and the
// polygons' edges follow.
TEST_F(Copies, RelayoutOfPolygonsRelinksEdges) {
  GridMesh m = MakeGrid(GridContents());
  const Reached before = Reach(m.prim);
  const KtFloat centre[3] = {1, 2, 3};
  KtData value = Cell(const_cast<KtFloat *>(centre));
  ASSERT_EQ(KiPolygonSetProperty(m.prim, static_cast<KtPoly>(before.polys[2]), 522, &value), 0u);
  const Reached after = Reach(m.prim);
  EXPECT_EQ(after.verts, before.verts);
  EXPECT_EQ(after.edges, before.edges);
  ASSERT_EQ(after.polys.size(), 4u);
  EXPECT_NE(after.polys[2], before.polys[2]);
  ExpectOwnRecords(m.prim, m.prim);
  KtData c{};
  KiPolygonGetProperty(m.prim, static_cast<KtPoly>(after.polys[2]), 522, &c);
  EXPECT_EQ(static_cast<KtFloat *>(c.value.ptr)[2], 3.0f);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(Copies, RelayoutUnderEveryAllocationFailureChangesNothing) {
  GridMesh m = MakeGrid(GridContents());
  const KtNat32 colour = KI_PROP_VERT_COLOUR;
  KtContents wider = KiContentsUnion(KiPrimitiveGetContents(m.prim), 1, &colour);  // made before the sweep
  KtContents old = KiPrimitiveGetContents(m.prim);
  ForEachAllocationFailure([&](AllocationSweepRun &run) {
    const std::vector<unsigned char> before = Snapshot(m.prim);  // records move in the runs that succeed
    const KtStatus status = run.Armed([&] { return KiPrimitiveSetContents(m.prim, wider); });
    if (status == KI_STATUS_OK) {
      ExpectOwnRecords(m.prim, m.prim);
      ASSERT_EQ(KiPrimitiveSetContents(m.prim, old), 0u);  // back for the next run
    } else {
      EXPECT_EQ(KiPrimitiveGetContents(m.prim), old);
      EXPECT_EQ(Snapshot(m.prim), before) << run.point();
    }
  });
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// Two of the grid's four quads (the upper right, then the lower right) over
// their six vertices in an order of the caller's: the copy's rings take the
// orders given, every corner, plane and position is the source's, the seven
// sides are built afresh over the copy's own records, and the source is
// byte for byte as it was, also under every refused allocation.
TEST_F(Copies, SubsetHoldsItsPolygonsAloneInTheOrdersGiven) {
  GridMesh m = MakeGrid(GridContents());
  const std::vector<unsigned char> before = Snapshot(m.prim);
  const KtPoly polys[] = {m.polys[3], m.polys[1]};
  const KtVert verts[] = {m.verts[8], m.verts[1], m.verts[2], m.verts[4], m.verts[5], m.verts[7]};
  const auto world = [](KtPrim p, void *v) {
    KtData c{};
    KiVertexGetProperty(p, static_cast<KtVert>(v), KI_PROP_VERT_WORLD, &c);
    const auto *x = static_cast<const KtFloat *>(c.value.ptr);
    return std::array<KtFloat, 3>{x[0], x[1], x[2]};
  };
  const auto count = [](KtPrim p, KtNat32 id) {
    KtData n{};
    return KiPrimitiveGetProperty(p, id, &n) == 0 && n.value.ptr ? *static_cast<KtNat32 *>(n.value.ptr) : 0u;
  };
  auto check = [&](KtPrim copy) {
    const Reached c = Reach(copy);
    ASSERT_EQ(c.polys.size(), 2u);
    ASSERT_EQ(c.verts.size(), 6u);
    ASSERT_EQ(c.edges.size(), 7u);
    EXPECT_EQ(count(copy, KI_PROP_PRIM_NPOLYS), 2u);
    EXPECT_EQ(count(copy, KI_PROP_PRIM_NVERTS), 6u);
    EXPECT_EQ(count(copy, KI_PROP_PRIM_NEDGES), 7u);
    const std::set<void *> own_verts(c.verts.begin(), c.verts.end()), own_polys(c.polys.begin(), c.polys.end()),
        own_edges(c.edges.begin(), c.edges.end()), own_corners(c.corners.begin(), c.corners.end());
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(world(copy, c.verts[i]), world(m.prim, verts[i])) << i;
      EXPECT_EQ(own_verts.count(RecordLink(copy, c.verts[i], 1029)), 1u) << "covert " << i;
    }
    for (size_t i = 0; i < 2; ++i) {
      auto a = static_cast<KtVref>(RecordLink(copy, c.polys[i], KI_PROP_POLY_VREFS));
      auto b = static_cast<KtVref>(RecordLink(m.prim, polys[i], KI_PROP_POLY_VREFS));
      for (int k = 0; k < 4; ++k, a = a->next, b = b->next) {
        EXPECT_EQ(own_verts.count(a->vertex), 1u);
        EXPECT_EQ(world(copy, a->vertex), world(m.prim, b->vertex)) << i << " corner " << k;
      }
      KtData pa{}, pb{};
      KiPolygonGetProperty(copy, static_cast<KtPoly>(c.polys[i]), KI_PROP_POLY_PLANE, &pa);
      KiPolygonGetProperty(m.prim, polys[i], KI_PROP_POLY_PLANE, &pb);
      EXPECT_EQ(std::memcmp(pa.value.ptr, pb.value.ptr, 4 * sizeof(KtFloat)), 0) << i;
      EXPECT_EQ(own_edges.count(RecordLink(copy, c.polys[i], 529)), 1u) << i;
    }
    int shared = 0;
    for (void *e : c.edges) {
      EXPECT_EQ(own_corners.count(RecordLink(copy, e, 771)), 1u);
      void *a = RecordLink(copy, e, 772, 0), *b = RecordLink(copy, e, 772, 1);
      EXPECT_EQ(own_polys.count(a), 1u);
      if (b) {
        ++shared;
        EXPECT_EQ(own_polys.count(b), 1u);
      }
    }
    EXPECT_EQ(shared, 1) << "the quads' common side";
  };
  KtPrim copy = KvPrimitiveCopySubset(m.prim, nullptr, 2, polys, 6, verts);
  ASSERT_NE(copy, nullptr);
  check(copy);
  EXPECT_EQ(Snapshot(m.prim), before);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(Snapshot(m.prim), before);
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtPrim made = nullptr;
    run.Armed([&] {
      made = KvPrimitiveCopySubset(m.prim, nullptr, 2, polys, 6, verts);
      return made ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    EXPECT_EQ(Snapshot(m.prim), before) << run.point();
    if (made) {
      check(made);
      KiPrimitiveDestroy(made);
    }
  });
  EXPECT_GT(points, 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// A subset that is not some of the primitive's polygons over exactly the
// vertices they use gives no copy and leaves the source alone.
TEST_F(Copies, SubsetOfOtherRecordsIsRefused) {
  GridMesh m = MakeGrid(GridContents()), other = MakeGrid(GridContents());
  const std::vector<unsigned char> before = Snapshot(m.prim);
  const std::vector<KtVert> quad0 = {m.verts[0], m.verts[1], m.verts[3], m.verts[4]};
  struct Case {
    const char *what;
    std::vector<KtPoly> polys;
    std::vector<KtVert> verts;
  };
  const Case cases[] = {
      {"another primitive's polygon", {other.polys[0]}, quad0},
      {"a polygon twice", {m.polys[0], m.polys[0]}, quad0},
      {"a corner's vertex left out", {m.polys[0]}, {m.verts[0], m.verts[1], m.verts[3]}},
      {"a vertex no corner names", {m.polys[0]}, {m.verts[0], m.verts[1], m.verts[3], m.verts[4], m.verts[8]}},
      {"a vertex twice", {m.polys[0]}, {m.verts[0], m.verts[1], m.verts[3], m.verts[4], m.verts[4]}},
      {"a null polygon", {nullptr}, {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KvPrimitiveCopySubset(m.prim, nullptr, KtNat32(c.polys.size()), c.polys.data(), KtNat32(c.verts.size()),
                                    c.verts.data()),
              nullptr)
        << c.what;
    EXPECT_EQ(Snapshot(m.prim), before) << c.what;
  }
  EXPECT_EQ(KvPrimitiveCopySubset(m.prim, nullptr, 1, nullptr, 0, nullptr), nullptr) << "no array for a count";
  EXPECT_EQ(KvPrimitiveCopySubset(nullptr, nullptr, 0, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim) | KiPrimitiveDestroy(other.prim), 0u);
}

class CopyThreads : public GeometryTest {};

TEST_F(CopyThreads, EightCopiesOnEightThreads) {
  constexpr int kThreads = 8;
  struct Work {
    GridMesh mesh;
    std::vector<unsigned char> before;
    KtPrim copies[20];
  };
  std::vector<Work> work(kThreads);
  for (Work &w : work) {
    w.mesh = MakeGrid(GridContents());
    w.before = Snapshot(w.mesh.prim);
  }
  auto run = [](void *argument) -> void * {
    auto *w = static_cast<Work *>(argument);
    KiContextCopy();  // a worker of the farm: a geometry context of its own
    for (KtPrim &c : w->copies) c = KiPrimitiveCopy(w->mesh.prim, nullptr);
    KiContextDestroy();
    return nullptr;
  };
  std::vector<KtThread> threads;
  for (Work &w : work) {
    threads.push_back(KiThreadCreate(run, &w, nullptr));
    ASSERT_NE(threads.back(), nullptr);
  }
  for (KtThread t : threads) KiThreadJoin(t, nullptr);
  for (Work &w : work) {
    EXPECT_EQ(Snapshot(w.mesh.prim), w.before);
    for (KtPrim c : w.copies) {
      ASSERT_NE(c, nullptr);
      ExpectOwnRecords(w.mesh.prim, c);
      KiPrimitiveDestroy(c);
    }
    KiPrimitiveDestroy(w.mesh.prim);
  }
}

}  // namespace
