// Covering trimmed cells: random unit cells with holes of 3 to 200 corners
// and corner cut-outs (some ending on the ends of boundary leaves) are
// merged with their boundary and triangulated; shapely gives the area of
// the cell minus the trimmed parts and of the triangles' union, so an
// overlap or a gap shows. A cell of 70000 boundary leaves merges with
// every leaf end in its loop, in walking order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "faceter_fixture.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_cove.h"
#include "support/faceter/hand_cell.h"
#include "support/sanitizers.h"

namespace {

constexpr double kCovePi = 3.14159265358979323846;

using Polygon = std::vector<std::array<double, 2>>;

using velum_test::HandCell;

// Signed shoelace area: positive for counter-clockwise points, negative for clockwise ones. The
// index modulo the size closes the ring, so callers don't repeat the first point; the unit square
// from (0, 0) counter-clockwise sums to 2 and gives 1.
double Area(const Polygon &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto &q = p[i], &r = p[(i + 1) % p.size()];
    a += q[0] * r[1] - r[0] * q[1];
  }
  return a / 2;
}

// Segments of a polygon's points (vertices kept for the triangles' corners).
KtSegmentLoop *Loop(const Polygon &p, KtNat32 flags, std::deque<KtSurfaceVertex> &store, KtSegmentLoop *next) {
  KtSegment *first = nullptr, *last = nullptr;
  for (const auto &q : p) {
    // A deque keeps its elements in place as it grows at the end, so the address given to the
    // segment below stays valid while later loops share the store. The store must outlive the
    // loops and any vertex pointers collected from the coving.
    KtSurfaceVertex &v = store.emplace_back();
    v = KtSurfaceVertex{};
    v.u = q[0], v.v = q[1];
    const KtDouble xy[2] = {q[0], q[1]};
    KtSegment *s = KvCreateSegment(xy, &v, nullptr);
    if (last) last->next = s;
    else first = s;
    last = s;
  }
  // A ring needs at least one point here; a single point becomes its own successor. An open loop
  // keeps its last segment unlinked.
  if (flags & KV_SEGMENT_LOOP_RING) last->next = first;
  return KvSegmentLoopCreate(flags, first, last, next);
}

// The coving callback has no user pointer, so its results go through this global. A test points it
// at its own vector before coving; each entry is u, v of the three corners in order.
std::vector<std::array<double, 6>> *g_triangles = nullptr;
void Collect(KtInt32 count, KtSurfaceVertex **v, KtInt32) {
  ASSERT_EQ(count, 3);
  g_triangles->push_back({v[0]->u, v[0]->v, v[1]->u, v[1]->v, v[2]->u, v[2]->v});
}

// Unlike the shared faceter fixture, this one installs the geometry operators too. Each assertion
// returns on failure, so no later module is installed after a refused one.
class Cove : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometryOperators), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
  }
};

// Seventeen significant digits bring each double back unchanged in Python, so printing adds no
// error to the 1e-12 comparisons.
std::string Json(const Polygon &p) {
  std::ostringstream o;
  o.precision(17);
  o << "[";
  for (size_t i = 0; i < p.size(); ++i) o << (i ? "," : "") << "[" << p[i][0] << "," << p[i][1] << "]";
  o << "]";
  return o.str();
}

