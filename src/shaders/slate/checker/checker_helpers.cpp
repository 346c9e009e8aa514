/*
** The checker helpers: a checkerboard of unit period (scaled by a
** frequency) point-sampled hard or with cell edges blended over a fuzz
** width, and its exact mean over an axis-aligned rectangle from the closed
** form of the rectangular wave. Pure functions: any thread, any time.
*/
#include "ki/shading_utilities.h"
#include "ki/slate_shaders.h"
#include "shaders/slate/slate_maths.h"

namespace {

// Distance of a fractional part to the nearest cell edge, in cell widths.
double edge_distance(double f) noexcept {
  const double h = 2 * f <= 1 ? 2 * f : 2 * f - 1;
  return h <= 0.5 ? h : 1 - h;
}

// One axis of the mean: its lengths in lower and upper halves and its width.
struct Axis {
  float lower, upper, width;
};

Axis average_axis(float a0, float a1) noexcept {
  const float w = a1 - a0;
  if (static_cast<double>(w) > 1e-6)
    return {KiRectWaveIntegration(a0, a1, 0.5f), KiRectWaveIntegration(a0 - 0.5f, a1 - 0.5f, 0.5f), w};
  return slate::Frac(a0) < 0.5 ? Axis{1, 0, 1} : Axis{0, 1, 1};  // too narrow: a point sample
}

}  // namespace

KtFloat kv_ba_checker_preview(KtDouble x, KtDouble y, KtDouble frequency) noexcept {
  const bool a = slate::Frac(x * frequency) > 0.5, b = slate::Frac(frequency * y) > 0.5;
  return a == b ? 0.0f : 1.0f;
}

KtFloat kv_ba_checker_blurred(KtDouble x, KtDouble y, KtDouble frequency, KtDouble fuzz) noexcept {
  const double fa = slate::Frac(x * frequency), fb = slate::Frac(frequency * y);
  const double da = edge_distance(fa), db = edge_distance(fb);
  double m = 1;
  if (da <= fuzz && db <= fuzz) {
    const double o = KiSmoothStep(-fuzz, fuzz, da), r = KiSmoothStep(-fuzz, fuzz, db);
    m = (1 - 2 * o) * (0.5 - r) + 0.5;
  } else if (da <= fuzz) {
    m = KiSmoothStep(-fuzz, fuzz, da);
  } else if (db <= fuzz) {
    m = KiSmoothStep(-fuzz, fuzz, db);
  }
  return static_cast<KtFloat>((fa > 0.5) != (fb > 0.5) ? m : 1 - m);
}

KtFloat kv_ba_checker_full(KtDouble x, KtDouble y, KtDouble frequency) noexcept {
  return kv_ba_checker_blurred(x, y, frequency, 0.05);
}

KtFloat average_checker_board_mix_factor(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1) noexcept {
  const Axis x = average_axis(x0, x1), y = average_axis(y0, y1);
  return (x.lower * y.lower + x.upper * y.upper) / (x.width * y.width);
}
