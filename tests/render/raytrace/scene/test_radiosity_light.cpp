// A radiosity solution rendered by the full ray tracer through the
// radiosity light source, with no light on the light list: a grey floor
// solved under a point light shows, at the centre of every pixel tested,
// the radiosity the solver put at its vertices, interpolated there, times
// the floor's own colour (the copy renders with the floor's material). The
// published Cornell box, lit by an area light over its ceiling opening,
// is solved and rendered into cornell-box.png, and solved again with the
// default refinement (cornell-box-refined.png), whose walls in
// millimetres must show no streaks of rays caught by their own wall.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cmath>
#include <tuple>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/radiosity.h"
#include "ki/ray_core.h"
#include "ki/shader_light.h"
#include "ki/shading_lights.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "ki/cobalt_calls.h"
#include "support/sanitizers.h"
#include "support/shader_prototypes.h"

namespace {

using first_image_scene::Cell;

class RadiosityRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("radiosity render test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }
};

TEST_F(RadiosityRender, TheSolutionLightsTheRenderAsTheSolverLitTheVertices) {
  // A 4 x 4 grid floor at y = 0 facing up, grey, under a point light.
  first_image_scene::Mesh floor;
  constexpr int n = 4;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      floor.points.push_back({-1 + 2.0f * i / n, 0, -1 + 2.0f * j / n});
      floor.normals.push_back({0, 1, 0});
    }
  for (KtNat32 j = 0; j < n; ++j)
    for (KtNat32 i = 0; i < n; ++i) {
      const KtNat32 a = j * (n + 1) + i;
      floor.Add({a, a + n + 1, a + n + 2, a + 1});
    }
  constexpr KtFloat kGrey = 0.5f;
  KtMaterial grey = first_image_scene::Material("matte", kGrey, kGrey, kGrey);
  ASSERT_NE(grey, nullptr);
  KtPrim prim = floor.Make();
  ASSERT_NE(prim, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(prim, grey), 0u);
  KiMaterialDestroy(grey);
  KtPrimRef list = KiPrimitiveReferenceCreate(prim);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  KtData c = Cell(KI_TYPE_POINT);
  c.value.f[0] = 0.3f, c.value.f[1] = 1.5f, c.value.f[2] = 0.2f;
  ASSERT_EQ(KiShaderSetArg(light, "location", &c), 0u);
  KtShaderRef lights = KiShaderListCreate(1, &light);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  for (KtNat32 id : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_ADAP_MESHING}) {
    KtData off = Cell(KI_TYPE_BOOLEAN);
    off.value.boolean = KI_FALSE;
    ASSERT_EQ(KiControlSet(id, &off), 0u);
  }
  KtData plain = Cell(KI_TYPE_BITFIELD);  // the grid's triangles are the patches and elements
  plain.value.n32 = 0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_MESH_BITS, &plain), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  KtPrimRef solution = KiRadiosityGetSolution();
  ASSERT_NE(solution, nullptr);
  KtPrim copy = solution->primitive;
  // The solution alone lights the picture.
  ASSERT_EQ(KiPrimitiveListSet(solution), 0u);
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  KtView view = KiViewCreate();
  const KtPoint from = {0, 3, 0.01f}, to = {0, 0, 0};
  const KtVector up = {0, 0, -1};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  constexpr KtNat32 W = 64, H = 64;
  ASSERT_EQ(KiViewSetResolution(view, W, H, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  KtImage *image = KiImageCreate();
  image->Width = W, image->Height = H;
  ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  KtData img = Cell(KI_TYPE_GENERIC_PTR);
  img.value.ptr = image;
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &img), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  // The radiosity at a floor point: the bilinear grid's own triangle's
  // barycentric mix of its corners' vertex radiosity, by the copy's vertices.
  std::vector<std::array<KtFloat, 6>> verts;  // x, z, r, g, b, -
  KtData vc{};
  KiPrimitiveGetProperty(copy, KI_PROP_PRIM_VERTS, &vc);
  const KtVert first = *static_cast<KtVert *>(vc.value.ptr);
  KtVert v = first;
  do {
    KtData w{}, col{}, nx{};
    KiVertexGetProperty(copy, v, KI_PROP_VERT_WORLD, &w);
    KiVertexGetProperty(copy, v, KI_PROP_VERT_COLOUR, &col);
    const auto *p = static_cast<const KtFloat *>(w.value.ptr), *q = static_cast<const KtFloat *>(col.value.ptr);
    verts.push_back({p[0], p[2], q[0], q[1], q[2], 0});
    KiVertexGetProperty(copy, v, KI_PROP_VERT_NEXT, &nx);
    v = *static_cast<KtVert *>(nx.value.ptr);
  } while (v != first);
  ASSERT_EQ(verts.size(), size_t((n + 1) * (n + 1)));
  int checked = 0;
  double worst = 0;
  for (KtInt32 y = 8; y < KtInt32(H) - 8; y += 7)
    for (KtInt32 x = 8; x < KtInt32(W) - 8; x += 7) {
      const KtInt32 px[2] = {x, y};
      KtPoint o;
      KtVector d;
      ASSERT_EQ(KiViewProjectImageToWorld(px, o, d), 0u);
      if (!(d[1] < 0)) continue;
      const double t = -o[1] / d[1];
      const double X = o[0] + t * d[0], Z = o[2] + t * d[2];
      if (std::fabs(X) > 0.95 || std::fabs(Z) > 0.95) continue;
      // The copy's elements fan each quad from its first corner: (a, d, c)
      // and (a, c, b), a the corner at the least x and z, d one row on.
      const double cell = 2.0 / n;
      const int i = std::min(n - 1, int((X + 1) / cell)), j = std::min(n - 1, int((Z + 1) / cell));
      const auto rad = [&](int di, int dj) {
        for (const auto &q : verts)
          if (std::fabs(q[0] - (-1 + cell * (i + di))) < 1e-5 && std::fabs(q[1] - (-1 + cell * (j + dj))) < 1e-5)
            return double(q[2]);
        return -1.0;
      };
      const double u = (X + 1) / cell - i, w = (Z + 1) / cell - j;  // in the cell, 0..1
      // Below the diagonal a-c (w > u): triangle (a, d, c); above: (a, c, b).
      // The source hands back radiosity over the diffuse factor; the floor's
      // matte turns it into radiosity times its own grey.
      const double want = kGrey * (w > u ? (1 - w) * rad(0, 0) + (w - u) * rad(0, 1) + u * rad(1, 1)
                                         : (1 - u) * rad(0, 0) + (u - w) * rad(1, 0) + w * rad(1, 1));
      const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
      const double got = row[3 * x] / 255.0;
      const double near_diagonal = std::fabs(u - w) < 0.15 ? 3.0 / 255 : 0;  // a pixel there mixes both
      EXPECT_NEAR(got, std::min(1.0, want), 2.0 / 255 + near_diagonal) << x << " " << y;
      worst = std::max(worst, got);
      ++checked;
    }
  EXPECT_GT(checked, 20);
  EXPECT_GT(worst, 10 / 255.0) << "the solution lit the floor";
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  KiPrimitiveListSet(list);  // the scene's own list again before the solution goes
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  KiShaderReferenceDestroy(lights, 1);
}

