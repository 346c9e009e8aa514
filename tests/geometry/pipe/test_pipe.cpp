// Pipes: what a pipe over a polygon, poly-line, mesh or group expands to
// (spheres at vertices, cylinders along edges, read back from the shapes
// they keep), pixel widths against the pinhole's closed-form projection,
// the eye plane, bounds under two views, the module's face to callers and
// the archive round trip with the data stored once, by reference.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ki/faceter.h"
#include "ki/file.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/shading_material.h"
#include "ki/pipe.h"
#include "ki/poly.h"
#include "ki/context.h"
#include "ki/thread.h"
#include "support/allocation_failure.h"
#include "support/analytic_shape.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/kva_memory.h"
#include "velum_xml_parser.h"

namespace {

using velum_test::AnalyticShape;
using velum_test::ShapeOf;
using Point = std::array<KtFloat, 3>;

constexpr KtDouble kPi = 3.14159265358979323846;

class PipeTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void TearDown() override {
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    WholeEngineTest::TearDown();
  }
  KtPrim Keep(KtPrim p) {
    EXPECT_NE(p, nullptr);
    if (p) made_.push_back(p);
    return p;
  }
  KtPrim Polygon(const std::vector<Point> &corners, bool line = false) {
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<Point *>(corners.data());
    const KtNat32 n = KtNat32(corners.size());
    return Keep(line ? KiPrimitiveCreatePolyLine(n, 1, &id, &cell) : KiPrimitiveCreatePolygon(n, 1, &id, &cell));
  }
  KtPrim Pipe(KtPrim data, KtNat32 flags, KtDouble width) {
    KtPrim pipe = Keep(KiPrimitiveCreatePipeFromMesh(data));
    SetPipe(pipe, flags, width);
    return pipe;
  }
  static void SetPipe(KtPrim pipe, KtNat32 flags, KtDouble width) {
    KtData c{};
    c.type = KI_TYPE_GENERIC_PTR;
    c.value.ptr = &flags;
    ASSERT_EQ(KiPrimitiveSetProperty(pipe, KI_PROP_PRIM_PIPE_FLAGS, &c), 0u);
    c.value.ptr = &width;
    ASSERT_EQ(KiPrimitiveSetProperty(pipe, KI_PROP_PRIM_PIPE_WIDTH, &c), 0u);
  }
  // The shapes of an expansion, its primitives destroyed.
  static std::vector<AnalyticShape> Expand(KtPrim pipe, KtNat32 *internal_and = nullptr) {
    std::vector<AnalyticShape> out;
    KtPrimRef list = KiPrimitiveExpand(pipe, nullptr, 0);
    EXPECT_NE(list, nullptr);
    KtNat32 every = ~0u;
    for (KtPrimRef n = list; n;) {
      if (n->primitive) {
        EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(n->primitive)), KI_PRIM_KIND_SURFACE);
        every &= KiPrimitiveGetInternalFlags(n->primitive) & 0x4u;
        every &= KiPrimitiveGetFlags(n->primitive) & KI_PRIM_FLAG_TEMPORARY ? ~0u : 0u;
        out.push_back(ShapeOf(n->primitive));
      }
      n = n->next;
      if (n == list) break;
    }
    if (internal_and) *internal_and = out.empty() ? 0 : every;
    KiPrimitiveReferenceDestroy(list, 1);
    return out;
  }
  static size_t CountKind(const std::vector<AnalyticShape> &shapes, KtDouble kind) {
    return size_t(std::count_if(shapes.begin(), shapes.end(), [&](const AnalyticShape &s) { return s[0] == kind; }));
  }
  static void SetView(const KtFloat eye[3], KtNat32 size, KtDouble fov) {
    const KtFloat to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    KtFloat from[3] = {eye[0], eye[1], eye[2]};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, fov), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, size, size, 1.0), 0u);
  }
  std::vector<KtPrim> made_;
};

const std::vector<Point> kTriangle = {Point{0, 0, 0}, Point{2, 0, 0}, Point{0, 3, 0}};

