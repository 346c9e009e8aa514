// The hidden-line vector store: the bucket grid against a plain scan of
// every vector, merges of pieces of known lines against the union of
// their intervals computed here and against shapely, the colinear test at
// the edges of its tolerances, touch checks, redundancy, and the store
// under refused allocations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/hidden_line.h"
#include "ki/view.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/chains/hl_chains.h"
#include "render/hiddenline/hl_scene.h"
#include "render/hiddenline/store/hl_store.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/sanitizers.h"
#include "support/shell_support.h"

namespace hl_store_tests {

// The lower user word wins: priority that depends on the vectors alone.
KtInt32 ByUser(const KtHLDrivingEdge *a, const KtHLDrivingEdge *b) { return a->user < b->user; }
KtInt32 g_colinear_answer = 1;
std::set<KtNat32> g_refuse_users;  // stored vectors the colinear call-back answers 3 for
KtInt32 Colinear(const KtHLDrivingEdge *stored, const KtHLDrivingEdge *) {
  return g_refuse_users.count(stored->user) ? 3 : g_colinear_answer;
}

KtPrim FakePrim(uintptr_t n) { return reinterpret_cast<KtPrim>(n * 64); }  // never dereferenced

class StoreTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g_colinear_answer = 1;
    g_refuse_users.clear();
    ASSERT_EQ(KiViewSetResolution(nullptr, 512, 512, 1.0), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_PRIORITY, reinterpret_cast<void *>(&ByUser)), 0u);
    v_ = kv_hl_vars();
    ASSERT_NE(v_, nullptr);
    ASSERT_EQ(kv_hl_init_hidpp(), 0u);
    ASSERT_EQ(kv_hl_init_buckets(), 0u);
  }
  void TearDown() override {
    kv_hl_clean_buckets();
    kv_hl_term_hidpp();
    WholeEngineTest::TearDown();
  }
  void Regrid() {
    ASSERT_EQ(kv_hl_term_buckets(), 0u);
    ASSERT_EQ(kv_hl_init_buckets(), 0u);
  }
  static KtHLVector *Vec(double x0, double y0, double x1, double y1, KtNat32 user = 0,
                         KtNat32 flags = KV_HL_VISIBLE, KtPrim prim = nullptr, float z0 = 0, float z1 = 0) {
    KtHLVector *v = kv_hl_create_vector();
    EXPECT_NE(v, nullptr);
    v->primitive = prim, v->user = user, v->flags = flags;
    const KtFloat s[4] = {KtFloat(x0), KtFloat(y0), z0, 1}, e[4] = {KtFloat(x1), KtFloat(y1), z1, 1};
    std::copy(s, s + 4, v->start);
    std::copy(e, e + 4, v->end);
    for (int k = 0; k < 2; ++k) v->start_parameters[k] = v->end_parameters[k] = -1;
    return v;
  }
  // Every stored vector, after checking the grid's lists: each vector in
  // the start list of the bucket of its start point and the end list of
  // the bucket of its end point, once each; back links and counts right;
  // no empty bucket record; alternatives never registered.
  std::vector<KtHLVector *> Stored() {
    const KtHLGrid &g = v_->grid;
    std::map<KtHLVector *, int> seen[2];
    std::vector<KtHLVector *> order;
    std::vector<int> columns(size_t(g.nx + 1)), rows(size_t(g.ny + 1));
    for (KtInt32 r = 0; r <= g.ny; ++r)
      for (KtInt32 c = 0; c <= g.nx; ++c) {
        KtHLBucket *b = *kv_hl_bucket_from_coord(c, r);
        if (!b) continue;
        EXPECT_TRUE(b->list[0] || b->list[1]) << "empty bucket at " << c << "," << r;
        for (int k = 0; k < 2; ++k) {
          KtHLVector *previous = nullptr;
          for (KtHLVector *v = b->list[k]; v; v = v->equation->next[k]) {
            if (!v->equation) {
              ADD_FAILURE() << "a listed vector without its record";
              break;
            }
            EXPECT_EQ(v->equation->previous[k], previous);
            previous = v;
            const KtFloat *p = k ? v->end : v->start;
            EXPECT_EQ(c, Index(p[0], g.nx)) << p[0];
            EXPECT_EQ(r, Index(p[1], g.ny)) << p[1];
            if (seen[k][v]++ == 0 && k == 0) order.push_back(v);
            ++columns[size_t(c)], ++rows[size_t(r)];
            for (const KtHLVector *a = v->next_alternative; a; a = a->next_alternative) EXPECT_EQ(a->equation, nullptr);
          }
        }
      }
    EXPECT_EQ(seen[0].size(), seen[1].size());
    for (int k = 0; k < 2; ++k)
      for (const auto &[v, n] : seen[k]) {
        EXPECT_EQ(n, 1) << "a vector listed twice";
        EXPECT_EQ(seen[1 - k].count(v), 1u) << "a vector in one list only";
      }
    for (KtInt32 c = 0; c <= g.nx; ++c) EXPECT_EQ(g.column_counts[c], columns[size_t(c)]) << "column " << c;
    for (KtInt32 r = 0; r <= g.ny; ++r) EXPECT_EQ(g.row_counts[r], rows[size_t(r)]) << "row " << r;
    return order;
  }
  // The full-image index: the coordinate's share of the n buckets,
  // truncated, within 0 … n.
  static KtInt32 Index(double u, KtInt32 n) {
    const double i = u * n;
    return i <= 0 ? 0 : i >= n ? n : KtInt32(i);
  }
  KtHLVars *v_ = nullptr;
};

// ---- the grid ----

TEST_F(StoreTest, GridIsSizedFromTheViewAndItsTolerances) {
  struct Case {
    KtNat32 w, h, rect[4];
    KtInt32 kind2, nx, ny, radius;
    bool clamp;
  } cases[] = {
      {640, 480, {0, 639, 0, 479}, 0, 500, 480, 1, false},
      {400, 200, {100, 199, 50, 99}, 0, 100, 50, 1, true},
      {1000, 1000, {0, 999, 0, 999}, 3, 500, 500, 2, false},
  };
  for (const Case &k : cases) {
    ASSERT_EQ(kv_hl_term_buckets(), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, k.w, k.h, 1.0), 0u);
    ASSERT_EQ(KiViewSetSubImage(nullptr, k.rect), 0u);
    v_->kind2_pixels = k.kind2;
    ASSERT_EQ(kv_hl_init_buckets(), 0u);
    const KtHLGrid &g = v_->grid;
    EXPECT_EQ(g.nx, k.nx);
    EXPECT_EQ(g.ny, k.ny);
    EXPECT_EQ(g.radius, k.radius);
    EXPECT_EQ(bool(g.clamp), k.clamp);
    if (!k.clamp) {
      EXPECT_EQ(hl_bucket_x_idx(1.0), k.nx);
      continue;
    }
    EXPECT_DOUBLE_EQ(g.x_min, 100.0 / 400);
    EXPECT_DOUBLE_EQ(g.x_max, 200.0 / 400);
    EXPECT_EQ(hl_bucket_x_idx(0.1), 0);   // left of the sub-image
    EXPECT_EQ(hl_bucket_x_idx(0.9), 100); // right of it
    EXPECT_EQ(hl_bucket_x_idx(0.25 + 37.5 / 400), 37);
    for (double huge : {1e30, -1e30, std::nan("")}) {  // clamped before any conversion
      EXPECT_GE(hl_bucket_x_idx(huge), 0);
      EXPECT_LE(hl_bucket_x_idx(huge), k.nx);
    }
  }
}

TEST_F(StoreTest, GridLifeCycleAndKeptCells) {
  EXPECT_EQ(kv_hl_init_buckets(), 2u);
  EXPECT_EQ(kv_hl_term_buckets(), 0u);
  EXPECT_EQ(kv_hl_term_buckets(), 2u);
  EXPECT_EQ(kv_hl_reset_buckets(), 2u);
  v_->full_grid = KI_TRUE;
  ASSERT_EQ(kv_hl_init_buckets(), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.1, 0.1, 0.3, 0.4)), 0u);
  KtHLBucket **cells = v_->grid.cells;
  ASSERT_EQ(kv_hl_term_buckets(), 0u);
  EXPECT_EQ(v_->grid.cells, cells) << "kept across renders";
  ASSERT_EQ(kv_hl_init_buckets(), 0u);
  EXPECT_EQ(v_->grid.cells, cells);
  EXPECT_TRUE(Stored().empty()) << "zeroed again";
  ASSERT_EQ(kv_hl_reset_buckets(), 0u);
  EXPECT_EQ(kv_hl_clean_buckets(), 0u);
  EXPECT_EQ(v_->grid.cells, nullptr);
  EXPECT_FALSE(v_->grid.initialised);
  ASSERT_EQ(kv_hl_init_buckets(), 0u);
}

