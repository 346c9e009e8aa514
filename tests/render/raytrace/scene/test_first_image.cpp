// The main job's picture by the full ray tracer over the real engine, with
// no fakes, pinned where geometry decides it: the background's exact
// bytes, the red sphere brighter towards the light than away from it, a
// ground point that the sphere hides from the light darker than an
// unshadowed neighbour, and the mirror ball red where its reflection ray
// meets the lit sphere. The points come from the scene's own numbers
// (spheres, light, eye) and are placed by the view's own mapping; none is
// a pixel read off an earlier picture. A Lambert sphere lit from the eye
// gives its closed form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/shading_material.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/shader.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "render/raytrace/core/raycore_private.h"
#include "support/diagnostics_support.h"

namespace {

using first_image_scene::Cell;
using V = std::array<double, 3>;

V operator+(V a, V b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V operator-(V a, V b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V operator*(double s, V a) { return {s * a[0], s * a[1], s * a[2]}; }
double Dot(V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V Unit(V a) { return (1 / std::sqrt(Dot(a, a))) * a; }

// Distance from c to the segment a-b.
double ToSegment(V a, V b, V c) {
  const V d = b - a;
  const double t = std::clamp(Dot(c - a, d) / Dot(d, d), 0.0, 1.0);
  const V e = c - (a + t * d);
  return std::sqrt(Dot(e, e));
}

// The nearest hit at t > 0 of the ray o + t d (d a unit) on a sphere.
std::optional<double> HitSphere(V o, V d, V centre, double radius) {
  const V oc = o - centre;
  const double b = Dot(oc, d), disc = b * b - (Dot(oc, oc) - radius * radius);
  if (disc < 0) return std::nullopt;
  const double t = -b - std::sqrt(disc);
  if (t > 1e-9) return t;
  return std::nullopt;
}

struct Sphere {
  V centre;
  double radius;
};

// The main job's scene (examples/first_image_scene.h).
const V kEye = {0, 2, 7}, kLight = {4, 6, 5};
const Sphere kRed = {{0, 1, 0}, 1}, kMirror = {{2.2, 0.7, -0.5}, 0.7};

using Rgb = std::array<int, 3>;

class FirstImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("first image test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  // One full ray-traced picture of the current scene into an image in memory.
  void Render(KtNat32 width, KtNat32 height) {
    width_ = width, height_ = height;
    KtImage *image = KiImageCreate();
    ASSERT_NE(image, nullptr);
    image->Width = width, image->Height = height;
    ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    KtData c = Cell(KI_TYPE_GENERIC_PTR);
    c.value.ptr = image;
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    rgb_.clear();
    for (KtNat32 y = 0; y < height; ++y) {
      const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
      rgb_.insert(rgb_.end(), row, row + 3 * width);
    }
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    KiImageDestroy(image);
  }
  Rgb At(KtInt32 x, KtInt32 y) const {
    const size_t i = 3 * (size_t(y) * width_ + size_t(x));
    return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
  }
  // The pixel a world point falls in, when it lies a few pixels inside the picture.
  std::optional<std::array<KtInt32, 2>> PixelOf(V p) const {
    const KtPoint w = {KtFloat(p[0]), KtFloat(p[1]), KtFloat(p[2])};
    KtInt32 px[2];
    if (KiViewProjectWorldToImage(w, px) != 0) return std::nullopt;
    if (px[0] < 3 || px[1] < 3 || px[0] > KtInt32(width_) - 4 || px[1] > KtInt32(height_) - 4) return std::nullopt;
    return std::array<KtInt32, 2>{px[0], px[1]};
  }
  Rgb AtWorld(V p) const {
    const auto px = PixelOf(p);
    return px ? At((*px)[0], (*px)[1]) : Rgb{-1, -1, -1};
  }
  // No sphere but own (p's, which faces the way out) within margin of the
  // segment from p to the eye, or to the light.
  static bool Clear(V p, V to, double margin, const Sphere *own) {
    for (const Sphere *s : {&kRed, &kMirror})
      if (s != own && ToSegment(p, to, s->centre) < s->radius + margin) return false;
    return true;
  }
  static bool Seen(V p, double margin, const Sphere *own = nullptr) { return Clear(p, kEye, margin, own); }
  static bool Lit(V p, double margin, const Sphere *own = nullptr) { return Clear(p, kLight, margin, own); }
  static int Sum(Rgb c) { return c[0] + c[1] + c[2]; }

  // A point light of that colour at the eye, a black sky and a square
  // view of size pixels from the eye to the origin.
  void LitFromTheEye(V eye, std::array<KtFloat, 3> colour, KtNat32 size) {
    light_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light_, nullptr);
    KtData c = Cell(KI_TYPE_POINT);
    for (int i = 0; i < 3; ++i) c.value.f[i] = KtFloat(eye[i]);
    ASSERT_EQ(KiShaderSetArg(light_, "location", &c), 0u);
    c = Cell(KI_TYPE_COLOUR);
    for (int i = 0; i < 3; ++i) c.value.f[i] = colour[i];
    ASSERT_EQ(KiShaderSetArg(light_, "colour", &c), 0u);
    lights_ = KiShaderListCreate(1, &light_);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    sky_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(sky_, nullptr);
    c = Cell(KI_TYPE_COLOUR);  // black
    ASSERT_EQ(KiShaderSetArg(sky_, "colour", &c), 0u);
    ASSERT_EQ(KiBackgroundSet(sky_), 0u);
    KtView view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint from = {KtFloat(eye[0]), KtFloat(eye[1]), KtFloat(eye[2])}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 25.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view, size, size, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
  }
  void ReleaseTheStage() {
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    KiBackgroundSet(nullptr);
    if (sky_) KiShaderDestroy(sky_);
    light_ = sky_ = nullptr, lights_ = nullptr;
  }

  KtNat32 width_ = 0, height_ = 0;
  std::vector<int> rgb_;
  KtShader light_ = nullptr, sky_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

// Points on a sphere in every direction, a few degrees apart.
void ForSphere(const Sphere &s, const std::function<void(V point, V normal)> &f) {
  for (int i = 1; i < 60; ++i)
    for (int j = 0; j < 120; ++j) {
      const double th = M_PI * i / 60, ph = 2 * M_PI * j / 120;
      const V n = {std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
      f(s.centre + s.radius * n, n);
    }
}

TEST_F(FirstImageTest, TheMainJobsPictureIsWhereGeometryPutsIt) {
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(320, 240, scene, &step), 0u) << step;
  Render(320, 240);
  ASSERT_EQ(rgb_.size(), size_t(3) * 320 * 240);

  EXPECT_EQ(At(0, 0), (Rgb{51, 77, 128})) << "the plain background (0.2, 0.3, 0.5)";

  // The red sphere: the seen point nearest the light against the seen point
  // farthest from it, both clear of the mirror ball.
  const V to_light = Unit(kLight - kRed.centre);
  double best = -2, worst = 2;
  V lit{}, far{};
  ForSphere(kRed, [&](V p, V n) {
    if (Dot(n, Unit(kEye - p)) < 0.3 || !Seen(p, 0.05, &kRed) || !PixelOf(p)) return;
    const double c = Dot(n, to_light);
    if (c > best) best = c, lit = p;
    if (c < worst) worst = c, far = p;
  });
  ASSERT_GT(best, 0.9);
  ASSERT_LT(worst, -0.3);
  const Rgb bright = AtWorld(lit), dark = AtWorld(far);
  EXPECT_GT(bright[0], 2 * std::max(bright[1], bright[2])) << "the sphere is red";
  EXPECT_GT(Sum(bright), Sum(dark) + 60) << "towards the light, against away from it";

  // The ground: a seen point deep in the sphere's shadow, and the nearest
  // seen and lit point around it.
  std::optional<V> shadowed;
  for (double z = 3; z > -4 && !shadowed; z -= 0.05)
    for (double x = -4; x < 4 && !shadowed; x += 0.05) {
      const V g = {x, 0, z};
      if (ToSegment(g, kLight, kRed.centre) < 0.6 && Seen(g, 0.1) && PixelOf(g)) shadowed = g;
    }
  ASSERT_TRUE(shadowed);
  std::optional<V> neighbour;
  double nearest = 1e9;
  for (double dz = -2; dz <= 2; dz += 0.05)
    for (double dx = -2; dx <= 2; dx += 0.05) {
      const V g = *shadowed + V{dx, 0, dz};
      const double d = dx * dx + dz * dz;
      if (d < nearest && Lit(g, 0.2) && Seen(g, 0.1) && PixelOf(g)) nearest = d, neighbour = g;
    }
  ASSERT_TRUE(neighbour);
  const Rgb in_shadow = AtWorld(*shadowed), beside = AtWorld(*neighbour);
  EXPECT_LE(Sum(in_shadow), 0.6 * Sum(beside)) << "the sphere's shadow at (" << (*shadowed)[0] << ", "
                                                << (*shadowed)[2] << ") beside (" << (*neighbour)[0] << ", "
                                                << (*neighbour)[2] << ")";
  EXPECT_GT(Sum(beside), 3 * 60) << "the lit ground is light";

  // The mirror ball: seen points whose reflection ray meets the red sphere
  // well inside its outline, at a lit point of it.
  int mirrored = 0, red = 0;
  ForSphere(kMirror, [&](V p, V n) {
    const V d = Unit(p - kEye);
    if (Dot(n, -1 * d) < 0.3 || !Seen(p, 0.05, &kMirror) || !PixelOf(p)) return;
    const V r = d - 2 * Dot(d, n) * n;
    if (ToSegment(p, p + 10 * r, kRed.centre) > 0.6) return;
    const auto t = HitSphere(p, r, kRed.centre, kRed.radius);
    if (!t) return;
    const V q = p + *t * r, m = Unit(q - kRed.centre);
    if (Dot(m, Unit(kLight - q)) < 0.3 || !Lit(q, 0.05, &kRed)) return;
    const Rgb c = AtWorld(p);
    ++mirrored;
    red += c[0] > 2 * std::max(c[1], c[2]) && c[0] > 40;
  });
  ASSERT_GT(mirrored, 3);
  EXPECT_GE(red, mirrored * 9 / 10) << "of " << mirrored << " points that mirror the lit red sphere";
  first_image_scene::Release(scene);
}

// The frame on 1, 2 and 8 workers is the unfarmed frame, byte for byte:
// the workers refine the frame thread's octree together and stripes reach
// the farmer in any order (two a worker in flight), which must change no
// pixel.
TEST_F(FirstImageTest, EveryWorkerCountDrawsTheUnfarmedPicture) {
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(96, 72, scene, &step), 0u) << step;
  KtData threads = Cell(KI_TYPE_INT32);
  std::vector<int> alone;
  for (const KtInt32 n : {0, 1, 2, 8}) {
    threads.value.i32 = n;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
    Render(96, 72);
    if (n == 0) alone = rgb_;
    else EXPECT_EQ(rgb_, alone) << n << " workers";
  }
  threads.value.i32 = -1;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads);
  first_image_scene::Release(scene);
}

// The frame's thread keeps its refined octree for the next render of the
// unchanged scene, unfarmed or farmed: that render refines nothing (the
// core's counter of builds, splits, expansions and box copies), and it
// and one with keeping off (a fresh octree) draw the first picture byte
// for byte.
TEST_F(FirstImageTest, AKeptOctreeDrawsTheSamePicture) {
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(96, 72, scene, &step), 0u) << step;
  KtData threads = Cell(KI_TYPE_INT32), keep = Cell(KI_TYPE_BOOLEAN);
  for (const KtInt32 workers : {0, 8}) {
    SCOPED_TRACE(workers);
    threads.value.i32 = workers;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
    KiSystemPurge();  // the last pass's kept octree goes
    uint64_t before = kv_rt_refinements();
    Render(96, 72);
    KtData octree{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_RAY_CORE_OCTREE_QUERIES, &octree), 0u);
    // the octree refines where rays go; the accelerator enters each primitive once
    EXPECT_GT(kv_rt_refinements() - before, octree.value.n32 ? 10u : 3u) << "the first frame refines";
    const std::vector<int> first = rgb_;
    before = kv_rt_refinements();
    Render(96, 72);
    EXPECT_EQ(kv_rt_refinements() - before, 0u) << "the second frame refines nothing";
    EXPECT_EQ(rgb_, first) << "the kept octree";
    keep.value.n32 = 0;
    ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_KEEP_OCTREE, &keep), 0u);
    Render(96, 72);
    EXPECT_EQ(rgb_, first) << "a fresh octree";
    keep.value.n32 = 1;
    KiControlSet(KI_CONTROL_RAY_CORE_KEEP_OCTREE, &keep);
  }
  threads.value.i32 = -1;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads);
  first_image_scene::Release(scene);
}

