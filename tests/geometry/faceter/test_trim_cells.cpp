// Cutting segment loops by cells: the slab clip's sides (along a side only
// the counter-clockwise sense meets the cell), single points in, on and
// out of a cell, a loop wholly inside, mirror points of closed surfaces,
// and trims cut by a grid of cells whose pieces the cove covers: the
// cells' triangles add up to the trim's area, lie in their cells and in
// the trim, and every point inserted on a cell side carries the vertex of
// its own place.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_cove.h"
#include "ki/faceter_trim.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "support/engine_fixture.h"
#include "support/faceter/hand_cell.h"
#include "support/faceter/loops.h"

namespace trim_cells_test {

using velum_test::LoopList;
using velum_test::UV;

class FaceterTrimCells : public velum_test::EngineTest {
 protected:
  // An ASSERT in a void function returns from that function alone, so a failed install skips the
  // ones after it.
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometryOperators), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
  }
};

constexpr KtDouble kUnit[4] = {0, 1, 0, 1};

TEST_F(FaceterTrimCells, SegmentAgainstACell) {
  // tin and tout are fractions of the way from a to b. "Straight across" runs from u = -1 to 2, a
  // length of 3, so it reaches u = 0 after 1/3 and u = 1 after 2/3. Of two opposite directions
  // along a side one hits and the other misses, so a side shared by two cells counts in one of
  // them.
  struct Case {
    const char *what;
    double ua, va, ub, vb;
    // touch goes in as the wish to accept a bare contact and comes back as touch_out, which tells
    // whether the hit was one. Through the corner (0, 1), u allows t from 0.5 up and v allows t up
    // to 0.5, so the interval shrinks to the single value 0.5.
    KtInt32 touch, want, touch_out;
    double tin, tout;
  } cases[] = {
      {"up the left side", 0, 0, 0, 1, 0, 0, 0, 0, 0},
      {"down the left side", 0, 1, 0, 0, 0, 1, 0, 0, 1},
      {"right along the bottom", 0, 0, 1, 0, 0, 1, 0, 0, 1},
      {"left along the bottom", 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {"up the right side", 1, 0, 1, 1, 0, 1, 0, 0, 1},
      {"left along the top", 1, 1, 0, 1, 0, 1, 0, 0, 1},
      {"right along the top", 0, 1, 1, 1, 0, 0, 0, 0, 0},
      {"straight across", -1, 0.5, 2, 0.5, 0, 1, 0, 1.0 / 3, 2.0 / 3},
      {"across diagonally, ends outside", -0.5, -0.5, 1.5, 1.5, 0, 1, 0, 0.25, 0.75},
      {"far away", 2, 2, 3, 3, 0, 0, 0, 0, 0},
      {"through a corner only", -1, 1, 1, -1, 0, 0, 0, 0, 0},
      {"through a corner, contact accepted", -1, 1, 1, -1, 1, 1, 1, 0.5, 0.5},
      {"half in", 0.5, 0.5, 1.5, 0.5, 1, 1, 0, 0, 0.5},
  };
  for (const Case &c : cases) {
    KtDouble tin = -9, tout = -9;
    KtInt32 touch = c.touch;
    ASSERT_EQ(KvSegmentCellIntersection(c.ua, c.va, c.ub, c.vb, kUnit, 0, &tin, &tout, &touch), c.want) << c.what;
    if (!c.want) continue;
    EXPECT_NEAR(tin, c.tin, 1e-15) << c.what;
    EXPECT_NEAR(tout, c.tout, 1e-15) << c.what;
    if (c.touch) {
      EXPECT_EQ(touch, c.touch_out) << c.what;
    }
  }
  // Without rejection the interval comes back even when it is empty.
  KtDouble tin = 0, tout = 0;
  // Getting from u = -2 to u = 0 takes t = 2, past the segment's end at t = 1, so entry comes
  // after exit. A null touch pointer is accepted.
  EXPECT_EQ(KvSegmentCellIntersection(-2, 0.5, -1, 0.5, kUnit, 1, &tin, &tout, nullptr), 1);
  EXPECT_LT(tout, tin);
}

TEST_F(FaceterTrimCells, SideCodes) {
  // on has a bit for a side whose line the point lies on, out a bit for a side it lies beyond: 0x1
  // low u, 0x2 high u, 0x4 low v, 0x8 high v. border needs an on bit and no out bit: (-1, 0) is on
  // the line v = 0 but left of the cell, so it is no border point.
  struct Case {
    double u, v;
    KtNat32 on, out;
    KtInt32 border;
  } cases[] = {
      {0.5, 0.5, 0, 0, 0}, {0, 0.5, 0x1, 0, 1},   {1, 1, 0x2 | 0x8, 0, 1},
      {-1, 0, 0x4, 0x1, 0}, {2, -1, 0, 0x2 | 0x4, 0}, {0.5, 1 + 1e-12, 0x8, 0, 1},
  };
  for (const Case &c : cases) {
    const KtSegment p{c.u, c.v, nullptr, nullptr};
    KtNat32 on = 99, out = 99;
    EXPECT_EQ(point_cell_codes(kUnit, &p, &on, &out), c.border) << c.u << " " << c.v;
    EXPECT_EQ(on, c.on) << c.u << " " << c.v;
    EXPECT_EQ(out, c.out) << c.u << " " << c.v;
    EXPECT_EQ(point_on_class(kUnit, &p), c.on);
  }
}

TEST_F(FaceterTrimCells, SinglePointsAndWholeLoops) {
  // A kept point strictly inside gets the RING bit as well, one on a side does not. With keep 0
  // even the inside point yields no output loop.
  struct Case {
    UV p;
    KtInt32 keep, result;
    KtNat32 flags;
  } cases[] = {
      {{0.5, 0.5}, 1, 1, KV_SEGMENT_LOOP_SINGLE | KV_SEGMENT_LOOP_SHARED | KV_SEGMENT_LOOP_RING},
      {{0, 0.5}, 1, 1, KV_SEGMENT_LOOP_SINGLE | KV_SEGMENT_LOOP_SHARED},
      {{0.5, 0.5}, 0, 0, 0},
      {{2, 0.5}, 1, 0, 0},
  };
  for (const Case &c : cases) {
    LoopList list;
    KtSegmentLoop *l = list.Add({c.p}, KV_SEGMENT_LOOP_SINGLE, false);
    LoopList out;
    EXPECT_EQ(KvClassifyCellWrtSegments(kUnit, l, nullptr, &out.head, c.keep, 0), c.result);
    if (!c.result) {
      EXPECT_EQ(out.head, nullptr);
      continue;
    }
    ASSERT_NE(out.head, nullptr);
    EXPECT_EQ(out.head->flags, c.flags);
    // The output loop points at the input's own segment, not at a copy, so a change to one shows
    // in the other.
    EXPECT_EQ(out.head->first, l->first);
    EXPECT_EQ(out.head->last, l->first);
  }
  LoopList list;
  KtSegmentLoop *l = list.Add({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}}, KV_SEGMENT_LOOP_KIND_OUTER);
  LoopList out;
  EXPECT_EQ(KvClassifyCellWrtSegments(kUnit, l, nullptr, &out.head, 1, 0), 1);
  ASSERT_NE(out.head, nullptr);
  EXPECT_EQ(out.head->user, nullptr);
  EXPECT_EQ(out.head->flags, KV_SEGMENT_LOOP_KIND_OUTER | KV_SEGMENT_LOOP_SHARED);
  EXPECT_EQ(out.head->first, l->first);
  EXPECT_EQ(out.head->last, l->last);
}

