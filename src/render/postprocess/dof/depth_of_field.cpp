/*
** "depth of field": the depth of field of a thin-lens camera given to a
** rendered image. The uniforms entry turns the lens arguments (focal
** length, f-number, focus distance or the limits of sharpness) and the
** view into the zone of sharpness, the image distance of the plane in
** focus and the scale from the image plane to pixels. The shading entry
** reads colour and depth row by row and splats each pixel over a Gaussian
** disc of its circle of confusion, weighted by the inverse squared
** distance; a last pass divides every pixel by the weight it received.
** Pixels in the sharp zone and circles under half a pixel are written as
** they are.
**
** Workload: a blurred pixel costs its disc's area; the discs are built
** once per radius and call. The splats add into a private float plane of
** colour and weight (what the accumulating output would receive with the
** accumulation weight 1, up to the order of the float sums: a row's
** splats of one disc are gathered per output pixel; where a pixel's taps
** all fall on one run of blurred pixels in adjacent columns, eight such
** pixels sum side by side in vector lanes, each in its own order, with the
** same bits), and the normalised rows go to "Bo" once; that keeps the
** scan-write path out of the inner loop. Limits: a radius is clamped to
** the image diagonal, so a near object cannot ask for a disc table of
** billions of entries or a disc of thousands of pixels; a table that
** cannot be made fails with KI_STATUS_NO_MEMORY.
**
** Two oddities are kept as the shader has always done them: a disc's
** weighted colours are remade only when the colour changes, so a pixel of
** the same colour at another distance reuses weights made for the earlier
** distance; and the sharp-zone direct write compares with the previous
** blurred pixel's radius, which makes it depend on the pixel order.
**
** Runs on the thread of the list run; it does not farm.
*/
#include <cassert>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <iterator>
#include <limits>

#include "ki/memory.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/view.h"
#include "render/postprocess/postprocess_private.h"
#include "render/postprocess/shaders/postprocess_shader.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion k56 = KI_VERSION_KERO56;
constexpr double kPi = 3.14159265358979323846;

constexpr ParamSpec kDofParams[] = {
    Local(1, "focal length", Float(50.0), k56, 58)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, 200)),
    Local(1, "aperture", Float(5.6), k56, 59).with_range(Limits(1, 50)).with_hint(Limits(1, 16)),
    Local(1, "focus plane", Float(9.0), k56, 60).with_range(Limits(0, kUnbounded, true, false)),
    Local(1, "near focus", Float(0.0), k56, 61).with_range(Limits(0, kUnbounded, true, false)),
    Local(1, "far focus", Float(0.0), k56, 62).with_range(Limits(0, kUnbounded, true, false)),
    Local(1, "near blur", Float(1.0), k56, 63)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0.1, 10)),
    Local(1, "far blur", Float(1.0), k56, 64).with_range(Limits(0, kUnbounded, true, false)).with_hint(Limits(0.1, 10)),
    Local(1, "ignore background", Bool(false), k56, 65),
    Local(1, "units", Float(1.0), k56, 66).with_range(Limits(0, kUnbounded, true, false)).with_hint(Limits(0, 1000)),
};
constexpr ParamIndices kDofArg{kDofParams};

// Distances are scene units times the scale (slot 31); "sqr" slots hold squares.
enum class DofSlot {
  f, near_limit, far_limit, focus, near_aperture, far_aperture, near_stop, near_stop_sqr, far_stop, far_stop_sqr,
  image_distance, pixels_per_unit, nearest, far_clip, nearest_sqr, far_clip_sqr, far_coc, near_coc, disc_count,
  ignore_background, near_blur_on, far_blur_on, near_k, near_c, far_k, far_c, near_ramp_end, far_ramp_end,
  kernel_kind, stop_factor, unused, scale, scale_sqr, scaled, sharp_limit, count
};
constexpr UniformSpec kF = Internal(KI_TYPE_FLOAT), kI = Internal(KI_TYPE_INT32), kB = Internal(KI_TYPE_BOOLEAN);
const UniformSpec kDofUniforms[] = {kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF,
                                    kI, kB, kB, kB, kF, kF, kF, kF, kF, kF, kI, kF, kB, kF, kF, kB, kF};
static_assert(ArgCount<DofSlot>() == std::size(kDofUniforms));

constexpr float kFarAway = 1e20f;  // the far stop, squared, of a zone without one

float slot(const KtShaderData &d, DofSlot s) noexcept { return UniformFloat(d, s); }
void put(KtShaderData &d, DofSlot s, float v) noexcept { UniformCell(d, s) = kv_cell_float(v); }
void put_bool(KtShaderData &d, DofSlot s, bool v) noexcept { UniformCell(d, s) = kv_cell_boolean(v ? KI_TRUE : KI_FALSE); }
void put_int(KtShaderData &d, DofSlot s, KtNat32 v) noexcept {
  UniformCell(d, s) = kv_cell_int32(0);
  UniformCell(d, s).value.n32 = v;
}

KtStatus bad(KtInt32 number) noexcept { return kv_sp_report(KI_STATUS_BAD_ARGUMENT, number); }
void info(KtInt32 number) noexcept { kv_sp_report(KI_STATUS_INFO, number); }

// Truncation to 32-bit unsigned with saturation (NaN gives 0).
KtNat32 saturated(double x) noexcept {
  if (!(x > 0)) return 0;
  return x >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(x);
}

// ---- the lens ----

// Size on the image plane of the blur circle of a point at distance d, for
// focal length f, aperture diameter A and image distance v of the plane in focus.
float calc_coc_radius(double f, double A, double v, double d) noexcept {
  const double vd = f * d / (d - f);
  return float(std::fabs(vd - v) * A / vd);
}