// Flags 0x3 and width 2: a sphere of radius 1 at each corner and a cylinder
// of radius 1 along each side, from the edge list the pipe gave the data or,
// for data without one, from the polygon's corner ring; a poly-line's edges
// are its two segments.
TEST_F(PipeTest, TriangleGivesSpheresAndCylindersOfHalfTheWidth) {
  struct Case {
    const char *what;
    bool line, direct;
    size_t cylinders;
  };
  for (const Case &k : {Case{"polygon", false, false, 3}, Case{"polygon without edges", false, true, 3},
                        Case{"poly-line", true, false, 2}}) {
    SCOPED_TRACE(k.what);
    KtPrim data = Polygon(kTriangle, k.line);
    KtPrim pipe;
    if (k.direct) {
      pipe = Keep(KiPrimitiveCreateProcedural(KvProceduralClassFind(KI_PIPE_CLASS_NAME), data));
      SetPipe(pipe, 0x3, 2.0);
    } else {
      pipe = Pipe(data, 0x3, 2.0);
    }
    EXPECT_NE(KiPrimitiveGetFlags(pipe) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL, 0u);
    KtNat32 marks = 0;
    const std::vector<AnalyticShape> shapes = Expand(pipe, &marks);
    EXPECT_EQ(marks, 0x4u) << "every surface temporary, with internal flag 0x4";
    std::set<std::array<KtDouble, 3>> centres, want;
    std::set<std::set<std::array<KtDouble, 3>>> sides;
    for (const AnalyticShape &s : shapes) {
      EXPECT_EQ(s[7], 1.0);
      EXPECT_EQ(s[8], 1.0);
      if (s[0] == KI_IMP_SURF_SPHERE) centres.insert({s[1], s[2], s[3]});
      if (s[0] == KI_IMP_SURF_CYLINDER) sides.insert({{s[1], s[2], s[3]}, {s[4], s[5], s[6]}});
    }
    for (const Point &p : kTriangle) want.insert({p[0], p[1], p[2]});
    EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_SPHERE), 3u);
    EXPECT_EQ(centres, want);
    EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_CYLINDER), k.cylinders);
    EXPECT_EQ(sides.size(), k.cylinders);
    EXPECT_EQ(sides.count({{0, 0, 0}, {2, 0, 0}}), 1u);
    EXPECT_EQ(sides.count({{0, 0, 0}, {0, 3, 0}}), k.line ? 0u : 1u) << "a line does not close";
  }
}

// In a render list a pipe's surfaces stand as one leaf each, marked as
// made by a procedural expansion.
TEST_F(PipeTest, RenderListsHoldThePipesSurfaces) {
  KtPrim pipe = Pipe(Polygon(kTriangle), 0x3, 2.0);
  KtPrimRef input = KiPrimitiveReferenceCreate(pipe);
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  KtPrimRef render = KiRenderPrimitiveListGet();
  ASSERT_NE(render, nullptr);
  size_t surfaces = 0;
  for (KtPrimRef n = render; n;) {
    KtPrim leaf = n->primitive;
    if (leaf && KI_PRIM_KIND(KiPrimitiveGetFlags(leaf)) == KI_PRIM_KIND_INSTANCE) {
      KtData c{};
      KiPrimitiveGetProperty(leaf, KI_PROP_PRIM_PREFS, &c);
      const KtPrimRef members = c.value.ptr ? *static_cast<KtPrimRef *>(c.value.ptr) : nullptr;
      leaf = members ? members->primitive : nullptr;
    }
    if (leaf && KI_PRIM_KIND(KiPrimitiveGetFlags(leaf)) == KI_PRIM_KIND_SURFACE) {
      ++surfaces;
      EXPECT_EQ(KiPrimitiveGetInternalFlags(leaf) & 0x4u, 0x4u);
    }
    n = n->next;
    if (n == render) break;
  }
  EXPECT_EQ(surfaces, 6u);
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);
}

