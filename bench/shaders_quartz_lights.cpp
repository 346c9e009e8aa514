// The Quartz basic lights at work. Per kind (point, spot, distant, eye),
// the light reaching fixed shading points through the light's record (the
// default illumination: context, the light's create-context method, the
// fall-off) against a plain loop of the same closed form written here
// (target: at most 1.3 times slower, ratio >= 0.77); 10,000 points per
// iteration at x1, 10^6 at x100. Then a frame of a box over a ground lit
// by a spot whose 1024 x 1024 shadow map is made for it, against the same
// frame with shadow resolution 0, shadowed by shadow rays (the ratio is
// printed; no target).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "ki/view.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

namespace pov = velum_test::povray;
using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

const KtFloat kNormal[3] = {0, 0, 1};
const KtFloat kLightAt[3] = {0.3f, -0.2f, 4};

void Point(size_t i, KtFloat P[3]) {
  P[0] = 0.001f * KtFloat(i % 1000) - 0.5f;
  P[1] = 0.001f * KtFloat(i / 1000 % 1000) - 0.5f;
  P[2] = 0;
}

// One light shader instance of a kind, reset and completed as a render
// completes it.
struct Lamp {
  Lamp(const char *name, int scale) : count(size_t(10000) * scale), work(double(count)), kind(name) {
    shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    if (!shader) return;
    KtData at = kv_cell_triple(KI_TYPE_POINT, kLightAt[0], kLightAt[1], kLightAt[2]);
    KiShaderSetArg(shader, "location", &at);
    KtData fall_off = kv_cell_word(KI_TYPE_ENUM, 5);
    KiShaderSetArg(shader, "fall off", &fall_off);  // the eye and distant lights have none
    KtData cone = kv_cell_float(120);
    KiShaderSetArg(shader, "cone angle", &cone);
    KiShaderReset(shader);
    light = static_cast<KtGenericLight *>(KiShaderGetData(shader));
    if (!light) return;
    KiLightGenericLightInitialise(light);
    globals.E[0] = kLightAt[0], globals.E[1] = kLightAt[1], globals.E[2] = kLightAt[2];
    light->globals = &globals;
    KiShaderAliasPrerender(shader, light);
    std::memcpy(colour, light->colour, sizeof colour);
    if (kind == "spot") {
      KtData c{};
      KiShaderGetArg(shader, "cone angle", &c);
      const double h = c.value.f32 / 2 * 0.017453292519943295;
      KiShaderGetArg(shader, "cone delta angle", &c);
      outer = std::cos(KtFloat(h));
      inner = KtFloat(std::cos(h - c.value.f32 * 0.017453292519943295));
    }
  }
  ~Lamp() {
    if (light) {
      KiShaderAliasPostrender(shader, light);
      light->globals = nullptr;
    }
    if (shader) KiShaderDestroy(shader);
  }
  size_t count;
  double work;
  std::string kind;
  KtShader shader = nullptr;
  KtGenericLight *light = nullptr;
  KtShaderGlobals globals{};
  KtFloat colour[3] = {};
  KtFloat outer = 0, inner = 0;  // the spot's cosines
};

template <const char *Name>
struct Kind : Lamp {
  explicit Kind(int scale) : Lamp(Name, scale) {}
};
constexpr char kPointName[] = "point", kSpotName[] = "spot", kDistantName[] = "distant", kEyeName[] = "eye";

