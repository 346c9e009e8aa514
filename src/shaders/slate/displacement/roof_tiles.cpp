/*
** "wrapped roof tiles" displacement: overlapping roof tiles on (s, t) in
** one of eight styles, as a perturbed "N" through the 2-D relief mechanism
** (relief.h). Rows run along s and follow each other along t; each tile
** face rises from one thickness to two along t, side gaps sink by half a
** thickness and row steps by one, and a fine noise grain roughens the
** faces away from every edge. Heights are in units of the thickness times
** "scale". The colour shader of the same name is another prototype.
**
** The record is 25 words per style: a style reads only its own, and every
** word starts at 0 (the load zero-fills), so the GPU parameters copied from
** words a style leaves alone are 0, never old heap. A "pattern" outside the
** eight styles is laid as "Flat".
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD where the
** instance changes; shading on any render thread (reads the record).
*/
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ki/shading.h"
#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/displacement/relief.h"

namespace {

using namespace slate;

enum Style : KtNat32 { kFlat, kScalloped, kDiamond, kHexagonal, kClassic, kEspana, kSpanish, kRoma };
constexpr KtNat32 kStyles[] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr const char *kStyleNames[] = {"Flat", "Scalloped", "Diamond", "Hexagonal",
                                       "Classic", "Espana", "Spanish", "Roma"};
constexpr KtNat32 kDimensional = kLocal | KI_PARAM_TYPE_DIMENSION;

constexpr LimitSpec From(double lo) { return Limits(lo, kUnbounded, true, false); }

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    Local(kLocal, "pattern", Enum(kFlat), KI_VERSION_KERO76, 59).with_enum({kStyles, kStyleNames}),
    FloatParam(kDimensional, "tile length", 1, KI_VERSION_KERO76, 60, From(0.0001), Limits(0.5, 2)),
    FloatParam(kDimensional, "tile width", 0.7, KI_VERSION_KERO76, 61, From(0.0001), Limits(0.5, 2)),
    FloatParam(kDimensional, "tile thickness", 0.03, KI_VERSION_KERO76, 62, From(0.000001), Limits(0.01, 0.5)),
    FloatParam(kLocal, "height variation", 0, KI_VERSION_KERO76, 63, Limits(0, 1)),
    FloatParam(kLocal, "height variation scale", 0.02, KI_VERSION_KERO76, 64, From(0.0001), Limits(0.01, 10)),
};
constexpr ParamIndices kArg{kParams};

