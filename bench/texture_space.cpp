// The texture-space entity's update with a layout in force against the
// reset of a bare "st layout" shader, on texture spaces over a "uv layout"
// mapping whose s offset is set (the working shader is a "concatenate" of
// the mapping and an "st layout") and as many bare "st layout" shaders,
// 100, 1,000 and 10,000 of each (x1, x10, x100), each once per iteration:
//   unchanged: KiEntityUpdate of the texture space as a client calls it
//   against KiShaderReset of the st layout. Target: within 3 times the
//   reset (ratio >= 0.33), flat in size.
//   after a write: the s offset written (0.5 and 0.25 in turn) and the
//   texture space updated, so that the type's update runs, against the
//   st layout's "s offset" written and the shader reset. For reading: the
//   update copies the mapping's arguments from its definition.
// And the Quartz texture spaces' shading on 10^6 points: "cylindrical",
// "spherical" and "layout" against a plain loop of the same closed forms
// (target: within 1.5 times, ratio >= 0.67). And one "transformation"
// instance shading the same 10^6 points on 8 threads against 1 thread (its
// per-thread inverse cache must not serialise them: ratio >= 6); each side
// times its own threads, started and joined within the timing.
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading_ids.h"
#include "ki/thread.h"
#include "ki/transform.h"
#include "support/shader_table_start.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kOffsetS = 0xD0800Au;  // the texture space's s offset
constexpr KtFloat kOffset = 0.5f;
constexpr KtFloat kOther = 0.25f;

KtData Float(KtFloat f) {
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = f;
  return cell;
}

// 100 x scale texture spaces with a layout, and as many bare st layouts.
struct Spaces {
  explicit Spaces(int scale) {
    const size_t n = 100 * size_t(scale);
    KtData offset = Float(kOffset);
    for (size_t i = 0; i < n; ++i) {
      KtEntity e = KiEntityCreateTextureSpace(("space " + std::to_string(i)).c_str(),
                                              KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv layout"));
      if (!e) break;
      entities.push_back(e);
      if (KiEntityUpdate(e, 0) == 0 || KI_FAILED(KiEntitySetVariable(e, kOffsetS, &offset))) break;
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "st layout");
      if (!s) break;
      layouts.push_back(s);
      KtData cell{};
      if (KI_FAILED(KiEntityGetVariable(e, kOffsetS, &cell)) || cell.value.f32 != kOffset ||
          KiEntityUpdate(e, 0) == 0 || KI_FAILED(KiShaderSetArg(s, "s offset", &offset)) ||
          KI_FAILED(KiShaderReset(s)))
        break;
      ++ready;
    }
    work = double(n);
    complete = ready == n;
  }
  ~Spaces() {
    for (KtEntity e : entities) kv_sn_entity_handle_destroy(e, 0);
    for (KtShader s : layouts) KiShaderDestroy(s);
  }
  std::vector<KtEntity> entities;
  std::vector<KtShader> layouts;
  size_t ready = 0;
  bool complete = false;
  double work = 0;
};

void VelumUpdate(benchmark::State &state, Spaces &s) {
  if (!s.complete) return state.SkipWithError("the texture spaces with a layout cannot be made");
  for (auto _ : state)
    for (KtEntity e : s.entities) {
      KtNat32 updated = KiEntityUpdate(e, 0);
      benchmark::DoNotOptimize(updated);
    }
}

void PeerReset(benchmark::State &state, Spaces &s) {
  if (!s.complete) return state.SkipWithError("the st layouts cannot be made");
  for (auto _ : state)
    for (KtShader layout : s.layouts) {
      KtStatus reset = KiShaderReset(layout);
      benchmark::DoNotOptimize(reset);
    }
}

void VelumWriteUpdate(benchmark::State &state, Spaces &s) {
  if (!s.complete) return state.SkipWithError("the texture spaces with a layout cannot be made");
  KtData values[2] = {Float(kOther), Float(kOffset)};
  size_t turn = 0;
  for (auto _ : state) {
    KtData &value = values[turn++ & 1];
    for (KtEntity e : s.entities) {
      if (KI_FAILED(KiEntitySetVariable(e, kOffsetS, &value))) return state.SkipWithError("the offset is refused");
      KtNat32 updated = KiEntityUpdate(e, 0);
      benchmark::DoNotOptimize(updated);
    }
  }
}

