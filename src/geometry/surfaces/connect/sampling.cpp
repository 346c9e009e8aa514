/*
** Face edges sampled into rings of connection points (adaptive, at most
** depth 20, from the fixed point list), a primitive's face edges and loops
** prepared for comparison, the two whole-edge tests, and the split of a
** face edge whose parts are then sampled anew. Main thread only.
*/
#include <algorithm>
#include <cmath>

#include "geometry/surfaces/connect/connect_private.h"
#include "ki/matrix.h"

namespace {

KtDouble chord(const KtConnectionPoint *a, const KtConnectionPoint *b) noexcept {
  const KtDouble dx = b->x - a->x, dy = b->y - a->y, dz = b->z - a->z;
  return KiSqrtFast(dx * dx + dy * dy + dz * dz);
}

// Only widens, so the box must already have been started by box_of. Even slots hold the low side
// of an axis and odd slots the high side.
void grow(KtBounds *b, const KtConnectionPoint *p) noexcept {
  const KtDouble xyz[3] = {p->x, p->y, p->z};
  for (int i = 0; i < 3; ++i) {
    b->v[2 * i] = std::min(b->v[2 * i], static_cast<KtFloat>(xyz[i]));
    b->v[2 * i + 1] = std::max(b->v[2 * i + 1], static_cast<KtFloat>(xyz[i]));
  }
}

void box_of(KtBounds *b, const KtConnectionPoint *p) noexcept {
  const KtDouble xyz[3] = {p->x, p->y, p->z};
  for (int i = 0; i < 3; ++i) b->v[2 * i] = b->v[2 * i + 1] = static_cast<KtFloat>(xyz[i]);
}

KtConnectionPoint *take_point() noexcept {
  return static_cast<KtConnectionPoint *>(KiFreeListAllocate(kv_sf_connect()->point_list));
}

// Keeps the parameter with the point, because insert_curve_points finds the next midpoint from the
// parameters of two neighbours. The point goes in through the address of x, so x, y and z must
// stay adjacent and in that order.
KtStatus evaluate(KtConnectionPoint *p, KtFaceEdge *f, KtDouble t, KtTransform tr) noexcept {
  p->parameter = t;
  return kv_sf_edge_point(f, t, tr, &p->x);
}

// Links m between a and its next.
void link_after(KtConnectionPoint *a, KtConnectionPoint *m) noexcept {
  // The store to a->next comes last because both lines before it still need the old neighbour.
  m->previous = a;
  m->next = a->next;
  a->next->previous = m;
  a->next = m;
}

// Returns the chord length of the piece from a to b, which must be neighbours on entry, after
// linking in the midpoint and, where needed, finer points. Called with depth 2, it adds 1 + 2 + 4
// = 7 points per half before flatness alone can stop it, unless a side is already shorter than the
// tolerance. An edge of three starting points thus gets at least 17.
KtDouble insert_curve_points(KtConnectionPoint *a, KtConnectionPoint *b, KtFaceEdge *f, KtBounds *bounds,
                             KtNat32 depth, KtTransform tr, KtStatus *status) noexcept {
  KtConnectionPoint *m = take_point();
  // The ring stays whole without the midpoint, so the plain chord is still a usable length. The
  // failure travels in the status.
  if (!m) {
    *status |= KI_STATUS_FATAL_NO_MEMORY;
    return chord(a, b);
  }
  link_after(a, m);
  *status |= evaluate(m, f, a->parameter + (b->parameter - a->parameter) * 0.5, tr);
  grow(bounds, m);
  const KvSfConnRun *r = kv_sf_conn_run();
  // The first levels split without a flatness test: an S-shaped curve may have its midpoint right
  // on the chord and would pass for straight. Only a side whose ends agree within the tolerance on
  // each axis is left alone.
  if (depth <= 3) {
    auto close = [&](const KtConnectionPoint *e) {
      return std::fabs(m->x - e->x) < r->tolerance && std::fabs(m->y - e->y) < r->tolerance &&
             std::fabs(m->z - e->z) < r->tolerance;
    };
    const KtDouble left = close(a) ? chord(a, m) : insert_curve_points(a, m, f, bounds, depth + 1, tr, status);
    const KtDouble right = close(b) ? chord(m, b) : insert_curve_points(m, b, f, bounds, depth + 1, tr, status);
    return left + right;
  }
  if (depth < 20) {
    // squared distance of m from the line through a and b
    const KtDouble d[3] = {b->x - a->x, b->y - a->y, b->z - a->z}, w[3] = {m->x - a->x, m->y - a->y, m->z - a->z};
    const KtDouble dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // With a = (0,0,0), b = (4,0,0) and m = (2,1,0), s is 8 / 16 = 0.5 and off is 1. When a and b
    // coincide, s is 0 and off becomes the squared distance from a, so a closed piece is still
    // divided.
    const KtDouble s = dd > 0 ? (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd : 0;
    KtDouble off = 0;
    for (int i = 0; i < 3; ++i) off += (w[i] - s * d[i]) * (w[i] - s * d[i]);
    if (off > r->half_tolerance_squared)
      return insert_curve_points(a, m, f, bounds, depth + 1, tr, status) +
             insert_curve_points(m, b, f, bounds, depth + 1, tr, status);
  }
  return chord(a, m) + chord(m, b);
}

}  // namespace

// On success the ring starts at the edge's start, and first->previous is its finish; the
// comparisons below rely on that. A null ring with length -1 marks an edge that has no samples.
KtStatus KvFaceEdgeArcLengthPoints(KtFaceEdge *f, KtTransform tr, KtConnectionPoint **first, KtBounds *bounds,
                                   KtDouble *arc_length) noexcept {
  *first = nullptr;
  *arc_length = -1.0;
  if (!f || !f->curve) return KI_STATUS_OK;
  const KtDouble s = f->start, e = kv_sf_face_edge_finish(f);
  KtConnectionPoint *p[3] = {take_point(), take_point(), take_point()};
  if (!p[0] || !p[1] || !p[2]) {
    // The points are not linked yet, so each one obtained goes back singly.
    for (KtConnectionPoint *q : p)
      if (q) KiFreeListDeallocate(kv_sf_connect()->point_list, q);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  for (int i = 0; i < 3; ++i) {
    p[i]->next = p[(i + 1) % 3];
    p[i]->previous = p[(i + 2) % 3];
  }
  // The bitwise OR evaluates all three points even when the first one fails.
  KtStatus status = evaluate(p[0], f, s, tr) | evaluate(p[1], f, s + (e - s) * 0.5, tr) | evaluate(p[2], f, e, tr);
  if (KI_FAILED(status)) {
    kv_sf_free_points(p[0]);
    return KI_STATUS_OK;  // no curve to follow: never matches
  }
  box_of(bounds, p[0]);
  grow(bounds, p[1]);
  grow(bounds, p[2]);
  const KtDouble length = insert_curve_points(p[0], p[1], f, bounds, 2, tr, &status) +
                          insert_curve_points(p[1], p[2], f, bounds, 2, tr, &status);
  const auto margin = static_cast<KtFloat>(10.0 * kv_sf_conn_run()->tolerance);
  for (int i = 0; i < 6; ++i) bounds->v[i] += (i % 2 ? margin : -margin);
  *first = p[0];
  *arc_length = length;
  // A failure during refinement still hands over the ring, box and length built so far.
  return status;
}

// Links the new point right behind before, so t must lie between before and its next to keep the
// ring in parameter order. Box and length are left as they were; reset_feptsprops recomputes them.
KtStatus insert_curve_point(KtConnectionPoint *before, KtConnectionPoint *after, KtFaceEdge *f, KtDouble t,
                            KtTransform tr) noexcept {
  (void)after;
  KtConnectionPoint *m = take_point();
  if (!m) return KI_STATUS_FATAL_NO_MEMORY;
  link_after(before, m);
  return evaluate(m, f, t, tr);
}

KtNat32 reset_feptsprops(KtPrim p, KtFaceEdge *f, KtConnectionPoint *first) noexcept {
  KvSfEdgeData d{};
  if (!first || !kv_sf_edge_data(p, f, &d)) return 0;
  box_of(d.bounds, first);
  KtNat32 count = 1;
  KtDouble length = 0;
  // Stops at the last point, so the link that closes the ring adds no length: four corners of a
  // unit square give count 4 and length 3.
  for (KtConnectionPoint *q = first; q->next != first; q = q->next, ++count) {
    grow(d.bounds, q->next);
    length += chord(q, q->next);
  }
  *d.arc_length = length;
  return count;
}

KtStatus KvPrimitiveSetConnectData(KtPrim p, KtFaceLoop *first, KtTransform tr) noexcept {
  KtStatus status = KI_STATUS_OK;
  long n = 0;
  for (KtFaceLoop *l = first; l && n < kKvSfMaxWalk && !KI_FAILED(status); l = l->next, ++n) {
    KtBounds *lb = kv_sf_loop_bounds(p, l);
    bool set = false;
    status |= kv_sf_each_edge(l, [&](KtFaceEdge *f) -> KtStatus {
      if (!kv_sf_free_edge(f)) return KI_STATUS_OK;
      KvSfEdgeData d{};
      KtStatus s = KI_STATUS_OK;
      if (!kv_sf_edge_sampled(p, f, tr, &d, &s)) return s;
      if (lb) {
        // The first sampled edge replaces whatever the loop box held; later ones widen it. With no
        // sampled edge the box stays untouched.
        if (!set) *lb = *d.bounds;
        for (int i = 0; i < 6; i += 2) {
          lb->v[i] = std::min(lb->v[i], d.bounds->v[i]);
          lb->v[i + 1] = std::max(lb->v[i + 1], d.bounds->v[i + 1]);
        }
        set = true;
      }
      return s;
    });
    if (l->next == first) break;
  }
  return status;
}

namespace {
bool same(const KtConnectionPoint *a, const KtConnectionPoint *b) noexcept {
  const KtDouble t = kv_sf_conn_run()->tolerance;
  return std::fabs(a->x - b->x) < t && std::fabs(a->y - b->y) < t && std::fabs(a->z - b->z) < t;
}
KtDouble dot_chord(const KtConnectionPoint *a0, const KtConnectionPoint *a1, const KtConnectionPoint *b0,
                   const KtConnectionPoint *b1) noexcept {
  return (a1->x - a0->x) * (b1->x - b0->x) + (a1->y - a0->y) * (b1->y - b0->y) + (a1->z - a0->z) * (b1->z - b0->z);
}
}  // namespace

// Code 1 means the ends match in the same direction, 2 in reverse, 0 not at all. Adding 2 marks
// that an edge closes on itself, where the ends cannot tell the direction;
// KvFaceEdgeCompareTouchingEdges then settles it.
KtStatus KvFaceEdgeBothEndsSame(const KtConnectionPoint *a, const KtConnectionPoint *b, KtNat32 *code) noexcept {
  const KtConnectionPoint *a_last = a->previous, *b_last = b->previous;
  KtNat32 c = 0;
  if (same(a, b)) c = same(a_last, b_last) ? 1 : 0;
  else c = same(a, b_last) && same(a_last, b) ? 2 : 0;
  if (c && (same(a_last, a) || same(b_last, b))) c += 2;
  *code = c;
  return KI_STATUS_OK;
}

KtNat32 KvFaceEdgeCompareTouchingEdges(const KtConnectionPoint *a, const KtConnectionPoint *b, KtNat32 *code) noexcept {
  if (!code) return 0;
  // Compares the first chord of a with the chords leaving either end of b. If a sets off along
  // (1,0,0) and b along (2,0,0) from its start but (-2,0,0) from its end, 2 > -2 gives code 1.
  if (*code != 1 && *code != 2) {
    const KtConnectionPoint *bl = b->previous;
    *code = dot_chord(a, a->next, b, b->next) > dot_chord(a, a->next, bl, bl->previous) ? 1 : 2;
  }
  const bool forwards = *code == 1;
  // the current segment of b: from s0 to s1 in the walk direction
  const KtConnectionPoint *s0 = forwards ? b : b->previous;
  const KtConnectionPoint *s1 = forwards ? b->next : b->previous->previous;
  const KtConnectionPoint *end = forwards ? b->previous : b;  // b's last point in the walk
  const KtConnectionPoint *p = a;
  do {
    // The segment of b only moves forward while a is walked, so points of a must lie near b in
    // order. Running out of segments is forgiven for the last point of a alone.
    while (!sf_point_near_edge(kv_sf_xyz(p), kv_sf_xyz(s0), kv_sf_xyz(s1))) {
      if (s1 == end) return p == a->previous ? 1 : 0;
      s0 = s1;
      s1 = forwards ? s1->next : s1->previous;
    }
    p = p->next;
  } while (p != a);
  return 1;
}

// On success *f is the first part and *second the other, both without points. After a failed split
// *f is unchanged, but its points are already forgotten.
KtStatus sf_sard(KtPrim p, KtFaceEdge **second, KtFaceEdge **f, KtDouble t) noexcept {
  KtFaceEdge *first = nullptr;
  kv_sf_edge_forget(p, *f);  // a primitive face edge split for the first time loses its points too
  *second = KvFaceEdgeSplit(*f, t, &first);
  if (!*second) return KI_STATUS_FATAL_NO_MEMORY;
  if (first) *f = first;
  kv_sf_edge_forget(p, *f);
  kv_sf_edge_forget(p, *second);
  return KI_STATUS_OK;
}
