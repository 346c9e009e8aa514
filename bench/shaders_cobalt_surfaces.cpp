// The Cobalt surfaces at work on 10^5 fixed shading points of a plane
// under one white light, each against the "matte" reflectance on the same
// points and light: car paint and the evaluation colours in preview
// (target: at most 2 times slower, ratio >= 0.5), and the other lit
// surfaces and glow. When POV-Ray 3.7
// is installed, first a 640 x 480 frame of a car-paint sphere by the full
// tracer (8 workers) against POV-Ray's frame of the same sphere with a
// metallic finish (target: time ratio <= 1.5), then the same frame on 1,
// 2, 4 and 8 workers (target: at least 7 times faster on 8).
#include <array>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "lit_points.h"
#ifdef VELUM_POVRAY
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "povray_frame.h"
#include "support/povray_scene.h"
#endif
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Two shaders over one set of points: the surface under test and the "matte" it is measured
// against, so that both sides of a comparison shade the same places under the same directions. The
// base class keeps the directions and primes the globals; this one adds a position for each point,
// and at[i] belongs to the i-th direction added.
struct Points : velum_bench::LitPoints {
  Points(int scale, KtNat32 class_id, const char *name, KtNat32 entry) : LitPoints(size_t(10000) * scale), entry(entry) {
    for (size_t i = 0; i < count; ++i) {
      AddDirection();
      // A draw u becomes 4u - 2, so 0.25 lands at -1 and the points spread around the origin of
      // the plane z = 0.
      at.push_back({KtFloat(4 * random.next() - 2), KtFloat(4 * random.next() - 2), 0});
    }
    shader = KiShaderCreate(class_id, name);
    matte = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "matte");
    KiShaderReset(shader);
    KiShaderReset(matte);
  }
  ~Points() {
    KiShaderDestroy(shader);
    KiShaderDestroy(matte);
  }
  // Prime comes first because it hands over the globals for point i; the position is then written
  // into them, the same in P and Pw, before the shader runs. The surface and matte both pass
  // through here, so this set-up costs both sides alike.
  void Shade(KtShader s, KtNat32 how, size_t i) {
    KtShaderGlobals *g = Prime(i);
    for (int k = 0; k < 3; ++k) g->P[k] = g->Pw[k] = at[i][k];
    KvShaderPerformExecution(s, g, how);
  }
  // Applies to the tested shader only; Matte passes the full entry itself.
  KtNat32 entry;
  std::vector<std::array<KtFloat, 3>> at;
  KtShader shader = nullptr, matte = nullptr;
};

// MakeData is given nothing but the scale, so the shader's name, class and entry travel in the
// type.
template <const char *kName, KtNat32 kClass, KtNat32 kEntry>
struct Named : Points {
  explicit Named(int scale) : Points(scale, kClass, kName, kEntry) {}
};

// One iteration shades the whole set, 100000 points at scale 10.
template <class P>
void Surface(benchmark::State &state, P &p) {
  for (auto _ : state)
    for (size_t i = 0; i < p.count; ++i) p.Shade(p.shader, p.entry, i);
}
// The full entry is used even when the surface opposite runs its preview, so preview ratios are
// against a fully shaded matte.
template <class P>
void Matte(benchmark::State &state, P &p) {
  for (auto _ : state)
    for (size_t i = 0; i < p.count; ++i) p.Shade(p.matte, KI_SHADER_ENTRY_FULL, i);
}

// These are named arrays because a string literal cannot be a template argument.
constexpr char kCarPaint[] = "car paint", kMultilayer[] = "multilayer paint", kTranslucency[] = "translucency",
               kPlastic[] = "translucent plastic", kStepped[] = "radiosity stepped false", kGlow[] = "glow",
               kDraft[] = "draft angle evaluation", kMean[] = "mean curvature", kZebra[] = "surface evaluation";
constexpr KtNat32 kR = KI_SHADER_CLASS_REFLECTANCE, kC = KI_SHADER_CLASS_COLOUR, kT = KI_SHADER_CLASS_TRANSPARENCY;
constexpr KtNat32 kFull = KI_SHADER_ENTRY_FULL, kPreview = KI_SHADER_ENTRY_PREVIEW;

template <const char *kName, KtNat32 kClass, KtNat32 kEntry>
void Against(const char *name, const char *target, int scale) {
  using P = Named<kName, kClass, kEntry>;
  const Measure m{name, Unit::kItems, "point", target};
  Compare(m, MakeData<P>(scale), scale, Surface<P>, Matte<P>);
}

