// The caster on the path a user takes, against Embree 3 on the same float
// triangles and rays: the whole engine started as an application starts
// it, one mesh primitive of a triangle soup in the scene's primitive list
// (no fake render list), KiRayTraceInitialise, then a visibility ray at a
// time, coherent pinhole rays and random rays from inside the soup.
//
// Every answer is judged by its geometry, not excused: equal when both miss
// or both hit the same triangle (or one sharing a corner with it) at the
// same distance; otherwise it is counted as a hit within the interior
// tolerance of an edge (either side's point within 2e-5 of its triangle's
// boundary: a squared projected distance of 1e-10 shortened by up to
// sqrt(3)), a triangle parallel to the ray (the caster skips
// |d . n| <= 1e-6), a hit behind the origin within the ray epsilon 1e-5,
// two triangles hit within the ray epsilon of each other (where the
// caster's tie rule, not the distance, picks), or a fault. The counts go to the test's record; faults fail it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "example_start.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/poly.h"
#include "ki/ray_core.h"
#include "ki/ray_core_ids.h"
#include "ki/ray_trace_frame.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "support/sanitizers.h"
#include "support/triangle_soup.h"

namespace user_path_test {
namespace {

using velum_test::Soup;
using velum_test::EdgeDistance;
using velum_test::ShareCorner;
using velum_test::V3;

constexpr KtNat32 kTriangles = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 10000 : 100000;
constexpr size_t kRays = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 4000 : 40000;
constexpr KtFloat kSize = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 0.06f : 0.02f;  // as dense with fewer triangles

struct Ray {
  KtFloat o[3], d[3];
};

void Normalise(KtFloat d[3]) {
  const double l = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
  for (int a = 0; a < 3; ++a) d[a] = KtFloat(d[a] / l);
}

// A pinhole camera 3 units out, its square image over the soup's cube.
std::vector<Ray> Coherent(size_t count) {
  const size_t side = size_t(std::sqrt(double(count)));
  std::vector<Ray> rays;
  for (size_t y = 0; y < side; ++y)
    for (size_t x = 0; x < side; ++x) {
      Ray r{{0.3f, -0.2f, 3}, {KtFloat((x + 0.5) / side * 0.8 - 0.4), KtFloat((y + 0.5) / side * 0.8 - 0.4), -1}};
      Normalise(r.d);
      rays.push_back(r);
    }
  return rays;
}

std::vector<Ray> Random(size_t count, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<KtFloat> u(-1.2f, 1.2f);
  std::normal_distribution<KtFloat> n;
  std::vector<Ray> rays(count);
  for (Ray &r : rays) {
    for (KtFloat &o : r.o) o = u(g);
    for (KtFloat &d : r.d) d = n(g);
    Normalise(r.d);
  }
  return rays;
}

const V3 &Corner(const Soup &s, int k, int i) { return s.vertices[s.indices[3 * k + i]]; }

double Cosine(const Soup &s, int k, const KtFloat d[3]) {
  const V3 &a = Corner(s, k, 0), &b = Corner(s, k, 1), &c = Corner(s, k, 2);
  const double e[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double f[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return l > 0 ? std::fabs(n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / l : 0;
}

struct Tally {
  size_t equal = 0, hits = 0, edge = 0, parallel = 0, origin = 0, tie = 0, faults = 0;
};

class UserPathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("user path test"), 0); }
  static void TearDownTestSuite() { KiSystemTerminate(); }

  void TearDown() override {
    KiRayTraceTerminate();
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    list_ = nullptr;
  }

  // The mesh in the scene; its polygons numbered as the soup's triangles.
  void Place(const Soup &soup) {
    KtPrim mesh = velum_test::MeshOf(soup, true);
    ASSERT_NE(mesh, nullptr);
    list_ = KiPrimitiveReferenceCreate(mesh);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_POLYS, &cell), 0u);
    const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
    int k = 0;
    for (KtPoly q = first; q;) {
      number_[q] = k++;
      ASSERT_EQ(KiPolygonGetProperty(mesh, q, KI_PROP_POLY_NEXT, &cell), 0u);
      q = *static_cast<KtPoly *>(cell.value.ptr);
      if (q == first) break;
    }
    ASSERT_EQ(number_.size(), soup.Triangles());
  }

