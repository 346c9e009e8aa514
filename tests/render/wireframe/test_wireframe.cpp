// The wireframe renderer on a recording driver: a cube drawn as projected
// segments when wholly inside the view and through clipped paths across
// its edge, open outlines, bounding boxes by depth, nested instances, and
// the module's entry and controls.
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/view.h"
#include "ki/wireframe.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"

namespace {

// Renders small scenes and judges them by the segments and begin calls that reach the driver.
// SetUp installs the recorders as driver call-backs and empties the globals they fill; a test then
// sets the camera, makes a primitive the scene and executes the render, which calls the recorders
// back. The recorders are plain functions, so they pass their results through globals shared by
// the tests. KiExecute does not empty these, so a test that renders again must clear g_segments if
// the earlier render drew something.
struct Segment {
  float a[4], b[4];
};
std::vector<Segment> g_segments;
int g_begins = 0, g_images = 0;

// data is read as an array of pointers whose second entry leads to two more, one for each end of
// the segment. The floats are copied out, so a Segment stays readable whatever becomes of the
// driver's memory.
KtStatus RecordPrimitive(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  EXPECT_EQ(kind, 1028u);
  EXPECT_EQ(count, 2u);
  auto *words = static_cast<void *const *>(data);
  auto *pair = static_cast<float *const *>(words[1]);
  Segment s;
  for (int i = 0; i < 4; ++i) s.a[i] = pair[0][i], s.b[i] = pair[1][i];
  g_segments.push_back(s);
  return 0;
}
KtStatus RecordBegin(KtNat32) noexcept {
  ++g_begins;
  return 0;
}
KtStatus RecordImageBegin(KtNat32, KtNat32, KtNat32, KtNat32) noexcept {
  ++g_images;
  return 0;
}

class WireframeTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g_segments.clear();
    g_begins = g_images = 0;
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordPrimitive)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_PRIMITIVE_BEGIN, reinterpret_cast<void *>(&RecordBegin)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_BEGIN, reinterpret_cast<void *>(&RecordImageBegin)), 0u);
  }
  // A pinhole camera at distance d on +z looking at the origin.
  static void Camera(float d) {
    // ASSERT_* leaves only the function it stands in, so a failed step here marks the test as
    // failed but does not stop it.
    const KtPoint from = {0, 0, d}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 64, 64, 1.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  // A unit cube (side 2) of six quads.
  static KtPrim Cube() {
    static const KtFloat p[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    static const KtNat32 sizes[6] = {4, 4, 4, 4, 4, 4};
    // Six runs of four corner numbers, one for each entry of sizes, each counter-clockwise seen
    // from outside: 4, 5, 6, 7 is the face at z = 1, its normal along +z.
    static const KtNat32 faces[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(&p[0][0]);
    return KiPrimitiveCreateMesh(6, nullptr, const_cast<KtNat32 *>(sizes), const_cast<KtNat32 *>(faces), 1, ids, &cell);
  }
  // Cube returns a value and so cannot use ASSERT_*; a mesh that could not be made is caught here
  // instead.
  static void Scene(KtPrim prim) {
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveReferenceCreate(prim)), 0u);
  }
  static void Set(KtNat32 id, KtNat32 type, KtInt32 value) {
    KtData d{};
    d.type = type;
    d.value.i32 = value;
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
};

// Faces are drawn one by one without sharing edges: 6 faces of 4 edges give 24 segments, so each
// of the cube's 12 edges appears twice.
TEST_F(WireframeTest, ACubeInsideTheViewIsTwentyFourProjectedSegments) {
  Camera(10);
  Scene(Cube());
  ASSERT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  EXPECT_EQ(g_images, 1);
  ASSERT_EQ(g_segments.size(), 24u);
  EXPECT_EQ(g_begins, 6) << "one chain per face";
  // Each projected point is a cube corner's screen point.
  for (const Segment &s : g_segments)
    for (const float *q : {s.a, s.b}) {
      bool corner = false;
      for (int k = 0; k < 8 && !corner; ++k) {
        // The three bits of k choose the signs of x, y and z: k = 5 gives (1, -1, 1).
        const KtPoint w = {k & 1 ? 1.f : -1.f, k & 2 ? 1.f : -1.f, k & 4 ? 1.f : -1.f};
        KtHPoint h;
        KiViewProjectWorldToScreen(w, h);
        // All four homogeneous components must be equal with no tolerance, so the renderer has to
        // hand over undivided points that agree exactly with KiViewProjectWorldToScreen.
        corner = h[0] == q[0] && h[1] == q[1] && h[2] == q[2] && h[3] == q[3];
      }
      EXPECT_TRUE(corner);
    }
}

TEST_F(WireframeTest, ACubeAcrossTheViewEdgeGoesThroughClippedPaths) {
  // With a view angle of 45 degrees, the half-width seen at the near face, 1.5 away, is 1.5 *
  // tan(22.5) = 0.62, less than the corners' 1. At the far face, 3.5 away, it is 1.45, so those
  // corners are inside and the edges between cross the border.
  Camera(2.5f);  // the near corners lie outside the view
  Scene(Cube());
  ASSERT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  ASSERT_FALSE(g_segments.empty());
  EXPECT_EQ(g_begins, 0) << "paths, not chains of the driver";
  for (const Segment &s : g_segments)
    for (const float *q : {s.a, s.b})
      for (int i = 0; i < 2; ++i) {
        // Dividing by the fourth component gives the screen position, where the view spans 0 to 1
        // in x and y. The margin allows for rounding where a segment was cut.
        EXPECT_GE(q[i] / q[3], -1e-4f);
        EXPECT_LE(q[i] / q[3], 1 + 1e-4f);
      }
}

TEST_F(WireframeTest, AnOpenOutlineHasNoClosingSegment) {
  Camera(10);
  KtPrim cube = Cube();
  // The open flag is added to the flags already there, as a plain set would drop them. Each of the
  // 6 quads then loses its closing edge: 6 * 3 = 18.
  ASSERT_EQ(KiPrimitiveSetFlags(cube, KiPrimitiveGetFlags(cube) | KI_PRIM_FLAG_OPEN), 0u);
  Scene(cube);
  ASSERT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  EXPECT_EQ(g_segments.size(), 18u);
}

TEST_F(WireframeTest, DepthAndBoundsChooseWhatIsDrawn) {
  Camera(10);
  Scene(Cube());
  Set(KI_CONTROL_WIREFRAME_DEPTH, KI_TYPE_INT32, 0);
  ASSERT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  EXPECT_TRUE(g_segments.empty()) << "depth 0 without bounds draws nothing";
  EXPECT_EQ(g_images, 1);
  Set(KI_CONTROL_WIREFRAME_DRAW_BOUNDS, KI_TYPE_BOOLEAN, 1);
  ASSERT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  // Each of a box's 8 corners has 3 edges, an odd number, and one unbroken path allows only two
  // such corners. Three edges must be run over twice to settle the other six: 12 + 3 = 15.
  EXPECT_EQ(g_segments.size(), 15u) << "one path along the box's twelve edges";
  g_segments.clear();
  // Bounds are still on from the step above, so at -1, the default depth, the box replaces the
  // outlines: both together would give 15 + 24 = 39.
  Set(KI_CONTROL_WIREFRAME_DEPTH, KI_TYPE_INT32, -1);
  ASSERT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  EXPECT_EQ(g_segments.size(), 15u) << "every primitive its box";
}

// A square whose edges carry the flags 0x2, 0, 16 and 0x80: only the
// first and third qualify and are drawn, not the outline; an open
// poly-line has no closing segment.
TEST_F(WireframeTest, FlaggedEdgesAndPolyLines) {
  Camera(10);
  const KtFloat corners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  // The keys only name vertices for the builder: a polygon refers to a vertex by the same pointer
  // value it was added under, and nothing lives at these addresses.
  uintptr_t keys[4] = {1, 2, 3, 4};
  ASSERT_EQ(KiPrimitiveBeginPolygonal(0), 0u);
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  for (int k = 0; k < 4; ++k) ASSERT_EQ(KiPolygonalAddNewVertex(reinterpret_cast<void *>(keys[k]), corners[k], nullptr), 0u);
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  for (uintptr_t k : keys) ASSERT_EQ(KiPolygonalAddVertexRef(reinterpret_cast<void *>(k)), 0u);
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  ASSERT_EQ(KiPolygonalBeginEdges(), 0u);
  ASSERT_EQ(KiPolygonalEndEdges(), 0u);
  KtPrim square = KiPrimitiveEndPolygonal();
  ASSERT_NE(square, nullptr);
  KtData edges{};
  ASSERT_EQ(KiPrimitiveGetProperty(square, KI_PROP_PRIM_EDGES, &edges), 0u);
  // The property answers with the address of the slot that holds the first edge, not the edge
  // itself, hence the extra dereference. KI_PROP_EDGE_NEXT is read in the same way.
  ASSERT_NE(*static_cast<void **>(edges.value.ptr), nullptr) << "the builder made the edges";
  ASSERT_EQ(KiPrimitiveSetFlags(square, KiPrimitiveGetFlags(square) | KI_PRIM_FLAG_EDGES), 0u);
  // The builder flags every outline edge 0x2; give them 0x2, 0, 16 and 0x80.
  const KtNat32 flags[4] = {0x2u, 0, 16u, 0x80u};
  void *first = *static_cast<void **>(edges.value.ptr), *e = first;
  for (KtNat32 f : flags) {
    KtNat32 bits = f;
    KtData value{};
    value.type = KI_TYPE_GENERIC_PTR;
    value.value.ptr = &bits;
    ASSERT_EQ(KiEdgeSetProperty(square, static_cast<KtEdge>(e), KI_PROP_EDGE_FLAGS, &value), 0u);
    KtData next{};
    ASSERT_EQ(KiEdgeGetProperty(square, static_cast<KtEdge>(e), KI_PROP_EDGE_NEXT, &next), 0u);
    ASSERT_NE(next.value.ptr, nullptr);
    e = *static_cast<void **>(next.value.ptr);
  }
  EXPECT_EQ(e, first) << "a ring of four";
  Scene(square);
  ASSERT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  EXPECT_EQ(g_segments.size(), 2u) << "the two flagged edges only";

  g_segments.clear();
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&corners[0][0]);
  // The same four corners now make one line of 4 - 1 = 3 segments.
  KtPrim line = KiPrimitiveCreatePolyLine(4, 1, ids, &cell);
  ASSERT_NE(line, nullptr);
  Scene(line);
  ASSERT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  EXPECT_EQ(g_segments.size(), 3u);
}

