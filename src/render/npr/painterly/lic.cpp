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
** overlap. Where the processor has AVX2 the row walks sixteen pixels in
** vector lanes instead: the same operations in the same order on each
** lane, with the branches of a step made masks (a lane's direction stops
** where the scalar step would return false). Pure functions of their
** arguments: any thread.
*/
#include <cassert>
#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void kv_np_lic_row_narrow(const KtFloat *field, const KtFloat *image, KtInt32 width, KtInt32 height, KtInt32 y,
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

#if defined(__x86_64__)
namespace {

constexpr int kVectors = 4, kWide = 4 * kVectors;  // pixels walking at once

// One direction of four lanes: position, colour sums and weight.
struct Lanes {
  __m256d px, py, sum[3], weight;
};

// boundary(fraction(p), v): one division.
__attribute__((target("avx2"), always_inline)) inline __m256d boundary(__m256d p, __m256d v) noexcept {
  const __m256d small = _mm256_set1_pd(1e-5), negative = _mm256_set1_pd(-0.0);
  const __m256d f = _mm256_sub_pd(p, _mm256_round_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const __m256d ahead = _mm256_cmp_pd(v, small, _CMP_GT_OQ);
  const __m256d behind = _mm256_cmp_pd(v, _mm256_xor_pd(small, negative), _CMP_LT_OQ);
  const __m256d q =
      _mm256_div_pd(_mm256_blendv_pd(_mm256_xor_pd(f, negative), _mm256_sub_pd(_mm256_set1_pd(1.0), f), ahead), v);
  return _mm256_blendv_pd(_mm256_set1_pd(kFar), q, _mm256_or_pd(ahead, behind));
}

// Integration::step on the lanes of live: the lanes where the step goes on.
__attribute__((target("avx2"), always_inline)) inline __m256d wide_step(Lanes &d, __m256d &total, __m256d live, __m256d sign,
                                                  const KtFloat *field, const KtFloat *image, __m256i width,
                                                  __m256d w, __m256d h) noexcept {
  const __m256d zero = _mm256_setzero_pd(), far = _mm256_set1_pd(kFar), small = _mm256_set1_pd(1e-5);
  // The cell, 0 where the lane is not live (so no read leaves the arrays).
  const __m256i cx = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(_mm256_and_pd(_mm256_cmp_pd(d.px, zero, _CMP_GT_OQ), d.px)));
  const __m256i cy = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(_mm256_and_pd(_mm256_cmp_pd(d.py, zero, _CMP_GT_OQ), d.py)));
  __m256i c = _mm256_add_epi64(_mm256_mul_epi32(cy, width), cx);
  c = _mm256_and_si256(c, _mm256_castpd_si256(live));
  // Loads of each lane's cell: quicker than gathers where those are microcode.
  alignas(32) long long cell[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(cell), c);
  const KtFloat *v0 = field + 2 * cell[0], *v1 = field + 2 * cell[1], *v2 = field + 2 * cell[2], *v3 = field + 2 * cell[3];
  const __m256d vx = _mm256_mul_pd(sign, _mm256_cvtps_pd(_mm_setr_ps(v0[0], v1[0], v2[0], v3[0])));
  const __m256d vy = _mm256_mul_pd(sign, _mm256_cvtps_pd(_mm_setr_ps(v0[1], v1[1], v2[1], v3[1])));
  const __m256d tx = boundary(d.px, vx), ty = boundary(d.py, vy);
  const __m256d stuck = _mm256_and_pd(_mm256_cmp_pd(tx, far, _CMP_EQ_OQ), _mm256_cmp_pd(ty, far, _CMP_EQ_OQ));
  const __m256d s = _mm256_andnot_pd(stuck, _mm256_add_pd(_mm256_min_pd(tx, ty), _mm256_set1_pd(kPast)));
  const __m256d moves = _mm256_andnot_pd(stuck, live);
  d.px = _mm256_blendv_pd(d.px, _mm256_add_pd(d.px, _mm256_mul_pd(s, vx)), moves);
  d.py = _mm256_blendv_pd(d.py, _mm256_add_pd(d.py, _mm256_mul_pd(s, vy)), moves);
  const __m256d taken = _mm256_and_pd(live, _mm256_cmp_pd(s, small, _CMP_GE_OQ));
  const KtFloat *i0 = image + 3 * cell[0], *i1 = image + 3 * cell[1], *i2 = image + 3 * cell[2], *i3 = image + 3 * cell[3];
  for (int k = 0; k < 3; ++k) {
    const __m256d colour = _mm256_cvtps_pd(_mm_setr_ps(i0[k], i1[k], i2[k], i3[k]));
    d.sum[k] = _mm256_blendv_pd(d.sum[k], _mm256_add_pd(d.sum[k], _mm256_mul_pd(colour, s)), taken);
  }
  d.weight = _mm256_blendv_pd(d.weight, _mm256_add_pd(d.weight, s), taken);
  total = _mm256_blendv_pd(total, _mm256_add_pd(total, s), taken);
  const __m256d inside = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(d.px, zero, _CMP_GE_OQ), _mm256_cmp_pd(d.px, w, _CMP_LT_OQ)),
      _mm256_and_pd(_mm256_cmp_pd(d.py, zero, _CMP_GE_OQ), _mm256_cmp_pd(d.py, h, _CMP_LT_OQ)));
  return _mm256_and_pd(taken, inside);
}

