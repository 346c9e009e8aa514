// The hidden-line renderer: its entry, controls and call-backs; the
// analytic screen tests against closed forms; renders of overlapping
// squares in an orthographic view checked against the covered stretches
// computed by hand; and a cube in front of a sphere drawn through the PNG
// file driver and read back by PIL.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/hidden_line.h"
#include "ki/image.h"
#include "ki/poly.h"
#include "ki/ps_ids.h"
#include "ki/view.h"
#include "ki/wireframe_ids.h"
#include "render/hiddenline/hl_scene.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/shell_support.h"
#include "imaging/filedrv/ps/ps_fixture.h"

namespace {

struct Piece {
  KtNat32 flags;
  double a[2], b[2];
  double z;                  // screen depth at the first end
  double world[2][3] = {};   // the ends in world space, when sent so
  bool parametric = false;   // and their parametric coordinates, when sent
  double uv[2][2] = {};
};
std::vector<Piece> g_pieces;
KtNat32 g_flag = 0;
int g_flag_calls = 0;
int g_images = 0;
KtStatus g_nested = 0;
bool g_nest = false;

// Screen points in slot 1 (kind 0x404), or world points in slot 3 (0x408)
// with slot 1 empty; parameter pairs in slot 2 with kind bit 0x1000.
KtStatus RecordPrimitive(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  EXPECT_EQ(count, 2u);
  auto *rec = static_cast<const KtImagePrimitiveData *>(data);
  EXPECT_EQ(rec->image_vertices, nullptr);
  Piece p{g_flag, {}, {}, 0};
  p.parametric = kind & 0x1000u;
  EXPECT_EQ(rec->parameters != nullptr, p.parametric);
  if (p.parametric)
    for (int k = 0; k < 2; ++k) p.uv[k][0] = rec->parameters[k][0], p.uv[k][1] = rec->parameters[k][1];
  kind &= ~0x1000u;
  if (kind == 0x408u) {
    EXPECT_EQ(rec->screen_vertices, nullptr);
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 3; ++j) p.world[k][j] = rec->world_vertices[k][j];
  } else {
    EXPECT_EQ(kind, 0x404u);
    EXPECT_EQ(rec->world_vertices, nullptr);
    const KtFloat *a = rec->screen_vertices[0], *b = rec->screen_vertices[1];
    p.a[0] = a[0] / a[3], p.a[1] = a[1] / a[3], p.b[0] = b[0] / b[3], p.b[1] = b[1] / b[3], p.z = a[2] / a[3];
  }
  g_pieces.push_back(p);
  if (g_nest) g_nested = KiExecute(KI_EXECUTE_VECTOR), g_nest = false;
  return 0;
}
KtStatus RecordFlag(KtNat32 flag) noexcept {
  g_flag = flag;
  ++g_flag_calls;
  return 0;
}
KtStatus RecordImageBegin(KtNat32, KtNat32, KtNat32, KtNat32) noexcept {
  ++g_images;
  return 0;
}

KtData Cell(KtNat32 type) {
  KtData d{};
  d.type = type;
  return d;
}

class HiddenLineTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g_pieces.clear();
    g_images = 0;
    g_flag = 0;
    g_flag_calls = 0;
  }
  static void Record() {
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordPrimitive)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_EDGE_FLAG, reinterpret_cast<void *>(&RecordFlag)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_BEGIN, reinterpret_cast<void *>(&RecordImageBegin)), 0u);
  }
  // Looking down −z from z = 10; an orthographic view 8 wide, or a
  // perspective one of 40°.
  static void Camera(KtEnum projection, double dimension) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, projection, dimension), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 128, 128, 1.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  static KtPrim Mesh(const std::vector<KtFloat> &points, const std::vector<KtNat32> &sizes,
                     const std::vector<KtNat32> &corners) {
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell = Cell(KI_TYPE_FLOAT_PTR);
    cell.value.ptr = const_cast<KtFloat *>(points.data());
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, const_cast<KtNat32 *>(sizes.data()),
                                 const_cast<KtNat32 *>(corners.data()), 1, ids, &cell);
  }
  // Square [x0, x0 + 2] × [y0, y0 + 2] at depth z.
  static void Square(std::vector<KtFloat> &p, std::vector<KtNat32> &s, std::vector<KtNat32> &c, float x0, float y0,
                     float z) {
    const KtNat32 base = KtNat32(p.size() / 3);
    for (int k = 0; k < 4; ++k) p.insert(p.end(), {x0 + ((k == 1 || k == 2) ? 2.f : 0.f), y0 + (k >= 2 ? 2.f : 0.f), z});
    s.push_back(4);
    c.insert(c.end(), {base, base + 1, base + 2, base + 3});
  }
  static void Scene(std::initializer_list<KtPrim> prims) {
    KtPrimRef list = nullptr;
    for (KtPrim p : prims) {
      ASSERT_NE(p, nullptr);
      list = list ? KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p)) : KiPrimitiveReferenceCreate(p);
    }
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
  // Square A [0, 2]² in front of square B [1, 3]², seen orthographically,
  // recorded with visible and hidden lines; the mesh.
  static KtPrim OverlappingSquares() {
    Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
    std::vector<KtFloat> pts;
    std::vector<KtNat32> sizes, corners;
    Square(pts, sizes, corners, 0, 0, 1);
    Square(pts, sizes, corners, 1, 1, 0);
    KtPrim mesh = Mesh(pts, sizes, corners);
    Scene({mesh});
    Record();
    SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
    return mesh;
  }
  static void Screen(double x, double y, double z, double out[2]) {
    const KtPoint w = {KtFloat(x), KtFloat(y), KtFloat(z)};
    KtHPoint h;
    KiViewProjectWorldToScreen(w, h);
    out[0] = h[0] / h[3], out[1] = h[1] / h[3];
  }
  static void SetWord(KtNat32 id, KtNat32 type, KtNat32 value) {
    KtData d = Cell(type);
    d.value.n32 = value;
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
};

TEST_F(HiddenLineTest, EntryControlsAndCallBacksAnswerAsTheModuleStates) {
  KtData d{};
  ASSERT_EQ(KiEntryHiddenLine(KI_QUERY_NAME, &d), 0u);
  EXPECT_STREQ(static_cast<const char *>(d.value.ptr), "dadevoze");
  ASSERT_EQ(KiEntryHiddenLine(13, &d), 0u);
  EXPECT_EQ(d.value.n32, 0x8038301u);
  ASSERT_EQ(KiEntryHiddenLine(KI_QUERY_ID, &d), 0u);
  EXPECT_EQ(d.value.n32, 25u);
  // Types and defaults, a row for each kind of value.
  struct Row {
    KtNat32 id, type;
    double value;
  } rows[] = {{KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, 0x206},  {KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, 8},
              {KI_CONTROL_VECTOR_DEPTH_TOLERANCE, KI_TYPE_DOUBLE, 1e-5}, {KI_CONTROL_VECTOR_SILHOUETTE_TOLERANCE, KI_TYPE_DOUBLE, 1e-4},
              {KI_CONTROL_VECTOR_SCREEN_TOLERANCE, KI_TYPE_FLOAT, 1e-5}, {KI_CONTROL_VECTOR_COINCIDENT_CHECK, KI_TYPE_BOOLEAN, 1},
              {KI_CONTROL_VECTOR_PROGRESS_STEP, KI_TYPE_DOUBLE, 1.0},    {KI_CONTROL_VECTOR_EXPAND, KI_TYPE_BOOLEAN, 1},
              {KI_CONTROL_VECTOR_MAX_DEPTH, KI_TYPE_NAT32, 14},          {KI_CONTROL_VECTOR_SPLIT_EDGES, KI_TYPE_NAT32, 4},
              {KI_CONTROL_VECTOR_LEAF_SEGMENTS, KI_TYPE_NAT32, 4},       {KI_CONTROL_VECTOR_LEAF_POLYGONS, KI_TYPE_NAT32, 2},
              {KI_CONTROL_VECTOR_WALK_LIMIT, KI_TYPE_NAT32, 0},          {KI_CONTROL_VECTOR_KEEP_ALL, KI_TYPE_BOOLEAN, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    ASSERT_EQ(KiControlGet(r.id, &d), 0u);
    EXPECT_EQ(d.type, r.type);
    const double got = r.type == KI_TYPE_DOUBLE ? d.value.f64 : r.type == KI_TYPE_FLOAT ? d.value.f32 : d.value.n32;
    EXPECT_FLOAT_EQ(got, r.value);
  }
  EXPECT_EQ(KiControlGet(0x19001Fu, &d), 258u);
  EXPECT_EQ(KiControlGet(0x190063u, &d), 258u);
  EXPECT_EQ(KiExecute(0x190003u), 258u);
  // The depth tolerance raises the line-edge tolerance, never lowers it.
  KtData t = Cell(KI_TYPE_DOUBLE);
  t.value.f64 = 1e-3;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VECTOR_DEPTH_TOLERANCE, &t), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VECTOR_LINE_DEPTH_TOLERANCE, &d), 0u);
  EXPECT_EQ(d.value.f64, 1e-3);
  t.value.f64 = 1e-6;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VECTOR_DEPTH_TOLERANCE, &t), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VECTOR_LINE_DEPTH_TOLERANCE, &d), 0u);
  EXPECT_EQ(d.value.f64, 1e-3);
  // Call-back 0x190007 and ids past 0x19000A have no slot.
  EXPECT_EQ(KiCallBackSet(0x190007u, reinterpret_cast<void *>(&RecordFlag)), 2u);
  EXPECT_EQ(KiCallBackSet(0x19000Bu, reinterpret_cast<void *>(&RecordFlag)), 2u);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_POLYLINE, reinterpret_cast<void *>(&RecordFlag)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_VECTOR_POLYLINE), reinterpret_cast<void *>(&RecordFlag));
}

TEST_F(HiddenLineTest, ConnectAndPriorityFollowTheirRules) {
  KtPrim prim = reinterpret_cast<KtPrim>(&g_flag);  // only compared, never read
  KtHLDrivingEdge a{}, b{};
  a.primitive = b.primitive = prim;
  a.flags = 0x9, b.flags = 0x5;
  EXPECT_EQ(kv_hl_edge_connect(&a, &b), 1);
  a.flags = 0x8, b.flags = 0x9;
  EXPECT_EQ(kv_hl_edge_connect(&a, &b), 0) << "0x8 is not a compared bit";
  KtHLDrivingEdge a2{}, b2{};
  a2.primitive = b2.primitive = prim;
  a2.flags = 0x2, b2.flags = 0x2;
  a.next = &a2, b.next = &b2;
  EXPECT_EQ(kv_hl_edge_connect(&a, &b), 3);
  b2.flags = 0, b.flags = 0x2;
  EXPECT_EQ(kv_hl_edge_connect(&a, &b), 2);
  a.next = nullptr, b.flags = 0, b2.flags = 0x8, a.flags = 0x8;
  EXPECT_EQ(kv_hl_edge_connect(&a, &b), 0);
  a.flags = 0x4, b2.flags = 0x4;
  EXPECT_EQ(kv_hl_edge_connect(&a, &b), 4);

  KtHLDrivingEdge p{}, q{};
  p.start[2] = 0.2f, p.end[2] = 0.5f, q.start[2] = 0.3f, q.end[2] = 0.4f;
  EXPECT_EQ(kv_hl_edge_priority(&p, &q), 1);
  EXPECT_EQ(kv_hl_edge_priority(&q, &p), 0);
  q = p;
  q.flags = KV_HL_LINE;
  EXPECT_EQ(kv_hl_edge_priority(&p, &q), 0) << "equal depths: the line edge wins";
  EXPECT_EQ(kv_hl_edge_priority(&q, &p), 1);
}

