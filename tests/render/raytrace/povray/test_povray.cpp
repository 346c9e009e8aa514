// Coverage of the full ray tracer against POV-Ray 3.7 on the same
// triangles: spheres overlapping each other in front of a wall, written
// to POV-Ray as mesh2, each object a colour of its own. POV-Ray shades
// every object flat (ambient only) and samples pixel centres without
// anti-aliasing; ours lights them from the eye, so no shadow is seen and
// every visible face keeps its hue, and refines no edge. Each pixel's
// hue names the object it shows; the two object-id pictures may differ
// only where one of them changes id within one pixel, and only in a
// minority of those pixels; and they agree best as they stand, not with
// one moved by a pixel, as they would with a camera a pixel off. And a
// radiosity solution rendered from the solution alone against POV-Ray's
// own radiosity on the same open box, wall by wall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/radiosity.h"
#include "ki/radiosity_ids.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"

namespace {

namespace pov = velum_test::povray;

constexpr unsigned kWidth = 320, kHeight = 240;

struct Object {
  pov::Mesh mesh;
  float colour[3];
};

// A rectangle in the plane z = depth facing +z.
pov::Mesh Wall(float x0, float x1, float y0, float y1, float depth) {
  pov::Mesh m;
  m.point = {{x0, y0, depth}, {x1, y0, depth}, {x1, y1, depth}, {x0, y1, depth}};
  m.normal.assign(4, {0, 0, 1});
  m.face = {{0, 1, 2}, {0, 2, 3}};
  return m;
}

// Pure hues, one per object, and the background's: the id of a pixel is
// which channels reach half of its brightest.
std::vector<Object> Scene() {
  return {{Wall(-2.6f, 1.7f, -2.0f, 1.3f, -3), {0, 0, 1}},
          {pov::Sphere(-0.8f, 0.2f, 0, 1, 96, 48), {1, 0, 0}},
          {pov::Sphere(0.5f, -0.4f, 0.9f, 0.8f, 96, 48), {0, 1, 0}},
          {pov::Sphere(1.7f, 1.0f, -1.2f, 0.6f, 64, 32), {1, 1, 0}}};
}
const float kBackground[3] = {1, 0, 1};
const pov::Camera kCamera = {{0.3f, 0.4f, 8}, {0, 0, 0}, 40, kWidth, kHeight};

using Ids = std::vector<int>;

Ids ObjectIds(const pov::Picture &p) {
  Ids ids(size_t(p.width) * p.height);
  for (size_t i = 0; i < ids.size(); ++i) {
    const unsigned char *c = &p.rgb[3 * i];
    const int top = std::max({c[0], c[1], c[2]});
    ids[i] = top < 16 ? 0 : (2 * c[0] >= top) << 2 | (2 * c[1] >= top) << 1 | (2 * c[2] >= top);
  }
  return ids;
}

// Whether some pixel within one pixel of (x, y) shows another id.
bool NextToSilhouette(const Ids &ids, int x, int y) {
  for (int v = std::max(y - 1, 0); v <= std::min(y + 1, int(kHeight) - 1); ++v)
    for (int u = std::max(x - 1, 0); u <= std::min(x + 1, int(kWidth) - 1); ++u)
      if (ids[size_t(v) * kWidth + u] != ids[size_t(y) * kWidth + x]) return true;
  return false;
}

class PovrayCoverageTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0)
      GTEST_SKIP() << "povray (POV-Ray 3.7, Debian package povray) is not installed: no peer to compare with";
    WholeEngineTest::SetUp();
  }

  static KtStatus SetArg(KtShader s, const char *name, KtNat32 type, const float *f) {
    KtData cell{};
    cell.type = type;
    if (type == KI_TYPE_FLOAT) cell.value.f32 = f[0];
    else cell.value.f[0] = f[0], cell.value.f[1] = f[1], cell.value.f[2] = f[2];
    return KiShaderSetArg(s, name, &cell);
  }

  // The scene is the caller's: it lets go of what it set once the engine no
  // longer uses it.
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    KiBackgroundSet(nullptr);
    if (sky_) KiShaderDestroy(sky_);
    list_ = nullptr, lights_ = nullptr, sky_ = nullptr;
    WholeEngineTest::TearDown();
  }

  static inline KtPrimRef list_ = nullptr;
  static inline KtShaderRef lights_ = nullptr;
  static inline KtShader sky_ = nullptr;

  static void Build(const std::vector<Object> &scene) {
    KtPrimRef &list = list_;
    for (const Object &o : scene) {
      KtPrim prim = pov::MeshPrimitive(o.mesh);
      KtMaterial m = KiMaterialCreate();
      ASSERT_NE(prim, nullptr);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
      EXPECT_EQ(KiMaterialSetColour(m, o.colour), 0u);
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
      EXPECT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
      KiMaterialDestroy(m);
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prim));
    }
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    KtShader &sky = sky_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(light, nullptr);
    ASSERT_NE(sky, nullptr);
    const float one = 1;
    EXPECT_EQ(SetArg(light, "location", KI_TYPE_POINT, kCamera.eye), 0u);
    EXPECT_EQ(SetArg(light, "intensity", KI_TYPE_FLOAT, &one), 0u);
    lights_ = KiShaderListCreate(1, &light);
    EXPECT_EQ(KiLightListSet(lights_), 0u);
    EXPECT_EQ(SetArg(sky, "colour", KI_TYPE_COLOUR, kBackground), 0u);
    EXPECT_EQ(KiBackgroundSet(sky), 0u);
  }

  // Ours into an image in memory, on this thread, corner rays only.
  static void RenderOurs(const pov::Camera &c, pov::Picture *out) {
    KtView view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, c.eye, c.to, up, KI_VIEW_PROJECTION_PERSPECTIVE, c.field_of_view), 0u);
    ASSERT_EQ(KiViewSetResolution(view, c.width, c.height, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    KtImage *image = KiImageCreate();
    ASSERT_NE(image, nullptr);
    image->Width = c.width, image->Height = c.height;
    ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    KtDriver memory = KiDriverFindFromName("kidrvimg");
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(KiDriverSet(memory), 0u);
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = image;
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
    cell = KtData{};
    cell.type = KI_TYPE_INT32;
    cell.value.i32 = -2;  // no workers
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &cell), 0u);
    cell = KtData{};
    cell.type = KI_TYPE_FLOAT;
    cell.value.f32 = 1e30f;  // no edge refined
    ASSERT_EQ(KiControlSet(KI_CONTROL_FULL_TRACER_THRESHOLD, &cell), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    *out = pov::Picture{c.width, c.height, std::vector<unsigned char>(size_t(c.width) * c.height * 3)};
    for (unsigned y = 0; y < c.height; ++y)
      std::copy_n(static_cast<const unsigned char *>(image->Data) + size_t(y) * image->RowOffset, c.width * 3,
                  out->rgb.begin() + ptrdiff_t(size_t(y) * c.width * 3));
    KiImageDestroy(image);
  }

  // POV-Ray's picture of the same scene, flat colours, no anti-aliasing.
  static void RenderPov(const std::vector<Object> &scene, const pov::Camera &c, pov::Picture *out) {
    std::string dir = testing::TempDir() + "velum_povray_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::ostringstream p;
    p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 ambient_light 1 }\n";
    pov::WriteCamera(p, c);
    p << "background { rgb <" << kBackground[0] << "," << kBackground[1] << "," << kBackground[2] << "> }\n";
    for (const Object &o : scene) pov::WriteMesh(p, o.mesh, o.colour, "finish { ambient 1 diffuse 0 }");
    std::ofstream(dir + "/scene.pov") << p.str();
    const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/scene.pov +O" + dir + "/scene.ppm +FP +W" +
                                std::to_string(c.width) + " +H" + std::to_string(c.height) +
                                " -A +WT1 -D File_Gamma=1.0 > " + dir + "/povray.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (see its log)";
    ASSERT_TRUE(pov::ReadPpm(dir + "/scene.ppm", out)) << "POV-Ray's picture " << dir << "/scene.ppm";
    ASSERT_EQ(out->width, c.width);
    ASSERT_EQ(out->height, c.height);
    for (const char *name : {"/scene.pov", "/scene.ppm", "/povray.log"}) std::remove((dir + name).c_str());
    rmdir(dir.c_str());
  }
};

