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
// "spherical" and "layout" against a plain loop of the same steps in the
// same precision, normalised directions included (target: within 2 times,
// ratio >= 0.5); before the timings, a line for each counts the points the
// shader places otherwise than its loop (0: the same formula). And one "transformation"
// instance shading the same 10^6 points on 8 threads against 1 thread (its
// per-thread inverse cache must not serialise them: ratio >= 6); each side
// times its own threads, started and joined within the timing.
#include <cmath>
#include <cstdio>
#include <cstring>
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

// The plain loops: each space's steps on its defaults' frame (the axis z
// through the origin, reference +x; the identity layout), in the precision
// the shaders keep (doubles over float components, each stored vector
// rounded to floats), reading the frame from memory as a shader reads its
// uniforms. A point's results as the shader hands them over.
struct Placed {
  float s, t, ds, dt, U[3], V[3];
};
struct V3 {
  double x, y, z;
};
inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 Scale(V3 v, double k) { return {v.x * k, v.y * k, v.z * k}; }
inline double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline V3 Unit(V3 v) { return Scale(v, 1.0 / std::sqrt(Dot(v, v))); }
inline V3 Floats(V3 v) { return {float(v.x), float(v.y), float(v.z)}; }
inline void Store(float *out, V3 v) { out[0] = float(v.x), out[1] = float(v.y), out[2] = float(v.z); }
inline V3 Of(const float *v) { return {v[0], v[1], v[2]}; }

constexpr double kTwoPi = 6.283185307179586, kPi = 3.141592653589793;
struct Frames {
  // cylindrical: around, step, along scale and factor; foot, axis, reference, tangent
  float A0 = 6.2831855f, B0 = float(1.0 / 6.2831855f), along = 1, factor = 1;
  float F[3] = {0, 0, 0}, a[3] = {0, 0, 1}, r0[3] = {1, 0, 0}, T[3] = {0, 1, 0};
  // spherical: f0 to f3; centre, axis, reference, side
  float f[4] = {6.2831855f, 1.0f / 6.2831855f, 3.1415927f, 1.0f / 3.1415927f};
  float C[3] = {0, 0, 0}, A[3] = {0, 0, 1}, R[3] = {1, 0, 0}, S[3] = {0, 1, 0};
  // layout: the inverse placement's plane part
  double plane[6] = {1, 0, 0, 1, 0, 0};
};

inline Placed Cylindrical(const Frames &f, const float *q) {
  Placed p;
  const V3 delta = Sub(Of(q), Of(f.F)), a = Of(f.a);
  const double u = Dot(delta, a);
  const V3 rad = Sub(delta, Scale(a, u));
  const float v = float(std::sqrt(Dot(rad, rad)));
  const bool on_axis = v < 0.001f;
  const float vp = on_axis ? 0.001f : v;
  // The shader's dPds agrees with the axis crossed with rn unrounded, its
  // cosine with rn rounded to floats (the agreement line holds the loop to both).
  const V3 rn = Scale(rad, on_axis ? 999.99994 : 1.0 / v);
  const float c = float(Dot(Floats(rn), Of(f.r0)));
  const float angle = c >= 1 ? 0.001f : c <= -1 ? float(kPi) : std::acos(c);
  p.s = float((Dot(delta, Of(f.T)) > 0 ? angle : kTwoPi - angle) * double(f.B0));
  Store(p.U, on_axis ? Of(f.T) : Unit(Cross(a, rn)));
  p.ds = float(vp * double(f.A0));
  p.t = float(-u * f.factor);
  Store(p.V, Scale(a, -1));
  p.dt = f.along;
  return p;
}

inline Placed Spherical(const Frames &f, const float *q) {
  Placed p;
  const V3 A = Of(f.A), D = Sub(Of(q), Of(f.C));
  const double h = Dot(D, A);
  const V3 Q = Sub(D, Scale(A, h));
  const double w = std::sqrt(Dot(Q, Q));
  const bool on_axis = w < 0.001;
  const double cos_phi = on_axis ? Dot(Q, Of(f.R)) * 999.99994 : Dot(Q, Of(f.R)) / w;
  const double phi = cos_phi >= 1 ? 0 : cos_phi <= -1 ? kPi : std::acos(cos_phi);
  const double dist = std::sqrt(Dot(D, D));
  double theta = 0.001;
  if (dist >= 0.001) {
    const double ct = -h / dist;
    theta = ct >= 1 ? 0.001 : ct <= -1 ? kPi : std::acos(ct);
  }
  p.s = float((Dot(D, Of(f.S)) > 0 ? phi : kTwoPi - phi) * double(f.f[1]));
  p.t = float(-theta * double(f.f[3]));
  if (on_axis) {
    Store(p.U, Of(f.S)), Store(p.V, A), p.ds = p.dt = 1;
  } else {
    p.ds = float(double(f.f[0]) * w), p.dt = float(dist * double(f.f[2]));
    const V3 U = Unit(Cross(A, D));
    Store(p.U, U), Store(p.V, Unit(Cross(U, D)));
  }
  return p;
}

