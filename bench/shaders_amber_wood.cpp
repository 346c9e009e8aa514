// "oak" and "wrapped oak floor" at work on 10^6 shading points (at x1)
// spread through a block of wood (the floor's s and t spread over a few
// planks), through the shader database's execution of their preview and
// full entries, against the bare KiPatternSamplePoint and
// KiPatternSampleArea calls on the same instance's pattern at the same
// points (target: at most 1.1 times slower, ratio >= 0.91). Without a
// pixel footprint the area sample is the point sample, so each pair
// measures what the shader adds to the pattern.
//
// When POV-Ray 3.7 is installed, first a 640 x 480 frame of 16 "oak"
// spheres under one point light by the full ray tracer (corner rays only,
// 8 workers) against POV-Ray's frame of the same spheres with a wood
// pigment and turbulence (no anti-aliasing, 8 threads): time, ours /
// POV-Ray (target <= 1.0). The pictures are written, not compared (the
// two woods are alike, not the same). Argument: a folder for the scene
// and pictures (a temporary one by default).
//
// With a headless GL context, a real-time frame (GPU programs on Mesa's
// llvmpipe, 640 x 480) of 64 matte spheres, half "oak" and half "wrapped
// oak floor", against the same frame with every sphere's colour "plain":
// median frame time, wood / plain (target <= 1.5).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "povray_frame.h"
#ifdef VELUM_BENCH_GL
#include "opengl_bench_start.h"
#endif
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/shading_patterns.h"
#ifdef VELUM_POVRAY
#include "amber_spheres.h"
#endif

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr char kOak[] = "oak", kOakFloor[] = "wrapped oak floor";

template <const char *Name>
struct Points {
  explicit Points(int scale) : count(size_t(1000000) * scale) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i)
      p.push_back({KtFloat(r.next() - 0.5), KtFloat(r.next() - 0.5), KtFloat(r.next() - 0.5)});
    oak = KiShaderCreate(KI_SHADER_CLASS_COLOUR, Name);
    KiShaderReset(oak);
    pattern = static_cast<const KtPattern *>(KvShaderGetData(oak)->uniforms[0].value.ptr);
  }
  ~Points() { KiShaderDestroy(oak); }
  KtShaderGlobals *At(size_t i) const {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->P = g->P_storage;
    for (int k = 0; k < 3; ++k) g->P_storage[k] = p[i][k];
    g->s = 4 * p[i][0] + 2, g->t = 4 * p[i][1] + 2;
    return g;
  }
  size_t count;
  double work = 0;
  std::vector<std::array<KtFloat, 3>> p;
  KtShader oak = nullptr;
  const KtPattern *pattern = nullptr;
};

template <KtNat32 Mode, class Points>
void Shader(benchmark::State &state, Points &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      KvShaderPerformExecution(h.oak, g, Mode);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}

template <bool Area, class Points>
void Bare(benchmark::State &state, Points &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      if (Area) KiPatternSampleArea(h.pattern, g->Co);
      else KiPatternSamplePoint(h.pattern, g->Co);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}


#ifdef VELUM_BENCH_GL
// A sphere of 32 x 16 quads with normals and texture coordinates (s round, t up).
KtPrim Sphere(KtFloat cx, KtFloat cy, KtFloat r, KtMaterial material) {
  constexpr int kAround = 32, kUp = 16;
  std::vector<KtFloat> at, normals, st;
  std::vector<KtNat32> corners, indices;
  const auto corner = [&](int i, int j) {
    const double u = 2 * M_PI * i / kAround, v = M_PI * j / kUp - M_PI / 2;
    const double n[3] = {std::cos(v) * std::cos(u), std::sin(v), std::cos(v) * std::sin(u)};
    at.insert(at.end(), {KtFloat(cx + r * n[0]), KtFloat(cy + r * n[1]), KtFloat(r * n[2])});
    normals.insert(normals.end(), {KtFloat(n[0]), KtFloat(n[1]), KtFloat(n[2])});
    st.insert(st.end(), {KtFloat(double(i) / kAround), KtFloat(double(j) / kUp)});
    indices.push_back(KtNat32(indices.size()));
  };
  for (int j = 0; j < kUp; ++j)
    for (int i = 0; i < kAround; ++i) {
      corner(i, j), corner(i, j + 1), corner(i + 1, j + 1), corner(i + 1, j);
      corners.push_back(4);
    }
  const KtNat32 ids[3] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE};
  KtData cells[3]{};
  cells[0].type = cells[1].type = cells[2].type = KI_TYPE_FLOAT_PTR;
  cells[0].value.ptr = at.data(), cells[1].value.ptr = normals.data(), cells[2].value.ptr = st.data();
  KtPrim p = KiPrimitiveCreateMesh(KtNat32(corners.size()), nullptr, corners.data(), indices.data(), 3, ids, cells);
  if (p) KiPrimitiveSetMaterial(p, material);
  return p;
}