struct Found {
  std::set<KtHLVector *> vectors;
};
int Collect(void *ctx, KtHLBucket *b) {
  for (int k = 0; k < 2; ++k)
    for (KtHLVector *v = b->list[k]; v; v = v->equation->next[k]) static_cast<Found *>(ctx)->vectors.insert(v);
  return 0;
}

// Every vector is in the buckets of its two ends, and a search along a
// line finds every vector with an end near the line and none far from
// it, as a plain scan of all vectors sees them.
TEST_F(StoreTest, GridAgainstAPlainScan) {
  v_->colinear_check = v_->coincident_check = KI_FALSE;
  v_->kind2_pixels = 6;  // a band of 6 buckets each side
  Regrid();
  const KtInt32 radius = v_->grid.radius, n = v_->grid.nx;
  ASSERT_EQ(radius, 6);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> any(-0.2, 1.2), inner(0.05, 0.95);
  std::vector<std::pair<KtFloat, KtFloat>> ends;
  for (int i = 0; i < 10000; ++i) {
    const double x0 = any(rng), y0 = any(rng);
    // All slopes: horizontal, vertical, and random directions and lengths.
    const double len = std::pow(10.0, -3 + 3 * std::uniform_real_distribution<double>(0, 1)(rng));
    const double a = i % 7 == 0 ? 0 : i % 7 == 1 ? M_PI / 2 : std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
    ASSERT_EQ(kv_hl_add_vector(Vec(x0, y0, x0 + len * std::cos(a), y0 + len * std::sin(a), KtNat32(i))), 0u);
  }
  const std::vector<KtHLVector *> stored = Stored();
  ASSERT_EQ(stored.size(), 10000u);
  for (int q = 0; q < 200; ++q) {
    const double x0 = inner(rng), y0 = inner(rng);
    double x1 = inner(rng), y1 = inner(rng);
    if (q % 10 == 0) x1 = x0;  // vertical
    if (q % 10 == 1) y1 = y0;  // horizontal
    KtHLVector *probe = Vec(x0, y0, x1, y1);
    Found found;
    kv_hl_search_line(probe, Collect, &found);
    // In bucket units, along the walk's minor axis.
    const double dx = (probe->end[0] - probe->start[0]) * n, dy = (probe->end[1] - probe->start[1]) * n;
    const double px = probe->start[0] * n, py = probe->start[1] * n;
    for (KtHLVector *s : stored) {
      double near = 1e9, far = 1e9;
      bool both_inside = true;  // far vectors wholly inside are never found
      for (const KtFloat *p : {s->start, s->end}) {
        if (p[0] < 0 || p[0] > 1 || p[1] < 0 || p[1] > 1) {
          both_inside = false;
          continue;
        }
        // Along the minor axis to the line where the line is inside the
        // window: the search walks the line clipped to the window.
        const double ex = p[0] * n, ey = p[1] * n;
        const bool x_major = std::fabs(dx) >= std::fabs(dy);
        const double on = x_major ? py + (ex - px) * dy / dx : px + (ey - py) * dx / dy;
        const double d = std::fabs((x_major ? ey : ex) - on);
        far = std::min(far, d);
        if (on >= 0 && on <= n) near = std::min(near, d);
      }
      if (near <= radius - 2) {
        EXPECT_TRUE(found.vectors.count(s)) << "missed, " << near << " buckets off, probe " << q << " (" << probe->start[0] << "," << probe->start[1] << ")-(" << probe->end[0] << "," << probe->end[1] << ") vector (" << s->start[0] << "," << s->start[1] << ")-(" << s->end[0] << "," << s->end[1] << ")";
      }
      if (both_inside && far > radius + 2) {
        EXPECT_FALSE(found.vectors.count(s)) << "found, " << far << " buckets off, probe " << q;
      }
    }
    kv_hl_destroy_vector(probe);
  }
}

// ---- merges ----

// Pieces of known lines: line i runs through the centre of box i of an
// 8 × 8 layout in one of eight directions (horizontal, vertical, ±45°,
// slopes ±1/2 and ±2), and its points are dyadic, so every piece lies on
// its line exactly in floats and in shapely.
struct Line {
  double cx, cy, dx, dy;
  double X(int s) const { return cx + s * dx / 1024; }
  double Y(int s) const { return cy + s * dy / 1024; }
};
struct Piece {
  int line, s0, s1;  // s0 < s1
  bool reversed;
  KtNat32 user;
};

std::vector<Line> Lines(int count) {
  static const int dirs[8][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}, {2, 1}, {2, -1}, {1, 2}, {1, -2}};
  std::vector<Line> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back({(i % 8) / 8.0 + 1 / 16.0, (i / 8) / 8.0 + 1 / 16.0, double(dirs[(i + i / 8) % 8][0]),
                     double(dirs[(i + i / 8) % 8][1])});
  return lines;
}

std::vector<Piece> Pieces(const std::vector<Line> &lines, std::mt19937 &rng) {
  std::vector<Piece> pieces;
  std::uniform_int_distribution<int> s(-20, 20), coin(0, 1);
  KtNat32 user = 1;
  for (int l = 0; l < int(lines.size()); ++l) {
    int last_end = s(rng);
    for (int k = 0; k < 7; ++k) {
      int a = s(rng), b = s(rng);
      if (k == 2) a = last_end;  // touching the previous piece
      if (a == b) b = a + 1 <= 20 ? a + 1 : a - 1;
      if (a > b) std::swap(a, b);
      pieces.push_back({l, a, b, coin(rng) == 1, KtNat32(user++)});
      if (k == 4) pieces.push_back({l, a, b, coin(rng) == 1, KtNat32(user++)});  // a duplicate
      last_end = b;
    }
  }
  return pieces;
}

// Union of closed integer intervals, as sorted disjoint runs.
std::vector<std::pair<double, double>> Union(std::vector<std::pair<double, double>> v, double gap = 0) {
  std::sort(v.begin(), v.end());
  std::vector<std::pair<double, double>> out;
  for (const auto &i : v)
    if (!out.empty() && i.first <= out.back().second + gap)
      out.back().second = std::max(out.back().second, i.second);
    else
      out.push_back(i);
  return out;
}