// The nearest and farthest sharp distances, squared, for the distance H of
// the stop formulas and the focus distance u.
void calculate_near_stop_sqr(double H, double u, float *out) noexcept {
  const float q = float(u * H / (H + u));
  *out = q * q;
}
void calculate_far_stop_sqr(double H, double u, float *out) noexcept {
  if (H > u) {
    const float q = float(u * H / (H - u));
    *out = q * q;
  } else {
    *out = kFarAway;
  }
}

// The line k x + c through (a, 1) and (b, blur).
void calc_blur_smooth_coeffs(float a, float b, float blur, float *k, float *c) noexcept {
  *k = (blur - 1) / (b - a);
  *c = 1 - *k * a;
}

// ---- the entries ----

KtStatus dof_load(KtShaderData *d) noexcept {
  if (d) d->flags[3] |= 0x100u;  // the view puts "render depth" in front of this shader
  return KI_STATUS_OK;
}

KtStatus dof_uniforms(KtShaderData *data) noexcept {
  if (!data) return KI_STATUS_OK;
  KtShaderData &d = *data;
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtScreenBuffer bi = g ? g->Bi : nullptr, bo = g ? g->Bo : nullptr;
  const float focal = ArgFloat(d, kDofArg("focal length")), stop = ArgFloat(d, kDofArg("aperture"));
  const float focus = ArgFloat(d, kDofArg("focus plane")), near_arg = ArgFloat(d, kDofArg("near focus"));
  const float far_arg = ArgFloat(d, kDofArg("far focus")), near_blur = ArgFloat(d, kDofArg("near blur"));
  const float far_blur = ArgFloat(d, kDofArg("far blur")), units = ArgFloat(d, kDofArg("units"));
  const bool near_given = std::fabs(near_arg) >= 1e-6f, far_given = std::fabs(far_arg) >= 1e-6f;

  // Every check before any slot is written; a NaN fails the check it meets.
  KtStatus result = KI_STATUS_OK;
  KtScreenBufferVal mask = 0;
  const KtStatus query = bi ? KiScreenBufferCheckContents(bi, &mask) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  if (query != KI_STATUS_OK) result |= query;
  else if (!(mask & KI_SCREEN_BUFFER_DEPTH)) result |= bad(KV_SP_MSG_DOF_NO_DEPTH);
  if (!(focal > 0)) result |= bad(KV_SP_MSG_DOF_FOCAL_LENGTH);
  if (!(stop > 0)) result |= bad(KV_SP_MSG_DOF_APERTURE);
  if (!(far_arg >= 0)) result |= bad(KV_SP_MSG_DOF_FAR_FOCUS);
  if (!(near_arg >= 0)) result |= bad(KV_SP_MSG_DOF_NEAR_FOCUS);
  if (near_given && far_given && !(near_arg < far_arg)) result |= bad(KV_SP_MSG_DOF_LIMITS);
  if (!(near_blur >= 0)) result |= bad(KV_SP_MSG_DOF_NEAR_BLUR);
  if (!(far_blur >= 0)) result |= bad(KV_SP_MSG_DOF_FAR_BLUR);
  if (!(units > 0)) result |= bad(KV_SP_MSG_DOF_UNITS);
  if (result != KI_STATUS_OK) {
    kv_sp_set_exec_status(result);
    return KI_STATUS_OK;
  }

  put_bool(d, DofSlot::ignore_background, ArgBool(d, kDofArg("ignore background")));
  put(d, DofSlot::stop_factor, 0.001f);
  KtDouble near_clip = 0, far_clip = 0, dimension = 0;
  KiViewGetClipping(nullptr, &near_clip, &far_clip);
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  kv_sp_get_pinhole(nullptr, from, to, up, &projection, &dimension);

  // The far clip brought into [1, 100000], every distance scaled alike.
  bool scaled = false;
  float scale = 1;
  if (far_clip > 100000) scaled = true, scale = float(100000 / far_clip);
  else if (far_clip < 1 && far_clip > 0) scaled = true, scale = float(1 / far_clip);
  const float far_clip_scaled = scaled ? float(far_clip) * scale : float(far_clip);
  put(d, DofSlot::far_clip, far_clip_scaled);
  put(d, DofSlot::near_limit, near_arg * scale);
  put(d, DofSlot::far_limit, far_arg * scale);
  put(d, DofSlot::focus, focus * scale);
  put(d, DofSlot::scale, scale);
  put_bool(d, DofSlot::scaled, scaled);
  put(d, DofSlot::scale_sqr, scale * scale);
  put(d, DofSlot::far_clip_sqr, far_clip_scaled * far_clip_scaled);

  const float f = (0.001f / units) * focal * scale;
  put(d, DofSlot::f, f);
  const float n = slot(d, DofSlot::near_limit), F = slot(d, DofSlot::far_limit), u = slot(d, DofSlot::focus);
  const auto fail = [](KtInt32 number) {
    kv_sp_set_exec_status(bad(number));
    return KI_STATUS_OK;
  };
  if (near_given && f >= n) return fail(KV_SP_MSG_DOF_NEAR_LENS);

  // The sharp zone and the apertures; c is the distance in focus.
  float c = u, near_sqr = 0, far_sqr = 0;
  if (!near_given && !far_given) {
    const float A = f / stop;
    const double H = double(A) / 0.001;
    calculate_near_stop_sqr(H, u, &near_sqr);
    calculate_far_stop_sqr(H, u, &far_sqr);
    put(d, DofSlot::near_aperture, A);
    put(d, DofSlot::far_aperture, A);
  } else if (near_given && far_given) {
    c = 2 * n * F / (n + F);
    put(d, DofSlot::near_aperture, n * c / (c - n) * 0.001f);
    put(d, DofSlot::far_aperture, F * c / (F - c) * 0.001f);
    near_sqr = n * n, far_sqr = F * F;
  } else if (far_given) {
    if (u >= F) return fail(KV_SP_MSG_DOF_FAR_ALONE);
    const float H = F * u / (F - u);
    put(d, DofSlot::near_aperture, H * 0.001f);
    put(d, DofSlot::far_aperture, H * 0.001f);
    calculate_near_stop_sqr(H, u, &near_sqr);
    far_sqr = F * F;
  } else {
    if (n >= u) return fail(KV_SP_MSG_DOF_NEAR_ALONE);
    const float H = n * u / (u - n);
    put(d, DofSlot::near_aperture, H * 0.001f);
    put(d, DofSlot::far_aperture, H * 0.001f);
    near_sqr = n * n;
    calculate_far_stop_sqr(H, u, &far_sqr);
  }
  put(d, DofSlot::near_stop_sqr, near_sqr);
  put(d, DofSlot::far_stop_sqr, far_sqr);
  put(d, DofSlot::near_stop, std::sqrt(near_sqr));
  put(d, DofSlot::far_stop, std::sqrt(far_sqr));
  if (f >= c) return fail(KV_SP_MSG_DOF_FOCUS_LENS);

  const float v = c * f / (c - f);
  put(d, DofSlot::image_distance, v);
  KtStatus size = KI_STATUS_OK;
  const KtNat32 W = kv_sp_buffer_word(bo, KI_CONTROL_SCREEN_BUFFER_WIDTH, &size);
  const KtNat32 H = kv_sp_buffer_word(bo, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &size);
  const float s = float(2.0 * v * std::tan(dimension * kPi / 180 * 0.5));
  const float pixels = float(std::min(W, H)) / s;
  put(d, DofSlot::pixels_per_unit, pixels);
  put(d, DofSlot::sharp_limit, float(0.9 * std::sqrt(double(s) / kPi)));

  float nearest = 1.1f * f;
  if (double(scale) * near_clip > double(nearest)) nearest = float(double(scale) * near_clip);
  put(d, DofSlot::nearest, nearest);
  const float nearest_sqr = nearest * nearest, far_clip_sqr = slot(d, DofSlot::far_clip_sqr);
  put(d, DofSlot::nearest_sqr, nearest_sqr);
  const float A_near = slot(d, DofSlot::near_aperture), A_far = slot(d, DofSlot::far_aperture);
  const float near_coc =
      near_sqr <= nearest_sqr && nearest_sqr <= far_sqr ? 0.0f : calc_coc_radius(f, A_near, v, nearest) * pixels;
  const float far_coc = near_sqr <= far_clip_sqr && far_clip_sqr <= far_sqr
                            ? 0.0f
                            : calc_coc_radius(f, A_far, v, slot(d, DofSlot::far_clip)) * pixels;
  put(d, DofSlot::near_coc, near_coc);
  put(d, DofSlot::far_coc, far_coc);
  put_bool(d, DofSlot::near_blur_on, std::fabs(double(near_blur) - 1) >= (std::fabs(double(near_blur)) + 2) * 1e-6);
  put_bool(d, DofSlot::far_blur_on, std::fabs(double(far_blur) - 1) >= (std::fabs(double(far_blur)) + 2) * 1e-6);
  const KtNat32 discs =
      saturated(std::max(double(far_coc) * far_blur + 1, double(near_coc) * near_blur + 1));
  put_int(d, DofSlot::disc_count, discs);

  // "Bo" black and accumulating: every write into it adds.
  const KtData black = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
  KtData on = kv_cell_boolean(KI_TRUE), one = kv_cell_float(1.0f);
  size |= KiScreenBufferClear(bo, KI_SCREEN_BUFFER_RGB, &black);
  size |= KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, &on);
  size |= KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_ACCUM_WEIGHT, &one);
  put_int(d, DofSlot::kernel_kind, 1);
  if (far_coc * far_blur < 1) info(KV_SP_MSG_DOF_NO_FAR_BLUR);
  if (near_coc * near_blur < 1) info(KV_SP_MSG_DOF_NO_NEAR_BLUR);
  if (discs == 1) info(KV_SP_MSG_DOF_NO_BLUR);

  // The ramps from the stops' radii to a tenth of the way to the extreme one.
  const auto ramp = [&](float blur, float extreme, float A, DofSlot stop_slot, DofSlot end, DofSlot k, DofSlot cc) {
    if (blur > 1 && extreme > 0) {
      const float a = calc_coc_radius(f, A, v, slot(d, stop_slot)) * pixels, b = a + 0.1f * (extreme - a);
      float kk = 0, c0 = 0;
      calc_blur_smooth_coeffs(a, b, blur, &kk, &c0);
      put(d, end, b), put(d, k, kk), put(d, cc, c0);
    } else {
      put(d, end, extreme), put(d, k, blur), put(d, cc, 0);
    }
  };
  ramp(near_blur, near_coc, A_near, DofSlot::near_stop, DofSlot::near_ramp_end, DofSlot::near_k, DofSlot::near_c);
  ramp(far_blur, far_coc, A_far, DofSlot::far_stop, DofSlot::far_ramp_end, DofSlot::far_k, DofSlot::far_c);
  kv_sp_set_exec_status(size);
  return KI_STATUS_OK;
}

}  // namespace