TEST_F(FaceterTrimCells, MirrorPointsOfClosedSurfaces) {
  // A point on a closed side has a twin on the opposite side: (0, 0.5) gives (1, 0.5) when u is
  // closed and nothing when just v is. A corner closed both ways has three twins.
  struct Case {
    UV p;
    KtInt32 closed_u, closed_v;
    std::vector<UV> want;  // the output list from its head
  } cases[] = {
      {{0, 0.5}, 1, 0, {{1, 0.5}}},
      {{0, 0.5}, 0, 1, {}},
      {{0.5, 1}, 0, 1, {{0.5, 0}}},
      {{0, 0}, 1, 1, {{1, 1}, {0, 1}, {1, 0}}},  // diagonal, v mirror, u mirror
      {{0.5, 0.5}, 1, 1, {}},
  };
  for (const Case &c : cases) {
    LoopList list;
    list.Add({c.p}, KV_SEGMENT_LOOP_SINGLE, false);
    LoopList out;
    KvGenerateMirrorSegmentLoops(kUnit, c.closed_u, c.closed_v, list.head, nullptr, &out.head);
    size_t i = 0;
    for (KtSegmentLoop *l = out.head; l; l = static_cast<KtSegmentLoop *>(l->user), ++i) {
      // Stops before want is read past its end when too many loops come out; the count after the
      // walk catches too few.
      ASSERT_LT(i, c.want.size());
      EXPECT_EQ(l->flags, KV_SEGMENT_LOOP_SINGLE);
      EXPECT_EQ(l->first, l->last);
      EXPECT_EQ(l->first->x, c.want[i].u);
      EXPECT_EQ(l->first->y, c.want[i].v);
    }
    EXPECT_EQ(i, c.want.size()) << c.p.u << " " << c.p.v;
  }
  // On a ring only the corners where it turns right on the closed side.
  LoopList list;
  list.Add({{0, 0.25}, {0.5, 0.25}, {0.5, 0.75}, {0, 0.75}}, KV_SEGMENT_LOOP_KIND_HOLE);
  LoopList out;
  KvGenerateMirrorSegmentLoops(kUnit, 1, 0, list.head, nullptr, &out.head);
  EXPECT_EQ(KvSegmentLoopCount(out.head), 0u);  // counter-clockwise: it turns left there
  LoopList cw;
  cw.Add({{0, 0.75}, {0.5, 0.75}, {0.5, 0.25}, {0, 0.25}}, KV_SEGMENT_LOOP_KIND_HOLE);
  // out is still empty after the first call, so the 2 counts the corners (0, 0.75) and (0, 0.25)
  // of this loop alone.
  KvGenerateMirrorSegmentLoops(kUnit, 1, 0, cw.head, nullptr, &out.head);
  EXPECT_EQ(KvSegmentLoopCount(out.head), 2u);
}

