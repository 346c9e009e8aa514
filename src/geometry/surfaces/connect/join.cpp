/*
** The join: a stretch along which two face edges run together is mapped
** from each onto the other, both are split at the mapped parameters that
** lie inside them, and the two middle pieces are linked as companions.
** The pieces left free find their partners in later tries of the pairing
** loops. Runs at the actual tolerance; main thread only.
*/
#include <cmath>

#include "geometry/surfaces/connect/connect_private.h"

bool kv_sf_same_parameter(KtDouble a, KtDouble b) noexcept {
  return std::fabs(a - b) < 1e-6 * (1 + std::fabs(a) + std::fabs(b));
}

bool kv_sf_inside(KtFaceEdge *f, KtDouble t) noexcept {
  const KtDouble s = f->start, e = kv_sf_face_edge_finish(f);
  return s <= e ? t > s + 1e-6 && t < e - 1e-6 : t < s - 1e-6 && t > e + 1e-6;
}

namespace {

// a before b in the face edge's direction, and not the same.
bool before(KtFaceEdge *f, KtDouble a, KtDouble b) noexcept {
  if (kv_sf_same_parameter(a, b)) return false;
  return f->start <= kv_sf_face_edge_finish(f) ? a < b : a > b;
}

struct Mapped {
  KtDouble parameter;
  bool at_point;  // taken exactly at a sample
  KtInt32 segment;
};

KtDouble snap(KtDouble ratio) noexcept { return ratio > 0.99 ? 1.0 : ratio < 0.01 ? 0.0 : ratio; }

Mapped at(const KvSfPolyline &v, KtInt32 k, KtDouble ratio) noexcept {
  ratio = snap(ratio);
  return {v[k]->parameter + ratio * (v[k + 1]->parameter - v[k]->parameter), ratio == 0.0 || ratio == 1.0, k};
}

// Walking forwards from v[lo] to v[hi].
Mapped map_start(const KtDouble p[3], const KvSfPolyline &v, KtInt32 lo, KtInt32 hi) noexcept {
  const KtDouble tol2 = kv_sf_conn_run()->tolerance_squared;
  for (KtInt32 k = lo; k < hi; ++k) {
    KtDouble d2 = 0, l2 = 0;
    const KtInt32 code = sf_point_on_infront_behind_edge(p, kv_sf_xyz(v[k]), kv_sf_xyz(v[k + 1]), &d2, &l2);
    if (code < 0) return at(v, k, 0.0);
    if (code > 0) continue;
    return at(v, k, d2 <= tol2 || !(l2 > 0) ? 0.0 : std::sqrt(d2) / std::sqrt(l2));
  }
  return {v[hi]->parameter, true, hi - 1};
}

// Walking backwards from v[hi], never before segment stop.
Mapped map_end(const KtDouble p[3], const KvSfPolyline &v, KtInt32 lo, KtInt32 hi, KtInt32 stop) noexcept {
  const KtDouble tol2 = kv_sf_conn_run()->tolerance_squared;
  const KtInt32 first = stop > lo ? stop : lo;
  for (KtInt32 k = hi - 1; k >= first; --k) {
    KtDouble d2 = 0, l2 = 0;
    const KtInt32 code = sf_point_on_infront_behind_edge(p, kv_sf_xyz(v[k]), kv_sf_xyz(v[k + 1]), &d2, &l2);
    if (code > 0) return at(v, k, 1.0);
    if (code < 0) continue;
    return at(v, k, std::fabs(d2 - l2) <= tol2 || !(l2 > 0) ? 1.0 : std::sqrt(d2) / std::sqrt(l2));
  }
  return {v[first]->parameter, true, first};
}

// Two face edges that only touch (collinear neighbours meeting at a corner
// a little apart) map to an interval of a few sample spacings' hundredths:
// no coincidence, and joining it would link slivers of both.
bool shorter_than_tolerance(KtFaceEdge *f, KtDouble a, KtDouble b, KtTransform tr) noexcept {
  KtDouble p[3], q[3];
  if (KI_FAILED(kv_sf_edge_point(f, a, tr, p)) || KI_FAILED(kv_sf_edge_point(f, b, tr, q))) return true;
  const KtDouble d2 = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
  return d2 < kv_sf_conn_run()->tolerance_squared;
}

}  // namespace