// The automatic saturation value guesses from the lights probed at two
// walks of 11 points through the scene's bounds (the first from the world
// origin by a tenth of the bounds' size, the second from (x max, 0, z max)
// with x and z going back, its light counted thrice) and the background's
// scale: over the main job's point light, falling off as 1 / d^2, the
// largest of these.
// A handler's log holds only real events: building and rendering the
// main job's scene reports nothing at all.
TEST_F(FirstImageTest, BuildingAndRenderingTheSceneReportsNothing) {
  velum_test::DiagnosticRecorder log;
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(32, 24, scene, &step), 0u) << step;
  Render(32, 24);
  first_image_scene::Release(scene);
  for (const velum_test::Diagnostic &d : log.Seen())
    ADD_FAILURE() << "diagnostic " << d.number << " of module " << d.module << ", status 0x" << std::hex << d.status;
}

TEST_F(FirstImageTest, TheSaturationGuessProbesThePointLightThroughTheScene) {
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(64, 48, scene, &step), 0u) << step;
  KtShader light = scene.lights->next->shader;
  constexpr KtFloat kIntensity = 40;
  KtData c = Cell(KI_TYPE_ENUM);
  c.value.n32 = 5;  // 1 / d^2
  ASSERT_EQ(KiShaderSetArg(light, "fall off", &c), 0u);
  c = Cell(KI_TYPE_FLOAT);
  c.value.f32 = kIntensity;
  ASSERT_EQ(KiShaderSetArg(light, "intensity", &c), 0u);
  c = Cell(KI_TYPE_BOOLEAN);  // no clamp: the guess decides
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &c), 0u);
  ASSERT_EQ(KiShaderReset(light), 0u);  // its colour settles at reset, as a render's set-up does

  KtFloat b[6];
  ASSERT_EQ(KiBoundsGet(b), 0u);
  const auto at = [&](V p) { return kIntensity / Dot(kLight - p, kLight - p); };
  double best = 3 * 1.0;  // the plain background's scale, 1, counted per channel
  for (int k = 0; k <= 10; ++k) {
    const V first = {0.1 * k * (b[1] - b[0]), 0.1 * k * (b[3] - b[2]), 0.1 * k * (b[5] - b[4])};
    const V second = {b[1] - first[0], first[1], b[5] - first[2]};
    best = std::max({best, 3 * at(first), 3 * 3 * at(second)});
  }
  ASSERT_GT(best, 3.5) << "the light, not the background, decides";
  std::array<KtFloat, 3> saturation{};
  EXPECT_EQ(KiPixelSaturationValue(saturation.data()), 0u);
  for (KtFloat v : saturation) EXPECT_NEAR(v, best / 3, 1e-4 * best);

  c.value.boolean = KI_TRUE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &c), 0u);
  first_image_scene::Release(scene);
}

