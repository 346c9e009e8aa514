// Rays for shaders and points in polygons: the four traces through a
// recording shade call-back (kind, weight, events, what the pushed
// environment undoes), transparency compositing worked out by hand, the
// medium of a refracted ray under the solid inside test, parallel and
// perspective pixel rays against the view's own projection, and the
// crossing test against a table made offline (data/crossing_table.txt, by
// data/make_crossing_table.py: plain Python doubles, even-odd rule, 10^4 random
// points kept 1e-3 away from every edge of two convex and two concave
// polygons of both windings).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "kishader/rays_fixture.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/shading_material.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_rays.h"
#include "ki/shading_vertex.h"

namespace {

using kishader_test::EventsSeen;
using kishader_test::g_events;

// What the recording shade call-back saw and does.
struct Traced {
  int calls = 0;
  KtInt32 kind = -1, sample_type = -1;
  KtDouble weight = -1;
  const void *data = nullptr;
  const KtFloat *direction = nullptr;
  KtMaterial medium = nullptr;
  KtNat32 footprint = 99;
  KtFloat colour[3] = {1, 1, 1};  // what the ray sees
  KtFloat alpha = 1;              // what the traced surface leaves in "alpha"
};
Traced g_traced;

KtInt32 Shade(KtFloat *out, KtInt32 kind, const KtFloat *origin, const KtFloat *direction, KtDouble weight) {
  const void *data = origin;
  KtShaderGlobals *g = KiShaderGetGlobals();
  auto *c = static_cast<KtShadingModuleContext *>(g->owner);
  ++g_traced.calls;
  g_traced.kind = kind, g_traced.sample_type = g->sample_type, g_traced.weight = weight;
  g_traced.data = data, g_traced.direction = direction, g_traced.medium = g->material_inside;
  g_traced.footprint = c->texture_sampling_word;
  // The traced surface's shading scribbles over the globals.
  g->Co[0] = g->Co[1] = g->Co[2] = 99.0f;
  g->To[0] = 7.0f;
  g->alpha = g_traced.alpha;
  g->ray_length = 42.0f;
  std::memcpy(out, g_traced.colour, sizeof g_traced.colour);
  return 0x40u;
}

using kishader_test::Set3;

class RayTraceTest : public kishader_test::RaysTest {
 protected:
  void SetUp() override {
    RaysTest::SetUp();
    g_traced = Traced{};
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, reinterpret_cast<void *>(&Shade)), 0u);
    module = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    module->texture_sampling_word = 1;
  }
  KtShadingModuleContext *module = nullptr;
};

// Each trace: its kind, its two events with the ray record, the weight as
// given, the eye footprint off for the trace, and every global the traced
// surface changed put back.
TEST_F(RayTraceTest, TheThreeTracesAnnounceTheirKindAndUndoWhatTheSurfaceLeft) {
  using Trace = KtStatus (*)(KtFloat *, const KtFloat *, void *, KtDouble);
  const struct {
    const char *name;
    Trace trace;
    KtInt32 kind;
    KtNat32 begin, end;
  } rows[] = {
      {"plain", KiRayTrace, KI_RAY_KIND_PLAIN, KI_SHADING_EVENT_SECONDARY_BEGIN, KI_SHADING_EVENT_SECONDARY_END},
      {"reflected", KiRayTraceReflected, KI_RAY_KIND_REFLECTED, KI_SHADING_EVENT_REFLECTED_BEGIN,
       KI_SHADING_EVENT_REFLECTED_END},
      {"refracted", KiRayTraceRefracted, KI_RAY_KIND_REFRACTED, KI_SHADING_EVENT_REFRACTED_BEGIN,
       KI_SHADING_EVENT_REFRACTED_END},
  };
  for (const auto &r : rows) {
    g_events.clear();
    g_traced.calls = 0;
    Set3(g->Co, 0.1f, 0.2f, 0.3f);
    g->sample_type = KI_RAY_KIND_EYE;
    const KtFloat direction[3] = {0, 0, -1};
    int data = 0;
    KtFloat seen[3] = {-1, -1, -1};
    Set3(g_traced.colour, 0.5f, 0.25f, 0.125f);
    EXPECT_EQ(r.trace(seen, direction, &data, 0.625), 0x40u) << r.name << ": the trace's status";
    EXPECT_EQ(g_traced.calls, 1) << r.name;
    EXPECT_EQ(g_traced.kind, r.kind) << r.name;
    EXPECT_EQ(g_traced.sample_type, r.kind) << r.name << ": the kind is the sample type while traced";
    EXPECT_EQ(g_traced.weight, 0.625) << r.name;
    EXPECT_EQ(g_traced.data, &data) << r.name;
    EXPECT_EQ(g_traced.footprint, 0u) << r.name << ": no eye footprint for traced surfaces";
    EXPECT_EQ(module->texture_sampling_word, 1u) << r.name;
    EXPECT_EQ(seen[0], 0.5f) << r.name;
    EXPECT_EQ(seen[2], 0.125f) << r.name;
    EXPECT_EQ(g->Co[1], 0.2f) << r.name << ": the environment was popped";
    EXPECT_EQ(g->sample_type, KI_RAY_KIND_EYE) << r.name;
    ASSERT_EQ(EventsSeen(), (std::vector<KtNat32>{r.begin, r.end})) << r.name;
    EXPECT_EQ(g_events[0].ray.data, &data) << r.name;
    EXPECT_EQ(g_events[0].ray.direction, direction) << r.name;
    EXPECT_EQ(g_events[1].data, nullptr) << r.name;
  }
}

