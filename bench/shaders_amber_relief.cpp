// The Amber reliefs at work. First, when POV-Ray 3.7 is installed, a
// 640 x 480 frame of 16 spheres coloured "granite" with the "granite"
// relief by the full ray tracer (8 workers) against POV-Ray's frame of the
// same spheres with a granite pigment and normal { granite } (8 threads,
// no anti-aliasing): time, ours / POV-Ray (target <= 1.0); the pictures are
// written, not compared. Argument: a folder for the scene and pictures.
//
// Then per shading point, the "oak" and "wrapped oak floor" reliefs through
// the database's execution against their work done by hand on the same
// instance's colour child: three samples of the colour and the normal of
// the height field (target: at most 1.2 times slower, ratio >= 0.83); and
// a relief's reset against setting and resetting its two children by hand
// (target <= 1.3 times slower, ratio >= 0.77; the line prints microseconds).
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#ifdef VELUM_POVRAY
#include "amber_spheres.h"
#endif

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr char kOak[] = "oak", kOakFloor[] = "wrapped oak floor";

KtShader Child(KtShader s, KtNat32 slot) { return static_cast<KtShader>(KvShaderGetData(s)->uniforms[slot].value.ptr); }

template <const char *Name>
struct Points {
  explicit Points(int scale) : count(size_t(200000) * scale) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i)
      p.push_back({KtFloat(r.next() - 0.5), KtFloat(r.next() - 0.5), KtFloat(r.next() - 0.5)});
    relief = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, Name);
    KiShaderReset(relief);
    colour = Child(relief, 0);
    wrapped = std::string(Name).rfind("wrapped", 0) == 0;
  }
  ~Points() { KiShaderDestroy(relief); }
  KtShaderGlobals *At(size_t i) const {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->P = g->P_storage, g->N = g->N_storage, g->dPds = g->dPds_storage, g->dPdt = g->dPdt_storage;
    for (int k = 0; k < 3; ++k) {
      g->P_storage[k] = p[i][k];
      g->N_storage[k] = k == 2 ? 1.0f : 0.0f;
      g->dPds_storage[k] = k == 0 ? 1.0f : 0.0f;
      g->dPdt_storage[k] = k == 1 ? 1.0f : 0.0f;
    }
    g->s = 4 * p[i][0] + 2, g->t = 4 * p[i][1] + 2, g->ds = g->dt = 0.001f;
    return g;
  }
  size_t count;
  double work = 0;
  std::vector<std::array<KtFloat, 3>> p;
  KtShader relief = nullptr, colour = nullptr;
  bool wrapped = false;
};

template <class P>
void Relief(benchmark::State &state, P &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      KvShaderPerformExecution(h.relief, g, KI_SHADER_ENTRY_PREVIEW);
      benchmark::DoNotOptimize(g->N[0]);
    }
}

// The same normal by hand: the colour at the point and a step along each
// tangent, their luminances as heights, the cross product of the raised steps.
template <class P>
void ByHand(benchmark::State &state, P &h) {
  constexpr KtFloat kStep = 0.001f, kHeight = 0.01f;
  const auto luminance = [](const KtFloat *c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; };
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      const KtFloat P0[3] = {g->P[0], g->P[1], g->P[2]}, s0 = g->s, t0 = g->t;
      KtFloat lum[3];
      for (int k = 0; k < 3; ++k) {
        g->P[0] = P0[0] + (k == 1 ? kStep : 0), g->P[1] = P0[1] + (k == 2 ? kStep : 0), g->P[2] = P0[2];
        g->s = s0 + (k == 1 ? kStep : 0), g->t = t0 + (k == 2 ? kStep : 0);
        KvShaderPerformExecution(h.colour, g, KI_SHADER_ENTRY_PREVIEW);
        lum[k] = luminance(g->Co);
      }
      const KtFloat a[3] = {kStep, 0, kHeight * (lum[1] - lum[0])}, b[3] = {0, kStep, kHeight * (lum[2] - lum[0])};
      KtFloat n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      const KtFloat len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int k = 0; k < 3; ++k) g->N[k] = n[k] / len;
      g->P[0] = P0[0], g->P[1] = P0[1], g->s = s0, g->t = t0;
      benchmark::DoNotOptimize(g->N[0]);
    }
}