class StoreMergeTest : public StoreTest {
 protected:
  // Adds the pieces in the given order, then checks the stored vectors
  // line by line in closed form: each lies on its line, no two overlap,
  // and together they cover the union of the line's pieces. Appends the
  // scene for shapely to rows.
  void AddAndCheck(const std::vector<Line> &lines, const std::vector<Piece> &pieces, const std::string &name,
                   std::string &rows) {
    for (const Piece &p : pieces) {
      const Line &l = lines[size_t(p.line)];
      const int a = p.reversed ? p.s1 : p.s0, b = p.reversed ? p.s0 : p.s1;
      ASSERT_EQ(kv_hl_add_vector(Vec(l.X(a), l.Y(a), l.X(b), l.Y(b), p.user)), 0u);
    }
    char buf[160];
    rows += "S " + name + "\n";
    std::map<int, std::vector<std::pair<double, double>>> given, kept;
    for (const Piece &p : pieces) {
      const Line &l = lines[size_t(p.line)];
      given[p.line].push_back({p.s0, p.s1});
      std::snprintf(buf, sizeof buf, "I %.17g %.17g %.17g %.17g\n", l.X(p.s0), l.Y(p.s0), l.X(p.s1), l.Y(p.s1));
      rows += buf;
    }
    for (KtHLVector *v : Stored()) {
      std::snprintf(buf, sizeof buf, "O %.17g %.17g %.17g %.17g\n", v->start[0], v->start[1], v->end[0], v->end[1]);
      rows += buf;
      const int box = int(std::floor((v->start[0] + v->end[0]) / 2 * 8)) + 8 * int(std::floor((v->start[1] + v->end[1]) / 2 * 8));
      ASSERT_LT(box, int(lines.size()));
      const Line &l = lines[size_t(box)];
      double s[2];
      for (int k = 0; k < 2; ++k) {
        const KtFloat *p = k ? v->end : v->start;
        const double off = ((p[0] - l.cx) * l.dy - (p[1] - l.cy) * l.dx) / std::hypot(l.dx, l.dy);
        EXPECT_LT(std::fabs(off), 1e-6) << "off its line";
        s[k] = ((p[0] - l.cx) * l.dx + (p[1] - l.cy) * l.dy) * 1024 / (l.dx * l.dx + l.dy * l.dy);
      }
      kept[box].push_back({std::min(s[0], s[1]), std::max(s[0], s[1])});
      for (const KtHLVector *a = v->next_alternative; a; a = a->next_alternative)
        EXPECT_LT(hl_screen_distsq(a->start, v->start) + hl_screen_distsq(a->end, v->end), 1e-10)
            << "an alternative runs as its primary: " << a->start[0] << "," << a->start[1] << " " << a->end[0] << "," << a->end[1] << " vs " << v->start[0] << "," << v->start[1] << " " << v->end[0] << "," << v->end[1];
    }
    for (auto &[line, runs] : kept) {
      std::sort(runs.begin(), runs.end());
      for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i].first, runs[i - 1].second - 1e-3) << "line " << line << ": two stored vectors overlap: " << runs[i - 1].first << ".." << runs[i - 1].second << " and " << runs[i].first << ".." << runs[i].second;
    }
    for (auto &[line, runs] : given) {
      const auto want = Union(runs), got = Union(kept[line], 1e-3);
      ASSERT_EQ(got.size(), want.size()) << "line " << line;
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-3) << "line " << line;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-3) << "line " << line;
      }
    }
  }
  // The stored vectors along x (or y), with their alternative counts.
  std::vector<std::tuple<double, double, int>> Runs(int axis = 0) {
    std::vector<std::tuple<double, double, int>> r;
    for (KtHLVector *v : Stored()) {
      int alternatives = 0;
      for (KtHLVector *a = v->next_alternative; a; a = a->next_alternative) ++alternatives;
      r.emplace_back(std::fmin(v->start[axis], v->end[axis]), std::fmax(v->start[axis], v->end[axis]), alternatives);
    }
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST_F(StoreMergeTest, OverlappingPiecesOfOneLineGiveTheirUnion) {
  const std::vector<Line> lines = Lines(50);
  std::string rows;
  for (int seed = 1; seed <= 2; ++seed) {
    std::mt19937 rng(seed);
    std::vector<Piece> pieces = Pieces(lines, rng);
    AddAndCheck(lines, pieces, "seed " + std::to_string(seed), rows);
    ASSERT_EQ(kv_hl_reset_buckets(), 0u);
    std::shuffle(pieces.begin(), pieces.end(), rng);  // the same pieces in another order
    AddAndCheck(lines, pieces, "seed " + std::to_string(seed) + " shuffled", rows);
    ASSERT_EQ(kv_hl_reset_buckets(), 0u);
  }
  const std::string path = testing::TempDir() + "hidden_line_store.txt";
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(rows.c_str(), f);
  std::fclose(f);
  EXPECT_EQ(velum_test::Shell("/usr/bin/python3 " VELUM_HL_CHECK_STORE " " + path), "");
}

TEST_F(StoreMergeTest, ColinearCasesInClosedForm) {
  using R = std::vector<std::tuple<double, double, int>>;
  auto near = [](const R &got, const R &want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
      if (std::fabs(std::get<0>(got[i]) - std::get<0>(want[i])) > 1e-6 ||
          std::fabs(std::get<1>(got[i]) - std::get<1>(want[i])) > 1e-6 || std::get<2>(got[i]) != std::get<2>(want[i]))
        return false;
    return true;
  };
  // Stored [0.2, 0.6], new [0.4, 0.8]: cut at each other's ends, the shared
  // stretch kept once with the other as its alternative.
  ASSERT_EQ(kv_hl_add_vector(Vec(0.2, 0.5, 0.6, 0.5, 1)), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.4, 0.5, 0.8, 0.5, 2)), 0u);
  EXPECT_TRUE(near(Runs(), R{{0.2, 0.4, 0}, {0.4, 0.6, 1}, {0.6, 0.8, 0}}));
  ASSERT_EQ(kv_hl_reset_buckets(), 0u);
  // A new vector inside a longer one, on a line of negative slope.
  ASSERT_EQ(kv_hl_add_vector(Vec(0.1, 0.9, 0.9, 0.1, 2)), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.6, 0.4, 0.3, 0.7, 1)), 0u);
  EXPECT_TRUE(near(Runs(), R{{0.1, 0.3, 0}, {0.3, 0.6, 1}, {0.6, 0.9, 0}}));
  for (KtHLVector *v : Stored())
    if (v->next_alternative) {
      EXPECT_EQ(v->user, 1u) << "the middle stretch goes to the priority";
    }
  ASSERT_EQ(kv_hl_reset_buckets(), 0u);
  // Two identical vectors, the second winning by priority, opposite ways.
  ASSERT_EQ(kv_hl_add_vector(Vec(0.3, 0.2, 0.3, 0.7, 5)), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.3, 0.7, 0.3, 0.2, 4)), 0u);
  auto one = Stored();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->user, 4u);
  ASSERT_NE(one[0]->next_alternative, nullptr);
  EXPECT_EQ(one[0]->next_alternative->start[1], 0.7f) << "turned to run as its primary";
  ASSERT_EQ(kv_hl_reset_buckets(), 0u);
  // The call-back deletes what it answers 3 for; the others stay whole and
  // the new vector is dropped.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_COLINEAR, reinterpret_cast<void *>(&Colinear)), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.2, 0.3, 0.5, 0.3, 7)), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.6, 0.3, 0.8, 0.3, 8)), 0u);
  g_refuse_users = {7};
  ASSERT_EQ(kv_hl_add_vector(Vec(0.1, 0.3, 0.9, 0.3, 9)), 0u);
  EXPECT_TRUE(near(Runs(), R{{0.6, 0.8, 0}}));
}

TEST_F(StoreMergeTest, CoincidenceModeAndNoMode) {
  v_->colinear_check = KI_FALSE;
  // The same pixels the other way round merge; one pixel off does not.
  ASSERT_EQ(kv_hl_add_vector(Vec(0.2, 0.2, 0.6, 0.4, 3)), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.6 + 0.2 / 512, 0.4, 0.2, 0.2, 2)), 0u);
  auto s = Stored();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]->user, 2u);
  ASSERT_NE(s[0]->next_alternative, nullptr);
  EXPECT_EQ(s[0]->next_alternative->user, 3u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.2, 0.2, 0.6 + 1.0 / 512, 0.4, 4)), 0u);
  EXPECT_EQ(Stored().size(), 2u);
  // Neither mode: everything that passes the size test is stored.
  v_->coincident_check = KI_FALSE;
  ASSERT_EQ(kv_hl_add_vector(Vec(0.2, 0.2, 0.6, 0.4, 5)), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.5, 0.5, 0.5 + 4e-6, 0.5 - 4e-6, 6)), 0u);  // below half the tolerance
  EXPECT_EQ(Stored().size(), 3u);
}

// Redundant vectors (both ends in one half-pixel cell) go only under
// control 0x19000C.
TEST_F(StoreTest, RedundantVectorsOnlyWhenAsked) {
  for (KtBoolean colinear : {KI_FALSE, KI_TRUE})
    for (KtBoolean remove : {KI_FALSE, KI_TRUE}) {
      ASSERT_EQ(kv_hl_reset_buckets(), 0u);
      v_->colinear_check = colinear;
      v_->remove_redundant = remove;
      ASSERT_EQ(kv_hl_add_vector(Vec(0.5001, 0.5001, 0.5002, 0.5002)), 0u);
      ASSERT_EQ(kv_hl_add_vector(Vec(0.1, 0.1, 0.1 + 2.0 / 512, 0.1)), 0u);  // two pixels: kept
      EXPECT_EQ(Stored().size(), remove ? 1u : 2u) << int(colinear);
    }
}

// ---- colinear detection at the edges of its tolerances ----