// The last tie-break: the greater tag, and between equal tags (pieces of
// one expanded primitive) the earlier primitive of the input list, never
// where the primitives happen to live.
TEST_F(HiddenLineTest, PriorityTiesGoToTheEarlierPrimitive) {
  std::vector<KtFloat> pa, pb;
  std::vector<KtNat32> sa, sb, ca, cb;
  Square(pa, sa, ca, 0, 0, 0);
  Square(pb, sb, cb, 0, 0, 0);
  KtPrim a = Mesh(pa, sa, ca), b = Mesh(pb, sb, cb);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  KtHLDrivingEdge p{}, q{};
  p.primitive = a, q.primitive = b;
  KtHLVars *v = kv_hl_vars();
  for (int a_first : {1, 0}) {
    std::vector<std::pair<KtPrim, KtInt32>> order = {{a, a_first ? 0 : 1}, {b, a_first ? 1 : 0}};
    std::sort(order.begin(), order.end(),
              [](const auto &x, const auto &y) { return std::less<KtPrim>()(x.first, y.first); });
    v->prim_order = &order;
    ASSERT_EQ(KiPrimitiveSetTag(a, reinterpret_cast<void *>(uintptr_t{7})), 0u);
    ASSERT_EQ(KiPrimitiveSetTag(b, reinterpret_cast<void *>(uintptr_t{7})), 0u);
    EXPECT_EQ(kv_hl_edge_priority(&p, &q), a_first);
    EXPECT_EQ(kv_hl_edge_priority(&q, &p), 1 - a_first);
    ASSERT_EQ(KiPrimitiveSetTag(b, reinterpret_cast<void *>(uintptr_t{9})), 0u);
    EXPECT_EQ(kv_hl_edge_priority(&p, &q), 0) << "the greater tag first";
    EXPECT_EQ(kv_hl_edge_priority(&q, &p), 1);
    v->prim_order = nullptr;
  }
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
}

TEST(HiddenLineScreen, LinesAreNormalisedAndParityFindsTheInside) {
  const double p[2] = {1, 1}, q[2] = {4, 5};
  const KvHLLine line = kv_hl_line(p, q);
  EXPECT_NEAR(line.a, -0.8, 1e-12);
  EXPECT_NEAR(line.b, 0.6, 1e-12);
  EXPECT_NEAR(line.a * 4 + line.b * 5 + line.c, 0, 1e-12);
  // Parity: an L-shaped outline.
  const double l[] = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
  EXPECT_EQ(kv_hl_point_in_outline(0.5, 0.5, l, 6), 1);
  EXPECT_EQ(kv_hl_point_in_outline(0.5, 1.5, l, 6), 1);
  EXPECT_EQ(kv_hl_point_in_outline(1.5, 1.5, l, 6), 0);
  EXPECT_EQ(kv_hl_point_in_outline(2.5, 0.5, l, 6), 0);
}

// Square A [0, 2]² in front of square B [1, 3]²: B's stretches inside A
// are hidden, everything else visible, B's edges cut where A's cross them
// (only the edge behind a crossing is cut).
TEST_F(HiddenLineTest, OverlappingSquaresHideExactlyTheCoveredStretches) {
  KtPrim mesh = OverlappingSquares();
  ASSERT_NE(mesh, nullptr);
  const KtNat32 mesh_flags = KiPrimitiveGetFlags(mesh);
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_EQ(g_images, 1);
  double o[2], u[2], w[2];
  Screen(0, 0, 0, o);
  Screen(1, 0, 0, u);
  Screen(0, 1, 0, w);
  const double unit = u[0] - o[0], unit_y = w[1] - o[1];  // screen length of one world unit (y may run down)
  ASSERT_NEAR(std::fabs(unit_y), unit, 1e-6);
  double visible = 0, hidden = 0;
  for (const Piece &p : g_pieces) {
    const double len = std::hypot(p.b[0] - p.a[0], p.b[1] - p.a[1]) / unit;
    const double mx = ((p.a[0] + p.b[0]) / 2 - o[0]) / unit, my = ((p.a[1] + p.b[1]) / 2 - o[1]) / unit_y;
    const bool of_a = mx <= 2 + 1e-6 && my <= 2 + 1e-6 && (mx < 1e-6 || my < 1e-6 || mx > 2 - 1e-6 || my > 2 - 1e-6);
    const bool inside_a = mx > 1e-6 && mx < 2 - 1e-6 && my > 1e-6 && my < 2 - 1e-6;
    EXPECT_EQ((p.flags & KV_HL_HIDDEN) != 0, !of_a && inside_a) << mx << ", " << my;
    EXPECT_NE(p.flags & (KV_HL_HIDDEN | KV_HL_VISIBLE), KV_HL_HIDDEN | KV_HL_VISIBLE);
    (p.flags & KV_HL_HIDDEN ? hidden : visible) += len;
  }
  EXPECT_NEAR(visible, 8 + 6, 1e-4);
  EXPECT_NEAR(hidden, 2, 1e-4);
  EXPECT_EQ(g_pieces.size(), 4u + 6u) << "B's bottom and left edges cut in two, A's in front uncut";
  // The default output kinds draw only the visible pieces; a second render
  // of the unchanged scene gives the same ones.
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE);
  for (int round = 0; round < 2; ++round) {
    g_pieces.clear();
    ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
    EXPECT_EQ(g_pieces.size(), 8u);
  }
  EXPECT_EQ(KiPrimitiveGetFlags(mesh), mesh_flags) << "the scene leaves a render as it came";
}

// Continuous mode joins pieces into chains, but never a visible piece to a
// hidden one: B's two edges that pass behind A give the single-shot
// mode's lengths of each kind (14 visible, 2 hidden), and every line lies
// wholly on one side of A's outline.
TEST_F(HiddenLineTest, ContinuousChainsKeepVisibleAndHiddenApart) {
  ASSERT_NE(OverlappingSquares(), nullptr);
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
  double o[2], u[2], w[2];
  Screen(0, 0, 0, o);
  Screen(1, 0, 0, u);
  Screen(0, 1, 0, w);
  const double unit = u[0] - o[0], unit_y = w[1] - o[1];
  double visible = 0, hidden = 0;
  for (const Piece &p : g_pieces) {
    const double len = std::hypot(p.b[0] - p.a[0], p.b[1] - p.a[1]) / unit;
    const double mx = ((p.a[0] + p.b[0]) / 2 - o[0]) / unit, my = ((p.a[1] + p.b[1]) / 2 - o[1]) / unit_y;
    const bool inside_a = mx > 1e-6 && mx < 2 - 1e-6 && my > 1e-6 && my < 2 - 1e-6;
    EXPECT_EQ((p.flags & KV_HL_HIDDEN) != 0, inside_a) << mx << ", " << my << " length " << len;
    (p.flags & KV_HL_HIDDEN ? hidden : visible) += len;
  }
  EXPECT_NEAR(visible, 8 + 6, 1e-4);
  EXPECT_NEAR(hidden, 2, 1e-4);
}

TEST_F(HiddenLineTest, AnExecuteWhileOneRunsIsRefused) {
  Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  std::vector<KtFloat> pts;
  std::vector<KtNat32> sizes, corners;
  Square(pts, sizes, corners, 0, 0, 0);
  Scene({Mesh(pts, sizes, corners)});
  Record();
  g_nest = true;
  g_nested = 0;
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_EQ(g_nested, KI_STATUS_REFUSED);
  g_pieces.clear();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u) << "the refusal leaves the module free";
  EXPECT_EQ(g_pieces.size(), 4u);
}

// A cube in front of a sphere (6 and 160 quadrilaterals).
void CubeAndSphere(KtPrim &cube, KtPrim &sphere) {
  std::vector<KtFloat> cp = {-1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1, -1, -1, 3, 1, -1, 3, 1, 1, 3, -1, 1, 3};
  for (size_t i = 0; i < cp.size(); i += 3) cp[i] -= 0.6f, cp[i + 1] -= 0.4f;
  // faces: back, front, bottom, top, right, left (outward order)
  const std::vector<KtNat32> cs(6, 4), cc = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
  std::vector<KtFloat> sp;
  std::vector<KtNat32> ss, sc;
  const int rings = 10, segs = 16;
  const double pi = std::acos(-1.0);
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < segs; ++j) {
      const double th = pi * i / rings, ph = 2 * pi * j / segs;
      sp.insert(sp.end(), {KtFloat(0.5 + 2 * std::sin(th) * std::cos(ph)), KtFloat(0.4 + 2 * std::cos(th)),
                           KtFloat(-1 + 2 * std::sin(th) * std::sin(ph))});
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segs; ++j) {
      const KtNat32 a = KtNat32(i * segs + j), b = KtNat32(i * segs + (j + 1) % segs);
      ss.push_back(4);
      sc.insert(sc.end(), {a, b, b + segs, a + segs});
    }
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell = Cell(KI_TYPE_FLOAT_PTR);
  cell.value.ptr = cp.data();
  cube = KiPrimitiveCreateMesh(6, nullptr, cs.data(), cc.data(), 1, ids, &cell);
  cell.value.ptr = sp.data();
  sphere = KiPrimitiveCreateMesh(KtNat32(ss.size()), nullptr, ss.data(), sc.data(), 1, ids, &cell);
}

// The RGB rows an execute draws through the in-memory driver into a white
// 128 × 128 image (the null driver current again afterwards).
std::string DrawnPixels(KtNat32 execute) {
  KtImage *image = KiImageCreate();
  EXPECT_NE(image, nullptr);
  if (!image) return "";
  image->Width = image->Height = 128;
  EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
  EXPECT_EQ(KiImageAllocateData(image), 0u);
  for (KtNat32 y = 0; y < 128; ++y) std::memset(static_cast<KtNat8 *>(image->Data) + y * image->RowOffset, 255, 3 * 128);
  KtData c = Cell(KI_TYPE_GENERIC_PTR);
  c.value.ptr = image;
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c), 0u);
  EXPECT_EQ(KiExecute(execute), 0u);
  std::string rgb;
  for (KtNat32 y = 0; y < 128; ++y) rgb.append(static_cast<const char *>(image->Data) + y * image->RowOffset, 3 * 128);
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  KiImageDestroy(image);
  return rgb;
}