// ---- the discs ----

// One splat kernel per disc radius.
struct KtCocDisc {
  KtNat32 radius;              // n, the disc table index
  KtDouble inverse_sqr_radius; // 1 / n^2
  KtNat32 rows;                // 2 ry + 1
  KtFloat cached[3];           // the colour the weighted colours were made for
  KtNat32 (*spans)[3];         // per row: first column, last column, count (0 .. 2 rx)
  KtNat32 count;               // N, the samples
  KtFloat uniform_weight;      // 200 / N
  KtFloat *kernel;             // N weights, row by row, summing to 200
  KtFloat *weighted;           // the cached colour (with alpha) and 1, times the inverse squared
                               // distance it was made at: a sample adds this times its kernel weight
  KtInt32 ry, rx;
};

namespace {

void coc_destroy(KtCocDisc *disc) noexcept {
  if (!disc) return;
  KiDeallocate(disc->weighted);
  KiDeallocate(disc->spans);
  KiDeallocate(disc->kernel);
  KiDeallocate(disc);
}

void span(KtCocDisc *disc, KtInt32 row, KtInt32 first, KtInt32 last) noexcept {
  KtNat32 *s = disc->spans[row];
  s[0] = KtNat32(first), s[1] = KtNat32(last), s[2] = KtNat32(last - first + 1);
}

// The disc of radius index n for pixel aspect a, with kernel kind 0
// (uniform) or 1 (Gaussian); null without memory.
KtCocDisc *coc_create(KtNat32 n, double a, KtInt32 kind, KtNat32 stride) noexcept {
  auto *disc = static_cast<KtCocDisc *>(KiAllocate(sizeof(KtCocDisc)));
  if (!disc) return nullptr;
  std::memset(disc, 0, sizeof *disc);
  disc->radius = n;
  disc->inverse_sqr_radius = 1.0 / (double(n) * n);
  disc->cached[0] = disc->cached[1] = disc->cached[2] = -1;
  const KtInt32 N = KtInt32(n);
  if (a == 1) disc->ry = disc->rx = N;
  else if (a > 1) disc->ry = N, disc->rx = std::max(1, KtInt32(N / a));
  else disc->ry = KtInt32(a * N), disc->rx = N;
  const KtInt32 ry = disc->ry, rx = disc->rx;
  disc->rows = KtNat32(2 * ry + 1);
  disc->spans = static_cast<KtNat32(*)[3]>(KiAllocate(sizeof(KtNat32[3]) * disc->rows));
  if (!disc->spans) return coc_destroy(disc), nullptr;
  std::memset(disc->spans, 0, sizeof(KtNat32[3]) * disc->rows);
  if (a == 1) {
    // Rows n +- x and n +- y, as far as the circle's octant reaches.
    const int64_t r2 = int64_t(N) * N;
    int64_t e = r2, s = 1;
    KtInt32 x = 1, y = N;
    for (;;) {
      span(disc, N + x, N - y, N + y);
      span(disc, N - x, N - y, N + y);
      if (x == y) break;
      s += 2 * x + 1;
      if (r2 < s + e) {
        span(disc, N + y, N - x, N + x);
        span(disc, N - y, N - x, N + x);
        e += 1 - 2 * y;
        --y;
      }
      ++x;
      if (y < x) break;
    }
    span(disc, N, 0, 2 * N);
  } else {
    for (KtInt32 i = 1; i <= ry; ++i) {
      const float q = float(int64_t(ry) * ry * rx * rx - int64_t(i) * i * rx * rx) * (1.0f / float(int64_t(ry) * ry));
      KtInt32 h = KtInt32(std::floor(std::sqrt(double(q)) + 0.5));
      if (h == 0) h = 1;
      span(disc, ry + i, rx - h, rx + h);
      span(disc, ry - i, rx - h, rx + h);
    }
    span(disc, ry, 0, 2 * rx);
  }
  for (KtNat32 k = 0; k < disc->rows; ++k) {
    assert(disc->spans[k][2] > 0 && disc->spans[k][1] <= KtNat32(2 * rx));  // every row set once, inside the disc
    disc->count += disc->spans[k][2];
  }
  disc->uniform_weight = 200.0f / float(disc->count);
  disc->kernel = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat) * disc->count));
  disc->weighted = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat) * stride));
  if (!disc->kernel || !disc->weighted) return coc_destroy(disc), nullptr;
  KtFloat *w = disc->kernel;
  if (kind == 0) {
    std::fill(w, w + disc->count, disc->uniform_weight);
    return disc;
  }
  double sum = 0;
  const double n2 = double(N) * N;
  for (KtNat32 k = 0; k < disc->rows; ++k)
    for (KtNat32 c = disc->spans[k][0]; c <= disc->spans[k][1]; ++c) {
      double dx = double(c) - N, dy = double(k) - N;
      if (a > 1) dx = a * c - N;
      else if (a < 1) dy = k / a - N;
      const double g = std::exp(-(dx * dx + dy * dy) / n2);
      *w = float(g * g * g);
      sum += *w++;
    }
  const double norm = 200.0 / sum;
  for (KtNat32 j = 0; j < disc->count; ++j) disc->kernel[j] = float(disc->kernel[j] * norm);
  return disc;
}

