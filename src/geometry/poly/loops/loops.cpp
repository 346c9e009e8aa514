/*
** Polygons with holes: each loop is projected onto the coordinate plane
** its normal faces most, and every hole is joined to the outline by a
** bridge of two extra corners, so that one walk of the merged corner ring
** visits the outline and each hole. Nothing is triangulated.
**
** A bridge runs from the hole's leftmost corner to the nearest outline
** corner at or left of it (a taxicab distance); a bridge that an edge of
** the ring crosses is replaced by one to the nearer usable end of that
** edge. Loop records come from the module's free list, which has its own
** lock; a merge touches only its own polygon's records.
*/
#include <cmath>
#include <cstring>

#include "geometry/poly/poly_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

// Joins the loops of one polygon into a single ring of vertex references. A loop record is wrapped
// round each ring, initialising it picks the projection and moves its start to the leftmost
// corner, and merging then bridges the holes one by one into the ring of the leftmost loop.
// Initialising has to come before merging, which relies on the axes, extents and start it stored.
// Records are linked in a circle through their own next, apart from the circle of corners each one
// holds.
struct UV {
  double u, v;
};

const KtFloat *position(KtVref node, KtInt32 offset) noexcept {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const unsigned char *>(node->vertex) + offset);
}

// The axes come from the loop passed in, so the merge passes the head even for a hole's corner,
// which keeps both ends of a bridge in one plane.
UV uv_of(KtVref node, KtInt32 offset, const KtPolyLoop *axes) noexcept {
  const KtFloat *w = position(node, offset);
  return {w[axes->u_axis], w[axes->v_axis]};
}

// A bitwise comparison: 0.0 and -0.0 count as different positions.
bool same_position(KtVref a, KtVref b, KtInt32 offset) noexcept {
  return std::memcmp(position(a, offset), position(b, offset), 3 * sizeof(KtFloat)) == 0;
}

// The projection: axes, orientation, extents and the leftmost corner.
void pi_loop_UV_init(KtPolyLoop *loop, KtInt32 offset, KtNat32 u_axis, KtNat32 v_axis, KtNat32 orientation) noexcept {
  // The axes must be stored first, because uv_of reads them from the loop.
  loop->u_axis = u_axis;
  loop->v_axis = v_axis;
  loop->orientation = orientation;
  KtVref first = loop->start, best = first;
  UV b = uv_of(first, offset, loop);
  loop->u_min = loop->u_max = KtFloat(b.u);
  loop->v_min = loop->v_max = KtFloat(b.v);
  for (KtVref n = first->next; n != first; n = n->next) {
    const UV p = uv_of(n, offset, loop);
    loop->u_min = std::fmin(loop->u_min, KtFloat(p.u));
    loop->u_max = std::fmax(loop->u_max, KtFloat(p.u));
    loop->v_min = std::fmin(loop->v_min, KtFloat(p.v));
    loop->v_max = std::fmax(loop->v_max, KtFloat(p.v));
    // Equal u is settled by the lower v, and an exact tie keeps the earlier corner.
    if (p.u < b.u || (p.u == b.u && p.v < b.v)) best = n, b = p;
  }
  loop->start = best;
}

// The ring is singly linked, so this walks all the way round; a ring of one corner is its own
// predecessor.
KtVref predecessor(KtVref node) noexcept {
  KtVref p = node;
  while (p->next != node) p = p->next;
  return p;
}