// A grid quad o + s u + t v (s, t in 0..1), n x n cells, its corners'
// order giving its side.
first_image_scene::Mesh Quad(first_image_scene::Point o, first_image_scene::Point u, first_image_scene::Point v, int n) {
  first_image_scene::Mesh m;
  first_image_scene::Point N = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const KtFloat len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  for (KtFloat &x : N) x /= len;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      first_image_scene::Point p;
      for (int c = 0; c < 3; ++c) p[c] = o[c] + u[c] * KtFloat(i) / n + v[c] * KtFloat(j) / n;
      m.points.push_back(p);
      m.normals.push_back(N);
    }
  for (KtNat32 j = 0; j < KtNat32(n); ++j)
    for (KtNat32 i = 0; i < KtNat32(n); ++i) {
      const KtNat32 a = j * (n + 1) + i;
      m.Add({a, a + 1, a + n + 2, a + n + 1});
    }
  return m;
}

// A radiosity solution of the current lists, to 95 % of its energy, seen
// through a pinhole by the full tracer in a square picture; the solution's
// primitives replace the list and no light is left on. At its end the
// scene's own lists come back, the solution goes and the lists are freed.
class SolvedPicture {
 public:
  void Solve(KtPrimRef list, KtShaderRef lights, KtFloat percent = 95) {
    list_ = list, lights_ = lights;
    KtData target = Cell(KI_TYPE_FLOAT);
    target.value.f32 = percent;
    ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_CONVERGENCE_TARGET, &target), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
    ASSERT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY)));
    ASSERT_EQ(KiPrimitiveListSet(KiRadiosityGetSolution()), 0u);
    ASSERT_EQ(KiLightListSet(nullptr), 0u);
  }
  // Clipping only where far_clip is beyond near_clip.
  using Point3 = std::array<KtFloat, 3>;
  void Render(Point3 from, Point3 to, KtDouble fov, KtNat32 side, KtDouble near_clip = 0, KtDouble far_clip = 0) {
    KtView view = KiViewCreate();
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, from.data(), to.data(), up, KI_VIEW_PROJECTION_PERSPECTIVE, fov), 0u);
    if (far_clip > near_clip) {
      ASSERT_EQ(KiViewSetClipping(view, near_clip, far_clip), 0u);
    }
    ASSERT_EQ(KiViewSetResolution(view, side, side, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    image_ = KiImageCreate();
    image_->Width = image_->Height = side;
    ASSERT_EQ(KiImageSetDepth(image_, 24), 0u);
    ASSERT_EQ(KiImageAllocateData(image_), 0u);
    KtData img = Cell(KI_TYPE_GENERIC_PTR);
    img.value.ptr = image_;
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &img), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  }
  // The picture's RGB where a world point projects.
  std::array<double, 3> At(KtFloat x, KtFloat y, KtFloat z) const {
    const KtPoint w = {x, y, z};
    KtInt32 px[2];
    EXPECT_EQ(KiViewProjectWorldToImage(w, px), 0u);
    const KtNat8 *p = static_cast<const KtNat8 *>(image_->Data) + size_t(px[1]) * image_->RowOffset + 3 * size_t(px[0]);
    return {double(p[0]), double(p[1]), double(p[2])};
  }
  // The render again through the PNG driver into NAME where the test runs,
  // for a person to look at; pngcheck holds it to the format. The program
  // also runs on the octree ray core beside its default run, in the same
  // folder at the same time: each run writes a file of its own.
  void Write(const char *name) {
    const char *core = std::getenv("VELUM_RAY_CORE");
    const std::string own = core && *core ? std::string(core) + "-" + name : std::string(name);
    const std::string path = (std::filesystem::current_path() / own).string();
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    KtDriver png = KiDriverFindFromName("kidrvpng");
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(KiDriverSet(png), 0u);
    KtData f = Cell(KI_TYPE_GENERIC_PTR);
    f.value.ptr = file;
    ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    std::fclose(file);
    if (std::system("command -v pngcheck > /dev/null 2>&1") == 0) {
      EXPECT_EQ(std::system(("pngcheck -q " + path).c_str()), 0) << path;
    }
    std::printf("radiosity picture: %s\n", path.c_str());
  }
  ~SolvedPicture() {
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    if (image_) KiImageDestroy(image_);
    KiPrimitiveListSet(list_);
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 1);
    KiShaderReferenceDestroy(lights_, 1);
  }

 private:
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
  KtImage *image_ = nullptr;
};