// The pixels handed to the PNG driver row by row, the file checked by
// pngcheck and read back by PIL.
void WritePng(const std::string &pixels, const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  KtDriver png = KiDriverFindFromName("kidrvpng");
  ASSERT_NE(png, nullptr);
  KtData f = Cell(KI_TYPE_GENERIC_PTR);
  f.value.ptr = file;
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  ASSERT_EQ(KiDriverSet(png), 0u);
  EXPECT_EQ(KiDriverImageBegin(nullptr, 0, 127, 0, 127), 0u);
  for (KtNat32 y = 0; y < 128; ++y)
    EXPECT_EQ(KiDriverScanRGBNat8(nullptr, y, reinterpret_cast<const KtNat8 *>(pixels.data()) + 3 * 128 * y), 0u);
  EXPECT_EQ(KiDriverImageEnd(nullptr), 0u);
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  f.value.ptr = nullptr;
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  std::fclose(file);
  EXPECT_EQ(velum_test::Shell("pngcheck -q " + path), "");
  const velum_test::PilDecoded img = velum_test::PilDecode(path);
  ASSERT_EQ(img.width, 128u);
  ASSERT_EQ(img.height, 128u);
  std::string hex;
  for (unsigned char ch : pixels) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", ch);
    hex += two;
  }
  EXPECT_EQ(img.hex, hex) << "PIL reads the pixels drawn";
}

// Ink pixels of a and b that lie within one pixel of the other's ink,
// over all ink: 1 when the drawings agree to a pixel.
double DilatedAgreement(const std::vector<bool> &a, const std::vector<bool> &b, int w, int h) {
  auto near = [&](const std::vector<bool> &m, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int u = x + dx, v = y + dy;
        if (u >= 0 && v >= 0 && u < w && v < h && m[size_t(v * w + u)]) return true;
      }
    return false;
  };
  double met = 0, all = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y * w + x);
      if (a[i]) all += 1, met += near(b, x, y);
      if (b[i]) all += 1, met += near(a, x, y);
    }
  return all ? met / all : 0;
}

std::vector<bool> Ink(const std::string &rgb) {
  std::vector<bool> m(rgb.size() / 3);
  for (size_t i = 0; i < m.size(); ++i) m[i] = rgb.compare(3 * i, 3, "\xff\xff\xff") != 0;
  return m;
}

// A cube in front of a sphere, in perspective, through the PNG driver:
// the sphere's lines behind the cube's front face are hidden, so no pixel
// inside that face's outline is drawn, while the sphere around it is.
TEST_F(HiddenLineTest, ACubeInFrontOfASphereDrawnToAPng) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  KtPrim cube, sphere;
  CubeAndSphere(cube, sphere);
  Scene({cube, sphere});
  // PolyDrawn by the in-memory driver into a white image ...
  const std::string rgb = DrawnPixels(KI_EXECUTE_VECTOR);
  ASSERT_EQ(rgb.size(), 3u * 128 * 128);
  // ... and handed to the PNG driver row by row, read back by PIL.
  const std::string path = testing::TempDir() + "hidden_line_cube_sphere.png";
  WritePng(rgb, path);
  const auto pixel = [&](int x, int y) { return rgb.substr(3 * size_t(y * 128 + x), 3); };
  const std::string background = pixel(0, 0);
  // The front face's outline in pixels, shrunk by two pixels.
  KtInt32 lo[2], hi[2];
  KtPoint low_corner = {-1.6f, -1.4f, 3}, high_corner = {0.4f, 0.6f, 3};
  for (auto [w, px] : {std::pair{low_corner, lo}, std::pair{high_corner, hi}}) {
    KtHPoint h;
    KiViewProjectWorldToScreen(w, h);
    ASSERT_EQ(KiViewProjectScreenToImage(h, px), 0u);
  }
  int drawn_inside = 0, drawn = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const bool on = pixel(x, y) != background;
      drawn += on;
      const bool in = x > std::min(lo[0], hi[0]) + 2 && x < std::max(lo[0], hi[0]) - 2 &&
                      y > std::min(lo[1], hi[1]) + 2 && y < std::max(lo[1], hi[1]) - 2;
      drawn_inside += on && in;
    }
  EXPECT_GT(drawn, 300) << "the cube and the sphere are drawn";
  EXPECT_EQ(drawn_inside, 0) << "nothing shows through the front face";
  std::printf("hidden-line picture: %s\n", path.c_str());
  // Continuous mode inks the same pixels to within one, each stretch drawn
  // once (a chain's straight run is one line where single-shot draws its
  // pieces, so a step of the raster may fall a pixel apart).
  const std::string continuous = DrawnPixels(KI_EXECUTE_VECTOR_CONTINUOUS);
  ASSERT_EQ(continuous.size(), rgb.size());
  EXPECT_GE(DilatedAgreement(Ink(rgb), Ink(continuous), 128, 128), 0.99);
  const std::string continuous_path = testing::TempDir() + "hidden_line_cube_sphere_continuous.png";
  WritePng(continuous, continuous_path);
  std::printf("continuous hidden-line picture: %s\n", continuous_path.c_str());
}