template <class L>
void VelumLight(benchmark::State &state, L &lamp) {
  if (!lamp.light) return state.SkipWithError("no light");
  KtGenericLight *light = lamp.light;
  auto f = reinterpret_cast<KtLightIlluminatePointFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < lamp.count; ++i) {
      KtFloat P[3];
      Point(i, P);
      KtLightSample *s = nullptr;
      f(light, 0, nullptr, nullptr, P, kNormal, 0, 1, 0.1f, &s, nullptr);
      if (s) sum += s->colour[0] * s->cosine;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The closed forms: the point and spot lights' inverse square law (the
// spot times its quadratic band and cos^2 beam), the eye's cosine toward
// it, the distant light's cosine against its direction.
__attribute__((noinline)) KtFloat HandPoint(const KtFloat *colour, const KtFloat P[3], bool spot, KtFloat outer,
                                            KtFloat inner, bool fall_off) {
  KtFloat V[3], d2 = 0;
  for (int k = 0; k < 3; ++k) V[k] = kLightAt[k] - P[k], d2 += V[k] * V[k];
  const KtFloat cosine = V[2];
  if (!(cosine > 0) || d2 < 1e-6f) return 0;
  const KtFloat d = std::sqrt(d2), r = 1 / d;
  KtFloat f = 1;
  if (spot) {
    const KtFloat b = V[2] * r;  // the axis points straight down
    if (b <= outer) return 0;
    f = b * b;
    if (b < inner) {
      const KtFloat t = (b - outer) / (inner - outer);
      f *= t <= 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
  }
  const KtFloat colour_at = KtFloat(colour[0] * f * (fall_off ? 1.0 / d2 : 1.0));
  return colour_at * cosine * r;
}

__attribute__((noinline)) KtFloat HandDistant(const KtFloat *colour, const KtFloat d[3], const KtFloat N[3]) {
  const KtFloat cosine = -(N[0] * d[0] + N[1] * d[1] + N[2] * d[2]);
  return cosine > 0 ? colour[0] * cosine : 0;
}

template <class L>
void PeerLight(benchmark::State &state, L &lamp) {
  const bool spot = lamp.kind == "spot", fall_off = lamp.kind != "eye", distant = lamp.kind == "distant";
  const KtFloat n = std::sqrt(kLightAt[0] * kLightAt[0] + kLightAt[1] * kLightAt[1] + kLightAt[2] * kLightAt[2]);
  const KtFloat d[3] = {-kLightAt[0] / n, -kLightAt[1] / n, -kLightAt[2] / n};
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < lamp.count; ++i) {
      KtFloat P[3];
      Point(i, P);
      sum += distant ? HandDistant(lamp.colour, d, kNormal)
                     : HandPoint(lamp.colour, P, spot, lamp.outer, lamp.inner, fall_off);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// ---- a frame ----

constexpr unsigned kWidth = 320, kHeight = 240;

// The scene, the spot and an image to render into.
struct Frame {
  explicit Frame(int) {
    const float grey[3] = {0.8f, 0.8f, 0.8f}, red[3] = {0.8f, 0.1f, 0.1f};
    const float lo[3] = {-0.7f, 0.5f, -0.7f}, hi[3] = {0.7f, 1.3f, 0.7f};
    for (const pov::Mesh &mesh : {pov::Ground(3, 5), pov::Box(lo, hi)}) {
      KtPrim prim = pov::MeshPrimitive(mesh);
      KtMaterial m = KiMaterialCreate();
      if (!prim || !m) return;
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
      KiMaterialSetColour(m, primitives ? red : grey);
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
      KiPrimitiveSetMaterial(prim, m);
      KiMaterialDestroy(m);
      primitives = KiPrimitiveReferenceAppend(primitives, KiPrimitiveReferenceCreate(prim));
    }
    KiPrimitiveListSet(primitives);
    spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
    if (!spot) return;
    KtData at = kv_cell_triple(KI_TYPE_POINT, 2, 3.5f, 1.5f), on = kv_cell_boolean(1);
    KiShaderSetArg(spot, "location", &at);
    KiShaderSetArg(spot, "shadows", &on);
    lights = KiShaderListCreate(1, &spot);
    KiLightListSet(lights);
    const KtPoint eye = {0, 6, 5}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    KiViewSetPinhole(KiViewGet(), eye, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45);
    KiViewSetResolution(KiViewGet(), kWidth, kHeight, 1.0);
    image = KiImageCreate();
    if (!image) return;
    image->Width = kWidth, image->Height = kHeight;
    KiImageSetDepth(image, 24);
    KiImageAllocateData(image);
    KiDriverSet(KiDriverFindFromName("kidrvimg"));
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
    cell = kv_cell_int32(-2);  // this thread alone
    KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &cell);
    cell = kv_cell_float(1e30f);
    KiControlSet(KI_CONTROL_FULL_TRACER_THRESHOLD, &cell);
  }
  ~Frame() {
    KiPrimitiveListSet(nullptr);
    if (primitives) KiPrimitiveReferenceDestroy(primitives, 1);
    if (lights) KiLightListDestroyShadows(lights);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 1);
    if (image) KiImageDestroy(image);
  }
  bool ok() const { return spot && image && image->Data; }
  // One frame with the spot's shadows at that map resolution (0: shadow rays).
  KtStatus Render(KtInt32 resolution) {
    KtData r = kv_cell_int32(resolution);
    KiShaderSetArg(spot, "shadow resolution", &r);
    KtStatus status = KiLightListCreateShadows(lights);
    status |= KiExecute(KI_EXECUTE_FULL_TRACER);
    KiLightListDestroyShadows(lights);
    return status;
  }
  double work = 1;
  KtPrimRef primitives = nullptr;
  KtShader spot = nullptr;
  KtShaderRef lights = nullptr;
  KtImage *image = nullptr;
};

void MappedFrame(benchmark::State &state, Frame &f) {
  if (!f.ok()) return state.SkipWithError("no scene");
  for (auto _ : state)
    if (KI_FAILED(f.Render(1024))) return state.SkipWithError("the frame failed");
}
void TracedFrame(benchmark::State &state, Frame &f) {
  if (!f.ok()) return state.SkipWithError("no scene");
  for (auto _ : state)
    if (KI_FAILED(f.Render(0))) return state.SkipWithError("the frame failed");
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure point{"quartz.lights.point", Unit::kItems, "point", ">= 0.77"};
  const Measure spot{"quartz.lights.spot", Unit::kItems, "point", ">= 0.77"};
  const Measure distant{"quartz.lights.distant", Unit::kItems, "point", ">= 0.77"};
  const Measure eye{"quartz.lights.eye", Unit::kItems, "point", ">= 0.77"};
  for (int scale : velum_bench::kScales) {
    Compare(point, MakeData<Kind<kPointName>>(scale), scale, VelumLight, PeerLight);
    Compare(spot, MakeData<Kind<kSpotName>>(scale), scale, VelumLight, PeerLight);
    Compare(distant, MakeData<Kind<kDistantName>>(scale), scale, VelumLight, PeerLight);
    Compare(eye, MakeData<Kind<kEyeName>>(scale), scale, VelumLight, PeerLight);
  }
  const Measure frame{"quartz.lights.spot_frame.map_1024_over_rays", Unit::kItems, "frame"};
  Compare(frame, MakeData<Frame>(1), 1, MappedFrame, TracedFrame);
  return velum_bench::Run(argc, argv, "shaders_quartz_lights");
}
