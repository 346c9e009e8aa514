// The anisotropic reflectances at work on a fixed set of shading points of
// a plane under one white light (10^4 at x1), each against the "metal"
// reflectance on the same points and light (target: at most 2 times
// slower, ratio >= 0.5): the brushed, circular and woven scratches. And
// "leather" on the same points against KiTurbulence3 of as many octaves
// (the rough detail, 3) at the same positions (target: at most 2 times
// slower, ratio >= 0.5).
#include <array>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "lit_points.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Gives both sides of a comparison the same points: Aniso and Metal each go through Shade and
// differ only in the shader they hand it. Named and Leather build on it.
struct Points : velum_bench::LitPoints {
  explicit Points(int scale, const char *name) : LitPoints(size_t(10000) * scale) {
    // Each pass adds one direction and one st pair, so a single index i serves for both the base's
    // data and st[i].
    for (size_t i = 0; i < count; ++i) {
      AddDirection();
      st.push_back({KtFloat(random.next()), KtFloat(random.next())});
    }
    aniso = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, name);
    metal = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "metal");
    KiShaderReset(aniso);
    KiShaderReset(metal);
  }
  // The object owns its shaders through plain handles, and a copy would destroy them a second
  // time; the benchmark functions therefore take it by reference.
  ~Points() {
    KiShaderDestroy(aniso);
    KiShaderDestroy(metal);
  }
  void Shade(KtShader s, size_t i) {
    KtShaderGlobals *g = Prime(i);
    // s runs along x and t along y at every point, so the scratch direction has the same frame
    // throughout.
    for (int k = 0; k < 3; ++k) {
      g->dPds[k] = k == 0 ? 1.0f : 0.0f;
      g->dPdt[k] = k == 1 ? 1.0f : 0.0f;
    }
    g->s = st[i][0], g->t = st[i][1], g->ds = g->dt = 0.001f;
    KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL);
  }
  std::vector<std::array<KtFloat, 2>> st;
  KtShader aniso = nullptr, metal = nullptr;
};

// A string literal cannot be a template argument, so the name comes from a constexpr array. Having
// it in the type leaves a constructor that takes only the scale, as MakeData calls it.
template <const char *kName>
struct Named : Points {
  explicit Named(int scale) : Points(scale, kName) {}
};

template <class P>
void Aniso(benchmark::State &state, P &p) {
  for (auto _ : state)
    for (size_t i = 0; i < p.count; ++i) p.Shade(p.aniso, i);
}
template <class P>
void Metal(benchmark::State &state, P &p) {
  for (auto _ : state)
    for (size_t i = 0; i < p.count; ++i) p.Shade(p.metal, i);
}

// Takes only the stored st pairs and directions from Points. The reflectance name just satisfies
// the base constructor: neither LeatherBump nor Turbulence runs that shader.
struct Leather : Points {
  explicit Leather(int scale) : Points(scale, "wrapped anisotropic") {
    leather = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "leather");
    KiShaderReset(leather);
  }
  ~Leather() { KiShaderDestroy(leather); }
  // Both loops call this for every point, so its cost falls on both sides. Writing N afresh also
  // keeps a displaced normal from carrying over to the next point. An st of (0.25, 0.5) gives Pw x
  // = 1 and y = 2.
  void At(size_t i, KtShaderGlobals *g) {
    for (int k = 0; k < 3; ++k) g->N[k] = k == 2 ? 1.0f : 0.0f;
    g->Pw[0] = 4 * st[i][0], g->Pw[1] = 4 * st[i][1], g->Pw[2] = incident[i][0];
  }
  KtShader leather = nullptr;
};

void LeatherBump(benchmark::State &state, Leather &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state)
    for (size_t i = 0; i < p.count; ++i) {
      p.At(i, g);
      KvShaderPerformExecution(p.leather, g, KI_SHADER_ENTRY_FULL);
    }
}
void Turbulence(benchmark::State &state, Leather &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtFloat sum = 0;
  for (auto _ : state)
    for (size_t i = 0; i < p.count; ++i) {
      p.At(i, g);
      sum += KiTurbulence3(g->Pw, 3);
    }
  // Using the sum once after the loop keeps the compiler from dropping the turbulence calls.
  benchmark::DoNotOptimize(sum);
}

constexpr char kBrushed[] = "wrapped anisotropic", kCircular[] = "wrapped circular anisotropic",
               kWoven[] = "wrapped woven anisotropic";

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure brushed{"cobalt.wrapped_anisotropic_over_metal", Unit::kItems, "point", ">= 0.5"};
  const Measure circular{"cobalt.wrapped_circular_anisotropic_over_metal", Unit::kItems, "point", ">= 0.5"};
  const Measure woven{"cobalt.wrapped_woven_anisotropic_over_metal", Unit::kItems, "point", ">= 0.5"};
  // Scale 1 shades 10^4 points and scale 10 shades 10^5.
  for (int scale : {1, 10}) {
    Compare(brushed, MakeData<Named<kBrushed>>(scale), scale, Aniso<Named<kBrushed>>, Metal<Named<kBrushed>>);
    Compare(circular, MakeData<Named<kCircular>>(scale), scale, Aniso<Named<kCircular>>, Metal<Named<kCircular>>);
    Compare(woven, MakeData<Named<kWoven>>(scale), scale, Aniso<Named<kWoven>>, Metal<Named<kWoven>>);
  }
  const Measure leather{"cobalt.leather_over_turbulence3", Unit::kItems, "point", ">= 0.5"};
  for (int scale : {1, 10}) Compare(leather, MakeData<Leather>(scale), scale, LeatherBump, Turbulence);
  return velum_bench::Run(argc, argv, "shaders_cobalt_aniso");
}
