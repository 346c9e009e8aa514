/*
** Line integral convolution along a vector field and the J1 Bessel
** function, the two numeric services the painterly post-processes use.
**
** `lic` advects from the start both ways along the field, one pixel cell
** at a time (each step ends just past the next cell boundary), and
** averages the cells' colours weighted by the parameter length spent in
** each: a box kernel over the streamline. The field and the image are
** width x height; the start is checked to lie inside them, so no read
** leaves the arrays. `kv_np_lic_row` walks a row's pixels eight at a
** time, each lane one pixel's own steps in their own order, so every pixel
** gets the bits lic gives it while the lanes' chains of dependent steps
** overlap. Pure functions of their arguments: any thread.
*/
#include <cassert>
#include <cmath>
#include <cstring>

#include "ki/npr.h"
#include "render/npr/painterly/painterly.h"

namespace {

constexpr double kFar = 1e20;     // no boundary ahead on this axis
constexpr double kPast = 1e-5;    // steps end this far past the boundary

double boundary(double f, double v) noexcept {
  if (v > 1e-5) return (1 - f) / v;
  if (v < -1e-5) return -f / v;
  return kFar;
}

// Every step starts inside the image, so a position is not negative and
// its floor is its truncation (no library call on the hot path).
double fraction(double p) noexcept {
  assert(p >= 0);
  return p - double((long long)p);
}

// Moves (px, py) just past the next cell boundary along (vx, vy); the step parameter.
double calc_delta_s(double &px, double &py, double vx, double vy) noexcept {
  const double tx = boundary(fraction(px), vx), ty = boundary(fraction(py), vy);
  if (tx == kFar && ty == kFar) return 0;
  const double s = (tx < ty ? tx : ty) + kPast;
  px += s * vx, py += s * vy;
  return s;
}

struct Direction {
  double px, py;
  double sum[3] = {0, 0, 0};
  double weight = 0;
};

enum class Routine { both, forward, backward, none };

struct Integration {
  const KtFloat *field, *image;
  KtInt32 width, height;
  double w, h;
  Direction f, b;
  double total = 0;
  Routine routine = Routine::both;

  // One step of a direction; whether it goes on.
  bool step(Direction &d, double sign) noexcept {
    const long long cx = d.px > 0 ? (long long)d.px : 0, cy = d.py > 0 ? (long long)d.py : 0;
    const size_t c = size_t(cy) * size_t(width) + size_t(cx);  // inside: the start and every go-on are checked
    const double s = calc_delta_s(d.px, d.py, sign * field[2 * c], sign * field[2 * c + 1]);
    if (!(s >= 1e-5)) return false;
    for (int k = 0; k < 3; ++k) d.sum[k] += double(image[3 * c + k]) * s;
    d.weight += s, total += s;
    return d.px >= 0 && d.px < w && d.py >= 0 && d.py < h;
  }
  bool forward() noexcept {
    if (step(f, 1)) return true;
    routine = Routine::none;
    return false;
  }
  bool backward() noexcept {
    if (step(b, -1)) return true;
    routine = Routine::none;
    return false;
  }
  bool both() noexcept {
    if (!step(f, 1)) {
      routine = Routine::backward;
      return backward();
    }
    if (!step(b, -1)) routine = Routine::forward;
    return true;
  }
  bool run() noexcept {
    switch (routine) {
      case Routine::both: return both();
      case Routine::forward: return forward();
      case Routine::backward: return backward();
      case Routine::none: break;
    }
    return false;
  }
};

// One pixel's walk: Integration's steps under the call's length and
// iteration limits.
struct Walk {
  Integration it;
  double length;
  KtNat32 steps, count = 0;

  // One iteration; whether the walk goes on.
  bool advance() noexcept {
    if (!it.run()) return false;
    ++count;
    return it.total <= length && count < steps;
  }
  int finish(KtFloat *out) const noexcept {
    const double W = it.f.weight + it.b.weight;
    if (!(W >= 0.001)) return 0;
    for (int k = 0; k < 3; ++k) out[k] = KtFloat((it.f.sum[k] + it.b.sum[k]) / W);
    return 1;
  }
};

Walk start(const KtFloat *field, const KtFloat *image, double x, double y, KtInt32 width, KtInt32 height,
           double length, KtNat32 steps) noexcept {
  return {{field, image, width, height, double(width), double(height), {x, y}, {x, y}}, length, steps};
}

}  // namespace

int lic(const KtFloat *field, void *, const KtFloat *image, KtDouble x, KtDouble y, KtInt32 width, KtInt32 height,
        KtDouble length, KtNat32 steps, KtFloat *out) noexcept {
  if (!(length >= 0) || steps == 0) return 0;
  if (!field || !image || !out || width <= 0 || height <= 0) return 0;
  if (!(x >= 0 && x < width && y >= 0 && y < height)) return 0;  // also refuses NaN
  Walk walk = start(field, image, x, y, width, height, length, steps);
  while (walk.advance()) {
  }
  return walk.finish(out);
}

void kv_np_lic_row(const KtFloat *field, const KtFloat *image, KtInt32 width, KtInt32 height, KtInt32 y,
                   KtDouble length, KtNat32 steps, const KtFloat *alphas, KtFloat *out) noexcept {
  assert(field && image && out && width > 0 && y >= 0 && y < height);
  const KtFloat *own = image + size_t(y) * size_t(width) * 3;
  const bool walks = length >= 0 && steps > 0;
  constexpr int kLanes = 8;
  Walk lane[kLanes];
  KtInt32 at[kLanes];
  bool busy[kLanes] = {};
  KtInt32 next = 0;
  int live = 0;
  // Puts the row's next pixel that walks into lane k; the pixels passed
  // over keep their colour.
  auto fill = [&](int k) noexcept {
    for (; next < width; ++next) {
      const KtInt32 x = next;
      if (walks && !(alphas && alphas[x] == 0)) {
        lane[k] = start(field, image, x + 0.5, y + 0.5, width, height, length, steps);
        at[k] = x, ++next;
        return true;
      }
      std::memcpy(out + 3 * size_t(x), own + 3 * size_t(x), 3 * sizeof(KtFloat));
    }
    return false;
  };
  for (int k = 0; k < kLanes; ++k) live += (busy[k] = fill(k));
  while (live > 0)
    for (int k = 0; k < kLanes; ++k) {
      if (!busy[k] || lane[k].advance()) continue;
      KtFloat *c = out + 3 * size_t(at[k]);
      if (!lane[k].finish(c)) std::memcpy(c, own + 3 * size_t(at[k]), 3 * sizeof(KtFloat));
      if (!(busy[k] = fill(k))) --live;
    }
}

KtDouble kv_np_j1(KtDouble x) noexcept { return ::j1(x); }