  Tally Judge(const Soup &soup, const velum_test::EmbreeScene &embree, const std::vector<Ray> &rays) {
    Tally n;
    for (const Ray &r : rays) {
      const KtPoly hit = KiRayTraceVisibility(r.o, r.d, 0, 1e20, nullptr);
      const int k = hit ? number_.at(hit) : -1;
      const double t = hit ? KiRayTraceIntersectDistance() : 0;
      KtFloat P[3] = {0, 0, 0};
      if (hit) KiRayTraceIntersect(nullptr, nullptr, P);
      const velum_test::EmbreeScene::Answer theirs = embree.Trace(r.o, r.d);
      const int e = theirs.triangle;
      n.hits += k >= 0;
      if (k < 0 && e < 0) {
        ++n.equal;
        continue;
      }
      if (k >= 0 && e >= 0) {
        const double tolerance = 1e-5 * (1 + theirs.t) / std::max(Cosine(soup, e, r.d), 1e-3);
        if ((k == e || ShareCorner(soup, k, e)) && std::fabs(t - theirs.t) <= tolerance) {
          ++n.equal;
          continue;
        }
      }
      const KtFloat Q[3] = {r.o[0] + theirs.t * r.d[0], r.o[1] + theirs.t * r.d[1], r.o[2] + theirs.t * r.d[2]};
      if ((k >= 0 && EdgeDistance(soup, k, P) < 2e-5) || (e >= 0 && EdgeDistance(soup, e, Q) < 2e-5)) ++n.edge;
      else if ((k >= 0 && Cosine(soup, k, r.d) <= 1e-6) || (e >= 0 && Cosine(soup, e, r.d) <= 1e-6)) ++n.parallel;
      else if (k >= 0 && t < 0 && t >= -1e-5) ++n.origin;
      else if (k >= 0 && e >= 0 && std::fabs(t - theirs.t) <= 1e-5) ++n.tie;
      else if (++n.faults <= 5)
        ADD_FAILURE() << "ours " << k << " at t " << t << ", embree " << e << " at t " << theirs.t;
    }
    return n;
  }

  KtPrimRef list_ = nullptr;
  std::map<KtPoly, int> number_;
};

TEST_F(UserPathTest, AMeshInTheSceneHitsWhatEmbreeHits) {
  if (VELUM_TEST_TSAN) GTEST_SKIP() << "Embree's own worker threads are not instrumented; the test starts none";
  const Soup soup = velum_test::RandomSoup(kTriangles, 17, kSize);
  Place(soup);
  const velum_test::EmbreeScene embree(soup);
  ASSERT_FALSE(KI_FAILED(KiRayTraceInitialise()));
  const struct {
    const char *name;
    std::vector<Ray> rays;
  } kinds[] = {{"coherent", Coherent(kRays)}, {"random", Random(kRays, 3)}};
  for (const auto &kind : kinds) {
    const Tally n = Judge(soup, embree, kind.rays);
    RecordProperty(std::string(kind.name) + "_within_edge_tolerance", int(n.edge));
    RecordProperty(std::string(kind.name) + "_parallel", int(n.parallel));
    RecordProperty(std::string(kind.name) + "_behind_origin", int(n.origin));
    RecordProperty(std::string(kind.name) + "_ties_within_epsilon", int(n.tie));
    EXPECT_EQ(n.faults, 0u) << kind.name;
    EXPECT_GT(n.hits, kind.rays.size() / 4) << kind.name << ": the soup is dense enough to be hit";
    EXPECT_LT(n.edge + n.parallel + n.origin + n.tie, kind.rays.size() / 100) << kind.name;
  }
}

