// Edge making through a class of the test's own over a 16 x 16 view whose
// screen is the pixel grid: the class records the active polygon it is
// given and every edge the framework hands to its insert call-back. The
// corners are either the geometry's own projection or set by the class
// just before it asks for the edges (in 1/256 pixel), so that the rules of
// the fixed-point set-up are seen exactly: no edge between two corners at
// one point, level edges skipped when asked, depth gradients 0 for a plane
// seen edge-on, and a corner beyond the fixed-point range refused with
// diagnostic 1287.
#include <array>
#include <cstring>
#include <ostream>
#include <vector>

#include "ki/shading_material.h"
#include "ki/free_list.h"
#include "render/scanline/scene_fixture.h"
#include "support/diagnostics_support.h"

namespace {

using scanline_test::Mesh;

constexpr KtNat32 kSetupSize = 16;
constexpr KtFloat kFixed = 256.0f * kSetupSize;  // 1/256 pixels a screen unit

// The screen position the class gives a corner: x and y in 1/256 pixel.
struct Screen {
  KtFloat x, y, z, w;
};

struct Recorded {
  std::vector<Screen> corners;  // set before the edges are made; none: the projection's own
  std::vector<KtScanLineEdge> edges;
  std::vector<KtInt32> start_lines;
  std::vector<std::array<KtInt32, 2>> gradients;  // depth change along x and y of each polygon
  std::vector<KtStatus> made;                     // KiScanLineCreateEdges' answers
  std::vector<KtNat32> edge_counts;
  int pre = 0, post = 0;
};
Recorded *g_seen = nullptr;

// The clipped corners of the polygon, in ring order.
std::vector<KtVert> Ring(const KtScanLinePolygon *p) {
  const KtInt32 at = KiContentsFindOffset(KiPrimitiveGetContents(p->primitive), KI_PROP_POLY_CLIPPED);
  std::vector<KtVert> ring;
  if (at < 0) return ring;
  KtVref first;
  std::memcpy(&first, reinterpret_cast<const char *>(p->polygon) + at, sizeof first);
  for (KtVref n = first; n;) {
    ring.push_back(n->vertex);
    n = n->next;
    if (n == first) break;
  }
  return ring;
}

KtStatus SetupUpdate(KtInt32, KtScanLinePolygon **bucket) {
  for (KtScanLinePolygon *p = *bucket; p; p = p->next) {
    g_seen->gradients.push_back({p->depth_dx, p->depth_dy});
    if (!g_seen->corners.empty()) {
      const std::vector<KtVert> ring = Ring(p);
      EXPECT_EQ(ring.size(), g_seen->corners.size());
      const KtInt32 screen = KiContentsFindOffset(KiPrimitiveGetContents(p->primitive), KI_PROP_VERT_SCREEN);
      for (size_t k = 0; k < ring.size() && k < g_seen->corners.size(); ++k)
        std::memcpy(reinterpret_cast<char *>(ring[k]) + screen, &g_seen->corners[k], sizeof(Screen));
    }
    g_seen->made.push_back(KiScanLineCreateEdges(p));
    g_seen->edge_counts.push_back(p->edge_count);
  }
  *bucket = nullptr;  // the blocks go back with the test's free lists
  return 0;
}
KtStatus SetupInsert(KtScanLinePolygon *p, KtInt32 start, KtScanLineEdge *e) {
  g_seen->edges.push_back(*e);
  g_seen->start_lines.push_back(start);
  KiVertexDestroy(p->primitive, e->scratch);
  return 0;
}
void Pre(KtScanLinePolygon *) { ++g_seen->pre; }
void Post(KtScanLinePolygon *) { ++g_seen->post; }

class SetupTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_seen = &seen_;
    PixelGrid(kSetupSize);
    polygons_ = KiFreeListCreate(0xC00F3u, sizeof(KtScanLinePolygon));
    edges_ = KiFreeListCreate(0xC00F4u, sizeof(KtScanLineEdge));
    ASSERT_TRUE(polygons_ && edges_);
    class_ = KiScanLineCreateClass();
    ASSERT_NE(class_, nullptr);
    buffer_.assign(3 * kSetupSize, 0);
    cell_ = buffer_.data();
    Pointer(KI_SCAN_LINE_CONTROL_POLYGON_FREE_LIST, polygons_);
    Pointer(KI_SCAN_LINE_CONTROL_EDGE_FREE_LIST, edges_);
    Pointer(KI_SCAN_LINE_CONTROL_SCAN_BUFFER, &cell_);
    const std::pair<KtNat32, void *> calls[] = {
        {KI_SCAN_LINE_CALLBACK_UPDATE, reinterpret_cast<void *>(&SetupUpdate)},
        {KI_SCAN_LINE_CALLBACK_INSERT_EDGE, reinterpret_cast<void *>(&SetupInsert)},
        {KI_SCAN_LINE_CALLBACK_PRE_SHADE, reinterpret_cast<void *>(&Pre)},
        {KI_SCAN_LINE_CALLBACK_POST_SHADE, reinterpret_cast<void *>(&Post)}};
    for (const auto &[id, f] : calls) ASSERT_EQ(KiScanLineSetCallBack(class_, id, f), 0u);
  }
  void TearDown() override {
    if (class_) KiScanLineDestroyClass(class_);
    KiFreeListDestroy(polygons_);
    KiFreeListDestroy(edges_);
    g_seen = nullptr;
    SceneTest::TearDown();
  }
  void Pointer(KtNat32 id, void *p) {
    KtData d{};
    d.type = KI_TYPE_GENERIC_PTR;
    d.value.ptr = p;
    ASSERT_EQ(KiScanLineSetControl(class_, id, &d), 0u);
  }
  void SkipLevelEdges(bool skip) {
    KtData d{};
    d.type = KI_TYPE_BOOLEAN;
    d.value.n32 = skip ? 1 : 0;
    ASSERT_EQ(KiScanLineSetControl(class_, KI_SCAN_LINE_CONTROL_SKIP_LEVEL_EDGES, &d), 0u);
  }
  // The scene: one two-sided polygon of the world corners.
  void Polygon(const std::vector<scanline_test::Point> &corners) {
    ClearScene();
    Mesh m;
    m.points = corners;
    std::vector<KtNat32> ring;
    for (KtNat32 k = 0; k < corners.size(); ++k) ring.push_back(k);
    m.sizes.push_back(KtNat32(corners.size()));
    m.indices = ring;
    KtPrim prim = m.Make();
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    KtMaterial mat = Material("matte", {1, 1, 1});
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, mat), 0u);
    KiMaterialDestroy(mat);
    list_ = KiPrimitiveReferenceCreate(prim);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  // One pass of the class; what it was given, from a clean record.
  void Run(std::vector<Screen> corners = {}) {
    seen_ = Recorded{};
    seen_.corners = std::move(corners);
    ASSERT_EQ(KiScanLineExecute(class_), 0u);
  }
  static Screen At(KtFloat x, KtFloat y) { return Screen{x / kFixed, y / kFixed, 0.5f, 1.0f}; }

  Recorded seen_;
  KtScanLineClass class_ = nullptr;
  KtFreeList polygons_ = nullptr, edges_ = nullptr;
  std::vector<KtNat8> buffer_;
  void *cell_ = nullptr;
};

