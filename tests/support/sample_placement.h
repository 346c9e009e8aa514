// A shading sample placed by hand, as a renderer places it before an area
// sample: the surface point, its normal, texture frame and coordinates and
// its screen position written into the globals, and the front sample's
// begin and end events around it (unit footprint scales).
#ifndef VELUM_TEST_SAMPLE_PLACEMENT_H
#define VELUM_TEST_SAMPLE_PLACEMENT_H

#include <gtest/gtest.h>

#include <cstring>

#include "ki/shader_globals.h"
#include "ki/shading_events.h"

namespace velum_test {

inline void PlaceSample(KtShaderGlobals *g, const double *pw, const double *n, const double *dpds, const double *dpdt,
                        double s, double t, double x, double y) {
  for (int i = 0; i < 3; ++i) {
    g->Pw[i] = KtFloat(pw[i]);
    g->N[i] = g->Ng[i] = KtFloat(n[i]);
    g->dPds[i] = KtFloat(dpds[i]);
    g->dPdt[i] = KtFloat(dpdt[i]);
  }
  g->s = KtFloat(s), g->t = KtFloat(t);
  g->ds = g->dt = 1.0f;
  const KtFloat fx = KtFloat(x), fy = KtFloat(y);  // the screen position travels in the float words
  std::memcpy(&g->xi, &fx, sizeof fx);
  std::memcpy(&g->yi, &fy, sizeof fy);
}

inline void BeginFrontSample() {
  KtDouble scales[2] = {1.0, 1.0};
  ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN, scales), 0u);
}
inline void EndFrontSample() { ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_FRONT_SAMPLE_END, nullptr), 0u); }

}  // namespace velum_test

#endif