// Resets: the relief's own, against its children set and reset by hand.
struct Resets {
  explicit Resets(int scale) : count(size_t(2000) * scale) {
    work = double(count);
    relief = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "oak");
    KiShaderReset(relief);
    colour = Child(relief, 0), bump = Child(relief, 1);
  }
  ~Resets() { KiShaderDestroy(relief); }
  size_t count;
  double work = 0;
  KtShader relief = nullptr, colour = nullptr, bump = nullptr;
};

void ReliefReset(benchmark::State &state, Resets &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) benchmark::DoNotOptimize(KiShaderReset(h.relief));
}

void ChildrenByHand(benchmark::State &state, Resets &h) {
  const KtShaderData *d = KvShaderGetData(h.relief);
  const char *names[] = {"trunk direction", "trunk centre", "scale", "wood colour", "ring colour", "ring fuzz in",
                         "ring fuzz out", "ring width", "gnarl", "grain", "ring fuzz grain", "grain colour",
                         "grain scale"};
  const int from[] = {1, 2, 3, -1, 4, 5, 6, 7, 8, 9, 10, -2, 11};
  KtData grey{}, black{}, ring{};
  grey.type = black.type = ring.type = KI_TYPE_COLOUR;
  grey.value.f[0] = grey.value.f[1] = grey.value.f[2] = 0.5f;
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      for (int k = 0; k < 13; ++k) {
        KtData cell = d->args[from[k] >= 0 ? from[k] : 0];
        if (from[k] == -1) cell = grey;
        if (from[k] == -2) cell = black;
        if (k == 4) {
          const KtFloat g = 0.5f + 0.5f * d->args[4].value.f32;
          ring.value.f[0] = ring.value.f[1] = ring.value.f[2] = g;
          cell = ring;
        }
        KiShaderSetArg(h.colour, names[k], &cell);
      }
      KiShaderReset(h.colour);
      KtData link{}, amplitude{}, view{};
      link.type = KI_TYPE_SHADER, link.value.ptr = h.colour;
      amplitude.type = KI_TYPE_FLOAT, amplitude.value.f32 = d->args[0].value.f32;
      view.type = KI_TYPE_BOOLEAN, view.value.n32 = 1;
      KiShaderSetArg(h.bump, "colour shader", &link);
      KiShaderSetArg(h.bump, "amplitude", &amplitude);
      KiShaderSetArg(h.bump, "view dependent sampling", &view);
      benchmark::DoNotOptimize(KiShaderReset(h.bump));
    }
}


}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
#ifdef VELUM_POVRAY
  const std::string dir = velum_bench::PictureFolder(argc, argv, "velum_bench_granite");
  // The default minerals as a colour map, the relief as POV-Ray's granite normal.
  const std::string granite =
      "finish { ambient 0 diffuse 1 } pigment { granite color_map { [0.0 rgb <0.78,0.76,0.71>] "
      "[0.4 rgb <0.38,0.31,0.29>] [0.6 rgb <0.06,0.07,0.07>] [1.0 rgb <0.67,0.62,0.54>] } scale 0.8 } "
      "normal { granite 0.3 scale 0.8 }";
  const double ours = velum_bench::AmberSphereFrame(dir, "velum_bench_granite", "granite", "granite", granite),
               theirs = ours > 0 ? velum_bench::PovSphereFrame(dir, "velum_bench_granite") : -1;
  if (ours > 0 && theirs > 0)
    std::printf("amber.granite_relief.frame 640x480, 16 spheres, 8 threads: ours %.3f s, povray granite %.3f s, "
                "ratio %.2f (time, ours / povray; target <= 1.0); pictures in %s\n",
                ours, theirs, ours / theirs, dir.c_str());
#endif
  using Oak = Points<kOak>;
  using Floor = Points<kOakFloor>;
  Compare(Measure{"amber.oak_relief.sample_over_by_hand", Unit::kItems, "point", ">= 0.83"}, MakeData<Oak>(1), 1,
          Relief<Oak>, ByHand<Oak>);
  Compare(Measure{"amber.oak_floor_relief.sample_over_by_hand", Unit::kItems, "point", ">= 0.83"},
          MakeData<Floor>(1), 1, Relief<Floor>, ByHand<Floor>);
  Compare(Measure{"amber.oak_relief.reset_over_children_by_hand", Unit::kItems, "reset", ">= 0.77"},
          MakeData<Resets>(1), 1, ReliefReset, ChildrenByHand);
  return velum_bench::Run(argc, argv, "shaders_amber_relief");
}