// The preview executor's frame of the soup, unfarmed, into an image in memory.
std::vector<KtNat8> Preview(KtNat32 side, KtStatus *status) {
  KtView view = KiViewCreate();
  const KtPoint from = {0.3f, -0.2f, 3}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  EXPECT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
  EXPECT_EQ(KiViewSetResolution(view, side, side, 1.0), 0u);
  EXPECT_EQ(KiViewSet(view), 0u);
  KtImage *image = KiImageCreate();
  image->Width = image->Height = side;
  EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
  EXPECT_EQ(KiImageAllocateData(image), 0u);
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = image;
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  KtData threads{};
  threads.type = KI_TYPE_INT32;
  threads.value.i32 = 0;
  EXPECT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
  *status = KvRayTraceExecuteMultiThread(KI_RAY_CORE_PROCESS_PREVIEW, kv_rt_execute_preview);
  std::vector<KtNat8> rgb;
  for (KtNat32 y = 0; y < side; ++y) {
    const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
    rgb.insert(rgb.end(), row, row + 3 * side);
  }
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  KiImageDestroy(image);
  KiViewDestroy(view);
  return rgb;
}

// The budget grows while the executor has drawn at most four rows and is a
// limit afterwards: an octree outgrowing it is rebuilt (diagnostic 531,
// the budget's size with it), which changes no pixel; a budget that holds
// the whole octree rebuilds nothing.
TEST_F(UserPathTest, APreviewOutgrowingItsBudgetRebuildsTheOctreeAndDrawsTheSamePicture) {
  Place(velum_test::RandomSoup(kTriangles / 10, 29, 0.05f));
  // A point light and a sky, so that pixels tell hits, their shading and misses apart.
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point"), sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_TRUE(light && sky);
  KtData arg{};
  arg.type = KI_TYPE_POINT;
  arg.value.f[0] = 2, arg.value.f[1] = 3, arg.value.f[2] = 4;
  ASSERT_EQ(KiShaderSetArg(light, "location", &arg), 0u);
  KtShaderRef lights = KiShaderListCreate(1, &light);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  arg.type = KI_TYPE_COLOUR;
  arg.value.f[0] = 0.2f, arg.value.f[1] = 0.3f, arg.value.f[2] = 0.5f;
  ASSERT_EQ(KiShaderSetArg(sky, "colour", &arg), 0u);
  ASSERT_EQ(KiBackgroundSet(sky), 0u);
  KtData mask{};
  mask.type = KI_TYPE_NAT32;
  mask.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING | KI_SEVERITY_DEBUG;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask), 0u);
  KtData octree{}, was{};  // the budget is the octree's: its walk rebuilds
  ASSERT_EQ(KiControlGet(KI_CONTROL_RAY_CORE_OCTREE_QUERIES, &was), 0u);
  octree.type = KI_TYPE_BOOLEAN;
  octree.value.n32 = 1;
  ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_OCTREE_QUERIES, &octree), 0u);
  KtData budget{};
  budget.type = KI_TYPE_NAT32;
  std::vector<KtNat8> pictures[2];
  size_t rebuilds[2];
  const KtNat32 budgets[2] = {0x10000000u, 1};
  for (int i = 0; i < 2; ++i) {
    velum_test::DiagnosticRecorder recorder;
    budget.value.n32 = budgets[i];
    ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_MEMORY_BUDGET, &budget), 0u);
    KtStatus status = 0;
    pictures[i] = Preview(48, &status);
    EXPECT_FALSE(KI_FAILED(status)) << budgets[i];
    rebuilds[i] = recorder.With(531).size();
  }
  budget.value.n32 = 0x10000000u;
  KiControlSet(KI_CONTROL_RAY_CORE_MEMORY_BUDGET, &budget);
  KiControlSet(KI_CONTROL_RAY_CORE_OCTREE_QUERIES, &was);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(sky);
  mask.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING;
  KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask);
  EXPECT_EQ(rebuilds[0], 0u);
  EXPECT_GE(rebuilds[1], 1u) << "rows past the fourth outgrew the budget";
  EXPECT_EQ(pictures[1], pictures[0]);
  const KtNat8 sky_red = KtNat8(std::lround(0.2 * 255));
  EXPECT_GT(std::count(pictures[0].begin(), pictures[0].end(), sky_red), 0) << "the sky shows between the triangles";
  std::vector<KtNat8> shades;
  for (size_t i = 0; i < pictures[0].size(); i += 3)
    if (pictures[0][i] != sky_red) shades.push_back(pictures[0][i]);
  std::sort(shades.begin(), shades.end());
  EXPECT_GT(std::unique(shades.begin(), shades.end()) - shades.begin(), 10) << "lit triangles, shaded apart";
}

}  // namespace
}  // namespace user_path_test