// A box open at the front, white but for a red left and a green right
// wall, lit by a point light under its ceiling and solved to 95 %, then
// rendered from the solution alone into radiosity-box.png (where the test
// runs): the floor beside each coloured wall takes that wall's colour.
TEST_F(RadiosityRender, AColouredWallBleedsOntoTheFloorBesideIt) {
  struct Wall {
    first_image_scene::Point o, u, v, colour;
  };
  const Wall walls[] = {
      {{-1, 0, -1}, {0, 0, 2}, {2, 0, 0}, {0.75f, 0.75f, 0.75f}},   // floor, facing up
      {{-1, 2, -1}, {2, 0, 0}, {0, 0, 2}, {0.75f, 0.75f, 0.75f}},   // ceiling, facing down
      {{-1, 0, -1}, {2, 0, 0}, {0, 2, 0}, {0.75f, 0.75f, 0.75f}},   // back, facing +z
      {{-1, 0, -1}, {0, 2, 0}, {0, 0, 2}, {0.63f, 0.06f, 0.04f}},   // left, facing +x: red
      {{1, 0, -1}, {0, 0, 2}, {0, 2, 0}, {0.15f, 0.48f, 0.09f}},    // right, facing -x: green
  };
  KtPrimRef list = nullptr;
  for (const Wall &w : walls) {
    KtMaterial m = first_image_scene::Material("matte", w.colour[0], w.colour[1], w.colour[2]);
    KtPrim p = Quad(w.o, w.u, w.v, 6).Make();
    ASSERT_TRUE(m && p);
    ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
    KiMaterialDestroy(m);
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  }
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  KtData c = Cell(KI_TYPE_POINT);
  c.value.f[0] = 0, c.value.f[1] = 1.8f, c.value.f[2] = 0;
  ASSERT_EQ(KiShaderSetArg(light, "location", &c), 0u);
  c = Cell(KI_TYPE_FLOAT), c.value.f32 = 0.6f;  // no channel saturates
  ASSERT_EQ(KiShaderSetArg(light, "intensity", &c), 0u);
  KtShaderRef lights = KiShaderListCreate(1, &light);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  for (KtNat32 id : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_ADAP_MESHING}) {
    KtData off = Cell(KI_TYPE_BOOLEAN);
    off.value.boolean = KI_FALSE;
    ASSERT_EQ(KiControlSet(id, &off), 0u);
  }
  SolvedPicture picture;
  ASSERT_NO_FATAL_FAILURE(picture.Solve(list, lights));
  ASSERT_NO_FATAL_FAILURE(picture.Render({0, 1, 3.2f}, {0, 1, 0}, 40.0, 160));
  const auto by_red = picture.At(-0.85f, 0, 0.2f), by_green = picture.At(0.85f, 0, 0.2f), middle = picture.At(0, 0, 0.2f);
  EXPECT_GT(middle[0] + middle[1] + middle[2], 30) << "the floor is lit";
  EXPECT_GT(by_red[0] / (by_red[1] + 1), by_green[0] / (by_green[1] + 1)) << "red beside the red wall";
  EXPECT_GT(by_green[1] / (by_green[0] + 1), by_red[1] / (by_red[0] + 1)) << "green beside the green wall";
  EXPECT_GT(by_red[0] / (by_red[1] + 1), middle[0] / (middle[1] + 1));
  // Each wall shows its own colour: the copy renders with the wall's material.
  const auto red_wall = picture.At(-1, 1, 0), green_wall = picture.At(1, 1, 0);
  EXPECT_GT(red_wall[0], 2 * red_wall[1]) << "the red wall is red";
  EXPECT_GT(green_wall[1], 2 * green_wall[0]) << "the green wall is green";
  picture.Write("radiosity-box.png");
}

