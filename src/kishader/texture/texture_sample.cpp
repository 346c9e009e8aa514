/*
** Texture sampling: the two entry points, the point samplers of mip-maps
** and summed-area tables, the bilinear grid reads and the sample at a mip
** level blended towards the next finer one. The entry points dispatch by
** kind through a const table and pick the area samplers of the current
** ray kind from the anti-aliasing state; gamma is applied once, after the
** sampler, and only to 8-bit kinds. A purged texture is rebuilt on first
** use under its own lock; one that cannot be answers the default texture
** colour.
**
** Samplers run on every render thread at once: they read shared texture
** data and the caller's own globals and context, allocate nothing and take
** no lock on the normal path.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/texture/texture_cache.h"
#include "kishader/texture/texture_private.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"

namespace {

constexpr KtFloat kByte = 0.003921569f;  // 1 / 255 as the samplers hold it
constexpr KtInt32 kMsgRebuildFailed = 1451;

bool valid_count(KtNat32 count) noexcept { return count == 1 || count == 3 || count == 4; }
bool sat_kind(KtNat32 kind) noexcept { return kv_si_known_kind(kind) && !kv_si_mip_kind(kind); }

// Grey to RGB and alpha 1 for what the texture does not hold.
void expand(KtFloat *v, KtNat32 count, KtNat32 m) noexcept {
  if (count - m >= 2) v[1] = v[2] = v[0];
  if (count == 4 && m < 4) v[3] = 1.0f;
}

}  // namespace

KtFloat kv_si_texture_wrap(KtFloat u) noexcept {
  if (!std::isfinite(u)) return 0.0f;  // a broken coordinate reads the first texel, not past the table
  // fmod(u, 1) without the library call: u less its whole part is exact in
  // a double, and a float from 2^24 up has none (fmod's zero keeps u's sign).
  // A co-ordinate already in [0, 1) is its own fraction (a -0 keeps its sign, as fmod's does).
  KtFloat w = u;
  if (!(u >= 0.0f && u < 1.0f)) {
    const double x = u;
    double f = std::fabs(x) < 16777216.0 ? x - double(int64_t(x)) : 0.0;
    if (f == 0) f = std::copysign(0.0, x);
    w = KtFloat(u >= 0 ? f : 1.0 + f);
  }
  if (std::fabs(double(w) - 1.0) < 1e-6 * (std::fabs(double(w)) + 2.0)) w = 0.0f;
  return w;
}

namespace {

// The bilinear read of m channels of a W x H grid at (s, t) in [0, 1),
// wrapping to the first column and row; raw values (0-255 for bytes).
template <typename Value, KtNat32 m>
void bilinear(KtNat32 W, KtNat32 H, KtFloat s, KtFloat t, KtNat32 stride, const void *data, KtFloat *out) noexcept {
  const auto *d = static_cast<const Value *>(data);
  const KtFloat x = s * KtFloat(W), y = t * KtFloat(H);
  KtNat32 i = KtNat32(x), j = KtNat32(y);
  const KtFloat fx = x - KtFloat(i), fy = y - KtFloat(j);
  i %= W, j %= H;  // s or t rounding up to 1 stays on the grid
  const KtNat32 i1 = (i + 1) % W, j1 = (j + 1) % H;
  const auto v = [&](KtNat32 a, KtNat32 b, KtNat32 c) { return KtFloat(d[(size_t(a) + size_t(W) * b) * stride + c]); };
  for (KtNat32 c = 0; c < m; ++c)
    out[c] = (1 - fy) * ((1 - fx) * v(i, j, c) + fx * v(i1, j, c)) + fy * ((1 - fx) * v(i, j1, c) + fx * v(i1, j1, c));
}

}  // namespace

#define KV_SI_BILINEAR(name, value, m)                                                                   \
  void name(KtNat32 W, KtNat32 H, KtFloat s, KtFloat t, KtNat32 stride, const void *data, KtFloat *out) noexcept { \
    bilinear<value, m>(W, H, s, t, stride, data, out);                                                   \
  }
KV_SI_BILINEAR(calculate_tex_float, KtNat8, 1)
KV_SI_BILINEAR(calculate_tex_colour, KtNat8, 3)
KV_SI_BILINEAR(calculate_tex_rgba, KtNat8, 4)
KV_SI_BILINEAR(calculate_tex_hdri_float, KtFloat, 1)
KV_SI_BILINEAR(calculate_tex_hdri_colour, KtFloat, 3)
KV_SI_BILINEAR(calculate_tex_hdri_rgba, KtFloat, 4)
#undef KV_SI_BILINEAR

namespace {

using Bilinear = void (*)(KtNat32, KtNat32, KtFloat, KtFloat, KtNat32, const void *, KtFloat *);
// By value type (bytes, floats) and channel count (index m >> 1: 1, 3, 4).
constexpr Bilinear kBilinear[2][3] = {{calculate_tex_float, calculate_tex_colour, calculate_tex_rgba},
                                      {calculate_tex_hdri_float, calculate_tex_hdri_colour, calculate_tex_hdri_rgba}};

}  // namespace

void find_square_colour(KtNat32 count, const KtTexture *t, const KvSiLevelParameters &level, KtFloat s, KtFloat u,
                        KtFloat *values) noexcept {
  s = kv_si_texture_wrap(s), u = kv_si_texture_wrap(u);
  const KtNat32 m = count < t->components ? count : t->components;
  if (!valid_count(m) || level.index > t->level_count) return;
  const bool floats = t->kind != KI_TEXTURE_MIP_MAP;
  const Bilinear read = kBilinear[floats ? 1 : 0][m >> 1];
  const KtNat32 n = t->components, i = level.index;
  const void *finer = i == t->level_count ? t->pixels : t->levels[i];
  read(level.width, level.height, s, u, n, finer, values);
  if (i < t->level_count) {
    KtFloat b[4];
    const KtNat32 w1 = i + 1 == t->level_count ? t->top_width : t->level_widths[i + 1];
    const KtNat32 h1 = i + 1 == t->level_count ? t->top_height : t->level_heights[i + 1];
    read(w1, h1, s, u, n, i + 1 == t->level_count ? t->pixels : t->levels[i + 1], b);
    for (KtNat32 k = 0; k < m; ++k) values[k] = values[k] + (b[k] - values[k]) * level.fraction;
  }
  if (!floats)
    for (KtNat32 k = 0; k < m; ++k) values[k] *= kByte;
  expand(values, count, m);
}

size_t kv_si_mip_texel(const KtTexture *t, KtFloat s, KtFloat u) noexcept {
  KtNat32 x = KtNat32(s * t->top_width_f), y = KtNat32(u * t->top_height_f);
  if (x >= t->top_width) x = 0;
  if (y >= t->top_height) y = 0;
  return (size_t(y) * t->top_width + x) * t->components;
}

void kv_si_sat_texel(const KtTexture *t, KtFloat s, KtFloat u, KtNat32 m, KtFloat *out) noexcept {
  KtNat32 r = KtNat32(KtFloat(t->sat_height) * u) + 1, c = KtNat32(KtFloat(t->sat_width) * s) + 1;
  if (r >= t->sat_rows) r = 1;
  if (c >= t->sat_columns) c = 1;
  const KtNat32 n = t->components;
  const size_t stride = t->sat_row_stride, here = r * stride + size_t(c) * n, up = here - stride;
  for (KtNat32 k = 0; k < m; ++k) {
    if (t->kind == KI_TEXTURE_SUMMED_AREA) {
      const auto *S = static_cast<const KtNat32 *>(t->sat);
      out[k] = KtFloat(KtNat32(S[here + k] - S[up + k] - S[here - n + k] + S[up - n + k]));
    } else {
      const auto *S = static_cast<const KtFloat *>(t->sat);
      out[k] = S[here + k] - S[up + k] - S[here - n + k] + S[up - n + k];
    }
  }
}

KtStatus txt_sample_point_mipmap(KtShadingModuleContext *, KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  const KtFloat s = kv_si_texture_wrap(g ? g->s : 0.0f), u = kv_si_texture_wrap(g ? g->t : 0.0f);
  const KtNat32 n = t->components, m = count < n ? count : n;
  const size_t at = kv_si_mip_texel(t, s, u);
  for (KtNat32 k = 0; k < m; ++k)
    values[k] = t->kind == KI_TEXTURE_MIP_MAP ? KtFloat(static_cast<const KtNat8 *>(t->pixels)[at + k]) * kByte
                                              : static_cast<const KtFloat *>(t->pixels)[at + k];
  expand(values, count, m);
  return KI_STATUS_OK;
}

KtStatus txt_sample_point_sat(KtShadingModuleContext *, KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  const KtFloat s = kv_si_texture_wrap(g ? g->s : 0.0f), u = kv_si_texture_wrap(g ? g->t : 0.0f);
  if (t->kind >= KI_TEXTURE_TILED_SUMMED_AREA) {
    kv_si_tiled_sat_sample_point_float(t, count, s, u, values);
    return KI_STATUS_OK;
  }
  const KtNat32 n = t->components, m = count < n ? count : n;
  kv_si_sat_texel(t, s, u, m, values);
  if (t->kind == KI_TEXTURE_SUMMED_AREA)
    for (KtNat32 k = 0; k < m; ++k) values[k] *= kByte;
  expand(values, count, m);
  return KI_STATUS_OK;
}

bool kv_si_texture_ready(KtShadingModuleContext *c, KtTexture *t, KtFloat *values, KtNat32 count,
                         KtStatus *status) noexcept {
  if (!t->purged) return true;
  if (t->flags & kKvSiTextureFailed) {
    *status = KI_STATUS_BAD_ARGUMENT;
  } else {
    const KtStatus s = t->recreate ? t->recreate(t) : kv_si_recreate_texture(t);
    if (!(s & 0x2)) return true;
    KiDiagnosticBegin(s, kMsgRebuildFailed, KI_MODULE_SHADING);
    KiDiagnosticEnd();
    *status = s;
  }
  if (valid_count(count))
    for (KtNat32 k = 0; k < count; ++k) values[k] = c ? c->texture_to_image[k] : 0.0f;
  return false;
}

namespace {

// A sampler with the purge rule in front of it.
template <KvSiTextureSampler sampler>
KtStatus guarded(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (!kv_si_texture_ready(c, t, values, count, &status)) return status;
  return sampler(c, values, count, t);
}

// Point samplers by kind; kinds 0, 3 and 4 have none.
constexpr KvSiTextureSampler kPointSamplers[10] = {
    nullptr, guarded<txt_sample_point_mipmap>, guarded<txt_sample_point_sat>, nullptr, nullptr,
    guarded<txt_sample_point_mipmap>, guarded<txt_sample_point_sat>, guarded<txt_sample_point_sat>,
    guarded<txt_sample_point_sat>, guarded<txt_sample_point_sat>};

void apply_gamma(KtShadingModuleContext *c, const KtTexture *t, KtNat32 count, KtFloat *values) noexcept {
  const double p = t->power;
  const bool byte_kind = t->kind == KI_TEXTURE_MIP_MAP || t->kind == KI_TEXTURE_SUMMED_AREA ||
                         t->kind == KI_TEXTURE_TILED_SUMMED_AREA;
  if (!byte_kind || std::fabs(p - 1.0) < 1e-4 * (std::fabs(p) + 2.0)) return;
  if (c && (c->texture_sampling_word || c->bump_sampling_word)) return;
  values[0] = KtFloat(std::pow(double(values[0]), p));
  if (count > 2) values[1] = KtFloat(std::pow(double(values[1]), p)), values[2] = KtFloat(std::pow(double(values[2]), p));
  if (c) c->texture_sampling_word = 1;
}

// The shared frame of both entry points: a count other than 1, 3 or 4, null,
// unknown kind, unlinked, then the sampler and gamma.
template <typename Pick>
KtStatus sample(KtFloat *values, KtNat32 count, KtTexture *t, Pick pick) noexcept {
  if (!values) return KI_STATUS_BAD_ARGUMENT;
  if (!valid_count(count)) return KI_STATUS_BAD_ARGUMENT;  // no values: the caller's array may be shorter
  if (!t) {
    for (KtNat32 k = 0; k < count; ++k) values[k] = 0;
    return KI_STATUS_OK;
  }
  KtShadingModuleContext *c = kv_si_context();
  if (c) c->texture_sampling_word = 0;
  KtStatus status;
  if (!kv_si_known_kind(t->kind)) {
    // Nothing a caller can use: zeros, and a status that says so.
    for (KtNat32 k = 0; k < count; ++k) values[k] = 0;
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (t->unlinked) {
    values[0] = t->average_colour[0];
    if (count > 2) values[1] = t->average_colour[1], values[2] = t->average_colour[2];
    if (count == 4) values[3] = t->average_colour[3];
    status = KI_STATUS_BAD_ARGUMENT;
  } else {
    status = pick(c, t)(c, values, count, t);
  }
  apply_gamma(c, t, count, values);
  return status;
}

}  // namespace

void kv_si_set_image_aa_functions(KtShadingModuleContext *c) noexcept {
  KtAAContextSet *set = c ? kv_si_aa_set(c) : nullptr;
  if (!set) return;
  static constexpr KtNat32 kBits[4] = {0x2, 0x4, 0x100, 0x800};
  for (int pair = 0; pair < 4; ++pair) {
    const bool full = (c->aa_mode & kBits[pair]) != 0;
    // Pair 2 falls back to points, the others to the rough samplers.
    const KvSiTextureSampler mip = full ? txt_sample_area_mipmap
                                   : pair == 1 ? guarded<txt_sample_point_mipmap> : txt_sample_area_rough_mipmap;
    const KvSiTextureSampler sat = full ? txt_sample_area_sat
                                   : pair == 1 ? guarded<txt_sample_point_sat> : txt_sample_area_rough_sat;
    set->texture_samplers[pair][0] = reinterpret_cast<KtFunc>(mip);
    set->texture_samplers[pair][1] = reinterpret_cast<KtFunc>(sat);
  }
}

extern "C" {

KtStatus KiTextureSamplePoint(KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  return sample(values, count, t, [](KtShadingModuleContext *, const KtTexture *tex) { return kPointSamplers[tex->kind]; });
}

KtStatus KiTextureSampleArea(KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  return sample(values, count, t, [](KtShadingModuleContext *c, const KtTexture *tex) -> KvSiTextureSampler {
    const KtAAContextSet *set = c ? kv_si_aa_set(c) : nullptr;
    const int pair = !set ? -1 : set->ray_kind == 1 ? 0 : set->ray_kind == 5 ? 2 : 1;
    const KtFunc slot = pair < 0 ? nullptr : set->texture_samplers[pair][sat_kind(tex->kind) ? 1 : 0];
    return slot ? reinterpret_cast<KvSiTextureSampler>(slot) : kPointSamplers[tex->kind];
  });
}

}  // extern "C"
