// C++ only. The area light's shadow scene as the tests and the benchmark
// share it: a 1 x 1 panel at height 2 emitting down over the floor z = 0,
// a ball of radius 0.4 below it and off its axis, the ball's shadow given
// to a light record as its shadow-test method (an exact segment-sphere
// test, standing in for the ray tracer), and the same scene in POV-Ray's
// language with a dense area light of the panel (or a line of lights),
// and how the two pictures' umbrae and lit floors overlap. Header only;
// main thread.
#ifndef VELUM_TEST_AREA_LIGHT_SCENE_H
#define VELUM_TEST_AREA_LIGHT_SCENE_H

#include <array>
#include <atomic>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ki/shading_lights.h"
#include "support/povray_scene.h"
#include "support/threads_support.h"

namespace velum_test::area_scene {

using V3 = std::array<KtFloat, 3>;

struct Ball {
  V3 centre{};
  KtFloat radius = 0;
};
inline Ball &TheBall() {
  static Ball ball{{0.3f, 0, 0.6f}, 0.4f};
  return ball;
}
// Shadow tests made so far.
inline std::atomic<long> &ShadowTests() {
  static std::atomic<long> count{0};
  return count;
}

// Light method 7/8's form: the ball's hard shadow over the sample's segment.
inline KtStatus BallShadow(KtGenericLight *, KtLightContext *c, KtLightSample *s, KtInt32 *visible) {
  ++ShadowTests();
  const Ball &b = TheBall();
  const KtFloat *o = c->point, *d = s->direction;
  double oc[3];
  for (int k = 0; k < 3; ++k) oc[k] = double(o[k]) - b.centre[k];
  const double p = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
  const double q = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - double(b.radius) * b.radius;
  const double disc = p * p - q;
  bool blocked = false;
  if (disc > 0) {
    const double t0 = -p - std::sqrt(disc), t1 = -p + std::sqrt(disc);
    blocked = (t0 > 0 && t0 < s->distance) || (t0 < 0 && t1 > 0);
  }
  s->visibility = blocked ? 0.0f : 1.0f;
  *visible = blocked ? 0 : 1;
  return KI_STATUS_OK;
}

// The scene for POV-Ray 3.7 seen from above over [-half, half]^2, with or
// without the ball (no_image: it casts its shadow but is not seen), the
// panel as a grid of n x n lights (n x across: a line of lights along x
// when across is 1).
inline std::string PovScene(bool with_ball, KtFloat half, int n, bool adaptive, int across = 0) {
  std::ostringstream s;
  const Ball &b = TheBall();
  s << "camera { orthographic location <0,0,10> look_at <0,0,0> right -x*" << 2 * half << " up y*" << 2 * half
    << " }\nbackground { rgb 0 }\n"
    << "light_source { <0,0,2> color rgb 1 area_light <1,0,0>, <0,1,0>, " << n << ", " << (across ? across : n)
    << (adaptive ? " adaptive 1 jitter" : "") << " area_illumination on }\n"
    << "plane { z, 0 pigment { rgb 1 } finish { ambient 0 diffuse 1 } }\n";
  if (with_ball)
    s << "sphere { <" << b.centre[0] << "," << b.centre[1] << "," << b.centre[2] << ">, " << b.radius
      << " no_image pigment { rgb 1 } }\n";
  return s.str();
}

// The red light a context's visible samples bring: colour x cosine summed.
inline double SampledLight(const KtLightSample *last) {
  double E = 0;
  if (last)
    for (const KtLightSample *s = last->next;; s = s->next) {
      E += double(s->colour[0]) * s->cosine;
      if (s == last) break;
    }
  return E;
}

// The floor point (x, y) of row r and column c of a size x size grid over
// [-half, half]^2, rows from the top.
inline std::array<KtFloat, 3> FloorPoint(unsigned r, unsigned c, unsigned size, KtFloat half) {
  return {-half + (c + 0.5f) * 2 * half / size, half - (r + 0.5f) * 2 * half / size, 0};
}

// A size x size grid shaded by shade(light, r, c) with light `threads` on
// this thread row by row, and by that many render threads at once, thread
// t with light t taking every threads-th row from the bottom up; the first
// point where the two differ, or -1.
template <class Shade>
int FirstDifferenceFromOneThread(int size, int threads, Shade shade) {
  std::vector<double> one(size_t(size) * size), many(size_t(size) * size);
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) one[r * size + c] = shade(threads, r, c);
  OnRenderThreads(threads, [&](int t) {
    for (int r = size - 1 - t; r >= 0; r -= threads)
      for (int c = size - 1; c >= 0; --c) many[r * size + c] = shade(t, r, c);
  });
  for (int i = 0; i < size * size; ++i)
    if (one[i] != many[i]) return i;
  return -1;
}

// How our umbra (under 5 % of the unshadowed light) and fully lit floor
// (over 95 %) overlap POV-Ray's (intersection over union), with ours(x, y)
// our shadowed-to-clear ratio at a floor point of the size x size grid
// over [-half, half]^2 (rows from the top, as the pictures), POV-Ray's
// from its pictures with and without the ball; points too dark in the
// clear picture to tell are left out.
struct MaskOverlap {
  double umbra = 0, lit = 0;
  int umbra_points = 0;  // in either umbra
};
template <class Ratio>
MaskOverlap Overlap(const povray::Picture &shadowed, const povray::Picture &clear, unsigned size, KtFloat half,
                    Ratio ours) {
  int both[2] = {0, 0}, either[2] = {0, 0};  // umbra, lit
  for (unsigned r = 0; r < size; ++r)
    for (unsigned c = 0; c < size; ++c) {
      const KtFloat x = -half + (c + 0.5f) * 2 * half / size, y = half - (r + 0.5f) * 2 * half / size;
      const size_t at = 3 * (size_t(r) * size + c);
      const double base = clear.rgb[at + 1];
      if (base < 8) continue;
      const double mine = ours(x, y), theirs = shadowed.rgb[at + 1] / base;
      const bool m[2] = {mine < 0.05, mine > 0.95}, p[2] = {theirs < 0.05, theirs > 0.95};
      for (int k = 0; k < 2; ++k) both[k] += m[k] && p[k], either[k] += m[k] || p[k];
    }
  MaskOverlap o;
  o.umbra_points = either[0];
  o.umbra = either[0] ? double(both[0]) / either[0] : 0;
  o.lit = either[1] ? double(both[1]) / either[1] : 0;
  return o;
}

}  // namespace velum_test::area_scene

#endif