// ---- the Cornell box (its published geometry, millimetres) ----

using first_image_scene::Point;

// The light: a Lambertian rectangle just under the ceiling, facing down.
constexpr double kLx0 = 213, kLx1 = 343, kLz0 = 227, kLz1 = 332, kLy = 548.7;
constexpr KtFloat kLightPower[3] = {3.4e5f, 3.0e5f, 2.4e5f};  // warm white, total over its area
#if VELUM_TEST_ASAN || VELUM_TEST_TSAN
constexpr int kLightGrid = 2, kWallGrid = 2, kBlockGrid = 1;  // the same scene, coarser
constexpr KtNat32 kPictureSide = 64;
constexpr double kBanding = 3;  // the refined wall's row-to-row change over the plain grid's, at most: 64 pixels step coarsely
#else
constexpr int kLightGrid = 4, kWallGrid = 5, kBlockGrid = 2;
constexpr KtNat32 kPictureSide = 256;
constexpr double kBanding = 1.5;
#endif

struct CornellLight {
  KtPrim emitter = nullptr;
  KtLightAreaTypeData type_word{KI_AREA_LIGHT_TYPE_PLAIN, nullptr, 0, 0, nullptr};
  KtLightAreaRenderData render{};
  std::vector<KtLightSample> samples;
} g_cornell;

