/*
** Where a polygon's loops meet another polygon's plane: vertices sorted
** above, on and below the plane (near-crossings snapped onto it, which
** widens the tolerance for the rest of the call), crossings kept in a list
** sorted along the line of intersection with codes merged per vertex, and
** the two state machines that turn a list into inside, boundary and
** outside segments. The module-wide state lives here too.
*/
#include <algorithm>
#include <cmath>
#include <new>

#include "geometry/geomops/intersect/intersect_private.h"
#include "ki/free_list.h"
#include "ki/memory.h"

namespace {

// Finds where a polygon's loops meet a plane, orders the hits by distance along a line, and labels
// the stretch after each one. go_poly_intersect_plane turns corners into codes and hands them to
// go_update_isect_ll, which merges or inserts; go_classify_left_segments or
// go_classify_right_segments then walks the finished list. List nodes come from a free list in
// this one shared object, so kv_go_isect_free_list_init must succeed first, and a list goes back
// through go_clean_isect_ll before kv_go_isect_free_list_term.
KvGoIsect *kv_go_gv_isect = nullptr;

constexpr KtNat32 kBelow = 1, kOn = 2, kAbove = 4;

// The code tells what the loop does at a corner lying on the plane: 1 and 2 pass through, 0 and 3
// only touch, 5 to 8 start or end a run along the plane. With both neighbours on the plane it is
// 9, or 10 when they are the same vertex and the loop turns back on itself.
KtNat8 vertex_code(KtNat32 prev, KtNat32 next, bool same) noexcept {
  switch (prev | (next << 4)) {
    case kBelow | (kBelow << 4): return 0;
    case kBelow | (kAbove << 4): return 1;
    case kAbove | (kBelow << 4): return 2;
    case kAbove | (kAbove << 4): return 3;
    case kBelow | (kOn << 4): return 5;
    case kOn | (kBelow << 4): return 6;
    case kAbove | (kOn << 4): return 7;
    case kOn | (kAbove << 4): return 8;
    default: return same ? 10 : 9;
  }
}

KtIsectCrossing *crossing_new() noexcept {
  KvGoIsect *s = kv_go_gv_isect;
  return s && s->crossings ? static_cast<KtIsectCrossing *>(KiFreeListAllocate(s->crossings)) : nullptr;
}

}  // namespace

KvGoIsect *kv_go_isect() noexcept { return kv_go_gv_isect; }

KtStatus kv_go_isect_free_list_init() noexcept {
  if (kv_go_gv_isect) return KI_STATUS_ERROR_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KvGoIsect));
  if (!block) return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  auto *s = new (block) KvGoIsect{};
  s->crossings = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_INTERSECTION, sizeof(KtIsectCrossing));
  s->points = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_POINT_ON_LINE, sizeof(KtPointOnLine));
  // Published before the lists are checked, because the term call below finds the state through
  // this pointer and frees whichever list was made.
  kv_go_gv_isect = s;
  if (s->crossings && s->points) return KI_STATUS_OK;
  kv_go_isect_free_list_term();
  return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
}

KtStatus kv_go_isect_free_list_term() noexcept {
  KvGoIsect *s = kv_go_gv_isect;
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (s->crossings) status |= KiFreeListDestroy(s->crossings);
  if (s->points) status |= KiFreeListDestroy(s->points);
  s->~KvGoIsect();
  KiDeallocate(s);
  kv_go_gv_isect = nullptr;
  return status;
}

KtPointOnLine *kv_go_point_new() noexcept {
  KvGoIsect *s = kv_go_gv_isect;
  auto *p = s && s->points ? static_cast<KtPointOnLine *>(KiFreeListAllocate(s->points)) : nullptr;
  if (p) *p = KtPointOnLine{};
  return p;
}

void kv_go_points_release(KtPointOnLine *chain) noexcept {
  while (chain) {
    KtPointOnLine *n = chain->next;
    KiFreeListDeallocate(kv_go_gv_isect->points, chain);
    chain = n;
  }
}

