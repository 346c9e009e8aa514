// Lights for the light tests: a point light at the place the test gave its
// shader (a table filled before any thread shades, so method 0 reads no
// shader argument) of its record's colour, whose method 0 fills the sample
// with the direction, distances and the cosine to the normal, leaving out
// points that face away.
#ifndef VELUM_TEST_KISHADER_LIGHT_FIXTURE_H
#define VELUM_TEST_KISHADER_LIGHT_FIXTURE_H

#include <array>
#include <cmath>
#include <map>

#include "ki/shader.h"
#include "ki/shading_lights.h"

namespace kishader_test {

inline std::map<KtShader, std::array<KtFloat, 3>> g_lamp_at;

inline KtStatus LampCreate(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *c = *context;
  const std::array<KtFloat, 3> &at = g_lamp_at.at(light->shader);
  KtLightSample *s = c->sample;
  KtFloat d2 = 0;
  for (int i = 0; i < 3; ++i) {
    s->direction[i] = at[i] - c->point[i];
    d2 += s->direction[i] * s->direction[i];
  }
  s->distance = std::sqrt(d2);
  s->squared_distance = d2;
  s->cosine = 0;
  for (int i = 0; i < 3; ++i) {
    s->direction[i] /= s->distance;
    s->colour[i] = light->colour[i];
    if (!c->no_normal) s->cosine += s->direction[i] * c->normal[i];
  }
  if (s->cosine < 0) *context = nullptr;  // behind the surface
  return 0;
}

}  // namespace kishader_test

#endif