#ifdef VELUM_POVRAY
// The car-paint sphere's frame beside POV-Ray's, then on 1 to 8 workers.
bool CarPaintFrames(int argc, char **argv) {
  namespace pov = velum_test::povray;
  const std::string dir = velum_bench::PictureFolder(argc, argv, "velum_bench_car_paint");
  if (dir.empty()) return false;
  const pov::Camera camera{{0, 0, 6}, {0, 0, 0}, 40, 640, 480};
  const float red[3] = {0.6f, 0.05f, 0.05f}, lamp[3] = {4, 6, 10}, low[3] = {-2, -2, -2}, high[3] = {2, 2, 2};
  // Both tracers get this same mesh, so they work on the same triangles.
  const pov::Mesh sphere = pov::Sphere(0, 0, 0, 1.5f, 96, 48);
  KtShader paint = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "car paint");
  if (!paint) return false;
  pov::MatteScene scene;
  scene.Reflectance(paint);
  // Statuses are OR-ed together, so one failed step is still seen after later ones succeed, and
  // our frame is then skipped.
  KtStatus s = scene.Add(sphere, red);
  s |= scene.Light(lamp, 1, 0x10000, low, high);
  s |= scene.View(camera);
  // A negative time means no frame; the comparison is printed only when both are positive.
  double ours = -1, theirs = -1;
  if (s == KI_STATUS_OK) ours = velum_bench::FullTracerFrame(camera, dir + "/car_paint.ppm");
  if (ours > 0) {
    std::ofstream out(dir + "/car_paint.pov");
    out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
    pov::WriteCamera(out, camera);
    // The light's position repeats lamp by hand; change both together.
    out << "light_source { <4,6,10> color rgb 1 }\nbackground { rgb 0 }\n";
    pov::WriteMesh(out, sphere, red,
                   "finish { ambient 0.2 diffuse 0.7 metallic specular 0.4 roughness 0.01 reflection { 0.1, 1 } }");
    // Closing flushes the scene to disk before POV-Ray is started on it.
    out.close();
    // The size must match the camera's 640 x 480; -A turns anti-aliasing off.
    theirs = velum_bench::PovFrame(dir, "car_paint", "+W640 +H480 +WT8 -A File_Gamma=1.0 -D");
  }
  // Here a smaller ratio is better: 3 s against 2 s prints 1.50.
  if (ours > 0 && theirs > 0)
    std::printf("cobalt.car_paint.frame 640x480, 8 threads: ours %.3f s, povray metallic %.3f s, ratio %.2f (time, "
                "ours / povray; target <= 1.5); pictures in %s\n",
                ours, theirs, ours / theirs, dir.c_str());
  double one = 0;
  // One worker must come first, since its time is the numerator of every speed-up: 8 s alone and 1
  // s on eight prints 8.00.
  for (KtInt32 n : {1, 2, 4, 8}) {
    pov::Picture picture;
    const auto t0 = std::chrono::steady_clock::now();
    if (pov::RenderFullTracer(camera, n, &picture) != KI_STATUS_OK) break;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (n == 1) one = t;
    std::printf("cobalt.car_paint.frame on %d workers: %.3f s, %.2f times one worker's speed%s\n", int(n), t,
                one / t, n == 8 ? " (target >= 7)" : "");
  }
  // The scene was given the paint, so it is released before the shader is destroyed.
  scene.Release();
  KiShaderDestroy(paint);
  return true;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
#ifdef VELUM_POVRAY
  // A failure here is only reported; the matte comparisons below still run.
  if (!CarPaintFrames(argc, argv)) std::fprintf(stderr, "the car-paint frames could not be made\n");
#endif
  const int scale = 10;  // 10^5 points
  Against<kCarPaint, kR, kFull>("cobalt.car_paint_over_matte", ">= 0.5", scale);
  Against<kMultilayer, kR, kFull>("cobalt.multilayer_paint_over_matte", nullptr, scale);
  Against<kTranslucency, kR, kFull>("cobalt.translucency_over_matte", nullptr, scale);
  Against<kPlastic, kR, kFull>("cobalt.translucent_plastic_over_matte", nullptr, scale);
  Against<kStepped, kR, kFull>("cobalt.radiosity_stepped_false_over_matte", nullptr, scale);
  Against<kGlow, kT, kFull>("cobalt.glow_over_matte", nullptr, scale);
  // The evaluation colours run their preview entry, unlike the surfaces above.
  Against<kDraft, kC, kPreview>("cobalt.draft_angle_preview_over_matte", ">= 0.5", scale);
  Against<kMean, kC, kPreview>("cobalt.mean_curvature_preview_over_matte", ">= 0.5", scale);
  Against<kZebra, kC, kPreview>("cobalt.surface_evaluation_preview_over_matte", ">= 0.5", scale);
  return velum_bench::Run(argc, argv, "shaders_cobalt_surfaces");
}
