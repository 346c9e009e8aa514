// The Cobalt surfaces at work on 10^5 fixed shading points of a plane
// under one white light, each against the "matte" reflectance on the same
// points and light: car paint (target: at most 4 times slower, ratio >=
// 0.25), the other lit surfaces and glow, and the evaluation colours in
// preview (target: at most 2 times slower, ratio >= 0.5).
#include <array>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Points {
  Points(int scale, KtNat32 class_id, const char *name, KtNat32 entry) : count(size_t(10000) * scale), entry(entry) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i) {
      const double a = 1.2 * r.next(), b = 6.2831853 * r.next();
      incident.push_back({KtFloat(std::sin(a) * std::cos(b)), KtFloat(std::sin(a) * std::sin(b)), KtFloat(-std::cos(a))});
      at.push_back({KtFloat(4 * r.next() - 2), KtFloat(4 * r.next() - 2), 0});
    }
    shader = KiShaderCreate(class_id, name);
    matte = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "matte");
    KiShaderReset(shader);
    KiShaderReset(matte);
    light.direction[0] = 0.3f, light.direction[1] = 0.2f, light.direction[2] = 0.932738f;
    light.colour[0] = light.colour[1] = light.colour[2] = 1;
    light.cosine = 0.932738f;
    light.next = &light;
    group = KvLightGroupGetDefault();
  }
  ~Points() {
    if (group) group->shared = nullptr;
    KiShaderDestroy(shader);
    KiShaderDestroy(matte);
  }
  void Shade(KtShader s, KtNat32 how, size_t i) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    if (group) {
      group->active = 1;
      group->shared = &light;
      group->initialised = KI_LIGHT_COMPONENTS_ALL;
    }
    for (int k = 0; k < 3; ++k) {
      g->N[k] = g->Ng[k] = k == 2 ? 1.0f : 0.0f;
      g->unitI[k] = g->I[k] = incident[i][k];
      g->P[k] = g->Pw[k] = at[i][k];
      g->Co[k] = 1;
    }
    g->modI = 3;
    KvShaderPerformExecution(s, g, how);
  }
  size_t count;
  KtNat32 entry;
  double work = 0;
  std::vector<std::array<KtFloat, 3>> incident, at;
  KtShader shader = nullptr, matte = nullptr;
  KtLightSample light{};
  KtLightGroup *group = nullptr;
};

template <const char *kName, KtNat32 kClass, KtNat32 kEntry>
struct Named : Points {
  explicit Named(int scale) : Points(scale, kClass, kName, kEntry) {}
};

template <class P>
void Surface(benchmark::State &state, P &p) {
  for (auto _ : state)
    for (size_t i = 0; i < p.count; ++i) p.Shade(p.shader, p.entry, i);
}
template <class P>
void Matte(benchmark::State &state, P &p) {
  for (auto _ : state)
    for (size_t i = 0; i < p.count; ++i) p.Shade(p.matte, KI_SHADER_ENTRY_FULL, i);
}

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

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const int scale = 10;  // 10^5 points
  Against<kCarPaint, kR, kFull>("cobalt.car_paint_over_matte", ">= 0.25", scale);
  Against<kMultilayer, kR, kFull>("cobalt.multilayer_paint_over_matte", nullptr, scale);
  Against<kTranslucency, kR, kFull>("cobalt.translucency_over_matte", nullptr, scale);
  Against<kPlastic, kR, kFull>("cobalt.translucent_plastic_over_matte", nullptr, scale);
  Against<kStepped, kR, kFull>("cobalt.radiosity_stepped_false_over_matte", nullptr, scale);
  Against<kGlow, kT, kFull>("cobalt.glow_over_matte", nullptr, scale);
  Against<kDraft, kC, kPreview>("cobalt.draft_angle_preview_over_matte", ">= 0.5", scale);
  Against<kMean, kC, kPreview>("cobalt.mean_curvature_preview_over_matte", ">= 0.5", scale);
  Against<kZebra, kC, kPreview>("cobalt.surface_evaluation_preview_over_matte", ">= 0.5", scale);
  return velum_bench::Run(argc, argv, "shaders_cobalt_surfaces");
}