TEST_F(Cove, RandomTrimmedCellsMatchShapely) {
  if (std::system("/usr/bin/python3 -c 'import shapely' 2>/dev/null") != 0) GTEST_SKIP() << "no shapely";
  // The fixed seed repeats the same cells on each run of a build, so the cell number in a failure
  // message can be found again.
  std::mt19937_64 rng(120);
  std::uniform_real_distribution<double> unit(0, 1);
  std::ostringstream cases;
  cases.precision(17);
  std::vector<std::array<double, 6>> triangles;
  g_triangles = &triangles;
  // The sanitizer builds cove a fifth of the cells (their run costs seconds there).
  constexpr int kCells = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 200 : 1000;
  for (int n = 0; n < kCells; ++n) {
    std::vector<double> splits[4];
    for (auto &s : splits) {
      const int k = int(unit(rng) * 6);
      // One split falls in each of k equal slots of 0.05 to 0.95, which keeps them ascending and
      // off the corners: with k = 3, the second lies between 0.35 and 0.65.
      for (int i = 0; i < k; ++i) s.push_back(0.05 + 0.9 * (i + unit(rng)) / k);
    }
    HandCell cell(splits);
    std::deque<KtSurfaceVertex> store;
    KtSegmentLoop *loops = nullptr;
    std::vector<Polygon> removed;
    // Bit k cuts corner k. Each sixteenth cell has no cuts, and a cell without cuts gets at least
    // one hole below, so no cell is left untrimmed.
    const int mask = n % 16 ? int(unit(rng) * 16) : 0;
    for (int k = 0; k < 4; ++k) {
      if (!(mask & (1 << k))) continue;
      // Corners run counter-clockwise from the origin: (0, 0), (1, 0), (1, 1), (0, 1).
      const double cu = k == 1 || k == 2, cv = k >= 2;
      const int m = 1 + int(unit(rng) * 50);
      Polygon piece;
      const auto at = [&](double theta, double r) {
        return std::array<double, 2>{cu + r * std::cos(theta), cv + r * std::sin(theta)};
      };
      // Ends exactly on the sides, some on a leaf's end.
      const auto end_r = [&](int side) {
        if (unit(rng) < 0.2 && !splits[side].empty()) {
          const double f = splits[side][size_t(unit(rng) * splits[side].size())];
          // Split fractions grow with u or v, while r is measured from the corner, so a side that
          // runs down towards its far end needs 1 - f. At corner 1, a bottom split at 0.8 gives r
          // = 0.2.
          const bool rising = k == 0 || (k == 1 && side == 1) || (k == 3 && side == 2);
          const double r = rising ? f : 1 - f;
          // Radii stay below 0.3, so two cuts on one side can't meet and none reaches a hole,
          // whose nearest point is more than 0.45 from any corner. A split outside the range falls
          // through to a random radius.
          if (r > 0.05 && r < 0.3) return r;
        }
        return 0.1 + 0.2 * unit(rng);
      };
      // Corner k: from the side before it (counter-clockwise) to the side after.
      const int in_side = (k + 3) % 4, out_side = k;
      const double r0 = end_r(in_side), r1 = end_r(out_side);
      // The angle falls by a quarter turn, from the side before the corner to the side after it,
      // which leaves the kept part of the cell on the left of the path. At corner 0 it goes from
      // the left side to the bottom.
      const double theta0 = kCovePi / 2 * (k + 1), theta1 = kCovePi / 2 * k;
      std::array<double, 2> p0 = at(theta0, r0), p1 = at(theta1, r1);
      // The cosine of a rounded pi / 2 is not quite 0, so the coordinate across the side is set
      // outright; otherwise the ends would lie slightly off the boundary.
      if (k == 0) p0[0] = 0, p1[1] = 0;
      if (k == 1) p0[1] = 0, p1[0] = 1;
      if (k == 2) p0[0] = 1, p1[1] = 1;
      if (k == 3) p0[1] = 1, p1[0] = 0;
      piece.push_back(p0);
      // Angles step evenly while only the radius is random, so the path can't cross itself however
      // jagged it is. Dividing by m + 1 keeps these points clear of both ends.
      for (int i = 1; i <= m; ++i) piece.push_back(at(theta0 + (theta1 - theta0) * i / (m + 1), 0.1 + 0.2 * unit(rng)));
      piece.push_back(p1);
      loops = Loop(piece, KV_SEGMENT_LOOP_OPEN, store, loops);
      Polygon cut = piece;
      // The loop given to the faceter is open, but shapely needs the whole removed area, so the
      // cell's corner closes this copy.
      cut.push_back({cu, cv});
      removed.push_back(cut);
    }
    const int holes = mask ? int(unit(rng) * 3) : 1 + int(unit(rng) * 2);
    for (int h = 0; h < holes; ++h) {
      // The centres are 0.3 apart and radii stay below 0.12, so two holes can't touch.
      const double cx = h == 0 ? 0.35 : 0.65, cy = 0.5;
      const int corners = 3 + int(unit(rng) * 198);
      Polygon hole;
      for (int i = 0; i < corners; ++i) {
        const double theta = -2 * kCovePi * i / corners, r = 0.05 + 0.07 * unit(rng);  // clockwise
        hole.push_back({cx + r * std::cos(theta), cy + r * std::sin(theta)});
      }
      loops = Loop(hole, KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_HOLE, store, loops);
      removed.push_back(hole);
    }
    KvSetQuadData(&cell.quad, loops);
    const size_t before = triangles.size();
    ASSERT_EQ(KvCoveSegmentsInCell(&cell.quad, 3, nullptr, Collect, nullptr), 0u) << n;
    // The loops still belong to the test after coving. The triangles are coordinates copied by the
    // callback, so they outlast both the loops and the store.
    KvDeallocateSegmentLoop(&loops, 1, nullptr);
    double sum = 0;
    for (size_t i = before; i < triangles.size(); ++i) {
      const auto &t = triangles[i];
      const double a = ((t[2] - t[0]) * (t[5] - t[1]) - (t[4] - t[0]) * (t[3] - t[1])) / 2;
      EXPECT_GT(a, 0) << n;  // counter-clockwise, not degenerate
      sum += a;
    }
    cases << "{\"sum\":" << sum << ",\"removed\":[";
    for (size_t i = 0; i < removed.size(); ++i) cases << (i ? "," : "") << Json(removed[i]);
    cases << "],\"triangles\":[";
    // Only the first 25 cells list their triangles; for the others the script sees an empty list
    // and compares just the summed area. The sum alone can't tell an overlap of 0.1 from a gap of
    // 0.1 elsewhere, but the union would come out 0.1 short.
    if (n < 25)
      for (size_t i = before; i < triangles.size(); ++i) {
        const auto &t = triangles[i];
        cases << (i > before ? "," : "") << Json({{t[0], t[1]}, {t[2], t[3]}, {t[4], t[5]}});
      }
    cases << "]}\n";
  }
  const std::string path = ::testing::TempDir() + "cove_cases.jsonl";
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // opens it.
  std::ofstream(path) << cases.str();
  const std::string script =
      "import json,sys\n"
      "from shapely.geometry import Polygon, box\n"
      "from shapely.ops import unary_union\n"
      "bad=0\n"
      "for n,line in enumerate(open(sys.argv[1])):\n"
      "  c=json.loads(line)\n"
      "  region=box(0,0,1,1)\n"
      "  for p in c['removed']: region=region.difference(Polygon(p))\n"
      "  if abs(region.area-c['sum'])>1e-12: print('area',n,region.area,c['sum']); bad+=1\n"
      "  if c['triangles']:\n"
      "    u=unary_union([Polygon(t) for t in c['triangles']])\n"
      "    if abs(u.area-c['sum'])>1e-12 or u.symmetric_difference(region).area>1e-12: print('union',n,u.area,c['sum']); bad+=1\n"
      "print('bad',bad)\n";
  const std::string script_path = ::testing::TempDir() + "cove_check.py";
  std::ofstream(script_path) << script;
  FILE *pipe = popen(("/usr/bin/python3 " + script_path + " " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) report += buffer;
  // The script exits with 0 even when areas differ, so the exit status catches a script that broke
  // and the final count catches the mismatches.
  ASSERT_EQ(pclose(pipe), 0) << report;
  EXPECT_NE(report.find("bad 0\n"), std::string::npos) << report;
}

TEST_F(Cove, SeventyThousandLeavesMergeInWalkingOrder) {
  std::vector<double> splits[4];
  constexpr int kLeaves = 70000;
  for (int i = 1; i < kLeaves; ++i) splits[0].push_back(double(i) / kLeaves);
  HandCell cell(splits);
  // A cut-out of the top-left corner: from the top side to the left side.
  std::deque<KtSurfaceVertex> store;
  // Listed from the top side to the left side, the same direction as the random cuts at corner 3.
  const Polygon piece = {{0.3, 1}, {0.2, 0.7}, {0, 0.6}};
  KtSegmentLoop *loops = Loop(piece, KV_SEGMENT_LOOP_OPEN, store, nullptr);
  const KtDouble rect[4] = {0, 1, 0, 1};
  KtSegmentLoop *merged = KvMergeSegmentLoopsWithQuadBoundary(&cell.quad, rect, loops);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->user, nullptr);
  EXPECT_EQ(merged->flags, KV_MERGED_LOOP_TYPE);
  Polygon got;
  // Stops on the last segment itself, so the walk ends whether or not the loop is closed.
  for (KtSegment *s = merged->first;; s = s->next) {
    got.push_back({s->x, s->y});
    if (s == merged->last) break;
  }
  // The piece, then counter-clockwise: the near ends of the bottom's leaves from (0, 0), (1, 0) and (1, 1).
  ASSERT_EQ(got.size(), piece.size() + kLeaves + 2);
  // The cut-out's area is 0.17 / 2 = 0.085, so 0.915 is expected; fabs makes the order of its
  // points irrelevant.
  EXPECT_NEAR(Area(got), 1 - std::fabs(Area({{0, 0.6}, {0.2, 0.7}, {0.3, 1}, {0, 1}})), 1e-12);
  for (size_t i = 3; i < 3 + kLeaves; ++i) {
    EXPECT_EQ(got[i][0], double(i - 3) / kLeaves) << i;  // every leaf end, in walking order
    EXPECT_EQ(got[i][1], 0);
  }
  // The merged loop has its own segments, so it and the loops it was made from are released
  // separately.
  KvDeallocateSegmentLoop(&merged, 1, nullptr);
  KvDeallocateSegmentLoop(&loops, 1, nullptr);
}