// An edge ring that never comes back to its first edge: the walk stops
// after as many steps as the primitive has edges and the render answers
// the fault, drawing what it had.
TEST_F(WireframeTest, ABrokenEdgeRingEndsTheWalk) {
  Camera(10);
  const KtFloat corners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  uintptr_t keys[4] = {1, 2, 3, 4};
  ASSERT_EQ(KiPrimitiveBeginPolygonal(0), 0u);
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  for (int k = 0; k < 4; ++k) ASSERT_EQ(KiPolygonalAddNewVertex(reinterpret_cast<void *>(keys[k]), corners[k], nullptr), 0u);
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  for (uintptr_t k : keys) ASSERT_EQ(KiPolygonalAddVertexRef(reinterpret_cast<void *>(k)), 0u);
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  ASSERT_EQ(KiPolygonalBeginEdges(), 0u);
  ASSERT_EQ(KiPolygonalEndEdges(), 0u);
  KtPrim square = KiPrimitiveEndPolygonal();
  ASSERT_NE(square, nullptr);
  ASSERT_EQ(KiPrimitiveSetFlags(square, KiPrimitiveGetFlags(square) | KI_PRIM_FLAG_EDGES), 0u);
  KtData edges{};
  ASSERT_EQ(KiPrimitiveGetProperty(square, KI_PROP_PRIM_EDGES, &edges), 0u);
  // The edges are noted while the ring is whole, because once it is broken the last no longer
  // leads back to the first.
  void *ring[4];
  ring[0] = *static_cast<void **>(edges.value.ptr);
  for (int k = 1; k < 4; ++k) {
    KtData next{};
    ASSERT_EQ(KiEdgeGetProperty(square, static_cast<KtEdge>(ring[k - 1]), KI_PROP_EDGE_NEXT, &next), 0u);
    ring[k] = *static_cast<void **>(next.value.ptr);
  }
  void *second = ring[1];
  KtData value{};
  value.type = KI_TYPE_GENERIC_PTR;
  value.value.ptr = &second;
  // The walk now goes 1, 2, 3, 4, 2, 3, 4 and so on without meeting edge 1 again, so a test for
  // the first edge alone would loop for ever.
  ASSERT_EQ(KiEdgeSetProperty(square, static_cast<KtEdge>(ring[3]), KI_PROP_EDGE_NEXT, &value), 0u);  // 4 -> 2
  Scene(square);
  EXPECT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), KI_STATUS_BAD_ARGUMENT);
  EXPECT_LE(g_segments.size(), 4u) << "at most a step for each edge";
  value.value.ptr = &ring[0];  // mended, for the scene's release
  ASSERT_EQ(KiEdgeSetProperty(square, static_cast<KtEdge>(ring[3]), KI_PROP_EDGE_NEXT, &value), 0u);
}

