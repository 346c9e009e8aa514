// Facet output: a 10 x 10 grid of points of the unit sphere streamed in as
// quadrilaterals and read back through the geometry model's own calls:
// closed rings, shared vertices linked once, unit radial normals, mapped
// parametric coordinates, the bounds; dropped polygons counted in the
// state word; a property list past 20 entries refused; and every
// allocation of the build refused in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "support/allocation_failure.h"
#include "faceter_fixture.h"

namespace {

// Ten points each way make 9 x 9 = 81 quads on 10 x 10 = 100 vertices. The sphere test writes both
// counts out as literals, so a change here must be carried there.
constexpr int kN = 10;
constexpr double kPi = std::numbers::pi;

using FacetOutput = velum_test::FaceterFixture;

// Grid point (i, j) of the sphere: u around, v from -1 to 1 radian of latitude.
struct Grid {
  KtSurfaceVertex sv[kN][kN];
  KtDouble p[kN][kN][3];
  // Null until Build makes the point's vertex; a non-null entry is what lets neighbouring quads
  // share it. The allocation sweep also walks this array to find vertices that no ring holds.
  KtVert out[kN][kN] = {};
  Grid() {
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) {
        // Column i = 9 lands on u = 2 pi, the same place as i = 0, yet it keeps its own vertices,
        // so the seam is not welded and the count stays 100 rather than 90. Latitude stops at 1
        // radian, so no row collapses to a pole.
        const double u = 2 * kPi * i / (kN - 1), v = -1.0 + 2.0 * j / (kN - 1);
        sv[i][j] = KtSurfaceVertex{};
        sv[i][j].u = u, sv[i][j].v = v;
        p[i][j][0] = std::cos(v) * std::cos(u);
        p[i][j][1] = std::cos(v) * std::sin(u);
        p[i][j][2] = std::sin(v);
      }
  }
};

// Both ranges are laid out as u min, u max, v min, v max. Mapping the first onto the second turns
// grid point (i, j) into (i / 9, j / 9).
const KtDouble kFace[4] = {0, 2 * kPi, -1, 1};
const KtDouble kOutput[4] = {0, 1, 0, 1};