// Kept as it has always been: only the z extent sets the epsilon.
KtFloat go_eval_geom_epsilon(const KtFloat bounds[6]) noexcept {
  const KtGeopsVars *v = kv_go_vars();
  // With a factor of 1e-5 a z extent of 4 gives 4e-5; a polygon flat in z gives 0 and is raised to
  // the floor.
  const KtFloat e = (bounds[5] - bounds[4]) * (v ? v->epsilon_factor : 1e-5f);
  return e < 1e-5f ? 1e-5f : e;
}

// out holds a min and max pair per axis. When no boundary loop has uses, the status is
// KI_STATUS_FAIL and the pairs stay as inverted infinities.
KtStatus go_poly_eval_bounds(const KtEdgeLoop *loops, const KvGoTopo &t, KtFloat out[6]) noexcept {
  bool seen = false;
  for (int i = 0; i < 3; ++i) out[2 * i] = HUGE_VALF, out[2 * i + 1] = -HUGE_VALF;
  if (const KtEdgeLoop *l = loops) do {
      if (l->kind == KI_LOOP_BOUNDARY && l->uses) {
        const KtEdgeUse *u = l->uses;
        do {
          u = u->next;
          const KtFloat *p = t.pos(kv_go_use_start(t, u));
          for (int i = 0; i < 3; ++i) out[2 * i] = std::min(out[2 * i], p[i]), out[2 * i + 1] = std::max(out[2 * i + 1], p[i]);
          seen = true;
        } while (u != l->uses);
      }
      l = l->next;
    } while (l != loops);
  return seen ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// Keeps the list ascending in t. Within a run of equal t it looks for the same vertex or edge to
// merge with; otherwise the new node goes after the run. The comparison is exact, which suits a
// shared vertex because its t comes from the same position each time.
KtStatus go_update_isect_ll(KtIsectCrossing **list, const KtFloat point[3], KtVert vertex, KtFloat t, KtEdge identity,
                            KtNat8 code) noexcept {
  KtIsectCrossing *before = nullptr, *c = *list;
  while (c && c->t < t) before = c, c = c->next;
  for (; c && c->t == t; before = c, c = c->next) {
    if (vertex && c->vertex == vertex) {
      if (code == 0 || code == 3) return KI_STATUS_OK;  // a touch adds nothing
      // A stored touch gives way to a real code, so the order in which a vertex's corners arrive
      // does not hide a crossing.
      if (c->code == 0 || c->code == 3) {
        c->code = code;
      } else {
        // The low byte of count numbers the codes at this vertex: the second to fourth go to
        // extra[0] to extra[2], later ones are counted but not kept.
        if ((c->count & 0xFF) < 4) c->extra[(c->count & 0xFF) - 1] = code;
        ++c->count;
      }
      if (!c->identity) c->identity = identity;
      else if (c->identity != identity) c->identity = nullptr;
      return KI_STATUS_OK;
    }
    if (!vertex && identity && c->identity == identity && !c->vertex) {
      c->code = 4;  // the same edge crossed twice at one place
      return KI_STATUS_OK;
    }
  }
  KtIsectCrossing *n = crossing_new();
  if (!n) return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  *n = KtIsectCrossing{code, {0, 0, 0}, 1, vertex, identity, {point[0], point[1], point[2]}, t, c};
  if (before) before->next = n;
  else *list = n;
  return KI_STATUS_OK;
}

KtStatus go_clean_isect_ll(KtIsectCrossing *list) noexcept {
  KtStatus status = KI_STATUS_OK;
  while (list) {
    KtIsectCrossing *n = list->next;
    status |= KiFreeListDeallocate(kv_go_gv_isect->crossings, list);
    list = n;
  }
  return status;
}

// Null means either no crossing or a failure already reported. The caller owns the list. origin
// and dir give the line on which t is measured; which picks the store for edges lying on the
// plane.
KtIsectCrossing *go_poly_intersect_plane(const KtFloat plane[4], KtPoly poly, const KvGoTopo &t,
                                         const KtFloat origin[3], const KtFloat dir[3], int which) noexcept {
  KvGoIsect &s = *kv_go_gv_isect;
  const KtGeopsVars *v = kv_go_vars();
  const KtFloat k = v ? v->snap_fraction : 0.005f, k1 = 1 - k;
  // Only grows, and across loops: a loop handled after a snap is sorted with the wider value,
  // while earlier loops keep the sides they were given.
  KtFloat tol = s.eps;
  const bool store = v && (v->coplanar_flags & 2);
  KtIsectCrossing *list = nullptr;
  auto fail = [&]() -> KtIsectCrossing * {
    go_clean_isect_ll(list);
    kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
    return nullptr;
  };
  const KtEdgeLoop *first = t.loops(poly);
  if (!first) return nullptr;
  const KtEdgeLoop *l = first;
  do {
    auto &c = s.corners;
    c.clear();
    if (const KtEdgeUse *u = l->uses) do {
        u = u->next;
        const KtVert vx = kv_go_use_start(t, u);
        const KtFloat *p = t.pos(vx);
        const KtFloat d = plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
        try {
          c.push_back({vx, u->edge, d > tol ? kAbove : d < -tol ? kBelow : kOn, d, p});
        } catch (...) {
          return fail();
        }
      } while (u != l->uses);
    const size_t n = c.size();
    KtNat32 sides = 0;
    for (auto &x : c) sides |= x.side;
    if (n >= 2 && (sides & kAbove) && (sides & kBelow)) {
      // Repeats because a wider tolerance can pull in further corners. Sides only move to kOn, and
      // the first change in a pass moves a corner that was not there yet, so the passes run out.
      for (bool changed = true; changed;) {
        changed = false;
        KtNat32 prev_side = c[0].side;  // as it was at the start of the pass
        for (size_t i = 0; i < n; ++i) {
          auto &pv = c[i], &cu = c[(i + 1) % n];
          const KtNat32 cur_side = cu.side;
          if (prev_side == kBelow && cur_side == kAbove) {
            // f is the share of the edge above the plane. Deltas of -0.001 and 0.9 give about
            // 0.9989; with k at 0.005 that exceeds 0.995, so the lower corner is snapped and tol
            // becomes at least 0.001.
            const KtFloat f = cu.delta / (cu.delta - pv.delta);
            if (pv.delta > -0.01f && f > k1) pv.side = kOn, tol = std::max(tol, -pv.delta), changed = true;
            else if (cu.delta < 0.01f && f < k) cu.side = kOn, tol = std::max(tol, cu.delta), changed = true;
          } else if (prev_side == kAbove && cur_side == kBelow) {
            const KtFloat f = pv.delta / (pv.delta - cu.delta);
            if (cu.delta > -0.01f && f > k1) cu.side = kOn, tol = std::max(tol, -cu.delta), changed = true;
            else if (pv.delta < 0.01f && f < k) pv.side = kOn, tol = std::max(tol, pv.delta), changed = true;
          }
          prev_side = cur_side;
        }
        if (changed)
          for (auto &x : c)
            if (std::fabs(x.delta) < tol) x.side = kOn;
      }
    }
    sides = 0;
    for (auto &x : c) sides |= x.side;
    // A loop wholly above or wholly below is skipped; one lying entirely on the plane, or touching
    // it from a single side, goes on.
    if (n >= 2 && sides != kAbove && sides != kBelow) {
      for (size_t i = 0; i < n; ++i) {
        const auto &pv = c[(i + n - 1) % n], &cu = c[i], &nx = c[(i + 1) % n];
        KtFloat pt[3];
        if ((pv.side == kAbove && cu.side == kBelow) || (pv.side == kBelow && cu.side == kAbove)) {
          const KtFloat f = pv.delta / (pv.delta - cu.delta);
          for (int j = 0; j < 3; ++j) pt[j] = pv.pos[j] + f * (cu.pos[j] - pv.pos[j]);
          const KtFloat tt = (pt[0] - origin[0]) * dir[0] + (pt[1] - origin[1]) * dir[1] + (pt[2] - origin[2]) * dir[2];
          if (go_update_isect_ll(&list, pt, nullptr, tt, pv.edge, pv.side == kAbove ? 2 : 1)) return fail();
        }
        if (store && pv.side == kOn && cu.side == kOn) {
          try {
            KvGoIsect::Piece piece;
            std::memcpy(piece.a, pv.pos, sizeof piece.a), std::memcpy(piece.b, cu.pos, sizeof piece.b);
            s.stores[which].push_back(piece);
          } catch (...) {
            return fail();
          }
        }
        if (cu.side == kOn) {
          const KtNat8 code = vertex_code(pv.side, nx.side, pv.vertex == nx.vertex);
          // The identity is the edge lying in the plane: the one leaving the corner for codes 5
          // and 7, the one arriving for 6 and 8. Other codes pass null.
          const KtEdge id = code == 5 || code == 7 ? cu.edge : code == 6 || code == 8 ? pv.edge : nullptr;
          const KtFloat tt =
              (cu.pos[0] - origin[0]) * dir[0] + (cu.pos[1] - origin[1]) * dir[1] + (cu.pos[2] - origin[2]) * dir[2];
          if (go_update_isect_ll(&list, cu.pos, cu.vertex, tt, id, code)) return fail();
        }
      }
    }
    l = l->next;
  } while (l != first);
  return list;
}

namespace {

enum State { kOut, kIn, kOnB };
constexpr KtNat32 kClassOf[3] = {kKvGoOutside, kKvGoInside, kKvGoOnBoundary};

bool in(KtNat8 c, std::initializer_list<int> set) noexcept {
  return std::find(set.begin(), set.end(), int(c)) != set.end();
}

void unlink(KtIsectCrossing **list, KtIsectCrossing *before, KtIsectCrossing *c) noexcept {
  if (before) before->next = c->next;
  else *list = c->next;
  KiFreeListDeallocate(kv_go_gv_isect->crossings, c);
}

// The machines differ by their tables; right is the mirror of left.
KtStatus classify(KtIsectCrossing **list, bool left) noexcept {
  // In the left table 1 enters and 2 leaves, so codes 1, 2 give inside, then outside. The right
  // table reads 2, 1 that way, and a list opening with the leaving code fails.
  const int up = left ? 1 : 2, down = left ? 2 : 1;
restart:
  int state = kOut;
  KtIsectCrossing *before = nullptr;
  for (KtIsectCrossing *c = *list; c; before = c, c = c->next) {
    const KtNat8 k = c->code;
    const KtNat8 next = c->next ? c->next->code : 0xFF;
    switch (state) {
      case kOut:
        if (in(k, {0, 3, 4})) break;
        if (k == up) state = kIn;
        else if (left ? in(k, {5, 7, 8, 10}) : in(k, {6, 7, 8, 10})) state = kOnB;
        else if (k == 9 && (left ? in(next, {5, 7, 8}) : in(next, {6, 7, 8}))) {
          // The node is freed, so the walk begins again from the head. Each restart leaves the
          // list one shorter, which bounds their number.
          unlink(list, before, c);
          goto restart;
        } else
          return kKvGoPolygonFailed;
        break;
      case kIn:
        if (in(k, {0, 3, 4}) || k == up) break;
        if (k == down) state = kOut;
        else if (left ? in(k, {6, 7, 10}) : in(k, {5, 8, 10})) state = kOnB;
        else if (left && in(k, {5, 8, 9}) && before && before->code == 10) {
          // The 10 had moved the walk from boundary to inside, but these codes only fit if the
          // boundary went on. So the 10 becomes a 9 with its stretch on the boundary, and the
          // current code is read from there: 5 or 8 goes inside, 9 stays.
          before->code = 9, before->count = kKvGoOnBoundary;
          state = kOnB;  // the current one is taken as on the boundary
          if (in(k, {5, 8})) state = kIn;
        } else if (k == 9 && (left ? in(next, {6, 7, 10}) : in(next, {5, 8, 10}))) {
          unlink(list, before, c);
          goto restart;
        } else
          return kKvGoPolygonFailed;
        break;
      case kOnB:
        if (in(k, {0, 3, 9})) break;
        if (left ? in(k, {5, 8, 10}) : in(k, {6, 7, 10})) state = kIn;
        else if (left ? in(k, {6, 7}) : in(k, {5, 8})) state = kOut;
        else return kKvGoPolygonFailed;
        break;
      default:
        kv_go_report(kKvGoPolygonFailed, kKvGoMsgBadState);
        return kKvGoPolygonFailed;
    }
    // From here count no longer holds the number of merged codes but the class of the stretch from
    // c to the next crossing.
    c->count = kClassOf[state];
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus go_classify_left_segments(KtIsectCrossing **list) noexcept { return classify(list, true); }
KtStatus go_classify_right_segments(KtIsectCrossing **list) noexcept { return classify(list, false); }