TEST_F(Cove, AHoleAloneGetsTheCellBoundaryAndAnOuterLoopNone) {
  std::vector<double> splits[4] = {{0.5}, {}, {0.25, 0.75}, {}};
  HandCell cell(splits);
  std::deque<KtSurfaceVertex> store;
  const KtDouble rect[4] = {0, 1, 0, 1};
  // These points run clockwise; the outer loop further down has the same square counter-clockwise.
  KtSegmentLoop *hole = Loop({{0.4, 0.4}, {0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}}, KV_SEGMENT_LOOP_RING | 0x10, store, nullptr);
  KtSegmentLoop *merged = KvMergeSegmentLoopsWithQuadBoundary(&cell.quad, rect, hole);
  ASSERT_EQ(KvSegmentLoopCount(merged), 2u);
  EXPECT_EQ(merged->flags, KV_MERGED_LOOP_TYPE);
  EXPECT_EQ(KvSegmentCount(merged), 7u);  // four corners and three leaf ends
  KvDeallocateSegmentLoop(&merged, 1, nullptr);
  KtSegmentLoop *outer = Loop({{0.4, 0.4}, {0.6, 0.4}, {0.6, 0.6}, {0.4, 0.6}}, KV_SEGMENT_LOOP_RING | 0x8, store, nullptr);
  merged = KvMergeSegmentLoopsWithQuadBoundary(&cell.quad, rect, outer);
  EXPECT_EQ(KvSegmentLoopCount(merged), 1u);
  KvDeallocateSegmentLoop(&merged, 1, nullptr);
  KvDeallocateSegmentLoop(&hole, 1, nullptr);
  KvDeallocateSegmentLoop(&outer, 1, nullptr);
}

