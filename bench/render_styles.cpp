// What a render style's bracket costs: KiRenderStyleExecute of each Quartz
// style (its reset, its prerender's reads and writes of the controls, the
// renderer, its postrender's restores) against KiExecute of the renderer
// the style chose, on the same empty 64 x 64 frame, one after the other.
// Prints per style the medians of five runs of 20 renders each and the
// ratio (the style's time over the bare renderer's; target at most 1.02).
//
// Then "photorealistic" anti-aliased on 4 threads, which chooses the full
// ray tracer, renders the main job's scene (examples/scenes) at 640 x 480
// against POV-Ray 3.7 tracing the same meshes, light, sky and camera on 4
// threads with adaptive anti-aliasing at the same threshold (0.125):
// medians of three frames, POV-Ray's parse, bounding and trace seconds
// from its report, and the ratio (ours over POV-Ray's; target at most 1.5).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/interfaces.h"
#include "ki/multi_thread_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shaderdb_ids.h"
#include "ki/standard_renderer_ids.h"
#include "scanline_scene.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "support/povray_scene.h"

namespace {

namespace pov = velum_test::povray;

constexpr KtNat32 kWidth = 640, kHeight = 480;

// The scene's meshes for POV-Ray, faces cut into fans.
pov::Mesh Triangles(const first_image_scene::Mesh &m) {
  pov::Mesh out;
  out.point = m.points;
  out.normal = m.normals;
  size_t at = 0;
  for (KtNat32 size : m.sizes) {
    for (KtNat32 k = 2; k < size; ++k) out.face.push_back({m.indices[at], m.indices[at + k - 1], m.indices[at + k]});
    at += size;
  }
  return out;
}

// The photorealistic frame's median seconds, or -1.
double OurFrame() {
  first_image_scene::Scene scene;
  const char *step = "";
  if (const KtStatus s = first_image_scene::Build(kWidth, kHeight, scene, &step); KI_FAILED(s)) {
    std::printf("render.styles.photorealistic: %s failed with 0x%08x\n", step, unsigned(s));
    first_image_scene::Release(scene);
    return -1;
  }
  KtImage *image = KiImageCreate();
  KtShader style = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "photorealistic");
  KtStatus status = image && style ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  if (!status) {
    image->Width = kWidth, image->Height = kHeight;
    status = KiImageSetDepth(image, 24) | KiImageAllocateData(image);
  }
  KtData cell{};
  cell.type = KI_TYPE_BOOLEAN;
  cell.value.boolean = 1;
  if (!status) status = KiShaderSetArg(style, "anti aliasing", &cell);
  cell.type = KI_TYPE_NAT32;
  cell.value.n32 = 4;
  if (!status) status = KiShaderSetArg(style, "number of threads", &cell);
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = image;
  if (!status) status = KiDriverSet(KiDriverFindFromName("kidrvimg")) | KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
  double seconds = -1;
  if (!status) {
    seconds = velum_bench::MedianSeconds([&] { status |= KiRenderStyleExecute(style); }, 3);
    if (KI_FAILED(status)) {
      std::printf("render.styles.photorealistic: the frame failed with 0x%08x\n", unsigned(status));
      seconds = -1;
    }
  }
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  if (style) KiShaderDestroy(style);
  if (image) KiImageDestroy(image);
  first_image_scene::Release(scene);
  return seconds;
}