KtStatus sf_internal_join_faceedges(KtPrim p1, KtFaceEdge *f1, const KvSfPolyline &a, KtPrim p2,
                                    const KvSfPolyline &b, KvSfStretch *s) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  s->joined = 0;
  s->next_piece = nullptr;
  if (s->first_start == s->first_end) return KI_STATUS_OK;
  KtFaceEdge *partner = s->partner;
  // 2. the stretch mapped onto the partner: [c, e] in the partner's direction
  const KtConnectionPoint *as = s->opposite ? a[s->first_end] : a[s->first_start];
  const KtConnectionPoint *ae = s->opposite ? a[s->first_start] : a[s->first_end];
  const Mapped c = map_start(kv_sf_xyz(as), b, s->partner_start, s->partner_end);
  const Mapped e = map_end(kv_sf_xyz(ae), b, s->partner_start, s->partner_end, c.segment);
  if (!before(partner, c.parameter, e.parameter) || shorter_than_tolerance(partner, c.parameter, e.parameter,
                                                                            s->partner_transform))
    return KI_STATUS_OK;
  const bool c_in = kv_sf_inside(partner, c.parameter), e_in = kv_sf_inside(partner, e.parameter);
  // 4. where the partner's ends lie inside the stretch, they fix the first face edge's ends
  KtDouble pa = a[s->first_start]->parameter, qa = a[s->first_end]->parameter;
  auto remap = [&](KtDouble t, bool to_first) {
    KtDouble xyz[3];
    if (KI_FAILED(kv_sf_edge_point(partner, t, s->partner_transform, xyz))) return;
    if (to_first) pa = map_start(xyz, a, s->first_start, s->first_end).parameter;
    else qa = map_end(xyz, a, s->first_start, s->first_end, s->first_start).parameter;
  };
  if (!c_in && (c.at_point || kv_sf_same_parameter(c.parameter, partner->start))) remap(c.parameter, !s->opposite);
  if (!e_in && (e.at_point || kv_sf_same_parameter(e.parameter, kv_sf_face_edge_finish(partner))))
    remap(e.parameter, s->opposite != 0);
  // 5. the first face edge's interval
  if (!before(f1, pa, qa) || shorter_than_tolerance(f1, pa, qa, s->first_transform)) return KI_STATUS_OK;
  const bool p_in = kv_sf_inside(f1, pa), q_in = kv_sf_inside(f1, qa);
  if (!s->join) {  // 7. only measured
    s->joined = 1;
    return KI_STATUS_OK;
  }
  // 3. the partner split to its middle piece
  KtStatus status = KI_STATUS_OK;
  KtFaceEdge *taken_b = partner, *rest = nullptr;
  if (c_in && e_in) {
    status |= sf_sard(p2, &rest, &taken_b, e.parameter);
    r->first_remainder = rest;
    if (!KI_FAILED(status)) {
      KtFaceEdge *middle = nullptr;
      status |= sf_sard(p2, &middle, &taken_b, c.parameter);
      r->second_remainder = taken_b;
      taken_b = middle;
    }
  } else if (c_in) {
    status |= sf_sard(p2, &rest, &taken_b, c.parameter);
    r->first_remainder = taken_b;
    taken_b = rest;
  } else if (e_in) {
    status |= sf_sard(p2, &rest, &taken_b, e.parameter);
    r->first_remainder = rest;
  }
  if (KI_FAILED(status) || !taken_b) return status;
  // the first face edge split to its middle piece
  KtFaceEdge *first = f1, *taken_a = f1, *after = nullptr;
  if (p_in && q_in) {
    status |= sf_sard(p1, &after, &first, qa);
    if (!KI_FAILED(status)) status |= sf_sard(p1, &taken_a, &first, pa);
    r->piece_count = 2;
  } else if (p_in) {
    status |= sf_sard(p1, &taken_a, &first, pa);
    r->piece_count = 1;
  } else if (q_in) {
    status |= sf_sard(p1, &after, &first, qa);
    taken_a = first;
    r->piece_count = 1;
  } else {
    r->piece_count = 0;
  }
  r->first_piece = first;
  if (KI_FAILED(status) || !taken_a) {
    r->piece_count = 1;
    return status;
  }
  // 6. the two pieces become companions
  r->links_made = 0;
  status |= KiFaceEdgeLink(taken_a, taken_b, s->opposite);
  if (KI_FAILED(status)) return status;
  s->joined = 1;
  s->next_piece = s->opposite ? KvFaceEdgePrev(taken_b) : kv_get_next_face_edge(taken_b);
  return status;
}
