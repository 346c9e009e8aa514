/*
** The general-transform part of the 2D texture spaces (kind 5): (s, t)
** taken back through the inverse of a placement transform reduced to the
** plane. Placements without rotation or shear take the scale-and-translate
** path; the others map dPds and dPdt through the surface frame, with the
** calling thread's cache keeping the last polygon's matrices.
**
** The part is read by every shading thread; what a transform writes is
** the thread's own cache (by the part's process-wide slot and generation)
** and its shader globals.
*/
#include <cmath>
#include <cstring>

#include "kishader/shading_private.h"
#include "kishader/texture/space2d_private.h"
#include "ki/matrix.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

using M = KtDouble[16];

// Matrices are row-major and points are row vectors: row r, column c is element 4r + c, so the
// translation sits in elements 12 and 13.
double at(const M m, int r, int c) noexcept { return m[4 * r + c]; }

void row_times(const KtFloat v[3], const M m, KtDouble out[3]) noexcept {  // v as a row, upper-left 3 x 3
  for (int c = 0; c < 3; ++c) out[c] = v[0] * at(m, 0, c) + v[1] * at(m, 1, c) + v[2] * at(m, 2, c);
}

// 1 / m where x * (1 / m) is x / m for every x: m a power of two whose
// reciprocal is a normal number (the same exact value, rounded once); else 0.
double exact_reciprocal(double m) noexcept {
  // frexp returns a mantissa of size 0.5 exactly for powers of two: 4 gives 0.5 and e = 3, so the
  // result is 0.25; 3 gives 0.75 and zero gives 0, so both yield 0. The bounds on e keep the
  // reciprocal a normal number.
  int e = 0;
  if (!std::isfinite(m) || std::fabs(std::frexp(m, &e)) != 0.5 || e < -1020 || e > 1020) return 0.0;
  return 1.0 / m;
}

void destroy_transforms(KtTransformLayout2D *p) noexcept {
  if (p->placement) KiTransformDestroy(p->placement);
  if (p->inverse) KiTransformDestroy(p->inverse);
  p->placement = p->inverse = nullptr;
}

}  // namespace

// A new part has kind 0 and no map, so kv_si_tf2d_matrix refuses it until the kind is set and a
// reset has succeeded. The slot is taken after the memset, which would otherwise wipe the
// generation stored with it.
KtTransformLayout2D *kv_si_tf2d_create() noexcept {
  auto *p = static_cast<KtTransformLayout2D *>(KiAllocate(sizeof(KtTransformLayout2D)));
  if (!p) return nullptr;
  std::memset(p, 0, sizeof *p);
  if ((p->cache_slot = kv_si_tf2d_slot_acquire(&p->generation)) == KV_SI_NO_TF2D_CACHE) {
    KiDeallocate(p);
    return nullptr;
  }
  return p;
}

KtTransformLayout2D *kv_si_tf2d_copy(const KtTransformLayout2D *part) noexcept {
  if (!part) return nullptr;
  KtTransformLayout2D *p = kv_si_tf2d_create();
  if (!p) return nullptr;
  // The assignment below overwrites the new part's slot and generation with the source's. Without
  // saving them, two parts would use, and later release, one slot.
  const KtNat32 slot = p->cache_slot, generation = p->generation;
  *p = *part;
  p->cache_slot = slot, p->generation = generation;
  // After the assignment both pointers still belong to the source; each is replaced here before
  // the failure path can destroy them.
  p->placement = part->placement ? KiTransformCopy(part->placement) : nullptr;
  p->inverse = part->inverse ? KiTransformCopy(part->inverse) : nullptr;
  if ((part->placement && !p->placement) || (part->inverse && !p->inverse)) {
    kv_si_tf2d_destroy(p);
    return nullptr;
  }
  return p;
}

KtStatus kv_si_tf2d_destroy(KtTransformLayout2D *part) noexcept {
  if (!part) return KI_STATUS_OK;
  kv_si_tf2d_slot_release(part->cache_slot);
  destroy_transforms(part);  // a copy may hold transforms before its kind is 5
  KiDeallocate(part);
  return KI_STATUS_OK;
}

