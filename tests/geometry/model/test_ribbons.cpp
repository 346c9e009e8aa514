// Ribbons of poly-lines expanded for shaded rendering, measured in the
// view they are built for: every quad corner is projected back through the
// view and its distance from the segment, in pixels, compared with the
// closed form of the width rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/model/geometry_fixture.h"
#include "geometry/poly/poly_fixture.h"
#include "support/allocation_failure.h"
#include "ki/context.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/thread.h"
#include "ki/view.h"

namespace velum_test {
namespace {

constexpr KtNat32 kPixels = 400;
constexpr double kHalf = 0.50005, kWidening = 0.207;

class RibbonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_FULL_TRACER), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // Eye on +z looking at the origin: the plane z = 0 lies square to the view.
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), kPixels, kPixels, 1.0), 0u);
  }
  void TearDown() override {
    if (result_) KiPrimitiveReferenceDestroy(result_, 1);
    for (KtPrim p : lines_) KiPrimitiveDestroy(p);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }

  // An open line through the points, with optional per-vertex normals or colours.
  KtPrim Line(const std::vector<Point> &points, const std::vector<Point> *normals = nullptr,
              const std::vector<Point> *colours = nullptr, KtNat32 width = 1) {
    std::vector<KtNat32> ids = {KI_PROP_VERT_WORLD};
    std::vector<KtData> cells = {Values(points.data())};
    if (normals) ids.push_back(KI_PROP_VERT_NORMAL), cells.push_back(Values(normals->data()));
    if (colours) ids.push_back(KI_PROP_VERT_COLOUR), cells.push_back(Values(colours->data()));
    KtPrim p = KiPrimitiveCreatePolyLine(KtNat32(points.size()), KtNat32(ids.size()), ids.data(), cells.data());
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    KtData cell{};
    cell.type = KI_TYPE_NAT32_PTR;
    cell.value.ptr = &width;
    EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_LINE_WIDTH, &cell), 0u);
    lines_.push_back(p);
    return p;
  }

  // The ribbon mesh of the line (null: the expansion's node held none).
  KtPrim Ribbon(KtPrim line, KtContents contents = nullptr) {
    if (result_) KiPrimitiveReferenceDestroy(result_, 1);
    result_ = KiPrimitiveExpand(line, contents, KI_EXPAND_RENDER);
    EXPECT_NE(result_, nullptr);
    if (!result_) return nullptr;
    EXPECT_EQ(result_->next, result_) << "one node";
    return result_->primitive;
  }

  KtPrimRef result_ = nullptr;
  std::vector<KtPrim> lines_;
};

struct Quad {
  Point corner[4];
  Point colour[4];
};

Point Get(KtPrim p, KtVert v, KtNat32 id) {
  KtData c{};
  EXPECT_EQ(KiVertexGetProperty(p, v, id, &c), 0u);
  const auto *f = static_cast<const KtFloat *>(c.value.ptr);
  return f ? Point{f[0], f[1], f[2]} : Point{};
}

// The ribbon's quads in ring order, their corners from the first.
std::vector<Quad> Quads(KtPrim mesh, bool colours = false) {
  std::vector<Quad> out;
  auto first = static_cast<KtPoly>(Word(mesh, KI_PROP_PRIM_POLYS));
  for (KtPoly poly = first; poly;) {
    KtData c{};
    KiPolygonGetProperty(mesh, poly, KI_PROP_POLY_VREFS, &c);
    const KtVref handle = *static_cast<KtVref *>(c.value.ptr);
    Quad q{};
    int n = 0;
    for (KtVref r = handle->next;; r = r->next, ++n) {
      EXPECT_LT(n, 4);
      if (n >= 4) break;
      q.corner[n] = Get(mesh, r->vertex, KI_PROP_VERT_WORLD);
      if (colours) q.colour[n] = Get(mesh, r->vertex, KI_PROP_VERT_COLOUR);
      if (r == handle) break;
    }
    EXPECT_EQ(n, 3) << "four corners";
    out.push_back(q);
    KiPolygonGetProperty(mesh, poly, KI_PROP_POLY_NEXT, &c);
    poly = *static_cast<KtPoly *>(c.value.ptr);
    if (poly == first) break;
  }
  return out;
}

// A world point's pixel position and depth (x/w, y/w in pixels, z/w).
std::array<double, 3> Pixel(const Point &p) {
  KtHPoint s;
  EXPECT_EQ(KiViewProjectWorldToScreen(p.data(), s), 0u);
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 0;
  EXPECT_EQ(KiViewGetResolution(KiViewGet(), &width, &height, &aspect), 0u);
  return {double(s[0]) / s[3] * width, double(s[1]) / s[3] * height, double(s[2]) / s[3]};
}