// The cells' vertices: loop points and points made on cell sides.
std::deque<KtSurfaceVertex> *g_vertices = nullptr;
// A deque leaves its elements in place when it grows at the end, so pointers handed out earlier
// stay good; a vector could move them. g_vertices must be set before the first call.
KtSurfaceVertex *Vertex(double u, double v) {
  KtSurfaceVertex &p = g_vertices->emplace_back();
  p = KtSurfaceVertex{};
  p.u = u, p.v = v;
  return &p;
}
// t runs from a to b: a = (0, 0), b = (2, 1) and t = 0.5 give a vertex at (1, 0.5). The callback
// gets no argument for the test's state, so the vertices are stored through a global.
KtSurfaceVertex *Interpolate(KtSegment *a, KtSegment *b, KtDouble t, KtInt32) {
  return Vertex(a->x + t * (b->x - a->x), a->y + t * (b->y - a->y));
}
std::vector<std::array<double, 6>> *g_triangles = nullptr;
// A failed ASSERT leaves just this function, so a polygon of another size would be missing from
// the area sum while the cove runs on.
void Collect(KtInt32 count, KtSurfaceVertex **v, KtInt32) {
  ASSERT_EQ(count, 3);
  g_triangles->push_back({v[0]->u, v[0]->v, v[1]->u, v[1]->v, v[2]->u, v[2]->v});
}

// Signed area, positive for counter-clockwise rings; the modulo joins the last point to the first.
// The unit square gives 0 + 1 + 1 + 0, halved to 1.
double Shoelace(const std::vector<UV> &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) a += p[i].u * p[(i + 1) % p.size()].v - p[(i + 1) % p.size()].u * p[i].v;
  return a / 2;
}
// The half step turns the polygon so that, with n a multiple of four, no corner sits straight
// above, below, left or right of the centre. The rings of 64, 96 and 80 points about (2, 2)
// therefore cross the cell lines u = 2 and v = 2 between corners and have to be cut there.
std::vector<UV> Disc(UV c, double r, int n, bool ccw) {
  std::vector<UV> p;
  for (int i = 0; i < n; ++i) {
    const double a = (ccw ? 1 : -1) * 2 * std::numbers::pi * (i + 0.5) / n;
    p.push_back({c.u + r * std::cos(a), c.v + r * std::sin(a)});
  }
  return p;
}