KtStatus kv_si_tf2d_set_arg(KtTransformLayout2D *part, KtNat32 id, const KtData *value) noexcept {
  if (!part) return kKvSiSpaceRefused;
  if (id == 1) {
    if (value->value.n32 != KI_TEXTURE_SPACE_2D_TRANSFORM) return kKvSiSpaceNotMine;
    part->kind = KI_TEXTURE_SPACE_2D_TRANSFORM;
    return KI_STATUS_OK;
  }
  if (id != 12) return kKvSiSpaceNotMine;
  if (value->type != KI_TYPE_POINTER) return kKvSiSpaceRefused;
  // The new placement is copied before the old one is destroyed, so a failed copy changes nothing
  // and a caller may pass the part's own placement. A null pointer clears it, and the next reset
  // then builds an identity.
  KtTransform copy = value->value.ptr ? KiTransformCopy(static_cast<KtTransform>(value->value.ptr)) : nullptr;
  if (value->value.ptr && !copy) return KI_STATUS_NO_MEMORY;
  destroy_transforms(part);
  part->placement = copy;
  part->map = nullptr;  // usable again after the next reset
  return KI_STATUS_OK;
}

KtStatus kv_si_tf2d_get_arg(const KtTransformLayout2D *part, KtNat32 id, KtData *value) noexcept {
  if (!part) return kKvSiSpaceRefused;
  if (id == 1) {
    *value = kv_cell_enum(part->kind);
    return KI_STATUS_OK;
  }
  if (id != 12) return kKvSiSpaceNotMine;
  *value = kv_cell_pointer(KI_TYPE_POINTER, part->placement ? KiTransformCopy(part->placement) : nullptr);
  return KI_STATUS_OK;
}

KtStatus kv_si_tf2d_reset(KtTransformLayout2D *part) noexcept {
  if (!part) return kKvSiSpaceRefused;
  if (part->kind != KI_TEXTURE_SPACE_2D_TRANSFORM) return KI_STATUS_OK;
  if (part->inverse) KiTransformDestroy(part->inverse), part->inverse = nullptr;
  // The map doubles as the sign that the part is ready. Cleared here and set last, it makes
  // kv_si_tf2d_matrix refuse the part after any early return below.
  part->map = nullptr;
  KtMatrix r;
  KiMatrixSetIdentity(r);
  if (!part->placement) {
    part->placement = KiTransformCreate();
    part->inverse = KiTransformCreate();
    if (!part->placement || !part->inverse) return KI_STATUS_NO_MEMORY;
  } else {
    KtMatrix m;
    if (KtStatus s = KiTransformGetMatrix(part->placement, m)) return s;
    // With the z row and column left as identity, the determinant is that of the 2 x 2 part:
    // scales of 2 and 4 give 8, whatever the placement did with z.
    r[0] = m[0], r[1] = m[1], r[4] = m[4], r[5] = m[5], r[12] = m[12], r[13] = m[13];  // the plane's part
    if (KiMatrixDeterminant(r) == 0.0) return kKvSiSpaceSingular;
    // Both transforms are finished before the old placement is let go, so a failure here keeps it
    // for another reset.
    KtTransform reduced = KiTransformDefine(r), inverse = KiTransformDefine(r);
    if (!reduced || !inverse || KI_FAILED(KiTransformInvert(inverse))) {
      if (reduced) KiTransformDestroy(reduced);
      if (inverse) KiTransformDestroy(inverse);
      return KI_STATUS_NO_MEMORY;
    }
    KiTransformDestroy(part->placement);
    part->placement = reduced, part->inverse = inverse;
  }
  KtMatrix i;
  if (KtStatus st = KiTransformGetMatrix(part->inverse, i)) return st;
  const KtDouble plane[6] = {i[0], i[1], i[4], i[5], i[12], i[13]};  // read per point without a call
  std::memcpy(part->plane, plane, sizeof plane);
  part->exact_reciprocal[0] = exact_reciprocal(plane[0]), part->exact_reciprocal[1] = exact_reciprocal(plane[3]);
  // A negative determinant means the placement swaps handedness: scales of -1 and 1 give -1, while
  // -1 and -1 give 1, a half turn.
  part->mirrored = r[0] * r[5] - r[1] * r[4] < 0 ? 1 : 0;
  part->map = r[4] == 0.0 && r[1] == 0.0 ? kv_si_tf2d_tfm_scale_and_translate : kv_si_tf2d_tfm_general_transform;
  return KI_STATUS_OK;
}