TEST_F(StoreTest, ColinearTestAtItsTolerances) {
  const double px = 1.0 / 512;
  // V runs from x 0.1 to 0.9 at the given heights (in pixels); N as given.
  struct Case {
    const char *what;
    double v_y[2], n[4];
    KtNat32 v_flags, n_flags;
    uintptr_t v_prim, n_prim;
    float n_depth;
    KtInt32 kind2, kind4;
    int want;
  } cases[] = {
      {"on the line, any depth", {256, 256}, {0.3, 0.5, 0.7, 0.5}, 8, 8, 1, 2, 9, 0, 0, 1},
      {"one pixel off, parallel, within a pixel tolerance", {256, 256}, {0.3, 257 * px, 0.7, 257 * px}, 10, 10, 1, 2, 0, 1, 0, 0},
      {"one whole pixel off, under half a pixel, sloped", {256.9, 257.05}, {0.3, 257.1 * px, 0.7, 257.2 * px}, 8, 8, 1, 2, 0, 0, 0, 1},
      {"parallel, split by a pixel border", {256, 256}, {0.3, 256 * px - 1e-6, 0.7, 256 * px}, 8, 8, 1, 2, 0, 0, 0, 1},
      {"parallel, over half a pixel off across a border", {256.9, 256.9}, {0.3, 257.5 * px, 0.7, 257.5 * px}, 10, 10, 1, 2, 0, 1, 0, 0},
      {"two pixels, kind 2 tolerance 2", {256.9, 256.9}, {0.3, 258.5 * px, 0.7, 258.55 * px}, 10, 10, 1, 2, 0, 2, 0, 1},
      {"three pixels, kind 2 tolerance 2", {256.9, 256.9}, {0.3, 259.5 * px, 0.7, 259.55 * px}, 10, 10, 1, 2, 0, 2, 0, 0},
      {"two pixels, kind 4 tolerance 2, deeper", {256.9, 256.9}, {0.3, 258.5 * px, 0.7, 258.55 * px}, 12, 12, 1, 2, 9, 0, 2, 0},
      {"the same, one primitive: no depth test", {256.9, 256.9}, {0.3, 258.5 * px, 0.7, 258.55 * px}, 12, 12, 1, 1, 9, 0, 2, 1},
      {"kind 2 pair: kind 4 tolerance unused", {256.9, 256.9}, {0.3, 258.5 * px, 0.7, 258.55 * px}, 10, 10, 1, 2, 0, 0, 2, 0},
      {"overlap just over t", {256, 256}, {0.9 - 6e-6, 0.5, 0.95, 0.5}, 8, 8, 1, 2, 0, 0, 0, 1},
      {"overlap under t", {256, 256}, {0.9 - 4e-6, 0.5, 0.95, 0.5}, 8, 8, 1, 2, 0, 0, 0, 0},
      {"perpendicular", {256, 256}, {0.5, 0.3, 0.5, 0.7}, 8, 8, 1, 2, 0, 0, 0, 0},
  };
  for (const Case &k : cases) {
    v_->kind2_pixels = k.kind2, v_->kind4_pixels = k.kind4;
    KtHLVector *v = Vec(0.1, k.v_y[0] * px, 0.9, k.v_y[1] * px, 0, k.v_flags, FakePrim(k.v_prim));
    KtHLVector *n = Vec(k.n[0], k.n[1], k.n[2], k.n[3], 0, k.n_flags, FakePrim(k.n_prim), k.n_depth, k.n_depth);
    KtDouble m, c;
    KtInt32 axis, count = 0;
    ASSERT_EQ(hl_vector_line_equation(v, &m, &c, &axis), 0u);
    KtHLCheckNode *list = nullptr;
    EXPECT_EQ(hl_check_vector_colinear(v, axis, n, m, c, v_->screen_tolerance / 2, &list, &count) != 0, k.want == 1)
        << k.what;
    EXPECT_EQ(count, k.want) << k.what;
    hl_destroy_vector_checklist(list);
    kv_hl_destroy_vector(v);
    kv_hl_destroy_vector(n);
  }
  // The call-back vetoes with 0; any other answer travels with the node.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_COLINEAR, reinterpret_cast<void *>(&Colinear)), 0u);
  for (KtInt32 answer : {0, 7}) {
    g_colinear_answer = answer;
    KtHLVector *v = Vec(0.1, 0.5, 0.9, 0.5), *n = Vec(0.3, 0.5, 0.7, 0.5);
    KtDouble m, c;
    KtInt32 axis, count = 0;
    ASSERT_EQ(hl_vector_line_equation(v, &m, &c, &axis), 0u);
    KtHLCheckNode *list = nullptr;
    EXPECT_EQ(hl_check_vector_colinear(v, axis, n, m, c, 5e-6f, &list, &count), answer);
    EXPECT_EQ(list ? list->value : 0, answer);
    hl_destroy_vector_checklist(list);
    kv_hl_destroy_vector(v);
    kv_hl_destroy_vector(n);
  }
  // Stored pieces: refused ones stay apart.
  g_colinear_answer = 0;
  ASSERT_EQ(kv_hl_add_vector(Vec(0.2, 0.5, 0.6, 0.5, 1)), 0u);
  ASSERT_EQ(kv_hl_add_vector(Vec(0.4, 0.5, 0.8, 0.5, 2)), 0u);
  EXPECT_EQ(Stored().size(), 2u);
}

// Moving an end onto a coordinate of the dividing line's axis keeps it on
// its own vector: an alternative standing nearly square-on to that axis
// would else be carried far along its line, out of the view.
TEST_F(StoreTest, MovedEndsStayOnTheirVectors) {
  const struct {
    double x0, y0, x1, y1, q;
  } cases[] = {
      {0.5, 0.5, 0.5 + 2e-6, 0.9, 0.6},  // square-on, the coordinate past it
      {0.2, 0.5, 0.6, 0.7, 0.4},          // inside: the point of the line there
  };
  for (const auto &c : cases) {
    KtHLVector *v = Vec(c.x0, c.y0, c.x1, c.y1);
    hl_modify_colinear_vector(v, 0, KtFloat(c.q), v, 1);
    EXPECT_FLOAT_EQ(v->end[0], KtFloat(c.q));
    EXPECT_GE(v->end[1], KtFloat(std::min(c.y0, c.y1)) - 1e-6f) << c.x0 << "," << c.y0;
    EXPECT_LE(v->end[1], KtFloat(std::max(c.y0, c.y1)) + 1e-6f) << c.x0 << "," << c.y0;
    kv_hl_destroy_vector(v);
  }
  KtHLVector *v = Vec(0.2, 0.5, 0.6, 0.7);
  hl_modify_colinear_vector(v, 0, 0.4f, v, 1);
  EXPECT_NEAR(v->end[1], 0.6, 1e-6);
  kv_hl_destroy_vector(v);
}

// ---- touch checks ----

TEST_F(StoreTest, TouchChecksOnlyWhenKeepingEverything) {
  v_->colinear_check = v_->coincident_check = KI_FALSE;
  ASSERT_EQ(kv_hl_add_vector(Vec(0.5, 0.5, 0.5, 0.7)), 0u);    // a stem standing on y = 0.5
  ASSERT_EQ(kv_hl_add_vector(Vec(0.05, 0.2, 0.95, 0.25)), 0u); // long, ends far from everything
  struct Case {
    double p[4];
    int want;
  } cases[] = {
      {{0.2, 0.5, 0.8, 0.5}, 1},    // the stem's end on its middle
      {{0.5, 0.7, 0.8, 0.9}, 0},    // only an end shared
      {{0.4, 0.6, 0.6, 0.6}, 0},    // crossing the stem
      {{0.5, 0.1, 0.5, 0.225}, 0},  // its end on the long one's middle, whose ends are far
  };
  for (KtBoolean keep : {KI_FALSE, KI_TRUE}) {
    v_->keep_all = keep;
    for (const Case &k : cases) {
      KtHLVector *v = Vec(k.p[0], k.p[1], k.p[2], k.p[3]);
      EXPECT_EQ(kv_hl_check_intersections(v), keep ? k.want : 0) << k.p[0] << "," << k.p[1];
      kv_hl_destroy_vector(v);
    }
  }
}

// ---- refused allocations ----

// Every add either stores its vector in both lists or, refused, hands it
// back with KI_STATUS_NO_MEMORY; the lists stay consistent. In coincidence
// mode nothing is lost: stored and refused vectors cover the input.
TEST_F(StoreMergeTest, EveryRefusedAllocationLeavesAConsistentStore) {
  const std::vector<Line> lines = Lines(50);
  std::mt19937 rng(3);
  std::vector<Piece> pieces = Pieces(lines, rng);
  std::shuffle(pieces.begin(), pieces.end(), rng);
  // Every allocation point reruns every add: the sanitizer builds sweep a third as many.
  pieces.resize(VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 40 : 120);
  ASSERT_EQ(KiViewSetResolution(nullptr, 64, 64, 1.0), 0u);  // a small grid: each run scans it whole
  for (KtBoolean colinear : {KI_FALSE, KI_TRUE}) {
    kv_hl_clean_buckets();
    kv_hl_term_hidpp();
    v_->colinear_check = colinear;
    const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      ASSERT_EQ(kv_hl_init_hidpp(), 0u);
      ASSERT_EQ(kv_hl_init_buckets(), 0u);
      std::vector<KtHLVector *> refused, input;
      for (const Piece &p : pieces) {
        const Line &l = lines[size_t(p.line)];
        input.push_back(Vec(l.X(p.s0), l.Y(p.s0), l.X(p.s1), l.Y(p.s1), p.user));
      }
      run.Armed([&] {
        KtStatus all = 0;
        for (KtHLVector *in : input) {
          KtHLVector *back = nullptr;
          const KtStatus s = kv_hl_add_vector(in, &back);
          EXPECT_TRUE(s == 0 || s == KI_STATUS_NO_MEMORY) << s;
          if (back) {
            EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
            EXPECT_EQ(back->equation, nullptr);
            refused.push_back(back);
          }
          all |= s;
        }
        return all;
      });
      std::vector<KtHLVector *> stored = Stored();  // consistent lists
      if (!colinear) {
        // Every input piece is refused, stored, an alternative, or covered
        // by a stored vector on the same pixels (one alternative is kept).
        std::set<KtNat32> users;
        for (std::vector<KtHLVector *> *group : {&stored, &refused})
          for (KtHLVector *v : *group)
            for (KtHLVector *a = v; a; a = a->next_alternative) users.insert(a->user);
        for (size_t i = 0; i < pieces.size(); ++i) {
          if (users.count(pieces[i].user)) continue;
          const Line &l = lines[size_t(pieces[i].line)];
          const KtFloat a[2] = {KtFloat(l.X(pieces[i].s0)), KtFloat(l.Y(pieces[i].s0))};
          const KtFloat b[2] = {KtFloat(l.X(pieces[i].s1)), KtFloat(l.Y(pieces[i].s1))};
          bool covered = false;
          for (KtHLVector *v : stored)
            covered = covered || (kv_hl_pixel_coincident(v->start, a, 0) && kv_hl_pixel_coincident(v->end, b, 0)) ||
                      (kv_hl_pixel_coincident(v->start, b, 0) && kv_hl_pixel_coincident(v->end, a, 0));
          EXPECT_TRUE(covered) << "piece " << pieces[i].user << " lost";
        }
      }
      for (KtHLVector *v : refused) kv_hl_destroy_vector(v);
      kv_hl_clean_buckets();
      kv_hl_term_hidpp();
    });
    EXPECT_GE(points, 100u);
    ASSERT_EQ(kv_hl_init_hidpp(), 0u);
    ASSERT_EQ(kv_hl_init_buckets(), 0u);
  }
}

