// The image-wrapped and distance shaders at work.
//
// "wrapped bump map" on 10^6 shading points of a 64 x 64 height image,
// through the shader database's execution of its full entry (the
// coordinates mapped through its placement and put back), against the bare
// KiBumpSampleArea call on the same bump map at the same points (target: at
// most 1.2 times slower, ratio >= 0.83): what the shader adds to the sample.
//
// "wrapped specular map" with a specular map and a mirror map (mirror
// factor 0: no rays) on the same points against the landed "metal" plus two
// bare KiTextureSampleArea calls on the same textures there (target: ratio
// >= 0.83): what the maps' placement, interpolators and terms add.
//
// When POV-Ray 3.7 is installed, a 640 x 480 frame of a black ground and
// nine grey spheres under a "fog" foreground by the full ray tracer (corner
// rays only, 8 workers) against POV-Ray's frame of the same scene in its
// constant fog (no anti-aliasing, 8 threads): time, ours / POV-Ray (target
// <= 1.0). The pictures are written, not compared (the tests compare them).
// Argument: a folder for the scene and pictures (a temporary one by default).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "povray_frame.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "ki/shading_pixels.h"
#include "ki/shading_texture.h"
#include "system/kit/cells.h"
#ifdef VELUM_POVRAY
#include "support/povray_scene.h"
#endif

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kSide = 64;

struct BumpPoints {
  explicit BumpPoints(int scale) : count(size_t(1000000) * scale) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i) st.push_back({KtFloat(r.next()), KtFloat(r.next())});
    image = KiImageCreate();
    image->Width = image->Height = kSide;
    KiImageSetDepth(image, 8);
    KiImageAllocateData(image);
    for (KtNat32 y = 0; y < kSide; ++y)
      for (KtNat32 x = 0; x < kSide; ++x)
        static_cast<KtNat8 *>(image->Data)[y * image->RowOffset + x] = KtNat8(r.next() * 255);
    bump = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map");
    const KtData cell = kv_cell_pointer(KI_TYPE_POINTER, image);
    KiShaderSetArg(bump, "image", &cell);
    KiShaderReset(bump);
    map = static_cast<KtTexture *>(KvShaderGetData(bump)->uniforms[0].value.ptr);
    amplitude = KvShaderGetData(bump)->uniforms[1].value.f32;
  }
  ~BumpPoints() {
    KiShaderDestroy(bump);
    KiImageDestroy(image);
  }
  KtShaderGlobals *At(size_t i) const {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->dPds = g->dPds_storage, g->dPdt = g->dPdt_storage;
    for (int k = 0; k < 3; ++k) g->N[k] = k == 2, g->dPds_storage[k] = k == 0, g->dPdt_storage[k] = k == 1;
    g->s = st[i][0], g->t = st[i][1], g->ds = g->dt = 1.0f / kSide;
    return g;
  }
  size_t count;
  double work = 0;
  std::vector<std::array<KtFloat, 2>> st;
  KtImage *image = nullptr;
  KtShader bump = nullptr;
  KtTexture *map = nullptr;
  KtFloat amplitude = 0;
};

void Shader(benchmark::State &state, BumpPoints &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      KvShaderPerformExecution(h.bump, g, KI_SHADER_ENTRY_FULL);
      benchmark::DoNotOptimize(g->N[0]);
    }
}

void Bare(benchmark::State &state, BumpPoints &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      KiBumpSampleArea(g->N, h.amplitude, h.map);
      benchmark::DoNotOptimize(g->N[0]);
    }
}

// The same points under "wrapped specular map", its two maps made from the
// height image, and under "metal" with the two textures of those maps.
struct SpecularPoints : BumpPoints {
  explicit SpecularPoints(int scale) : BumpPoints(scale) {
    specular = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "wrapped specular map");
    metal = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "metal");
    const KtData im = kv_cell_pointer(KI_TYPE_POINTER, image), zero = kv_cell_float(0), one = kv_cell_float(1);
    KiShaderSetArg(specular, "image", &im);
    KiShaderSetArg(specular, "specular map image", &im);
    KiShaderSetArg(specular, "mirror factor", &zero);
    KiShaderSetArg(specular, "max specular factor", &one);
    KiShaderReset(specular);
    KiShaderReset(metal);
    mirror_map = static_cast<KtTexture *>(KvShaderGetData(specular)->uniforms[1].value.ptr);
    specular_map = static_cast<KtTexture *>(KvShaderGetData(specular)->uniforms[2].value.ptr);
  }
  ~SpecularPoints() {
    KiShaderDestroy(specular);
    KiShaderDestroy(metal);
  }
  KtShaderGlobals *Lit(size_t i) const {
    KtShaderGlobals *g = At(i);
    for (int k = 0; k < 3; ++k) g->Ng[k] = g->N[k], g->unitI[k] = k == 2 ? -1.0f : 0.0f, g->Co[k] = 0.5f;
    return g;
  }
  KtShader specular = nullptr, metal = nullptr;
  KtTexture *mirror_map = nullptr, *specular_map = nullptr;
};