// A matte sphere of colour C and diffuse factor k, no ambient, lit by a
// point light of colour L without fall-off at the eye: a pixel is
// C k L cos(theta) with theta between the normal and the light where its
// ray meets the sphere; at 0, 30 and 60 degrees within 1/255.
TEST_F(FirstImageTest, AMatteSphereLitFromTheEyeFollowsLambert) {
  constexpr KtNat32 kSize = 201;
  const V eye = {0, 0, 6};
  const std::array<KtFloat, 3> colour = {0.8f, 0.6f, 0.4f}, light_colour = {1.0f, 0.9f, 0.7f};
  const KtFloat kd = 0.9f;
  KtMaterial material = first_image_scene::Material("matte", colour[0], colour[1], colour[2]);
  ASSERT_NE(material, nullptr);
  KtShader matte = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_NE(matte, nullptr);
  KtData c = Cell(KI_TYPE_FLOAT);
  c.value.f32 = 0;
  ASSERT_EQ(KiShaderSetArg(matte, "ambient factor", &c), 0u);
  c.value.f32 = kd;
  ASSERT_EQ(KiShaderSetArg(matte, "diffuse factor", &c), 0u);
  KtPrim sphere = first_image_scene::UvSphere({0, 0, 0}, 1, 256, 128).Make();
  ASSERT_NE(sphere, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(sphere, material), 0u);
  KiMaterialDestroy(material);
  KtPrimRef list = KiPrimitiveReferenceCreate(sphere);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);

  ASSERT_NO_FATAL_FAILURE(LitFromTheEye(eye, light_colour, kSize));

  Render(kSize, kSize);
  ASSERT_EQ(rgb_.size(), size_t(3) * kSize * kSize);
  const V centre = {0, 0, 0};
  for (double degrees : {0.0, 30.0, 60.0}) {
    SCOPED_TRACE(testing::Message() << degrees << " degrees");
    // The sphere point (sin a, 0, cos a) whose normal makes that angle with
    // the light (a grows faster than it, the eye being near), its pixel,
    // then the exact point the pixel's centre ray meets.
    const auto angle = [&](double a) {
      const V p = {std::sin(a), 0, std::cos(a)};
      return std::acos(Dot(p, Unit(eye - p))) * 180 / M_PI;
    };
    double lo = 0, hi = M_PI / 2;
    for (int i = 0; i < 60; ++i) (angle((lo + hi) / 2) < degrees ? lo : hi) = (lo + hi) / 2;
    const auto px = PixelOf(V{std::sin(lo), 0, std::cos(lo)});
    ASSERT_TRUE(px);
    KtPoint o;
    KtVector d;
    ASSERT_EQ(KiViewProjectImageToWorld(px->data(), o, d), 0u);
    const V origin = {o[0], o[1], o[2]}, dir = Unit({d[0], d[1], d[2]});
    const auto t = HitSphere(origin, dir, centre, 1);
    ASSERT_TRUE(t);
    const V p = origin + *t * dir;
    const double cosine = Dot(Unit(p - centre), Unit(eye - p));
    EXPECT_NEAR(std::acos(std::min(1.0, cosine)) * 180 / M_PI, degrees, 1.0) << "the pixel chosen";
    const Rgb got = At((*px)[0], (*px)[1]);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], 255.0 * colour[i] * kd * light_colour[i] * cosine, 1.0) << "channel " << i;
  }

  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  ReleaseTheStage();
}