std::vector<std::vector<KtSurfaceVertex *>> *g_polygons = nullptr;
// Keeps the vertex pointers rather than coordinates, so tests can tell apart two vertices at the
// same place. They are usable only while the cell and the store live.
void CollectPolygon(KtInt32 count, KtSurfaceVertex **v, KtInt32) { g_polygons->emplace_back(v, v + count); }

TEST_F(Cove, AnIsolatedPointIsTiedIntoTheCellByASlit) {
  std::vector<double> splits[4] = {{0.5}, {}, {}, {}};
  HandCell cell(splits);
  std::deque<KtSurfaceVertex> store;
  // The point lies straight above the bottom's leaf end at (0.5, 0).
  KtSegmentLoop *point = Loop({{0.5, 0.4}}, KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_SINGLE, store, nullptr);
  KvSetQuadData(&cell.quad, point);
  std::vector<std::array<double, 6>> triangles;
  g_triangles = &triangles;
  ASSERT_EQ(KvCoveSegmentsInCell(&cell.quad, 4, nullptr, Collect, nullptr), 0u);
  double sum = 0;
  int at_point = 0;
  for (const auto &t : triangles) {
    const double a = ((t[2] - t[0]) * (t[5] - t[1]) - (t[4] - t[0]) * (t[3] - t[1])) / 2;
    EXPECT_GT(a, 0);
    sum += a;
    for (int k = 0; k < 3; ++k) at_point += t[2 * k] == 0.5 && t[2 * k + 1] == 0.4;
  }
  // A slit encloses no area, so the triangles must still fill the unit cell.
  EXPECT_NEAR(sum, 1, 1e-15);
  EXPECT_GE(at_point, 2);  // the slit's point is a corner of the triangles on both sides of it
  KvDeallocateSegmentLoop(&point, 1, nullptr);
}