TEST_F(PovrayCoverageTest, ObjectIdsDifferOnlyNextToSilhouettes) {
  const std::vector<Object> scene = Scene();
  Build(scene);
  pov::Picture ours, theirs;
  RenderOurs(kCamera, &ours);
  RenderPov(scene, kCamera, &theirs);
  const Ids a = ObjectIds(ours), b = ObjectIds(theirs);
  // Every object and the background are seen by both.
  for (int id : {1, 2, 4, 5, 6})
    EXPECT_GT(std::count(b.begin(), b.end(), id), 400) << "object id " << id << " in POV-Ray's picture";
  long differing = 0, silhouette = 0;
  for (int y = 0; y < int(kHeight); ++y)
    for (int x = 0; x < int(kWidth); ++x) {
      const bool edge = NextToSilhouette(a, x, y) || NextToSilhouette(b, x, y);
      silhouette += edge;
      if (a[size_t(y) * kWidth + x] == b[size_t(y) * kWidth + x]) continue;
      ++differing;
      EXPECT_TRUE(edge) << "ids " << a[size_t(y) * kWidth + x] << " (ours) and " << b[size_t(y) * kWidth + x]
                        << " (POV-Ray) at " << x << ", " << y << ", away from any silhouette";
    }
  std::printf("%ld of the %ld pixels next to silhouettes differ\n", differing, silhouette);
  EXPECT_GT(silhouette, 1000);
  EXPECT_LT(differing, silhouette / 3);
  // The pictures line up best as they are: POV-Ray's shifted by one pixel
  // any way differs in clearly more pixels, as it would if our camera were
  // a pixel off.
  const auto shifted = [&](int dx, int dy) {
    long n = 0;
    for (int y = 1; y + 1 < int(kHeight); ++y)
      for (int x = 1; x + 1 < int(kWidth); ++x) n += a[size_t(y) * kWidth + x] != b[size_t(y + dy) * kWidth + x + dx];
    return n;
  };
  const long aligned = shifted(0, 0);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      EXPECT_GT(shifted(dx, dy), aligned + aligned / 10) << "POV-Ray's picture moved by " << dx << ", " << dy;
    }
}