// Flat polygons seen orthographically, judged by shapely: every edge's
// visible part is the edge less the polygons in front of it (stacked
// squares, L-shapes over a plate, 50 random rectangles at distinct depths).
TEST_F(HiddenLineTest, FlatScenesMatchShapelysDifferenceOfTheCoveringPolygons) {
  Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  Record();
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
  using Outline = std::vector<std::pair<float, float>>;
  struct Flat {
    const char *name;
    std::vector<std::pair<float, Outline>> polys;  // depth, world x, y
  };
  const auto rect = [](float x, float y, float w, float h) {
    return Outline{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  };
  std::vector<Flat> flats;
  flats.push_back({"stacked squares", {{0.1f, rect(-3, -3, 5, 5)}, {0.5f, rect(-2.3f, -2.1f, 3.3f, 3.1f)},
                                       {0.9f, rect(-1.4f, -0.7f, 1.7f, 2.9f)}}});
  flats.push_back({"L-shapes", {{0.2f, rect(-2.9f, -2.7f, 4.97f, 4.3f)},
                                {0.6f, {{-3.3f, -1.1f}, {0.7f, -1.1f}, {0.7f, -0.2f}, {-1.9f, -0.2f}, {-1.9f, 2.9f}, {-3.3f, 2.9f}}},
                                {0.8f, {{-0.6f, -3.2f}, {3.1f, -3.2f}, {3.1f, 2.2f}, {2.2f, 2.2f}, {2.2f, -2.1f}, {-0.6f, -2.1f}}}}});
  Flat random{"50 random rectangles", {}};
  uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  for (int i = 0; i < 50; ++i) {
    const float w = 0.3f + 1.7f * next(), h = 0.3f + 1.7f * next();
    random.polys.push_back({0.02f * float((i * 37) % 50) + 0.01f, rect(-3.6f + (7 - w) * next(), -3.6f + (7 - h) * next(), w, h)});
  }
  flats.push_back(random);
  std::string rows;
  for (const Flat &flat : flats) {
    SCOPED_TRACE(flat.name);
    std::vector<KtFloat> pts;
    std::vector<KtNat32> sizes, corners;
    char buf[128];
    rows += std::string("S ") + flat.name + "\n";
    for (const auto &[depth, outline] : flat.polys) {
      std::snprintf(buf, sizeof buf, "P %.9g", double(depth));
      rows += buf;
      sizes.push_back(KtNat32(outline.size()));
      for (const auto &[x, y] : outline) {
        corners.push_back(KtNat32(pts.size() / 3));
        pts.insert(pts.end(), {x, y, depth});
        double sp[2];
        Screen(x, y, depth, sp);
        std::snprintf(buf, sizeof buf, " %.9g %.9g", sp[0], sp[1]);
        rows += buf;
      }
      rows += "\n";
    }
    Scene({Mesh(pts, sizes, corners)});
    g_pieces.clear();
    ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
    ASSERT_FALSE(g_pieces.empty());
    for (const Piece &p : g_pieces) {
      std::snprintf(buf, sizeof buf, "%c %.9g %.9g %.9g %.9g\n", (p.flags & KV_HL_HIDDEN) ? 'H' : 'V', p.a[0], p.a[1],
                    p.b[0], p.b[1]);
      rows += buf;
    }
  }
  const std::string path = testing::TempDir() + "hidden_line_flat.txt";
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(rows.c_str(), f);
  std::fclose(f);
  EXPECT_EQ(velum_test::Shell("/usr/bin/python3 " VELUM_HL_CHECK_VISIBLE " " + path), "");
}

KtPrim Line(const std::vector<KtFloat> &points, bool open = true) {
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell = Cell(KI_TYPE_FLOAT_PTR);
  cell.value.ptr = const_cast<KtFloat *>(points.data());
  KtPrim line = KiPrimitiveCreatePolyLine(KtNat32(points.size() / 3), 1, ids, &cell);
  if (line && !open) KiPrimitiveSetFlags(line, KiPrimitiveGetFlags(line) & ~KtNat32(KI_PRIM_FLAG_OPEN));
  return line;
}

// Pieces whose end points lie on the screen line through p and q, at the
// screen depth of world z.
std::vector<Piece> On(const double p[2], const double q[2], double z) {
  const KtPoint w = {0, 0, KtFloat(z)};
  KtHPoint h;
  KiViewProjectWorldToScreen(w, h);
  const double pp[2] = {p[0], p[1]}, qq[2] = {q[0], q[1]};
  const KvHLLine l = kv_hl_line(pp, qq);
  std::vector<Piece> out;
  for (const Piece &g : g_pieces)
    if (std::fabs(l.a * g.a[0] + l.b * g.a[1] + l.c) < 1e-6 && std::fabs(l.a * g.b[0] + l.b * g.b[1] + l.c) < 1e-6 &&
        std::fabs(g.z - h[2] / h[3]) < 1e-6)
      out.push_back(g);
  return out;
}

// Lines at two depths: the one behind is cut where the other crosses it,
// at the analytic crossing; colinear overlaps (a negative slope, a
// vertical) cut the edge behind at the overlap's ends; a poly-line of 4
// points has 3 edges, 4 when closed.
TEST_F(HiddenLineTest, LinesBehindAreCutAtCrossingsAndOverlapEnds) {
  Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  Record();
  struct Case {
    const char *name;
    std::vector<KtFloat> back, front;
    std::vector<double> cuts;  // world x (or y when vertical) where the back line is cut
    bool vertical;
  } cases[] = {
      {"crossing", {-2, -2, 0, 2, 2, 0}, {-2, 1, 1, 1, -2, 1}, {-0.5}, false},
      {"overlap, negative slope", {-2, 2, 0, 2, -2, 0}, {-1, 1, 1, 0.5f, -0.5f, 1}, {-1, 0.5}, false},
      {"overlap, vertical", {1, -2, 0, 1, 2, 0}, {1, -1, 1, 1, 3, 1}, {-1}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene({Line(c.back), Line(c.front)});
    g_pieces.clear();
    ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
    double p[2], q[2];
    Screen(c.back[0], c.back[1], 0, p);
    Screen(c.back[3], c.back[4], 0, q);
    std::vector<Piece> back = On(p, q, 0);
    ASSERT_EQ(back.size(), c.cuts.size() + 1);
    std::vector<double> ends;
    for (const Piece &g : back) {
      EXPECT_EQ(g.flags, KV_HL_LINE | KV_HL_SILHOUETTE | KV_HL_VISIBLE);
      for (const double *e : {g.a, g.b}) ends.push_back(e[c.vertical ? 1 : 0]);
    }
    std::sort(ends.begin(), ends.end());
    for (size_t k = 0; k < c.cuts.size(); ++k) {
      double w[2];
      Screen(c.vertical ? 1 : c.cuts[k], c.vertical ? c.cuts[k] : 0, 0, w);
      const double want = w[c.vertical ? 1 : 0];
      const auto hit = std::count_if(ends.begin(), ends.end(), [&](double e) { return std::fabs(e - want) < 1e-6; });
      EXPECT_EQ(hit, 2) << "two pieces meet at the cut " << c.cuts[k];
    }
    Screen(c.front[0], c.front[1], 1, p);
    Screen(c.front[3], c.front[4], 1, q);
    EXPECT_EQ(On(p, q, 1).size(), 1u) << "the line in front is not cut";
  }
  const std::vector<KtFloat> four = {-2, -2, 0, 2, -2, 0, 2, 2, 0, -2, 2, 0};
  for (bool open : {true, false}) {
    Scene({Line(four, open)});
    g_pieces.clear();
    ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
    EXPECT_EQ(g_pieces.size(), open ? 3u : 4u);
  }
}

// The unit cube's 8 corners scaled by h about (cx, cy, cz); its faces in
// outward order.
KtPrim Cube(float h, float cx = 0, float cy = 0, float cz = 0) {
  static const std::vector<KtNat32> sizes(6, 4),
      corners = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
  std::vector<KtFloat> p;
  for (int k = 0; k < 8; ++k)
    p.insert(p.end(), {cx + ((k == 1 || k == 2 || k == 5 || k == 6) ? h : -h), cy + ((k & 3) >= 2 ? h : -h),
                       cz + (k >= 4 ? h : -h)});
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell = Cell(KI_TYPE_FLOAT_PTR);
  cell.value.ptr = p.data();
  return KiPrimitiveCreateMesh(6, nullptr, sizes.data(), corners.data(), 1, ids, &cell);
}

// A cube seen face-on in perspective: its side faces turn away, so the
// front face's 4 edges are silhouettes; the other 8 come only as hidden
// lines, drawn whole, once their kind (creases) is processed.
TEST_F(HiddenLineTest, ACubeFaceOnGivesItsFourSilhouettes) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  Scene({Cube(1)});
  Record();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  ASSERT_EQ(g_pieces.size(), 4u);
  for (const Piece &p : g_pieces) EXPECT_EQ(p.flags & (KV_HL_SILHOUETTE | KV_HL_VISIBLE | KV_HL_HIDDEN), KV_HL_SILHOUETTE | KV_HL_VISIBLE);
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
  SetWord(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, 0x206u | 0x1000u);
  g_pieces.clear();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  int visible = 0, hidden = 0;
  for (const Piece &p : g_pieces) (p.flags & KV_HL_HIDDEN ? hidden : visible) += 1;
  EXPECT_EQ(visible, 4);
  EXPECT_EQ(hidden, 8);
}

// With world output the pieces leave as world points: a cube seen face-on
// gives its 12 edges corner to corner, and a slanted line behind it is cut
// where it passes behind the front face's sides, the cut's world point
// found in closed form from the eye at z = 10 (the line's ends lie at
// different depths, so a cut placed linearly on the screen would miss);
// the stretch between is hidden.
TEST_F(HiddenLineTest, WorldOutputSendsTheScenesOwnPoints) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  SetWord(KI_CONTROL_VECTOR_WORLD_OUTPUT, KI_TYPE_BOOLEAN, 1);
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
  SetWord(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, 0x206u | 0x1000u);
  Scene({Cube(1)});
  Record();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  ASSERT_EQ(g_pieces.size(), 12u);
  std::vector<std::vector<int>> edges, want;
  for (const Piece &p : g_pieces) {
    std::vector<int> ends;
    for (const auto &w : p.world)
      for (double x : w) {
        EXPECT_NEAR(std::fabs(x), 1, 1e-6);
        ends.push_back(x > 0 ? 1 : -1);
      }
    const bool front = ends[2] == 1 && ends[5] == 1;
    EXPECT_EQ((p.flags & KV_HL_HIDDEN) == 0, front) << "the front face's edges are the visible ones";
    if (std::lexicographical_compare(ends.begin() + 3, ends.end(), ends.begin(), ends.begin() + 3))
      std::rotate(ends.begin(), ends.begin() + 3, ends.end());
    edges.push_back(ends);
  }
  for (int a = 0; a < 8; ++a)
    for (int axis = 0; axis < 3; ++axis)
      if (!(a & (1 << axis))) {
        std::vector<int> e;
        for (int k : {a, a | (1 << axis)})
          for (int j = 0; j < 3; ++j) e.push_back(k & (1 << j) ? 1 : -1);
        want.push_back(e);
      }
  std::sort(edges.begin(), edges.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(edges, want) << "each of the cube's 12 edges once";

  const std::vector<KtFloat> line = {-3.5f, 0, -5, 3.5f, 0, -1};
  Scene({Cube(1), Line(line)});
  SetWord(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, 0x206u);
  g_pieces.clear();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  // P(u) = A + u (B - A) passes behind the side x = s (z = 1, 9 from the
  // eye) where 9 P.x = s (10 - P.z).
  const auto cut = [&](double s) {
    const double ax = line[0], az = line[2], dx = line[3] - line[0], dz = line[5] - line[2];
    return (s * (10 - az) - 9 * ax) / (9 * dx + s * dz);
  };
  const double u_left = cut(-1), u_right = cut(1);
  std::vector<std::pair<double, double>> visible, hidden;  // the line's pieces as u ranges
  for (const Piece &p : g_pieces) {
    if (std::fabs(p.world[0][1]) > 1e-6 || std::fabs(p.world[1][1]) > 1e-6) continue;  // the cube's
    double u[2];
    for (int k = 0; k < 2; ++k) {
      u[k] = (p.world[k][0] - line[0]) / (line[3] - line[0]);
      EXPECT_NEAR(p.world[k][2], line[2] + u[k] * (line[5] - line[2]), 1e-5);
    }
    (p.flags & KV_HL_HIDDEN ? hidden : visible).push_back(std::minmax(u[0], u[1]));
  }
  std::sort(visible.begin(), visible.end());
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_NEAR(visible[0].first, 0, 1e-6);
  EXPECT_NEAR(visible[0].second, u_left, 1e-5);
  EXPECT_NEAR(visible[1].first, u_right, 1e-5);
  EXPECT_NEAR(visible[1].second, 1, 1e-6);
  std::sort(hidden.begin(), hidden.end());
  ASSERT_FALSE(hidden.empty());
  EXPECT_NEAR(hidden.front().first, u_left, 1e-5);
  EXPECT_NEAR(hidden.back().second, u_right, 1e-5);
  for (size_t k = 1; k < hidden.size(); ++k) EXPECT_NEAR(hidden[k].first, hidden[k - 1].second, 1e-6);
}

// Parameters (control 0x190008) travel with the world points: a quad
// slanting away behind a cube, its parametric coordinates an affine map of
// its world x and y, keeps that map at every end of its pieces, at the
// cuts where it passes behind the cube too; the cube has none and sends
// none.
TEST_F(HiddenLineTest, ParametersFollowThePiecesWorldPoints) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  SetWord(KI_CONTROL_VECTOR_WORLD_OUTPUT, KI_TYPE_BOOLEAN, 1);
  SetWord(KI_CONTROL_VECTOR_PARAMETRIC, KI_TYPE_BOOLEAN, 1);
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
  const std::vector<KtFloat> quad = {-3, -0.5f, -3, 3, -0.5f, -1, 3, 2.5f, -1, -3, 2.5f, -3};
  const auto u_of = [](double x) { return (x + 3) / 6; };
  const auto v_of = [](double y) { return (y + 0.5) / 3; };
  std::vector<KtFloat> uv;
  for (size_t k = 0; k < quad.size(); k += 3) uv.insert(uv.end(), {KtFloat(u_of(quad[k])), KtFloat(v_of(quad[k + 1]))});
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_PARAMETRIC}, sizes[1] = {4}, corners[4] = {0, 1, 2, 3};
  KtData cells[2] = {Cell(KI_TYPE_FLOAT_PTR), Cell(KI_TYPE_FLOAT_PTR)};
  cells[0].value.ptr = const_cast<KtFloat *>(quad.data());
  cells[1].value.ptr = uv.data();
  KtPrim slab = KiPrimitiveCreateMesh(1, nullptr, sizes, corners, 2, ids, cells);
  Scene({Cube(1), slab});
  Record();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  size_t with = 0, hidden = 0;
  for (const Piece &p : g_pieces) {
    const bool on_slab = std::fabs(p.world[0][2] + 2 - p.world[0][0] / 3) < 1e-5 && p.world[0][2] < -0.9;
    EXPECT_EQ(p.parametric, on_slab);
    if (!p.parametric) continue;
    ++with;
    hidden += (p.flags & KV_HL_HIDDEN) != 0;
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(p.uv[k][0], u_of(p.world[k][0]), 1e-5);
      EXPECT_NEAR(p.uv[k][1], v_of(p.world[k][1]), 1e-5);
    }
  }
  EXPECT_EQ(with, 4u + 2u) << "the quad's bottom side cut twice where it passes behind the cube";
  EXPECT_EQ(hidden, 1u);
}