// ---- the shading entry ----

// One blurred pixel of the row: its column, its disc and what each of its
// samples adds times the sample's kernel weight.
struct DofSource {
  KtInt32 x;
  KtNat32 index;
  KtFloat sample[5];
};

// The sums of n neighbouring output pixels of one disc row, every one of
// whose taps is a source of one contiguous run: samples holds the run's
// colour-and-weight samples by column (four floats; with alpha the colour
// and alpha, the weight apart in weights) from the column of the first
// pixel's first tap, and kernel the row's taps (tap j weighs the source j
// columns left of the last). Each lane adds its pixel's terms in the order
// of gather's one-pixel loop below (two chains of even and odd taps joined
// and then added to what is there; the alpha path's weight a chain of tap
// pairs), so the bits are those of one at a time; the pixels' chains run
// side by side, eight pixels at once.
using Float8 = float __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));

template <bool kAlpha>
__attribute__((always_inline)) inline void lanes(const KtFloat *samples, const KtFloat *weights,
                                                 const KtFloat *kernel, KtInt32 taps, size_t n, KtFloat *o) noexcept {
  constexpr size_t stride = kAlpha ? 5 : 4;
  const KtFloat *last = kernel + taps - 1;  // tap t from the left has the weight last[-t]
  for (; n >= 8; n -= 8, samples += 32, weights += kAlpha ? 8 : 0, o += 8 * stride) {  // no weights without alpha
    Float8 even[4] = {}, odd[4] = {}, fifth = {};
    KtInt32 t = 0;
    for (; t + 2 <= taps; t += 2) {
      const float we = last[-t], wo = last[-t - 1];
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        Float8 a, b;
        std::memcpy(&a, samples + size_t(t) * 4 + 8 * q, sizeof a);
        std::memcpy(&b, samples + size_t(t + 1) * 4 + 8 * q, sizeof b);
        even[q] += a * we;
        odd[q] += b * wo;
      }
      if constexpr (kAlpha) {
        Float8 a, b;
        std::memcpy(&a, weights + t, sizeof a), std::memcpy(&b, weights + t + 1, sizeof b);
        fifth += a * we + b * wo;
      }
    }
    if (t < taps) {
      const float we = last[-t];
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        Float8 a;
        std::memcpy(&a, samples + size_t(t) * 4 + 8 * q, sizeof a);
        even[q] += a * we;
      }
      if constexpr (kAlpha) {
        Float8 a;
        std::memcpy(&a, weights + t, sizeof a);
        fifth += a * we;
      }
    }
    if constexpr (kAlpha) {
      float part[32], w8[8];
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        const Float8 v = even[q] + odd[q];
        std::memcpy(part + 8 * q, &v, sizeof v);
      }
      std::memcpy(w8, &fifth, sizeof w8);
      for (int m = 0; m < 8; ++m) {
        for (int c = 0; c < 4; ++c) o[5 * m + c] += part[4 * m + c];
        o[5 * m + 4] += w8[m];
      }
    } else {
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        Float8 sum;
        std::memcpy(&sum, o + 8 * q, sizeof sum);
        sum += even[q] + odd[q];
        std::memcpy(o + 8 * q, &sum, sizeof sum);
      }
    }
  }
  for (; n > 0; --n, samples += 4, weights += kAlpha ? 1 : 0, o += stride) {
    Float4 even = {}, odd = {};
    float fifth = 0;
    KtInt32 t = 0;
    for (; t + 2 <= taps; t += 2) {
      Float4 a, b;
      std::memcpy(&a, samples + size_t(t) * 4, sizeof a);
      std::memcpy(&b, samples + size_t(t + 1) * 4, sizeof b);
      even += a * last[-t];
      odd += b * last[-t - 1];
      if constexpr (kAlpha) fifth += weights[t] * last[-t] + weights[t + 1] * last[-t - 1];
    }
    if (t < taps) {
      Float4 a;
      std::memcpy(&a, samples + size_t(t) * 4, sizeof a);
      even += a * last[-t];
      if constexpr (kAlpha) fifth += weights[t] * last[-t];
    }
    Float4 sum;
    std::memcpy(&sum, o, sizeof sum);
    sum += even + odd;
    std::memcpy(o, &sum, sizeof sum);
    if constexpr (kAlpha) o[4] += fifth;
  }
}

