/*
** Two polygons intersected: the line of their planes, the crossings of
** each polygon's loops with the other's plane, merged codes reduced,
** segments classified, and the pieces inside both chained and handed to
** edge insertion. Two primitives: every polygon pair whose loop boxes
** meet, found through a grid of the boxes (the pairs are then taken in
** polygon ring order), with the interrupt checked every N pairs.
**
** Coplanar pairs and boundary pieces lying on the other plane are cut in
** through the d0 quad (coplanar.cpp) when KI_CONTROL_GEOMOPS_COPLANAR_FLAGS asks for it.
*/
#include <algorithm>
#include <cmath>

#include "geometry/geomops/intersect/intersect_private.h"

namespace {

// One code for a crossing that holds several; false when it holds too many.
bool reduce(KtIsectCrossing *list, bool first) noexcept {
  for (KtIsectCrossing *c = list; c; c = c->next) {
    const KtNat32 n = c->count & 0xFF;
    if (n > 1) {
      const KtNat8 c0 = c->code, c1 = c->extra[0];
      KtNat8 r;
      if (n == 2) {
        if (c0 < 5) {
          r = c1 > 4 ? 10 : first ? 1 : 2;
        } else if (c1 > 4) {
          const bool pair = (c0 == 5 && c1 == 8) || (c0 == 8 && c1 == 5) || (c0 == 6 && c1 == 7) || (c0 == 7 && c1 == 6);
          if (c0 == 9 || c1 == 9 || !c->identity) r = 9;
          else r = pair ? (first ? 7 : 8) : 10;
        } else {
          r = 10;
        }
      } else if (n == 3) {
        const KtNat8 c2 = c->extra[1];
        const bool nine = c0 == 9 || c1 == 9 || c2 == 9, low = c0 < 5 || c1 < 5 || c2 < 5;
        r = !nine && low ? 10 : 9;
      } else if (n == 4) {
        r = 9;
      } else {
        return false;
      }
      c->code = r, c->count = 1, c->identity = nullptr;
    }
    if (c->vertex) c->identity = nullptr;
  }
  return true;
}

bool touches_only(const KtIsectCrossing *list) noexcept {
  for (const KtIsectCrossing *c = list; c; c = c->next)
    if (!c->vertex || (c->code != 0 && c->code != 3)) return false;
  return true;
}

void take(KtPointOnLine *p, const KtIsectCrossing *c, int side) noexcept {
  std::copy(c->point, c->point + 3, p->point);
  p->t = c->t;
  p->vertex[side] = c->vertex, p->edge[side] = c->identity;
}

void mean(KtPointOnLine *p, const KtIsectCrossing *a, const KtIsectCrossing *b) noexcept {
  for (int i = 0; i < 3; ++i) p->point[i] = (a->point[i] + b->point[i]) / 2;
  p->t = (a->t + b->t) / 2;
  p->vertex[0] = a->vertex, p->edge[0] = a->identity;
  p->vertex[1] = b->vertex, p->edge[1] = b->identity;
}

// The pieces inside both lists; false without memory (the chain released).
bool overlap(const KtIsectCrossing *l1, const KtIsectCrossing *l2, KtPointOnLine **chain) noexcept {
  const KtFloat eps = kv_go_isect()->eps;
  const KtGeopsVars *v = kv_go_vars();
  const KtFloat k = v ? v->snap_fraction : 0.005f;
  KtPointOnLine *last_start = nullptr, *last_end = nullptr;
  for (const KtIsectCrossing *a = l1; a; a = a->next) {
    if (a->count != kKvGoInside || !a->next) continue;
    for (const KtIsectCrossing *b = l2; b; b = b->next) {
      if (b->count != kKvGoInside || !b->next) continue;
      if (b->t > a->next->t - eps || b->next->t < a->t + eps) continue;
      KtPointOnLine *s = kv_go_point_new(), *e = s ? kv_go_point_new() : nullptr;
      if (!e) {
        if (s) kv_go_points_release(s);
        kv_go_points_release(*chain);
        *chain = nullptr;
        kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
        return false;
      }
      s->klass = kKvGoInside, e->klass = kKvGoOutside;
      if (std::fabs(a->t - b->t) <= eps) mean(s, a, b);
      else if (a->t > b->t) take(s, a, 0);
      else take(s, b, 1);
      const KtIsectCrossing *an = a->next, *bn = b->next;
      if (std::fabs(an->t - bn->t) <= eps) mean(e, an, bn);
      else if (an->t < bn->t) take(e, an, 0);
      else take(e, bn, 1);
      s->next = e;
      if (last_end && s->t == last_end->t) {
        const KtFloat now = e->t - s->t, before = last_end->t - last_start->t;
        if (k * now > before) {  // the short piece before goes into this one
          KtPointOnLine *keep_next = last_start->next;
          *last_start = *s;
          last_start->next = keep_next;
          *last_end = *e;
          last_end->next = nullptr;
          s->next = nullptr;
          kv_go_points_release(s);
          continue;
        }
        if (k * before > now) {
          s->next = nullptr;
          kv_go_points_release(s);
          continue;
        }
        last_end->klass = kKvGoInside;  // a joint
        last_end->next = e;
        s->next = nullptr;
        kv_go_points_release(s);
        last_end = e;
        continue;
      }
      if (last_end) last_end->next = s;
      else *chain = s;
      last_start = s, last_end = e;
    }
  }
  return true;
}

bool boxes_meet(const KtFloat a[6], const KtFloat b[6]) noexcept {
  for (int i = 0; i < 3; ++i)
    if (a[2 * i] - b[2 * i + 1] > 1e-6f || b[2 * i] - a[2 * i + 1] > 1e-6f) return false;
  return true;
}

// Polygon boxes binned in a uniform grid over x and y, so a box finds the
// boxes it may meet without a pass over all of them.
class BoxGrid {
 public:
  void clear() {
    polys_.clear(), boxes_.clear(), cells_.clear(), stamp_.clear();
  }
  void add(KtPoly p, const KtFloat box[6]) {
    polys_.push_back(p);
    boxes_.insert(boxes_.end(), box, box + 6);
  }
  // A polygon added after the grid was built (a piece of one in it).
  void add_live(KtPoly p, const KtFloat box[6]) {
    add(p, box);
    stamp_.push_back(0);
    size_t c0[2], c1[2];
    range(box, c0, c1);
    for (size_t y = c0[1]; y <= c1[1]; ++y)
      for (size_t x = c0[0]; x <= c1[0]; ++x) cells_[y * side_ + x].push_back(polys_.size() - 1);
  }
  void build() {
    const size_t n = polys_.size();
    side_ = std::max<size_t>(1, size_t(std::sqrt(double(n))));
    for (int i = 0; i < 4; ++i) lo_[i] = HUGE_VALF;
    hi_[0] = hi_[1] = -HUGE_VALF;
    for (size_t k = 0; k < n; ++k)
      for (int a = 0; a < 2; ++a)
        lo_[a] = std::min(lo_[a], boxes_[6 * k + 2 * a]), hi_[a] = std::max(hi_[a], boxes_[6 * k + 2 * a + 1]);
    cells_.assign(side_ * side_, {});
    stamp_.assign(n, 0);
    for (size_t k = 0; k < n; ++k) {
      size_t c0[2], c1[2];
      range(&boxes_[6 * k], c0, c1);
      for (size_t y = c0[1]; y <= c1[1]; ++y)
        for (size_t x = c0[0]; x <= c1[0]; ++x) cells_[y * side_ + x].push_back(k);
    }
  }
  // The indices of boxes that may meet box, ascending.
  void find(const KtFloat box[6], std::vector<size_t> &out) {
    out.clear();
    if (polys_.empty()) return;
    ++now_;
    size_t c0[2], c1[2];
    range(box, c0, c1);
    for (size_t y = c0[1]; y <= c1[1]; ++y)
      for (size_t x = c0[0]; x <= c1[0]; ++x)
        for (size_t k : cells_[y * side_ + x])
          if (stamp_[k] != now_ && boxes_meet(box, &boxes_[6 * k])) stamp_[k] = now_, out.push_back(k);
    std::sort(out.begin(), out.end());
  }
  KtPoly poly(size_t k) const { return polys_[k]; }

