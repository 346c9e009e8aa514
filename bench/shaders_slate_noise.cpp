// The Slate noise shaders and the grid interface at work, each against a
// peer doing the same work in the same run:
//   casting: a shaded sample of the "casting" relief (defaults: 2 octaves
//     and the dent noise, the normal found by differences along two
//     tangents) through the engine's shader execution, against the
//     3 x (octaves + 1) bare KiNoise3 calls and the normal arithmetic done
//     inline on the same points (target: at most 1.2 times slower, ratio
//     >= 0.83); 10^4 samples per iteration at x1, 10^5 at x10, 10^6 at x100;
//   grid: the expansion of a "grid" of 10^3, 20^3 and 40^3 default cubes
//     through the procedural primitive (and its contraction), against
//     making the same translated instances of one copy by hand (target:
//     within 1.2x, ratio >= 0.83, the same ratio at every size: linear in
//     the copies).
// When POV-Ray 3.7 is installed, first a 640 x 480 frame of a "blue
// marble" sphere under one point light by the full ray tracer (corner rays
// only, 8 workers) against POV-Ray's frame of the same sphere with a
// marble pigment of three turbulence octaves (no anti-aliasing, 8
// threads): time, ours / POV-Ray (target <= 1.0). The pictures are
// written, not compared (the two marbles are alike, not the same).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/transform.h"
#include "system/kit/cells.h"
#include "povray_frame.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Points {
  explicit Points(int scale) : count(size_t(10000) * scale), work(double(count)) {
    velum_bench::Lcg rng;
    for (size_t i = 0; i < 3 * count; ++i) p.push_back(KtFloat(rng.next() * 8 - 4));
    shader = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "casting");
    if (shader) KiShaderReset(shader);
  }
  ~Points() {
    if (shader) KiShaderDestroy(shader);
  }
  size_t count;
  double work;
  std::vector<KtFloat> p;
  KtShader shader = nullptr;
};