// Distance in pixels of a point from the screen line through a and b.
double Across(const Point &p, const Point &a, const Point &b) {
  const auto q = Pixel(p), pa = Pixel(a), pb = Pixel(b);
  const double dx = pb[0] - pa[0], dy = pb[1] - pa[1];
  return std::fabs((q[0] - pa[0]) * dy - (q[1] - pa[1]) * dx) / std::hypot(dx, dy);
}

TEST_F(RibbonTest, HalfWidthInPixelsFollowsTheSegmentsSlope) {
  const struct {
    const char *name;
    Point a, b;
    KtNat32 width;
    double widening;  // pixels added to the half width
  } cases[] = {
      {"horizontal", {-1, 0.5f, 0}, {1.5f, 0.5f, 0}, 1, 0},
      {"vertical", {0.3f, -1, 0}, {0.3f, 1, 0}, 3, 0},
      {"45 degrees", {-1, -1, 0}, {1, 1, 0}, 1, kWidening},
      {"45 degrees, wide, descending", {1, -1, 0}, {-1, 1, 0}, 8, kWidening},
      {"horizontal behind the target", {-2, -1, -5}, {2, -1, -5}, 5, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtPrim mesh = Ribbon(Line({c.a, c.b}, nullptr, nullptr, c.width));
    ASSERT_NE(mesh, nullptr);
    const auto quads = Quads(mesh);
    ASSERT_EQ(quads.size(), 1u);
    const double h = c.width * kHalf + c.widening;
    for (const Point &corner : quads[0].corner) {
      EXPECT_NEAR(Across(corner, c.a, c.b), h, 2e-3);
      EXPECT_NEAR(Pixel(corner)[2], Pixel(c.a)[2], 1e-5) << "at the line's depth";
    }
    // The quad spans the segment: its corners pair up with the endpoints on the screen.
    const auto p0 = Pixel(quads[0].corner[0]), p1 = Pixel(quads[0].corner[1]);
    const auto a = Pixel(c.a), b = Pixel(c.b);
    EXPECT_NEAR(std::hypot(p1[0] - p0[0], p1[1] - p0[1]), std::hypot(b[0] - a[0], b[1] - a[1]), 2e-3);
  }
}

TEST_F(RibbonTest, EndpointOrderDoesNotDependOnTheLinesDirection) {
  // Either way round, the quad starts at the endpoint lower on the screen,
  // on the side of -x.
  const Point a = {-1, -0.5f, 0}, b = {1, 0.7f, 0};
  const auto forward = Quads(Ribbon(Line({a, b}, nullptr, nullptr, 4)));
  const auto backward = Quads(Ribbon(Line({b, a}, nullptr, nullptr, 4)));
  ASSERT_EQ(forward.size(), 1u);
  ASSERT_EQ(backward.size(), 1u);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(forward[0].corner[i][k], backward[0].corner[i][k]) << i;
  const Point &lower = Pixel(a)[1] < Pixel(b)[1] ? a : b;
  const auto start = Pixel(forward[0].corner[0]), end = Pixel(lower);
  EXPECT_LT(std::hypot(start[0] - end[0], start[1] - end[1]), 4 * kHalf + kWidening + 1e-3);
  EXPECT_LT(start[0], end[0]);
  // A level segment starts at its left endpoint.
  const auto level = Quads(Ribbon(Line({{1, 0, 0}, {-1, 0, 0}})));
  ASSERT_EQ(level.size(), 1u);
  EXPECT_LT(Pixel(level[0].corner[0])[0], Pixel(level[0].corner[1])[0]);
}

TEST_F(RibbonTest, LevelAndUprightSegmentsKeepTheirWidthInAnOblongPicture) {
  // The offsets are pixels of each axis: x in widths, y in heights.
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), 400, 250, 1.0), 0u);
  const Point cases[][2] = {{{-1, 0.5f, 0}, {1.5f, 0.5f, 0}}, {{0.3f, -1, 0}, {0.3f, 1, 0}}};
  for (const auto &c : cases) {
    const auto quads = Quads(Ribbon(Line({c[0], c[1]}, nullptr, nullptr, 6)));
    ASSERT_EQ(quads.size(), 1u);
    for (const Point &p : quads[0].corner) EXPECT_NEAR(Across(p, c[0], c[1]), 6 * kHalf, 2e-3);
  }
}