 private:
  size_t cell(KtFloat x, int a) const {
    const KtFloat w = hi_[a] - lo_[a];
    if (!(w > 0)) return 0;
    const KtFloat f = (x - lo_[a]) / w * KtFloat(side_);
    return f <= 0 ? 0 : std::min(side_ - 1, size_t(f));
  }
  void range(const KtFloat *box, size_t c0[2], size_t c1[2]) const {
    for (int a = 0; a < 2; ++a) c0[a] = cell(box[2 * a] - 1e-6f, a), c1[a] = cell(box[2 * a + 1] + 1e-6f, a);
  }
  std::vector<KtPoly> polys_;
  std::vector<KtFloat> boxes_;
  std::vector<std::vector<size_t>> cells_;
  std::vector<KtNat32> stamp_;
  KtNat32 now_ = 0;
  size_t side_ = 1;
  KtFloat lo_[4], hi_[2];
};

}  // namespace

KtStatus go_poly_intersect_poly(KtPrim p1, KtPoly q1, const KvGoTopo &t1, KtPrim p2, KtPoly q2, const KvGoTopo &t2,
                                bool both) noexcept {
  if (q1 == q2) return KI_STATUS_OK;
  const KtFloat *n1 = t1.plane(q1), *n2 = t2.plane(q2);
  const KtFloat c[3] = {n1[1] * n2[2] - n1[2] * n2[1], n1[2] * n2[0] - n1[0] * n2[2], n1[0] * n2[1] - n1[1] * n2[0]};
  const KtFloat len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  const KtGeopsVars *v = kv_go_vars();
  if (len < 0.174f && len < (v ? v->coplanar_sine : 0.0087f)) return kv_go_coplanar(p1, q1, t1, p2, q2, t2);
  const KtFloat dir[3] = {c[0] / len, c[1] / len, c[2] / len};
  const int axis = std::fabs(c[0]) > std::fabs(c[1]) && std::fabs(c[0]) > std::fabs(c[2]) ? 0
                   : std::fabs(c[1]) > std::fabs(c[2])                                    ? 1
                                                                                          : 2;
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  KtFloat origin[3] = {0, 0, 0};
  const KtFloat det = n1[i] * n2[j] - n1[j] * n2[i];  // c[axis] up to sign
  origin[i] = (-n1[3] * n2[j] + n2[3] * n1[j]) / det;
  origin[j] = (-n2[3] * n1[i] + n1[3] * n2[i]) / det;
  KvGoIsect &s = *kv_go_isect();
  s.stores[0].clear(), s.stores[1].clear();
  KtIsectCrossing *l1 = go_poly_intersect_plane(n2, q1, t1, origin, dir, 0);
  KtIsectCrossing *l2 = l1 ? go_poly_intersect_plane(n1, q2, t2, origin, dir, 1) : nullptr;
  auto release = [&] { return go_clean_isect_ll(l1) | go_clean_isect_ll(l2); };
  // Pieces of either boundary that lie on the other plane are cut into the
  // other polygon; taken out first, as the cuts reuse the stores.
  auto imprint = [&] {
    std::vector<KvGoIsect::Piece> first, second;
    first.swap(s.stores[0]), second.swap(s.stores[1]);
    if (!first.empty()) go_process_on_on_store(first, p2, q2, t2);
    if (!second.empty()) go_process_on_on_store(second, p1, q1, t1);
  };
  if (!l1 || !l2) return release(), KI_STATUS_OK;
  if (!reduce(l1, true) || !reduce(l2, false)) return release(), kKvGoPolygonFailed;
  if (touches_only(l1) || touches_only(l2)) return release(), imprint(), KI_STATUS_OK;
  if (go_classify_left_segments(&l1) || go_classify_right_segments(&l2)) return release(), KI_STATUS_OK;
  KtPointOnLine *chain = nullptr;
  if (!overlap(l1, l2, &chain)) return release(), imprint(), KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (chain) {
    status = kv_go_add_intersect_edges(p1, q1, t1, chain, true);
    if (!status && both) status = kv_go_add_intersect_edges(p2, q2, t2, chain, false);
  }
  kv_go_points_release(chain);
  if (status) return release(), status;
  const KtStatus freed = release();
  imprint();
  return freed;
}