// Out of memory anywhere in an expansion: no expansion, and every surface
// made before is given back.
TEST_F(PipeTest, EveryAllocationFailureGivesThePipeUp) {
  KtPrim pipe = Pipe(Polygon(kTriangle), 0x3, 2.0);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtPrimRef r = nullptr;
    size_t made = 0;
    run.Armed([&] {
      r = KiPrimitiveExpand(pipe, nullptr, 0);
      for (KtPrimRef n = r; n;) {
        made += n->primitive != nullptr;
        n = n->next;
        if (n == r) break;
      }
      return made == 6 ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    EXPECT_TRUE(made == 0 || made == 6) << "point " << run.point();
    KiPrimitiveReferenceDestroy(r, 1);
  });
  EXPECT_GT(points, 6u) << "at least one record per surface";
}

// Bit 0x1 alone gives the cylinders, 0x2 alone the spheres; no bit, or
// only bits without a meaning, give an expansion of nothing.
TEST_F(PipeTest, FlagsChooseWhatIsMade) {
  KtPrim data = Polygon(kTriangle);
  struct Case {
    KtNat32 flags;
    size_t spheres, cylinders;
  };
  for (const Case &k : {Case{0x1, 0, 3}, Case{0x2, 3, 0}, Case{0x0, 0, 0}, Case{0x8, 0, 0}, Case{0xF0, 0, 0}}) {
    SCOPED_TRACE(k.flags);
    const std::vector<AnalyticShape> shapes = Expand(Pipe(data, k.flags, 2.0));
    EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_SPHERE), k.spheres);
    EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_CYLINDER), k.cylinders);
    EXPECT_EQ(shapes.size(), k.spheres + k.cylinders);
  }
}

// A group of two triangles: its members get edges and the pipe is the
// union of theirs.
TEST_F(PipeTest, GroupGivesTheUnionOfItsMembers) {
  KtPrim members[] = {Polygon(kTriangle), Polygon({Point{5, 0, 0}, Point{6, 0, 0}, Point{5, 1, 0}})};
  KtPrimRef list = KiPrimitiveListCreate(2, members);
  KtPrim group = Keep(KiPrimitiveCreateGroup(list));
  KiPrimitiveReferenceDestroy(list, 0);
  KtPrim pipe = Pipe(group, 0x3, 0.5);
  for (KtPrim m : members) {
    KtData c{};
    EXPECT_EQ(KiPrimitiveGetProperty(m, KI_PROP_PRIM_EDGES, &c), 0u);
    EXPECT_NE(c.value.ptr ? *static_cast<void **>(c.value.ptr) : nullptr, nullptr) << "the member has edges";
  }
  const std::vector<AnalyticShape> shapes = Expand(pipe);
  EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_SPHERE), 6u);
  EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_CYLINDER), 6u);
  for (const AnalyticShape &s : shapes) EXPECT_EQ(s[7], 0.25);
}

// Width in pixels: under a 60° pinhole on a square image, each sphere's
// radius r at depth d projects to r (n / 2) / (d tan 30°) pixels, which must
// be half the width within 1 % at seeded points all over the view.
TEST_F(PipeTest, PixelWidthsProjectToHalfTheWidth) {
  const KtFloat eye[3] = {0, 0, 10};
  constexpr KtNat32 kSize = 400;
  SetView(eye, kSize, 60.0);
  std::mt19937 random(77);
  std::uniform_real_distribution<KtFloat> across(-2.5f, 2.5f), deep(-6.0f, 4.0f);
  std::vector<Point> points;
  for (int i = 0; i < 24; ++i) points.push_back({across(random), across(random), deep(random)});
  KtPrim pipe = Pipe(Polygon(points), 0x2 | 0x4, 6.0);
  const std::vector<AnalyticShape> shapes = Expand(pipe);
  ASSERT_EQ(shapes.size(), points.size());
  const KtDouble focal = (kSize / 2.0) / std::tan(30.0 * kPi / 180.0);
  for (const AnalyticShape &s : shapes) {
    const KtDouble depth = eye[2] - s[3];
    EXPECT_NEAR(s[7] * focal / depth, 3.0, 0.03) << "at (" << s[1] << ", " << s[2] << ", " << s[3] << ")";
  }
}

