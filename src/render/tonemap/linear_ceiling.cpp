/*
** "tone linear ceiling": a tone curve by histogram adjustment. World log
** luminance (natural logs) is histogrammed over the image's range and
** mapped to display log luminance through the cumulative distribution,
** after every bin is held under a ceiling so that the curve never expands
** contrast beyond a linear mapping (method 1) or beyond what the eye can
** tell apart by its threshold-versus-intensity function (method 2);
** method 0 equalises plainly. A display range that already holds the
** world's, or a ceiling that trims almost everything, takes a linear
** mapping that centres the log average instead.
**
** The curve goes, one straight piece per bin, into the caller's array of
** "interval count" pieces: every write stays inside that count. Runs once
** per list run on the post-process thread; the image is left unchanged.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/photo.h"
#include "ki/postprocess.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "render/postprocess/postprocess_private.h"
#include "render/postprocess/shaders/postprocess_shader.h"
#include "render/tonemap/tone_analysis.h"
#include "system/kit/cells.h"

namespace {

constexpr double kFloor = 2.3e-5;
constexpr double kLnFloor = -10.680016342035124;  // ln 2.3e-5
constexpr double kInversePi = 0.3183098861837907;
constexpr double kMinusInverseLn2 = -1.4426950408889634;

constexpr KtVersion k56 = KI_VERSION_KERO56, k60 = KI_VERSION_KERO60, k65 = KI_VERSION_KERO65;
constexpr KtNat32 kMethods[] = {0, 1, 2};
constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_MAX_WORLD_LUM_ID, k60),
    Standard(KI_PARAM_MIN_WORLD_LUM_ID, k60),
    Standard(KI_PARAM_MAX_DISPLAY_LUM_ID, k60),
    StandardTemplate(KI_PARAM_MIN_DISPLAY_LUM_ID, 61, Float(3.0), k65),
    Local(1, "linear approximation", NoValue(), k56, 62, KI_TYPE_GENERIC_PTR),
    Local(1, "interval count", Nat(100), k65, 63).with_range(Limits(1, 1e7, true, false)).with_hint(Limits(16, 256)),
    Local(1, "method", Enum(1), k65, 64).with_enum({kMethods, {}}),
    Local(1, "bias", Float(0.5), k65, 65).with_range(Limits(0.01, 0.99)),
    Local(5, "tone parameter get", Null(KI_TYPE_GENERIC_PTR), k56, 7),
    Local(5, "tone parameter set", Null(KI_TYPE_GENERIC_PTR), k56, 8),
    Local(1, "method", Int(1), k60, 66).with_range(Limits(0, 1)),
    Local(1, "bias", Float(0.75), k60, 67).with_range(Limits(0.01, 0.99)),
    Local(1, "interval count", Int(0), k60, 68).with_range(Limits(0, 1e7, true, false)).with_hint(Limits(16, 512)),
    Local(1, "min display luminance", Float(1.0), k60, 69)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, 100)),
    Local(1, "max world luminance", Float(-1.0), k56, 70),
    Local(1, "min world luminance", Float(-1.0), k56, 71),
    Local(1, "max display luminance", Float(100.0), k56, 72),
    Local(1, "min display luminance", Float(1.0), k56, 73),
    Local(1, "interval count", Int(0), k56, 74),
    Local(1, "method", Int(1), k56, 75),
    Local(1, "bias", Float(0.75), k56, 76),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kMaxWorld[] = {kArg("max world luminance"), kArg(KI_PARAM_MAX_WORLD_LUM_ID)};
constexpr KtNat32 kMinWorld[] = {kArg("min world luminance"), kArg(KI_PARAM_MIN_WORLD_LUM_ID)};
constexpr KtNat32 kMaxDisplay[] = {kArg("max display luminance"), kArg(KI_PARAM_MAX_DISPLAY_LUM_ID)};
constexpr KtNat32 kMinDisplay[] = {kArg("min display luminance", 1), kArg("min display luminance"),
                                   kArg(KI_PARAM_MIN_DISPLAY_LUM_ID)};
constexpr KtNat32 kIntervals[] = {kArg("interval count", 2), kArg("interval count", 1), kArg("interval count")};
constexpr KtNat32 kMethod[] = {kArg("method", 2), kArg("method", 1), kArg("method")};
constexpr KtNat32 kBias[] = {kArg("bias", 2), kArg("bias", 1), kArg("bias")};
const HistorySpec kHistories[] = {{kMaxWorld}, {kMinWorld}, {kMaxDisplay}, {kMinDisplay}, {kIntervals}, {kMethod}, {kBias}};
constexpr const char *kGlobals[] = {"Bi"};
constexpr KtNat32 kFeatures[] = {241};

bool named(const char *name, const char *text) noexcept { return name && std::strcmp(name, text) == 0; }

KtStatus kv_param_get(KtShader shader, const char *name, KtData *value) {
  if (named(name, "polynomial function")) return KiShaderGetArg(shader, "linear approximation", value);
  if (named(name, "coeff count")) {
    if (!value) return KI_STATUS_BAD_ARGUMENT;
    *value = kv_cell_nat32(2);
    return KI_STATUS_OK;
  }
  return KI_STATUS_NOT_SUPPORTED;
}
// The table is a bare pointer: its rows are what its owner, which made it,
// gives with it here. That count travels in the pointer cell's spare word,
// and the shading entry writes no more rows than it however "interval
// count" changes later (bytecode and files can set it; only the host can
// give a table). A table set otherwise has no recorded rows (0).
void note_rows(KtShader shader) noexcept {
  if (KtShaderData *d = KvShaderGetData(shader))
    ArgCell(*d, kArg("linear approximation")).reserved = ArgNat(*d, kArg("interval count"));
}

KtStatus kv_param_set(KtShader shader, const char *name, KtData *value) {
  const char *arg = named(name, "polynomial function") ? "linear approximation"
                    : named(name, "interval count")     ? "interval count"
                                                        : nullptr;
  if (!arg) return KI_STATUS_NOT_SUPPORTED;
  const KtStatus status = KiShaderSetArg(shader, arg, value);
  if (!KI_FAILED(status)) note_rows(shader);
  return status;
}

KtStatus load(KtShaderData *d) noexcept {
  if (!d) return KI_STATUS_OK;
  ArgCell(*d, kArg("tone parameter get")) =
      kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<const void *>(&kv_param_get));
  ArgCell(*d, kArg("tone parameter set")) =
      kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<const void *>(&kv_param_set));
  return KI_STATUS_OK;
}

KtStatus uniforms(KtShaderData *d) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (d && !ArgPointer<void>(*d, kArg("linear approximation")))
    s |= kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NO_CURVE_ARRAY);
  if (d && ArgNat(*d, kArg("interval count")) == 0) s |= kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NO_INTERVALS);
  kv_sp_set_exec_status(s ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK);
  return KI_STATUS_OK;
}

KtNat32 saturate(double v) noexcept { return !(v > 0) ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(v); }

// One run's ranges, histogram and distribution.
struct Run {
  KtNat32 n;
  double bias;
  double b_min, b_max, bd_min, bd_max;
  KtNat32 *counts;
  double *p;  // n + 1 entries

  double histogram_total() const noexcept {
    double t = 0;
    for (KtNat32 i = 0; i < n; ++i) t += counts[i];
    return t;
  }
  void compute_cfd() noexcept {
    const double t = histogram_total();
    double below = 0;
    for (KtNat32 i = 0; i < n; ++i) p[i] = below / t, below += counts[i];
    p[n] = 1;
  }
  double biased(double v) const noexcept { return bias != 0.5 ? std::pow(v, std::log(bias) * kMinusInverseLn2) : v; }
  double world_to_display(double b) const noexcept {
    if (b <= kLnFloor || b <= b_min + 1e-7) return bd_min;
    if (b >= b_max - 1e-7) return bd_max;
    const double x = (b - b_min) * n / (b_max - b_min);
    const KtNat32 i = std::min(KtNat32(x), n - 1);
    const double f = x - i;
    return bd_min + (bd_max - bd_min) * biased((1 - f) * p[i] + f * p[i + 1]);
  }
  void map(KtToneCurvePiece *out) const noexcept {
    const double step = (b_max - b_min) / n;
    double x0 = b_min, y0 = world_to_display(b_min);
    for (KtNat32 i = 0; i < n; ++i) {
      const double x1 = x0 + step, y1 = world_to_display(x1), slope = (y1 - y0) / step;
      out[i] = {x0, slope, y1 - slope * x1};
      x0 = x1, y0 = y1;
    }
  }
};

// The threshold luminance difference visible at adaptation luminance l.
double human_TCS(double l) noexcept {
  if (l < 1.1482e-4) return 0.0013803842646028849;
  const double x = std::log10(l);
  if (x < -1.44) return std::pow(10.0, std::pow(0.405 * x + 1.6, 2.18) - 2.86);
  if (x < -0.0184) return std::pow(10.0, x - 0.395);
  if (x < 1.9) return std::pow(10.0, std::pow(0.249 * x + 0.65, 2.7) - 0.72);
  return std::pow(10.0, x - 1.255);
}

double world_luminance(const float *rgb) noexcept { return double(KiPhotoConvertToPhoto(rgb)) * kInversePi; }

enum class Outcome { mapped, fallback };

// Ceilings of method 1; fallback when they trim the histogram away.
Outcome linear_ceiling(Run &r, double dw, double dd) noexcept {
  const double k = (dw / r.n) / dd;
  double t = r.histogram_total();
  const double tolerance = std::floor(0.025 * t + 0.5);
  KtNat32 ceiling = saturate(std::floor(k * t));
  for (;;) {
    double trimmings = 0;
    for (KtNat32 i = 0; i < r.n; ++i)
      if (r.counts[i] > ceiling) trimmings += r.counts[i] - ceiling, r.counts[i] = ceiling;
    t -= trimmings;
    if (t < tolerance) return Outcome::fallback;
    ceiling = std::min(saturate(std::floor(k * t)), 0xFFFFFFFEu) + 1;
    if (ceiling == 1) return Outcome::fallback;
    if (trimmings <= tolerance) {
      r.compute_cfd();
      return Outcome::mapped;
    }
  }
}

// Ceilings of method 2 from the eye's threshold-versus-intensity function.
Outcome human_ceiling(Run &r, double dw, double dd, double d_min) noexcept {
  const double db = dw / r.n;
  double t = r.histogram_total();
  const double tolerance = std::floor(0.025 * t + 0.5);
  for (;;) {
    r.compute_cfd();
    const double k = db * t / dd;
    double trimmings = 0;
    KtNat32 ceiling = 0;
    for (KtNat32 i = 0; i < r.n; ++i) {
      const double lw = std::exp(db * i + r.b_min);
      const double ld = d_min * std::exp(dd * (r.p[i] + r.p[i + 1]) / 2);
      ceiling = std::min(saturate(std::floor(k * human_TCS(ld) * lw / (human_TCS(lw) * ld))), 0xFFFFFFFEu) + 1;
      if (r.counts[i] > ceiling) trimmings += r.counts[i] - ceiling, r.counts[i] = ceiling;
    }
    t -= trimmings;
    if (t < tolerance || ceiling == 1) return Outcome::fallback;
    if (trimmings <= tolerance) return Outcome::mapped;  // with the distribution of this pass
  }
}

// The linear mapping that puts the log average at the display's middle.
KtStatus fallback(const Run &r, KtScreenBuffer bi, KtToneCurvePiece *out) noexcept {
  double average = r.b_max;
  if (r.b_max > r.b_min) {
    double sum = 0, counted = 0;
    const KtStatus s = kv_sp_tone_each_pixel(bi, [&](const float *rgb) {
      const double l = world_luminance(rgb);
      if (l < kFloor) return;
      const double b = std::log(l);
      if (b >= r.b_min && b <= r.b_max) sum += b, ++counted;
    });
    if (s) return s;
    if (counted == 0) return KI_STATUS_ERROR_INVALID;
    average = sum / counted;
  }
  const double offset = (r.bd_min + r.bd_max) / 2 - average;
  const double lo = r.b_min + offset;
  double hi = r.b_max + offset, step = (hi - lo) / r.n;
  if (step < 1e-7) step = 1e-7 / r.n, hi = lo + 1e-7;
  double x0 = r.b_min, y0 = lo;
  for (KtNat32 i = 0; i < r.n; ++i) {
    const double x1 = x0 + step, t = r.biased((offset + x1 - lo) / (hi - lo));
    const double y1 = t * (hi - lo) + lo, slope = (y1 - y0) / step;
    out[i] = {x0, slope, y1 - slope * x1};
    x0 = x1, y0 = y1;
  }
  return KI_STATUS_OK;
}

KtStatus curve(KtShaderData &d, KtScreenBuffer bi, KtToneCurvePiece *out, KtNat32 n, KtNat32 *counts, double *p) noexcept {
  Run r{n, std::clamp(double(ArgFloat(d, kArg("bias"))), 0.01, 0.99), 0, 0, 0, 0, counts, p};
  double l_max = 0, l_min = 1e20;
  bool empty = false;
  const KtStatus read = kv_sp_tone_each_pixel(bi, [&](const float *rgb) {
    const double l = world_luminance(rgb);
    if (l < kFloor) return;
    l_max = std::max(l_max, l), l_min = std::min(l_min, l);
  }, &empty);
  // Only an unreadable sub-image or no memory for a row ends here; a failed
  // row keeps what it read.
  if (read == KI_STATUS_FATAL_NO_MEMORY) return read;
  KtNat32 rect[4];
  if (empty || (read && KiScreenBufferGetSubImage(bi, rect) != KI_STATUS_OK)) return KI_STATUS_OK;
  if (l_max <= kFloor) return KI_STATUS_OK;
  if (const double given = ArgFloat(d, kArg(KI_PARAM_MAX_WORLD_LUM_ID)); given > 0) l_max = std::max(given, kFloor);
  if (const double given = ArgFloat(d, kArg(KI_PARAM_MIN_WORLD_LUM_ID)); given > 0) l_min = std::max(given, kFloor);
  if (l_min > l_max) std::swap(l_min, l_max);
  r.b_max = std::log(l_max * (n + 1.0) / n);
  if (l_min > kFloor) l_min = std::exp(r.b_max - (r.b_max - std::log(l_min)) * n / (n - 1.0));
  r.b_min = std::log(l_min);
  const double dw = r.b_max - r.b_min;
  double d_max = std::max(double(ArgFloat(d, kArg(KI_PARAM_MAX_DISPLAY_LUM_ID))), kFloor);
  double d_min = std::max(double(ArgFloat(d, kArg(KI_PARAM_MIN_DISPLAY_LUM_ID))), kFloor);
  if (d_min > d_max) std::swap(d_min, d_max);
  r.bd_max = std::log(d_max), r.bd_min = std::log(d_min);
  const double dd = r.bd_max - r.bd_min;
  const double s = r.b_max > r.b_min + 1e-7 ? n / (r.b_max - r.b_min) : n / 1e-6;
  std::fill(counts, counts + n, 0u);
  const KtStatus counted = kv_sp_tone_each_pixel(bi, [&](const float *rgb) {
    const double l = world_luminance(rgb);
    if (l < kFloor || l <= l_min) return;
    ++counts[std::min(saturate(std::floor((std::log(l) - r.b_min) * s)), n - 1)];
  });
  if (counted == KI_STATUS_FATAL_NO_MEMORY) return counted;
  const KtNat32 method = ArgNat(d, kArg("method"));
  if (method > 2)  // a failure, not the plain 0x100 that would pass for success
    return kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_UNKNOWN_METHOD);
  Outcome o = Outcome::fallback;
  if (r.histogram_total() == 0) {
    o = Outcome::fallback;  // nothing counted: no distribution to map through
  } else if (method == 0) {
    r.compute_cfd();
    o = Outcome::mapped;
  } else if (dw <= dd) {
    kv_sp_report(KI_SEVERITY_INFO, KV_SP_MSG_RANGE_FITS);
  } else {
    o = method == 1 ? linear_ceiling(r, dw, dd) : human_ceiling(r, dw, dd, d_min);
  }
  if (o == Outcome::fallback) return fallback(r, bi, out);
  r.map(out);
  return KI_STATUS_OK;
}

KtStatus shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto *g = globals ? static_cast<KtShaderGlobals *>(globals) : KiShaderGetGlobals();
  auto *out = d ? ArgPointer<KtToneCurvePiece>(*d, kArg("linear approximation")) : nullptr;
  const KtNat32 n = d ? ArgNat(*d, kArg("interval count")) : 0;
  if (!out || n < 2 || !g) {
    kv_sp_set_exec_status(KI_STATUS_OK);
    return KI_STATUS_OK;
  }
  if (const KtNat32 rows = ArgCell(*d, kArg("linear approximation")).reserved; rows && n > rows) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_INTERVALS_PAST_TABLE, KI_MODULE_POSTPROCESS);
    KiDiagnosticNat32(n);
    KiDiagnosticNat32(rows);
    KiDiagnosticEnd();
    kv_sp_set_exec_status(KI_STATUS_BAD_ARGUMENT);  // nothing written
    return KI_STATUS_OK;
  }
  auto *counts = kv_sp_tone_array<KtNat32>(n);
  auto *p = kv_sp_tone_array<double>(size_t(n) + 1);
  const KtStatus s = counts && p ? curve(*d, g->Bi, out, n, counts, p) : KI_STATUS_FATAL_NO_MEMORY;
  KiDeallocate(counts);
  KiDeallocate(p);
  kv_sp_set_exec_status(s);
  return KI_STATUS_OK;
}

const ShaderSpec kSpec = PostprocessShader({.name = "tone linear ceiling", .version = k56, .params = kParams,
                                            .histories = kHistories, .globals = kGlobals, .shade = shade,
                                            .uniforms_entry = uniforms, .load = load, .features = kFeatures});

}  // namespace

KV_SHADER_ENTRIES(tone_linear_ceiling_postprocess, kSpec)
KtStatus kvs_tone_linear_ceiling_postpro() noexcept { return RegisterShader(KV_SHADER(tone_linear_ceiling_postprocess)); }