KtStatus kv_si_tf2d_matrix(const KtTransformLayout2D *part, void *, KtFloat *s, KtFloat *t, KtInt32 *element,
                           KtFloat *ds, KtFloat *dt, KtFloat *dPds, KtFloat *dPdt) noexcept {
  if (!part) return kKvSiSpaceMissing;
  if (!part->map || !part->inverse || !s || !t) return kKvSiSpaceRefused;
  if (element) *element = 0;
  if (kv_si_tf2d_plain(part)) {
    kv_si_tf2d_scale_translate(part, s, t, ds, dt);
    return KI_STATUS_OK;
  }
  const bool fast = part->map == kv_si_tf2d_tfm_scale_and_translate;
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = c ? c->current_block : nullptr;
  if (!g) return kKvSiSpaceRefused;
  KtTransformCache2D *cache = nullptr;
  if (!fast && !(cache = kv_si_thread_tf2d_cache(&c->thread, part->cache_slot, part->generation)))
    return KI_STATUS_NO_MEMORY;
  const KtStatus status = part->map(part, cache, g, s, t, ds, dt, dPds, dPdt);
  // The flip has to follow the map: the general transform reads texture_orientation to choose the
  // side of its normal.
  if (part->mirrored) g->texture_orientation ^= 1u;
  return status;
}

KtStatus kv_si_tf2d_filter(KtTransformLayout2D *, void *) noexcept { return KI_STATUS_OK; }

KtStatus kv_si_tf2d_tfm_scale_and_translate(const KtTransformLayout2D *part, KtTransformCache2D *, KtShaderGlobals *,
                                            KtFloat *s, KtFloat *t, KtFloat *ds, KtFloat *dt, KtFloat *,
                                            KtFloat *) noexcept {
  kv_si_tf2d_scale_translate(part, s, t, ds, dt);
  return KI_STATUS_OK;
}