// An edge by its ends as the framework stores them, top first.
struct Ends {
  KtInt32 top_x, top_y, bottom_x, bottom_y;
  bool operator==(const Ends &o) const {
    return top_x == o.top_x && top_y == o.top_y && bottom_x == o.bottom_x && bottom_y == o.bottom_y;
  }
};
void PrintTo(const Ends &e, std::ostream *os) {
  *os << "(" << e.top_x << ", " << e.top_y << ")-(" << e.bottom_x << ", " << e.bottom_y << ")";
}
std::vector<Ends> EndsOf(const std::vector<KtScanLineEdge> &edges) {
  std::vector<Ends> ends;
  for (const KtScanLineEdge &e : edges) ends.push_back({e.top_x, e.top_y, e.bottom_x, e.bottom_y});
  return ends;
}

// The ring A B C D is walked from D: edges D-A, A-B, B-C, C-D, each kept
// with its top (the smaller y, else the smaller x) first. A corner on a
// pixel boundary (x = 768) belongs to the pixel on its left (767).
TEST_F(SetupTest, CoincidentCornersAndLevelEdgesMakeNoEdge) {
  Polygon({{2, 2, 0}, {2, 12, 0}, {12, 12, 0}, {12, 2, 0}});
  struct Case {
    const char *what;
    bool skip_level;
    std::vector<Screen> corners;
    std::vector<Ends> edges;
  } cases[] = {
      {"two corners at one point: no edge between them, level edges kept", false,
       {At(768, 600), At(600, 3000), At(3000, 3000), At(3000, 3000)},
       {{767, 600, 3000, 3000}, {767, 600, 600, 3000}, {600, 3000, 3000, 3000}}},
      {"the same with level edges skipped", true,
       {At(768, 600), At(600, 3000), At(3000, 3000), At(3000, 3000)},
       {{767, 600, 3000, 3000}, {767, 600, 600, 3000}}},
      {"all four at one point", false, {At(900, 900), At(900, 900), At(900, 900), At(900, 900)}, {}},
      {"all corners in one band of rows (384 to 639): no edge", true,
       {At(600, 400), At(900, 630), At(1200, 500), At(700, 384)}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SkipLevelEdges(c.skip_level);
    Run(c.corners);
    ASSERT_EQ(seen_.made.size(), 1u) << "one polygon";
    EXPECT_EQ(seen_.made[0], 0u);
    EXPECT_EQ(EndsOf(seen_.edges), c.edges);
    EXPECT_EQ(seen_.edge_counts[0], c.edges.size());
    EXPECT_EQ(seen_.pre, 1);
    EXPECT_EQ(seen_.post, c.edges.empty() ? 0 : 1) << "post-shade only after an edge";
  }
  // The level edge B-C when kept: no x step of its own, its slope 1e20.
  SkipLevelEdges(false);
  Run({At(768, 600), At(600, 3000), At(3000, 3000), At(3000, 3000)});
  ASSERT_EQ(seen_.edges.size(), 3u);
  const KtScanLineEdge &level = seen_.edges[2];
  EXPECT_EQ(level.dy, 0);
  EXPECT_EQ(level.x_step, 8388608);
  EXPECT_EQ(level.x_remainder, 0);
  EXPECT_EQ(level.depth_step, 0);
  EXPECT_EQ(level.slope, 1e20f);
  EXPECT_EQ(level.reciprocal, 1.0f / 2400);
}

// Depth gradients from the polygon's plane carried into the screen: depth
// is 0.5 + z / 64 of the full range, so a plane z = x / 8 deepens by 1/512
// of it a pixel to the right, z = y / 8 as much a row down, and a plane
// seen edge-on (x = 5, along the view) has none. Its screen outline is one
// segment: the corners that meet there make no edge, the two that remain
// run down the segment.
TEST_F(SetupTest, DepthGradientsComeFromThePlaneAndAreZeroEdgeOn) {
  SkipLevelEdges(false);
  const KtInt32 step = KtInt32(2147483647.0 / 512);
  struct Case {
    const char *what;
    std::vector<scanline_test::Point> corners;
    KtInt32 dx, dy;
    size_t edges;
  } cases[] = {
      {"deeper to the right", {{2, 2, 0.25f}, {2, 10, 0.25f}, {10, 10, 1.25f}, {10, 2, 1.25f}}, step, 0, 4},
      {"deeper downwards", {{2, 2, 0.25f}, {2, 10, 1.25f}, {10, 10, 1.25f}, {10, 2, 0.25f}}, 0, step, 4},
      {"edge-on", {{5, 2, -2}, {5, 10, -2}, {5, 10, 2}, {5, 2, 2}}, 0, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Polygon(c.corners);
    Run();
    ASSERT_EQ(seen_.gradients.size(), 1u) << "the polygon reaches the class";
    EXPECT_NEAR(seen_.gradients[0][0], c.dx, 2);
    EXPECT_NEAR(seen_.gradients[0][1], c.dy, 2);
    EXPECT_EQ(seen_.edges.size(), c.edges);
  }
}

// A corner whose projection lies beyond the 24.8 range (x of 10^7 pixels,
// or w = 0): diagnostic 1287 without arguments, KI_STATUS_DEGENERATE, no
// edge, and neither shade call-back.
TEST_F(SetupTest, ACornerBeyondTheFixedPointRangeIsRefused) {
  Polygon({{2, 2, 0}, {2, 12, 0}, {12, 12, 0}, {12, 2, 0}});
  const Screen far{1e7f / kSetupSize, 600 / kFixed, 0.5f, 1}, at_infinity{600 / kFixed, 600 / kFixed, 0.5f, 0};
  for (const Screen &bad : {far, at_infinity}) {
    velum_test::DiagnosticRecorder recorder;
    Run({At(600, 600), At(600, 3000), bad, At(3000, 600)});
    ASSERT_EQ(seen_.made.size(), 1u);
    EXPECT_EQ(seen_.made[0], KI_STATUS_DEGENERATE);
    EXPECT_TRUE(seen_.edges.empty());
    EXPECT_EQ(seen_.edge_counts[0], 0u);
    EXPECT_EQ(seen_.pre + seen_.post, 0);
    const auto refused = recorder.With(1287);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].module, 12u);
    EXPECT_EQ(refused[0].status & KI_SEVERITY_DEBUG, KI_SEVERITY_DEBUG);
    EXPECT_TRUE(refused[0].cells.empty());
  }
}

}  // namespace