// Streams the grid's quads into d; false when the output stopped.
bool Build(KtFacetData &d, Grid &g) {
  // Cells stop one short of the last row and column because each quad reaches to i + 1 and j + 1.
  for (int i = 0; i + 1 < kN; ++i)
    for (int j = 0; j + 1 < kN; ++j) {
      // The corners go round the cell, u first and then v, so consecutive entries are neighbours
      // along a side and all quads turn the same way.
      const int corners[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
      for (const auto &c : corners) {
        // Taken by reference so that a new vertex is stored in the grid, where the next quad using
        // this point finds it instead of making a second one.
        KtVert &v = g.out[c[0]][c[1]];
        // The point is passed twice because on the unit sphere a position is also its own unit
        // outward normal. The read-back of the normals depends on this.
        if (!v) v = KvFacetDataCreateVertex(&d, 0, &g.sv[c[0]][c[1]], g.p[c[0]][c[1]], g.p[c[0]][c[1]], nullptr,
                                            nullptr, nullptr, nullptr);
        if (!v) return false;
      }
      // The opening call already takes corner 0, so the loop below starts at k = 1. Returning
      // early leaves vertices in the grid that may belong to no ring, which the caller has to
      // clean up.
      if (!KvFacetDataBeginPoly(&d, g.p[i][j], g.out[i][j])) return false;
      // The results are not looked at here; a stop along the way is picked up from the state word
      // once the grid is done.
      for (int k = 1; k < 4; ++k) KvFacetDataAddVertex(&d, g.p[corners[k][0]][corners[k][1]], g.out[corners[k][0]][corners[k][1]]);
      KvFacetDataEndPoly(&d);
    }
  // Comes after the last polygon and before the state test, because this call can itself raise the
  // stop bit, as it does for an output without polygons.
  KvFacetDataSetPrimitiveProps(&d);
  return !(d.state & KV_FA_STATE_STOP);
}

// The pointer a record's link property holds, read through the model.
template <typename R, typename E>
R Link(KtStatus (*get)(KtPrim, E, KtNat32, KtData *), KtPrim p, E e, KtNat32 id) {
  // The model answers with the address of the link, not the link, hence the extra dereference. A
  // failed call and a null address both give a null R, which ends the callers' walks.
  KtData c{};
  return get(p, e, id, &c) == KI_STATUS_OK && c.value.ptr ? *static_cast<R *>(c.value.ptr) : R{};
}

// The vertices on the output's ring.
std::set<KtVert> Linked(KtPrim out) {
  std::set<KtVert> seen;
  KtData cell{};
  if (KiPrimitiveGetProperty(out, KI_PROP_PRIM_VERTS, &cell) != KI_STATUS_OK || !cell.value.ptr) return seen;
  const KtVert first = *static_cast<KtVert *>(cell.value.ptr);
  // The walk ends at a null link or at the first vertex seen before, so it terminates even on a
  // ring that loops back to its middle.
  for (KtVert v = first; v && seen.insert(v).second;) v = Link<KtVert>(KiVertexGetProperty, out, v, KI_PROP_VERT_NEXT);
  return seen;
}

KtContents Requested() {
  // Asking for normals and parametric coordinates is what raises the matching "needs" flags at
  // initialisation; the bounds and polygon count are read back from the primitive.
  const KtNat32 ids[] = {KI_PROP_VERT_NORMAL, KI_PROP_VERT_PARAMETRIC, KI_PROP_PRIM_BOUNDS, KI_PROP_PRIM_NPOLYS};
  return KiContentsMatch(4, ids);
}

TEST_F(FacetOutput, ASphereGridReadsBackThroughTheModel) {
  KtPrim surface = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(surface, nullptr);
  auto d = std::make_unique<KtFacetData>();
  auto g = std::make_unique<Grid>();
  // The 1 before the face range selects polygons; the poly-line test passes 0 there. Giving an
  // output range as well as a face range is what turns the mapping on.
  ASSERT_EQ(KvFacetDataInit(d.get(), surface, Requested(), nullptr, 0, 1, kFace, kOutput, nullptr, nullptr, nullptr,
                            nullptr, 0x1),
            0u);
  ASSERT_NE(d->output, nullptr);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(d->output)), KI_PRIM_KIND_MESH);
  EXPECT_TRUE(d->flags & KV_FA_NEEDS_NORMALS);
  EXPECT_TRUE(d->flags & KV_FA_NEEDS_PARAMETRIC);
  EXPECT_TRUE(d->flags & KV_FA_MAPPED);
  ASSERT_TRUE(Build(*d, *g));
  KtPrim out = d->output;
  EXPECT_EQ(d->poly_count, 81u);
  EXPECT_EQ(d->vert_count, 100u);  // each shared vertex linked once

  // Polygons: a closed ring of 81, each with a closed ring of 4 corners.
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(out, KI_PROP_PRIM_POLYS, &cell), 0u);
  const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
  ASSERT_NE(first, nullptr);
  int polys = 0;
  std::set<KtVert> cornered;
  // The bound lets the count reach 82, so a ring that fails to return to its start ends in a
  // failed comparison and not in an endless loop.
  for (KtPoly p = first; p && polys <= 81;) {
    ++polys;
    KtVref ring = Link<KtVref>(KiPolygonGetProperty, out, p, KI_PROP_POLY_VREFS);
    int corners = 0;
    // Bounded like the outer walk: a ring with too many corners stops at 5 and fails the check for
    // 4.
    for (KtVref c = ring; c && corners <= 4; c = c->next) {
      ++corners;
      cornered.insert(c->vertex);
      if (c->next == ring) break;
    }
    EXPECT_EQ(corners, 4);
    p = Link<KtPoly>(KiPolygonGetProperty, out, p, KI_PROP_POLY_NEXT);
    if (p == first) break;
  }
  EXPECT_EQ(polys, 81);
  // The 81 quads have 324 corners between them, which must refer to just 100 distinct vertices.
  EXPECT_EQ(cornered.size(), 100u);

  // Vertices: a closed ring of 100; normals unit and radial; (u, v) mapped.
  EXPECT_EQ(Linked(out).size(), 100u);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) {
      KtVert v = g->out[i][j];
      KtData c{};
      ASSERT_EQ(KiVertexGetProperty(out, v, KI_PROP_VERT_WORLD, &c), 0u);
      // The model stores floats while the grid holds doubles, so the checks on normals below allow
      // 1e-6. The pointer is taken out of the cell before the next call reuses the cell.
      const auto *w = static_cast<const KtFloat *>(c.value.ptr);
      ASSERT_EQ(KiVertexGetProperty(out, v, KI_PROP_VERT_NORMAL, &c), 0u);
      const auto *n = static_cast<const KtFloat *>(c.value.ptr);
      EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], w[k], 1e-6);  // radial on the unit sphere
      ASSERT_EQ(KiVertexGetProperty(out, v, KI_PROP_VERT_PARAMETRIC, &c), 0u);
      const auto *uv = static_cast<const KtFloat *>(c.value.ptr);
      // For example i = 3, j = 6 has u = 2 pi / 3 and v = 1/3, which map to (1/3, 2/3).
      EXPECT_FLOAT_EQ(uv[0], float(double(i) / (kN - 1)));
      EXPECT_FLOAT_EQ(uv[1], float(double(j) / (kN - 1)));
    }
  ASSERT_EQ(KiPrimitiveGetProperty(out, KI_PROP_PRIM_NPOLYS, &cell), 0u);
  EXPECT_EQ(*static_cast<KtNat32 *>(cell.value.ptr), 81u);
  ASSERT_EQ(KiPrimitiveGetProperty(out, KI_PROP_PRIM_BOUNDS, &cell), 0u);
  const auto *b = static_cast<const KtFloat *>(cell.value.ptr);
  for (int a = 0; a < 3; ++a) {  // the box of the grid's points, as floats
    float lo = 1e9f, hi = -1e9f;
    // Each coordinate is narrowed to float before comparing, which is what allows the exact
    // equality below. The box is stored as a min and max pair per axis: b[2a] and b[2a + 1].
    for (auto &row : g->p)
      for (auto &q : row) lo = std::min(lo, float(q[a])), hi = std::max(hi, float(q[a]));
    EXPECT_EQ(b[2 * a], lo) << a;
    EXPECT_EQ(b[2 * a + 1], hi) << a;
  }
  // The z maximum comes from the row j = 9, where v = 1, and gives a check that does not rest on
  // the grid's own array.
  EXPECT_FLOAT_EQ(b[5], float(std::sin(1.0)));
  EXPECT_EQ(KiPrimitiveDestroy(out), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(surface), 0u);
}