KtStatus CornellEmitter(KtGenericLight *, KtPrim *p) {
  *p = g_cornell.emitter;
  return 0;
}
KtStatus CornellPower(KtGenericLight *, KtFloat colour[3], KtNat32 *flag) {
  for (int c = 0; c < 3; ++c) colour[c] = kLightPower[c];
  *flag = 0;
  return 0;
}
// (M / pi) cos_e dA / r^2 per cell, the receiver's cosine, samples the
// scene hides left out when shadows are asked for.
KtStatus CornellSamples(KtGenericLight *, KtLightContext **context) {
  KtLightContext &c = **context;
  g_cornell.samples.assign(kLightGrid * kLightGrid, KtLightSample{});
  const double area = (kLx1 - kLx0) * (kLz1 - kLz0), dA = area / (kLightGrid * kLightGrid);
  KtLightSample *list = nullptr;
  for (int i = 0; i < kLightGrid; ++i)
    for (int j = 0; j < kLightGrid; ++j) {
      const double at[3] = {kLx0 + (i + 0.5) * (kLx1 - kLx0) / kLightGrid, kLy,
                            kLz0 + (j + 0.5) * (kLz1 - kLz0) / kLightGrid};
      double d[3], r2 = 0;
      for (int k = 0; k < 3; ++k) d[k] = at[k] - c.point[k], r2 += d[k] * d[k];
      const double r = std::sqrt(r2);
      const double cos_r = (d[0] * c.normal[0] + d[1] * c.normal[1] + d[2] * c.normal[2]) / r, cos_e = d[1] / r;
      if (cos_r <= 0 || cos_e <= 0) continue;
      const KtFloat dir[3] = {KtFloat(d[0] / r), KtFloat(d[1] / r), KtFloat(d[2] / r)};
      if (c.shadows_wanted && KvRayTraceShadow(c.point, dir, 0.01, r - 0.5, nullptr) > 0) continue;
      KtLightSample &s = g_cornell.samples[i * kLightGrid + j];
      s.next = &s;
      for (int k = 0; k < 3; ++k) {
        s.colour[k] = KtFloat(kLightPower[k] / area / M_PI * cos_e * dA / r2);
        s.direction[k] = dir[k];
      }
      s.distance = KtFloat(r), s.squared_distance = KtFloat(r2), s.cosine = KtFloat(cos_r);
      list = KiLightSampleVisibleAppend(list, &s);
    }
  c.sample = list;
  c.refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  return 0;
}
KtStatus CornellRelease(KtLightContext *) { return 0; }

// An n x n bilinear grid over a planar quadrilateral, turned so that its
// normal points toward `toward` (or away from it).
first_image_scene::Mesh Face(const std::array<Point, 4> &q, int n, Point toward, bool away) {
  first_image_scene::Mesh m;
  auto sub = [](const Point &a, const Point &b) { return Point{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  const Point u = sub(q[1], q[0]), v = sub(q[3], q[0]);
  Point N = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const Point to = sub(toward, q[0]);
  const bool flip = ((N[0] * to[0] + N[1] * to[1] + N[2] * to[2]) < 0) != away;
  const KtFloat len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]) * (flip ? -1 : 1);
  for (KtFloat &x : N) x /= len;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const KtFloat a = KtFloat(i) / n, b = KtFloat(j) / n;
      Point p;
      for (int c = 0; c < 3; ++c)
        p[c] = (1 - a) * (1 - b) * q[0][c] + a * (1 - b) * q[1][c] + a * b * q[2][c] + (1 - a) * b * q[3][c];
      m.points.push_back(p);
      m.normals.push_back(N);
    }
  for (KtNat32 j = 0; j < KtNat32(n); ++j)
    for (KtNat32 i = 0; i < KtNat32(n); ++i) {
      const KtNat32 a = j * (n + 1) + i;
      if (flip) m.Add({a, a + n + 1, a + n + 2, a + 1});
      else m.Add({a, a + 1, a + n + 2, a + n + 1});
    }
  return m;
}