// ---- the circular store ----

// What the drivers are sent for a circle or an arc: the kind, the screen
// record behind slot 1 (9 or 13 floats) and the pixel record of slot 0.
struct Round {
  KtNat32 kind;
  std::vector<float> screen;
  KtInt32 pixels[3];
  float sweep[6];
  bool circle() const { return (kind & KI_DRIVER_PRIMITIVE_SHAPE) == KI_DRIVER_PRIMITIVE_CIRCLE; }
};
std::vector<Round> g_rounds;
KtStatus RecordRound(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  EXPECT_EQ(count, 1u);
  auto *rec = static_cast<const KtImagePrimitiveData *>(data);
  Round r{kind, {}, {}, {}};
  const bool circle = (kind & KI_DRIVER_PRIMITIVE_SHAPE) == KI_DRIVER_PRIMITIVE_CIRCLE;
  EXPECT_TRUE(circle || (kind & KI_DRIVER_PRIMITIVE_SHAPE) == KI_DRIVER_PRIMITIVE_ARC) << std::hex << kind;
  EXPECT_TRUE(kind & KI_DRIVER_PRIMITIVE_IMAGE_POINTS);
  if (rec->screen_vertices) r.screen.assign(rec->screen_vertices[0], rec->screen_vertices[0] + (circle ? 9 : 13));
  if (circle) std::memcpy(r.pixels, rec->image_vertices[0], sizeof r.pixels);
  else std::memcpy(r.sweep, rec->image_vertices[0], sizeof r.sweep);
  g_rounds.push_back(r);
  return 0;
}

constexpr double kPi = 3.14159265358979323846;

class CircleTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g_rounds.clear();
    ASSERT_EQ(kv_hl_init_circular(), 0u);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordRound)), 0u);
  }
  void TearDown() override {
    kv_hl_clean_circular();
    StoreTest::TearDown();
  }
  // The chord from angle a to angle b of the circle, filed.
  void Chord(double a, double b, KtNat32 user = 0, KtPrim prim = FakePrim(1), KtNat32 flags = kFlags,
             double radius = kR) {
    KtHLVector *v = Vec(kC[0] + kR * std::cos(a), kC[1] + kR * std::sin(a), kC[0] + kR * std::cos(b),
                        kC[1] + kR * std::sin(b), user, flags, prim);
    ASSERT_EQ(kv_hl_add_circular(v, kC, radius), 0u);
  }
  // Every record built as the output does first (leftovers in their turn).
  void Build() {
    for (KtHLCircle *a = v_->circular.arcs; a; a = a->next) hl_build_arc(a);
  }
  int Arcs() const {
    int n = 0;
    for (const KtHLCircle *a = v_->circular.arcs; a; a = a->next) ++n;
    return n;
  }
  KtStatus Output() {
    KvHLOutput out{*v_};
    return kv_hl_output_circular(out);
  }
  // An arc's start and end angles from its screen record, the start in [0, 2π).
  static std::pair<double, double> Angles(const Round &r) {
    auto at = [&](int k) {
      double a = std::atan2(r.screen[size_t(5 + 4 * k)] - kC[1], r.screen[size_t(4 + 4 * k)] - kC[0]);
      return a < 0 ? a + 2 * kPi : a;
    };
    double s = at(0), e = at(1);
    if (s > 2 * kPi - 1e-4) s -= 2 * kPi;
    while (e <= s + 1e-4) e += 2 * kPi;
    return {s, e};
  }
  static constexpr KtNat32 kFlags = KV_HL_VISIBLE | 0x1000u;  // a crease: the connect test joins its pieces
  static constexpr KtFloat kC[4] = {0.5f, 0.5f, 0, 1};
  static constexpr double kR = 0.25;
};

TEST_F(CircleTest, PointAngleIsTheCounterClockwiseAngle) {
  for (int k = 1; k < 64; ++k) {
    const double a = k * 2 * kPi / 64;
    const KtFloat p[2] = {KtFloat(kC[0] + kR * std::cos(a)), KtFloat(kC[1] + kR * std::sin(a))};
    EXPECT_NEAR(hl_point_angle(kC, p, kR), a, 2e-6) << k;
    EXPECT_NEAR(hl_point_angle(kC, p, -kR), a, 2e-6) << "the radius only scales the test";
  }
  const KtFloat right[2] = {0.75f, 0.5f}, left[2] = {0.25f, 0.5f}, centre[2] = {0.5f, 0.5f};
  EXPECT_DOUBLE_EQ(hl_point_angle(kC, right, kR), 2 * kPi) << "straight right is 2π, not 0";
  EXPECT_DOUBLE_EQ(hl_point_angle(kC, left, kR), kPi);
  EXPECT_DOUBLE_EQ(hl_point_angle(kC, centre, kR), 0);
}