// A sphere whose material is its own, instanced thrice side by side (the
// last through an instance of an instance): a
// change of its colour between two renders shows in both
// copies, as the tracer resets the members' materials it meets in the
// instances' expansions as well as the render list's own.
TEST_F(FirstImageTest, InstancedMembersShowTheirMaterialsChanges) {
  constexpr KtNat32 kSize = 61;
  const V eye = {0, 0, 6};
  KtMaterial material = first_image_scene::Material("matte", 0.8f, 0.6f, 0.4f);
  ASSERT_NE(material, nullptr);
  KtShader matte = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_NE(matte, nullptr);
  KtData c = Cell(KI_TYPE_FLOAT);
  c.value.f32 = 0;
  ASSERT_EQ(KiShaderSetArg(matte, "ambient factor", &c), 0u);
  c.value.f32 = 0.9f;
  ASSERT_EQ(KiShaderSetArg(matte, "diffuse factor", &c), 0u);
  KtPrim sphere = first_image_scene::UvSphere({0, 0, 0}, 0.5f, 32, 16).Make();
  ASSERT_NE(sphere, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(sphere, material), 0u);
  KtPrimRef members = KiPrimitiveReferenceCreate(sphere), list = nullptr;
  // The third copy an instance of an instance of the sphere: its material
  // two levels down.
  KtPrim inner = KiPrimitiveCreateInstance(members);
  ASSERT_NE(inner, nullptr);
  KtPrimRef nested = KiPrimitiveReferenceCreate(inner);
  const double kApart = 0.8;
  const double at[3] = {-kApart, 0, kApart};
  for (int k = 0; k < 3; ++k) {
    KtPrim copy = KiPrimitiveCreateInstance(k == 2 ? nested : members);
    ASSERT_NE(copy, nullptr);
    KtTransform place = KiTransformCreate();
    const KtDouble by[3] = {at[k], 0, 0};
    ASSERT_EQ(KiTransformTranslate(place, by), 0u);
    ASSERT_EQ(KiPrimitiveSetTransform(copy, place), 0u);
    KiTransformDestroy(place);
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(copy));
  }
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  ASSERT_NO_FATAL_FAILURE(LitFromTheEye(eye, {1, 1, 1}, kSize));

  const auto fronts = [&] {
    std::vector<Rgb> seen;
    for (double x : at) seen.push_back(AtWorld({x, 0, 0.5}));
    return seen;
  };
  Render(kSize, kSize);
  const std::vector<Rgb> before = fronts();
  const KtFloat half[3] = {0.4f, 0.3f, 0.2f};  // its "plain" colour's shading slot stands until a reset
  ASSERT_EQ(KiMaterialSetColour(material, half), 0u);
  Render(kSize, kSize);
  const std::vector<Rgb> after = fronts();
  for (size_t k = 0; k < before.size(); ++k)
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "copy " << k << " channel " << i);
      EXPECT_GT(before[k][i], 60);
      EXPECT_NEAR(after[k][i], before[k][i] / 2.0, 1.5);
    }

  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  KiPrimitiveReferenceDestroy(nested, 1);
  KiPrimitiveReferenceDestroy(members, 1);
  KiMaterialDestroy(material);
  ReleaseTheStage();
}

}  // namespace