// The published box, its measured reflectances as Lambertian RGB and its
// light, solved to 95 % with shadows and rendered from the solution alone
// into cornell-box.png: the back wall and the ceiling are lit, and a face
// of a block turned toward a coloured wall reflects that wall's colour.
TEST_F(RadiosityRender, TheCornellBoxSolvedFromItsAreaLight) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_LIGHT, "cornell test area", {0x8030300u}, {}), 0u);
  {
    KtLightData data{{KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA, 2}};
    KtData cell = Cell(KI_TYPE_GENERIC_PTR);
    cell.value.ptr = data.words;
    ASSERT_EQ(KiShaderPrototypeSetArg(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "cornell test area"),
                                      "KVD:light data", nullptr, &cell),
              0u);
  }
  const Point white = {0.73f, 0.73f, 0.73f}, red = {0.63f, 0.065f, 0.05f}, green = {0.14f, 0.45f, 0.091f};
  const Point inside = {278, 274, 280};
  struct F {
    std::array<Point, 4> q;
    Point colour;
    Point toward;
    bool away;
    int n;
  };
  std::vector<F> faces = {
      {{{{552.8f, 0, 0}, {0, 0, 0}, {0, 0, 559.2f}, {549.6f, 0, 559.2f}}}, white, inside, false, kWallGrid},        // floor
      {{{{556, 548.8f, 0}, {556, 548.8f, 559.2f}, {0, 548.8f, 559.2f}, {0, 548.8f, 0}}}, white, inside, false, kWallGrid},
      {{{{549.6f, 0, 559.2f}, {0, 0, 559.2f}, {0, 548.8f, 559.2f}, {556, 548.8f, 559.2f}}}, white, inside, false, kWallGrid},
      {{{{0, 0, 559.2f}, {0, 0, 0}, {0, 548.8f, 0}, {0, 548.8f, 559.2f}}}, green, inside, false, kWallGrid},       // right
      {{{{552.8f, 0, 0}, {549.6f, 0, 559.2f}, {556, 548.8f, 559.2f}, {556, 548.8f, 0}}}, red, inside, false, kWallGrid},
  };
  const Point short_centre = {186, 82, 169}, tall_centre = {368, 165, 351};
  const std::array<Point, 4> short_top = {{{130, 165, 65}, {82, 165, 225}, {240, 165, 272}, {290, 165, 114}}};
  const std::array<Point, 4> tall_top = {{{423, 330, 247}, {265, 330, 296}, {314, 330, 456}, {472, 330, 406}}};
  for (const auto &[top, centre, h] : {std::tuple{short_top, short_centre, 165.0f}, std::tuple{tall_top, tall_centre, 330.0f}}) {
    faces.push_back({top, white, centre, true, kBlockGrid});
    for (int k = 0; k < 4; ++k) {
      const Point a = top[k], b = top[(k + 1) % 4];
      faces.push_back({{{{a[0], 0, a[2]}, {b[0], 0, b[2]}, {b[0], h, b[2]}, {a[0], h, a[2]}}}, white, centre, true, 6});
    }
  }
  // The scene and its light, made anew for each solve (a solved picture
  // takes both with it).
  const auto scene = [&](KtPrimRef &list, KtShaderRef &lights) {
    list = nullptr;
    for (const F &f : faces) {
      KtMaterial m = first_image_scene::Material("matte", f.colour[0], f.colour[1], f.colour[2]);
      KtPrim p = Face(f.q, f.n, f.toward, f.away).Make();
      ASSERT_TRUE(m && p);
      ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
      KiMaterialDestroy(m);
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    }
    {  // the emitter, white, facing down
      KtMaterial m = first_image_scene::Material("matte", 0.78f, 0.78f, 0.78f);
      const std::array<Point, 4> q = {{{KtFloat(kLx0), KtFloat(kLy), KtFloat(kLz0)},
                                       {KtFloat(kLx1), KtFloat(kLy), KtFloat(kLz0)},
                                       {KtFloat(kLx1), KtFloat(kLy), KtFloat(kLz1)},
                                       {KtFloat(kLx0), KtFloat(kLy), KtFloat(kLz1)}}};
      g_cornell.emitter = Face(q, 2, {278, 0, 280}, false).Make();
      ASSERT_TRUE(m && g_cornell.emitter);
      ASSERT_EQ(KiPrimitiveSetMaterial(g_cornell.emitter, m), 0u);
      KiMaterialDestroy(m);
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(g_cornell.emitter));
    }
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "cornell test area");
    ASSERT_NE(light, nullptr);
    auto *d = static_cast<KtGenericLight *>(KiShaderGetData(light));
    ASSERT_NE(d, nullptr);
    g_cornell.render.type_data = &g_cornell.type_word;
    d->render_data = &g_cornell.render;
    d->shadows_on = 1;
    KiLightSetMethod(d, KI_LIGHT_METHOD_GET_PRIMITIVE, reinterpret_cast<KtFunc>(&CornellEmitter));
    KiLightSetMethod(d, KI_LIGHT_METHOD_EVALUATE_POWER, reinterpret_cast<KtFunc>(&CornellPower));
    KiLightSetMethod(d, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&CornellSamples));
    KiLightSetMethod(d, KI_LIGHT_METHOD_RELEASE_CONTEXT, reinterpret_cast<KtFunc>(&CornellRelease));
    ASSERT_EQ(KiLightGenericLightInitialise(d), 0u);
    lights = KiShaderListCreate(1, &light);
    ASSERT_EQ(KiLightListSet(lights), 0u);
  };
  // The red wall's mean squared change of red from one row to the next,
  // up three columns of the wall (dark streaks raise it).
  const auto banding = [](const SolvedPicture &picture) {
    double sum = 0;
    int n = 0;
    for (const KtFloat z : {150.0f, 280.0f, 420.0f}) {
      double last = -1;
      for (KtFloat y = 40; y <= 500; y += 10) {
        const KtFloat x = 552.8f + 3.2f * y / 548.8f - 3.2f * z / 559.2f - 1;  // just inside the wall
        const double red = picture.At(x, y, z)[0];
        if (last >= 0) sum += (red - last) * (red - last), ++n;
        last = red;
      }
    }
    return sum / n;
  };
  KtData adaptive{}, mesh_bits{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_ADAP_MESHING, &adaptive), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_MESH_BITS, &mesh_bits), 0u);
  KtData off = Cell(KI_TYPE_BOOLEAN);
  off.value.boolean = KI_FALSE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_ADAP_MESHING, &off), 0u);
  KtData plain = Cell(KI_TYPE_BITFIELD);  // the faces are given as grids: their triangles are the patches
  plain.value.n32 = 0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_MESH_BITS, &plain), 0u);
  double plain_banding = 0;
  {
    KtPrimRef list = nullptr;
    KtShaderRef lights = nullptr;
    ASSERT_NO_FATAL_FAILURE(scene(list, lights));
    SolvedPicture picture;
    ASSERT_NO_FATAL_FAILURE(picture.Solve(list, lights));
    // a 35 mm lens on 25 mm film
    ASSERT_NO_FATAL_FAILURE(picture.Render({278, 273, -800}, {278, 273, 0}, 39.3, kPictureSide, 100, 2000));
    const auto back = picture.At(278, 300, 559), ceiling = picture.At(100, 548.8f, 200);
    EXPECT_GT(back[0] + back[1] + back[2], 60) << "the back wall is lit";
    EXPECT_GT(ceiling[0] + ceiling[1] + ceiling[2], 15) << "the ceiling takes light only from below";
    // The tall block's face toward the red wall, the short block's toward the green one.
    const auto tall = picture.At(448.5f, 165, 326.2f), short_face = picture.At(105, 82, 144.7f);
    EXPECT_GT(tall[0] / (tall[1] + 1), short_face[0] / (short_face[1] + 1)) << "red on the tall block";
    EXPECT_GT(short_face[1] / (short_face[0] + 1), tall[1] / (tall[0] + 1)) << "green on the short block";
    picture.Write("cornell-box.png");
    plain_banding = banding(picture);
  }
  // The default refinement meshes the walls itself, in millimetres: its
  // visibility rays must not catch their own walls, whose dark streaks
  // would band the red wall far beyond the plain grid's picture.
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_ADAP_MESHING, &adaptive), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_MESH_BITS, &mesh_bits), 0u);
  {
    KtPrimRef list = nullptr;
    KtShaderRef lights = nullptr;
    ASSERT_NO_FATAL_FAILURE(scene(list, lights));
    SolvedPicture picture;
    ASSERT_NO_FATAL_FAILURE(picture.Solve(list, lights, 30));  // the direct light and the first bounces
    ASSERT_NO_FATAL_FAILURE(picture.Render({278, 273, -800}, {278, 273, 0}, 39.3, kPictureSide, 100, 2000));
    const double refined_banding = banding(picture);
    std::printf("red wall row-to-row change: plain grid %.3g, default refinement %.3g\n", plain_banding,
                refined_banding);
    EXPECT_LT(refined_banding, kBanding * plain_banding + 1);
    picture.Write("cornell-box-refined.png");
  }
  g_cornell.emitter = nullptr;
}

}  // namespace
