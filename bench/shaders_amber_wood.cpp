// "oak" at work on 10^6 shading points (at x1) spread through a block of
// its wood, through the shader database's execution of its preview and
// full entries, against the bare KiPatternSamplePoint and
// KiPatternSampleArea calls on the same instance's pattern at the same
// points (target: at most 1.1 times slower, ratio >= 0.91). Without a
// pixel footprint the area sample is the point sample, so the pair
// measures what the shader adds to the pattern.
//
// When POV-Ray 3.7 is installed, first a 640 x 480 frame of 16 "oak"
// spheres under one point light by the full ray tracer (corner rays only,
// 8 workers) against POV-Ray's frame of the same spheres with a wood
// pigment and turbulence (no anti-aliasing, 8 threads): time, ours /
// POV-Ray (target <= 1.0). The pictures are written, not compared (the
// two woods are alike, not the same). Argument: a folder for the scene
// and pictures (a temporary one by default).
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/shading_patterns.h"
#ifdef VELUM_POVRAY
#include "support/povray_scene.h"
#endif

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Points {
  explicit Points(int scale) : count(size_t(1000000) * scale) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i)
      p.push_back({KtFloat(r.next() - 0.5), KtFloat(r.next() - 0.5), KtFloat(r.next() - 0.5)});
    oak = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "oak");
    KiShaderReset(oak);
    pattern = static_cast<const KtPattern *>(KvShaderGetData(oak)->uniforms[0].value.ptr);
  }
  ~Points() { KiShaderDestroy(oak); }
  KtShaderGlobals *At(size_t i) const {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->P = g->P_storage;
    for (int k = 0; k < 3; ++k) g->P_storage[k] = p[i][k];
    return g;
  }
  size_t count;
  double work = 0;
  std::vector<std::array<KtFloat, 3>> p;
  KtShader oak = nullptr;
  const KtPattern *pattern = nullptr;
};

template <KtNat32 Mode>
void Shader(benchmark::State &state, Points &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      KvShaderPerformExecution(h.oak, g, Mode);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}

template <bool Area>
void Bare(benchmark::State &state, Points &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      if (Area) KiPatternSampleArea(h.pattern, g->Co);
      else KiPatternSamplePoint(h.pattern, g->Co);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}


#ifdef VELUM_POVRAY
namespace pov = velum_test::povray;

// The spheres in both forms; our frame's seconds, or -1.
double OakFrame(const std::string &dir) {
  const pov::Camera camera{{0, 0, 9}, {0, 0, 0}, 40, 640, 480};
  const float grey[3] = {0.5f, 0.5f, 0.5f}, lamp[3] = {4, 6, 10}, low[3] = {-4, -4, -1}, high[3] = {4, 4, 1};
  pov::MatteScene scene;
  std::vector<pov::Mesh> spheres;
  for (int i = 0; i < 16; ++i)
    spheres.push_back(pov::Sphere(-2.7f + 1.8f * float(i % 4), -2.1f + 1.4f * float(i / 4), 0, 0.65f, 48, 24));
  KtStatus s = 0;
  for (const pov::Mesh &m : spheres) s |= scene.Add(m, grey);
  s |= scene.Light(lamp, 1, 0x10000, low, high);  // the light's default components
  s |= scene.View(camera);
  // Each sphere's colour becomes its own "oak".
  const KtPrimRef list = KiPrimitiveListGet();
  if (KtPrimRef r = list) do {
      KtMaterial m = KiPrimitiveGetMaterial(r->primitive);
      s |= m ? KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "oak") : KI_STATUS_FAIL;
      r = r->next;
    } while (r != list);
  if (s != KI_STATUS_OK) {
    std::fprintf(stderr, "oak frame set-up failed: status 0x%08x\n", unsigned(s));
    return -1;
  }
  pov::Picture ours;
  pov::RenderFullTracer(camera, 8, &ours);  // warm: the instances' uniforms, the tracer's structures
  const auto t0 = std::chrono::steady_clock::now();
  s = pov::RenderFullTracer(camera, 8, &ours);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (s != KI_STATUS_OK) return -1;
  pov::WritePpm(dir + "/velum_bench_oak.ppm", ours);
  // "oak"'s own values: scale 0.03 (one ring period), its colours and trunk along x.
  std::ofstream out(dir + "/velum_bench_oak.pov");
  out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
  pov::WriteCamera(out, camera);
  out << "light_source { <4,6,10> color rgb 1 }\nbackground { rgb 0 }\n";
  const std::string wood =
      "finish { ambient 0 diffuse 1 } pigment { wood turbulence 0.3 color_map { [0.0 rgb <0.57,0.29,0.12>] "
      "[0.6 rgb <0.57,0.29,0.12>] [0.75 rgb <0.3,0.18,0.06>] [1.0 rgb <0.57,0.29,0.12>] } rotate <0,90,0> scale 0.03 }";
  for (const pov::Mesh &m : spheres) pov::WriteMesh(out, m, grey, wood);
  return seconds;
}

// POV-Ray's frame; its parse, bounding and trace seconds, or -1.
double PovFrame(const std::string &dir) {
  const std::string report = pov::RunPovray(VELUM_POVRAY, dir + "/velum_bench_oak.pov", dir + "/velum_bench_oak_povray.ppm",
                                            "+W640 +H480 +WT8 -A File_Gamma=1.0 -D", dir + "/velum_bench_oak_povray.log");
  if (report.empty()) return -1;
  return pov::ReportSeconds(report, "Parse") + pov::ReportSeconds(report, "Bounding") +
         pov::ReportSeconds(report, "Trace");
}
#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
#ifdef VELUM_POVRAY
  std::string dir = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  char name[] = "/tmp/velum_bench_oak.XXXXXX";
  if (dir.empty() && mkdtemp(name)) dir = name;
  const double ours = OakFrame(dir), theirs = ours > 0 ? PovFrame(dir) : -1;
  if (ours > 0 && theirs > 0)
    std::printf("amber.oak.frame 640x480, 16 spheres, 8 threads: ours %.3f s, povray wood %.3f s, ratio %.2f (time, "
                "ours / povray; target <= 1.0); pictures in %s\n",
                ours, theirs, ours / theirs, dir.c_str());
#endif
  const Measure preview{"amber.oak.preview_over_pattern_point", Unit::kItems, "point", ">= 0.91"};
  const Measure full{"amber.oak.full_over_pattern_area", Unit::kItems, "point", ">= 0.91"};
  Compare(preview, MakeData<Points>(1), 1, Shader<KI_SHADER_ENTRY_PREVIEW>, Bare<false>);
  Compare(full, MakeData<Points>(1), 1, Shader<KI_SHADER_ENTRY_FULL>, Bare<true>);
  return velum_bench::Run(argc, argv, "shaders_amber_wood");
}