KV_SP_LANES void run_lanes(const KtFloat *samples, const KtFloat *kernel, KtInt32 taps, size_t n,
                           KtFloat *o) noexcept {
  lanes<false>(samples, nullptr, kernel, taps, n, o);
}
KV_SP_LANES void run_lanes_alpha(const KtFloat *samples, const KtFloat *weights, const KtFloat *kernel,
                                 KtInt32 taps, size_t n, KtFloat *o) noexcept {
  lanes<true>(samples, weights, kernel, taps, n, o);
}

// Adds the splats of count sources of row y (one disc, columns ascending)
// into sum, cut to the w x h sub-image. Each output pixel of a disc row
// sums the sources that reach it in registers and is written once, so
// neighbouring splats do not wait on each other's stores. packed holds the
// row's samples by column (with alpha their first four, and packed_weights
// the fifth), ends[i] is the end of the run of sources in adjacent columns
// that source i is in, and the pixels whose taps all fall on one such run
// go through the lanes.
template <bool kAlpha>
void gather(const KtCocDisc *disc, const DofSource *src, size_t count, KtInt32 y, KtNat32 w, KtNat32 h,
            const KtFloat *packed, const KtFloat *packed_weights, const KtNat32 *ends, KtFloat *sum) noexcept {
  constexpr KtNat32 stride = kAlpha ? 5 : 4;
  const KtFloat *kernel = disc->kernel;
  for (KtNat32 k = 0; k < disc->rows; kernel += disc->spans[k][2], ++k) {
    const KtInt32 row = y - disc->ry + KtInt32(k);
    if (row < 0 || row >= KtInt32(h)) continue;
    const KtInt32 lo = KtInt32(disc->spans[k][0]) - disc->rx, hi = KtInt32(disc->spans[k][1]) - disc->rx;
    const KtInt32 first = std::max(0, src[0].x + lo), last = std::min(KtInt32(w) - 1, src[count - 1].x + hi);
    KtFloat *line = sum + size_t(row) * w * stride;
    size_t a = 0, b = 0;  // the sources whose disc row reaches column X: x in [X - hi, X - lo]
    size_t run = 0;       // the first source of the contiguous run looked at next
    for (KtInt32 X = first; X <= last;) {
      KtInt32 until = last;  // the one-pixel loop runs to here, then the lanes from here + 1 to lanes_end
      KtInt32 lanes_end = -1;
      size_t start = 0, end = 0;  // the run the lanes read
      while (run < count) {
        start = run, end = ends[run];
        const KtInt32 from = std::max(X, src[start].x + hi), to = std::min(last, src[end - 1].x + lo);
        run = end;
        if (from <= to) {
          until = from - 1, lanes_end = to;
          break;
        }
      }
      for (KtFloat *o = line + size_t(X) * stride; X <= until; ++X, o += stride) {
        while (b < count && src[b].x <= X - lo) ++b;
        while (a < b && src[a].x < X - hi) ++a;
        if (a == b) continue;
        const KtFloat *kx = kernel + X - lo;  // kx[-x]: the weight of the source at x
        __m128 even = _mm_setzero_ps(), odd = _mm_setzero_ps();  // two chains of sums
        float fifth = 0;
        size_t i = a;
        for (; i + 2 <= b; i += 2) {
          even = _mm_add_ps(even, _mm_mul_ps(_mm_loadu_ps(src[i].sample), _mm_set1_ps(kx[-src[i].x])));
          odd = _mm_add_ps(odd, _mm_mul_ps(_mm_loadu_ps(src[i + 1].sample), _mm_set1_ps(kx[-src[i + 1].x])));
          if constexpr (kAlpha) fifth += src[i].sample[4] * kx[-src[i].x] + src[i + 1].sample[4] * kx[-src[i + 1].x];
        }
        if (i < b) {
          even = _mm_add_ps(even, _mm_mul_ps(_mm_loadu_ps(src[i].sample), _mm_set1_ps(kx[-src[i].x])));
          if constexpr (kAlpha) fifth += src[i].sample[4] * kx[-src[i].x];
        }
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_add_ps(even, odd)));
        if constexpr (kAlpha) o[4] += fifth;
      }
      if (lanes_end >= X) {
        const size_t from = size_t(X - hi), pixels = size_t(lanes_end - X + 1);
        if constexpr (kAlpha)
          run_lanes_alpha(packed + from * 4, packed_weights + from, kernel, hi - lo + 1, pixels, line + size_t(X) * 5);
        else
          run_lanes(packed + from * 4, kernel, hi - lo + 1, pixels, line + size_t(X) * 4);
        X = lanes_end + 1;
        // Past the lanes only the run's sources from column X - hi on reach X.
        a = std::min(end, start + size_t(std::max(0, X - hi - src[start].x))), b = end;
      }
    }
  }
}