// Instances nested in one another: expansion opens 64 levels at the most,
// so a nest of 64 still reaches its cube, and one of 65 stops at the
// innermost instance with warning 1189 and draws nothing.
TEST_F(WireframeTest, ExpansionOpensSixtyFourLevelsAtTheMost) {
  Camera(10);
  struct Case {
    int levels;
    size_t segments, warnings;
  } cases[] = {{64, 24, 0}, {65, 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.levels);
    // nest[0] is the cube and nest[k] an instance of nest[k - 1], so the last entry is the
    // outermost and levels counts the instances to open.
    std::vector<KtPrim> nest{Cube()};
    for (int k = 0; k < c.levels; ++k) {
      KtPrimRef member = KiPrimitiveReferenceCreate(nest.back());
      nest.push_back(KiPrimitiveCreateInstance(member));
      KiPrimitiveReferenceDestroy(member, 0);
      ASSERT_NE(nest.back(), nullptr);
    }
    KtPrimRef list = KiPrimitiveReferenceCreate(nest.back());
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
    g_segments.clear();
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
    EXPECT_EQ(g_segments.size(), c.segments);
    const auto deep = recorder.With(1189);
    ASSERT_EQ(deep.size(), c.warnings);
    for (const auto &d : deep) {
      EXPECT_EQ(d.module, 10u);
      EXPECT_EQ(d.status & KI_SEVERITY_WARNING, KI_SEVERITY_WARNING);
      ASSERT_EQ(d.cells.size(), 1u);
      EXPECT_EQ(d.cells[0].type, KI_TYPE_GENERIC_PTR);
      EXPECT_NE(d.cells[0].value.ptr, nullptr) << "the expansion's copy, gone with it";
    }
    // The engine lets go of the list before its node is destroyed, and the nest is taken down from
    // the outermost in, so that no instance outlives what it refers to.
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    for (auto p = nest.rbegin(); p != nest.rend(); ++p) EXPECT_EQ(KiPrimitiveDestroy(*p), 0u);
  }
}

TEST_F(WireframeTest, EntryAndControls) {
  KtData a{};
  KiEntryWireframe(KI_QUERY_ID, &a);
  EXPECT_EQ(a.value.n32, 10u);
  KiEntryWireframe(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kirenwir");
  struct Row {
    KtNat32 id, type;
    KtInt32 value;
  } rows[] = {{KI_CONTROL_WIREFRAME_DRAW_BOUNDS, KI_TYPE_BOOLEAN, 0},
              {KI_CONTROL_WIREFRAME_DEPTH, KI_TYPE_INT32, -1},
              {KI_CONTROL_WIREFRAME_ALL_EDGES, KI_TYPE_BOOLEAN, 0}};
  // These are the values before any Set. DepthAndBoundsChooseWhatIsDrawn changes two of them, so
  // the rows hold only if each test starts with fresh controls.
  for (const Row &r : rows) {
    KtData d{};
    ASSERT_EQ(KiControlGet(r.id, &d), 0u);
    EXPECT_EQ(d.type, r.type);
    EXPECT_EQ(d.value.i32, r.value);
  }
  KtData d{};
  EXPECT_EQ(KiControlGet(0xA0004u, &d), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiExecute(0xA0002u), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
