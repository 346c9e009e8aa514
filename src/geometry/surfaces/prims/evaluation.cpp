/*
** Surface evaluation. The primitive family checks the pair against the
** primitive's parameter box and calls the class slot, in the class's own
** coordinates. The surface family works on an evaluated surface and, where
** a normal or derivative vanishes (poles, apexes, collapsed edges), takes
** the average over a window of neighbours that grows by 1% of the box a
** side each pass, clipped to the box.
**
** Every pass count is bounded: a search stops after the pass whose window
** covers the box, or after the hundredth (the default box of +-1e20 is
** never covered); the normal made from derivatives stops after five. A
** search that finds nothing answers 0x40000022 (a normal then reads
** (0, 0, 1)). A normal whose length is not a number is a failure
** (0x40000022), not a valid normal. Working values live in the caller's
** storage: these run on faceting workers at once.
*/
#include <cmath>

#include "geometry/common/tolerance.h"
#include "geometry/surfaces/surfaces_private.h"

namespace {

constexpr KtDouble kDegenerate = 1e-10;     // a shorter vector is degenerate
constexpr KtDouble kWindowStep = 0.01;      // of the box's width, a side per pass
constexpr int kMaxPasses = 100;
constexpr int kMaxNormalFromDerivsPasses = 5;

using Vec = KtDouble[3];

KtDouble length(const KtDouble v[3]) noexcept { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
void cross(const KtDouble a[3], const KtDouble b[3], KtDouble out[3]) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
void set(KtDouble v[3], KtDouble x, KtDouble y, KtDouble z) noexcept { v[0] = x, v[1] = y, v[2] = z; }
void add(KtDouble v[3], const KtDouble w[3], KtDouble scale = 1.0) noexcept {
  for (int i = 0; i < 3; ++i) v[i] += scale * w[i];
}
void scale(KtDouble v[3], KtDouble s) noexcept {
  for (int i = 0; i < 3; ++i) v[i] *= s;
}
bool degenerate(const KtDouble v[3]) noexcept { return length(v) < kDegenerate; }  // false for NaN

// Small components to zero, then unit length times the sign.
void finish_normal(KtDouble n[3], KtDouble sign) noexcept {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(n[i]) < kDegenerate) n[i] = 0.0;
  scale(n, sign / length(n));
}

KtStatus give_up(KtDouble n[3]) noexcept {
  set(n, 0.0, 0.0, 1.0);
  return KI_STATUS_ERROR_INVALID;
}

// The growing window around a pair. `corner(uv)` evaluates one corner
// (non-zero: failed), `settled()` tells after a pass whether the result is
// no longer degenerate, `begin()` clears the pass's sums.
template <class Begin, class Corner, class Settled>
KtStatus search(const KtDouble uv[2], const KtDouble *box, int max_passes, Begin begin, Corner corner,
                Settled settled) noexcept {
  const bool given = box != nullptr;
  if (!given) box = kKvSfDefaultBox;
  const KtDouble du = given ? kWindowStep * (box[1] - box[0]) : kWindowStep;
  const KtDouble dv = given ? kWindowStep * (box[3] - box[2]) : kWindowStep;
  KtDouble u0 = uv[0], u1 = uv[0], v0 = uv[1], v1 = uv[1];
  for (int pass = 0; pass < max_passes; ++pass) {
    u0 = std::fmax(box[0], u0 - du), u1 = std::fmin(box[1], u1 + du);
    v0 = std::fmax(box[2], v0 - dv), v1 = std::fmin(box[3], v1 + dv);
    const KtDouble corners[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    begin();
    int failed = 0;
    for (const auto &c : corners) failed += corner(c) != KI_STATUS_OK;
    if (failed == 4) return KI_STATUS_ERROR_INVALID;
    if (settled()) return KI_STATUS_OK;
    if (u0 <= box[0] && u1 >= box[1] && v0 <= box[2] && v1 >= box[3]) break;  // nothing more to see
  }
  return KI_STATUS_ERROR_INVALID;
}

// Checks the pair against the primitive's box, then calls the slot.
template <class Call>
KtStatus on_primitive(KtPrim p, const KtDouble uv[2], Call call) noexcept {
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtDouble box[4];
  KtStatus status = KvQuerySurfacePrimitive(p, &c, &data, box);
  if (status == KI_STATUS_OK) {
    if (!uv || !kv_tolerance::in_range(uv[0], box[0], box[1]) || !kv_tolerance::in_range(uv[1], box[2], box[3]))
      status = KI_STATUS_ERROR_BAD_ARGUMENT;
    else
      status = call(c->calls, data);
  }
  return kv_surf_set_status(status);
}

}  // namespace

// ---- the primitive family ----

KtStatus KiPrimitiveSurfacePoint(KtPrim p, const KtDouble uv[2], KtDouble point[3]) noexcept {
  return on_primitive(p, uv, [&](const KvSfClassCalls &k, void *d) {
    return k.point ? k.point(d, uv, point) : KI_STATUS_ERROR_BAD_ARGUMENT;
  });
}

KtStatus KiPrimitiveSurfaceNormal(KtPrim p, const KtDouble uv[2], KtDouble normal[3]) noexcept {
  return on_primitive(p, uv, [&](const KvSfClassCalls &k, void *d) {
    return k.normal ? k.normal(d, uv, normal) : KI_STATUS_ERROR_BAD_ARGUMENT;
  });
}

KtStatus KiPrimitiveSurfaceDerivs1(KtPrim p, const KtDouble uv[2], KtDouble point[3], KtDouble du[3],
                                   KtDouble dv[3]) noexcept {
  return on_primitive(p, uv, [&](const KvSfClassCalls &k, void *d) {
    return k.derivs1 ? k.derivs1(d, uv, point, du, dv) : KI_STATUS_ERROR_BAD_ARGUMENT;
  });
}

KtStatus KiPrimitiveSurfaceDerivs2(KtPrim p, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                                   KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]) noexcept {
  return on_primitive(p, uv, [&](const KvSfClassCalls &k, void *d) {
    return k.derivs2 ? k.derivs2(d, uv, point, du, dv, duu, duv, dvv) : KI_STATUS_ERROR_BAD_ARGUMENT;
  });
}