void PeerWriteReset(benchmark::State &state, Spaces &s) {
  if (!s.complete) return state.SkipWithError("the st layouts cannot be made");
  const KtData values[2] = {Float(kOther), Float(kOffset)};
  size_t turn = 0;
  for (auto _ : state) {
    const KtData &value = values[turn++ & 1];
    for (KtShader layout : s.layouts) {
      if (KI_FAILED(KiShaderSetArg(layout, "s offset", &value))) return state.SkipWithError("the offset is refused");
      KtStatus reset = KiShaderReset(layout);
      benchmark::DoNotOptimize(reset);
    }
  }
}

// 10^6 shading points and one instance of a Quartz texture space.
struct Points {
  explicit Points(int) {
    velum_bench::Lcg rng;
    for (int i = 0; i < kCount; ++i)
      for (int k = 0; k < 3; ++k) p[size_t(3 * i + k)] = float(rng.next() * 10 - 5);
    work = kCount;
  }
  static constexpr int kCount = 1000000;
  std::vector<float> p = std::vector<float>(3 * kCount);
  double work = 0;
};

template <const char *Name>
struct QuartzSpace : Points {
  explicit QuartzSpace(int scale) : Points(scale), shader(KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, Name)) {
    if (shader) KiShaderReset(shader);
  }
  ~QuartzSpace() { if (shader) KiShaderDestroy(shader); }
  KtShader shader;
};
constexpr char kCylindrical[] = "cylindrical", kSpherical[] = "spherical", kLayout[] = "layout";

template <const char *Name>
void VelumShade(benchmark::State &state, QuartzSpace<Name> &d) {
  if (!d.shader) return state.SkipWithError("no such texture space");
  KtShaderGlobals g{};
  KtFloat P[3], U[3], V[3];
  g.P = P, g.dPds = U, g.dPdt = V;
  for (auto _ : state) {
    for (int i = 0; i < Points::kCount; ++i) {
      const float *q = &d.p[size_t(3 * i)];
      P[0] = q[0], P[1] = q[1], P[2] = q[2];
      g.s = q[0], g.t = q[1], g.ds = g.dt = 1, U[0] = 1, U[1] = U[2] = 0, V[1] = 1, V[0] = V[2] = 0;
      KvShaderPerformExecution(d.shader, &g, 3);
      benchmark::DoNotOptimize(g.s + g.t);
    }
  }
}

// The defaults' closed forms: the axis z through the origin, reference +x.
template <const char *Name>
void PeerLoop(benchmark::State &state, QuartzSpace<Name> &d) {
  for (auto _ : state) {
    for (int i = 0; i < Points::kCount; ++i) {
      const float *q = &d.p[size_t(3 * i)];
      float s, t, ds, dt, U[3], V[3];
      if constexpr (Name == kCylindrical) {
        const float w = std::sqrt(q[0] * q[0] + q[1] * q[1]), k = w < 0.001f ? 999.99994f : 1 / w;
        const float c = q[0] * k, angle = c >= 1 ? 0.001f : c <= -1 ? 3.1415927f : std::acos(c);
        s = (q[1] > 0 ? angle : 6.2831855f - angle) * 0.15915494f, t = -q[2];
        U[0] = -q[1] * k, U[1] = q[0] * k, U[2] = 0, V[0] = V[1] = 0, V[2] = -1;
        ds = w * 6.2831855f, dt = 1;
      } else if constexpr (Name == kSpherical) {
        const float w = std::sqrt(q[0] * q[0] + q[1] * q[1]), r = std::sqrt(w * w + q[2] * q[2]);
        const float c = w < 0.001f ? q[0] * 999.99994f : q[0] / w, phi = c >= 1 ? 0 : c <= -1 ? 3.1415927f : std::acos(c);
        const float ct = -q[2] / r, theta = ct >= 1 ? 0.001f : ct <= -1 ? 3.1415927f : std::acos(ct);
        s = (q[1] > 0 ? phi : 6.2831855f - phi) * 0.15915494f, t = -theta * 0.31830987f;
        const float iw = 1 / w, ir = 1 / r;
        U[0] = -q[1] * iw, U[1] = q[0] * iw, U[2] = 0;
        V[0] = q[0] * q[2] * iw * ir, V[1] = q[1] * q[2] * iw * ir, V[2] = -w * ir;
        ds = 6.2831855f * w, dt = r * 3.1415927f;
      } else {  // the identity layout as a 2 x 3 affine map and its derivative rows
        const float m[6] = {1, 0, 0, 0, 1, 0};
        s = m[0] * q[0] + m[1] * q[1] + m[2], t = m[3] * q[0] + m[4] * q[1] + m[5];
        U[0] = m[0], U[1] = m[3], U[2] = 0, V[0] = m[1], V[1] = m[4], V[2] = 0, ds = dt = 1;
      }
      benchmark::DoNotOptimize(s + t + ds + dt + U[0] + V[2]);
    }
  }
}