// Without a ray tracer the module's own shade answers black and 0.
TEST_F(RayTraceTest, WithoutARayTracerARayIsBlack) {
  auto connect = reinterpret_cast<KtStatus (*)()>(KiCallBackGet(KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER));
  ASSERT_NE(connect, nullptr);
  ASSERT_EQ(connect(), 0u);
  const KtFloat direction[3] = {1, 0, 0};
  KtFloat seen[3] = {1, 1, 1};
  EXPECT_EQ(KiRayTraceReflected(seen, direction, nullptr, 1.0), 0u);
  EXPECT_EQ(seen[0] + seen[1] + seen[2], 0.0f);
}

// Transparency rays as one table: the weight, what is added to or put in
// "Co", the new alpha, and which events are signalled.
TEST_F(RayTraceTest, ATransparencyRayCompositesWhatItSees) {
  const struct {
    const char *name;
    KtFloat alpha, To, traced_alpha;
    bool support_plane;
    KtInt32 sample_type;
    int calls;
    KtDouble weight;
    KtInt32 kind;
    KtFloat Co, new_alpha;  // Co starts at 0.25 in every channel; the ray sees white
    bool events;
  } rows[] = {
      {"opaque: nothing traced", 1.0f, 0.0f, 0.5f, false, 5, 0, -1, -1, 0.25f, 1.0f, false},
      {"half covering, half transmitting", 0.5f, 0.5f, 0.4f, false, 5, 1, 0.75, 3, 0.25f + 1.0f, 0.25f + 0.75f * 0.4f, true},
      {"covering glass", 1.0f, 0.5f, 0.2f, false, 5, 1, 0.5, 3, 0.25f + 0.5f, 0.5f + 0.5f * 0.2f, true},
      {"uncovered: Co is what is seen", 0.0f, 0.0f, 0.6f, false, 5, 1, 1.0, 3, 1.0f, 0.6f, true},
      {"support plane of an eye sample", 0.5f, 0.5f, 0.4f, true, 5, 1, 0.75, 3, 1.25f, 0.25f + 0.75f * 0.4f, false},
      {"support plane of a reflected ray", 0.5f, 0.5f, 0.4f, true, 1, 1, 0.75, 1, 1.25f, 0.25f + 0.75f * 0.4f, false},
  };
  for (const auto &r : rows) {
    g_events.clear();
    g_traced.calls = 0;
    g_traced.alpha = r.traced_alpha;
    Set3(g_traced.colour, 1, 1, 1);
    Set3(g->Co, 0.25f, 0.25f, 0.25f);
    Set3(g->To, r.To, r.To, r.To);
    g->alpha = r.alpha;
    g->support_plane = r.support_plane;
    g->sample_type = r.sample_type;
    g->ray_length = 3.0f;
    const KtFloat direction[3] = {0, 1, 0};
    KtFloat out[3] = {-1, -1, -1};
    const KtStatus status = KiRayTraceAlpha(out, direction, nullptr);
    EXPECT_EQ(status, r.calls ? 0x40u : 0u) << r.name;
    ASSERT_EQ(g_traced.calls, r.calls) << r.name;
    if (r.calls) {
      EXPECT_DOUBLE_EQ(g_traced.weight, r.weight) << r.name;
      EXPECT_EQ(g_traced.kind, r.kind) << r.name;
      EXPECT_EQ(g->ray_length, 42.0f) << r.name << ": the traced path length is kept";
      EXPECT_EQ(g->To[0], r.To) << r.name << ": the rest of the environment is back";
    }
    EXPECT_FLOAT_EQ(g->Co[0], r.Co) << r.name;
    EXPECT_FLOAT_EQ(out[2], r.Co) << r.name << ": out is the new Co";
    EXPECT_FLOAT_EQ(g->alpha, r.new_alpha) << r.name;
    const std::vector<KtNat32> events =
        r.events ? std::vector<KtNat32>{KI_SHADING_EVENT_ALPHA_BEGIN, KI_SHADING_EVENT_ALPHA_END} : std::vector<KtNat32>{};
    EXPECT_EQ(EventsSeen(), events) << r.name;
  }
}

