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

#include "bench_support.h"
#include "light_bench.h"
#include "ki/shading_shadows.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;
using velum_bench::lights::kLightAt;
using velum_bench::lights::kNormal;
using velum_bench::lights::Point;
using velum_bench::lights::Set;

// One light of a kind at the benchmark's place (the eye and distant lights
// take no fall off, the others no cone), with what the closed forms need.
struct QuartzLamp {
  QuartzLamp(const char *name, int scale)
      : count(size_t(10000) * scale), work(double(count)), kind(name), lamp(name, [](KtShader shader) {
          Set(shader, "location", kv_cell_triple(KI_TYPE_POINT, kLightAt[0], kLightAt[1], kLightAt[2]));
          Set(shader, "fall off", kv_cell_word(KI_TYPE_ENUM, 5));
          Set(shader, "cone angle", kv_cell_float(120));
        }) {
    if (!lamp.light) return;
    std::memcpy(colour, lamp.light->colour, sizeof colour);
    if (kind == "spot") {
      KtData c{};
      KiShaderGetArg(lamp.shader, "cone angle", &c);
      const double h = c.value.f32 / 2 * 0.017453292519943295;
      KiShaderGetArg(lamp.shader, "cone delta angle", &c);
      outer = std::cos(KtFloat(h));
      inner = KtFloat(std::cos(h - c.value.f32 * 0.017453292519943295));
    }
  }
  size_t count;
  double work;
  std::string kind;
  velum_bench::lights::Lamp lamp;
  KtFloat colour[3] = {};
  KtFloat outer = 0, inner = 0;  // the spot's cosines
};

template <const char *Name>
struct Kind : QuartzLamp {
  explicit Kind(int scale) : QuartzLamp(Name, scale) {}
};
constexpr char kPointName[] = "point", kSpotName[] = "spot", kDistantName[] = "distant", kEyeName[] = "eye";

template <class L>
void VelumLight(benchmark::State &state, L &q) {
  if (!q.lamp.ok()) return state.SkipWithError("no light");
  for (auto _ : state) benchmark::DoNotOptimize(q.lamp.Run(q.count));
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

// The scene and the spot.
struct Frame {
  explicit Frame(int) : box(kWidth, kHeight) {
    spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
    if (!spot) return;
    Set(spot, "location", kv_cell_triple(KI_TYPE_POINT, 2, 3.5f, 1.5f));
    Set(spot, "shadows", kv_cell_boolean(1));
    lights = KiShaderListCreate(1, &spot);
    KiLightListSet(lights);
  }
  ~Frame() {
    if (lights) KiLightListDestroyShadows(lights);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 1);
  }
  bool ok() const { return spot && box.ok(); }
  // One frame with the spot's shadows at that map resolution (0: shadow rays).
  KtStatus Render(KtInt32 resolution) {
    Set(spot, "shadow resolution", kv_cell_int32(resolution));
    KtStatus status = KiLightListCreateShadows(lights);
    status |= KiExecute(KI_EXECUTE_FULL_TRACER);
    KiLightListDestroyShadows(lights);
    return status;
  }
  double work = 1;
  velum_bench::lights::BoxOverGround box;
  KtShader spot = nullptr;
  KtShaderRef lights = nullptr;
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