constexpr KtNat32 kLiteral = kGpuUniform | 0x2000;
enum class Uni { record, gpu0, gpu1, gpu2, gpu3, gpu4, style, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    {kGpuUniform, KI_TYPE_HPOINT, "Params0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Params1", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Params2", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Params3", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Params4", {}},
    {kLiteral, KI_TYPE_FLOAT, "GLReplType", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// Word 0 the style, words 1 to 24 the style's numbers (w[k - 1] is word k).
struct RoofRecord {
  std::int32_t style;
  float w[24];
};
static_assert(sizeof(RoofRecord) == 25 * 4);

// The record's words by their numbers, 1 to 24.
template <class F>
struct Words {
  F *w;
  F &operator[](int k) const noexcept { return w[k - 1]; }
};

// 1 / x, or 0 (a flat relief) for a denominator of 0 or not finite.
KtFloat per(double x) noexcept { return std::isfinite(x) && x != 0 ? static_cast<KtFloat>(1 / x) : 0.0f; }

KtStatus roof_uniforms(KtShaderData &d) noexcept {
  auto *r = ReliefRecord<RoofRecord>(d, Uni::record);
  if (!r) return KI_STATUS_OK;
  const Words<float> w{r->w};
  const KtFloat S = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), L = ArgFloat(d, kArg("tile length"));
  const KtFloat W = ArgFloat(d, kArg("tile width")), T = ArgFloat(d, kArg("tile thickness"));
  const KtFloat V = ArgFloat(d, kArg("height variation")), G = ArgFloat(d, kArg("height variation scale"));
  const KtNat32 pattern = ArgNat(d, kArg("pattern"));
  const KtNat32 style = pattern <= kRoma ? pattern : kFlat;
  r->style = static_cast<std::int32_t>(style);
  w[1] = L, w[2] = W, w[3] = T, w[6] = S, w[7] = V / 10, w[8] = G, w[9] = per(G);
  w[18] = T, w[19] = T / (T + L);
  w[4] = per((T + W) * S), w[5] = per((T + L) * S);
  const KtFloat E = 0.5f * T / (T + W);
  auto edges = [&] { w[10] = 0, w[11] = E, w[12] = 1 - E, w[13] = 1; };
  switch (style) {
    case kScalloped:
      edges();
      w[16] = 0.5f * W / (T + L), w[17] = (T + 0.5f * W) / (T + L);
      w[21] = 0.5f * W / (T + L), w[22] = (W + T) / (T + L);
      break;
    case kDiamond: {
      const KtFloat H = W > 0 ? L / W : 100000.0f, H2 = W > 0 ? H * H + 1 : 10000000001.0f;
      const KtFloat M2 = 2 * T / H * std::sqrt(H2);
      const KtFloat D = 1.5f * T / std::max(static_cast<KtFloat>(std::cos(std::atan(static_cast<double>(H)))), 0.000001f);
      w[4] = per((M2 + W) * S), w[5] = per((H * M2 + L) * S);
      w[14] = 0, w[15] = H * M2 / (H * M2 + L);
      w[20] = T / (M2 + W), w[22] = (T + W) / (H * M2 + L), w[23] = 2 - 2 * D, w[24] = D;
      break;
    }
    case kHexagonal: {
      const KtFloat half = W / 2, M3 = (2 * L - std::sqrt(L * L + half * half)) / 3;
      const KtFloat I = 2 * T * std::sqrt((M3 / half) * (M3 / half) + 1);
      w[5] = per((L + I) * S);
      w[12] = 0.5f - T / (W + T), w[13] = 0.5f;
      w[14] = 0, w[15] = 0.75f * I / (L + I);
      w[20] = T / (W + T), w[22] = (W + T) / (L + I), w[23] = M3 * ((W + T) / (L + I)) / half;
      break;
    }
    default:  // Flat and the waved styles
      edges();
      w[16] = L / (T + L), w[17] = 1;
      break;
  }
  SetHPoint(d, Uni::gpu0, w[10], w[11], w[12], w[13]);
  SetHPoint(d, Uni::gpu1, w[14], w[15], w[16], w[17]);
  SetHPoint(d, Uni::gpu2, w[19], w[21], w[22], w[23]);
  SetHPoint(d, Uni::gpu3, w[3], w[18], w[7], w[9]);
  SetHPoint(d, Uni::gpu4, w[8], w[24], w[5], w[4]);
  SetUniformFloat(d, Uni::style, static_cast<KtFloat>(style));
  return KI_STATUS_OK;
}

constexpr const char *kLibraries[] = {"KVD simple noise2"};

constexpr ShaderSpec kRoofTiles = Relief2DShader<RoofRecord, roof_tiles_st_func, Uni::record>(
    "wrapped roof tiles", KI_VERSION_KERO76, kParams, {}, kUniforms, DataEntry<roof_uniforms>,
    KV_GPU_UTILITY(wrapped_roof_tiles_displacement, kLibraries));

inline double SS(double a, double b, double v) noexcept { return KiSmoothStep(a, b, v); }
inline double min3(double a, double b, double c) noexcept { return std::min(a, std::min(b, c)); }

// What a style makes of its point: base height O, across and along
// factors a and r (1 on the tile face), grain fade k, groove mode g and
// the grain's coordinates.
struct Tile {
  double O, a, r, k;
  bool groove;
  double Ag, Bg;
};

Tile staggered(Words<const float> w, KtNat32 style, double A, double B) noexcept {
  const double T = w[3], l = w[16], h = B / 2, f = Frac(h);
  const bool odd = f >= 0.5;
  const double y0 = odd ? 2 * (f - 0.5) : 2 * f;
  double y = y0;
  const double shifted = odd ? A - 0.5 : A;
  if (style != kHexagonal) A = shifted;  // the grain keeps the unshifted A for Hexagonal
  double x = Frac(shifted);
  const double row_move = odd ? 0.5 : -0.5;  // onto the neighbouring row's tile
  Tile t{0, 1, 1, 0, false, 0, 0};
  switch (style) {
    case kScalloped: {
      const double c = w[21] + w[19];
      double m = 1;
      if (y > 1 - c) {
        const double dx = (x - 0.5) * w[22], dy = y - (1 - c), rho = std::sqrt(dx * dx + 2 * dy * dy);
        if (rho < w[17]) {
          t.r = 1 - SS(w[16], w[17], rho), m = std::min(1.0, w[16] - rho);
        } else {
          A += row_move, x = Frac(x + 0.5);
          t.r = SS(w[16], w[17], rho), m = std::min(1.0, rho - w[17]), y -= 1;
        }
      }
      t.a = std::min(SS(w[10], w[11], x), 1 - SS(w[12], w[13], x));
      t.k = SS(0, 0.02, min3(m, x - w[11], w[12] - x));
      break;
    }
    case kDiamond: {
      const double xf = x > 0.5 ? 1 - x : x, e = y - w[24] - xf * w[23];
      double m;
      if (e > 0) {
        A += row_move, m = std::min(1.0, e - w[14]);
      } else {
        m = std::min(1.0, -e - w[15]);
      }
      t.r = SS(w[14], w[15], -e), t.a = 1, t.k = SS(0, 0.02, m);
      break;
    }
    case kHexagonal: {
      const double xf = x > 0.5 ? 1 - x : x, q = y - xf * w[23], waist = w[13] - w[12];
      t.r = 1 - SS(w[14], w[15], q);
      double m;
      if (q > w[15]) {
        t.a = 1 - SS(w[12], w[13], xf), m = min3(1.0, w[12] - xf, q - w[15]), t.groove = t.a < 1;
      } else {
        t.a = SS(0, waist, xf), m = std::min(q < 0 ? std::min(1.0, -q) : 1.0, xf - waist);
      }
      t.k = SS(0, 0.02, m);
      break;
    }
    default:  // Flat
      t.a = std::min(SS(w[10], w[11], x), 1 - SS(w[12], w[13], x));
      t.r = 1 - SS(l, w[17], y);
      t.k = SS(0, 0.02, std::min(min3(1.0, x - w[11], w[12] - x), std::min(l - y, y)));
      break;
  }
  t.O = T + y * T;
  t.Ag = A, t.Bg = h;
  return t;
}

Tile waved(Words<const float> w, KtNat32 style, double A, double B) noexcept {
  const double T = w[3], l = w[16];
  auto frac2 = [](double v) { return v >= 0 ? std::fmod(v, 2.0) : 2 + std::fmod(v, 2.0); };
  double wave = 0;
  if (style == kClassic) {
    if (frac2(B) < 1) A += 0.5;
    const double x = Frac(A), u = x > 0.5 ? x - 0.5 : x;
    wave = u <= 0.1 || u >= 0.4 ? 1 : u < 0.2 ? (0.2 - u) / 0.1 : u <= 0.3 ? 0 : (u - 0.3) / 0.1;
  } else if (style == kEspana) {
    const double x = Frac(A);
    wave = 1 + (x <= 0.000001 ? 0 : x < 0.5 ? std::sin(5.1 * std::pow(x, 0.7)) : -std::sin(5.1 * std::pow(1 - x, 0.7)));
  } else if (style == kSpanish) {
    const double x = Frac(A);
    wave = x > 0.000001 && x < 0.65 ? std::sqrt(x * (0.65 - x)) : 0;
  } else {  // Roma
    const double x = Frac(A), n = x > 0.5 ? 1 - x : x, e = n > 0.33 ? 0.5 - n : n;
    wave = n < 0.17 || n > 0.33 ? std::sqrt((0.17 - e) * (0.17 + e)) : 0;
  }
  static constexpr double kOffset[] = {0.05, 0.065, 0.5, 0.35}, kBump[] = {0.075, 0.05, 0.5, 0.5};
  const int i = static_cast<int>(style - kClassic);
  const auto delta = static_cast<KtFloat>(kOffset[i] * wave);
  const double beta = kBump[i] * wave, Bt = B + delta, J = Frac(Bt);
  if (style == kClassic && J > 0.05 * wave) A += frac2(Bt) < 1 ? -0.5 : 0.5;
  if (style == kRoma && Frac(Bt / 2) < 0.5) A += 0.5;
  return {T + J * T + beta, 1, 1 - SS(l, w[17], J), SS(0, 0.02, min3(J, 1.0, l - J)), false, A, Bt};
}

}  // namespace

KtFloat roof_tiles_st_func(KtDouble s, KtDouble t, void *record) noexcept {
  const auto &rec = *static_cast<const RoofRecord *>(record);
  const Words<const float> w{rec.w};
  const auto style = static_cast<KtNat32>(rec.style);
  const double A = s * w[4], B = t * w[5], T = w[3];
  const Tile p = style >= kClassic && style <= kRoma ? waved(w, style, A, B) : staggered(w, style, A, B);
  double h;
  if (p.a == 1 && p.r == 1)
    h = p.O;
  else if (p.groove)
    h = p.a * (p.O - T) + (1 - p.a) * (p.O - 1.5 * T);
  else if (p.r < 0.5 + 0.5 * p.a)
    h = p.r * p.O + (1 - p.r) * (p.O - T);  // a row step sinks by one thickness
  else
    h = p.a * p.O + (1 - p.a) * (p.O - 0.5 * T);  // a side gap by half a thickness
  // The grain only off every transition (k fades it within 0.02 of an edge).
  const bool between = (p.a > 0 && p.a < 1) || (p.r > 0 && p.r < 1);
  if (!between && w[7] != 0 && p.k != 0) h += (KiNoise2(p.Ag * w[9], p.Bg * w[9]) - 0.5) * w[7] * p.k;
  return static_cast<KtFloat>(h * w[6]);
}

KV_SHADER_ENTRIES(wrapped_roof_tiles_displacement, kRoofTiles)
KtStatus kvs_wrapped_roof_tiles_displace() noexcept { return RegisterShader(KV_SHADER(wrapped_roof_tiles_displacement)); }