// A square reaching past the view's right side is cut there: nothing is
// drawn beyond it, and the clipped outline's side on the limit is a
// view-boundary edge (0x2 | 0x2000), drawn only when asked for.
TEST_F(HiddenLineTest, ClippingCutsAtTheViewAndMakesBoundaryEdges) {
  Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  KtData box{};
  ASSERT_EQ(KiViewParamGet(1, &box), 0u);
  const KtFloat *clip = static_cast<const KtFloat *>(box.value.ptr);
  const double x_max = clip[1];
  std::vector<KtFloat> pts;
  std::vector<KtNat32> sizes, corners;
  Square(pts, sizes, corners, 3, -1, 0);  // [3, 5] × [-1, 1]; the view ends at x = 4
  Scene({Mesh(pts, sizes, corners)});
  Record();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_EQ(g_pieces.size(), 3u) << "the left side, and the top and bottom cut at the limit";
  for (const Piece &p : g_pieces) {
    EXPECT_LE(std::max(p.a[0], p.b[0]), x_max + 1e-5);
    EXPECT_EQ(p.flags & KV_HL_LIMITS, 0u);
  }
  SetWord(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, 0x206u | KV_HL_LIMITS);
  g_pieces.clear();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  ASSERT_EQ(g_pieces.size(), 4u);
  int on_limit = 0;
  for (const Piece &p : g_pieces)
    if (p.flags & KV_HL_LIMITS) {
      ++on_limit;
      EXPECT_EQ(p.flags & (KV_HL_LIMITS | KV_HL_BORDER), KV_HL_ON_X_LIMIT | KV_HL_BORDER);
      EXPECT_NEAR(p.a[0], x_max, 1e-5);
      EXPECT_NEAR(p.b[0], x_max, 1e-5);
    }
  EXPECT_EQ(on_limit, 1);
}

// A ground plane reaching behind the eye is clipped, not left out: its
// sides are drawn inside the view, and it hides a square below it.
TEST_F(HiddenLineTest, AGroundReachingBehindTheEyeIsClippedAndHides) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  const std::vector<KtFloat> ground = {-5, -1, 30, 5, -1, 30, 5, -1, -30, -5, -1, -30};
  const std::vector<KtFloat> under = {-1, -3.5f, -5, 1, -3.5f, -5, 1, -2.5f, -5, -1, -2.5f, -5};
  KtPrim g = Mesh(ground, {4}, {0, 1, 2, 3}), u = Mesh(under, {4}, {0, 1, 2, 3});
  Scene({g, u});
  Record();
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  KtData box{};
  ASSERT_EQ(KiViewParamGet(1, &box), 0u);
  const KtFloat *clip = static_cast<const KtFloat *>(box.value.ptr);
  double lo[2], hi[2];
  Screen(-1, -3.5, -5, lo);
  Screen(1, -2.5, -5, hi);
  int ground_pieces = 0, under_pieces = 0;
  for (const Piece &p : g_pieces) {
    for (const double *e : {p.a, p.b}) {
      EXPECT_GE(e[0], clip[0] - 1e-5);
      EXPECT_LE(e[0], clip[1] + 1e-5);
      EXPECT_GE(e[1], clip[2] - 1e-5);
      EXPECT_LE(e[1], clip[3] + 1e-5);
    }
    const double mx = 0.5 * (p.a[0] + p.b[0]), my = 0.5 * (p.a[1] + p.b[1]);
    const bool of_under = mx >= std::min(lo[0], hi[0]) - 1e-6 && mx <= std::max(lo[0], hi[0]) + 1e-6 &&
                          my >= std::min(lo[1], hi[1]) - 1e-6 && my <= std::max(lo[1], hi[1]) + 1e-6;
    if (of_under) {
      ++under_pieces;
      EXPECT_TRUE(p.flags & KV_HL_HIDDEN) << "seen through the ground";
    } else {
      ++ground_pieces;
      EXPECT_TRUE(p.flags & KV_HL_VISIBLE);
    }
  }
  EXPECT_EQ(under_pieces, 4);
  EXPECT_GE(ground_pieces, 2) << "the ground's sides";
}

// The back-face band marks the edges of a polygon turned just away as
// hidden (drawn whole as hidden lines even when their kind is not
// processed) for that render only: a render from another view afterwards
// draws what it drew before, and the scene's flags are unchanged.
TEST_F(HiddenLineTest, TheBackFaceBandMarksOnlyTheRenderItRuns) {
  // A square in the plane x = 0, facing +x.
  const std::vector<KtFloat> square = {0, -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1};
  KtPrim prim = Mesh(square, {4}, {0, 1, 2, 3});
  const KtNat32 flags = KiPrimitiveGetFlags(prim);
  Scene({prim});
  Record();
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
  const auto from = [](double x, double z) {
    const KtPoint f = {KtFloat(x), 0, KtFloat(z)}, t = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, f, t, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  };
  const auto render = [] {
    g_pieces.clear();
    EXPECT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
    std::vector<std::pair<KtNat32, double>> out;
    for (const Piece &p : g_pieces) out.push_back({p.flags, p.a[0] + 3 * p.a[1] + 5 * p.b[0] + 7 * p.b[1]});
    std::sort(out.begin(), out.end());
    return out;
  };
  from(10, 0);  // facing this viewer
  const auto facing = render();
  ASSERT_EQ(facing.size(), 4u);
  for (const auto &p : facing) EXPECT_TRUE(p.first & KV_HL_VISIBLE);
  KtData band = Cell(KI_TYPE_DOUBLE);
  band.value.f64 = 0.5;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VECTOR_BACK_FACE_FACTOR, &band), 0u);
  from(-2, 10);  // turned 11° away from this one: inside the band
  SetWord(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, 0x204u);  // border edges not processed: only the band draws them
  const auto away = render();
  ASSERT_EQ(away.size(), 4u);
  for (const auto &p : away) EXPECT_EQ(p.first & (KV_HL_HIDDEN | KV_HL_VISIBLE), KV_HL_HIDDEN);
  band.value.f64 = 0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VECTOR_BACK_FACE_FACTOR, &band), 0u);
  EXPECT_TRUE(render().empty()) << "without the band the turned square is culled and marks nothing";
  SetWord(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, 0x206u);
  from(10, 0);
  EXPECT_EQ(render(), facing);
  EXPECT_EQ(KiPrimitiveGetFlags(prim), flags);
}

KtNat32 g_walk_diagnostics = 0;
void CountWalkDiagnostics(KtStatus, KtInt32 number, KtNat32 module, KtInt32, const KtData *) {
  if (number == KV_HL_MSG_WALK_LIMIT && module == KI_MODULE_VECTOR) ++g_walk_diagnostics;
}
KtStatus DrawNothing(KtNat32, KtNat32, const void *) noexcept { return 0; }  // chains of many points
std::vector<double> g_progress, g_progress_continuous;
KtNat32 g_progress_begun = 0, g_progress_ended = 0;
KtStatus RecordProgress(KtNat32 id, KtData *value) noexcept {
  if (id == ((KI_PROCESS_VECTOR << 8) | KI_PROGRESS_VECTOR_PERCENT)) g_progress.push_back(value->value.f64);
  if (id == ((KI_PROCESS_VECTOR_CONTINUOUS << 8) | KI_PROGRESS_VECTOR_PERCENT))
    g_progress_continuous.push_back(value->value.f64);
  if (id == ((KI_PROCESS_VECTOR << 8) | KI_PROGRESS_VECTOR_BEGIN)) ++g_progress_begun;
  if (id == ((KI_PROCESS_VECTOR << 8) | KI_PROGRESS_VECTOR_END)) ++g_progress_ended;
  return 0;
}

// A many-sided polygon over a grid of lines makes the visibility search
// its ring: with the walk limit at 3 the walk stops, the render reports
// 0x40000022 and diagnostic 1288 once; with the default (its edge count)
// it finishes. Progress runs through the stage boundaries.
TEST_F(HiddenLineTest, TheRingWalkLimitAndProgressAreReported) {
  Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  std::vector<KtFloat> disc;
  std::vector<KtNat32> ring;
  for (int k = 0; k < 10; ++k) {
    disc.insert(disc.end(), {KtFloat(3.5 * std::cos(0.6283 * k)), KtFloat(3.5 * std::sin(0.6283 * k)), 1});
    ring.push_back(KtNat32(k));
  }
  std::vector<KtPrim> prims = {Mesh(disc, {10}, ring)};
  for (int k = 0; k < 12; ++k) {
    const KtFloat y = -3.3f + 0.6f * KtFloat(k);
    prims.push_back(Line({-3.9f, y, 0, 3.9f, y + 0.05f, 0}));
    prims.push_back(Line({y, -3.9f, 0, y + 0.05f, 3.9f, 0}));
  }
  KtPrimRef list = nullptr;
  for (KtPrim p : prims) list = list ? KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p)) : KiPrimitiveReferenceCreate(p);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  Record();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&CountWalkDiagnostics)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&RecordProgress)), 0u);
  g_progress.clear();
  g_progress_begun = g_progress_ended = g_walk_diagnostics = 0;
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_EQ(g_walk_diagnostics, 0u);
  EXPECT_EQ(g_progress_begun, 1u);
  EXPECT_EQ(g_progress_ended, 1u);
  EXPECT_TRUE(std::is_sorted(g_progress.begin(), g_progress.end()));
  for (double d : {1.0, 10.0, 40.0, 60.0, 99.0, 100.0})
    EXPECT_NE(std::find(g_progress.begin(), g_progress.end(), d), g_progress.end()) << d;
  EXPECT_EQ(std::count_if(g_progress.begin(), g_progress.end(), [](double d) { return d < 1; }), 0);
  // Continuous: its own spans under its own process number, stages 5 and
  // 6 counting the vectors stored and chained; the mode is off after.
  g_progress.clear(), g_progress_continuous.clear();
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&DrawNothing)), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
  EXPECT_TRUE(g_progress.empty());
  EXPECT_TRUE(std::is_sorted(g_progress_continuous.begin(), g_progress_continuous.end()));
  for (double d : {1.0, 5.0, 20.0, 30.0, 49.5, 90.0, 99.0, 100.0})
    EXPECT_NE(std::find(g_progress_continuous.begin(), g_progress_continuous.end(), d), g_progress_continuous.end())
        << d;
  for (double lo : {49.5, 90.0})  // counted within stages 5 and 6: figures strictly inside their spans
    EXPECT_GT(std::count_if(g_progress_continuous.begin(), g_progress_continuous.end(),
                            [&](double d) { return d > lo && d < (lo == 49.5 ? 90.0 : 99.0); }),
              5)
        << lo;
  KtData mode = Cell(KI_TYPE_BOOLEAN);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VECTOR_CONTINUOUS, &mode), 0u);
  EXPECT_EQ(mode.value.boolean, KI_FALSE);
  SetWord(KI_CONTROL_VECTOR_WALK_LIMIT, KI_TYPE_NAT32, 3);
  EXPECT_EQ(KiExecute(KI_EXECUTE_VECTOR) & KI_STATUS_ERROR_INVALID, KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(g_walk_diagnostics, 1u);
  KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, nullptr);
  KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, nullptr);
}