KtStatus kv_si_tf2d_tfm_general_transform(const KtTransformLayout2D *part, KtTransformCache2D *cache,
                                          KtShaderGlobals *g, KtFloat *s, KtFloat *t, KtFloat *ds, KtFloat *dt,
                                          KtFloat *dPds, KtFloat *dPdt) noexcept {
  if (!s || !t) return kKvSiSpaceRefused;
  // (s, t, 0) through the inverse, an affine map of the plane.
  const KtDouble *plane = part->plane, u0 = *s, v0 = *t;
  *s = KtFloat(u0 * plane[0] + v0 * plane[2] + plane[4]);
  *t = KtFloat(u0 * plane[1] + v0 * plane[3] + plane[5]);
  // Without both vectors there is no surface frame to map through, so the lengths are zeroed
  // rather than left at values that belong to the old s, t.
  if (!dPds || !dPdt) {
    if (ds && dt) *ds = *dt = 0;
    return KI_STATUS_OK;
  }
  const bool both = ds && dt;
  // A hit needs the same polygon and bitwise equal vectors; ds and dt may differ, as the ratios
  // rescale them. If the stored call took ds from 0.5 to 1.5, the ratio is 3 and a later ds of 0.2
  // becomes 0.6.
  if (cache->stamp == g->poly && std::memcmp(cache->input, dPds, 12) == 0 &&
      std::memcmp(cache->input + 3, dPdt, 12) == 0) {
    std::memcpy(dPds, cache->output, 12);
    std::memcpy(dPdt, cache->output + 3, 12);
    if (both) *ds = KtFloat(*ds * cache->ratios[0]), *dt = KtFloat(*dt * cache->ratios[1]);
    return KI_STATUS_OK;
  }
  KtFloat given[6];
  std::memcpy(given, dPds, 12);
  std::memcpy(given + 3, dPdt, 12);
  // The surface frame: rows dPds, dPdt and their normal on the globals' side.
  M &f = cache->frame;
  KiMatrixSetIdentity(f);
  const KtFloat *a = g->texture_orientation ? dPdt : dPds, *b = g->texture_orientation ? dPds : dPdt;
  for (int k = 0; k < 3; ++k) f[k] = dPds[k], f[4 + k] = dPdt[k];
  f[8] = a[1] * b[2] - a[2] * b[1], f[9] = a[2] * b[0] - a[0] * b[2], f[10] = a[0] * b[1] - a[1] * b[0];
  M &v = cache->vector_map;
  // The identity stays in place when dPds and dPdt are parallel or zero and the frame has no
  // inverse; the vectors then keep their directions.
  KiMatrixSetIdentity(v);
  if (const KtDouble det = KiMatrixDeterminant(f); det != 0.0 && !KI_FAILED(KiMatrixInverse(f, det, cache->inverse))) {
    KtMatrix tm, b_m, bt;
    KiTransformGetMatrix(part->inverse, tm);
    KtDouble comp[16];
    if (KiTransformGetComponents(part->inverse, comp) == 0) {
      KtMatrix d;
      KiMatrixSetIdentity(d);
      // Points and derivatives scale oppositely. If the inverse halves s, comp[0] is 0.5 and this
      // factor is 4; times the 0.5 in tm that makes 2, so dPds doubles while s halves.
      d[0] = 1 / (comp[0] * comp[0]), d[5] = 1 / (comp[1] * comp[1]);
      KiMatrixMultiply(b_m, cache->inverse, d);
    } else {
      std::memcpy(b_m, cache->inverse, sizeof b_m);
    }
    KiMatrixMultiply(bt, b_m, tm);
    // For a row vector the product reads from the left: into frame coordinates, through the
    // inverse placement, back to space. Another order would apply the plane's map to the wrong
    // axes.
    KiMatrixMultiply(v, bt, f);
  }
  KtFloat vs[3], vt[3];
  // With ds and dt the vectors are real steps, ds * dPds, so that the mapped length becomes the
  // new ds and the unit direction the new dPds.
  for (int k = 0; k < 3; ++k) vs[k] = both ? *ds * dPds[k] : dPds[k], vt[k] = both ? *dt * dPdt[k] : dPdt[k];
  KtDouble ms[3], mt[3];
  row_times(vs, v, ms);
  row_times(vt, v, mt);
  if (both) {
    const double ls = std::sqrt(ms[0] * ms[0] + ms[1] * ms[1] + ms[2] * ms[2]),
                 lt = std::sqrt(mt[0] * mt[0] + mt[1] * mt[1] + mt[2] * mt[2]);
    // The ratios must be taken while *ds and *dt still hold the incoming lengths.
    cache->ratios[0] = ls / *ds, cache->ratios[1] = lt / *dt;
    for (int k = 0; k < 3; ++k) ms[k] /= ls, mt[k] /= lt;
    *ds = KtFloat(ls), *dt = KtFloat(lt);
  } else {
    cache->ratios[0] = cache->ratios[1] = 1.0;
  }
  for (int k = 0; k < 3; ++k) dPds[k] = KtFloat(ms[k]), dPdt[k] = KtFloat(mt[k]);
  cache->stamp = g->poly;
  std::memcpy(cache->input, given, sizeof given);
  std::memcpy(cache->output, dPds, 12);
  std::memcpy(cache->output + 3, dPdt, 12);
  return KI_STATUS_OK;
}