// With the solid inside test on, a refracted ray travels in the material
// shaded, or, leaving a solid, in the nearest enclosing medium that
// differs; the medium is put back afterwards. Off, the medium is left be.
TEST_F(RayTraceTest, ARefractedRayTravelsInTheMediumTheSolidTestFinds) {
  KtMaterial glass = KiMaterialCreate(), water = KiMaterialCreate();
  ASSERT_NE(glass, nullptr);
  ASSERT_NE(water, nullptr);
  const KtFloat direction[3] = {0, 0, 1};
  KtFloat seen[3];
  KtData on{};
  on.type = KI_TYPE_ENUM;
  on.value.n32 = 1;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SOLID_INSIDE_TEST, &on), 0u);

  g->material = glass;
  g->material_inside = water;
  g->inside_solid = 0;
  KiRayTraceRefracted(seen, direction, nullptr, 1.0);
  EXPECT_EQ(g_traced.medium, glass) << "entering: the material shaded";
  EXPECT_EQ(g->material_inside, water) << "put back";

  // Leaving the glass: the enclosing levels are the pushed copies.
  g->material_inside = water;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->material_inside = glass;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->inside_solid = 1;
  KiRayTraceRefracted(seen, direction, nullptr, 1.0);
  EXPECT_EQ(g_traced.medium, water) << "the nearest level whose medium is not the glass";
  EXPECT_EQ(g->material_inside, glass);
  ASSERT_EQ(KiShaderPopEnvironment(), 0u);
  g->material_inside = glass;
  g->inside_solid = 1;
  ASSERT_EQ(KiShaderPopEnvironment(), 0u);
  g->material_inside = glass;
  g->inside_solid = 1;
  KiRayTraceRefracted(seen, direction, nullptr, 1.0);
  EXPECT_EQ(g_traced.medium, nullptr) << "no enclosing level: no medium";

  on.value.n32 = 0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SOLID_INSIDE_TEST, &on), 0u);
  KiRayTraceRefracted(seen, direction, nullptr, 1.0);
  EXPECT_EQ(g_traced.medium, glass) << "the test off: the medium is not followed";
  g->material = nullptr;
  g->material_inside = nullptr;
  KiMaterialDestroy(glass);
  KiMaterialDestroy(water);
}

// ---- pixel rays ----

