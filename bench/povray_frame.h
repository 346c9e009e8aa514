// Whole frames beside POV-Ray 3.7's (a peer program run beside the
// benchmark, never linked): the full tracer's frame of a scene timed after
// one warming frame, POV-Ray's frame of the same scene written as .pov,
// and the folder both pictures go to. Only where VELUM_POVRAY names the
// program; main thread, started engine.
#pragma once

#ifdef VELUM_POVRAY
#include <stdlib.h>

#include <chrono>
#include <string>

#include "support/povray_scene.h"

namespace velum_bench {

// The folder the pictures go to: the first argument when it is not an
// option, else a fresh one under /tmp named for stem; empty when none.
inline std::string PictureFolder(int argc, char **argv, const std::string &stem) {
  if (argc > 1 && argv[1][0] != '-') return argv[1];
  std::string name = "/tmp/" + stem + ".XXXXXX";
  return mkdtemp(name.data()) ? name : std::string();
}

// The full tracer's frame through camera on 8 threads, after one frame
// that warms the instances' uniforms and the tracer's structures; the
// picture written to ppm; its seconds, or -1.
inline double FullTracerFrame(const velum_test::povray::Camera &camera, const std::string &ppm) {
  velum_test::povray::Picture picture;
  velum_test::povray::RenderFullTracer(camera, 8, &picture);
  const auto t0 = std::chrono::steady_clock::now();
  const KtStatus s = velum_test::povray::RenderFullTracer(camera, 8, &picture);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (s != KI_STATUS_OK) return -1;
  velum_test::povray::WritePpm(ppm, picture);
  return seconds;
}

// POV-Ray's frame of dir/stem.pov into dir/stem_povray.ppm with options;
// its parse, bounding and trace seconds, or -1.
inline double PovFrame(const std::string &dir, const std::string &stem, const std::string &options) {
  namespace pov = velum_test::povray;
  const std::string report = pov::RunPovray(VELUM_POVRAY, dir + "/" + stem + ".pov", dir + "/" + stem + "_povray.ppm",
                                            options, dir + "/" + stem + "_povray.log");
  return report.empty() ? -1 : pov::RenderSeconds(report);
}

}  // namespace velum_bench
#endif
