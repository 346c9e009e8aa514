// C++ only. POV-Ray's twin of the Quartz scene (quartz-shaders.kga, its
// figures in examples/scenes/quartz_scene.h): the ground, the boxes, balls
// and cylinder, and a light where the scene's spot stands, whose cone holds
// every shape. For the scene's tests and its benchmark; needs the examples'
// scenes folder on the include path.
#ifndef VELUM_TESTS_SUPPORT_QUARTZ_TWIN_H
#define VELUM_TESTS_SUPPORT_QUARTZ_TWIN_H

#include <sstream>
#include <string>

#include "quartz_scene.h"
#include "support/povray_scene.h"

namespace velum_test {

// With `glow`, a white matte ground and the shapes glowing pure red (told
// apart at once); else every surface white matte. With `shadows` false the
// light casts none. The half-covered ball lets half the light through
// (POV-Ray's transmit).
inline std::string QuartzTwin(bool shadows, bool glow, unsigned width, unsigned height) {
  namespace q = quartz_scene;
  namespace pov = velum_test::povray;
  std::ostringstream out;
  out << "global_settings { assumed_gamma 1 ambient_light 0 }\n";
  pov::WriteCamera(out, {{q::kEye[0], q::kEye[1], q::kEye[2]}, {q::kLookAt[0], q::kLookAt[1], q::kLookAt[2]},
                         q::kFieldOfView, width, height});
  out << "light_source { <" << q::kSpotFrom[0] << "," << q::kSpotFrom[1] << "," << q::kSpotFrom[2] << "> color rgb 1"
      << (shadows ? "" : " shadowless") << " }\nbackground { rgb 0 }\n";
  const float white[3] = {1, 1, 1};
  const std::string matte = "finish { ambient 0 diffuse 1 }";
  pov::WriteMesh(out, pov::Ground(10, 1), white, matte);
  const std::string finish = glow ? "finish { ambient 0 emission 1 diffuse 0 }" : matte;
  const std::string colour = glow ? "<1,0,0" : "<1,1,1";
  for (int i = 0; i < 2; ++i) {
    const auto &at = q::kBoxAt[i], &half = q::kBoxHalf[i];
    out << "box { <" << at[0] - half[0] << ",0," << at[2] - half[2] << ">, <" << at[0] + half[0] << "," << 2 * half[1]
        << "," << at[2] + half[2] << "> pigment { rgb " << colour << "> } " << finish << " }\n";
  }
  for (int i = 0; i < 5; ++i) {
    const q::Ball &b = q::kBalls[i];
    const std::string pigment =
        i == q::kHalfCovered ? "rgbt " + colour + "," + std::to_string(1 - q::kCoverage) + ">" : "rgb " + colour + ">";
    out << "sphere { <" << b.centre[0] << "," << b.centre[1] << "," << b.centre[2] << ">, " << b.radius
        << " pigment { " << pigment << " } " << finish << " }\n";
  }
  out << "cylinder { <" << q::kPost[0] << ",0," << q::kPost[1] << ">, <" << q::kPost[0] << "," << q::kPost[3] << ","
      << q::kPost[1] << ">, " << q::kPost[2] << " pigment { rgb " << colour << "> } " << finish << " }\n";
  return out.str();
}

}  // namespace velum_test

#endif