// A corner on the eye plane has radius 0 in pixel mode: no sphere there,
// and the two sides meeting it are cones closing to a point at it.
TEST_F(PipeTest, ACornerOnTheEyePlaneHasNoRadius) {
  const KtFloat eye[3] = {0, 0, 10};
  SetView(eye, 200, 60.0);
  const std::vector<Point> corners = {Point{0, 0, 0}, Point{1, 0, 0}, Point{3, 0, 10}};
  const std::vector<AnalyticShape> shapes = Expand(Pipe(Polygon(corners), 0x7, 4.0));
  EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_SPHERE), 2u);
  EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_CONE), 2u);
  EXPECT_EQ(CountKind(shapes, KI_IMP_SURF_CYLINDER), 1u);
  for (const AnalyticShape &s : shapes) {
    if (s[0] == KI_IMP_SURF_SPHERE) {
      EXPECT_NE(s[3], 10.0);
    }
    if (s[0] != KI_IMP_SURF_CONE) continue;
    const bool first_on_plane = s[3] == 10.0;
    EXPECT_NE(first_on_plane, s[6] == 10.0);
    EXPECT_EQ(first_on_plane ? s[7] : s[8], 0.0);
    EXPECT_GT(first_on_plane ? s[8] : s[7], 0.0);
  }
}

// The data's box widened by the pixel radius at each of its corners: a
// view four times as far gives four times the margin, and the margin is
// the closed-form radius at the farthest corner.
TEST_F(PipeTest, BoundsFollowTheView) {
  KtPrim data = Polygon({Point{-1, -1, 0}, Point{1, -1, 0}, Point{1, 1, 0}, Point{-1, 1, 0}});
  KtPrim pipe = Pipe(data, 0x7, 10.0);
  KtFloat box[2][6];
  const KtDouble focal = 100.0 / std::tan(30.0 * kPi / 180.0);
  const KtFloat near_eye[3] = {0, 0, 10}, far_eye[3] = {0, 0, 40};
  SetView(near_eye, 200, 60.0);
  ASSERT_EQ(KiPrimitiveGetBounds(pipe, box[0]), 0u);
  SetView(far_eye, 200, 60.0);
  ASSERT_EQ(KiPrimitiveGetBounds(pipe, box[1]), 0u);
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(v);
    const KtDouble depth = v ? 40 : 10, margin = 5.0 * depth / focal;
    EXPECT_NEAR(box[v][1], 1 + margin, 0.01 * margin);
    EXPECT_NEAR(box[v][0], -1 - margin, 0.01 * margin);
    EXPECT_NEAR(box[v][5], margin, 0.01 * margin);
  }
  EXPECT_NEAR((box[1][1] - 1) / (box[0][1] - 1), 4.0, 0.04);
  KtFloat own[6];
  ASSERT_EQ(KiPrimitiveGetBounds(data, own), 0u);
  EXPECT_EQ(own[1], 1.0f) << "the data's box is left alone";
}