// What one shading call holds; everything but the work plane (kept for the
// next run of the list at this size) is freed when it ends.
struct DofRun {
  KtCocDisc **table = nullptr;
  KtNat32 entries = 0;
  KtFloat *sum = nullptr;     // per pixel of the sub-image: the colour (with alpha) received, then the weight
  size_t sum_bytes = 0;       // (the module's work plane, given back at the end)
  KtFloat *row = nullptr;     // one input row
  DofSource *src = nullptr;   // the row's blurred pixels
  KtFloat *packed = nullptr;  // their samples' first four again by column, for the lanes
  KtFloat *packed_weights = nullptr;  // with alpha, the fifth
  KtNat32 *ends = nullptr;    // and where each one's run of adjacent columns ends
  ~DofRun() {
    for (KtNat32 i = 0; table && i < entries; ++i) coc_destroy(table[i]);
    KiDeallocate(table);
    kv_sp_work_give(sum, sum_bytes);
    KiDeallocate(row);
    KiDeallocate(src);
    KiDeallocate(packed);
    KiDeallocate(packed_weights);
    KiDeallocate(ends);
  }
};

template <class T>
T *cleared(size_t n) noexcept {
  if (n > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
  auto *p = static_cast<T *>(KiAllocate(n * sizeof(T)));
  if (p) std::memset(p, 0, n * sizeof(T));
  return p;
}

KtStatus dof_shade(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  KtShaderGlobals *g = globals ? static_cast<KtShaderGlobals *>(globals) : KiShaderGetGlobals();
  KtScreenBuffer bi = g ? g->Bi : nullptr, bo = g ? g->Bo : nullptr;
  if (!data || !bi || !bo) {
    kv_sp_set_exec_status(KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_OK;
  }
  const KtShaderData &d = *data;
  const float far_coc = slot(d, DofSlot::far_coc), near_coc = slot(d, DofSlot::near_coc);
  if (near_coc < 1 && far_coc < 1) {
    kv_sp_set_exec_status(KiScreenBufferCopyContents(bo, bi));
    return KI_STATUS_OK;
  }
  KtStatus s = KI_STATUS_OK;
  {
    DofRun run;
    KtNat32 sub[4] = {0, 0, 0, 0};
    s = KiScreenBufferGetSubImage(bo, sub);
    const KtNat32 w = sub[1] >= sub[0] ? sub[1] - sub[0] + 1 : 0, h = sub[3] >= sub[2] ? sub[3] - sub[2] + 1 : 0;
    KtScreenBufferVal mask = 0;
    s |= KiScreenBufferCheckContents(bi, &mask);
    const bool alpha = mask & KI_SCREEN_BUFFER_ALPHA;
    const KtNat32 channels = alpha ? 4 : 3, stride = channels + 1;
    // A radius never exceeds the image's diagonal: the table holds one disc
    // per whole radius up to it, and an index past the last is the last.
    const double diagonal = std::floor(std::sqrt(double(w) * w + double(h) * h));
    const KtNat32 wanted = UniformCell(const_cast<KtShaderData &>(d), DofSlot::disc_count).value.n32;
    run.entries = KtNat32(std::min<double>(wanted, diagonal + 1));
    const size_t pixels = size_t(w) * h;
    if (s == KI_STATUS_OK && w && h) {
      run.table = cleared<KtCocDisc *>(std::max<KtNat32>(run.entries, 1));
      if (pixels <= std::numeric_limits<size_t>::max() / (stride * sizeof(KtFloat))) {
        run.sum_bytes = pixels * stride * sizeof(KtFloat);
        run.sum = static_cast<KtFloat *>(kv_sp_work_take(run.sum_bytes));
      }
      run.row = cleared<KtFloat>(size_t(w) * stride);
      run.src = cleared<DofSource>(w);
      run.packed = cleared<KtFloat>(size_t(w) * 4);
      run.packed_weights = alpha ? cleared<KtFloat>(w) : nullptr;
      run.ends = cleared<KtNat32>(w);
      if (!run.table) run.entries = 0;
      if (!run.table || !run.sum || !run.row || !run.src || !run.packed || (alpha && !run.packed_weights) || !run.ends)
        s = KI_STATUS_NO_MEMORY;
    }
    if (s == KI_STATUS_OK && alpha) {
      s = KiScreenBufferAllocateData(bo, KI_SCREEN_BUFFER_ALPHA);
      const KtData zero = kv_cell_float(0.0f);
      if (s == KI_STATUS_OK) s = KiScreenBufferClear(bo, KI_SCREEN_BUFFER_ALPHA, &zero);
    }
    double aspect = 1;
    KtNat32 vw = 0, vh = 0;
    KiViewGetResolution(nullptr, &vw, &vh, &aspect);
    if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;  // the view refuses such aspects; no disc of none
    const KtInt32 kind = UniformCell(const_cast<KtShaderData &>(d), DofSlot::kernel_kind).value.i32;
    const float f = slot(d, DofSlot::f), v = slot(d, DofSlot::image_distance);
    const float A_near = slot(d, DofSlot::near_aperture), A_far = slot(d, DofSlot::far_aperture);
    const float pixel_scale = slot(d, DofSlot::pixels_per_unit), sharp_limit = slot(d, DofSlot::sharp_limit);
    const float near_sqr = slot(d, DofSlot::near_stop_sqr), far_sqr = slot(d, DofSlot::far_stop_sqr);
    const float nearest_sqr = slot(d, DofSlot::nearest_sqr), far_clip_sqr = slot(d, DofSlot::far_clip_sqr);
    const float scale_sqr = slot(d, DofSlot::scale_sqr);
    const float near_blur = ArgFloat(d, kDofArg("near blur")), far_blur = ArgFloat(d, kDofArg("far blur"));
    const float near_k = slot(d, DofSlot::near_k), near_c = slot(d, DofSlot::near_c);
    const float far_k = slot(d, DofSlot::far_k), far_c = slot(d, DofSlot::far_c);
    const float near_end = slot(d, DofSlot::near_ramp_end), far_end = slot(d, DofSlot::far_ramp_end);
    const bool scaled = UniformBool(d, DofSlot::scaled), ignore_bg = UniformBool(d, DofSlot::ignore_background);
    const bool near_on = UniformBool(d, DofSlot::near_blur_on), far_on = UniformBool(d, DofSlot::far_blur_on);

    bool clamped = false;
    float last_d2 = -1, last_r = -1, r = -1;
    double inverse = -1;
    KtNat32 index = 0;
    bool splatted = s == KI_STATUS_OK && w && h;
    if (splatted) {
      kv_sp_progress(0);
      const double step = 100.0 / h;
      double progress = 0;
      for (KtNat32 y = 0; y < h; ++y) {
        const KtStatus rs = kv_sp_check_interrupt() | (alpha ? KiScreenBufferGetScanRGBAZFloat(bi, y, run.row)
                                                             : KiScreenBufferGetScanRGBZFloat(bi, y, run.row));
        if (rs != KI_STATUS_OK) {
          s = rs;
          splatted = false;
          break;
        }
        size_t sources = 0;
        for (KtNat32 x = 0; x < w; ++x) {
          const KtFloat *p = run.row + size_t(x) * stride;
          const float a = alpha ? p[3] : 0.0f;
          float d2 = p[stride - 1];
          if (scaled) d2 *= scale_sqr;
          d2 = std::min(far_clip_sqr, d2);
          if (d2 < nearest_sqr) d2 = nearest_sqr, clamped = true;
          if (d2 != last_d2) inverse = 1.0 / d2;
          const auto direct = [&] {
            const float wt = float(100 * inverse);
            KtFloat *o = run.sum + (size_t(y) * w + x) * stride;
            for (int i = 0; i < 3; ++i) o[i] += p[i] * wt;
            if (alpha) o[3] += a * wt;
            o[channels] += wt;
          };
          if ((near_sqr <= d2 && d2 <= far_sqr && sharp_limit > last_r) || (ignore_bg && d2 == far_clip_sqr) ||
              (far_coc < 1 && d2 >= near_sqr) || (near_coc < 1 && d2 <= far_sqr)) {
            direct();
            continue;
          }
          if (d2 != last_d2) {
            if (d2 == far_clip_sqr) r = far_coc;
            else r = calc_coc_radius(f, d2 < near_sqr ? A_near : A_far, v, std::sqrt(d2)) * pixel_scale;
            if (near_on && d2 < near_sqr) r = r >= near_end ? r * near_blur : r * near_k + near_c;
            if (far_on && d2 > far_sqr) r = r >= far_end ? r * far_blur : r * far_k + far_c;
            if (r > diagonal) r = float(diagonal);
            index = std::min(saturated(double(r) + 1), run.entries);
            last_d2 = d2;
            last_r = r;
          }
          if (!(r >= 0.5f) || index == 0) {  // also a NaN radius
            direct();
            continue;
          }
          KtCocDisc *&disc = run.table[index - 1];
          if (!disc && !(disc = coc_create(index, aspect, kind, stride))) {
            s = KI_STATUS_NO_MEMORY;
            splatted = false;
            break;
          }
          __m128 weighted;  // the first four, made whole in a register: no load waits on four narrow stores
          if (std::fabs(p[0] - disc->cached[0]) > 0.001f || std::fabs(p[1] - disc->cached[1]) > 0.001f ||
              std::fabs(p[2] - disc->cached[2]) > 0.001f) {
            // Each the double product rounded once to float; 1 times inverse is the weight.
            const __m128d both = _mm_set1_pd(inverse);
            const __m128d rg = _mm_mul_pd(_mm_set_pd(p[1], p[0]), both);
            const __m128d rest = _mm_mul_pd(_mm_set_pd(alpha ? a : 1.0, p[2]), both);
            weighted = _mm_movelh_ps(_mm_cvtpd_ps(rg), _mm_cvtpd_ps(rest));
            _mm_storeu_ps(disc->weighted, weighted);
            if (alpha) disc->weighted[4] = float(inverse);
            std::copy(p, p + 3, disc->cached);
          } else {
            weighted = _mm_loadu_ps(disc->weighted);
          }
          DofSource &source = run.src[sources++];
          source.x = KtInt32(x), source.index = index;
          _mm_storeu_ps(source.sample, weighted);
          _mm_storeu_ps(run.packed + size_t(x) * 4, weighted);
          if (alpha) run.packed_weights[x] = source.sample[4] = disc->weighted[4];
        }
        // The row's splats, disc by disc.
        for (size_t i = 0; splatted && i < sources;) {
          size_t j = i + 1;
          while (j < sources && run.src[j].index == run.src[i].index) ++j;
          const KtCocDisc *disc = run.table[run.src[i].index - 1];
          const DofSource *group = run.src + i;
          for (size_t e = j - i; e-- > 0;)
            run.ends[e] = e + 1 < j - i && group[e + 1].x == group[e].x + 1 ? run.ends[e + 1] : KtNat32(e + 1);
          alpha ? gather<true>(disc, group, j - i, KtInt32(y), w, h, run.packed, run.packed_weights, run.ends, run.sum)
                : gather<false>(disc, group, j - i, KtInt32(y), w, h, run.packed, nullptr, run.ends, run.sum);
          i = j;
        }
        if (!splatted) break;
        progress += step;
        kv_sp_progress(progress);
      }
    }
    if (clamped) kv_sp_report(KI_STATUS_WARNING, KV_SP_MSG_DOF_NEAREST);
    const KtData off = kv_cell_boolean(KI_FALSE);
    KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, &off);
    // Normalised: a pixel that received no weight stays black.
    for (KtNat32 y = 0; splatted && y < h; ++y) {
      if (const KtStatus interrupted = kv_sp_check_interrupt()) {
        s |= interrupted;
        break;
      }
      const KtFloat *in = run.sum + size_t(y) * w * stride;
      // Without alpha the row goes straight into the output's float plane where it has one.
      KtFloat *direct = alpha ? nullptr : KvScreenBufferRowFloats(bo, KI_SCREEN_BUFFER_RGB, sub[2] + y, 1);
      KtFloat *line = direct ? direct + size_t(sub[0]) * 3 : run.row;
      for (KtNat32 x = 0; x < w; ++x, in += stride) {
        const float wt = in[channels], inv = wt < 1e-15f ? 1.0f : 1.0f / wt;
        for (KtNat32 i = 0; i < channels; ++i) line[size_t(x) * channels + i] = wt < 1e-15f ? in[i] : in[i] * inv;
      }
      if (!direct) s |= alpha ? KiScreenBufferSetScanRGBAFloat(bo, y, line) : KiScreenBufferSetScanRGBFloat(bo, y, line);
    }
  }
  kv_sp_set_exec_status(s);
  return KI_STATUS_OK;
}

constexpr const char *kDofGlobals[] = {"Bi", "Bo"};
constexpr KtNat32 kDofFeatures[] = {254};

const ShaderSpec kDepthOfField = PostprocessShader(
    {.name = "depth of field", .params = kDofParams, .uniforms = kDofUniforms, .globals = kDofGlobals,
     .flag_word_3 = 35, .mode = 0x23, .shade = dof_shade, .uniforms_entry = dof_uniforms, .load = dof_load,
     .unload = NothingToDo, .features = kDofFeatures});

}  // namespace

KV_SHADER_ENTRIES(depth_of_field_postprocess, kDepthOfField)
KtStatus kvs_depth_of_field_postprocess() noexcept { return RegisterShader(KV_SHADER(depth_of_field_postprocess)); }