void SpecularMap(benchmark::State &state, SpecularPoints &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.Lit(i);
      KvShaderPerformExecution(h.specular, g, KI_SHADER_ENTRY_FULL);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}

void MetalAndTwoSamples(benchmark::State &state, SpecularPoints &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.Lit(i);
      KvShaderPerformExecution(h.metal, g, KI_SHADER_ENTRY_FULL);
      KtFloat v[3];
      KiTextureSampleArea(v, 1, h.specular_map);
      KiTextureSampleArea(v + 1, 1, h.mirror_map);
      benchmark::DoNotOptimize(g->Co[0] + v[0] + v[1]);
    }
}

#ifdef VELUM_POVRAY
namespace pov = velum_test::povray;

constexpr float kFogDistance = 6;

// The scene in both forms under the fog; our frame's seconds, or -1.
double FogFrame(const std::string &dir) {
  const pov::Camera camera{{0, 1.5f, 6}, {0, 0.5f, -3}, 50, 640, 480};
  const float black[3] = {0, 0, 0}, grey[3] = {0.6f, 0.6f, 0.6f}, lamp[3] = {3, 6, 4}, low[3] = {-10, -1, -10},
              high[3] = {10, 3, 10};
  pov::MatteScene scene;
  KtStatus s = scene.Add(pov::Ground(10, 4), black);
  for (int i = 0; i < 9; ++i)
    s |= scene.Add(pov::Sphere(-2.0f + 2.0f * float(i % 3), 0.5f, -1.0f - 2.5f * float(i / 3), 0.5f, 32, 16), grey);
  s |= scene.Light(lamp, 1, 0x10000, low, high);
  s |= scene.View(camera);
  KtShader fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog");
  const KtData distance = kv_cell_float(kFogDistance), ignore = kv_cell_boolean(KI_FALSE);
  s |= fog ? KiShaderSetArg(fog, "distance", &distance) | KiShaderSetArg(fog, "ignore background", &ignore)
           : KI_STATUS_FAIL;
  s |= KiForegroundSet(fog);
  if (s != KI_STATUS_OK) {
    std::fprintf(stderr, "fog frame set-up failed: status 0x%08x\n", unsigned(s));
    KiForegroundSet(nullptr);
    KiShaderDestroy(fog);
    return -1;
  }
  const double seconds = velum_bench::FullTracerFrame(camera, dir + "/velum_bench_fog.ppm");
  KiForegroundSet(nullptr);
  KiShaderDestroy(fog);
  if (seconds < 0) return -1;
  std::ofstream out(dir + "/velum_bench_fog.pov");
  scene.WritePov(out, "", "");
  out << "fog { fog_type 1 distance " << kFogDistance << " color rgb <1, 1, 1> }\n";
  return seconds;
}

#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
#ifdef VELUM_POVRAY
  const std::string dir = velum_bench::PictureFolder(argc, argv, "velum_bench_fog");
  const double ours = FogFrame(dir),
               theirs = ours > 0 ? velum_bench::PovFrame(dir, "velum_bench_fog", "+W640 +H480 +WT8 -A File_Gamma=1.0 -D") : -1;
  if (ours > 0 && theirs > 0)
    std::printf("slate.fog.frame 640x480, ground and 9 spheres, 8 threads: ours %.3f s, povray fog %.3f s, ratio %.2f "
                "(time, ours / povray; target <= 1.0); pictures in %s\n",
                ours, theirs, ours / theirs, dir.c_str());
#endif
  const Measure full{"slate.wrapped_bump_map.full_over_bump_area", Unit::kItems, "point", ">= 0.83"};
  Compare(full, MakeData<BumpPoints>(1), 1, Shader, Bare);
  const Measure mapped{"amber.wrapped_specular_map.full_over_metal_and_two_samples", Unit::kItems, "point", ">= 0.83"};
  Compare(mapped, MakeData<SpecularPoints>(1), 1, SpecularMap, MetalAndTwoSamples);
  return velum_bench::Run(argc, argv, "shaders_image_wrapped");
}