// A radiosity solution against POV-Ray's radiosity on the same open box (a
// white floor, ceiling and back, a red left and a green right wall, a
// point light under the ceiling): ours solved to 95 % and rendered from
// the solution alone, POV-Ray's by its own gathering method (a modest
// count: a 64 x 64 picture in well under a second). Each wall's mean over a window at its middle agrees within 10 %
// per channel, and the floor is redder by the red wall in both.
pov::Mesh Quad(const std::array<float, 3> &o, const std::array<float, 3> &u, const std::array<float, 3> &v, unsigned n) {
  pov::Mesh m;
  const std::array<float, 3> N = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const float l = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) {
      const float a = float(i) / n, b = float(j) / n;
      m.point.push_back({o[0] + a * u[0] + b * v[0], o[1] + a * u[1] + b * v[1], o[2] + a * u[2] + b * v[2]});
      m.normal.push_back({N[0] / l, N[1] / l, N[2] / l});
    }
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      const unsigned a = j * (n + 1) + i;
      m.face.push_back({a, a + 1, a + n + 2});
      m.face.push_back({a, a + n + 2, a + n + 1});
    }
  return m;
}

TEST_F(PovrayCoverageTest, ARadiositySolutionLightsTheBoxAsPovRaysRadiosityDoes) {
  const std::vector<Object> walls = {
      {Quad({-1, 0, -1}, {0, 0, 2}, {2, 0, 0}, 8), {0.75f, 0.75f, 0.75f}},  // floor, facing up
      {Quad({-1, 2, -1}, {2, 0, 0}, {0, 0, 2}, 8), {0.75f, 0.75f, 0.75f}},  // ceiling
      {Quad({-1, 0, -1}, {2, 0, 0}, {0, 2, 0}, 8), {0.75f, 0.75f, 0.75f}},  // back, facing +z
      {Quad({-1, 0, -1}, {0, 2, 0}, {0, 0, 2}, 8), {0.63f, 0.06f, 0.04f}},  // left, facing +x
      {Quad({1, 0, -1}, {0, 0, 2}, {0, 2, 0}, 8), {0.15f, 0.48f, 0.09f}},   // right, facing -x
  };
  const float light_at[3] = {0, 1.8f, 0}, intensity = 0.6f;
  for (const Object &o : walls) {
    KtPrim prim = pov::MeshPrimitive(o.mesh);
    KtMaterial m = KiMaterialCreate();
    ASSERT_TRUE(prim && m);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    EXPECT_EQ(KiMaterialSetColour(m, o.colour), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    EXPECT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
    KiMaterialDestroy(m);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
  }
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(SetArg(light, "location", KI_TYPE_POINT, light_at), 0u);
  EXPECT_EQ(SetArg(light, "intensity", KI_TYPE_FLOAT, &intensity), 0u);
  lights_ = KiShaderListCreate(1, &light);
  ASSERT_EQ(KiLightListSet(lights_), 0u);
  for (KtNat32 id : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_ADAP_MESHING}) {
    KtData off{};
    off.type = KI_TYPE_BOOLEAN, off.value.boolean = KI_FALSE;
    ASSERT_EQ(KiControlSet(id, &off), 0u);
  }
  KtData target{};
  target.type = KI_TYPE_FLOAT, target.value.f32 = 95;
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_CONVERGENCE_TARGET, &target), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  KtPrimRef solution = KiRadiosityGetSolution();
  ASSERT_NE(solution, nullptr);
  KtData f{};
  ASSERT_EQ(KiPrimitiveGetProperty(solution->primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &f), 0u);
  const float diffuse = *static_cast<const float *>(f.value.ptr);
  // The solution alone lights ours.
  ASSERT_EQ(KiPrimitiveListSet(solution), 0u);
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  const pov::Camera camera = {{0, 1, 3.2f}, {0, 1, 0}, 40, 64, 64};
  pov::Picture ours, theirs;
  ASSERT_NO_FATAL_FAILURE(RenderOurs(camera, &ours));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  // POV-Ray's, the same reflectance (its pigment times the matte's diffuse factor).
  std::string dir = testing::TempDir() + "velum_povray_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::ostringstream p;
  p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 max_trace_level 10\n"
       "  radiosity { count 150 recursion_limit 4 error_bound 0.8 low_error_factor 0.5 nearest_count 5 "
       "pretrace_start 0.08 pretrace_end 0.04 brightness 1 } }\n";
  pov::WriteCamera(p, camera);
  p << "background { rgb 0 }\n";
  p << "light_source { <" << light_at[0] << "," << light_at[1] << "," << light_at[2] << "> color rgb " << intensity << " }\n";
  std::ostringstream finish;
  finish << "finish { ambient 0 emission 0 diffuse " << diffuse << " }";
  for (const Object &o : walls) pov::WriteMesh(p, o.mesh, o.colour, finish.str());
  std::ofstream(dir + "/scene.pov") << p.str();
  const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/scene.pov +O" + dir + "/scene.ppm +FP +W64 +H64" +
                              " -A +WT1 -D File_Gamma=1.0 > " + dir + "/povray.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(pov::ReadPpm(dir + "/scene.ppm", &theirs));
  for (const char *name : {"/scene.pov", "/scene.ppm", "/povray.log"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
  // Window means at each wall's middle in picture pixels (64 x 64, the box fills most of it).
  const auto mean = [](const pov::Picture &pic, int x0, int y0) {
    std::array<double, 3> m{};
    for (int y = y0; y < y0 + 4; ++y)
      for (int x = x0; x < x0 + 4; ++x)
        for (int c = 0; c < 3; ++c) m[c] += pic.rgb[3 * (size_t(y) * pic.width + x) + c] / 16.0;
    return m;
  };
  const struct {
    const char *wall;
    int x, y;
  } windows[] = {{"back", 30, 28}, {"left", 6, 30}, {"right", 54, 30}, {"floor", 30, 54}, {"ceiling", 30, 4}};
  for (const auto &w : windows) {
    const auto a = mean(ours, w.x, w.y), b = mean(theirs, w.x, w.y);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(a[c], b[c], 0.1 * b[c] + 2) << w.wall << " channel " << c << ": ours " << a[c] << ", POV-Ray's " << b[c];
    }
  }
  for (const pov::Picture *pic : {&ours, &theirs}) {
    const auto by_red = mean(*pic, 10, 56), by_green = mean(*pic, 50, 56);
    EXPECT_GT(by_red[0] / (by_red[1] + 1), by_green[0] / (by_green[1] + 1)) << (pic == &ours ? "ours" : "POV-Ray's");
  }
}

}  // namespace