class PixelRayTest : public kishader_test::RaysTest {
 protected:
  void View(KtEnum projection) {
    view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint from = {1, 2, 10}, to = {1.5f, 2, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, from, to, up, projection, projection == 2 ? 50.0 : 6.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view, 40, 30, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  }
  void TearDown() override {
    KiShadingTerminateImage();
    KiViewSet(nullptr);
    if (view) KiViewDestroy(view);
    RaysTest::TearDown();
  }
  static std::vector<double> Param(KtNat32 kind, int n) {
    KtData cell{};
    EXPECT_EQ(KiViewParamGet(kind, &cell), 0u);
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
      out.push_back(cell.type == KI_TYPE_DOUBLE_PTR ? static_cast<const KtDouble *>(cell.value.ptr)[i]
                                                    : static_cast<const KtFloat *>(cell.value.ptr)[i]);
    return out;
  }
  static std::vector<double> Screen(const KtFloat p[3]) {
    KtFloat s[4];
    EXPECT_EQ(KiViewProjectWorldToScreen(p, s), 0u);
    return {s[0] / s[3], s[1] / s[3]};
  }
  // An eye sample of a null primitive at pixel (xs, ys): only the pixel ray runs.
  void EyeSampleAt(KtFloat xs, KtFloat ys) {
    g->xs = std::bit_cast<KtNat32>(xs);
    g->ys = std::bit_cast<KtNat32>(ys);
    KiEyeVertexShade(nullptr, nullptr, 1, 0.0, 0.0);
  }
  KtView view = nullptr;
};

// A parallel view: the first pixel's ray starts at the window's first
// pixel centre one unit back along the view direction (the set-up's base),
// the next pixel's one step further; both project onto their pixel centres.
TEST_F(PixelRayTest, ParallelRaysStartAtTheirPixelsAlongTheViewDirection) {
  View(KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  const auto x_edge = Param(28, 6), corner = Param(27, 3), direction = Param(19, 3);
  EyeSampleAt(0.0f, 0.0f);
  const std::vector<float> first(g->E, g->E + 3);
  for (int i = 0; i < 3; ++i) {
    const double base = corner[i] - direction[i] + x_edge[i] * 0.5 / 40 + x_edge[3 + i] * 0.5 / 30;
    EXPECT_NEAR(first[i], base, 1e-5) << i;
    EXPECT_NEAR(g->unitI[i], direction[i], 1e-6) << i;
  }
  EXPECT_EQ(g->modI, 1e20f) << "no primitive: no hit distance";
  EyeSampleAt(1.0f, 0.0f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->E[i] - first[i], x_edge[i] / 40, 1e-5) << "one pixel step, " << i;
  // Against the view's own projection: both origins lie on their pixel centres.
  const KtFloat c0[3] = {KtFloat(corner[0]), KtFloat(corner[1]), KtFloat(corner[2])};
  const KtFloat cx[3] = {KtFloat(corner[0] + x_edge[0]), KtFloat(corner[1] + x_edge[1]), KtFloat(corner[2] + x_edge[2])};
  const KtFloat cy[3] = {KtFloat(corner[0] + x_edge[3]), KtFloat(corner[1] + x_edge[4]), KtFloat(corner[2] + x_edge[5])};
  const auto s0 = Screen(c0), sx = Screen(cx), sy = Screen(cy), s_next = Screen(g->E), s_first = Screen(first.data());
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(s_first[k], s0[k] + (sx[k] - s0[k]) * 0.5 / 40 + (sy[k] - s0[k]) * 0.5 / 30, 1e-5) << k;
    EXPECT_NEAR(s_next[k], s0[k] + (sx[k] - s0[k]) * 1.5 / 40 + (sy[k] - s0[k]) * 0.5 / 30, 1e-5) << k;
  }
  // A negative pixel position comes from the image point (xi, yi).
  g->xi = std::bit_cast<KtNat32>(0.5f);
  g->yi = std::bit_cast<KtNat32>(0.25f);
  EyeSampleAt(-1.0f, -1.0f);
  EXPECT_EQ(std::bit_cast<KtFloat>(g->xs), 20.0f);
  EXPECT_EQ(std::bit_cast<KtFloat>(g->ys), 7.5f);
}

// A perspective view: rays leave the eye, towards the vertex's world point
// (with its distance), or through the image point (xi, yi).
TEST_F(PixelRayTest, PerspectiveRaysLeaveTheEye) {
  View(KI_VIEW_PROJECTION_PERSPECTIVE);
  KtPrim p = Polygon({{1, 2, 3}, {2, 2, 3}, {1, 3, 3}});
  ASSERT_EQ(KiShadingInitialisePolygon(p, FirstPolygon(p)), 0u);
  KiEyeVertexShade(p, Vertices(p)[0], 0, 0.0, 0.0);
  EXPECT_NEAR(g->modI, 7.0f, 1e-6) << "the eye at (1, 2, 10), the vertex at (1, 2, 3)";
  EXPECT_NEAR(g->unitI[2], -1.0f, 1e-6);
  EXPECT_NEAR(g->unitI[0], 0.0f, 1e-6);

  g->xi = std::bit_cast<KtNat32>(0.25f);
  g->yi = std::bit_cast<KtNat32>(0.75f);
  KiEyeVertexShade(nullptr, nullptr, 1, 0.0, 0.0);
  EXPECT_EQ(g->modI, 1e20f);
  const auto eye = Param(4, 3), x_edge = Param(14, 6), corner = Param(15, 3);
  KtFloat along[3], window[3];
  for (int i = 0; i < 3; ++i) {
    along[i] = KtFloat(eye[i] + 4.0 * g->unitI[i]);
    window[i] = KtFloat(corner[i] + 0.25 * x_edge[i] + 0.75 * x_edge[3 + i]);
  }
  const auto s_ray = Screen(along), s_window = Screen(window);
  EXPECT_NEAR(s_ray[0], s_window[0], 1e-5) << "the ray passes through the image point";
  EXPECT_NEAR(s_ray[1], s_window[1], 1e-5);
  EXPECT_NEAR(std::hypot(g->unitI[0], g->unitI[1], g->unitI[2]), 1.0, 1e-6);
}

// ---- points in polygons ----

struct TablePolygon {
  std::vector<float> corners;  // x, y pairs
  std::vector<std::array<float, 3>> points;  // x, y, inside
};

std::vector<TablePolygon> ReadTable() {
  std::ifstream in(std::string(VELUM_KISHADER_DATA) + "/crossing_table.txt");
  std::vector<TablePolygon> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string kind;
    row >> kind;
    if (kind == "polygon") {
      int n = 0;
      row >> n;
      out.emplace_back();
      out.back().corners.resize(2 * n);
      for (float &v : out.back().corners) row >> v;
    } else if (kind == "point" && !out.empty()) {
      std::array<float, 3> p{};
      row >> p[0] >> p[1] >> p[2];
      out.back().points.push_back(p);
    }
  }
  return out;
}

