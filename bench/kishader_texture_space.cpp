// Two-dimensional texture spaces of kind 5 against a hand-written 2 x 3
// affine map of the same points (the inverse placement's six numbers):
//   fast: a placement without rotation or shear, through
//     KiTextureSpace2DTransform with s, t, ds and dt;
//   general: a rotated and sheared placement with dPds and dPdt given on
//     one polygon, so the thread's cache serves the frame after the first
//     point.
// Targets: fast at most 1.5 times slower (ratio >= 0.67), general at most
// 2 times (ratio >= 0.5). x1, x10, x100 take 4096, 40960 and 409600
// points an iteration.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/matrix.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "ki/transform.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;

struct Work {
  explicit Work(int scale) : count(size_t(4096) * scale) {
    s.resize(count), t.resize(count);
    uint64_t x = 0x5DEECE66;
    auto next = [&] { return KtFloat(double((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 17) / 2147483648.0); };
    for (size_t i = 0; i < count; ++i) s[i] = 4 * next() - 2, t[i] = 4 * next() - 2;
    work = double(count);
  }
  size_t count;
  std::vector<KtFloat> s, t;
  double work = 0;
};

// A kind-5 space of the placement s' = a s + b t + e, t' = c s + d t + f,
// and the inverse's six numbers for the hand map.
struct Space {
  Space(double a, double b, double c, double d, double e, double f) {
    KtMatrix m;
    KiMatrixSetIdentity(m);
    m[0] = a, m[4] = b, m[1] = c, m[5] = d, m[12] = e, m[13] = f;
    KtTransform placement = KiTransformDefine(m);
    space = KiTextureSpace2DCreate();
    const KtData kind = kv_cell_enum(5), p = kv_cell_pointer(KI_TYPE_POINTER, placement);
    ok = placement && space && KiTextureSpace2DSetArg(space, 1, &kind) == 0 &&
         KiTextureSpace2DSetArg(space, 12, &p) == 0 && KiTextureSpace2DReset(space) == 0;
    if (placement) KiTransformDestroy(placement);
    const double det = a * d - b * c;
    inv[0] = KtFloat(d / det), inv[1] = KtFloat(-b / det), inv[2] = KtFloat(-c / det), inv[3] = KtFloat(a / det);
    inv[4] = KtFloat((b * f - d * e) / det), inv[5] = KtFloat((c * e - a * f) / det);
  }
  ~Space() { KiTextureSpace2DDestroy(space); }
  KtTextureSpace2D *space = nullptr;
  KtFloat inv[6];
  bool ok = false;
};

std::unique_ptr<Space> g_fast, g_general;  // made after the engine starts, gone before it stops

void Velum(benchmark::State &state, Work &w, Space &sp, bool frame) {
  if (!sp.ok) return state.SkipWithError("no space");
  for (auto _ : state) {
    float sum = 0;
    for (size_t i = 0; i < w.count; ++i) {
      KtFloat u = w.s[i], v = w.t[i], ds = 0.01f, dt = 0.01f, a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
      KiTextureSpace2DTransform(sp.space, &u, &v, nullptr, &ds, &dt, frame ? a : nullptr, frame ? b : nullptr);
      sum += u + v + ds;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void Hand(benchmark::State &state, Work &w, Space &sp) {
  const KtFloat *m = sp.inv;
  for (auto _ : state) {
    float sum = 0;
    for (size_t i = 0; i < w.count; ++i) {
      const KtFloat u = m[0] * w.s[i] + m[1] * w.t[i] + m[4], v = m[2] * w.s[i] + m[3] * w.t[i] + m[5];
      sum += u + v + 0.01f * m[0];
      benchmark::DoNotOptimize(sum);
    }
  }
}

void VelumFast(benchmark::State &state, Work &w) { Velum(state, w, *g_fast, false); }
void HandFast(benchmark::State &state, Work &w) { Hand(state, w, *g_fast); }
void VelumGeneral(benchmark::State &state, Work &w) { Velum(state, w, *g_general, true); }
void HandGeneral(benchmark::State &state, Work &w) { Hand(state, w, *g_general); }

void Register(const char *name, void (*velum)(benchmark::State &, Work &), void (*peer)(benchmark::State &, Work &),
              const char *target) {
  static std::vector<std::unique_ptr<Measure>> measures;
  measures.push_back(std::make_unique<Measure>(Measure{name, velum_bench::Unit::kItems, "point", target, 1}));
  for (int scale : velum_bench::kScales) Compare(*measures.back(), MakeData<Work>(scale), scale, velum, peer);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  KiShadingInitialiseImage(3);  // the thread's globals block, which the general path reads
  g_fast = std::make_unique<Space>(2, 0, 0, 4, 1, 0);
  g_general = std::make_unique<Space>(1.5, 0.5, -0.8, 2.0, 0.25, -1.0);
  Register("kishader.texture_space.fast", VelumFast, HandFast, ">= 0.67");
  Register("kishader.texture_space.general", VelumGeneral, HandGeneral, ">= 0.5");
  const int rc = velum_bench::Run(argc, argv, "kishader_texture_space");
  g_fast.reset(), g_general.reset();
  KiShadingTerminateImage();
  return rc;
}