// Out of memory anywhere in a cube's render: a failure status, an empty
// image (begun and ended, nothing drawn), every block given back.
TEST_F(HiddenLineTest, RunningOutOfMemorySendsAnEmptyImageAndLosesNothing) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  KtPrim cube = Cube(1, 0.3f, 0.2f, 0);
  Scene({cube});
  Record();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    g_pieces.clear();
    g_images = 0;
    const KtStatus status = run.Armed([] { return KiExecute(KI_EXECUTE_VECTOR); });
    EXPECT_EQ(g_images, 1);
    if (KI_FAILED(status)) {
      EXPECT_TRUE(g_pieces.empty());
    }
  });
  EXPECT_GE(points, 1u) << "the expansion's reference list (the render's own records are the C++ heap's)";
}

KtPrimRef RefuseExpansion(KtPrim, void *, KtContents, KtNat32) { return nullptr; }
void BoundsInView(KtPrim p, void *) {
  const KtFloat box[6] = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  KiPrimitiveSetBounds(p, box);
}
std::vector<KtNat32> g_failed_counts;
void RecordFailedPrimitives(KtStatus, KtInt32 number, KtNat32 module, KtInt32 count, const KtData *cells) {
  if (number == KV_HL_MSG_FAILED_PRIMITIVES && module == KI_MODULE_VECTOR)
    g_failed_counts.push_back(count == 1 && cells[0].type == KI_TYPE_NAT32 ? cells[0].value.n32 : ~0u);
}

// Two primitives in view that their expansion refuses (a procedural class
// that makes nothing) do not stop the render: the cube between them is
// drawn as it is alone, the render succeeds, and one diagnostic 1459
// counts the two. With nothing else in the scene an empty image is sent,
// the two still reported.
TEST_F(HiddenLineTest, PrimitivesThatFailAreCountedAndTheRestDrawn) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  Record();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&RecordFailedPrimitives)), 0u);
  g_failed_counts.clear();
  KtPrim cube = Cube(1);
  Scene({cube});
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  ASSERT_EQ(g_pieces.size(), 4u);
  EXPECT_TRUE(g_failed_counts.empty());
  const auto ends = [] {
    std::vector<std::vector<double>> out;
    for (const Piece &p : g_pieces) out.push_back({double(p.flags), p.a[0], p.a[1], p.b[0], p.b[1]});
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto alone = ends();
  KtProceduralClass *klass = KiProceduralClassCreate();
  ASSERT_NE(klass, nullptr);
  KiProceduralClassSetCallBack(klass, KI_PROCEDURAL_SLOT_EXPAND, reinterpret_cast<void *>(&RefuseExpansion));
  KiProceduralClassSetCallBack(klass, KI_PROCEDURAL_SLOT_BOUNDS, reinterpret_cast<void *>(&BoundsInView));
  KtPrim a = KiPrimitiveCreateProcedural(klass, nullptr), b = KiPrimitiveCreateProcedural(klass, nullptr);
  Scene({a, cube, b});
  g_pieces.clear();
  EXPECT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_EQ(ends(), alone);
  EXPECT_EQ(g_failed_counts, std::vector<KtNat32>{2});
  Scene({a, b});
  g_pieces.clear();
  g_images = 0;
  EXPECT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_TRUE(g_pieces.empty());
  EXPECT_EQ(g_images, 1) << "an empty image";
  EXPECT_EQ(g_failed_counts, (std::vector<KtNat32>{2, 2}));
  KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, nullptr);
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
  KiProceduralClassDestroy(klass);
}

// Visible and hidden lines of every edge kind together draw what the
// wireframe renderer draws of the same view (IoU >= 0.98 after a 1-pixel
// dilation), and the visible ones alone lie within the wireframe picture.
TEST_F(HiddenLineTest, VisibleAndHiddenLinesTogetherMatchTheWireframePicture) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  KtPrim cube, sphere;
  CubeAndSphere(cube, sphere);
  Scene({cube, sphere});
  const auto mask = [](const std::string &rgb) {
    std::vector<char> m(128 * 128);
    for (size_t i = 0; i < m.size(); ++i) m[i] = rgb.compare(3 * i, 3, "\xff\xff\xff") != 0;
    return m;
  };
  const auto dilate = [](const std::vector<char> &m) {
    std::vector<char> d(m.size());
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int u = x + dx, v = y + dy;
            if (u >= 0 && u < 128 && v >= 0 && v < 128 && m[size_t(v * 128 + u)]) d[size_t(y * 128 + x)] = 1;
          }
    return d;
  };
  const std::vector<char> wire = mask(DrawnPixels(KI_EXECUTE_WIREFRAME));
  SetWord(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, 0x1216u);  // every kind the geometry gives
  const std::vector<char> visible = mask(DrawnPixels(KI_EXECUTE_VECTOR));
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
  const std::vector<char> both = mask(DrawnPixels(KI_EXECUTE_VECTOR));
  const std::vector<char> dw = dilate(wire), db = dilate(both);
  size_t inter = 0, uni = 0, outside = 0, drawn = 0;
  for (size_t i = 0; i < dw.size(); ++i) {
    inter += dw[i] && db[i];
    uni += dw[i] || db[i];
    outside += visible[i] && !dw[i];
    drawn += visible[i];
  }
  ASSERT_GT(drawn, 300u);
  EXPECT_GE(double(inter) / double(uni), 0.98);
  EXPECT_EQ(outside, 0u) << "visible lines lie on the wireframe";
}

}  // namespace

namespace {

KtInt32 RefusePiece(KtHLDrivingEdge *) { return 0; }

// Two squares side by side as two primitives share an edge: the
// single-shot drawing draws it once for each, the continuous one once in
// all, and its pieces never overlap. A piece call-back that refuses every
// piece leaves an empty image.
TEST_F(HiddenLineTest, ContinuousModeDrawsASharedEdgeOnce) {
  Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  std::vector<KtFloat> pa, pb;
  std::vector<KtNat32> sa, sb, ca, cb;
  Square(pa, sa, ca, 0, 0, 0);
  Square(pb, sb, cb, 2, 0, 0);
  Scene({Mesh(pa, sa, ca), Mesh(pb, sb, cb)});
  Record();
  double o[2], u[2];
  Screen(0, 0, 0, o);
  Screen(1, 0, 0, u);
  const double unit = u[0] - o[0];
  auto total = [&] {
    double len = 0;
    for (const Piece &p : g_pieces) len += std::hypot(p.b[0] - p.a[0], p.b[1] - p.a[1]) / unit;
    return len;
  };
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_NEAR(total(), 16, 1e-4) << "two squares' outlines, the shared edge twice";
  g_pieces.clear();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
  EXPECT_NEAR(total(), 14, 1e-4) << "the shared edge once";
  for (size_t i = 0; i < g_pieces.size(); ++i) {
    EXPECT_EQ(g_pieces[i].flags & KV_HL_VISIBLE, KV_HL_VISIBLE);
    for (size_t j = i + 1; j < g_pieces.size(); ++j) {
      const Piece &a = g_pieces[i], &b = g_pieces[j];
      // Overlap of two pieces on one line: both of b's ends on a's line and
      // their spans along it sharing more than a point.
      const double dx = a.b[0] - a.a[0], dy = a.b[1] - a.a[1], l2 = dx * dx + dy * dy;
      auto off = [&](const double *q) { return std::fabs((q[0] - a.a[0]) * dy - (q[1] - a.a[1]) * dx) / std::sqrt(l2); };
      if (off(b.a) > 1e-6 || off(b.b) > 1e-6) continue;
      auto at = [&](const double *q) { return ((q[0] - a.a[0]) * dx + (q[1] - a.a[1]) * dy) / l2; };
      const double lo = std::fmin(at(b.a), at(b.b)), hi = std::fmax(at(b.a), at(b.b));
      EXPECT_LE(std::fmin(hi, 1.0) - std::fmax(lo, 0.0), 1e-6) << "pieces " << i << " and " << j << " overlap";
    }
  }
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_PIECE, reinterpret_cast<void *>(&RefusePiece)), 0u);
  g_pieces.clear();
  g_images = 0;
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
  EXPECT_EQ(g_images, 1);
  EXPECT_TRUE(g_pieces.empty());
}

// ---- circles in continuous mode ----

// What the drivers are sent: kind and, in screen units, a line's two ends
// or a circle's centre and radius.
struct Shape {
  KtNat32 kind;
  double a[2], b[2];  // line ends, or centre and (radius, 0)
};
std::vector<Shape> g_shapes;
KtStatus RecordShape(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  auto *rec = static_cast<const KtImagePrimitiveData *>(data);
  Shape s{kind, {}, {}};
  if ((kind & KI_DRIVER_PRIMITIVE_SHAPE) == KI_DRIVER_PRIMITIVE_POLYLINE) {
    EXPECT_EQ(count, 2u);
    const KtFloat *p = rec->screen_vertices[0], *q = rec->screen_vertices[1];
    s.a[0] = p[0] / p[3], s.a[1] = p[1] / p[3], s.b[0] = q[0] / q[3], s.b[1] = q[1] / q[3];
  } else {
    const KtFloat *c = rec->screen_vertices[0];
    s.a[0] = c[0], s.a[1] = c[1], s.b[0] = c[8];
  }
  g_shapes.push_back(s);
  return 0;
}

// Hatch lines: the application's piece call-back marks every piece a
// hatch line and sees them in the order they are fed.
struct Fed {
  KtPrim primitive;
  KtNat32 flags;
  double a[2], b[2];
};
std::vector<Fed> g_fed;
KtInt32 MarkHatch(KtHLDrivingEdge *d) {
  d->flags |= KV_HL_HATCH;
  g_fed.push_back({d->primitive, d->flags, {d->start[0] / d->start[3], d->start[1] / d->start[3]},
                   {d->end[0] / d->end[3], d->end[1] / d->end[3]}});
  return 1;
}

// A face and five hatch lines across it, all made hatch lines by the
// application: the face's outline (its edges' polygon) and the lines (no
// polygon) form two groups, each drawn whole, the groups newest first and
// each group's lines in the order they were fed, each with its edge flag;
// none is chained.
TEST_F(HiddenLineTest, HatchLinesComeOutInGroupsInTheOrderFed) {
  Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  std::vector<KtFloat> p;
  std::vector<KtNat32> sizes, corners;
  Square(p, sizes, corners, -1, -1, 0);
  KtPrim face = Mesh(p, sizes, corners);
  std::vector<KtPrim> lines;
  for (int k = 0; k < 5; ++k) {
    const KtFloat y = -0.8f + 0.4f * KtFloat(k);
    lines.push_back(Line({-0.9f, y, 0.01f, 0.9f, y + 0.05f, 0.01f}));
  }
  Scene({face, lines[0], lines[1], lines[2], lines[3], lines[4]});
  Record();
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_PIECE, reinterpret_cast<void *>(&MarkHatch)), 0u);
  g_fed.clear();
  g_flag_calls = 0;
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_PIECE, nullptr), 0u);
  ASSERT_GE(g_fed.size(), 9u);  // four sides and five lines at least
  // Every hatch line sends its edge flag, the same as the last or not.
  EXPECT_EQ(size_t(g_flag_calls), g_pieces.size());
  // The groups as the feed makes them: the pending list newest first, each
  // vector put at the front of its group (the face's, or the lines'), a
  // new group at the front of the list.
  std::vector<std::pair<std::pair<bool, KtNat32>, std::vector<Fed>>> groups;
  for (auto f = g_fed.rbegin(); f != g_fed.rend(); ++f) {
    const std::pair<bool, KtNat32> key{f->primitive == face, f->flags};
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto &x) { return x.first == key; });
    if (g == groups.end()) g = groups.insert(groups.begin(), {key, {}});
    g->second.insert(g->second.begin(), *f);
  }
  EXPECT_EQ(groups.size(), 2u);
  std::vector<Fed> want;
  for (const auto &g : groups) want.insert(want.end(), g.second.begin(), g.second.end());
  ASSERT_EQ(g_pieces.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(g_pieces[i].flags, want[i].flags) << i;
    EXPECT_NEAR(g_pieces[i].a[0], want[i].a[0], 1e-6) << i;
    EXPECT_NEAR(g_pieces[i].a[1], want[i].a[1], 1e-6) << i;
    EXPECT_NEAR(g_pieces[i].b[0], want[i].b[0], 1e-6) << i;
    EXPECT_NEAR(g_pieces[i].b[1], want[i].b[1], 1e-6) << i;
  }
}