#ifdef VELUM_POVRAY
// POV-Ray's median seconds on the same scene, or -1.
double PovFrame() {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/velum_bench_styles_XXXXXX";
  if (!mkdtemp(dir.data())) return -1;
  {
    std::ofstream out(dir + "/scene.pov");
    out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
    const pov::Camera camera = {{0, 2, 7}, {0, 0.8f, 0}, 45, kWidth, kHeight};
    pov::WriteCamera(out, camera);
    out << "light_source { <4,6,5> color rgb 1 }\nbackground { rgb <0.2,0.3,0.5> }\n";
    using first_image_scene::UvSphere, first_image_scene::IcoSphere, first_image_scene::Ground;
    const float red[3] = {0.8f, 0.2f, 0.2f}, grey[3] = {0.7f, 0.7f, 0.7f}, white[3] = {1, 1, 1};
    const std::string matte = "finish { ambient 0 diffuse 1 }";
    pov::WriteMesh(out, Triangles(UvSphere({0, 1, 0}, 1, 64, 32)), red, matte);
    pov::WriteMesh(out, Triangles(Ground(10)), grey, matte);
    pov::WriteMesh(out, Triangles(IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f)), white,
                   "finish { ambient 0 diffuse 0 reflection 1 }");
  }
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    const std::string report = pov::RunPovray(VELUM_POVRAY, dir + "/scene.pov", dir + "/scene.ppm",
                                              "+W640 +H480 +WT4 +A0.125 +AM1 +R3 File_Gamma=1.0 -D", dir + "/povray.log");
    if (report.empty()) break;
    runs.push_back(pov::RenderSeconds(report));
  }
  for (const char *name : {"/scene.pov", "/scene.ppm", "/povray.log"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
  if (runs.size() != 3) return -1;
  std::sort(runs.begin(), runs.end());
  return runs[1];
}
#endif

}  // namespace

int main() {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  scanline_bench::Picture picture(64);
  if (!picture.ok) return 1;
  KiPrimitiveListSet(nullptr);  // no geometry: the frame alone
  // No workers on either side: what "ray traced" asks at its defaults, so
  // that both sides trace on this thread.
  KtData threads{};
  threads.type = KI_TYPE_INT32;
  threads.value.i32 = -2;
  if (KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads)) return 1;
  // Each style at its defaults and the renderer its defaults choose.
  const struct {
    const char *style;
    KtNat32 chooses;
  } styles[] = {{"photorealistic", KI_EXECUTE_ADVANCED_INTERMEDIATE},
                {"ray traced", KI_EXECUTE_RAY_CORE_PREVIEW},
                {"scan line", KI_EXECUTE_ADVANCED_INTERMEDIATE},
                {"simple shaded", KI_EXECUTE_STANDARD_RENDERER_FLAT}};
  constexpr int kRenders = 20;
  for (const auto &s : styles) {
    KtShader style = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, s.style);
    if (!style) {
      std::printf("render.styles %s: not registered\n", s.style);
      return 1;
    }
    KtStatus status = KiRenderStyleExecute(style);  // the uniforms run once, as in a session's second render
    const double styled = velum_bench::MedianSeconds([&] {
      for (int i = 0; i < kRenders; ++i) status |= KiRenderStyleExecute(style);
    }, 5);
    const double bare = velum_bench::MedianSeconds([&] {
      for (int i = 0; i < kRenders; ++i) status |= KiExecute(s.chooses);
    }, 5);
    KiShaderDestroy(style);
    if (KI_FAILED(status)) {
      std::printf("render.styles %s: a render failed with 0x%08x\n", s.style, unsigned(status));
      return 1;
    }
    std::printf("render.styles.%s 64x64 empty: style %.3f ms, bare renderer %.3f ms, ratio %.3f (target <= 1.02)\n",
                s.style, 1e3 * styled / kRenders, 1e3 * bare / kRenders, styled / bare);
  }
  const double ours = OurFrame();
  if (ours < 0) return 1;
#ifdef VELUM_POVRAY
  const double theirs = PovFrame();
  if (theirs <= 0) {
    std::printf("render.styles.photorealistic 640x480: ours %.3f s; povray gave no time\n", ours);
    return 1;
  }
  std::printf("render.styles.photorealistic 640x480 first image, 4 threads, anti-aliased: ours %.3f s, povray %.3f s, "
              "ratio %.2f (ours / povray; target <= 1.5)\n",
              ours, theirs, ours / theirs);
#else
  std::printf("render.styles.photorealistic 640x480: ours %.3f s; povray is not installed, no ratio\n", ours);
#endif
  return 0;
}