// Eight 45° chords running counter-clockwise close into one circle,
// whichever chord seeds it: start 0, end 2π. Given no radius, the circle
// is found when the stacks are checked, its radius from the geometry.
TEST_F(CircleTest, EightChordsCloseIntoOneCircle) {
  for (double radius : {kR, -1.0})
    for (int seed = 0; seed < 8; ++seed) {
      g_rounds.clear();
      for (int k = 1; k <= 8; ++k) {  // the last filed seeds
        const int i = (seed + k) % 8;
        Chord(i * kPi / 4, (i + 1) * kPi / 4, 0, FakePrim(1), kFlags, radius);
      }
      ASSERT_EQ(Arcs(), 1);
      if (radius > 0) {
        Build();
        ASSERT_EQ(Arcs(), 1) << "seed " << seed;
        const KtHLCircle *a = v_->circular.arcs;
        EXPECT_EQ(a->full, 1) << "seed " << seed;
        EXPECT_EQ(a->start, 0);
        EXPECT_EQ(a->end, 2 * kPi);
        EXPECT_EQ(a->head->next->next->next->next->next->next->next, a->tail) << "all eight chained";
      }
      ASSERT_EQ(Output(), 0u);
      EXPECT_EQ(v_->circular.arcs, nullptr);
      EXPECT_EQ(v_->circular.stacks, nullptr);
      ASSERT_EQ(g_rounds.size(), 1u) << "seed " << seed;
      const Round &r = g_rounds[0];
      ASSERT_TRUE(r.circle()) << "seed " << seed << " radius " << radius;
      EXPECT_EQ(r.kind, KI_DRIVER_PRIMITIVE_CIRCLE | KI_DRIVER_PRIMITIVE_SCREEN_POINTS | KI_DRIVER_PRIMITIVE_IMAGE_POINTS);
      const std::vector<float> want = {0.5f, 0.5f, 0, 1, 0.75f, 0.5f, 0, 1, 0.25f};
      ASSERT_EQ(r.screen.size(), want.size());
      for (size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(r.screen[j], want[j], 1e-6) << j;
      // The drivers' record: centre and radius in pixels of the 512 × 512 image.
      KtInt32 c[2], x[2];
      const KtHPoint hc = {0.5f, 0.5f, 0, 1}, hx = {0.75f, 0.5f, 0, 1};
      KiViewProjectScreenToImage(hc, c);
      KiViewProjectScreenToImage(hx, x);
      EXPECT_EQ(r.pixels[0], c[0]);
      EXPECT_EQ(r.pixels[1], c[1]);
      EXPECT_EQ(r.pixels[2], std::abs(x[0] - c[0]));
      EXPECT_NEAR(r.pixels[2], 128, 1);
    }
}

// Four 90° chords do not close: at (−r, 0) and (r, 0) the next chord turns
// back along x, so they build two half arcs, whichever seeds. Their
// edges connect, so the stack checks join them into one circle.
TEST_F(CircleTest, FourQuarterChordsBuildTwoHalvesDrawnAsOneCircle) {
  for (int seed = 0; seed < 4; ++seed) {
    g_rounds.clear();
    for (int k = 1; k <= 4; ++k) {
      const int i = (seed + k) % 4;
      Chord(i * kPi / 2, (i + 1) * kPi / 2);
    }
    Build();
    ASSERT_EQ(Arcs(), 2) << "seed " << seed;
    std::vector<std::pair<double, double>> got;
    for (const KtHLCircle *a = v_->circular.arcs; a; a = a->next) {
      EXPECT_EQ(a->full, 0);
      const double s = std::fmod(a->start, 2 * kPi);
      got.emplace_back(s, s + a->end - a->start);
    }
    std::sort(got.begin(), got.end());
    EXPECT_NEAR(got[0].first, 0, 1e-6);
    EXPECT_NEAR(got[0].second, kPi, 1e-6);
    EXPECT_NEAR(got[1].first, kPi, 1e-6);
    EXPECT_NEAR(got[1].second, 2 * kPi, 1e-6);
    ASSERT_EQ(Output(), 0u);
    ASSERT_EQ(g_rounds.size(), 1u);
    EXPECT_TRUE(g_rounds[0].circle());
  }
}

// Two disjoint stretches of one circle: the second arc is built from the
// members the first left over. Angles against the chords' own.
TEST_F(CircleTest, DisjointStretchesGiveTwoArcs) {
  for (int k = 0; k < 4; ++k) Chord(k * kPi / 8, (k + 1) * kPi / 8);
  for (int k = 9; k < 13; ++k) Chord(k * kPi / 8, (k + 1) * kPi / 8);
  ASSERT_EQ(Arcs(), 1) << "one record until built";
  ASSERT_EQ(Output(), 0u);
  ASSERT_EQ(g_rounds.size(), 2u);
  std::vector<std::pair<double, double>> got;
  for (const Round &r : g_rounds) got.push_back(Angles(r));
  std::sort(got.begin(), got.end());
  EXPECT_NEAR(got[0].first, 0, 1e-5);
  EXPECT_NEAR(got[0].second, kPi / 2, 1e-5);
  EXPECT_NEAR(got[1].first, 9 * kPi / 8, 1e-5);
  EXPECT_NEAR(got[1].second, 13 * kPi / 8, 1e-5);
  // Each arc's drivers' sweep has the same extent in degrees.
  for (const Round &r : g_rounds) {
    double d = r.sweep[5] - r.sweep[4];
    if (d < 0) d += 360;
    EXPECT_NEAR(d, 90, 1e-3);
    EXPECT_NEAR(r.sweep[2], 128, 1);
  }
}

// Pieces of one circle with different user words are filed under two
// arcs; as two equal circles they form one stack, drawn once. A piece
// shorter than 0.05 t in both axes is never filed.
TEST_F(CircleTest, UserWordsFileApartAndEqualArcsDrawOnce) {
  for (KtNat32 user : {1u, 2u})
    for (int k = 0; k < 8; ++k) Chord(k * kPi / 4, (k + 1) * kPi / 4, user);
  EXPECT_EQ(Arcs(), 2);
  const double t = v_->screen_tolerance;
  KtHLVector *tiny = Vec(0.75, 0.5, 0.75 + 0.04 * t, 0.5 + 0.04 * t);
  ASSERT_EQ(kv_hl_add_circular(tiny, kC, kR), 0u);
  EXPECT_EQ(Arcs(), 2);
  ASSERT_EQ(Output(), 0u);
  ASSERT_EQ(g_rounds.size(), 1u);
  EXPECT_TRUE(g_rounds[0].circle());
}

// Two primitives' arcs [0, 2] and [1, 3] on one circle are cut into three
// pieces: the common [1, 2] drawn once for both, the outer ones alone.
TEST_F(CircleTest, OverlappingArcsAreCutWhereTheyOverlap) {
  for (int k = 0; k < 8; ++k) Chord(k * 0.25, (k + 1) * 0.25, 1, FakePrim(1));
  for (int k = 4; k < 12; ++k) Chord(k * 0.25, (k + 1) * 0.25, 2, FakePrim(2));
  ASSERT_EQ(Arcs(), 2);
  ASSERT_EQ(Output(), 0u);
  ASSERT_EQ(g_rounds.size(), 3u);
  std::vector<std::pair<double, double>> got;
  for (const Round &r : g_rounds) got.push_back(Angles(r));
  std::sort(got.begin(), got.end());
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got[size_t(k)].first, k, 1e-5);
    EXPECT_NEAR(got[size_t(k)].second, k + 1, 1e-5);
  }
}

// Two circles crossing at (0.5, 0.5 ± √0.03) are each cut at both
// crossings: three arcs each, meeting there exactly, covering the circle.
TEST_F(CircleTest, CrossingCirclesAreCutAtTheirCrossings) {
  const KtFloat c1[4] = {0.4f, 0.5f, 0, 1}, c2[4] = {0.6f, 0.5f, 0, 1};
  const double r = 0.2;
  for (const KtFloat *c : {c1, c2})
    for (int k = 0; k < 8; ++k) {
      const double a = k * kPi / 4, b = (k + 1) * kPi / 4;
      KtHLVector *v = Vec(c[0] + r * std::cos(a), c[1] + r * std::sin(a), c[0] + r * std::cos(b),
                          c[1] + r * std::sin(b), 0, kFlags, FakePrim(c == c1 ? 1 : 2));
      ASSERT_EQ(kv_hl_add_circular(v, c, r), 0u);
    }
  ASSERT_EQ(Output(), 0u);
  ASSERT_EQ(g_rounds.size(), 6u);
  const double h = std::sqrt(0.03);
  for (const KtFloat *c : {c1, c2}) {
    double turned = 0;
    int at_crossings = 0;
    for (const Round &q : g_rounds) {
      if (q.circle() || std::fabs(q.screen[0] - c[0]) > 1e-6) continue;
      double a0 = std::atan2(q.screen[5] - c[1], q.screen[4] - c[0]), a1 = std::atan2(q.screen[9] - c[1], q.screen[8] - c[0]);
      while (a1 <= a0 + 1e-9) a1 += 2 * kPi;
      turned += a1 - a0;
      for (int e = 0; e < 2; ++e) {
        const double x = q.screen[size_t(4 + 4 * e)], y = q.screen[size_t(5 + 4 * e)];
        if (std::fabs(x - 0.5) < 1e-6 && std::fabs(std::fabs(y - 0.5) - h) < 1e-6) ++at_crossings;
      }
    }
    EXPECT_NEAR(turned, 2 * kPi, 1e-5);
    EXPECT_EQ(at_crossings, 4) << "the middle piece's two ends and one end of each outer piece";
  }
}

// No visible arc and no hidden output: nothing drawn; the store empties.
TEST_F(CircleTest, HiddenArcsAreNotDrawnUnlessAsked) {
  for (int k = 0; k < 8; ++k) Chord(k * kPi / 4, (k + 1) * kPi / 4, 0, FakePrim(1), KV_HL_HIDDEN | 0x1000u);
  ASSERT_EQ(Output(), 0u);
  EXPECT_TRUE(g_rounds.empty());
  EXPECT_EQ(v_->circular.arcs, nullptr);
}

// ---- chains ----

// The poly-lines the drivers are sent: their screen points (x, y) and the
// edge flag announced before each.
struct Polyline {
  KtNat32 flags;
  std::vector<std::pair<double, double>> points;
};
std::vector<Polyline> g_polylines;
KtNat32 g_edge_flag = 0;
std::vector<KtNat32> g_polyline_counts;  // what call-back 0x190009 was given
KtStatus RecordPolyline(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  EXPECT_EQ(kind, KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_SCREEN_POINTS);
  auto *rec = static_cast<const KtImagePrimitiveData *>(data);
  Polyline p{g_edge_flag, {}};
  for (KtNat32 k = 0; k < count; ++k) {
    const KtFloat *q = rec->screen_vertices[k];
    p.points.emplace_back(q[0] / q[3], q[1] / q[3]);
  }
  g_polylines.push_back(p);
  return 0;
}
KtStatus RecordEdgeFlag(KtNat32 flag) noexcept {
  g_edge_flag = flag;
  return 0;
}
KtStatus CountPolyline(KtNat32 n, const KtHLDrivingEdge *edges) {
  g_polyline_counts.push_back(n);
  for (KtNat32 k = 0; k < n && edges; ++k) EXPECT_EQ(edges[k].flags & (KV_HL_FORWARD | KV_HL_TOUCH_START), 0u);
  return 0;
}

class ChainTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g_polylines.clear(), g_polyline_counts.clear(), g_edge_flag = 0;
    ASSERT_EQ(kv_hl_init_chains(), 0u);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordPolyline)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_EDGE_FLAG, reinterpret_cast<void *>(&RecordEdgeFlag)), 0u);
    kv_hl_update_vars();
  }
  void TearDown() override {
    kv_hl_clean_chain();
    StoreTest::TearDown();
  }
  void Add(double x0, double y0, double x1, double y1, KtNat32 flags = kFlags, KtNat32 user = 0) {
    ASSERT_EQ(kv_hl_add_vector(Vec(x0, y0, x1, y1, user, flags, FakePrim(1))), 0u);
  }
  KtStatus Output() {
    KvHLOutput out{*v_};
    return kv_hl_output_chains(out);
  }
  static double Length() {
    double l = 0;
    for (const Polyline &p : g_polylines)
      for (size_t k = 1; k < p.points.size(); ++k)
        l += std::hypot(p.points[k].first - p.points[k - 1].first, p.points[k].second - p.points[k - 1].second);
    return l;
  }
  static constexpr KtNat32 kFlags = KV_HL_VISIBLE | 0x1000u;  // a crease: the connect test joins its pieces
};

TEST_F(ChainTest, ChainListsSortByDistanceWithOneEntryPerVector) {
  KtHLVector *a = Vec(0, 0, 1, 1), *b = Vec(0, 0, 1, 1), *c = Vec(0, 0, 1, 1);
  KvHLChainList list;
  EXPECT_EQ(hl_add_chain_vector_to_list(a, 0, 0, 0.5, list), 1);
  EXPECT_EQ(hl_add_chain_vector_to_list(b, 0, 0, 0.5, list), 1);
  EXPECT_EQ(hl_add_chain_vector_to_list(c, 0, 0, 0.2, list), 1);
  EXPECT_EQ(hl_add_chain_vector_to_list(a, 0, 0, 0.1, list), 0) << "the same end: the first entry stays";
  EXPECT_EQ(hl_add_chain_vector_to_list(b, 1, 0, 0.9, list), 0) << "the other end, farther: dropped";
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list.head->vector, c);
  EXPECT_EQ(list.head->next->vector, a) << "equal distances keep their order";
  EXPECT_EQ(list.head->next->next->vector, b);
  EXPECT_EQ(hl_add_chain_vector_to_list(b, 1, 0, 0.1, list), 1) << "the other end, nearer: replaced";
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.head->vector, b);
  EXPECT_EQ(list.head->end, 1);
  hl_destroy_chain_list(list);
  EXPECT_EQ(list.count, 0);
  for (KtHLVector *v : {a, b, c}) kv_hl_destroy_vector(v);
}

// A regular octagon of connecting vectors, filed in any order, is one
// closed poly-line of nine points; its length is the octagon's. Keeping
// everything (whole edge stacks compared), the same.
TEST_F(ChainTest, AnOctagonIsOneClosedChain) {
  const double pi = std::acos(-1.0), cx = 0.5, cy = 0.5, r = 0.2;
  for (int shift = 0; shift < 16; shift += 3) {
    v_->keep_all = shift >= 8 ? KI_TRUE : KI_FALSE;
    g_polylines.clear();
    for (int i = 0; i < 8; ++i) {
      const int k = (i + shift) % 8;
      const bool reversed = k % 3 == 0;  // pieces run either way round
      double a = k * pi / 4, b = (k + 1) * pi / 4;
      if (reversed) std::swap(a, b);
      Add(cx + r * std::cos(a), cy + r * std::sin(a), cx + r * std::cos(b), cy + r * std::sin(b));
    }
    ASSERT_EQ(Output(), 0u);
    ASSERT_EQ(g_polylines.size(), 1u) << "shift " << shift;
    const Polyline &p = g_polylines[0];
    ASSERT_EQ(p.points.size(), 9u);
    EXPECT_NEAR(p.points.front().first, p.points.back().first, 1e-6);
    EXPECT_NEAR(p.points.front().second, p.points.back().second, 1e-6);
    EXPECT_EQ(p.flags & (KV_HL_TOUCH_START | KV_HL_TOUCH_END), KV_HL_TOUCH_START | KV_HL_TOUCH_END) << "closed";
    EXPECT_NEAR(Length(), 16 * r * std::sin(pi / 8), 1e-5);
    EXPECT_TRUE(Stored().empty()) << "every vector left the grid";
  }
}

// A line ending within the gap of a visible silhouette arc's end is
// pulled onto it exactly; beside an arc that is no silhouette it stays.
TEST_F(ChainTest, LineEndsArePulledOntoSilhouetteArcEnds) {
  for (KtNat32 arc_flags : {KV_HL_SILHOUETTE | KV_HL_VISIBLE, KtNat32{KV_HL_VISIBLE}}) {
    KtHLVector *w = Vec(0.3, 0.3, 0.5003, 0.5001, 0, KV_HL_LINE | KV_HL_VISIBLE, FakePrim(2));
    ASSERT_EQ(kv_hl_add_vector(w), 0u);
    KtHLVector *v = Vec(0.5, 0.5, 0.6, 0.55, 0, arc_flags, FakePrim(1));
    EXPECT_EQ(kv_hl_check_circle_arc(v, 0), 1);
    const std::vector<KtHLVector *> stored = Stored();  // still listed where its ends are
    ASSERT_EQ(stored.size(), 1u);
    const bool pulled = arc_flags & KV_HL_SILHOUETTE;
    EXPECT_EQ(stored[0]->end[0], pulled ? 0.5f : 0.5003f);
    EXPECT_EQ(stored[0]->end[1], pulled ? 0.5f : 0.5001f);
    kv_hl_destroy_vector(v);
    Regrid();
  }
}

// The exact chain through one side of an octagon whose eighth side lies
// a pixel inside its place: the seven sides that meet end to end, handed to
// the caller and out of the grid; the eighth stays.
TEST_F(ChainTest, TheExactChainTakesOnlyMeetingEnds) {
  const double pi = std::acos(-1.0), cx = 0.5, cy = 0.5, r = 0.2;
  KtHLVector *seed = nullptr;
  for (int k = 0; k < 8; ++k) {
    const double a = k * pi / 4, b = (k + 1) * pi / 4, in = k == 7 ? 2e-3 : 0, mid = (a + b) / 2;
    const double dx = -in * std::cos(mid), dy = -in * std::sin(mid);  // moved inwards, parallel
    KtHLVector *v = Vec(cx + r * std::cos(a) + dx, cy + r * std::sin(a) + dy, cx + r * std::cos(b) + dx,
                        cy + r * std::sin(b) + dy, 0, kFlags, FakePrim(1));
    ASSERT_EQ(kv_hl_add_vector(v), 0u);
    if (k == 3) seed = v;
  }
  ASSERT_EQ(Stored().size(), 8u);
  kv_hl_remove_vector_from_list(seed, 0);
  kv_hl_remove_vector_from_list(seed, 1);
  KtHLVector *head = nullptr;
  KtInt32 count = 0;
  ASSERT_EQ(kv_hl_exact_chain(seed, 0.1 * v_->screen_tolerance, &head, &count), 0u);
  EXPECT_EQ(count, 7);
  int n = 0;
  for (KtHLVector *v = head; v; v = v->next) ++n;
  EXPECT_EQ(n, 7);
  EXPECT_EQ(Stored().size(), 1u);
  EXPECT_EQ(v_->chains.head, nullptr);
  kv_hl_destroy_vector_chain(head);
}

// A square's sides do not chain: at each corner the next side does not
// carry on along the dominant axis of the one before; each corner is
// reported touching once, by the chain that reached it while the other
// side was still stored. Three colinear pieces end to end are one side of
// two points.
TEST_F(ChainTest, SquareSidesStayApartAndStraightRunsMerge) {
  Add(0.2, 0.2, 0.6, 0.2);
  Add(0.6, 0.2, 0.6, 0.6);
  Add(0.6, 0.6, 0.2, 0.6);
  Add(0.2, 0.6, 0.2, 0.2);
  ASSERT_EQ(Output(), 0u);
  ASSERT_EQ(g_polylines.size(), 4u);
  int touching = 0;
  for (const Polyline &p : g_polylines) {
    EXPECT_EQ(p.points.size(), 2u);
    touching += (p.flags & KV_HL_TOUCH_START) != 0, touching += (p.flags & KV_HL_TOUCH_END) != 0;
  }
  EXPECT_EQ(touching, 4);
  EXPECT_EQ(g_polylines[0].flags & (KV_HL_TOUCH_START | KV_HL_TOUCH_END), KV_HL_TOUCH_START | KV_HL_TOUCH_END);
  g_polylines.clear();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_POLYLINE, reinterpret_cast<void *>(&CountPolyline)), 0u);
  kv_hl_update_vars();
  v_->coincident_check = v_->colinear_check = KI_FALSE;  // the three pieces stay three vectors
  Add(0.1, 0.3, 0.3, 0.3);
  Add(0.3, 0.3, 0.5, 0.3);
  Add(0.7, 0.3, 0.5, 0.3);
  Add(0.7, 0.3, 0.8, 0.5);  // turns: a fourth vector, a second corner point
  ASSERT_EQ(Output(), 0u);
  ASSERT_EQ(g_polylines.size(), 1u);
  ASSERT_EQ(g_polylines[0].points.size(), 3u);
  std::vector<std::pair<double, double>> want = {{0.1, 0.3}, {0.7, 0.3}, {0.8, 0.5}};
  if (g_polylines[0].points.front().first > 0.5) std::reverse(want.begin(), want.end());
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(g_polylines[0].points[k].first, want[k].first, 1e-6);
    EXPECT_NEAR(g_polylines[0].points[k].second, want[k].second, 1e-6);
  }
  ASSERT_EQ(g_polyline_counts.size(), 1u);
  EXPECT_EQ(g_polyline_counts[0], 2u) << "one driving edge per side";
}