// The module's entry words, its controls with their defaults and their
// use as the properties' defaults, and its one call-back.
TEST_F(PipeTest, ModuleControlsPropertiesAndCallBack) {
  KtData c{};
  struct Word {
    KtNat32 query, value;
  };
  for (const Word &w : {Word{4, KI_MODULE_PIPE}, Word{13, 0x08038301u}, Word{15, 0x4F26DC3Au}, Word{16, 1}}) {
    c = KtData{};
    ASSERT_EQ(KiEntryPipe(w.query, &c), 0u);
    EXPECT_EQ(c.value.n32, w.value) << "query " << w.query;
  }
  ASSERT_EQ(KiEntryPipe(6, &c), 0u);
  EXPECT_STREQ(c.value.str, "kipipe");
  ASSERT_EQ(KiControlGet(KI_CONTROL_PIPE_WIDTH, &c), 0u);
  EXPECT_EQ(c.value.f64, 1.0);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PIPE_FLAGS, &c), 0u);
  EXPECT_EQ(c.value.n32, 15u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PIPE_MATERIAL, &c), 0u);
  EXPECT_EQ(c.value.ptr, nullptr);
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_PIPE, 5), &c), KI_STATUS_FAIL);

  // A pipe without the two properties reads the module's values, as they change.
  KtPrim plain = Keep(KiPrimitiveCreatePipeFromMesh(Polygon(kTriangle)));
  c = KtData{};
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = 3.0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PIPE_WIDTH, &c), 0u);
  KtData p{};
  ASSERT_EQ(KiPrimitiveGetProperty(plain, KI_PROP_PRIM_PIPE_WIDTH, &p), 0u);
  ASSERT_NE(p.value.ptr, nullptr);
  EXPECT_EQ(*static_cast<KtDouble *>(p.value.ptr), 3.0);
  c.type = KI_TYPE_BITFIELD;
  c.value.n32 = 0x2;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PIPE_FLAGS, &c), 0u);
  const std::vector<AnalyticShape> shapes = Expand(plain);
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0][7], 1.5);
  // A pipe laid out with them takes the module's values when made.
  KtPrim laid = Keep(KiPrimitiveCreatePipeFromMesh(Polygon(kTriangle)));
  const KtNat32 ids[] = {KI_PROP_PRIM_PIPE_WIDTH, KI_PROP_PRIM_PIPE_FLAGS};
  ASSERT_EQ(KiPrimitiveSetContents(laid, KiContentsUnion(KiPrimitiveGetContents(laid), 2, ids)), 0u);
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = 8.0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PIPE_WIDTH, &c), 0u);
  ASSERT_EQ(KiPrimitiveGetProperty(laid, KI_PROP_PRIM_PIPE_WIDTH, &p), 0u);
  EXPECT_EQ(*static_cast<KtDouble *>(p.value.ptr), 3.0) << "its own copy";

  using Create = KtPrim (*)(KtPrim);
  auto create = reinterpret_cast<Create>(KiCallBackGet(KI_CALL_BACK_PIPE_CREATE_FROM_MESH));
  EXPECT_EQ(create, &KiPrimitiveCreatePipeFromMesh);
  EXPECT_EQ(create(nullptr), nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_PIPE_CREATE_FROM_MESH, reinterpret_cast<void *>(create)),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCallBackGet(KI_ID(KI_MODULE_PIPE, 0x401)), nullptr);
}