// A ring of shade contexts at screen offsets (Xo, Yo), with vertex records
// when records is given.
KtSCref OffsetRing(const std::vector<float> &xy, const std::vector<KtVert> &records = {}) {
  KtSCref first = nullptr, last = nullptr;
  for (size_t i = 0; i < xy.size() / 2; ++i) {
    KtSCref r = KiShadeContextReferenceCreate();
    KtShadeContext c = KiShadeContextCreate();
    c->Xo = xy[2 * i], c->Yo = xy[2 * i + 1];
    if (!records.empty()) c->vert = records[i];
    r->shade = c;
    if (last) last->next = r;
    else first = r;
    last = r;
  }
  last->next = first;
  return first;
}

class PointInPolygonTest : public kishader_test::RaysTest {};

// Every point of the table, as screen offsets among the corners' offsets
// and as a world point in a geometry polygon in the z = 0 plane (whose
// normal makes the test run on y across and x along the scan line).
TEST_F(PointInPolygonTest, CrossingsAgreeWithTheTableForConvexAndConcavePolygons) {
  const std::vector<TablePolygon> table = ReadTable();
  ASSERT_EQ(table.size(), 4u);
  size_t points = 0, insides = 0;
  for (size_t k = 0; k < table.size(); ++k) {
    const TablePolygon &t = table[k];
    KtSCref ring = OffsetRing(t.corners);
    std::vector<std::vector<float>> world;
    for (size_t i = 0; i < t.corners.size() / 2; ++i) world.push_back({t.corners[2 * i], t.corners[2 * i + 1], 0});
    KtPrim p = Polygon(world);
    const KtFloat up[3] = {0, 0, 1};
    KtShadeContext sample = KiShadeContextCreate();
    int wrong_offset = 0, wrong_world = 0;
    for (const auto &pt : t.points) {
      sample->Xo = pt[0], sample->Yo = pt[1];
      const int expected = pt[2] != 0.0f ? 1 : 0;
      if (KiShadeContextPointInOffsetPolygon(sample, ring) != expected && ++wrong_offset <= 3)
        ADD_FAILURE() << "polygon " << k << ", offset form, point " << pt[0] << ", " << pt[1];
      const KtFloat w[3] = {pt[0], pt[1], 0.0f};
      KtVert refs[4];
      KtFloat h[2], l[2], r[2];
      if (KvPointWeightPolygon(w, p, FirstPolygon(p), up, refs, h, l, r) != expected && ++wrong_world <= 3)
        ADD_FAILURE() << "polygon " << k << ", world form, point " << pt[0] << ", " << pt[1];
      insides += expected;
    }
    EXPECT_EQ(wrong_offset, 0) << "polygon " << k;
    EXPECT_EQ(wrong_world, 0) << "polygon " << k;
    points += t.points.size();
    KiShadeContextDestroy(sample);
    KiShadeContextPolygonDestroy(ring);
  }
  EXPECT_EQ(points, 10000u);
  EXPECT_GT(insides, 2000u);
  EXPECT_LT(insides, 8000u);
}

