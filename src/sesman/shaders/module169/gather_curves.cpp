/*
** The response curves of "bounce and gather": a curve (x, y, z) runs from
** x at fraction 0 to y at fraction 1; z shapes it (positive: flat, rising
** late; negative: steep, rising early; near 0: straight). The flat curve
** is a line from (0, 0) to (m, e) continued by a parabola to (1, 1); the
** steep curve is its inverse. Also the drag map and the unit factor.
**
** Pure functions; any thread.
*/
#include <cmath>
#include <limits>
#include <numbers>

#include "ki/control.h"
#include "ki/geometry_services.h"
#include "sesman/shaders/module169/bounce_and_gather.h"

namespace {

constexpr double kShapeLimit = 0.0001;

double clamp01(double h) noexcept { return h < 0 ? 0 : (h > 1 ? 1 : h); }

// The knee (m, e) of a shape of strength c (> 0), and the slope g of the
// flat curve's line (e / m); the steep curve's line has slope 1 / g.
struct Knee {
  double m, e, g;
};

Knee knee(double c) noexcept {
  const double angle = c < 10 ? (1 - 0.1 * c) * std::numbers::pi / 4 : 0;
  double m = 0.99 / (8 * (std::tan(angle) + 0.125));
  if (m > 0.99) return {0.99, 0, 0};
  if (m < 0.11) return {0.11, 0.11, 1};
  const double e = 0.12375 - 0.125 * m;
  return e < 0 ? Knee{m, 0, 0} : Knee{m, e, e / m};
}

// The parabola's coefficients h = A t^2 + B t + C past the knee.
struct Parabola {
  double a, b, c;
};

Parabola parabola(const Knee &k) noexcept {
  const double l = 1 - k.m, ml2 = k.m * l * l;
  return {(k.m - k.e) / ml2, (k.e * (k.m * k.m + 1) - 2 * k.m * k.m) / ml2, k.m * (k.m - k.e) / (l * l)};
}

KtFloat shaped(double a, double x, double y, double z) noexcept {  // a: the fraction
  if (z >= kShapeLimit) return bag_FlatInterp(x, y, z, a);
  if (z <= -kShapeLimit) return bag_SteepInterp(x, y, z, a);
  return bag_LinearInterp(x, y, a);
}

}  // namespace

KtFloat bag_LinearInterp(double x, double y, double h) noexcept { return static_cast<KtFloat>((1 - h) * x + h * y); }

KtFloat bag_FlatInterp(double x, double y, double z, double t) noexcept {
  const Knee k = knee(std::fmax(z, 0.01));
  double h;
  if (t <= k.m) {
    h = k.g * t;
  } else {
    const Parabola p = parabola(k);
    h = p.a * t * t + p.b * t + p.c;
  }
  return bag_LinearInterp(x, y, clamp01(h));
}

KtFloat bag_SteepInterp(double x, double y, double z, double t) noexcept {
  const Knee k = knee(-std::fmin(z, -0.01));  // the mirror's knee: the same (m, e), read back
  double h;
  if (t <= k.e) {
    // Slope m / e; with no line (e = 0) only t = 0 lies on it, at 0 (not infinity times 0).
    h = t <= 0 ? 0 : (k.e > 0 ? k.m / k.e * t : std::numeric_limits<double>::infinity());
  } else {
    const Parabola p = parabola(k);
    const double c = p.c - t;
    // A straight knee (m = e) leaves a line: B h + C' = 0.
    h = p.a == 0 ? -c / p.b : (std::sqrt(p.b * p.b - 4 * p.a * c) - p.b) / (2 * p.a);
  }
  return bag_LinearInterp(x, y, clamp01(h));
}

KtFloat bag_get_value(KtNat32 a, double x, double y, double z) noexcept {
  if (x == y) return static_cast<KtFloat>(x);
  return shaped(0.01 * a, x, y, z);
}

KtFloat bgi_get_value(double x, double y, double z, double L, double f) noexcept {
  const double p = L * f;
  if (!(p > 0) || x == y) return static_cast<KtFloat>(x);
  return shaped(0.1 * p, x, y, z);
}

KtNat32 bag_PWlinear(double L, double x, double y) noexcept {
  double v;
  if (L > x) v = y + (100 - y) * (L - x) / (100 - x);
  else if (L < x) v = L * y / x;
  else v = y;
  return kv_sq_gather_nat32(v + 0.5);
}

KtNat32 kv_sq_gather_nat32(double v) noexcept {
  if (!(v > 0)) return 0;  // negative and not-a-number
  if (v >= 4294967296.0) return std::numeric_limits<KtNat32>::max();
  return static_cast<KtNat32>(v);
}

KtDouble kv_sq_gather_unit_factor(KtNat32 unit) noexcept {
  switch (unit) {
    case 0: return 39.37008;     // inches
    case 1: return 3.28084;      // feet
    case 2: return 1.0936133;    // yards
    case 3: return 0.0006213712; // miles
    case 4: return 1000;         // millimetres
    case 5: return 100;          // centimetres
    case 7: return 0.001;        // kilometres
    case 11: return 1e9;         // nanometres
    case 12: return 1e6;         // micrometres
    default: return 1;           // metres and what has no length of its own
  }
}

KtNat32 kv_sq_gather_unit() noexcept {
  constexpr KtNat32 kFollowEngine = 9, kMetres = 6;
  KtData cell{};
  if (KiControlGet(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, &cell) == KI_STATUS_OK && cell.value.n32 != kFollowEngine)
    return cell.value.n32;
  cell = KtData{};
  if (KiControlGet(KI_CONTROL_GEOMETRY_UNITS, &cell) == KI_STATUS_OK) return cell.value.n32;
  return kMetres;
}