// Three vectors meeting at one point: a junction where every chain stops.
TEST_F(ChainTest, AJunctionStopsEveryChain) {
  Add(0.5, 0.5, 0.8, 0.5);
  Add(0.5, 0.5, 0.2, 0.51);
  Add(0.5, 0.5, 0.5, 0.9);
  ASSERT_EQ(Output(), 0u);
  EXPECT_EQ(g_polylines.size(), 3u);
  EXPECT_NEAR(Length(), 0.3 + std::hypot(0.3, 0.01) + 0.4, 1e-5);
}

// Jumping a gap of three cells, the chain looks one step ahead: a nearer
// stub U that leads nowhere loses to a farther B that C continues, and U,
// a few pixels long and overlapping the chain's end, is swept away as
// debris. Without C nothing leads on, and the nearest (U) is taken.
TEST_F(ChainTest, LookingAheadPrefersACandidateThatLeadsOnAndSweepsDebris) {
  const double u = 1.0 / v_->grid.nx;  // one cell
  ASSERT_GT(v_->grid.nx, 100);
  v_->chain_gap = 3;
  ASSERT_EQ(kv_hl_reset_chains(), 0u);  // the ring count from the gap
  const KtNat32 silhouette = KV_HL_VISIBLE | KV_HL_SILHOUETTE;
  uintptr_t edge = 0;
  const auto add = [&](double x0, double y0, double x1, double y1) {
    KtHLVector *v = Vec(x0 * u, y0 * u, x1 * u, y1 * u, 0, silhouette, FakePrim(1));
    v->edge = reinterpret_cast<void *>(++edge * 16);  // edges of their own: gaps may be jumped
    ASSERT_EQ(kv_hl_add_vector(v), 0u);
  };
  for (bool continued : {true, false}) {
    g_polylines.clear();
    add(100.5, 250.5, 200.5, 250.5);  // V, the seed
    add(200, 250.5, 202.5, 246.5);    // U: from inside V, 0.5 cells from its end
    add(202.5, 251, 300.5, 260.5);    // B: two cells from V's end
    if (continued) add(300.5, 260.5, 400.5, 262.5);  // C, meeting B's end
    ASSERT_EQ(Output(), 0u);
    EXPECT_TRUE(Stored().empty());
    ASSERT_EQ(g_polylines.size(), continued ? 1u : 2u);
    const Polyline &p = g_polylines[0];
    EXPECT_NEAR(p.points.front().first, 100.5 * u, 1e-6);
    EXPECT_NEAR(p.points.back().first, (continued ? 400.5 : 202.5) * u, 1e-6);
    EXPECT_NEAR(p.points.back().second, (continued ? 262.5 : 246.5) * u, 1e-6);
    if (!continued) {
      EXPECT_NEAR(g_polylines[1].points.front().first, 202.5 * u, 1e-6) << "B on its own";
    }
  }
}

// ---- parametric runs ----

// A chained vector of primitive p from (x0, 0) to (x1, 0), its parameters
// u = x at both ends and depth z = x, forward, linked behind *tail.
KtHLVector *Link(KtHLVector **tail, KtPrim p, double x0, double x1) {
  KtHLVector *v = kv_hl_create_vector();
  EXPECT_NE(v, nullptr);
  v->primitive = p, v->flags = KV_HL_VISIBLE | KV_HL_FORWARD;
  const KtFloat s[4] = {KtFloat(x0), 0, KtFloat(x0), 1}, e[4] = {KtFloat(x1), 0, KtFloat(x1), 1};
  std::copy(s, s + 4, v->start), std::copy(e, e + 4, v->end);
  v->start_parameters[0] = KtFloat(x0), v->end_parameters[0] = KtFloat(x1);
  v->start_parameters[1] = v->end_parameters[1] = 0;
  if (*tail) (*tail)->next = v;
  *tail = v;
  return v;
}

// Runs of one primitive: a lone foreign vector between two of one
// primitive is bridged with its neighbours' parameters and depths; two
// foreign ones end the run.
TEST_F(ChainTest, ParametricRunsBridgeALoneForeignVector) {
  KtHLVector *tail = nullptr;
  KtHLVector *a = Link(&tail, FakePrim(1), 0.1, 0.2);
  KtHLVector *b = Link(&tail, FakePrim(2), 0.25, 0.3);
  KtHLVector *c = Link(&tail, FakePrim(1), 0.35, 0.4);
  KtHLVector *d = Link(&tail, FakePrim(2), 0.4, 0.5);
  KtHLVector *e = Link(&tail, FakePrim(2), 0.5, 0.6);
  KtHLVector *first = nullptr, *last = nullptr;
  EXPECT_EQ(hl_check_param_output_list(FakePrim(1), a, &first, &last), 3);
  EXPECT_EQ(first, a);
  EXPECT_EQ(last, c);
  EXPECT_FLOAT_EQ(b->start_parameters[0], 0.2f) << "from the run's last end";
  EXPECT_FLOAT_EQ(b->start[2], 0.2f);
  EXPECT_FLOAT_EQ(b->end_parameters[0], 0.35f) << "from the next member's first end";
  EXPECT_FLOAT_EQ(b->end[2], 0.35f);
  EXPECT_EQ(hl_check_param_output_list(FakePrim(2), d, &first, &last), 2);
  EXPECT_EQ(last, e);
  EXPECT_EQ(hl_check_param_output_list(FakePrim(1), nullptr, &first, &last), 0);
  kv_hl_destroy_vector_chain(a);
}

// Two primitives that own a stretch equally: the lower tag, then the
// earlier in the input list, whatever their handles' order.
TEST_F(ChainTest, ParametricTiesGoToTheLowerTagThenTheEarlierPrimitive) {
  const KtFloat points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const KtNat32 sizes[1] = {3}, corners[3] = {0, 1, 2}, ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR, cell.value.ptr = const_cast<KtFloat *>(points);
  KtPrim p = KiPrimitiveCreateMesh(1, nullptr, const_cast<KtNat32 *>(sizes), const_cast<KtNat32 *>(corners), 1,
                                   const_cast<KtNat32 *>(ids), &cell);
  KtPrim q = KiPrimitiveCreateMesh(1, nullptr, const_cast<KtNat32 *>(sizes), const_cast<KtNat32 *>(corners), 1,
                                   const_cast<KtNat32 *>(ids), &cell);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  KtHLDrivingEdge m{}, alt{};
  m.primitive = p, alt.primitive = q;
  // Both own the stretch from v on equally: v is p's with q's alternative,
  // the next is q's with p's.
  KtHLVector *v = Vec(0.1, 0.1, 0.2, 0.1, 0, KV_HL_VISIBLE, p), *w = Vec(0.2, 0.1, 0.3, 0.1, 0, KV_HL_VISIBLE, q);
  v->next_alternative = Vec(0.1, 0.1, 0.2, 0.1, 0, KV_HL_VISIBLE, q);
  w->next_alternative = Vec(0.2, 0.1, 0.3, 0.1, 0, KV_HL_VISIBLE, p);
  v->next = w;
  for (int p_first : {1, 0}) {
    std::vector<std::pair<KtPrim, KtInt32>> order = {{p, p_first ? 0 : 1}, {q, p_first ? 1 : 0}};
    std::sort(order.begin(), order.end(),
              [](const auto &l, const auto &r) { return std::less<KtPrim>()(l.first, r.first); });
    v_->prim_order = &order;
    ASSERT_EQ(KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t{5})), 0u);
    ASSERT_EQ(KiPrimitiveSetTag(q, reinterpret_cast<void *>(uintptr_t{5})), 0u);
    EXPECT_EQ(hl_choose_param_chain_drv_edge(m, alt, v), p_first ? &m : &alt);
    ASSERT_EQ(KiPrimitiveSetTag(q, reinterpret_cast<void *>(uintptr_t{3})), 0u);
    EXPECT_EQ(hl_choose_param_chain_drv_edge(m, alt, v), &alt) << "the lower tag";
    alt.flags = KV_HL_HIDDEN;
    EXPECT_EQ(hl_choose_param_chain_drv_edge(m, alt, v), &m) << "the visible one";
    alt.flags = 0;
    v_->prim_order = nullptr;
  }
  kv_hl_destroy_vector_chain(v);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
}

}  // namespace hl_store_tests
