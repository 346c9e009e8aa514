/*
** Texture area sampling: a texture's mean over the part of texture space
** the current pixel sees. The full samplers take the footprint from the
** anti-aliasing context of the current ray kind, decomposed into
** rectangles (summed-area tables, averaged exactly and weighted by area)
** or squares (mip-maps, sampled at the level the footprint's width asks
** for and weighted towards the middle squares). The rough samplers take
** one rectangle around s, t from the screen projection of the texture
** derivatives. Every sampler falls back to a point sample without a
** footprint.
**
** Run on every render thread at once: they read shared texture data and
** write only the calling thread's anti-aliasing state; no allocation, no
** lock.
*/
#include <algorithm>
#include <cmath>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

constexpr KtFloat kByte = 0.003921569f;
constexpr KtInt32 kMsgClamped = 1429;
constexpr KtStatus kClampedSeverity = KI_SEVERITY_WARNING | KI_SEVERITY_INFO | KI_REASON_FAIL;
constexpr double kFar = 1e8;

bool valid_count(KtNat32 count) noexcept { return count == 1 || count == 3 || count == 4; }

KtFloat scale_of(const KtTexture *t) noexcept {
  return t->kind == KI_TEXTURE_SUMMED_AREA || t->kind == KI_TEXTURE_TILED_SUMMED_AREA ? kByte : 1.0f;
}

KtAreaColourFunc member(const KtTexture *t, KtNat32 count) noexcept {
  return count == 1 ? t->area_colour_1 : count == 3 ? t->area_colour_3 : t->area_colour_4;
}

double floor_of(double v) noexcept { return v >= 0 ? std::trunc(v) : std::trunc(v) - 1; }

// The part of a level count a footprint's L gives, and its fraction.
void level_of(const KtTexture *t, double L, KvSiLevelParameters *p) noexcept {
  const double whole = L > 0 ? std::trunc(L) : 0;
  p->index = whole >= t->level_count ? t->level_count : KtNat32(whole);
  p->fraction = p->index < t->level_count ? KtFloat(L - std::floor(L)) : 0.0f;
  p->width = t->level_widths[p->index], p->height = t->level_heights[p->index];
}

// The one cell of the coarsest level, expanded to count values.
void coarsest(const KtTexture *t, KtNat32 count, KtFloat *values) noexcept {
  const KtNat32 n = t->components, m = count < n ? count : n;
  for (KtNat32 k = 0; k < m; ++k)
    values[k] = t->kind == KI_TEXTURE_MIP_MAP ? KtFloat(static_cast<const KtNat8 *>(t->levels[0])[k]) * kByte
                                              : static_cast<const KtFloat *>(t->levels[0])[k];
  if (count - m >= 2) values[1] = values[2] = values[0];
  if (count == 4 && m < 4) values[3] = 1.0f;
}

// A point sample in place of an area; zeros when that fails too.
KtStatus point_instead(KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  const KtStatus s = KiTextureSamplePoint(values, count, t);
  if (s)
    for (KtNat32 k = 0; k < count; ++k) values[k] = 0;
  return s;
}

// The context of a full sampler, or null when it must sample a point.
KtAAContext *footprint_context(KtShadingModuleContext *c) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !g || !(g->ds > 0) || c->softness_reciprocal == 0) return nullptr;
  return kv_si_aa_context_get(c);
}

bool rough_footprint(KtShadingModuleContext *c, const KtTexture *t, KtFloat *a, KtFloat *b) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !g || KtInt32(g->xs) < 0 || !(g->ds > 0) || c->softness_reciprocal == 0) return false;
  const KtFloat q = c->softness_reciprocal;
  kv_si_texture_space_derivatives(g->ds * q, q * g->dt, a, b, t->size_f);
  return true;
}

// The footprint of a full sampler: n rectangles (or squares) of the
// current context's decomposition; false with the answer already in
// values (purged, no footprint, a failed or empty decomposition, a count
// that is not served) and *status.
bool decomposed(KtShadingModuleContext *c, KtTexture *t, KtFloat *values, KtNat32 count, bool squares, KtNat32 *n,
                KtFloat **pieces, KtStatus *status) noexcept {
  if (!kv_si_texture_ready(c, t, values, count, status)) return false;
  KtAAContext *a = footprint_context(c);
  KtAAContextSet *set = a ? kv_si_aa_set(c) : nullptr;
  if (!set) {
    *status = KiTextureSamplePoint(values, count, t);
    return false;
  }
  *n = KtNat32(squares ? set->square_count : set->rectangle_count);
  if (!squares) set->footprint_half[0] = t->half_texel_s, set->footprint_half[1] = t->half_texel_t;
  // A decomposition with no piece is no footprint: nothing to divide by.
  if (KiAAContextGetDecomposedSTArea(a, squares ? 2 : 1, 0.45, squares ? 0 : 1, n, pieces) || !*pieces || *n == 0) {
    *status = point_instead(values, count, t);
    return false;
  }
  return valid_count(count);
}

