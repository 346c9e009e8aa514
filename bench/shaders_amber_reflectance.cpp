// The blurred conductor at work on a fixed set of hits (10^5 at x1; 2000 for the sampled terms) whose
// traced rays a constant scene answers, so that the shader's own cost shows.
// At blur 0 against the ray-traced "mirror" on the same hits (target: at
// most 1.1 times slower, ratio >= 0.91). At blur 0.2 with its own quality
// 0.1, 0.5 and 1 against a plain loop written here that samples the same
// Phong lobe about the mirror direction with the same conductor Fresnel
// weight, as many rays per hit as the shader's term took (target: at most
// 1.5 times slower, ratio >= 0.67); the rays per term (median, p95) are
// printed with each.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

thread_local size_t t_rays = 0;

// The scene: every ray hits a grey sky.
KtInt32 Sky(KtFloat *colour, KtInt32, const KtFloat *, const KtFloat *d, KtDouble) {
  ++t_rays;
  colour[0] = colour[1] = colour[2] = 0.5f + 0.25f * d[1];
  return 1;
}

const KtFloat kN[3] = {0.13764f, 0.128079f, 0.156556f}, kK[3] = {3.75633f, 4.37743f, 2.3437f};

struct Hits {
  explicit Hits(int scale, const char *shader_name = "blurred conductor") : count(size_t(100000) * scale) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i) {
      const double a = 1.3 * r.next(), b = 6.2831853 * r.next();
      incident.push_back({KtFloat(std::sin(a) * std::cos(b)), KtFloat(std::sin(a) * std::sin(b)), KtFloat(-std::cos(a))});
    }
    KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, reinterpret_cast<void *>(&Sky));
    conductor = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, shader_name);
    mirror = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "mirror");
    for (KtShader s : {conductor, mirror})
      for (const char *a : {"ambient factor", "diffuse factor", "specular factor"}) {
        KtData zero = kv_cell_float(0);
        KiShaderSetArg(s, a, &zero);
      }
    KiShaderReset(conductor);
    KiShaderReset(mirror);
  }
  ~Hits() {
    KiShaderDestroy(conductor);
    KiShaderDestroy(mirror);
  }
  void Blur(float blur, float quality) {
    KtData b = kv_cell_float(blur), q = kv_cell_float(quality), own = kv_cell_word(KI_TYPE_ENUM, 1);
    KiShaderSetArg(conductor, "blur factor", &b);
    KiShaderSetArg(conductor, "quality", &q);
    KiShaderSetArg(conductor, "blur quality settings", &own);
    KiShaderReset(conductor);
  }
  // Shades hit i with s; the rays it traced.
  size_t Shade(KtShader s, size_t i) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    for (int k = 0; k < 3; ++k) {
      g->N[k] = g->Ng[k] = k == 2 ? 1.0f : 0.0f;
      g->unitI[k] = g->I[k] = incident[i][k];
      g->Pw[k] = 0, g->Co[k] = 1;
    }
    g->inside_solid = 0;
    const size_t before = t_rays;
    KvShaderPerformExecution(s, g, 3);
    return t_rays - before;
  }
  size_t count;
  double work = 0;
  std::vector<std::array<KtFloat, 3>> incident;
  KtShader conductor = nullptr, mirror = nullptr;
  std::vector<size_t> rays;  // per hit, of the last sampled run
};

void Conductor(benchmark::State &state, Hits &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) h.Shade(h.conductor, i);
}

void Mirror(benchmark::State &state, Hits &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) h.Shade(h.mirror, i);
}