// The surfaces take the module's default material, or the pipe's own
// when it has one, the module's refinement (levels 2 to 2, flatness and
// aspect ratio 0), and the pipe's sidedness and shadow settings.
TEST_F(PipeTest, SurfacesTakeMaterialRefinementAndSettings) {
  KtData r{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_PIPE_REFINEMENT, &r), 0u);
  auto *refinement = static_cast<KtFacetRefinement *>(r.value.ptr);
  ASSERT_NE(refinement, nullptr);
  struct Criterion {
    KtNat32 n;
    KtDouble value;
  };
  for (const Criterion &k : {Criterion{KI_FACET_CRITERION_MIN_LEVEL, 2}, Criterion{KI_FACET_CRITERION_MAX_LEVEL, 2},
                             Criterion{KI_FACET_CRITERION_FLATNESS, 0}, Criterion{KI_FACET_CRITERION_ASPECT_RATIO, 0}}) {
    KtData v{};
    ASSERT_EQ(KiFacetRefinementGetCriterion(refinement, k.n, &v), 0u);
    EXPECT_EQ(v.type == KI_TYPE_NAT32 ? KtDouble(v.value.n32) : v.value.f64, k.value) << "criterion " << k.n;
  }
  KtMaterial fallback = KiMaterialCreate(), own = KiMaterialCreate();
  ASSERT_NE(fallback, nullptr);
  ASSERT_NE(own, nullptr);
  KtData c{};
  c.type = KI_TYPE_GENERIC_PTR;
  c.value.ptr = fallback;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PIPE_MATERIAL, &c), 0u);
  KtPrim pipe = Pipe(Polygon(kTriangle), 0x3, 1.0);
  ASSERT_EQ(KiPrimitiveSetSidedness(pipe, 1), 0u);
  ASSERT_EQ(KiPrimitiveSetShadowCast(pipe, 0), 0u);
  for (KtMaterial want : {fallback, own}) {
    if (want == own) {
      ASSERT_EQ(KiPrimitiveSetMaterial(pipe, own), 0u);
    }
    KtPrimRef list = KiPrimitiveExpand(pipe, nullptr, 0);
    size_t seen = 0;
    for (KtPrimRef n = list; n;) {
      ASSERT_NE(n->primitive, nullptr);
      EXPECT_EQ(KiPrimitiveGetMaterial(n->primitive), want);
      KtData held{};
      ASSERT_EQ(KiPrimitiveGetProperty(n->primitive, KI_PROP_PRIM_FACET_REFINEMENT, &held), 0u);
      EXPECT_EQ(held.value.ptr ? *static_cast<void **>(held.value.ptr) : nullptr, refinement);
      EXPECT_EQ(KiPrimitiveGetSidedness(n->primitive), 1);
      EXPECT_EQ(KiPrimitiveGetShadowCast(n->primitive), 0);
      EXPECT_EQ(KiPrimitiveGetShadowReceive(n->primitive), 1);
      ++seen;
      n = n->next;
      if (n == list) break;
    }
    EXPECT_EQ(seen, 6u);
    KiPrimitiveReferenceDestroy(list, 1);
  }
  c.value.ptr = nullptr;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PIPE_MATERIAL, &c), 0u);
  KiMaterialDestroy(fallback);
  KiMaterialDecrementReferenceCount(own);
}

// A scene of a mesh and a pipe over it, written as one list: read back,
// the pipe's data is the mesh read back (stored once, by reference), and
// it expands as the original did, in both archive forms.
TEST_F(PipeTest, ArchiveKeepsTheDataByReference) {
  KtPrim mesh = Polygon(kTriangle);
  KtPrim pipe = Pipe(mesh, 0x3, 2.0);
  KtPrim both[] = {mesh, pipe};
  KtPrimRef scene = KiPrimitiveListCreate(2, both);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE, scene, xml);
    if (xml) {
      EXPECT_NE(bytes.find("KV:PROCEDURAL_PIPE"), std::string::npos);
    }
    _KtKVAObject back{};
    ASSERT_EQ(velum_test::KvaRead(bytes, xml, &back), 0u);
    auto list = static_cast<KtPrimRef>(back.object);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, list);
    KtPrim mesh_back = list->primitive, pipe_back = list->next->primitive;
    if (KI_PRIM_KIND(KiPrimitiveGetFlags(mesh_back)) == KI_PRIM_KIND_PROCEDURAL) std::swap(mesh_back, pipe_back);
    EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(pipe_back)), KI_PRIM_KIND_PROCEDURAL);
    KtData c{};
    ASSERT_EQ(KiPrimitiveGetProperty(pipe_back, KI_PROP_PRIM_PROCDATA, &c), 0u);
    ASSERT_NE(c.value.ptr, nullptr);
    EXPECT_EQ(*static_cast<KtPrim *>(c.value.ptr), mesh_back);
    std::vector<AnalyticShape> before = Expand(pipe), after = Expand(pipe_back);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(KiPrimitiveDestroy(pipe_back), 0u);
    EXPECT_EQ(KiPrimitiveDestroy(mesh_back), 0u);
    KiPrimitiveReferenceDestroy(list, 0);
  }
  KiPrimitiveReferenceDestroy(scene, 0);
}