KtInt32 texel_threshold(KtShadingModuleContext *c) noexcept {
  const KtAAContextSet *set = kv_si_aa_set(c);
  return set ? set->third_count : 2;
}

}  // namespace

template <KtNat32 count>
static void split_on_ints(KtFloat *values, const KtTexture *t, KtFloat *r, KtFloat *area, KtInt32 threshold) noexcept {
  bool clamped = false;
  for (int k = 0; k < 4; ++k) {
    // NaN goes to the near end too: no table index is made from it.
    const KtFloat v = std::isnan(r[k]) ? KtFloat(-kFar) : r[k];
    const KtFloat c = std::clamp(v, KtFloat(-kFar), KtFloat(kFar));
    clamped = clamped || c != r[k];
    r[k] = c;
  }
  if (clamped) {
    KiDiagnosticBegin(kClampedSeverity, kMsgClamped, KI_MODULE_SHADING);
    KiDiagnosticEnd();
  }
  const KtFloat ns = KtFloat(floor_of(r[0])), nt = KtFloat(floor_of(r[2]));
  r[0] -= ns, r[1] -= ns, r[2] -= nt, r[3] -= nt;
  const KtFloat s0 = r[0], s1 = r[1], t0 = r[2], t1 = r[3];
  KtFloat pieces[4][4];
  int count_of = 0;
  const auto add = [&](KtFloat a, KtFloat b, KtFloat c, KtFloat d) {
    pieces[count_of][0] = a, pieces[count_of][1] = b, pieces[count_of][2] = c, pieces[count_of][3] = d, ++count_of;
  };
  if (t1 > 1 && s1 > 1) {
    add(s0, 1, t0, 1), add(0, s1 - 1, t0, 1), add(0, s1 - 1, 0, t1 - 1), add(s0, 1, 0, t1 - 1);
  } else if (t1 > 1) {
    add(s0, s1, t0, 1), add(s0, s1, 0, t1 - 1);
  } else if (s1 > 1) {
    add(s0, 1, t0, t1), add(0, s1 - 1, t0, t1);
  } else {
    add(s0, s1, t0, t1);
  }
  const KtAreaColourFunc f = member(t, count);
  KtFloat sum[4] = {};
  for (int p = 0; p < count_of; ++p) {
    KtFloat piece[4] = {};
    f(t, pieces[p], threshold, piece, area);
    for (KtNat32 k = 0; k < count; ++k) sum[k] += piece[k];
  }
  for (KtNat32 k = 0; k < count; ++k) values[k] = sum[k];
}

void si_split_on_ints_3c(KtFloat *values, const KtTexture *t, KtFloat *r, KtFloat *area, KtInt32 threshold) noexcept {
  split_on_ints<3>(values, t, r, area, threshold);
}
void si_split_on_ints_4c(KtFloat *values, const KtTexture *t, KtFloat *r, KtFloat *area, KtInt32 threshold) noexcept {
  split_on_ints<4>(values, t, r, area, threshold);
}

namespace {

void split(KtNat32 count, KtFloat *values, const KtTexture *t, KtFloat *r, KtFloat *area, KtInt32 threshold) noexcept {
  if (count == 1) split_on_ints<1>(values, t, r, area, threshold);
  else if (count == 3) si_split_on_ints_3c(values, t, r, area, threshold);
  else si_split_on_ints_4c(values, t, r, area, threshold);
}

// Values times scale / area, alpha 1 where the texture has none.
void normalise(const KtTexture *t, KtNat32 count, KtFloat area, KtFloat *values) noexcept {
  if (std::fabs(area) < 1e-6f) area = 1e-6f;
  const KtFloat k = scale_of(t) / area;
  for (KtNat32 i = 0; i < count; ++i) values[i] *= k;
  if (count == 4 && t->components < 4) values[3] = 1.0f;
}

}  // namespace

void kv_si_texture_space_derivatives(KtFloat a, KtFloat b, KtFloat *out_s, KtFloat *out_t, KtDouble k) noexcept {
  *out_s = *out_t = 1.0f;
  const KtShaderGlobals *g = kv_si_thread_block();
  const KtShadingModuleContext *c = kv_si_context();
  if (!g || !g->Pw || !g->dPds || !g->dPdt || !c || !(k != 0)) return;
  const auto *resolution = static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_RESOLUTION]);
  const double W = resolution ? resolution[0] : 0, H = resolution ? resolution[1] : 0;
  const auto project = [&](const KtFloat *d, double step, KtHPoint out) {
    KtPoint p = {g->Pw[0], g->Pw[1], g->Pw[2]};
    if (d)
      for (int i = 0; i < 3; ++i) p[i] = KtFloat(p[i] + step * d[i]);
    return !KI_FAILED(KiViewProjectWorldToScreen(p, out));
  };
  KtHPoint h1, h0, h2;
  if (!project(g->dPds, a / k, h1) || h1[3] == 0) return;
  // The shading point's own projection must be usable too: a w of (nearly)
  // 0 would give footprints of NaN.
  if (!project(nullptr, 0, h0) || !(std::fabs(double(h0[3])) > 1e-30)) return;
  if (!project(g->dPdt, b / k, h2) || h2[3] == 0) return;
  const double cx = double(h0[0]) / h0[3], cy = double(h0[1]) / h0[3];
  const double Tx = (double(h2[0]) / h2[3] - cx) * W * k, Ty = (double(h2[1]) / h2[3] - cy) * H * k;
  const double Sx = (double(h1[0]) / h1[3] - cx) * W * k, Sy = (double(h1[1]) / h1[3] - cy) * H * k;
  const double T = std::hypot(Tx, Ty), S = std::hypot(Sx, Sy);
  if (!(T > 1e-20) || !(S > 1e-20)) return;
  const double F = std::fabs(Sx * Ty - Sy * Tx);
  const double s = std::min(S, F / T), t = std::min(T, F / S);
  if (!std::isfinite(s) || !std::isfinite(t)) return;
  *out_s = KtFloat(s), *out_t = KtFloat(t);
}