// The half-open rules at the edges of a unit square, and a polygon flat on
// the scan line.
TEST_F(PointInPolygonTest, SamplesOnEdgesFollowTheHalfOpenRules) {
  const struct {
    const char *name;
    std::vector<float> corners;
    float x, y;
    int inside;
  } rows[] = {
      {"on the left edge", {0, 0, 1, 0, 1, 1, 0, 1}, 0.0f, 0.5f, 1},
      {"on the right edge", {0, 0, 1, 0, 1, 1, 0, 1}, 1.0f, 0.5f, 0},
      {"on the bottom edge", {0, 0, 1, 0, 1, 1, 0, 1}, 0.5f, 0.0f, 1},
      {"on the top edge", {0, 0, 1, 0, 1, 1, 0, 1}, 0.5f, 1.0f, 0},
      {"every corner on the scan line", {0, 0.5f, 1, 0.5f, 2, 0.5f}, 0.5f, 0.5f, 0},
  };
  KtShadeContext sample = KiShadeContextCreate();
  for (const auto &r : rows) {
    KtSCref ring = OffsetRing(r.corners);
    sample->Xo = r.x, sample->Yo = r.y;
    EXPECT_EQ(KiShadeContextPointInOffsetPolygon(sample, ring), r.inside) << r.name;
    KiShadeContextPolygonDestroy(ring);
  }
  EXPECT_EQ(KiShadeContextPointInOffsetPolygon(sample, nullptr), 0) << "no ring";
  EXPECT_EQ(KiShadeContextPointInOffsetPolygon(nullptr, nullptr), 0);
  KiShadeContextDestroy(sample);

  // A point on a vertical edge: that edge is its left edge, with all the
  // weight; there is no right edge.
  KtPrim p = Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  const std::vector<KtVert> v = Vertices(p);
  const KtFloat on_right[3] = {1.0f, 0.25f, 0.0f};
  KtVert refs[4];
  KtFloat h[2], l[2], r[2];
  EXPECT_EQ(KvPointWeightPolygon(on_right, p, FirstPolygon(p), nullptr, refs, h, l, r), 0);
  EXPECT_EQ(refs[0], v[1]) << "the edge from (1, 0) to (1, 1) is the left edge";
  EXPECT_EQ(refs[1], v[2]);
  EXPECT_EQ(h[0], 1.0f);
  EXPECT_EQ(h[1], 0.0f);
  EXPECT_FLOAT_EQ(l[0], 0.75f);
  EXPECT_FLOAT_EQ(l[1], 0.25f);
  EXPECT_EQ(refs[2], v[0]) << "no right edge: the first corner";
}

