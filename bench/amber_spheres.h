// C++ only.
/*
** The Amber benchmarks' frame: 16 grey matte spheres under one point light
** by the full ray tracer (8 workers), each sphere's material given the
** named colour (and displacement) shaders, against POV-Ray 3.7's frame of
** the same spheres with a texture written for it (8 threads, no
** anti-aliasing). The pictures are written into the folder, not compared.
** Included by the Amber benchmarks built with VELUM_POVRAY.
*/
#ifndef VELUM_BENCH_AMBER_SPHERES_H
#define VELUM_BENCH_AMBER_SPHERES_H

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ki/shading_material.h"
#include "povray_frame.h"
#include "support/povray_scene.h"

namespace velum_bench {

// Our frame's seconds (after a warm one), or -1; `stem` names the files,
// `texture` is POV-Ray's finish, pigment and normal of every sphere.
inline double AmberSphereFrame(const std::string &dir, const std::string &stem, const char *colour,
                               const char *displacement, const std::string &texture) {
  namespace pov = velum_test::povray;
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
  const KtPrimRef list = KiPrimitiveListGet();
  if (KtPrimRef r = list) do {
      KtMaterial m = KiPrimitiveGetMaterial(r->primitive);
      s |= m ? KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, colour) : KI_STATUS_FAIL;
      if (displacement) s |= m ? KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, displacement) : 0;
      r = r->next;
    } while (r != list);
  if (s != KI_STATUS_OK) {
    std::fprintf(stderr, "%s frame set-up failed: status 0x%08x\n", stem.c_str(), unsigned(s));
    return -1;
  }
  const double seconds = FullTracerFrame(camera, dir + "/" + stem + ".ppm");
  if (seconds < 0) return -1;
  std::ofstream out(dir + "/" + stem + ".pov");
  out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
  pov::WriteCamera(out, camera);
  out << "light_source { <4,6,10> color rgb 1 }\nbackground { rgb 0 }\n";
  for (const pov::Mesh &m : spheres) pov::WriteMesh(out, m, grey, texture);
  return seconds;
}

// POV-Ray's frame of the scene AmberSphereFrame wrote: its parse, bounding and trace seconds, or -1.
inline double PovSphereFrame(const std::string &dir, const std::string &stem) {
  return PovFrame(dir, stem, "+W640 +H480 +WT8 -A File_Gamma=1.0 -D");
}

}  // namespace velum_bench

#endif