// ---- the surface family ----

KtStatus KiSurfaceGetNormal(KtSurface *s, const KtDouble uv[2], const KtDouble box[4], KtDouble normal[3]) noexcept {
  if (!s || !uv || !normal) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus status = s->ops->normal(s, uv, normal)) return status;
  const KtDouble sign = kv_sf_normal_sign(s->flags, false);
  const KtDouble l = length(normal);
  if (std::isnan(l)) return give_up(normal);
  if (l >= kDegenerate) {
    scale(normal, sign);
    return KI_STATUS_OK;
  }
  Vec sum, n;
  const KtStatus status = search(
      uv, box, kMaxPasses, [&] { set(sum, 0, 0, 0); },
      [&](const KtDouble c[2]) {
        const KtStatus st = s->ops->normal(s, c, n);
        if (st == KI_STATUS_OK) add(sum, n);
        return st;
      },
      [&] { return length(sum) >= kDegenerate; });
  if (status != KI_STATUS_OK || std::isnan(length(sum))) return give_up(normal);
  finish_normal(sum, sign);
  set(normal, sum[0], sum[1], sum[2]);
  return KI_STATUS_OK;
}

KtStatus KiSurfaceGetNormalFromDerivs(KtSurface *s, const KtDouble uv[2], const KtDouble box[4], const KtDouble du[3],
                                      const KtDouble dv[3], KtDouble normal[3]) noexcept {
  if (!s || !uv || !du || !dv || !normal) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtDouble sign = kv_sf_normal_sign(s->flags, true);
  Vec n;
  cross(du, dv, n);
  const KtDouble l = length(n);
  if (std::isnan(l)) return give_up(normal);
  if (l >= kDegenerate) {
    scale(n, sign / l);
    set(normal, n[0], n[1], n[2]);
    return KI_STATUS_OK;
  }
  if (s->flags & KI_SURFACE_HAS_NORMAL) return KiSurfaceGetNormal(s, uv, box, normal);
  Vec sum, p, cu, cv;
  const KtStatus status = search(
      uv, box, kMaxNormalFromDerivsPasses, [&] { set(sum, 0, 0, 0); },
      [&](const KtDouble c[2]) {
        const KtStatus st = s->ops->derivs1(s, c, p, cu, cv);
        if (st != KI_STATUS_OK) return st;
        cross(cu, cv, n);
        const KtDouble cl = length(n);
        if (cl >= kDegenerate) add(sum, n, 1.0 / cl);
        return st;
      },
      [&] { return length(sum) >= kDegenerate; });
  if (status != KI_STATUS_OK || std::isnan(length(sum))) return give_up(normal);
  finish_normal(sum, sign);
  set(normal, sum[0], sum[1], sum[2]);
  return KI_STATUS_OK;
}

