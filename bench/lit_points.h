// Shading points for the reflectance benchmarks: random incident directions
// within 1.2 radians of the normal (0, 0, 1), one white light sample from
// (0.3, 0.2, 0.93) held in the default light group while a point shades,
// and the globals a point starts from. A benchmark adds its own per-point
// values (drawn from `random`, after each point's direction).
#ifndef VELUM_BENCH_LIT_POINTS_H
#define VELUM_BENCH_LIT_POINTS_H

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"

namespace velum_bench {

struct LitPoints {
  explicit LitPoints(size_t n) : count(n), work(double(n)) {
    light.direction[0] = 0.3f, light.direction[1] = 0.2f, light.direction[2] = 0.932738f;
    light.colour[0] = light.colour[1] = light.colour[2] = 1;
    light.cosine = 0.932738f;
    light.next = &light;
    group = KvLightGroupGetDefault();
  }
  ~LitPoints() {
    if (group) group->shared = nullptr;
  }
  LitPoints(const LitPoints &) = delete;
  LitPoints &operator=(const LitPoints &) = delete;
  // The next point's incident direction.
  void AddDirection() {
    const double a = 1.2 * random.next(), b = 6.2831853 * random.next();
    incident.push_back({KtFloat(std::sin(a) * std::cos(b)), KtFloat(std::sin(a) * std::sin(b)), KtFloat(-std::cos(a))});
  }
  // The globals of point i, the light in place: N = Ng = (0, 0, 1), I, white
  // Co, modI 3.
  KtShaderGlobals *Prime(size_t i) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    if (group) {
      group->active = 1;
      group->shared = &light;
      group->initialised = KI_LIGHT_COMPONENTS_ALL;
    }
    for (int k = 0; k < 3; ++k) {
      g->N[k] = g->Ng[k] = k == 2 ? 1.0f : 0.0f;
      g->unitI[k] = g->I[k] = incident[i][k];
      g->Co[k] = 1;
    }
    g->modI = 3;
    return g;
  }
  size_t count;
  double work;
  Lcg random;
  std::vector<std::array<KtFloat, 3>> incident;
  KtLightSample light{};
  KtLightGroup *group = nullptr;
};

}  // namespace velum_bench

#endif