// One "transformation" instance holding a scale, a rotation and a move.
struct Transformed : Points {
  explicit Transformed(int scale) : Points(scale), shader(KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "transformation")) {
    KtTransform placement = KiTransformCreate();
    const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1}, move[3] = {0.5, -2, 0};
    KtData cell{};
    cell.type = KI_TYPE_POINTER;
    cell.value.ptr = placement;
    ready = shader && placement && !KiTransformScale(placement, 3, 0.5, 1) &&
            !KiTransformRotateAxis(placement, origin, z, 33) && !KiTransformTranslate(placement, move) &&
            !KiShaderSetArg(shader, "transformation", &cell) && !KI_FAILED(KiShaderReset(shader));
    if (placement) KiTransformDestroy(placement);  // the instance holds its own
  }
  ~Transformed() { if (shader) KiShaderDestroy(shader); }
  KtShader shader;
  bool ready = false;
};

// Points first, first + step, ... through the instance on this thread.
void ShadeTransformed(Transformed &d, int first, int step) {
  KtShaderGlobals g{};
  KtFloat U[3], V[3];
  g.dPds = U, g.dPdt = V;
  for (int i = first; i < Points::kCount; i += step) {
    const float *q = &d.p[size_t(3 * i)];
    g.s = q[0], g.t = q[1], g.ds = g.dt = 1, U[0] = 1, U[1] = U[2] = 0, V[1] = 1, V[0] = V[2] = 0;
    KvShaderPerformExecution(d.shader, &g, 3);
    benchmark::DoNotOptimize(g.s + g.t);
  }
}

template <int Threads>
void TransformedOn(benchmark::State &state, Transformed &d) {
  if (!d.ready) return state.SkipWithError("the transformation cannot be made");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int k = 0; k < Threads; ++k)
      workers.emplace_back([&d, k] {
        KiThreadStarting();
        ShadeTransformed(d, k, Threads);
        KiThreadStopping();
      });
    for (std::thread &w : workers) w.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager())
    return 1;
  const Measure update{"sesman.texture_space.update.layout_vs_st_layout_reset", Unit::kItems, "update",
                       ">= 0.33, flat in size"};
  const Measure written{"sesman.texture_space.write_update.layout_vs_st_layout_write_reset", Unit::kItems, "update"};
  for (int scale : velum_bench::kScales) {
    auto spaces = MakeData<Spaces>(scale);
    Compare(update, spaces, scale, VelumUpdate, PeerReset);
    Compare(written, spaces, scale, VelumWriteUpdate, PeerWriteReset);
  }
  const Measure cylinder{"quartz.texture_space.cylindrical_vs_closed_form", Unit::kItems, "point", ">= 0.67"};
  const Measure sphere{"quartz.texture_space.spherical_vs_closed_form", Unit::kItems, "point", ">= 0.67"};
  const Measure layout{"quartz.texture_space.layout_vs_closed_form", Unit::kItems, "point", ">= 0.67"};
  Compare(cylinder, MakeData<QuartzSpace<kCylindrical>>(1), 1, VelumShade<kCylindrical>, PeerLoop<kCylindrical>);
  Compare(sphere, MakeData<QuartzSpace<kSpherical>>(1), 1, VelumShade<kSpherical>, PeerLoop<kSpherical>);
  Compare(layout, MakeData<QuartzSpace<kLayout>>(1), 1, VelumShade<kLayout>, PeerLoop<kLayout>);
  const Measure threads{"quartz.texture_space.transformation.8_threads_vs_1", Unit::kItems, "point", ">= 6", 1, true};
  Compare(threads, MakeData<Transformed>(1), 1, TransformedOn<8>, TransformedOn<1>);
  return velum_bench::Run(argc, argv, "texture spaces");
}