KtStatus KiSurfaceCalculateNormal(KtSurface *s, const KtDouble uv[2], const KtDouble box[4],
                                  KtDouble normal[3]) noexcept {
  if (!s || !uv || !normal) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (s->flags & KI_SURFACE_HAS_NORMAL) return KiSurfaceGetNormal(s, uv, box, normal);
  if (!(s->flags & KI_SURFACE_HAS_DERIVS1)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Vec p, du, dv;
  if (KtStatus status = s->ops->derivs1(s, uv, p, du, dv)) return status;
  return KiSurfaceGetNormalFromDerivs(s, uv, box, du, dv, normal);
}

namespace {

// One first derivative under repair, with the second derivative that
// follows it (null for the first-order form).
struct Repair {
  KtDouble *first;
  KtDouble *second;
  bool active;
  int count = 0;
};

// The shared repair of degenerate first derivatives: `eval(uv, outs)`
// fills a corner's point, d/du, d/dv (and the second derivatives when
// asked); duv, when given, follows each degenerate first derivative.
template <class Eval>
KtStatus repair(const KtDouble uv[2], const KtDouble *box, Repair (&r)[2], KtDouble *duv, Eval eval) noexcept {
  Vec cp, c1[2], c2[2], cuv;
  return search(
      uv, box, kMaxPasses,
      [&] {
        for (Repair &x : r)
          if (x.active) {
            set(x.first, 0, 0, 0);
            if (x.second) set(x.second, 0, 0, 0);
            x.count = 0;
          }
        if (duv) set(duv, 0, 0, 0);
      },
      [&](const KtDouble c[2]) {
        const KtStatus st = eval(c, cp, c1[0], c1[1], c2[0], cuv, c2[1]);
        if (st != KI_STATUS_OK) return st;
        for (int i = 0; i < 2; ++i) {
          if (!r[i].active || degenerate(c1[i])) continue;
          add(r[i].first, c1[i]);
          if (r[i].second) add(r[i].second, c2[i]);
          if (duv) add(duv, cuv);
          ++r[i].count;
        }
        return st;
      },
      [&] {
        bool done = true;
        for (Repair &x : r) {
          if (!x.active) continue;
          if (x.count == 0) {
            done = false;
            continue;
          }
          scale(x.first, 1.0 / x.count);
          if (x.second) scale(x.second, 1.0 / x.count);
          if (duv) scale(duv, 1.0 / x.count);
          if (degenerate(x.first)) done = false;
        }
        return done;
      });
}

}  // namespace

KtStatus KiSurfaceGetNonZeroDerivatives(KtSurface *s, const KtDouble uv[2], const KtDouble box[4], KtDouble point[3],
                                        KtDouble du[3], KtDouble dv[3]) noexcept {
  if (!s || !uv || !point || !du || !dv) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus status = s->ops->derivs1(s, uv, point, du, dv)) return status;
  Repair r[2] = {{du, nullptr, degenerate(du)}, {dv, nullptr, degenerate(dv)}};
  if (!r[0].active && !r[1].active) return KI_STATUS_OK;
  return repair(uv, box, r, nullptr,
                [&](const KtDouble c[2], KtDouble *p, KtDouble *cu, KtDouble *cv, KtDouble *, KtDouble *, KtDouble *) {
                  return s->ops->derivs1(s, c, p, cu, cv);
                });
}

KtStatus KiSurfaceGetNonZeroDerivatives2(KtSurface *s, const KtDouble uv[2], const KtDouble box[4], KtDouble point[3],
                                         KtDouble du[3], KtDouble dv[3], KtDouble duu[3], KtDouble duv[3],
                                         KtDouble dvv[3]) noexcept {
  if (!s || !uv || !point || !du || !dv || !duu || !duv || !dvv) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus status = s->ops->derivs2(s, uv, point, du, dv, duu, duv, dvv)) return status;
  Repair r[2] = {{du, duu, degenerate(du)}, {dv, dvv, degenerate(dv)}};
  if (!r[0].active && !r[1].active) return KI_STATUS_OK;
  return repair(uv, box, r, duv, [&](const KtDouble c[2], KtDouble *p, KtDouble *cu, KtDouble *cv, KtDouble *cuu,
                                     KtDouble *cuv, KtDouble *cvv) {
    return s->ops->derivs2(s, c, p, cu, cv, cuu, cuv, cvv);
  });
}