// A Phong-lobe direction about R of exponent e, as a textbook draws it.
void Lobe(const KtFloat R[3], double e, velum_bench::Lcg &r, KtFloat out[3]) {
  const double u = r.next(), v = r.next();
  const double c = std::pow(u, 1 / (e + 1)), s = std::sqrt(1 - c * c), phi = 6.283185307 * v;
  const KtFloat a[3] = {std::fabs(R[0]) < 0.9f ? 1.0f : 0.0f, std::fabs(R[0]) < 0.9f ? 0.0f : 1.0f, 0};
  KtFloat t[3] = {a[1] * R[2] - a[2] * R[1], a[2] * R[0] - a[0] * R[2], a[0] * R[1] - a[1] * R[0]};
  const KtFloat l = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  for (auto &x : t) x /= l;
  const KtFloat b[3] = {R[1] * t[2] - R[2] * t[1], R[2] * t[0] - R[0] * t[2], R[0] * t[1] - R[1] * t[0]};
  for (int k = 0; k < 3; ++k)
    out[k] = KtFloat(s * std::cos(phi) * t[k] + s * std::sin(phi) * b[k] + c * R[k]);
}

template <int Q>
struct Sampled : Hits {
  explicit Sampled(int scale) : Hits(scale) {
    count = size_t(2000) * scale;  // a full term is 2001 rays
    incident.resize(count);
    work = double(count);
    Blur(0.2f, Q / 10.0f);
    for (size_t i = 0; i < count; ++i) rays.push_back(Shade(conductor, i));
    std::vector<size_t> sorted = rays;
    std::sort(sorted.begin(), sorted.end());
    std::printf("amber.blurred_conductor.blur_0.2.quality_%.1f: rays per term median %zu, p95 %zu\n", Q / 10.0,
                sorted[sorted.size() / 2], sorted[sorted.size() * 95 / 100]);
  }
};

template <int Q>
void SampledConductor(benchmark::State &state, Sampled<Q> &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) h.Shade(h.conductor, i);
}

// The same lobe, weights and ray counts, by hand.
template <int Q>
void HandLobe(benchmark::State &state, Sampled<Q> &h) {
  const double e = std::exp(11.5 - 13 * 0.2);
  velum_bench::Lcg r;
  const KtFloat N[3] = {0, 0, 1}, origin[3] = {0, 0, 0};
  for (auto _ : state) {
    double sum = 0;
    for (size_t i = 0; i < h.count; ++i) {
      KtFloat R[3], F[3], D[3], c[3];
      KiReflect(R, h.incident[i].data(), N);
      double m[3] = {0, 0, 0};
      for (size_t k = 0; k < h.rays[i]; ++k) {
        Lobe(R, e, r, D);
        kv_si_fresnel_conductor_reflect(F, nullptr, kN, kK, h.incident[i].data(), N);
        Sky(c, 0, origin, D, 1);
        for (int j = 0; j < 3; ++j) m[j] += 0.8 * F[j] * c[j];
      }
      sum += m[0] + m[1] + m[2];
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure perfect{"amber.blurred_conductor.blur_0_over_mirror", Unit::kItems, "hit", ">= 0.91"};
  for (int scale : velum_bench::kScales) Compare(perfect, MakeData<Hits>(scale), scale, Conductor, Mirror);
  const Measure q1{"amber.blurred_conductor.blur_0.2.quality_0.1_over_hand_lobe", Unit::kItems, "term", ">= 0.67"};
  const Measure q5{"amber.blurred_conductor.blur_0.2.quality_0.5_over_hand_lobe", Unit::kItems, "term", ">= 0.67"};
  const Measure q10{"amber.blurred_conductor.blur_0.2.quality_1_over_hand_lobe", Unit::kItems, "term", ">= 0.67"};
  Compare(q1, MakeData<Sampled<1>>(1), 1, SampledConductor<1>, HandLobe<1>);
  Compare(q5, MakeData<Sampled<5>>(1), 1, SampledConductor<5>, HandLobe<5>);
  Compare(q10, MakeData<Sampled<10>>(1), 1, SampledConductor<10>, HandLobe<10>);
  return velum_bench::Run(argc, argv, "shaders_amber_reflectance");
}