TEST_F(RibbonTest, OpenAndClosedLinesAndTheirColours) {
  const std::vector<Point> points = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1.5f, 0, 0}};
  const std::vector<Point> colours = {{0.1f, 0, 0}, {0, 0.2f, 0}, {0, 0, 0.3f}, {0.4f, 0.4f, 0}, {0, 0.5f, 0.5f}};
  const KtNat32 colour = KI_PROP_VERT_COLOUR;
  KtContents coloured = KiContentsMatch(1, &colour);
  KtPrim line = Line(points, nullptr, &colours);
  EXPECT_EQ(KiPrimitiveExpand(line, nullptr, 0), nullptr) << "not for rendering: the line stands";

  const auto colour_of = [&](const Point &corner) {  // the colour of the endpoint the corner belongs to
    size_t best = 0;
    for (size_t i = 1; i < points.size(); ++i)
      if (std::hypot(Pixel(corner)[0] - Pixel(points[i])[0], Pixel(corner)[1] - Pixel(points[i])[1]) <
          std::hypot(Pixel(corner)[0] - Pixel(points[best])[0], Pixel(corner)[1] - Pixel(points[best])[1]))
        best = i;
    return colours[best];
  };
  auto open = Quads(Ribbon(line, coloured), true);
  ASSERT_EQ(open.size(), points.size() - 1);
  for (const Quad &q : open)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q.colour[i], colour_of(q.corner[i])) << i;

  KiPrimitiveSetFlags(line, KiPrimitiveGetFlags(line) & ~KI_PRIM_FLAG_OPEN);
  auto closed = Quads(Ribbon(line, coloured), true);
  ASSERT_EQ(closed.size(), points.size());
  for (size_t k = 0; k + 1 < closed.size(); ++k)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(closed[k].colour[i], colour_of(closed[k].corner[i]));
  // The closing quad joins the last point to the first and carries no colours.
  const Quad &last = closed.back();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(last.colour[i], (Point{0, 0, 0})) << i;
    EXPECT_NEAR(Across(last.corner[i], points.back(), points.front()), kHalf + 0.5 * kWidening, 2e-3);  // slope 1:2
  }
}

TEST_F(RibbonTest, SegmentsSeenEdgeOnMakeNoQuad) {
  // Along the line of sight, and a line of one point: nothing to show.
  KtPrimRef r = KiPrimitiveExpand(Line({{0, 0, 0}, {0, 0, -3}}), nullptr, KI_EXPAND_RENDER);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->next, r);
  EXPECT_EQ(r->primitive, nullptr);
  KiPrimitiveReferenceDestroy(r, 1);
  // The edge-on segment in the middle of a line drops out alone.
  const auto quads = Quads(Ribbon(Line({{-1, 0, 0}, {0, 0, 0}, {0, 0, -3}, {1, 0, -3}})));
  EXPECT_EQ(quads.size(), 2u);
}

TEST_F(RibbonTest, OnePointLineGivesANodeWithoutPrimitive) {
  // Made record by record: the creators refuse a line of one point.
  KtPrim line = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_LINE), KI_PRIM_KIND_LINE | KI_PRIM_FLAG_OPEN);
  ASSERT_NE(line, nullptr);
  lines_.push_back(line);
  KtVert v = KiVertexCreate(line);
  KtPoly poly = KiPolygonCreate(line);
  KtVref corner = KiVertexReferenceCreate(v);
  ASSERT_TRUE(v && poly && corner);
  KtFloat world[3] = {0.2f, 0.1f, 0};
  KtData c = Cell(world);
  KiVertexSetProperty(line, v, KI_PROP_VERT_WORLD, &c);
  c = Cell(&v);
  KiVertexSetProperty(line, v, KI_PROP_VERT_NEXT, &c);
  KiPrimitiveSetProperty(line, KI_PROP_PRIM_VERTS, &c);
  c = Cell(&corner);
  KiPolygonSetProperty(line, poly, KI_PROP_POLY_VREFS, &c);
  c = Cell(&poly);
  KiPrimitiveSetProperty(line, KI_PROP_PRIM_POLYS, &c);
  EXPECT_EQ(Ribbon(line), nullptr);
  ASSERT_NE(result_, nullptr);
}

TEST_F(RibbonTest, RibbonLiesOnTheSegmentPlaneWhenTheViewSeesIt) {
  // A level segment along x; the vertex normals tilt its plane about x so
  // that |normal . view direction| is the cosine c of the tilt.
  for (const double c : {0.31, 0.29}) {
    SCOPED_TRACE(c);
    const double s = std::sqrt(1 - c * c);
    const Point n = {0, KtFloat(s), KtFloat(c)};
    const std::vector<Point> points = {{-1, 0.2f, 0}, {1, 0.2f, 0}}, normals = {n, n};
    const auto quads = Quads(Ribbon(Line(points, &normals, nullptr, 20)));
    ASSERT_EQ(quads.size(), 1u);
    const double d = -(n[1] * 0.2);  // the plane holds the segment
    for (const Point &p : quads[0].corner) {
      const double off_plane = std::fabs(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + d);
      if (c >= 0.3) {
        EXPECT_LT(off_plane, 1e-4);
      } else {
        EXPECT_GT(off_plane, 1e-2) << "the tilted plane leaves the line's depth";
        EXPECT_NEAR(Pixel(p)[2], Pixel(points[0])[2], 1e-5);
      }
      // Either way the corner is where the screen rule put it.
      EXPECT_NEAR(Across(p, points[0], points[1]), 20 * kHalf, 5e-3);
    }
  }
}