__attribute__((target("avx2"))) void lic_row_wide(const KtFloat *field, const KtFloat *image, KtInt32 width,
                                                  KtInt32 height, KtInt32 y, KtDouble length, KtNat32 steps,
                                                  const KtFloat *alphas, KtFloat *out) noexcept {
  const KtFloat *own = image + size_t(y) * size_t(width) * 3;
  const bool walks = length >= 0 && steps > 0;
  // Lane j of vector v is pixel at[4 v + j]; its directions go on while
  // forward and backward (all ones) say so, as Integration's routine.
  struct alignas(32) Block {
    Lanes f[kVectors], b[kVectors];
    __m256d total[kVectors], count[kVectors], forward[kVectors], backward[kVectors];
  } k{};
  KtInt32 at[kWide];
  KtInt32 next = 0;
  int live = 0;
  const auto lane = [](__m256d &v, int j) -> double & { return reinterpret_cast<double *>(&v)[j]; };
  const auto put = [&](int i, double value, __m256d Lanes::*field_of) {
    lane(k.f[i / 4].*field_of, i % 4) = value, lane(k.b[i / 4].*field_of, i % 4) = value;
  };
  const auto fill = [&](int i) noexcept {
    const int v = i / 4, j = i % 4;
    for (; next < width; ++next) {
      const KtInt32 x = next;
      if (walks && !(alphas && alphas[x] == 0)) {
        put(i, x + 0.5, &Lanes::px), put(i, y + 0.5, &Lanes::py), put(i, 0, &Lanes::weight);
        for (Lanes *d : {&k.f[v], &k.b[v]})
          for (__m256d &sum : d->sum) lane(sum, j) = 0;
        lane(k.total[v], j) = lane(k.count[v], j) = 0;
        std::memset(&lane(k.forward[v], j), 0xFF, sizeof(double));
        std::memset(&lane(k.backward[v], j), 0xFF, sizeof(double));
        at[i] = x, ++next;
        return true;
      }
      std::memcpy(out + 3 * size_t(x), own + 3 * size_t(x), 3 * sizeof(KtFloat));
    }
    lane(k.forward[v], j) = lane(k.backward[v], j) = 0;
    return false;
  };
  for (int i = 0; i < kWide; ++i) live += fill(i);
  const __m256i W = _mm256_set1_epi64x(width);
  const __m256d w = _mm256_set1_pd(double(width)), h = _mm256_set1_pd(double(height));
  const __m256d ahead = _mm256_set1_pd(1.0), back = _mm256_set1_pd(-1.0);
  const __m256d limit = _mm256_set1_pd(length), most = _mm256_set1_pd(double(steps)), one = _mm256_set1_pd(1.0);
  while (live > 0)
    for (int v = 0; v < kVectors; ++v) {
      const __m256d walking = _mm256_or_pd(k.forward[v], k.backward[v]);
      if (_mm256_testz_pd(walking, walking)) continue;
      k.forward[v] = wide_step(k.f[v], k.total[v], k.forward[v], ahead, field, image, W, w, h);
      k.backward[v] = wide_step(k.b[v], k.total[v], k.backward[v], back, field, image, W, w, h);
      // Walk::advance: an iteration that took no step ends the walk, as
      // does one past the length or the iteration limit.
      const __m256d stepped = _mm256_and_pd(walking, _mm256_or_pd(k.forward[v], k.backward[v]));
      k.count[v] = _mm256_blendv_pd(k.count[v], _mm256_add_pd(k.count[v], one), stepped);
      const __m256d goes_on = _mm256_and_pd(stepped, _mm256_and_pd(_mm256_cmp_pd(k.total[v], limit, _CMP_LE_OQ),
                                                                     _mm256_cmp_pd(k.count[v], most, _CMP_LT_OQ)));
      k.forward[v] = _mm256_and_pd(k.forward[v], goes_on);
      k.backward[v] = _mm256_and_pd(k.backward[v], goes_on);
      int ended = _mm256_movemask_pd(_mm256_andnot_pd(goes_on, walking));
      for (; ended; ended &= ended - 1) {
        const int j = __builtin_ctz(unsigned(ended)), i = 4 * v + j;
        const double weight = lane(k.f[v].weight, j) + lane(k.b[v].weight, j);
        KtFloat *c = out + 3 * size_t(at[i]);
        if (weight >= 0.001)
          for (int q = 0; q < 3; ++q) c[q] = KtFloat((lane(k.f[v].sum[q], j) + lane(k.b[v].sum[q], j)) / weight);
        else
          std::memcpy(c, own + 3 * size_t(at[i]), 3 * sizeof(KtFloat));
        if (!fill(i)) --live;
      }
    }
}

}  // namespace
#endif

void kv_np_lic_row(const KtFloat *field, const KtFloat *image, KtInt32 width, KtInt32 height, KtInt32 y,
                   KtDouble length, KtNat32 steps, const KtFloat *alphas, KtFloat *out) noexcept {
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return lic_row_wide(field, image, width, height, y, length, steps, alphas, out);
#endif
  kv_np_lic_row_narrow(field, image, width, height, y, length, steps, alphas, out);
}

KtDouble kv_np_j1(KtDouble x) noexcept { return ::j1(x); }