KtStatus go_prim_intersect_prim(KtPrim a, const KvGoTopo &ta, KtPrim b, const KvGoTopo &tb) noexcept {
  KtFloat bb[6];
  if (KiPrimitiveGetBounds(b, bb)) return KI_STATUS_FAIL;
  KtGeopsVars *v = kv_go_vars();
  const KtNat32 period = v && v->interrupt_period ? v->interrupt_period : 20;
  const bool both = v && v->edges_to_both;
  try {
    KtStatus status = KI_STATUS_OK;
    BoxGrid grid;
    kv_go_each_poly(tb, [&](KtPoly q) {
      KtFloat box[6];
      if (!tb.loops(q)) return true;
      if (go_poly_eval_bounds(tb.loops(q), tb, box)) return status = KI_STATUS_FAIL, false;
      grid.add(q, box);
      return true;
    });
    grid.build();
    if (status) return status;
    std::vector<size_t> hits;
    KtNat32 pairs = 0;
    // Pieces cut off a polygon go in right after it, so the walk reaches them too.
    auto first = static_cast<KtPoly>(kv_go_ring_head(a, KI_PROP_PRIM_POLYS));
    for (KtPoly p = first; p && !status;) {
      KtFloat pb[6];
      if (!ta.loops(p)) {
      } else if (go_poly_eval_bounds(ta.loops(p), ta, pb)) {
        return KI_STATUS_FAIL;
      } else if (boxes_meet(pb, bb)) {
        grid.find(pb, hits);  // in the ring's order
        for (size_t h : hits) {
          KtPoly q = grid.poly(h);
          if (!tb.loops(q)) continue;
          KtFloat now[6];  // an earlier cut may have split it
          if (go_poly_eval_bounds(tb.loops(q), tb, now) || !boxes_meet(pb, now)) continue;
          const KtPoly after = tb.poly_next(q);
          if ((status = go_poly_intersect_poly(a, p, ta, b, q, tb, both))) break;
          if (both)  // q's pieces meet later polygons of a through the grid
            for (KtPoly n = tb.poly_next(q); n != after; n = tb.poly_next(n))
              if (tb.loops(n) && !go_poly_eval_bounds(tb.loops(n), tb, now)) grid.add_live(n, now);
          if (++pairs % period == 0 && kv_go_check_interrupt()) {
            status = kKvGoInterrupted;
            break;
          }
        }
      }
      p = ta.poly_next(p);
      if (p == first) break;
    }
    return status;
  } catch (...) {
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
}

KtStatus go_prim_intersect_self(KtPrim a, const KvGoTopo &t, bool both) noexcept {
  KtGeopsVars *v = kv_go_vars();
  const KtNat32 period = v && v->interrupt_period ? v->interrupt_period : 20;
  try {
    KtStatus status = KI_STATUS_OK;
    BoxGrid grid;
    std::vector<KtPoly> polys;  // the ring as it is now: pieces cut later are not visited again
    kv_go_each_poly(t, [&](KtPoly q) {
      KtFloat box[6] = {0, 0, 0, 0, 0, 0};
      if (t.loops(q) && go_poly_eval_bounds(t.loops(q), t, box)) return status = KI_STATUS_FAIL, false;
      polys.push_back(q);
      grid.add(q, box);
      return true;
    });
    if (status) return status;
    grid.build();
    std::vector<size_t> hits;
    KtNat32 pairs = 0;
    for (size_t x = 0; x < polys.size(); ++x) {
      KtFloat box[6];
      if (!t.loops(polys[x]) || go_poly_eval_bounds(t.loops(polys[x]), t, box)) continue;
      grid.find(box, hits);
      for (size_t y : hits) {
        if (y <= x || !t.loops(polys[y])) continue;  // each unordered pair once, in order
        if ((status = go_poly_intersect_poly(a, polys[x], t, a, polys[y], t, both))) return status;
        if (++pairs % period == 0 && kv_go_check_interrupt()) return kKvGoInterrupted;
      }
    }
    return KI_STATUS_OK;
  } catch (...) {
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
}