TEST_F(FacetOutput, ShortPolygonsAreDroppedAndCounted) {
  KtPrim surface = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  auto d = std::make_unique<KtFacetData>();
  ASSERT_EQ(KvFacetDataInit(d.get(), surface, nullptr, nullptr, 0, 1, kFace, nullptr, nullptr, nullptr, nullptr,
                            nullptr, 0x1),
            0u);
  const KtDouble a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
  // Without a surface vertex or a normal, a vertex can still be made from its position alone.
  KtVert va = KvFacetDataCreateVertex(d.get(), 0, nullptr, a, nullptr, nullptr, nullptr, nullptr, nullptr);
  KtVert vb = KvFacetDataCreateVertex(d.get(), 0, nullptr, b, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(va && vb);
  ASSERT_NE(KvFacetDataBeginPoly(d.get(), a, va), nullptr);
  KvFacetDataEndPoly(d.get());
  EXPECT_TRUE(d->state & KV_FA_STATE_ONE_CORNER);
  // Uses va again after its first polygon was dropped. It must not be linked a second time, so the
  // vertex count below is 2 and not 3.
  ASSERT_NE(KvFacetDataBeginPoly(d.get(), a, va), nullptr);
  KvFacetDataAddVertex(d.get(), b, vb);
  KvFacetDataEndPoly(d.get());
  EXPECT_TRUE(d->state & KV_FA_STATE_TWO_CORNERS);
  EXPECT_EQ(d->poly_count, 0u);
  EXPECT_EQ(d->vert_count, 2u);  // the vertices stay linked
  KvFacetDataSetPrimitiveProps(d.get());
  EXPECT_TRUE(d->state & KV_FA_STATE_STOP);  // no polygon: nothing to keep
  EXPECT_EQ(KvFacetCheckForFailure(d->state, surface), 0u);  // the default mask reports neither
  // A stopped output still exists and has to be destroyed by its holder.
  EXPECT_EQ(KiPrimitiveDestroy(d->output), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(surface), 0u);
}

// A poly-line output asked for edges gets one per pair of consecutive
// corners: a ring through "next", each poly-line's chain through "edges",
// flags 2, no polygons beside, length and centre of its corners; a
// one-corner poly-line stays and has none. A layout with one end of the
// chain only is refused with state bit 0x1 (the model itself gives every
// edge layout its ring and corner links).
TEST_F(FacetOutput, PolyLinesWithEdges) {
  // Holds both ends of the chain: the polygon's link to its first edge and the edge's link to the
  // next. The refused layouts below have one of the two.
  const KtNat32 full[] = {KI_PROP_PRIM_EDGES,     KI_PROP_PRIM_NEDGES,    KI_PROP_EDGE_NEXT,
                          KI_PROP_EDGE_VREFS,     KI_PROP_EDGE_FLAGS,     KI_PROP_EDGE_POLYS,
                          KV_FA_PROP_EDGE_LENGTH, KV_FA_PROP_EDGE_CENTRE, KI_PROP_EDGE_EDGES,
                          KI_PROP_POLY_EDGES};
  KtPrim surface = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  const struct {
    const char *what;
    std::vector<KtNat32> ids;
    KtStatus status;
  } refusals[] = {
      {"polygon edges alone", {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_EDGE_VREFS, KI_PROP_POLY_EDGES},
       KI_STATUS_BAD_ARGUMENT},
      {"edge edges alone", {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_EDGE_VREFS, KI_PROP_EDGE_EDGES},
       KI_STATUS_BAD_ARGUMENT},
      {"unchained", {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_EDGE_VREFS}, 0},
  };
  for (const auto &r : refusals) {
    auto d = std::make_unique<KtFacetData>();
    EXPECT_EQ(KvFacetDataInit(d.get(), surface, KiContentsMatch(KtNat32(r.ids.size()), r.ids.data()), nullptr, 0, 0,
                              kFace, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1),
              r.status)
        << r.what;
    // The failure flag is bit 0x1, so the masked value can be compared with 1 directly.
    EXPECT_EQ(d->state & KV_FA_STATE_INIT_FAILED, r.status ? 1u : 0u) << r.what;
    // Edges need only the ring and corner links, so the row with neither chain link is accepted
    // and gets edges without a chain.
    EXPECT_EQ((d->flags & KV_FA_POLYLINE_EDGES) != 0, r.status == 0) << r.what;
    EXPECT_EQ(d->flags & KV_FA_CHAINED_EDGES, 0u) << r.what;
    KiPrimitiveDestroy(d->output);
  }

  auto d = std::make_unique<KtFacetData>();
  ASSERT_EQ(KvFacetDataInit(d.get(), surface, KiContentsMatch(10, full), nullptr, 0, 0, kFace, nullptr, nullptr,
                            nullptr, nullptr, nullptr, 0x1),
            0u);
  // Masking and comparing with both bits demands both; a plain truth test would pass with either
  // one.
  ASSERT_EQ(d->flags & (KV_FA_POLYLINE_EDGES | KV_FA_CHAINED_EDGES), KV_FA_POLYLINE_EDGES | KV_FA_CHAINED_EDGES);
  // Each step moves along one axis, so the lengths 3, 4 and 12 are exact.
  const KtDouble at[4][3] = {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {3, 4, 12}};
  KtVert v[4];
  for (int i = 0; i < 4; ++i) {
    v[i] = KvFacetDataCreateVertex(d.get(), 0, nullptr, at[i], nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(v[i], nullptr);
  }
  KtPoly line = KvFacetDataBeginPoly(d.get(), at[0], v[0]);
  ASSERT_NE(line, nullptr);
  for (int i = 1; i < 4; ++i) KvFacetDataAddVertex(d.get(), at[i], v[i]);
  KvFacetDataEndPoly(d.get());
  // Kept here, where polygon mode would drop it: it raises the polygon count to 2 but adds no
  // edge.
  ASSERT_NE(KvFacetDataBeginPoly(d.get(), at[3], v[3]), nullptr);  // one corner
  KvFacetDataEndPoly(d.get());
  KvFacetDataSetPrimitiveProps(d.get());
  ASSERT_EQ(d->state & KV_FA_STATE_STOP, 0u);
  EXPECT_EQ(d->poly_count, 2u);
  KtPrim out = d->output;
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(out, KI_PROP_PRIM_NEDGES, &cell), 0u);
  // Four corners give three edges: a poly-line is open, with no edge from its last corner back to
  // its first.
  EXPECT_EQ(*static_cast<KtNat32 *>(cell.value.ptr), 3u);
  ASSERT_EQ(KiPrimitiveGetProperty(out, KI_PROP_PRIM_EDGES, &cell), 0u);
  const KtEdge first = *static_cast<KtEdge *>(cell.value.ptr);
  ASSERT_NE(first, nullptr);
  // The poly-line's chain and the primitive's ring start at the same edge, since no other
  // poly-line has edges.
  EXPECT_EQ(Link<KtEdge>(KiPolygonGetProperty, out, line, KI_PROP_POLY_EDGES), first);
  const float lengths[3] = {3, 4, 12};
  KtEdge e = first;
  for (int i = 0; i < 3; ++i) {
    const std::string where = "edge " + std::to_string(i);
    KtVref start = Link<KtVref>(KiEdgeGetProperty, out, e, KI_PROP_EDGE_VREFS);
    ASSERT_NE(start, nullptr) << where;
    // An edge points at the corner it starts from, so following the ring visits the corners in
    // streaming order.
    EXPECT_EQ(start->vertex, v[i]) << where;
    ASSERT_EQ(KiEdgeGetProperty(out, e, KI_PROP_EDGE_FLAGS, &cell), 0u);
    EXPECT_EQ(*static_cast<KtNat32 *>(cell.value.ptr), 2u) << where;
    ASSERT_EQ(KiEdgeGetProperty(out, e, KI_PROP_EDGE_POLYS, &cell), 0u);
    EXPECT_EQ(static_cast<void **>(cell.value.ptr)[0], nullptr) << where;
    EXPECT_EQ(static_cast<void **>(cell.value.ptr)[1], nullptr) << where;
    ASSERT_EQ(KiEdgeGetProperty(out, e, KV_FA_PROP_EDGE_LENGTH, &cell), 0u);
    EXPECT_FLOAT_EQ(*static_cast<KtFloat *>(cell.value.ptr), lengths[i]) << where;
    ASSERT_EQ(KiEdgeGetProperty(out, e, KV_FA_PROP_EDGE_CENTRE, &cell), 0u);
    // The centre is the midpoint of the two ends: edge 1, from (3, 0, 0) to (3, 4, 0), has (3, 2,
    // 0).
    for (int k = 0; k < 3; ++k)
      EXPECT_FLOAT_EQ(static_cast<KtFloat *>(cell.value.ptr)[k], KtFloat((at[i][k] + at[i + 1][k]) / 2)) << where;
    ASSERT_EQ(KiEdgeGetProperty(out, e, KI_PROP_EDGE_EDGES, &cell), 0u);
    const KtEdge *chain = static_cast<KtEdge *>(cell.value.ptr);
    const KtEdge next = Link<KtEdge>(KiEdgeGetProperty, out, e, KI_PROP_EDGE_NEXT);
    // With one poly-line holding all the edges, chain and ring coincide, even at the last edge,
    // where both return to the first.
    EXPECT_EQ(chain[0], next) << where << ": the chain closes on the poly-line's first edge";
    EXPECT_EQ(chain[1], nullptr) << where;
    e = next;
  }
  EXPECT_EQ(e, first) << "the ring closes";
  EXPECT_EQ(KiPrimitiveDestroy(out), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(surface), 0u);
}

TEST_F(FacetOutput, TwentyPropertiesOfAKindAndNoMore) {
  std::vector<KtNat32> ids;
  // Declares one property more than the list can hold, so the same ids serve the accepted and the
  // refused layout.
  for (int i = 0; i < 21; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "test:extra_%d", i);
    const KtNat32 id = KiVertexDeclareProperty(name, KI_TYPE_FLOAT, 1);
    ASSERT_GT(id, KV_FA_PROP_LAST_COMPUTED);
    ids.push_back(id);
  }
  KtPrim surface = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  auto d = std::make_unique<KtFacetData>();
  // Twenty fit the vertex list.
  ASSERT_EQ(KvFacetDataInit(d.get(), surface, KiContentsMatch(20, ids.data()), nullptr, 0, 1, kFace, nullptr, nullptr,
                            nullptr, nullptr, nullptr, 0x1),
            0u);
  EXPECT_EQ(d->vert_list_count, 20u);
  // The flag follows from the requested layout alone; no call-back is passed here.
  EXPECT_TRUE(d->flags & KV_FA_CALL_BACK_VALUES);
  // Destroyed before the record is used again, because the next initialisation puts a new output
  // in its place.
  EXPECT_EQ(KiPrimitiveDestroy(d->output), 0u);
  // The twenty-first is refused with state bit 0x1 and nothing past the list.
  const KtNat32 guard = 0xA5A5A5A5u;
  d->curvature_flags = guard;  // the field after the vertex list's end, well after it
  ASSERT_EQ(KvFacetDataInit(d.get(), surface, KiContentsMatch(21, ids.data()), nullptr, 0, 1, kFace, nullptr,
                            nullptr, nullptr, nullptr, nullptr, 0x1),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(d->state, KV_FA_STATE_INIT_FAILED);
  EXPECT_EQ(d->vert_list_count, 20u);
  // A refused initialisation can still leave an output behind, and it must be destroyed like any
  // other.
  EXPECT_EQ(KiPrimitiveDestroy(d->output), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(surface), 0u);
}

// Values the output cannot compute come from the property call-back:
// second derivatives scaled by the parameter mapping, and properties past
// the model's own.
KtNat32 g_extra = 0;
// Answers in two ways: second derivatives are written into the buffer the cell already points to,
// while the extra property redirects the cell to a value held here. Any other id is refused.
KtStatus Values(void *, KtDouble, KtSurfaceVertex *, KtNat32 id, KtData *cell) {
  // Static because the cell keeps its address after the function returns.
  static KtFloat half = 0.5f;
  if (id == KV_FA_PROP_VERT_DERIVS2 && cell->type == KI_TYPE_DOUBLE_PTR) {
    auto *out = static_cast<KtDouble *>(cell->value.ptr);
    // Nine different values, so a component stored in the wrong place shows up in the comparison.
    for (int k = 0; k < 9; ++k) out[k] = k + 1;
    return KI_STATUS_OK;
  }
  if (id != g_extra) return KI_STATUS_FAIL;
  cell->type = KI_TYPE_FLOAT_PTR;
  cell->value.ptr = &half;
  return KI_STATUS_OK;
}

TEST_F(FacetOutput, TheCallBackFillsWhatTheOutputCannot) {
  // Must be set before any vertex is created, since the call-back recognises the property by
  // comparing with this id.
  g_extra = KiVertexDeclareProperty("test:callback_value", KI_TYPE_FLOAT, 1);
  ASSERT_GT(g_extra, KV_FA_PROP_LAST_COMPUTED);
  const KtNat32 ids[] = {KV_FA_PROP_VERT_DERIVS2, g_extra};
  KtPrim surface = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  auto d = std::make_unique<KtFacetData>();
  const KtDouble face[4] = {0, 2, 0, 4};  // onto (0, 1, 0, 1): u scale 1/2, v scale 1/4
  ASSERT_EQ(KvFacetDataInit(d.get(), surface, KiContentsMatch(2, ids), nullptr, 0, 1, face, kOutput, nullptr, Values,
                            nullptr, nullptr, 0x1),
            0u);
  KtSurfaceVertex sv{};
  sv.u = sv.v = 1;
  const KtDouble p[3] = {0, 0, 0};
  KtVert v = KvFacetDataCreateVertex(d.get(), 0, &sv, p, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  KtData c{};
  ASSERT_EQ(KiVertexGetProperty(d->output, v, KV_FA_PROP_VERT_DERIVS2, &c), 0u);
  const auto *nine = static_cast<const KtFloat *>(c.value.ptr);
  const float scale[3] = {4, 8, 16};  // 1/(1/2)^2, 1/(1/2 * 1/4), 1/(1/4)^2
  // k / 3 picks the derivative vector and so its factor: k = 4 holds 5, belongs to the mixed
  // derivative and becomes 5 * 8 = 40.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(nine[k], float(k + 1) * scale[k / 3]) << k;
  ASSERT_EQ(KiVertexGetProperty(d->output, v, g_extra, &c), 0u);
  EXPECT_EQ(*static_cast<const KtFloat *>(c.value.ptr), 0.5f);
  // This vertex was put in no polygon, so no ring holds it and it is destroyed by hand while the
  // output still exists.
  EXPECT_EQ(KiVertexDestroy(d->output, v), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(d->output), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(surface), 0u);
}

// Copying vertex properties: lists and offsets without an output; a
// worker's own corner list.
TEST_F(FacetOutput, VertexCopyingAndAWorkersCorners) {
  KtPrim surface = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  auto d = std::make_unique<KtFacetData>();
  ASSERT_EQ(KvFacetDataInitForVertCopying(d.get(), surface, Requested(), nullptr, 1, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(d->output, nullptr);
  EXPECT_FALSE(d->flags & KV_FA_POLYGONS);
  EXPECT_TRUE(d->flags & KV_FA_COVERTS);
  // A non-negative offset means the field is present in the vertex layout.
  EXPECT_GE(d->vert_covert, 0);
  EXPECT_GE(d->vert_world, 0);
  EXPECT_TRUE(d->flags & KV_FA_BOUNDS);
  const std::set<KtNat32> listed(d->prim_props, d->prim_props + d->prim_count);
  EXPECT_TRUE(listed.count(KI_PROP_PRIM_BOUNDS) && listed.count(KI_PROP_PRIM_NPOLYS));
  EXPECT_FALSE(listed.count(KI_PROP_PRIM_POLYS));  // base ids are not listed

  KtFacetContext *c = KvFacetGetContext();
  ASSERT_EQ(KvThreadInitialiseFacetData(c), 0u);
  // The order matters: the context's corner list has to be set up first for this initialisation to
  // pick it up, as the next check confirms. The earlier copying setup made no output, so the
  // record can be reused directly.
  ASSERT_EQ(KvFacetDataInit(d.get(), surface, nullptr, nullptr, 0, 1, kFace, nullptr, nullptr, nullptr, nullptr,
                            nullptr, 0x1),
            0u);
  EXPECT_EQ(d->corners, c->corners);
  KtVref corner = KvFacetDataCreateVref(d.get(), nullptr);
  ASSERT_NE(corner, nullptr);
  // The corner is handed back through the same record before the context's list is taken down.
  KvFacetDataDestroyVref(d.get(), corner);
  EXPECT_EQ(KvThreadTerminateFacetData(c), 0u);
  EXPECT_EQ(KvThreadTerminateFacetData(c), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveDestroy(d->output), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(surface), 0u);
}

TEST_F(FacetOutput, EveryAllocationFailureStopsTheBuild) {
  // Made outside the sweep, so the refused allocations fall on the output's build and one surface
  // serves every run.
  KtPrim surface = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(surface, nullptr);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    // Both records are allocated before the armed section, so their own allocations are not among
    // those refused.
    auto d = std::make_unique<KtFacetData>();
    auto g = std::make_unique<Grid>();
    run.Armed([&] {
      const KtStatus s = KvFacetDataInit(d.get(), surface, Requested(), nullptr, 0, 1, kFace, kOutput, nullptr,
                                         nullptr, nullptr, nullptr, 0x1);
      if (s != KI_STATUS_OK) return s;
      // The grid itself is valid, so a build that stops is reported as out of memory.
      return Build(*d, *g) ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (d->output) {
      // Discarding a stopped output: what the rings hold goes with the
      // primitive; vertices never linked go as their surface vertices would.
      KvFacetDataSetPrimitiveProps(d.get());
      // Collected before anything is destroyed, since the walk reads the links of live vertices.
      const std::set<KtVert> linked = Linked(d->output);
      for (auto &row : g->out)
        for (KtVert v : row)
          if (v && !linked.count(v)) KiVertexDestroy(d->output, v);
      EXPECT_EQ(KiPrimitiveDestroy(d->output), 0u);
    }
  });
  // Guards against a sweep that passes without having reached the build's allocations.
  EXPECT_GT(points, 5u);
  EXPECT_EQ(KiPrimitiveDestroy(surface), 0u);
}

}  // namespace
