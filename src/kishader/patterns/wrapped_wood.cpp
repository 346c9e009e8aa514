/*
** Pattern kind 2, wrapped wood: a plank floor on the surface's s and t.
** The replicated layout of a 2D texture space (squares, herringbone,
** floorboards, ladder) places the planks; each plank is cut from its own
** place in a virtual log 0.9 wide and 20 long, layers of planks 0.03 apart
** going deeper, coloured by the wood pattern and given its own brightness
** from a table of 1000 factors; the joints between planks are grooves.
**
** The kind shares the wood record and its argument methods; reset and
** the two samplers are its own. The space is read, never owned: reset
** refuses one whose current part is not a replicated layout, and the
** samplers check again (the space's kind may change after reset) and then
** answer the plain wood colour at the context's point, as they do before
** a reset succeeded. The samplers keep the layout's filter state on the
** stack, so render threads may share the space.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kishader/patterns/pattern_private.h"
#include "kishader/patterns/wood.h"
#include "kishader/texture/space2d_private.h"
#include "ki/layouts.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"

namespace {

constexpr KtStatus kRefused = KI_STATUS_PATTERN_REFUSED;
constexpr KtInt32 kFactors = 1000, kFactorSeed = 5;

using W = KvSiWood;

// What the samplers read of the layout after its reset.
struct Layout {
  KtReplLayout *part;
  KtFloat l, w, inverse_size, gs, gt;
};

KtFloat layout_float(const KtReplLayout *l, KtNat32 id) noexcept {
  KtData d{};
  return kv_si_repl_get_arg(l, id, &d) == 0 ? d.value.f32 : 0.0f;
}

// The replicated layout the space's current part holds; false for no
// space or a space of another family.
bool layout_of(const W *w, Layout *out) noexcept {
  const auto *space = static_cast<const KtTextureSpace2D *>(w->texture_space);
  if (!space || space->family != 0 || space->kind < KI_TEXTURE_SPACE_2D_SQUARES ||
      space->kind > KI_TEXTURE_SPACE_2D_LADDER || !space->current)
    return false;
  KtReplLayout *l = static_cast<KtReplLayout *>(space->current);
  *out = {l, layout_float(l, 2), layout_float(l, 3), layout_float(l, 18), layout_float(l, 24), layout_float(l, 25)};
  return true;
}

// A plank count: the log's extent over the rounded plank size; 1 for a
// size that rounds to 0 or past 32 bits, or a quotient of 0.
KtNat32 plank_count(KtNat32 extent, KtFloat size) noexcept {
  const double n = double(size) * 100000.0 + 0.5;
  if (!(n >= 1.0 && n <= 4294967295.0)) return 1;
  const KtNat32 q = extent / KtNat32(n);
  return q ? q : 1;
}

using Trunk = KvSiWoodTrunk;

// sti_2_trunk: plank n's point at local (u, v) in the log.
Trunk sti_2_trunk(const W *w, KtNat32 n, KtFloat u, KtFloat v, KtFloat l, KtFloat width) noexcept {
  const KtNat32 P = w->per_layer, N = w->across;  // both at least 1 after a reset
  const KtNat32 k = n % P;
  const KtFloat x = (KtFloat(k / N) + u) * l;
  double y = (double(KtFloat(k % N)) + double(v) + 0.2 * double(n & 1u)) * double(width);
  double z = double(n / P) * 0.03 - 0.45;
  const double c = y + (0.5 - double(v)) * double(width), lim = 0.37 * std::fabs(z);
  if (lim > c) {  // planks too near the pith are pushed out
    y += lim - c;
    z = (c * -0.5 / lim + 1.0) * z;
  }
  return {{x, KtFloat(y), KtFloat(z)}};
}

bool ready(const W *w) noexcept { return w->per_layer != 0 && w->across != 0; }

KtStatus plain_wood(const W *w, KtFloat *colour, const KtPatternSampleContext *c) noexcept {
  return kv_si_wood_methods.sample_point(w, colour, c);
}

void wood_at(const W *w, const Trunk &t, KtFloat *colour) noexcept {
  KtPatternSampleContext c{nullptr, nullptr, {t.p[0], t.p[1], t.p[2]}, nullptr};
  kv_si_wood_methods.sample_point(w, colour, &c);
}

void scale(KtFloat *colour, KtFloat k) noexcept {
  for (int i = 0; i < 3; ++i) colour[i] *= k;
}

KtFloat factor_of(const W *w, KtInt32 plank) noexcept { return w->plank_factors[KtNat32(plank) % kFactors]; }

// The thread's s and t mapped into a plank: (u, v) and the plank number.
struct Mapped {
  KtFloat u, v;
  KtInt32 n;
};
Mapped map(const Layout &L, KtReplFilterState *st, KtFloat s, KtFloat t) noexcept {
  Mapped m{s, t, 0};
  kv_si_repl_layout(L.part, st, &m.u, &m.v, &m.n, nullptr, nullptr, nullptr, nullptr);
  return m;
}

// ---- the kind's three methods ----

KtStatus kv_si_wrp_wood_reset(void *instance) noexcept {
  W *w = static_cast<W *>(instance);
  Layout L;
  if (!w || !layout_of(w, &L)) return kRefused;
  kv_si_pattern_set3(w->trunk_direction, 1, 0, 0);
  kv_si_pattern_set3(w->trunk_centre, 0, 0, 0);
  const KtStatus s = kv_si_wood_reset(w);
  if (s != 0) return s;
  const double variation = w->plank_variation;
  if (!(variation >= 0.0)) return kRefused;  // NaN as well
  if (!kv_si_pattern_draw_table(w->plank_factors, kFactors, kFactorSeed)) return KI_STATUS_NO_MEMORY;
  for (KtFloat &f : w->plank_factors) f = KtFloat(1.0 - 0.8 * variation * double(f));
  w->mean_plank_factor = KtFloat(1.0 - 0.4 * variation);
  w->across = plank_count(90000, L.w);
  w->along = plank_count(2000000, L.l);
  // The product may pass 32 bits (planks a few microns wide and long):
  // held at the largest count rather than wrapped.
  w->per_layer = KtNat32(std::min<uint64_t>(uint64_t(w->across) * w->along, UINT32_MAX));
  return KI_STATUS_OK;
}

KtStatus kv_si_wrp_wood_sample_point(const void *instance, KtFloat *colour, const KtPatternSampleContext *c) noexcept {
  const W *w = static_cast<const W *>(instance);
  Layout L;
  if (!ready(w) || !layout_of(w, &L)) return plain_wood(w, colour, c);
  const KtShaderGlobals *g = KiShaderGetGlobals();
  KtReplFilterState st{};
  const Mapped m = map(L, &st, (g ? g->s : 0.0f) * L.inverse_size, (g ? g->t : 0.0f) * L.inverse_size);
  // Written so that a NaN position lies in the groove.
  if (!(m.u >= L.gs && m.u <= 1 - L.gs && m.v >= L.gt && m.v <= 1 - L.gt)) {
    std::copy(w->groove_colour, w->groove_colour + 3, colour);
    return KI_STATUS_OK;
  }
  wood_at(w, sti_2_trunk(w, KtNat32(m.n), m.u, m.v, L.l, L.w), colour);
  scale(colour, factor_of(w, m.n));
  return KI_STATUS_OK;
}

KtStatus kv_si_wrp_wood_sample_area(const void *instance, KtFloat *colour, const KtPatternSampleContext *c) noexcept {
  const W *w = static_cast<const W *>(instance);
  Layout L;
  if (!ready(w) || !layout_of(w, &L)) return plain_wood(w, colour, c);
  KtReplFilterState st{};
  const KtReplWord *r = st.w;
  if (kv_si_repl_filter(L.part, &st) != 0 || r[KI_REPL_CORNER_COUNT].i <= 0)
    return kv_si_wrp_wood_sample_point(instance, colour, c);
  const KtFloat coverage = r[KI_REPL_JOINT_COVERAGE].f, weight = r[KI_REPL_ATTENUATION].f;
  const KtFloat *groove = w->groove_colour;
  if (coverage == 1.0f) {
    std::copy(groove, groove + 3, colour);
    return KI_STATUS_OK;
  }
  const auto factor = [&](KtInt32 n) {
    return w->mean_plank_factor + (factor_of(w, n) - w->mean_plank_factor) * weight;
  };
  const KtInt32 n = r[KI_REPL_PLANK].i;
  const KtFloat phi = r[KI_REPL_OUTSIDE].f;
  if (phi >= 0.001f) {
    const KtFloat e[3] = {r[KI_REPL_SIZE_ALONG].f * L.l, r[KI_REPL_SIZE_ACROSS].f * L.w, 0.0f};
    const Trunk t = sti_2_trunk(w, KtNat32(n), r[KI_REPL_ALONG].f, r[KI_REPL_ACROSS].f, L.l, L.w);
    kv_si_wood_xyz_cube(w, t.p, e, colour);
    scale(colour, factor(n));
    if (phi > 0.001f) {
      KtFloat s = r[KI_REPL_CENTRE_S].f, tt = r[KI_REPL_CENTRE_T].f;
      const KtFloat ds = std::min(L.l, 0.5f * r[KI_REPL_SIZE_S].f), dt = std::min(L.w, 0.5f * r[KI_REPL_SIZE_T].f);
      switch (r[KI_REPL_SIDE].i) {
        case 1: s += ds; break;
        case 2: s -= ds; break;
        case 3: tt += dt; break;
        case 4: tt -= dt; break;
        default: break;
      }
      KtReplFilterState other{};
      const Mapped m = map(L, &other, s, tt);
      KtFloat next[3];
      kv_si_wood_xyz_cube(w, sti_2_trunk(w, KtNat32(m.n), m.u, m.v, L.l, L.w).p, e, next);
      scale(next, factor(m.n));
      for (int i = 0; i < 3; ++i) colour[i] += (next[i] - colour[i]) * phi;
    }
  } else {
    const KtInt32 count = std::min<KtInt32>(r[KI_REPL_CORNER_COUNT].i, 20);
    KtFloat points[20][3];
    KtFloat ulo = r[KI_REPL_CORNERS_ALONG].f, uhi = ulo, vlo = r[KI_REPL_CORNERS_ACROSS].f, vhi = vlo;
    for (KtInt32 i = 0; i < count; ++i) {
      const KtFloat u = r[KI_REPL_CORNERS_ALONG + i].f, v = r[KI_REPL_CORNERS_ACROSS + i].f;
      ulo = std::min(ulo, u), uhi = std::max(uhi, u), vlo = std::min(vlo, v), vhi = std::max(vhi, v);
      const Trunk t = sti_2_trunk(w, KtNat32(n), u, v, L.l, L.w);
      std::copy(t.p, t.p + 3, points[i]);
    }
    kv_si_wood_footprint_colour_over(w, points[0], KtNat32(count), std::max(uhi - ulo, vhi - vlo), colour);
    scale(colour, factor(n));
  }
  if (coverage > 0.0f)
    for (int i = 0; i < 3; ++i) colour[i] = groove[i] + (colour[i] - groove[i]) * (1.0f - coverage);
  return KI_STATUS_OK;
}

}  // namespace

const KvSiPatternMethods kv_si_wrapped_wood_methods = {
    kv_si_wood_create,    kv_si_wood_destroy,  kv_si_wood_copy,         kv_si_wrp_wood_reset,
    kv_si_wood_get_arg,   kv_si_wood_set_arg,  kv_si_wrp_wood_sample_point, kv_si_wrp_wood_sample_area,
};

KvSiWoodTrunk kv_si_wrp_wood_trunk(const void *wood, KtNat32 n, KtFloat u, KtFloat v, KtFloat length,
                                   KtFloat width) noexcept {
  return sti_2_trunk(static_cast<const W *>(wood), n, u, v, length, width);
}
