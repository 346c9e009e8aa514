// The Slate relief displacements at work, each against a peer doing the
// same work in the same run:
//   reliefs: a shaded sample of "wrapped knurl", "rough", "wrapped rough",
//     "wrapped tread plate", "cubes" and "wrapped roof tiles" (defaults)
//     through the engine's shader execution, against three bare calls of
//     the shader's relief function on its own record plus the normal
//     arithmetic written here (target: at most 1.3 times slower, ratio
//     >= 0.77); 10^4 samples per iteration;
//   wrapped rough load: the first load, which builds the one noise table
//     both languages share, against 262,144 bare KiNoise2 calls (target:
//     within 1.1x, ratio >= 0.91);
//   roof tiles: the 8 styles, each at tiles of 0.1, 1 and 10 sample
//     spacings, against their bare relief calls likewise.
// No view is set, so the 2-D step is one unit of s and t, as the peer's.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "ki/slate_shaders.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Relief {
  const char *name;
  KtNat32 record_slot;
  KtHeight2D st;
  KtHeight3D p;
  bool scaled_p;  // the 3-D reliefs take frequency x P, the frequency in slot 0
};
const Relief kReliefs[] = {
    {"wrapped knurl", 0, knurl_st_func, nullptr, false},  {"rough", 1, nullptr, rough_P_func, true},
    {"wrapped rough", 0, rough_st_func, nullptr, false},  {"wrapped tread plate", 0, tread_st_func, nullptr, false},
    {"cubes", 1, nullptr, cubes_P_func, true},            {"wrapped roof tiles", 0, roof_tiles_st_func, nullptr, false},
};
constexpr int kRoof = 5;
const double kRoofScales[] = {0.1, 1, 10};

void flat_frame(KtShaderGlobals *g) {
  const KtFloat z[3] = {0, 0, 1}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) g->N[i] = g->Ng[i] = z[i], g->dPds[i] = x[i], g->dPdt[i] = y[i];
  g->ds = g->dt = 1;
  for (KtNat32 &o : g->vertex_offsets) o = ~0u;
}

// Samples of one relief: code = relief index x 100 + roof style x 10 + roof scale index.
struct Samples {
  explicit Samples(int code) : relief(kReliefs[code / 100]), count(10000), work(double(count)) {
    velum_bench::Lcg rng;
    for (size_t i = 0; i < 3 * count; ++i) at.push_back(KtFloat(rng.next() * 8 - 4));
    shader = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, relief.name);
    if (!shader) return;
    if (code / 100 == kRoof) {
      const KtData style = kv_cell_enum(KtNat32(code / 10 % 10)), scale = kv_cell_float(KtFloat(kRoofScales[code % 10]));
      KiShaderSetArg(shader, "pattern", &style);
      KiShaderSetArg(shader, "scale", &scale);
    }
    KiShaderReset(shader);
    KtShaderData *d = KvShaderGetData(shader);
    record = d ? d->uniforms[relief.record_slot].value.ptr : nullptr;
    frequency = relief.scaled_p && d ? d->uniforms[0].value.f32 : 1;
  }
  ~Samples() {
    if (shader) KiShaderDestroy(shader);
  }
  Relief relief;
  size_t count;
  double work;
  std::vector<KtFloat> at;
  KtShader shader = nullptr;
  void *record = nullptr;
  KtFloat frequency = 1;
};

void EngineRelief(benchmark::State &state, Samples &d) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!d.shader || !d.record || !g) return state.SkipWithError("no shader");
  if (!g->P) g->P = g->P_storage;
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < d.count; ++i) {
      flat_frame(g);
      std::memcpy(g->P, &d.at[3 * i], 3 * sizeof(KtFloat));
      g->s = d.at[3 * i], g->t = d.at[3 * i + 1];
      KvShaderPerformExecution(d.shader, g, KI_SHADER_ENTRY_FULL);
      sum += g->N[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The normal of two tangents lifted along N = z by the height differences.
KtFloat normal_x(const KtFloat u[3], const KtFloat v[3]) {
  const KtFloat n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return n[0] / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

void HandRelief(benchmark::State &state, Samples &d) {
  if (!d.record) return state.SkipWithError("no record");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < d.count; ++i) {
      const KtFloat *p = &d.at[3 * i];
      if (d.relief.st) {
        const KtFloat h = d.relief.st(p[0], p[1], d.record), a = d.relief.st(p[0] + 1.0, p[1], d.record) - h,
                      b = d.relief.st(p[0], p[1] + 1.0, d.record) - h;
        const KtFloat u[3] = {1, 0, a}, v[3] = {0, 1, b};
        sum += a == 0 && b == 0 ? 0 : normal_x(u, v);
      } else {
        const KtFloat k = d.frequency, e = 0.01f, q[3] = {k * p[0], k * p[1], k * p[2]};
        const KtFloat qu[3] = {q[0], q[1] + e, q[2]}, qv[3] = {q[0] - e, q[1], q[2]};  // T1 = (-N.y, N.x, 0) scaled, T2 = N x T1
        const KtFloat h = d.relief.p(q, d.record), a = d.relief.p(qu, d.record) - h, b = d.relief.p(qv, d.record) - h;
        const KtFloat u[3] = {0, e, a}, v[3] = {-e, 0, b};
        sum += normal_x(u, v);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

struct Loads {
  explicit Loads(int) {}
  double work = 1;
};

void EngineFirstLoad(benchmark::State &state, Loads &) {
  for (auto _ : state) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped rough");  // nothing else holds the table
    if (!s) return state.SkipWithError("no shader");
    KiShaderDestroy(s);
  }
}

void HandNoise(benchmark::State &state, Loads &) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (int j = 0; j < 256; ++j)
      for (int i = 0; i < 256; ++i) {
        const double x = i * 30.0 / 256, y = j * 30.0 / 256, e = 30.0 / 256;
        sum += KiNoise2(x, y) + KiNoise2(x + e, y) + KiNoise2(x, y + e) + KiNoise2(x + e, y + e);
      }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  static std::vector<std::string> names;  // the measures keep pointers to their names
  names.reserve(64);
  for (int r = 0; r < kRoof; ++r) {
    names.push_back(std::string("slate.relief.") + kReliefs[r].name);
    Compare(Measure{names.back().c_str(), Unit::kItems, "sample", ">= 0.77, within 1.3x of bare relief calls"},
            MakeData<Samples>(100 * r), 1, EngineRelief, HandRelief);
  }
  for (int style = 0; style < 8; ++style)
    for (int k = 0; k < 3; ++k) {
      names.push_back("slate.relief.roof_tiles.style" + std::to_string(style) + ".scale" +
                      std::to_string(kRoofScales[k]).substr(0, 4));
      Compare(Measure{names.back().c_str(), Unit::kItems, "sample", ">= 0.77, within 1.3x of bare relief calls"},
              MakeData<Samples>(100 * kRoof + 10 * style + k), 1, EngineRelief, HandRelief);
    }
  Compare(Measure{"slate.relief.wrapped_rough.first_load", Unit::kItems, "load", ">= 0.91, within 1.1x of the noise"},
          MakeData<Loads>(1), 1, EngineFirstLoad, HandNoise);
  return velum_bench::Run(argc, argv, "shaders_slate_reliefs");
}