TEST_F(RibbonTest, AVertexOnTheEyePlaneDropsItsSegments) {
  // w = 0 there: the point has no place on the screen, and its stored
  // screen values are not its own.
  const std::vector<Point> points = {{-1, 0, 0}, {1, 0, 0}, {3, 0, 10}};
  const auto quads = Quads(Ribbon(Line(points, nullptr, nullptr, 2)));
  ASSERT_EQ(quads.size(), 1u);
  for (const Point &p : quads[0].corner) EXPECT_NEAR(Across(p, points[0], points[1]), 2 * kHalf, 2e-3);
}

TEST_F(RibbonTest, ALineWithEdgesGetsAQuadPerEdge) {
  const std::vector<Point> square = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  KtPrim line = Line(square, nullptr, nullptr, 3);
  KiPrimitiveSetFlags(line, (KiPrimitiveGetFlags(line) & ~KI_PRIM_FLAG_OPEN) | KI_PRIM_FLAG_EDGES);
  const KtNat32 edges[] = {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_EDGE_VREFS};
  ASSERT_EQ(KiPrimitiveSetContents(line, KiContentsUnion(KiPrimitiveGetContents(line), 3, edges)), 0u);
  ASSERT_EQ(KiPrimitiveResetProperty(line, KI_PROP_PRIM_EDGES), 0u);
  ASSERT_NE(Word(line, KI_PROP_PRIM_EDGES), nullptr);
  const auto quads = Quads(Ribbon(line));
  ASSERT_EQ(quads.size(), 4u);
  for (const Quad &q : quads) {  // each quad hugs one side of the square
    double best = 1e9;
    for (size_t k = 0; k < 4; ++k) {
      double worst = 0;
      for (const Point &p : q.corner) worst = std::max(worst, std::fabs(Across(p, square[k], square[(k + 1) % 4]) - 3 * kHalf));
      best = std::min(best, worst);
    }
    EXPECT_LT(best, 2e-3);
  }
}

TEST_F(RibbonTest, EveryAllocationFailureGivesTheRibbonUp) {
  KtPrim line = Line({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, nullptr, nullptr, 2);
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtPrimRef r = nullptr;
    run.Armed([&] {
      r = KiPrimitiveExpand(line, nullptr, KI_EXPAND_RENDER);
      return r && r->primitive ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (r && r->primitive) {
      EXPECT_EQ(Quads(r->primitive).size(), 3u) << run.point();
    }
    KiPrimitiveReferenceDestroy(r, 1);
  });
  EXPECT_GT(points, 12u) << "a polygon, four vertices and four corners per quad";
}

// A render thread builds its ribbons in its own current view.
class RibbonThreads : public RibbonTest {};

struct InOwnView {
  KtPrim line;
  KtNat32 pixels;
  KtPrimRef result = nullptr;
};

void *ExpandInOwnView(void *argument) {
  auto *w = static_cast<InOwnView *>(argument);
  if (KiContextCopy() != 0) return nullptr;  // as a render worker starts: copies of the main thread's records
  if (KiViewSetResolution(KiViewGet(), w->pixels, w->pixels, 1.0) == 0)
    w->result = KiPrimitiveExpand(w->line, nullptr, KI_EXPAND_RENDER);
  KiContextDestroy();
  return nullptr;
}

TEST_F(RibbonThreads, TheCallingThreadsViewSetsTheWidth) {
  const Point a = {-1, 0.5f, 0}, b = {1, 0.5f, 0};
  InOwnView work{Line({a, b}, nullptr, nullptr, 4), kPixels / 4};
  KtThread t = KiThreadCreate(ExpandInOwnView, &work, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiThreadJoin(t, nullptr), 0u);
  ASSERT_NE(work.result, nullptr);
  ASSERT_NE(work.result->primitive, nullptr);
  // Four times the pixels here: four times the thread's half width.
  for (const Quad &q : Quads(work.result->primitive)) {
    for (const Point &p : q.corner) EXPECT_NEAR(Across(p, a, b), 4 * 4 * kHalf, 1e-2);
  }
  KiPrimitiveReferenceDestroy(work.result, 1);
  EXPECT_NEAR(Across(Quads(Ribbon(work.line))[0].corner[0], a, b), 4 * kHalf, 2e-3) << "this thread's own view";
}

}  // namespace
}  // namespace velum_test