// Inside a concave polygon the four corner weights sum to 1 and give the
// sample back by interpolating the corners' points; the offset form
// interpolates the sample's vertex record so (and leaves it alone outside).
TEST_F(PointInPolygonTest, CornerWeightsGiveTheSampleBack) {
  const std::vector<std::vector<float>> world = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {2, 1, 0}, {0, 3, 0}};
  KtPrim p = Polygon(world, {{KI_PROP_VERT_NORMAL, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}}});
  const std::vector<KtVert> v = Vertices(p);
  const KtFloat up[3] = {0, 0, 1};
  const KtFloat samples[][3] = {{0.5f, 0.5f, 0}, {3.8f, 2.5f, 0}, {2.0f, 0.5f, 0}, {0.25f, 2.0f, 0}, {3.0f, 1.0f, 0}};
  for (const auto &s : samples) {
    KtVert refs[4];
    KtFloat h[2], l[2], r[2];
    ASSERT_EQ(KvPointWeightPolygon(s, p, FirstPolygon(p), up, refs, h, l, r), 1) << s[0] << ", " << s[1];
    const KtFloat w[4] = {h[0] * l[0], h[0] * l[1], h[1] * r[0], h[1] * r[1]};
    double back[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const KtFloat *q = Field(p, refs[i], KI_PROP_VERT_WORLD);
      for (int k = 0; k < 3; ++k) back[k] += w[i] * q[k];
    }
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], s[k], 1e-5) << s[0] << ", " << s[1] << " [" << k << "]";
  }
  // The offset form over the same corners: the sample's own record.
  ASSERT_EQ(KiShadingInitialisePolygon(p, FirstPolygon(p)), 0u);
  std::vector<float> xy;
  for (const auto &c : world) xy.insert(xy.end(), {c[0], c[1]});
  KtSCref ring = OffsetRing(xy, v);
  KtVert record = KiVertexCreate(p);
  KtShadeContext sample = KiShadeContextCreate();
  KiShadeContextSetPrim(sample, p);
  sample->vert = record;
  sample->Xo = 3.8f, sample->Yo = 2.5f;
  ASSERT_EQ(KiShadeContextPointInOffsetPolygon(sample, ring), 1);
  KtFloat pw[3];
  ASSERT_EQ(KiShadeContextGetPw(sample, pw), 0u);
  EXPECT_NEAR(pw[0], 3.8f, 1e-5);
  EXPECT_NEAR(pw[1], 2.5f, 1e-5);
  EXPECT_NEAR(Field(p, record, KI_PROP_VERT_NORMAL)[2], 1.0f, 1e-6) << "every field interpolated";
  Field(p, record, KI_PROP_VERT_WORLD)[0] = -7.0f;
  sample->Xo = 2.0f, sample->Yo = 2.0f;  // in the notch
  EXPECT_EQ(KiShadeContextPointInOffsetPolygon(sample, ring), 0);
  EXPECT_EQ(Field(p, record, KI_PROP_VERT_WORLD)[0], -7.0f) << "outside: the record is untouched";
  KiShadeContextDestroy(sample);
  KiShadeContextPolygonDestroy(ring);
}

// Texture and world polygons: the sample across the corners' s, t or Pw
// range, completed from the corners when inside.
TEST_F(PointInPolygonTest, TextureAndWorldPolygonsPlaceTheSampleAcrossTheCorners) {
  KtPrim p = Polygon({{0, 0, 1}, {2, 0, 1}, {2, 4, 1}, {0, 4, 1}});
  ASSERT_EQ(KiShadingInitialisePolygon(p, FirstPolygon(p)), 0u);
  const std::vector<KtVert> v = Vertices(p);
  // Corners with s, t of a triangle in texture space and Pw of the square.
  const float st[4][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}};
  KtSCref ring = nullptr, last = nullptr;
  for (int i = 0; i < 4; ++i) {
    KtSCref r = KiShadeContextReferenceCreate();
    KtShadeContext c = KiShadeContextCreate();
    KiShadeContextSetPrim(c, p);
    KiShadeContextSetVert(c, v[i]);
    KiShadeContextSetS(c, st[i][0]);
    KiShadeContextSetT(c, st[i][1]);
    KiShadeContextSetTexValid(c, 1);
    const KtFloat ng[3] = {0, 0, 1};
    KiShadeContextSetNg(c, ng);
    r->shade = c;
    if (last) last->next = r;
    else ring = r;
    last = r;
  }
  last->next = ring;
  KtVert record = KiVertexCreate(p);
  KtShadeContext sample = KiShadeContextCreate();
  KiShadeContextSetPrim(sample, p);
  sample->vert = record;
  sample->Xo = 0.25f, sample->Yo = 0.25f;
  EXPECT_EQ(KiShadeContextPointInTexturePolygon(sample, ring), 1) << "(0.25, 0.25) in the texture triangle";
  sample->Xo = 0.75f, sample->Yo = 0.75f;
  EXPECT_EQ(KiShadeContextPointInTexturePolygon(sample, ring), 0) << "beyond its long edge";
  sample->Xo = 0.75f, sample->Yo = 0.5f;
  ASSERT_EQ(KiShadeContextPointInWorldPolygon(sample, ring), 1);
  KtFloat pw[3];
  ASSERT_EQ(KiShadeContextGetPw(sample, pw), 0u);
  EXPECT_NEAR(pw[0], 1.5f, 1e-5) << "x across the corners' range";
  EXPECT_NEAR(pw[1], 2.0f, 1e-5);
  EXPECT_NEAR(pw[2], 1.0f, 1e-5) << "on the corners' plane";
  KiShadeContextDestroy(sample);
  KiShadeContextPolygonDestroy(ring);
}

}  // namespace