// The identity layout's fast map: s and t scaled and moved, the lengths
// divided by the scales, the directions left as they came.
inline Placed Layout(const Frames &f, const float *q) {
  const double *i = f.plane;
  Placed p{q[0] * float(i[0]) + float(i[4]), q[1] * float(i[3]) + float(i[5]), float(1 / i[0]), float(1 / i[3]),
           {1, 0, 0}, {0, 1, 0}};
  return p;
}

template <const char *Name>
Placed Plain(const Frames &f, const float *q) {
  if constexpr (Name == kCylindrical) return Cylindrical(f, q);
  else if constexpr (Name == kSpherical) return Spherical(f, q);
  else return Layout(f, q);
}

template <const char *Name>
void PeerLoop(benchmark::State &state, QuartzSpace<Name> &d) {
  Frames frames;
  const Frames *f = &frames;
  benchmark::DoNotOptimize(f);  // read from memory, as a shader reads its uniforms
  for (auto _ : state) {
    for (int i = 0; i < Points::kCount; ++i) {
      const Placed p = Plain<Name>(*f, &d.p[size_t(3 * i)]);
      benchmark::DoNotOptimize(p);
    }
  }
}

// How many of the first 10^4 points the shader places otherwise than its loop.
template <const char *Name>
void PrintAgreement() {
  QuartzSpace<Name> d(1);
  if (!d.shader) return;
  const Frames f;
  KtShaderGlobals g{};
  KtFloat P[3], U[3], V[3];
  g.P = P, g.dPds = U, g.dPdt = V;
  int differ = 0;
  constexpr int kChecked = 10000;
  for (int i = 0; i < kChecked; ++i) {
    const float *q = &d.p[size_t(3 * i)];
    P[0] = q[0], P[1] = q[1], P[2] = q[2];
    g.s = q[0], g.t = q[1], g.ds = g.dt = 1, U[0] = 1, U[1] = U[2] = 0, V[1] = 1, V[0] = V[2] = 0;
    KvShaderPerformExecution(d.shader, &g, 3);
    const Placed p = Plain<Name>(f, q);
    const Placed ours{g.s, g.t, g.ds, g.dt, {U[0], U[1], U[2]}, {V[0], V[1], V[2]}};
    differ += std::memcmp(&p, &ours, sizeof p) != 0;
  }
  std::printf("quartz.texture_space.%s: %d of %d points placed otherwise than by the plain loop\n", Name, differ,
              kChecked);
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
  const Measure cylinder{"quartz.texture_space.cylindrical_vs_closed_form", Unit::kItems, "point", ">= 0.5"};
  const Measure sphere{"quartz.texture_space.spherical_vs_closed_form", Unit::kItems, "point", ">= 0.5"};
  const Measure layout{"quartz.texture_space.layout_vs_closed_form", Unit::kItems, "point", ">= 0.5"};
  PrintAgreement<kCylindrical>();
  PrintAgreement<kSpherical>();
  PrintAgreement<kLayout>();
  Compare(cylinder, MakeData<QuartzSpace<kCylindrical>>(1), 1, VelumShade<kCylindrical>, PeerLoop<kCylindrical>);
  Compare(sphere, MakeData<QuartzSpace<kSpherical>>(1), 1, VelumShade<kSpherical>, PeerLoop<kSpherical>);
  Compare(layout, MakeData<QuartzSpace<kLayout>>(1), 1, VelumShade<kLayout>, PeerLoop<kLayout>);
  const Measure threads{"quartz.texture_space.transformation.8_threads_vs_1", Unit::kItems, "point", ">= 6", 1, true};
  Compare(threads, MakeData<Transformed>(1), 1, TransformedOn<8>, TransformedOn<1>);
  return velum_bench::Run(argc, argv, "texture spaces");
}