// The application marks every piece a circle candidate and places it on
// the disk's circle, leaving the radius to the geometry.
double g_centre[2];
KtInt32 MarkCircle(KtHLDrivingEdge *d) {
  d->flags |= KV_HL_CIRCLE;
  return 1;
}
KtInt32 OnCircle(void *record) {
  auto *c = static_cast<KtHLCircleCandidate *>(record);
  c->centre[0] = KtFloat(g_centre[0]), c->centre[1] = KtFloat(g_centre[1]), c->centre[2] = c->start[2], c->centre[3] = 1;
  c->radius = -1;
  return 1;
}

class HiddenLineCircleTest : public HiddenLineTest {
 protected:
  // A 64-gon disk of radius 2 about (0.5, 0.25) in the plane z = 0,
  // counter-clockwise, seen face-on.
  void SetUp() override {
    HiddenLineTest::SetUp();
    g_shapes.clear();
    Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
    std::vector<KtFloat> p;
    std::vector<KtNat32> corners;
    for (int k = 0; k < kSides; ++k) {
      const double a = 2 * std::acos(-1.0) * k / kSides;
      p.insert(p.end(), {KtFloat(0.5 + 2 * std::cos(a)), KtFloat(0.25 + 2 * std::sin(a)), 0});
      corners.push_back(KtNat32(k));
    }
    Scene({Mesh(p, {KtNat32(kSides)}, corners)});
    Screen(0.5, 0.25, 0, g_centre);
    double edge[2];
    Screen(2.5, 0.25, 0, edge);
    radius_ = edge[0] - g_centre[0];
  }
  static void Circles() {
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_PIECE, reinterpret_cast<void *>(&MarkCircle)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_VECTOR_CIRCLE, reinterpret_cast<void *>(&OnCircle)), 0u);
  }
  static constexpr int kSides = 64;
  double radius_ = 0;
};

// Continuous mode recognises the 64 sides as one circle whose centre and
// radius are the disk's; single-shot draws the 64 sides; both ink the
// same pixels to within one (the sides stray from the circle by 0.04 px).
TEST_F(HiddenLineCircleTest, ADiskOfManySidesIsDrawnAsOneCircle) {
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordShape)), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_EQ(g_shapes.size(), size_t(kSides));
  for (const Shape &s : g_shapes) {
    EXPECT_EQ(s.kind & KI_DRIVER_PRIMITIVE_SHAPE, KI_DRIVER_PRIMITIVE_POLYLINE);
    EXPECT_NEAR(std::hypot(s.a[0] - g_centre[0], s.a[1] - g_centre[1]), radius_, 1e-5);
  }
  Circles();
  g_shapes.clear();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
  ASSERT_EQ(g_shapes.size(), 1u);
  const Shape &c = g_shapes[0];
  EXPECT_EQ(c.kind, KI_DRIVER_PRIMITIVE_CIRCLE | KI_DRIVER_PRIMITIVE_SCREEN_POINTS | KI_DRIVER_PRIMITIVE_IMAGE_POINTS);
  EXPECT_NEAR(c.a[0], g_centre[0], 1e-4);
  EXPECT_NEAR(c.a[1], g_centre[1], 1e-4);
  EXPECT_NEAR(c.b[0], radius_, 1e-4);
  EXPECT_GT(radius_, 0.2);

  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, nullptr), 0u);
  const std::string sides = DrawnPixels(KI_EXECUTE_VECTOR), circle = DrawnPixels(KI_EXECUTE_VECTOR_CONTINUOUS);
  ASSERT_EQ(sides.size(), circle.size());
  const std::vector<bool> a = Ink(sides), b = Ink(circle);
  EXPECT_GT(std::count(b.begin(), b.end(), true), 150);  // a 32-pixel circle
  EXPECT_GE(DilatedAgreement(a, b, 128, 128), 0.97);
  const std::string path = testing::TempDir() + "hidden_line_disk_continuous.png";
  WritePng(circle, path);
  std::printf("continuous hidden-line circle: %s\n", path.c_str());
}

// The render as an EPS file through "kidrvps"; its text.
std::string DrawnEps(KtNat32 execute, const std::string &path) {
  KtDriver ps = KiDriverFindFromName("kidrvps");
  EXPECT_NE(ps, nullptr);
  if (!ps) return "";
  FILE *file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  KtData f = Cell(KI_TYPE_GENERIC_PTR);
  f.value.ptr = file;
  EXPECT_EQ(KiDriverSetControl(ps, KI_CONTROL_DRIVER_FILE, &f), 0u);
  KtData on = Cell(KI_TYPE_BOOLEAN);
  on.value.n32 = KI_TRUE;
  EXPECT_EQ(KiDriverSetControl(ps, KI_CONTROL_PS_ENCAPSULATED, &on), 0u);
  EXPECT_EQ(KiDriverSet(ps), 0u);
  EXPECT_EQ(KiDriverDisplayBegin(ps), 0u);
  EXPECT_EQ(KiExecute(execute), 0u);
  EXPECT_EQ(KiDriverDisplayEnd(ps), 0u);
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  f.value.ptr = nullptr;
  EXPECT_EQ(KiDriverSetControl(ps, KI_CONTROL_DRIVER_FILE, &f), 0u);
  std::fclose(file);
  return velum_test::ReadText(path);
}

// The continuous disk through the PostScript driver, read by Ghostscript:
// the circle is one arc operator, the file is smaller than the 64 sides'
// path, the ink lies inside the declared box, and Ghostscript's raster
// inks the in-memory driver's pixels to within one. Two renders write the
// same bytes. Ghostscript's ink lies on the wireframe renderer's picture.
TEST_F(HiddenLineCircleTest, TheCircleReachesPostScriptAsAnArc) {
  ASSERT_EQ(std::system("gs --version >/dev/null 2>&1"), 0) << "Ghostscript (scripts/install-deps.sh) is needed";
  setenv("USER", "tester", 1);
  const std::string dir = testing::TempDir();
  const std::string sides = DrawnEps(KI_EXECUTE_VECTOR, dir + "hl_disk_sides.eps");
  Circles();
  const std::string eps = DrawnEps(KI_EXECUTE_VECTOR_CONTINUOUS, dir + "hl_disk.eps");
  EXPECT_EQ(DrawnEps(KI_EXECUTE_VECTOR_CONTINUOUS, dir + "hl_disk_again.eps"), eps);
  ASSERT_NE(eps.find("%%BoundingBox: 0 0 128 128\n"), std::string::npos) << eps.substr(0, 400);
  size_t arcs = 0;
  for (size_t at = eps.find(" arc\n"); at != std::string::npos; at = eps.find(" arc\n", at + 1)) ++arcs;
  EXPECT_EQ(arcs, 1u);
  EXPECT_EQ(sides.find(" arc\n"), std::string::npos);
  EXPECT_LT(eps.size(), sides.size());
  const std::string box = velum_test::ToolOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + dir + "hl_disk.eps");
  double x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  const size_t at = box.find("%%HiResBoundingBox:");
  ASSERT_NE(at, std::string::npos) << box;
  ASSERT_EQ(std::sscanf(box.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4);
  EXPECT_GT(x0, 0);
  EXPECT_GT(y0, 0);
  EXPECT_LT(x1, 128);
  EXPECT_LT(y1, 128);
  EXPECT_GT(x1 - x0, 60) << "the disk's 64-pixel width";
  const std::string ppm = dir + "hl_disk.ppm";
  EXPECT_EQ(velum_test::ToolOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dEPSCrop -sOutputFile=" + ppm +
                                   " " + dir + "hl_disk.eps"),
            "");
  const velum_test::Raster r = velum_test::ReadPpm(ppm);
  ASSERT_EQ(r.width, 128);
  ASSERT_EQ(r.height, 128);
  std::vector<bool> ghost(128 * 128);
  for (size_t i = 0; i < ghost.size(); ++i) ghost[i] = r.rgb[3 * i] < 128 || r.rgb[3 * i + 1] < 128 || r.rgb[3 * i + 2] < 128;
  const std::vector<bool> ours = Ink(DrawnPixels(KI_EXECUTE_VECTOR_CONTINUOUS));
  EXPECT_GE(DilatedAgreement(ghost, ours, 128, 128), 0.97);
  // ... and lies on the wireframe renderer's picture of the view, to a pixel.
  const std::vector<bool> wire = Ink(DrawnPixels(KI_EXECUTE_WIREFRAME));
  size_t off = 0, inked = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      if (!ghost[size_t(y * 128 + x)]) continue;
      ++inked;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int u = x + dx, v = y + dy;
          near = u >= 0 && v >= 0 && u < 128 && v < 128 && wire[size_t(v * 128 + u)];
        }
      off += !near;
    }
  EXPECT_GT(inked, 150u);
  EXPECT_EQ(off, 0u) << "of " << inked;
}

// ---- chains ----

