// A fake ray-trace core that answers from an analytic scene: spheres of
// flat colour over a background colour. KvRayTrace gives the colour of the
// nearest sphere the ray meets between its distances; the shadow calls
// find the spheres a segment crosses, nearest first, one more per
// next-shadow call. Every traced ray is counted.
//
// Limits: the scene is set before a render and only read during it; the
// counters are atomic, the shadow cursor is per thread.
#ifndef VELUM_TEST_FAKE_RAY_SCENE_H
#define VELUM_TEST_FAKE_RAY_SCENE_H

#include <atomic>
#include <mutex>
#include <vector>

#include "ki/ray_core.h"

namespace fake_ray_scene {

struct Sphere {
  double centre[3];
  double radius;
  float colour[3];
};

struct Scene {
  std::vector<Sphere> spheres;
  float background[3] = {0, 0, 0};
  bool gradient = false;  // a missing ray takes (direction + 1) / 2 as its colour instead
};

extern Scene g_scene;
extern std::atomic<long> g_rays;       // KvRayTrace calls
extern std::atomic<long> g_interrupt;  // checks left before KvRayTraceCheckInterrupt answers 0x40; < 0 never
extern std::atomic<long> g_checks;     // KvRayTraceCheckInterrupt calls
extern std::atomic<long> g_fail_at;    // the ray whose trace ORs a memory failure into the global status word; < 0 none

// What the shading globals said of a traced ray's place: screen x and y
// ("xi", "yi") and raster x and y ("xs", "ys"), with the ray itself.
struct Traced {
  float screen[2], raster[2], origin[3], direction[3];
};
// Every traced ray's, while g_record is set; g_traced_lock guards the list.
extern std::atomic<bool> g_record;
extern std::mutex g_traced_lock;
extern std::vector<Traced> g_traced;

// An empty scene with a black background, counters at 0, no interrupt, no
// failure, nothing recorded.
void Reset();

// Puts one white sphere ten units in front of the current view's camera,
// centred on the image, its rim at the centre row's pixel x = width * rim
// (1/4: the sphere fills about the middle half). 0, or the status of the
// view's evaluation or the camera's set-up.
KtStatus CentreSphere(double rim);

}  // namespace fake_ray_scene

#endif