TEST_F(FaceterTrimCells, GridCutAndCoveGiveTheTrimsArea) {
  struct Trim {
    const char *what;
    // Loops must stay within 0 to 4 in u and v, the extent of the 4 by 4 cells, or part of their
    // area would be missed.
    std::vector<std::vector<UV>> loops;  // outer counter-clockwise, holes clockwise
  } trims[] = {
      {"square with a circular hole", {{{0.5, 0.5}, {3.5, 0.5}, {3.5, 3.5}, {0.5, 3.5}}, Disc({2, 2}, 1, 64, false)}},
      {"disc", {Disc({2, 2}, 1.7, 96, true)}},
      {"corners on cell corners, sides along cell sides, a hole cornered on them",
       {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}, {{2, 1.5}, {1.5, 2}, {2, 2.5}, {2.5, 2}}}},
      {"disc with four holes, one around a cell corner",
       {Disc({2, 2}, 1.9, 80, true),
        {{0.8, 0.8}, {0.8, 1.2}, {1.2, 1.2}, {1.2, 0.8}},
        Disc({2.6, 2.6}, 0.3, 12, false),
        Disc({1.3, 2.7}, 0.25, 7, false),
        Disc({2.7, 1.3}, 0.2, 5, false)}},
      {"diagonals through cell corners", {{{2, 0}, {4, 2}, {2, 4}, {0, 2}}}},
      {"long sides across several cells", {{{0.2, 0.3}, {3.9, 1.1}, {1.3, 3.8}}, {{1.5, 1.5}, {1.6, 2.6}, {2.4, 1.7}}}},
  };
  std::deque<KtSurfaceVertex> vertices;
  g_vertices = &vertices;
  for (const Trim &trim : trims) {
    LoopList list;
    std::vector<KtSegmentLoop *> loops;
    double area = 0, length = 0;
    for (const auto &pts : trim.loops) {
      KtSegmentLoop *l = list.Add(pts, Shoelace(pts) > 0 ? KV_SEGMENT_LOOP_KIND_OUTER : KV_SEGMENT_LOOP_KIND_HOLE);
      for (KtSegment *s = l->first;; s = s->next) {
        s->user = Vertex(s->x, s->y);
        if (s == l->last) break;
      }
      loops.push_back(l);
      // Holes run clockwise and so subtract themselves: the square of side 2 with the diamond hole
      // gives 4 - 0.5 = 3.5.
      area += Shoelace(pts);
    }
    const auto region_class = [&](double u, double v) { return velum_test::TrimClass(loops, u, v); };
    for (const auto &pts : trim.loops)
      for (size_t i = 0; i < pts.size(); ++i)
        length += std::hypot(pts[(i + 1) % pts.size()].u - pts[i].u, pts[(i + 1) % pts.size()].v - pts[i].v);
    double covered = 0, pieces_length = 0;
    std::vector<std::array<double, 6>> triangles;
    g_triangles = &triangles;
    // Cells in a scrambled order, so that long segments meet a cell they
    // cross wholly before any point was put on its sides.
    for (int n = 0; n < 16; ++n) {
      // 5 and 16 share no factor, so n * 5 + 3 modulo 16 takes each value from 0 to 15 once and no
      // cell is missed or repeated. The order starts 3, 8, 13, 2, which is cells (0, 3), (2, 0),
      // (3, 1), (0, 2).
      const int i = (n * 5 + 3) % 16 / 4, j = (n * 5 + 3) % 4;
      const KtDouble box[4] = {double(i), i + 1.0, double(j), j + 1.0};
      LoopList out;
      // Pieces of different loops gather in one list. Points made on this cell's sides stay in the
      // loops, so cells visited later meet them as loop points.
      for (KtSegmentLoop *l : loops) KvClassifyCellWrtSegments(box, l, Interpolate, &out.head, 1, 0);
      if (!out.head) {  // a whole cell: in or out by its centre
        // With no piece in the cell the trim's border does not run through its inside, so one
        // point speaks for the whole area of 1.
        if (region_class(i + 0.5, j + 0.5) == KV_POINT_INSIDE) covered += 1;
        continue;
      }
      for (KtSegmentLoop *p = out.head; p; p = static_cast<KtSegmentLoop *>(p->user)) {
        // SINGLE must be ruled out too, as a lone point inside a cell also carries RING.
        const bool whole = p->flags & KV_SEGMENT_LOOP_RING && !(p->flags & KV_SEGMENT_LOOP_SINGLE);
        for (KtSegment *s = p->first;; s = s->next) {
          EXPECT_TRUE(s->x >= i - 1e-12 && s->x <= i + 1 + 1e-12 && s->y >= j - 1e-12 && s->y <= j + 1 + 1e-12)
              << trim.what << ": a piece leaves cell " << i << "," << j;
          const auto *vx = static_cast<const KtSurfaceVertex *>(s->user);
          EXPECT_NEAR(vx->u, s->x, 1e-12) << trim.what;
          EXPECT_NEAR(vx->v, s->y, 1e-12) << trim.what;
          if (s == p->last) break;
          pieces_length += std::hypot(s->next->x - s->x, s->next->y - s->y);
        }
        if (whole) {
          // A whole ring has one more side, from last back to first, which the walk above leaves
          // out.
          pieces_length += std::hypot(p->first->x - p->last->x, p->first->y - p->last->y);
        } else if (!(p->flags & KV_SEGMENT_LOOP_SINGLE)) {
          EXPECT_TRUE(point_cell_codes(box, p->first, nullptr, nullptr) &&
                      point_cell_codes(box, p->last, nullptr, nullptr))
              << trim.what << ": a piece ends inside cell " << i << "," << j;
        }
      }
      std::vector<double> splits[4];
      velum_test::HandCell cell(splits);
      for (KtSurfaceVertex &p : cell.points) p.u += i, p.v += j;
      KvSetQuadData(&cell.quad, out.head);
      // triangles gathers the whole trim, while the checks on this box apply just to what this
      // cell adds.
      const size_t before = triangles.size();
      ASSERT_EQ(KvCoveSegmentsInCell(&cell.quad, 3, nullptr, Collect, nullptr), 0u) << trim.what;
      for (size_t k = before; k < triangles.size(); ++k) {
        const auto &t = triangles[k];
        const double a = ((t[2] - t[0]) * (t[5] - t[1]) - (t[4] - t[0]) * (t[3] - t[1])) / 2;
        // Strictly positive, so a triangle turned over cannot cancel area counted elsewhere.
        EXPECT_GT(a, 0) << trim.what;
        covered += a;
        for (int c = 0; c < 3; ++c)
          EXPECT_TRUE(t[2 * c] >= i - 1e-12 && t[2 * c] <= i + 1 + 1e-12 && t[2 * c + 1] >= j - 1e-12 &&
                      t[2 * c + 1] <= j + 1 + 1e-12)
              << trim.what << ": a triangle leaves cell " << i << "," << j;
        // The centroid is tested because corners may lie on the trim's border, where the class is
        // not INSIDE.
        EXPECT_EQ(region_class((t[0] + t[2] + t[4]) / 3, (t[1] + t[3] + t[5]) / 3), KV_POINT_INSIDE)
            << trim.what << ": a triangle outside the trim in cell " << i << "," << j;
      }
    }
    // A gap would make the sum too small, an overlap too large.
    EXPECT_NEAR(covered, area, 1e-9 * area) << trim.what;
    EXPECT_NEAR(pieces_length, length, 1e-9 * length) << trim.what << ": each part of a loop in exactly one cell";
    // The points put on cell sides lie on the loops: area and length stay.
    double after_area = 0, after_length = 0;
    for (KtSegmentLoop *l : loops) {
      const std::vector<UV> pts = velum_test::LoopPoints(l);
      after_area += Shoelace(pts);
      for (size_t i = 0; i < pts.size(); ++i)
        after_length += std::hypot(pts[(i + 1) % pts.size()].u - pts[i].u, pts[(i + 1) % pts.size()].v - pts[i].v);
      // The closing side can be cut as well, and last must still lead back to first.
      EXPECT_EQ(l->last->next, l->first) << trim.what;
    }
    EXPECT_NEAR(after_area, area, 1e-12 * area) << trim.what;
    EXPECT_NEAR(after_length, length, 1e-12 * length) << trim.what;
  }
}

}  // namespace trim_cells_test