// The bridge C -> H: C' and H' are new corners on the same vertices, and
// the ring becomes pred(C), C', H', succ(H) ... round the hole ... H, C.
KtStatus pi_merge_two_vref_loops(KtVref hole, KtVref corner) noexcept {
  // Both corners are made before any link changes, so running out of memory leaves both rings as
  // they were.
  KtVref c2 = KiVertexReferenceCreate(corner->vertex);
  KtVref h2 = c2 ? KiVertexReferenceCreate(hole->vertex) : nullptr;
  if (!h2) {
    KiVertexReferenceDestroy(nullptr, c2, 0);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  // With outline A B C joined at B and hole P Q R joined at P, the ring becomes A B' P' Q R P B C.
  // h2 must take hole->next before that link is overwritten, or the rest of the hole is lost.
  KtVref before = predecessor(corner);
  before->next = c2;
  c2->next = h2;
  h2->next = hole->next;
  hole->next = corner;
  return KI_STATUS_OK;
}

// The side of the line from c to h on which p lies: for c (0,0), h (1,0) and p (0,1), s is 1 and
// the result is -1, so -1 is left, 1 is right and 0 is on the line.
int pi_whichside(UV c, UV h, UV p) noexcept {
  const double s = (c.u - h.u) * (h.v - p.v) - (c.v - h.v) * (h.u - p.u);
  return s < 0 ? 1 : s > 0 ? -1 : 0;
}

// The cosine of the angle at `from`, or 0 when either arm has no length.
double unit_dot(UV from, UV a, UV b) noexcept {
  const double au = a.u - from.u, av = a.v - from.v, bu = b.u - from.u, bv = b.v - from.v;
  const double la = std::sqrt(au * au + av * av), lb = std::sqrt(bu * bu + bv * bv);
  return la > 0 && lb > 0 ? (au * bu + av * bv) / (la * lb) : 0;
}

// Between best corner b and candidate c at the same distance from hole corner h.
bool candidate_wins(KtVref b, KtVref c, KtVref h, const KtPolyLoop *head, KtInt32 offset) noexcept {
  // An earlier bridge leaves two corners on one vertex, equally far from any hole, so distance
  // cannot choose between them. The choice rests on where the edges leaving the two corners lie
  // relative to the new bridge.
  KtVref p1 = b->next;
  while (p1 != b && same_position(p1, c, offset)) p1 = p1->next;
  if (p1 == b) return false;
  KtVref p2 = same_position(c->next, c, offset) ? c->next->next : c->next;
  const UV cu = uv_of(c, offset, head), hu = uv_of(h, offset, head);
  const UV q1 = uv_of(p1, offset, head), q2 = uv_of(p2, offset, head);
  int w1 = pi_whichside(cu, hu, q1), w2 = pi_whichside(cu, hu, q2);
  // Flipping both sides lets the cases below serve either orientation.
  if (head->orientation) w1 = -w1, w2 = -w2;
  const double d1 = unit_dot(cu, q1, hu), d2 = unit_dot(cu, q2, hu);
  if (w1 == 0 && w2 == 0) return d2 > d1;
  if (w1 == 0) return d1 < 0 && w2 == -1;
  if (w2 == 0) return w1 == 1 || d2 > 0;
  if (w1 == 1) return w2 == -1 || d1 > d2;
  return w2 == -1 && d2 > d1;
}

// Whether edge s-e crosses the bridge from c to h (c left of h).
bool crosses(UV c, UV h, UV s, UV e) noexcept {
  const double lo = std::fmin(c.v, h.v), hi = std::fmax(c.v, h.v);
  // The edge must overlap the box spanned by the bridge; merely touching its border does not
  // count.
  if (std::fmax(s.u, e.u) <= c.u || std::fmin(s.u, e.u) >= h.u) return false;
  if (std::fmax(s.v, e.v) <= lo || std::fmin(s.v, e.v) >= hi) return false;
  const bool high = c.v > h.v;
  // Dividing by the larger extent keeps the slope within -1 to 1.
  if (std::fabs(s.u - e.u) > std::fabs(s.v - e.v)) {
    const double slope = (e.v - s.v) / (e.u - s.u);
    const double d = s.v + slope * (c.u - s.u), k = s.v + slope * (h.u - s.u);
    return (d >= hi && k < hi && (!high || k <= lo)) || (lo < d && d < hi && (high ? k >= lo : k <= hi)) ||
           (d <= lo && k > lo && (high || k >= hi));
  }
  if (e.v == s.v) return false;  // a point: nothing to cross
  const double slope = (e.u - s.u) / (e.v - s.v);
  const double d = s.u + slope * (lo - s.v), k = s.u + slope * (hi - s.v);
  return (d >= h.u && k < h.u && (!high || k <= c.u)) || (c.u < d && d < h.u && (high ? k >= c.u : k <= h.u)) ||
         (d <= c.u && k > c.u && (high || k >= h.u));
}

double bridge_side(UV c, UV h, UV p) noexcept { return (c.v - h.v) * (p.u - h.u) - (c.u - h.u) * (p.v - h.v); }

// 1 when no edge of the head's ring blocks the bridge; else 0 and the
// blocking edge's first corner.
int pi_clear_path(KtVref h, KtVref c, const KtPolyLoop *head, KtInt32 offset, KtVref *blocker) noexcept {
  const UV cu = uv_of(c, offset, head), hu = uv_of(h, offset, head);
  KtVref n = head->start;
  do {
    const UV s = uv_of(n, offset, head), e = uv_of(n->next, offset, head);
    const double ss = bridge_side(cu, hu, s), se = bridge_side(cu, hu, e);
    // crosses can also accept an edge that stays on one side: for c (0,0) and h (4,2), the edge
    // (1,1) to (1.2,1.8) passes it, but its sides are 2 and 4.8, so it does not block. Edges
    // ending on c's vertex are skipped by vertex, which covers every copy of that corner.
    if (crosses(cu, hu, s, e) && n->vertex != c->vertex && n->next->vertex != c->vertex &&
        !((ss > 0 && se > 0) || (ss < 0 && se < 0))) {
      *blocker = n;
      return 0;
    }
    n = n->next;
  } while (n != head->start);
  return 1;
}

// Compares vertices, not references, so another corner on a tried vertex counts as tried too.
bool tried_holds(KtVref tried, KtVert v) noexcept {
  if (!tried) return false;
  KtVref n = tried;
  do {
    if (n->vertex == v) return true;
    n = n->next;
  } while (n != tried);
  return false;
}

// The bridge goes to the nearer usable end of each blocking edge in turn.
KtStatus pi_join_to_blocker(KtVref h, const KtPolyLoop *head, KtInt32 offset, KtVref blocker) noexcept {
  // A scratch ring used as a set of vertices, released on each way out. Each further pass adds a
  // vertex not yet in it, so the search ends.
  KtVref tried = nullptr;
  const UV hu = uv_of(h, offset, head);
  for (;;) {
    KtVref ends[2] = {blocker, blocker->next};
    double distance[2] = {1e20, 1e20};
    bool usable[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
      const UV p = uv_of(ends[i], offset, head);
      // An end must lie strictly left of the hole corner, as crosses expects.
      usable[i] = p.u < hu.u && !tried_holds(tried, ends[i]->vertex);
      if (usable[i]) distance[i] = (p.u - hu.u) * (p.u - hu.u) + (p.v - hu.v) * (p.v - hu.v);
    }
    if (!usable[0] && !usable[1]) {
      KiVertexReferenceDestroy(nullptr, tried, 0);
      return kKvPiErrorFail;
    }
    KtVref chosen = distance[0] < distance[1] ? ends[0] : ends[1];
    // Needed when a usable end is 1e20 or more away: with only ends[0] usable at 4e20, the
    // comparison above picks ends[1], and this puts it right.
    if (!usable[distance[0] < distance[1] ? 0 : 1]) chosen = usable[0] ? ends[0] : ends[1];
    // When the path is blocked, this also replaces blocker, and the next pass works from that new
    // edge.
    if (pi_clear_path(h, chosen, head, offset, &blocker)) {
      KiVertexReferenceDestroy(nullptr, tried, 0);
      return pi_merge_two_vref_loops(h, chosen);
    }
    KtVref mark = KiVertexReferenceCreate(chosen->vertex);
    if (!mark) {
      KiVertexReferenceDestroy(nullptr, tried, 0);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    tried = KiVertexReferenceAppend(tried, mark);
  }
}

KtStatus merge_hole(KtPolyLoop *head, KtPolyLoop *hole, KtInt32 offset) noexcept {
  KtVref h = hole->start;
  const UV hu = uv_of(h, offset, head);
  KtVref best = nullptr;
  double best_distance = 1e20;
  KtVref n = head->start;
  do {
    const UV p = uv_of(n, offset, head);
    if (p.u <= hu.u) {
      const double d = std::fabs(hu.v - p.v) + (hu.u - p.u);
      // Copies of a corner give identical distances, so the exact equality below is enough to
      // catch them.
      if (d < best_distance) {
        best = n, best_distance = d;
      } else if (d == best_distance && best && candidate_wins(best, n, h, head, offset)) {
        best = n;
      }
    }
    n = n->next;
  } while (n != head->start);
  if (!best) return kKvPiErrorFail;
  KtVref blocker = nullptr;
  if (pi_clear_path(h, best, head, offset, &blocker)) return pi_merge_two_vref_loops(h, best);
  return pi_join_to_blocker(h, head, offset, blocker);
}

// Strict, so equal loops are never swapped and the sort comes to an end. Going left to right lets
// a hole bridge to one already merged on its left.
bool sorts_after(const KtPolyLoop *a, const KtPolyLoop *b) noexcept {
  return a->u_min > b->u_min || (a->u_min == b->u_min && a->v_min > b->v_min);
}

}  // namespace

KtPolyLoop *kv_pi_loop_allocate(KtPrim primitive, KtVref ring) noexcept {
  kv_pi_vars *v = kv_pi_module();
  auto *loop = v && kv_pi_lv_loop_flist() ? static_cast<KtPolyLoop *>(KiFreeListAllocate(kv_pi_lv_loop_flist())) : nullptr;
  if (!loop) return nullptr;
  // Both axes are 0 until the loop is initialised.
  std::memset(loop, 0, sizeof *loop);
  loop->start = ring;
  loop->next = loop;
  loop->primitive = primitive;
  return loop;
}

// `normal` is read as well as written: it must hold a fallback, or zeros, on entry.
KtStatus kv_pi_loop_initialise(KtPolyLoop *loop, KtInt32 offset, KtFloat normal[3]) noexcept {
  if (!loop || !loop->start || offset < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtVref first = loop->start;
  double centre[3] = {0, 0, 0};
  KtNat32 n = 0;
  KtVref r = first;
  do {
    const KtFloat *w = position(r, offset);
    for (int a = 0; a < 3; ++a) centre[a] += w[a];
    ++n;
    r = r->next;
  } while (r != first);
  for (double &c : centre) c /= n;
  // Cross products taken about the centre add up to the normal times twice the area; a
  // counter-clockwise unit square in the xy plane gives (0, 0, 2).
  double sum[3] = {0, 0, 0};
  r = first;
  do {
    const KtFloat *p = position(r, offset), *q = position(r->next, offset);
    const double a[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
    const double b[3] = {q[0] - centre[0], q[1] - centre[1], q[2] - centre[2]};
    sum[0] += a[1] * b[2] - a[2] * b[1];
    sum[1] += a[2] * b[0] - a[0] * b[2];
    sum[2] += a[0] * b[1] - a[1] * b[0];
    r = r->next;
  } while (r != first);
  const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  double nx, ny, nz;
  if (length > 1e-15) {
    nx = sum[0] / length, ny = sum[1] / length, nz = sum[2] / length;
    normal[0] = KtFloat(nx), normal[1] = KtFloat(ny), normal[2] = KtFloat(nz);
  } else {
    // A loop without area takes the caller's normal; if that is zero too, it fails with the axes
    // still unset.
    if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0) return KI_STATUS_FAIL;
    nx = normal[0], ny = normal[1], nz = normal[2];
  }
  // The axis pairs are cyclic, so a positive dominant component means counter-clockwise in u and
  // v. Ties go to the later axis: (0.7, 0, 0.7) projects along z.
  const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  if (ax > ay && ax > az) pi_loop_UV_init(loop, offset, 1, 2, nx > 0);
  else if (ax > ay) pi_loop_UV_init(loop, offset, 0, 1, nz > 0);
  else if (ay > az) pi_loop_UV_init(loop, offset, 2, 0, ny > 0);
  else pi_loop_UV_init(loop, offset, 0, 1, nz > 0);
  return KI_STATUS_OK;
}

KtStatus kv_pi_loops_merge(KtPolyLoop **list, KtInt32 offset) noexcept {
  if (!list || !*list || !(*list)->start || offset < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtPolyLoop *given = *list;
  KtNat32 count = 0;
  KtPolyLoop *l = given;
  do {
    if (!l->start) return KI_STATUS_ERROR_BAD_ARGUMENT;
    if (l != given && (l->u_axis != given->u_axis || l->v_axis != given->v_axis)) {
      KiDiagnosticBegin(KI_STATUS_WARNING, KI_POLY_MSG_LOOP_AXES_DIFFER, KI_MODULE_POLYGONS);
      KiDiagnosticEnd();
      // This also renews the start and extents, so it has to precede the choice of head and the
      // sort.
      pi_loop_UV_init(l, offset, given->u_axis, given->v_axis, given->orientation);
    }
    ++count;
    l = l->next;
  } while (l != given);
  // The outline is recognised by its extent, not its place in the list, and the caller's pointer
  // moves to it even if a merge then fails.
  KtPolyLoop *head = given;
  for (l = given->next; l != given; l = l->next)
    if (l->u_min < head->u_min || (l->u_min == head->u_min && l->v_min < head->v_min)) head = l;
  *list = head;
  if (count == 1) return KI_STATUS_OK;
  auto **holes = static_cast<KtPolyLoop **>(KiAllocate((count - 1) * sizeof(KtPolyLoop *)));
  if (!holes) return KI_STATUS_FATAL_NO_MEMORY;
  KtNat32 k = 0;
  for (l = head->next; l != head; l = l->next) holes[k++] = l;
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (KtNat32 i = 0; i + 1 < k; ++i)
      if (sorts_after(holes[i], holes[i + 1])) std::swap(holes[i], holes[i + 1]), swapped = true;
  }
  // On failure, holes already merged stay in the head's ring, and the others remain linked in the
  // list.
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < k && status == KI_STATUS_OK; ++i) {
    status = merge_hole(head, holes[i], offset);
    if (status != KI_STATUS_OK) break;
    // Only the record is freed; its corners now belong to the head's ring.
    KtPolyLoop *before = head;
    while (before->next != holes[i]) before = before->next;
    before->next = holes[i]->next;
    KiFreeListDeallocate(kv_pi_lv_loop_flist(), holes[i]);
  }
  KiDeallocate(holes);
  return status;
}

KtStatus kv_pi_loop_deallocate(KtPolyLoop *loop) noexcept {
  if (!loop) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtPolyLoop *l = loop;
  do {
    // The link is read before its record goes back to the free list. The corner rings are not
    // released here.
    KtPolyLoop *next = l->next;
    status |= KiFreeListDeallocate(kv_pi_lv_loop_flist(), l);
    l = next;
  } while (l != loop);
  return status;
}