// Every poly-line the drivers are sent, with the edge flag announced
// before it.
struct PolyDrawn {
  KtNat32 flags;
  std::vector<std::array<double, 2>> points;
};
std::vector<PolyDrawn> g_polylines_drawn;
KtStatus RecordDrawn(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  auto *rec = static_cast<const KtImagePrimitiveData *>(data);
  PolyDrawn d{g_flag, {}};
  const KtNat32 shape = kind & KI_DRIVER_PRIMITIVE_SHAPE;
  if (shape == KI_DRIVER_PRIMITIVE_CIRCLE || shape == KI_DRIVER_PRIMITIVE_ARC) {  // as 64 steps a turn
    const KtFloat *c = rec->screen_vertices[0];
    const bool arc = shape == KI_DRIVER_PRIMITIVE_ARC;
    const double two_pi = 2 * std::acos(-1.0), r = c[arc ? 12 : 8];
    double a0 = 0, a1 = two_pi;
    if (arc) {
      a0 = std::atan2(c[5] - c[1], c[4] - c[0]), a1 = std::atan2(c[9] - c[1], c[8] - c[0]);
      while (a1 <= a0) a1 += two_pi;
    }
    const int n = std::max(1, int(64 * (a1 - a0) / two_pi));
    for (int k = 0; k <= n; ++k) {
      const double a = a0 + (a1 - a0) * k / n;
      d.points.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a)});
    }
    g_polylines_drawn.push_back(d);
    return 0;
  }
  EXPECT_EQ(kind, KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_SCREEN_POINTS);
  for (KtNat32 k = 0; k < count; ++k) {
    const KtFloat *q = rec->screen_vertices[k];
    d.points.push_back({q[0] / q[3], q[1] / q[3]});
  }
  g_polylines_drawn.push_back(d);
  return 0;
}

double SegmentDistance(const std::array<double, 2> &p, const std::array<double, 2> &a, const std::array<double, 2> &b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
  const double u = l2 > 0 ? std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2, 0.0, 1.0) : 0;
  return std::hypot(a[0] + u * dx - p[0], a[1] + u * dy - p[1]);
}

// The largest distance from a point of one drawing (16 samples a side) to
// the other drawing, both ways, and each drawing's length.
struct Compared {
  double hausdorff = 0, length[2] = {0, 0};
};
Compared Compare(const std::vector<PolyDrawn> &a, const std::vector<PolyDrawn> &b) {
  Compared c;
  const std::vector<PolyDrawn> *sets[2] = {&a, &b};
  for (int s = 0; s < 2; ++s)
    for (const PolyDrawn &d : *sets[s])
      for (size_t k = 1; k < d.points.size(); ++k) {
        c.length[s] += std::hypot(d.points[k][0] - d.points[k - 1][0], d.points[k][1] - d.points[k - 1][1]);
        for (int i = 0; i <= 16; ++i) {
          const std::array<double, 2> p = {d.points[k - 1][0] + i / 16.0 * (d.points[k][0] - d.points[k - 1][0]),
                                           d.points[k - 1][1] + i / 16.0 * (d.points[k][1] - d.points[k - 1][1])};
          double nearest = 1e9;
          for (const PolyDrawn &e : *sets[1 - s])
            for (size_t j = 1; j < e.points.size(); ++j)
              nearest = std::min(nearest, SegmentDistance(p, e.points[j - 1], e.points[j]));
          c.hausdorff = std::max(c.hausdorff, nearest);
        }
      }
  return c;
}

// Two processes render the same continuous scene, parameters kept, to
// EPS: three cubes of one tag, two of them sharing a face (edges of two
// primitives on one line, whose ties the drawing must break without their
// addresses), made in the input's order in one process and in the
// opposite order in the other. The files are byte-identical, and so are
// the single-shot ones.
TEST_F(HiddenLineTest, TwoProcessesWriteTheSameEps) {
  setenv("USER", "tester", 1);
  if (const char *out = std::getenv("VELUM_HL_EPS")) {  // one of the two processes
    const bool reversed = std::getenv("VELUM_HL_REVERSED") != nullptr;
    Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
    KtPrim made[3] = {};
    for (int k = 0; k < 3; ++k) {
      const int i = reversed ? 2 - k : k;
      made[i] = i == 2 ? Cube(0.7f, 0.5f, 0.8f, -2) : Cube(1, i ? 1.f : -1.f, 0, 0);
    }
    for (KtPrim p : made)  // tags follow creation: one tag for all, so ties fall past them
      ASSERT_EQ(KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t{7})), 0u);
    Scene({made[0], made[1], made[2]});
    SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, 0x9u);
    SetWord(KI_CONTROL_VECTOR_PARAMETRIC, KI_TYPE_BOOLEAN, 1);
    DrawnEps(std::getenv("VELUM_HL_SINGLE") ? KI_EXECUTE_VECTOR : KI_EXECUTE_VECTOR_CONTINUOUS, out);
    return;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  for (const char *mode : {"", "VELUM_HL_SINGLE=1 "}) {
    std::string eps[2];
    for (int k = 0; k < 2; ++k) {
      const std::string path = testing::TempDir() + "hl_process_" + std::to_string(k) + ".eps";
      std::remove(path.c_str());
      const std::string command = std::string(mode) + "VELUM_HL_EPS=" + path + (k ? " VELUM_HL_REVERSED=1 " : " ") +
                                  self + " --gtest_filter=HiddenLineTest.TwoProcessesWriteTheSameEps >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      eps[k] = velum_test::ReadText(path);
    }
    EXPECT_GT(eps[0].size(), 1000u) << mode;
    EXPECT_NE(eps[0].find(" l\n"), std::string::npos) << eps[0].substr(0, 400);
    EXPECT_TRUE(eps[0] == eps[1]) << mode << "the two processes' files differ";
  }
}

// A cube seen corner-on and a stack of two boxes: the continuous chains
// cover the single-shot drawing exactly (the same point set, the same
// length: nothing drawn twice), in fewer poly-lines than single-shot has
// lines, the silhouettes' chains first; also keeping every piece.
TEST_F(HiddenLineTest, ChainsCoverTheSingleShotDrawingOnce) {
  Camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  const double s3 = std::sqrt(3.0), s2 = std::sqrt(2.0);
  const double e1[3] = {1 / s2, -1 / s2, 0}, e3[3] = {1 / s3, 1 / s3, 1 / s3};
  const double e2[3] = {e3[1] * e1[2] - e3[2] * e1[1], e3[2] * e1[0] - e3[0] * e1[2], e3[0] * e1[1] - e3[1] * e1[0]};
  // A box turned so that the view looks along its (1, 1, 1) diagonal.
  const auto box = [&](double x0, double y0, double z0, double x1, double y1, double z1) {
    std::vector<KtFloat> p;
    for (int k = 0; k < 8; ++k) {
      const double q[3] = {(k & 1) ^ ((k >> 1) & 1) ? x1 : x0, (k & 2) ? y1 : y0, (k & 4) ? z0 : z1};
      for (const double *e : {e1, e2, e3}) p.push_back(KtFloat(q[0] * e[0] + q[1] * e[1] + q[2] * e[2]));
    }
    // faces: back, front, bottom, top, right, left (outward order)
    return Mesh(p, std::vector<KtNat32>(6, 4), {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3});
  };
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordDrawn)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_EDGE_FLAG, reinterpret_cast<void *>(&RecordFlag)), 0u);
  struct Case {
    const char *name;
    std::vector<KtPrim> prims;
  };
  std::vector<Case> cases;
  cases.push_back({"corner-on cube", {box(-1.5, -1.5, -1.5, 1.5, 1.5, 1.5)}});
  cases.push_back({"two boxes stacked", {box(-2, -2, -1, 2, 0, 1), box(-1, 0, -0.5, 1, 1.5, 0.5)}});
  for (KtNat32 keep_all : {0u, 1u})
  for (Case &c : cases) {
    SetWord(KI_CONTROL_VECTOR_KEEP_ALL, KI_TYPE_BOOLEAN, keep_all);
    KtPrimRef list = nullptr;
    for (KtPrim p : c.prims) {
      ASSERT_NE(p, nullptr);
      list = list ? KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p)) : KiPrimitiveReferenceCreate(p);
    }
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
    g_polylines_drawn.clear();
    ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
    const std::vector<PolyDrawn> single = g_polylines_drawn;
    g_polylines_drawn.clear();
    g_flag = 0;
    ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
    const Compared k = Compare(single, g_polylines_drawn);
    EXPECT_LE(k.hausdorff, 1e-6) << c.name;
    EXPECT_GT(k.length[0], 1.0) << c.name;
    EXPECT_NEAR(k.length[1], k.length[0], 1e-5) << c.name << ": nothing drawn twice";
    EXPECT_LT(g_polylines_drawn.size(), single.size()) << c.name;
    bool others = false;
    for (const PolyDrawn &d : g_polylines_drawn) {
      if (!(d.flags & KV_HL_SILHOUETTE)) others = true;
      else EXPECT_FALSE(others) << c.name << ": a silhouette chained after other lines";
    }
  }
}

// Every refused allocation of a continuous render: one image, a failure
// reported as a failure, nothing drawn twice or off the full drawing, the
// full drawing whenever the render succeeds, within tolerance (circles
// and arcs are recorded as 64-sided outlines: 3e-4 of a 0.25 radius).
void SweepContinuousRender(double tolerance = 1e-6) {
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordDrawn)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_BEGIN, reinterpret_cast<void *>(&RecordImageBegin)), 0u);
  g_polylines_drawn.clear();
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
  const std::vector<PolyDrawn> full = g_polylines_drawn;
  ASSERT_FALSE(full.empty());
  size_t failed = 0;
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    g_polylines_drawn.clear();
    g_images = 0;
    const KtStatus status = run.Armed([] { return KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS); });
    EXPECT_EQ(g_images, 1);
    const Compared k = Compare(full, g_polylines_drawn);
    EXPECT_LE(k.length[1], k.length[0] + tolerance) << "drawn twice";
    EXPECT_LE(g_polylines_drawn.size(), full.size() + 8);
    if (!status) {
      EXPECT_LE(k.hausdorff, tolerance);
      EXPECT_NEAR(k.length[1], k.length[0], tolerance);
    } else {
      EXPECT_TRUE(KI_FAILED(status)) << status;
      ++failed;
      for (const PolyDrawn &d : g_polylines_drawn)  // what was drawn lies on the full drawing
        for (const auto &p : d.points) {
          double nearest = 1e9;
          for (const PolyDrawn &e : full)
            for (size_t j = 1; j < e.points.size(); ++j)
              nearest = std::min(nearest, SegmentDistance(p, e.points[j - 1], e.points[j]));
          EXPECT_LE(nearest, tolerance);
        }
    }
  });
  EXPECT_GE(points, 10u) << "the store's, the chains' and the arcs' records";
  EXPECT_GE(failed, 1u);
}

// A cube: the input primitive leaves every run as it came.
TEST_F(HiddenLineTest, EveryRefusedAllocationOfAContinuousRender) {
  Camera(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  KtPrim cube = Cube(1, 0.3f, 0.2f, 0);
  Scene({cube});
  const KtNat32 flags = KiPrimitiveGetFlags(cube);
  SweepContinuousRender();
  EXPECT_EQ(KiPrimitiveGetFlags(cube), flags);
}

// The disk through the circular store: a refused arc, piece or stack
// record never draws the circle twice.
TEST_F(HiddenLineCircleTest, EveryRefusedAllocationOfACircleRender) {
  Circles();
  SweepContinuousRender(4e-4);
}

}  // namespace