// The same in a legacy object stream: the mesh, then the pipe, whose data
// is written by reference and so reads back as the mesh read before it.
TEST_F(PipeTest, StreamKeepsTheDataByReference) {
  KtPrim mesh = Polygon(kTriangle);
  KtPrim pipe = Pipe(mesh, 0x3, 2.0);
  KtData cell{};
  cell.type = KI_TYPE_ENUM;
  cell.value.n32 = KI_IOMGR_MODE_LEGACY;
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_MODE, &cell), 0u);
  velum_test::ScratchFolder folder;
  const std::string path = folder / "pipe.obj";
  FILE *out = KiFileOpen(path.c_str(), KI_FILE_WRITE);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(KiObjectOpen(out, KI_OBJECT_OPEN_WRITE), 0u);
  EXPECT_EQ(KiPrimitiveWrite(mesh, out), 0u);
  EXPECT_EQ(KiPrimitiveWrite(pipe, out), 0u);
  EXPECT_EQ(KiObjectClose(out), 0u);
  KiFileClose(out);
  FILE *in = KiFileOpen(path.c_str(), KI_FILE_READ);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(KiObjectOpen(in, KI_OBJECT_OPEN_READ), 0u);
  KtPrim mesh_back = Keep(KiPrimitiveRead(in));
  KtPrim pipe_back = Keep(KiPrimitiveRead(in));
  KiObjectClose(in);
  KiFileClose(in);
  ASSERT_NE(pipe_back, nullptr);
  KtData c{};
  ASSERT_EQ(KiPrimitiveGetProperty(pipe_back, KI_PROP_PRIM_PROCDATA, &c), 0u);
  ASSERT_NE(c.value.ptr, nullptr);
  EXPECT_EQ(*static_cast<KtPrim *>(c.value.ptr), mesh_back);
  std::vector<AnalyticShape> before = Expand(pipe), after = Expand(pipe_back);
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

// A render thread expands a pipe in its own current view: a quarter of the
// pixels there gives four times the radius, and the main thread's view is
// left as it was.
class PipeThreads : public PipeTest {};

struct InOwnView {
  KtPrim pipe;
  KtNat32 pixels;
  std::vector<AnalyticShape> shapes;
};

void *ExpandInOwnView(void *argument) {
  auto *w = static_cast<InOwnView *>(argument);
  if (KiContextCopy() != 0) return nullptr;  // as a render worker starts: copies of the main thread's records
  if (KiViewSetResolution(KiViewGet(), w->pixels, w->pixels, 1.0) == 0) {
    KtPrimRef list = KiPrimitiveExpand(w->pipe, nullptr, 0);
    for (KtPrimRef n = list; n;) {
      if (n->primitive) w->shapes.push_back(ShapeOf(n->primitive));
      n = n->next;
      if (n == list) break;
    }
    KiPrimitiveReferenceDestroy(list, 1);
  }
  KiContextDestroy();
  return nullptr;
}

TEST_F(PipeThreads, TheCallingThreadsViewSetsTheRadius) {
  const KtFloat eye[3] = {0, 0, 10};
  SetView(eye, 400, 60.0);
  KtPrim pipe = Pipe(Polygon(kTriangle), 0x6, 4.0);
  InOwnView work{pipe, 100, {}};
  KtThread t = KiThreadCreate(ExpandInOwnView, &work, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiThreadJoin(t, nullptr), 0u);
  const std::vector<AnalyticShape> here = Expand(pipe);
  ASSERT_EQ(work.shapes.size(), 3u);
  ASSERT_EQ(here.size(), 3u);
  for (size_t i = 0; i < here.size(); ++i) EXPECT_NEAR(work.shapes[i][7], 4 * here[i][7], 1e-9 * here[i][7]);
  const KtDouble focal = 200.0 / std::tan(30.0 * kPi / 180.0);
  EXPECT_NEAR(here[0][7] * focal / 10.0, 2.0, 0.02) << "this thread's own view";
}

}  // namespace