KtStatus txt_sample_area_sat(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtNat32 n = 0;
  KtFloat *rectangles = nullptr;
  if (!decomposed(c, t, values, count, false, &n, &rectangles, &status)) return status;
  const KtAAContextSet *set = kv_si_aa_set(c);
  const KtInt32 threshold = KtInt32(KtNat32(set->third_count) / n);
  KtFloat area = 0;
  split(count, values, t, rectangles, &area, threshold);
  for (KtNat32 i = 1; i < n; ++i) {
    KtFloat more[4];
    split(count, more, t, rectangles + 6 * i, &area, threshold);
    for (KtNat32 k = 0; k < count; ++k) values[k] += more[k];
  }
  normalise(t, count, area, values);
  return KI_STATUS_OK;
}

KtStatus txt_sample_area_mipmap(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtNat32 n = 0;
  KtFloat *squares = nullptr;
  if (!decomposed(c, t, values, count, true, &n, &squares, &status)) return status;
  KtFloat w = squares[1] - squares[0];
  if (!(w < 1)) {  // the whole texture (or a broken width): its mean
    coarsest(t, count, values);
    return KI_STATUS_OK;
  }
  w = std::max(w, 1e-5f);
  KvSiLevelParameters level{w, 0, 0, 0, 0};
  level_of(t, std::log(double(w)) * -1.4426950216293335 + t->log_aspect, &level);
  const auto centre = [&](KtNat32 i, KtFloat *out) {
    const KtFloat *q = squares + 6 * i;
    find_square_colour(count, t, level, (q[0] + q[1]) * 0.5f, (q[2] + q[3]) * 0.5f, out);
  };
  centre(0, values);
  if (n > 1) {
    const KtFloat w0 = KtFloat(n) * 0.25f;
    KtFloat total = w0;
    for (KtNat32 k = 0; k < count; ++k) values[k] *= w0;
    for (KtNat32 i = 1; i < n; ++i) {
      KtFloat more[4];
      centre(i, more);
      const KtFloat weight = w0 + KtFloat(std::min(i, n - 1 - i));
      for (KtNat32 k = 0; k < count; ++k) values[k] += weight * more[k];
      total += weight;
    }
    for (KtNat32 k = 0; k < count; ++k) values[k] /= total;
  }
  return KI_STATUS_OK;
}

KtStatus txt_sample_area_rough_sat(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (!kv_si_texture_ready(c, t, values, count, &status)) return status;
  KtFloat a, b;
  if (!rough_footprint(c, t, &a, &b)) return KiTextureSamplePoint(values, count, t);
  if (!valid_count(count)) return KI_STATUS_OK;
  const auto half = [](KtFloat measure, KtFloat texel) {
    const KtFloat h = 0.5f / measure;
    return texel > h ? texel : std::min(0.4999f, h);
  };
  const KtFloat hs = half(a, t->half_texel_s), ht = half(b, t->half_texel_t);
  const KtShaderGlobals *g = kv_si_thread_block();
  KtFloat r[4] = {g->s - hs, g->s + hs, g->t - ht, g->t + ht}, area = 0;
  split(count, values, t, r, &area, texel_threshold(c));
  normalise(t, count, area, values);
  return KI_STATUS_OK;
}

KtStatus txt_sample_area_rough_mipmap(KtShadingModuleContext *c, KtFloat *values, KtNat32 count,
                                      KtTexture *t) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (!kv_si_texture_ready(c, t, values, count, &status)) return status;
  KtFloat a, b;
  if (!rough_footprint(c, t, &a, &b)) return KiTextureSamplePoint(values, count, t);
  if (!valid_count(count)) return KI_STATUS_OK;
  const KtFloat m = std::min(a, b);
  if (m > 1.0f) {
    KvSiLevelParameters level{m, 0, 0, 0, 0};
    level_of(t, double(std::log(m) * 1.442695f + t->log_aspect), &level);
    const KtShaderGlobals *g = kv_si_thread_block();
    find_square_colour(count, t, level, g->s, g->t, values);
  } else {
    coarsest(t, count, values);
  }
  return KI_STATUS_OK;
}