TEST_F(Cove, APointOnAnExistingPointDisappears) {
  std::vector<double> splits[4];
  HandCell cell(splits);
  std::deque<KtSurfaceVertex> store;
  KtSegmentLoop *loops = Loop({{0.4, 0.4}, {0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}}, KV_SEGMENT_LOOP_RING | 0x10, store, nullptr);
  loops = Loop({{0.4, 0.6}}, KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_SINGLE, store, loops);
  // The point was added last, so its vertex is at the back of the store. It shares its coordinates
  // with the hole's second corner, hence the comparison by address below.
  KtSurfaceVertex *lone = &store.back();
  KvSetQuadData(&cell.quad, loops);
  std::vector<std::vector<KtSurfaceVertex *>> polygons;
  g_polygons = &polygons;
  ASSERT_EQ(KvCoveSegmentsInCell(&cell.quad, 0, nullptr, CollectPolygon, nullptr), 0u);
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0].size(), 10u);  // four corners, four hole points, the bridge's two ends again
  for (KtSurfaceVertex *v : polygons[0]) EXPECT_NE(v, lone);
  KvDeallocateSegmentLoop(&loops, 1, nullptr);
}

TEST_F(Cove, ACollapsedBottomFoldsIntoItsCorner) {
  std::vector<double> splits[4] = {{0.25, 0.5, 0.75}, {}, {}, {}};
  HandCell cell(splits);
  KtQuadRoot root{};
  root.collapsed = 0x1;
  // The quad keeps a pointer to this local root, so the root has to stay alive until the coving is
  // done.
  cell.quad.root = &root;
  ASSERT_EQ(KvGetQuadCollapsedEdges(&cell.quad), 0x1u);
  std::deque<KtSurfaceVertex> store;
  KtSegmentLoop *hole = Loop({{0.4, 0.4}, {0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}}, KV_SEGMENT_LOOP_RING | 0x10, store, nullptr);
  KvSetQuadData(&cell.quad, hole);
  std::vector<std::vector<KtSurfaceVertex *>> polygons;
  g_polygons = &polygons;
  ASSERT_EQ(KvCoveSegmentsInCell(&cell.quad, 0, nullptr, CollectPolygon, nullptr), 0u);
  ASSERT_EQ(polygons.size(), 1u);
  // Of the bottom's five points only the first, the corner (0, 0), is left.
  std::set<KtSurfaceVertex *> bottom;
  // A set counts a vertex once even if the bridge to the hole visits it twice.
  for (KtSurfaceVertex *v : polygons[0])
    if (v->v == 0) bottom.insert(v);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ((*bottom.begin())->u, 0);
  // Three cell corners remain, (0, 0), (1, 1) and (0, 1), then the hole's four points and the
  // bridge's two ends again.
  EXPECT_EQ(polygons[0].size(), 3u + 4u + 2u);
  KvDeallocateSegmentLoop(&hole, 1, nullptr);
}

}  // namespace
