// The "light scattering" foreground's frame: a spotlight's beam in haze
// (the scene of the foreground's POV-Ray test: a hard-edged 30 degree
// cone fading as 1 / d^2, nothing else in sight), 320 x 240 by the full
// ray tracer on every core, at 8, 32 and 128 march samples, against
// POV-Ray 3.7 rendering the same beam in an isotropic scattering medium
// with as many samples per interval (a peer program run beside it; its
// own report's parse, bounding and trace times). Ratio of times printed
// (ours / POV-Ray; target <= 1.0), with the march slots each thread holds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "shaders/cobalt/foreground/light_scattering.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

namespace pov = velum_test::povray;

const pov::Camera kCamera{{0, 0, 9}, {0, 0, 0}, 45, 320, 240};

// Seconds of our frame at that many samples, or -1.
double OurFrame(KtInt32 samples, int threads) {
  const float grey[3] = {0.5f, 0.5f, 0.5f}, low[3] = {-4, -4, -4}, high[3] = {4, 4, 4}, lamp[3] = {0, 0, 30};
  pov::MatteScene scene;
  KtStatus s = scene.Add(pov::Sphere(0, 0, 40, 0.1f, 8, 4), grey);  // behind the eye
  s |= scene.Light(lamp, 0, 0x10000u, low, high);
  s |= scene.View(kCamera);
  KtShader spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
  KtShader fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  if (!spot || !fog || s) return KiShaderDestroy(spot), KiShaderDestroy(fog), -1;
  const struct {
    KtShader shader;
    const char *name;
    KtData value;
  } args[] = {
      {spot, "location", kv_cell_triple(KI_TYPE_POINT, 0, 3, 0)},
      {spot, "to", kv_cell_triple(KI_TYPE_POINT, 0, -3, 0)},
      {spot, "cone angle", kv_cell_float(30)},
      {spot, "cone delta angle", kv_cell_float(0)},
      {spot, "beam distribution", kv_cell_float(0)},
      {spot, "fall off", kv_cell_enum(5)},
      {spot, "shadows", kv_cell_boolean(KI_FALSE)},
      {spot, "scattering", kv_cell_boolean(KI_TRUE)},
      {fog, "fog density", kv_cell_float(0.05f)},
      {fog, "samples", kv_cell_int32(samples)},
      {fog, "falloff threshold", kv_cell_float(0)},
  };
  for (const auto &a : args) s |= KiShaderSetArg(a.shader, a.name, &a.value);
  KtShaderRef lights = KiShaderListCreate(1, &spot);
  s |= KiLightListSet(lights) | KiForegroundSet(fog);
  double seconds = -1;
  pov::Picture picture;
  const auto t0 = std::chrono::steady_clock::now();
  if (s == KI_STATUS_OK && pov::RenderFullTracer(kCamera, threads, &picture) == KI_STATUS_OK)
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  KiForegroundSet(nullptr);
  KiShaderDestroy(fog);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  return seconds;
}

// Seconds of POV-Ray's frame by its report, or -1.
double PeerFrame(int samples, int threads) {
  char name[] = "/tmp/velum_bench_beam.XXXXXX";
  if (!mkdtemp(name)) return -1;
  const std::string dir = name;
  std::ostringstream p;
  p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\nbackground { rgb 0 }\n";
  pov::WriteCamera(p, kCamera);
  p << "light_source { <0,3,0> color rgb 2 spotlight point_at <0,-3,0> radius 15 falloff 15 tightness 0 "
       "fade_distance 1 fade_power 2 media_interaction on }\n"
       "box { <-6,-6,-6>, <6,6,6> hollow pigment { rgbt 1 } interior { media { scattering { 1, rgb 0.05 "
       "extinction 0 } method 3 intervals 1 samples "
    << samples << ", " << samples << " } } }\n";
  std::ofstream(dir + "/beam.pov") << p.str();
  const std::string log = dir + "/beam.log";
  const std::string report = pov::RunPovray(VELUM_POVRAY, dir + "/beam.pov", dir + "/beam.ppm",
                                            "+W" + std::to_string(kCamera.width) + " +H" +
                                                std::to_string(kCamera.height) + " +WT" + std::to_string(threads) +
                                                " -A -D File_Gamma=1.0",
                                            log);
  for (const char *f : {"/beam.pov", "/beam.ppm", "/beam.log"}) std::remove((dir + f).c_str());
  rmdir(dir.c_str());
  if (report.empty()) return -1;
  return pov::RenderSeconds(report);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const int threads = int(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1);
  const bool peer = *VELUM_POVRAY && access(VELUM_POVRAY, X_OK) == 0;
  for (const KtInt32 samples : {8, 32, 128}) {
    const double ours = OurFrame(samples, threads), theirs = peer ? PeerFrame(samples, threads) : -1;
    // The march slots of one thread at the default "AA level" 2.
    const unsigned slots = (unsigned(samples) << 2) + 1;
    std::printf("cobalt.light_scattering.beam_frame 320x240, %d samples, %d threads: march slots per thread %u "
                "(%zu bytes); ",
                samples, threads, slots, slots * sizeof(KtScatterSample));
    if (ours > 0 && theirs > 0)
      std::printf("ours %.3f s, povray media %.3f s, ratio %.4f (time, ours / povray; target <= 1.0)\n", ours,
                  theirs, ours / theirs);
    else
      std::printf("not compared (ours %.3f s, povray %.3f s)\n", ours, theirs);
  }
  return velum_bench::Run(argc, argv, "shaders_cobalt_scattering");
}