// The median seconds of nine frames after a warm one, and the frame's mean pixel.
double MedianFrame(const KtImage *image, double *mean) {
  KiOpenGLRender();
  std::vector<double> t;
  for (int i = 0; i < 9; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    KiOpenGLRender();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  double sum = 0;
  for (KtNat32 y = 0; y < KtNat32(image->Height); ++y)
    for (KtNat32 x = 0; x < 3 * KtNat32(image->Width); ++x)
      sum += static_cast<const unsigned char *>(image->Data)[size_t(y) * image->RowOffset + x];
  *mean = sum / (3.0 * image->Width * image->Height);
  return t[4];
}

// 64 spheres in GPU programs, wood against "plain"; false when GL could not start.
bool WoodRealTimeFrame() {
  if (velum_bench::OpenGLMissing("amber.wood.realtime")) return true;
  if (KiDriverSet(KiDriverFindFromName("kidrvimg")) != 0 || KiOpenGLInitialise() != 0) return false;
  KtImage *image = velum_bench::OpenGLTargetImage(640, 480);
  if (!image) return false;
  const KtFloat from[3] = {0, 0, 20}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  KiViewSetResolution(KiViewGet(), 640, 480, 1.0);
  KiViewSetPinhole(KiViewGet(), from, to, up, 2, 40.0);
  KtData on{};
  on.type = KI_TYPE_BOOLEAN, on.value.n32 = 1;
  KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &on);
  KtShaderRef lights = KiShaderReferenceCreate(KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye"));
  KiLightListSet(lights);
  std::vector<KtMaterial> materials;
  KtPrimRef list = nullptr;
  for (int i = 0; i < 64; ++i) {
    KtMaterial m = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
    materials.push_back(m);
    list = KiPrimitiveReferenceAppend(
        list, KiPrimitiveReferenceCreate(Sphere(-7 + 2 * KtFloat(i % 8), -5.25f + 1.5f * KtFloat(i / 8), 0.7f, m)));
  }
  KiPrimitiveListSet(list);
  const auto colour = [&](bool wood) {
    for (size_t i = 0; i < materials.size(); ++i)
      KiMaterialSetShaderByPrototype(materials[i], KI_SHADER_CLASS_COLOUR,
                                     !wood ? "plain" : i % 2 ? "wrapped oak floor" : "oak");
  };
  double plain_mean = 0, wood_mean = 0;
  colour(false);
  const double plain = MedianFrame(image, &plain_mean);
  colour(true);
  const double wood = MedianFrame(image, &wood_mean);
  std::printf("amber.wood.realtime 640x480, 64 spheres (32 oak, 32 oak floor), GPU programs on llvmpipe: wood %.2f ms, "
              "plain %.2f ms, ratio %.2f (time, wood / plain; target <= 1.5); mean pixel %.1f against %.1f\n",
              wood * 1e3, plain * 1e3, wood / plain, wood_mean, plain_mean);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  for (KtMaterial m : materials) KiMaterialDestroy(m);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  return true;
}
#endif


}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
#ifdef VELUM_POVRAY
  const std::string dir = velum_bench::PictureFolder(argc, argv, "velum_bench_oak");
  // "oak"'s own values: scale 0.03 (one ring period), its colours and trunk along x.
  const std::string wood =
      "finish { ambient 0 diffuse 1 } pigment { wood turbulence 0.3 color_map { [0.0 rgb <0.57,0.29,0.12>] "
      "[0.6 rgb <0.57,0.29,0.12>] [0.75 rgb <0.3,0.18,0.06>] [1.0 rgb <0.57,0.29,0.12>] } rotate <0,90,0> scale 0.03 }";
  const double ours = velum_bench::AmberSphereFrame(dir, "velum_bench_oak", "oak", nullptr, wood),
               theirs = ours > 0 ? velum_bench::PovSphereFrame(dir, "velum_bench_oak") : -1;
  if (ours > 0 && theirs > 0)
    std::printf("amber.oak.frame 640x480, 16 spheres, 8 threads: ours %.3f s, povray wood %.3f s, ratio %.2f (time, "
                "ours / povray; target <= 1.0); pictures in %s\n",
                ours, theirs, ours / theirs, dir.c_str());
#endif
#ifdef VELUM_BENCH_GL
  if (!WoodRealTimeFrame()) return 1;
#endif
  const Measure preview{"amber.oak.preview_over_pattern_point", Unit::kItems, "point", ">= 0.91"};
  const Measure full{"amber.oak.full_over_pattern_area", Unit::kItems, "point", ">= 0.91"};
  using Oak = Points<kOak>;
  using Floor = Points<kOakFloor>;
  Compare(preview, MakeData<Oak>(1), 1, Shader<KI_SHADER_ENTRY_PREVIEW, Oak>, Bare<false, Oak>);
  Compare(full, MakeData<Oak>(1), 1, Shader<KI_SHADER_ENTRY_FULL, Oak>, Bare<true, Oak>);
  const Measure floor_preview{"amber.oak_floor.preview_over_pattern_point", Unit::kItems, "point", ">= 0.91"};
  const Measure floor_full{"amber.oak_floor.full_over_pattern_area", Unit::kItems, "point", ">= 0.91"};
  Compare(floor_preview, MakeData<Floor>(1), 1, Shader<KI_SHADER_ENTRY_PREVIEW, Floor>, Bare<false, Floor>);
  Compare(floor_full, MakeData<Floor>(1), 1, Shader<KI_SHADER_ENTRY_FULL, Floor>, Bare<true, Floor>);
  return velum_bench::Run(argc, argv, "shaders_amber_wood");
}