void EngineCasting(benchmark::State &state, Points &d) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!d.shader || !g) return state.SkipWithError("no shader");
  if (!g->P) g->P = g->P_storage;
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < d.count; ++i) {
      std::memcpy(g->P, &d.p[3 * i], 3 * sizeof(KtFloat));
      g->N[0] = 0, g->N[1] = 0, g->N[2] = 1;
      KvShaderPerformExecution(d.shader, g, KI_SHADER_ENTRY_FULL);
      sum += g->N[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The defaults' height (2 octaves, amplitude 0.05, dents past 0.8 by 2.5)
// at three points, and the normal of the two differences.
KtFloat Height(const KtFloat p[3]) {
  KtFloat q[3] = {p[0], p[1], p[2]}, h = 0, w = 1;
  for (int o = 0; o < 2; ++o, w *= 0.5f) {
    h += std::fabs(0.5f - KiNoise3(q)) * w;
    for (KtFloat &v : q) v *= 2;
  }
  h *= 0.05f;
  const KtFloat r[3] = {p[0] + 100, p[1] + 200, p[2] + 300};
  const KtFloat n = KiNoise3(r);
  return n > 0.8f ? h + (n - 0.8f) * 2.5f : h;
}

void HandCasting(benchmark::State &state, Points &d) {
  for (auto _ : state) {
    KtFloat sum = 0;
    for (size_t i = 0; i < d.count; ++i) {
      const KtFloat *p = &d.p[3 * i];
      const KtFloat e = 0.01f, pu[3] = {p[0] + e, p[1], p[2]}, pv[3] = {p[0], p[1] + e, p[2]};
      const KtFloat h = Height(p), a = Height(pu) - h, b = Height(pv) - h;
      const KtFloat u[3] = {e, 0, a}, v[3] = {0, e, b};
      KtFloat n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const KtFloat l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      sum += n[0] / l;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// A "grid" of side^3 default cubes on a procedural primitive.
struct Grid {
  explicit Grid(int side) : side(KtNat32(side)), work(double(side) * side * side) {
    shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "grid");
    for (const char *axis : {"x repetitions", "y repetitions", "z repetitions"}) {
      const KtData n = kv_cell_nat32(this->side);
      if (shader) KiShaderSetArg(shader, axis, &n);
    }
    prim = shader ? KiPrimitiveCreateProcGeom(shader) : nullptr;
    const KtFloat corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    KtNat32 corners[6] = {4, 4, 4, 4, 4, 4};
    const KtNat32 idx[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
    KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_POINTER, corner);
    cube = KiPrimitiveCreateMesh(6, nullptr, corners, idx, 1, &id, &cell);
  }
  ~Grid() {
    if (prim) KiPrimitiveDestroy(prim);
    if (cube) KiPrimitiveDestroy(cube);
  }
  KtNat32 side;
  double work;
  KtShader shader = nullptr;
  KtPrim prim = nullptr, cube = nullptr;
};

void EngineGrid(benchmark::State &state, Grid &g) {
  if (!g.prim) return state.SkipWithError("no grid");
  for (auto _ : state) {
    KtPrimRef made = KiPrimitiveExpand(g.prim, nullptr, 0);
    benchmark::DoNotOptimize(made);
    KiPrimitiveReferenceContract(made);
  }
}

void HandGrid(benchmark::State &state, Grid &g) {
  if (!g.cube) return state.SkipWithError("no cube");
  for (auto _ : state) {
    KtPrim copy = KiPrimitiveCopy(g.cube, nullptr);
    KtPrimRef list = nullptr;
    for (KtNat32 k = 0; k < g.side; ++k)
      for (KtNat32 j = 0; j < g.side; ++j)
        for (KtNat32 i = 0; i < g.side; ++i) {
          KtPrimRef one = KiPrimitiveReferenceCreate(copy);
          KtPrim instance = KiPrimitiveCreateInstance(one);
          KiPrimitiveReferenceDestroy(one, 0);
          KtTransform t = KiTransformCreate();
          const KtDouble at[3] = {double(i), double(j), double(k)};
          KiTransformTranslate(t, at);
          KiPrimitiveSetTransform(instance, t);
          KiTransformDestroy(t);
          list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(instance));
        }
    KtPrim top = KiPrimitiveCreateInstance(list);
    benchmark::DoNotOptimize(top);
    KiPrimitiveDestroy(top);
    KiPrimitiveReferenceDestroy(list, 1);
    KiPrimitiveDestroy(copy);
  }
}

#ifdef VELUM_POVRAY
namespace pov = velum_test::povray;

// The sphere in both forms; our frame's seconds, or -1.
double MarbleFrame(const std::string &dir) {
  const pov::Camera camera{{0, 0, 4}, {0, 0, 0}, 40, 640, 480};
  const float grey[3] = {0.5f, 0.5f, 0.5f}, lamp[3] = {4, 6, 10}, low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
  pov::MatteScene scene;
  const pov::Mesh sphere = pov::Sphere(0, 0, 0, 1, 96, 48);
  KtStatus s = scene.Add(sphere, grey);
  s |= scene.Light(lamp, 1, 0x10000, low, high);
  s |= scene.View(camera);
  if (KtPrimRef r = KiPrimitiveListGet()) {
    KtMaterial m = KiPrimitiveGetMaterial(r->primitive);
    s |= m ? KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "blue marble") : KI_STATUS_FAIL;
  }
  if (s != KI_STATUS_OK) {
    std::fprintf(stderr, "marble frame set-up failed: status 0x%08x\n", unsigned(s));
    return -1;
  }
  const double seconds = velum_bench::FullTracerFrame(camera, dir + "/velum_bench_marble.ppm");
  if (seconds < 0) return -1;
  std::ofstream out(dir + "/velum_bench_marble.pov");
  out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
  pov::WriteCamera(out, camera);
  out << "light_source { <4,6,10> color rgb 1 }\nbackground { rgb 0 }\n";
  const std::string marble =
      "finish { ambient 0 diffuse 1 } pigment { marble turbulence 1 octaves 3 color_map { [0.0 rgb <0.5,0.5,0.7>] "
      "[0.3 rgb <0.4,0.4,0.6>] [0.6 rgb <0.3,0.3,0.52>] [0.8 rgb <0.2,0.2,0.4>] [1.0 rgb <0.5,0.5,0.7>] } }";
  pov::WriteMesh(out, sphere, grey, marble);
  return seconds;
}

#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
#ifdef VELUM_POVRAY
  const std::string dir = velum_bench::PictureFolder(argc, argv, "velum_bench_marble");
  const double ours = MarbleFrame(dir),
               theirs =
                   ours > 0 ? velum_bench::PovFrame(dir, "velum_bench_marble", "+W640 +H480 +WT8 -A File_Gamma=1.0 -D") : -1;
  if (ours > 0 && theirs > 0)
    std::printf("slate.blue_marble.frame 640x480, 8 threads: ours %.3f s, povray marble %.3f s, ratio %.2f (time, "
                "ours / povray; target <= 1.0); pictures in %s\n",
                ours, theirs, ours / theirs, dir.c_str());
#endif
  const Measure casting{"slate.casting", Unit::kItems, "sample", ">= 0.83, within 1.2x of bare noise"};
  const Measure grid{"slate.grid.expand", Unit::kItems, "copy", ">= 0.83, the same at every size"};
  for (int scale : velum_bench::kScales) Compare(casting, MakeData<Points>(scale), scale, EngineCasting, HandCasting);
  for (int side : {10, 20, 40}) Compare(grid, MakeData<Grid>(side), side, EngineGrid, HandGrid);
  return velum_bench::Run(argc, argv, "shaders_slate_noise");
}
