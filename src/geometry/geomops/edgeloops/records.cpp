/*
** The records of edge loops: their two free lists (made at the module's
** initialise, gone at its terminate), use rings, the field view, the new
** edges of the module (bridges and intersection edges), wing wiring and
** the near tests. Module-wide, unlocked: one operation at a time.
*/
#include <cmath>

#include "geometry/geomops/edgeloops/edgeloops_private.h"
#include "ki/free_list.h"

namespace {

// The loop lists, alive from initialise to terminate (the module record
// goes before them at terminate, so they are held here).
struct LoopLists {
  KtFreeList uses = nullptr, loops = nullptr;
};
LoopLists kv_go_gv_loop_lists;

}  // namespace

// Copies the cached offsets into the view. True only promises the fields tested in the return;
// vertex link, covert, normal and polygon flags may stay -1, and only the flag accessors check for
// that.
bool KvGoTopo::bind(KtPrim primitive) noexcept {
  prim = primitive;
  const KtGeomOffsets *o = kv_go_get_offsets(primitive);
  if (!o) return false;
  e_next = o->edge_next, e_flags = o->edge_flags, e_vref = o->edge_vrefs, e_polys = o->edge_polys;
  e_wings = o->edge_wings, p_edge = o->poly_edge, p_corners = o->poly_corners, p_plane = o->poly_plane;
  p_flags = o->poly_flags, p_next = o->poly_next, p_loops = o->poly_loops;
  v_pos = o->vert_position, v_next = o->vert_next, v_covert = o->vert_covert;
  v_normal = KiContentsFindOffset(o->contents, KI_PROP_VERT_NORMAL);
  return e_next >= 0 && e_flags >= 0 && e_vref >= 0 && e_polys >= 0 && e_wings >= 0 && p_edge >= 0 &&
         p_corners >= 0 && p_next >= 0 && p_loops >= 0 && p_plane >= 0 && v_pos >= 0;
}

// Drops the axis with the largest absolute component and keeps the other two in cyclic order, so
// that turning direction survives the projection. For normal (0, -2, 1) y is dropped, giving axes
// (2, 0) and up false. A tie of x and y drops y, a tie of all three drops z.
KvGoProjection kv_go_projection(const KtFloat *n) noexcept {
  const KtFloat a = std::fabs(n[0]), b = std::fabs(n[1]), c = std::fabs(n[2]);
  if (a > b && a > c) return {1, 2, n[0] > 0};
  if (b > c) return {2, 0, n[1] > 0};
  return {0, 1, n[2] > 0};
}

KtStatus kv_go_loops_free_list_init() noexcept {
  LoopLists &l = kv_go_gv_loop_lists;
  if (l.uses || l.loops) return KI_STATUS_ERROR_BAD_ARGUMENT;
  l.uses = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_EDGE_USE, sizeof(KtEdgeUse));
  l.loops = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_EDGE_LOOP, sizeof(KtEdgeLoop));
  if (l.uses && l.loops) return KI_STATUS_OK;
  if (l.uses) KiFreeListDestroy(l.uses);
  if (l.loops) KiFreeListDestroy(l.loops);
  // Both handles return to null, so a later initialise is not refused by the test at the top.
  l = {};
  return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
}

KtStatus kv_go_loops_free_list_term() noexcept {
  LoopLists &l = kv_go_gv_loop_lists;
  if (!l.uses || !l.loops) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The bitwise | evaluates both calls, so the second list is destroyed even when the first
  // reports an error.
  const KtStatus status = KiFreeListDestroy(l.uses) | KiFreeListDestroy(l.loops);
  l = {};
  return status;
}

KtEdgeUse *kv_go_use_new(KtEdge edge, KtNat8 flags) noexcept {
  if (!kv_go_gv_loop_lists.uses) return nullptr;
  auto *u = static_cast<KtEdgeUse *>(KiFreeListAllocate(kv_go_gv_loop_lists.uses));
  // A new use is a ring of one, ready to be spliced or walked without a null test.
  if (u) *u = {flags, edge, u};
  return u;
}

void kv_go_use_free(KtEdgeUse *u) noexcept { KiFreeListDeallocate(kv_go_gv_loop_lists.uses, u); }

KtEdgeLoop *kv_go_loop_new(KtNat8 kind) noexcept {
  if (!kv_go_gv_loop_lists.loops) return nullptr;
  auto *l = static_cast<KtEdgeLoop *>(KiFreeListAllocate(kv_go_gv_loop_lists.loops));
  if (l) *l = {kind, nullptr, l};
  return l;
}

void kv_go_loop_free(KtEdgeLoop *l) noexcept { KiFreeListDeallocate(kv_go_gv_loop_lists.loops, l); }

KtNat32 kv_go_loop_length(const KtEdgeLoop *l) noexcept {
  if (!l->uses) return 0;
  KtNat32 n = 0;
  const KtEdgeUse *u = l->uses;
  do ++n, u = u->next;
  while (u != l->uses);
  return n;
}

// The loop points at its last use, so uses->next is the first one and appending needs no search.
// The ring is still walked once to find earlier uses of the same edge: adding edge a to a loop
// that already holds a marks both uses doubled, and classification then leaves both out of its
// area sum.
KtStatus go_add_to_edge_loop(KtEdgeLoop *loop, KtEdge edge, bool forward) noexcept {
  KtEdgeUse *u = kv_go_use_new(edge, forward ? kKvGoUseForward : kKvGoUseBackward);
  if (!u) return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  if (KtEdgeUse *tail = loop->uses) {
    KtEdgeUse *w = tail;
    do {
      w = w->next;
      if (w->edge == edge) w->flags |= kKvGoUseDoubled, u->flags |= kKvGoUseDoubled;
    } while (w != tail);
    u->next = tail->next;
    tail->next = u;
  }
  loop->uses = u;
  return KI_STATUS_OK;
}

// Splits one use in two after its edge was cut, where new_edge is the half at the old edge's end
// vertex. With A-B cut at M, a forward use becomes A-M then M-B, a backward one B-M (new) then M-A
// (old). The allocation comes first, so a failure leaves the ring untouched.
KtStatus go_update_eloop(KtEdgeUse *use, KtEdge new_edge) noexcept {
  KtEdgeUse *copy = kv_go_use_new(use->edge, use->flags);
  if (!copy) return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  if (use->flags & kKvGoUseForward) copy->edge = new_edge;  // old edge, then new
  else use->edge = new_edge;                                // backwards: new half first
  copy->next = use->next;
  use->next = copy;
  return KI_STATUS_OK;
}

// Frees the whole ring from use->next round to use itself, clearing on each edge only the walk
// flag of that use's direction. The owning loop's pointer is left dangling, so the caller must
// free or reset the loop.
void go_wipe_eloop(KtEdgeUse *use, const KvGoTopo &t) noexcept {
  if (!use) return;
  KtEdgeUse *u = use->next;
  for (;;) {
    KtEdgeUse *n = u->next;
    t.clear_flags(u->edge, u->flags & kKvGoUseForward ? kKvGoEdgeForward : kKvGoEdgeBackward);
    const bool last = u == use;
    kv_go_use_free(u);
    if (last) return;
    u = n;
  }
}

void kv_go_loops_release(KtEdgeLoop *ring, const KvGoTopo &t) noexcept {
  if (!ring) return;
  KtEdgeLoop *l = ring->next;
  for (;;) {
    // The successor is read before the record goes back to its list, since the link lives in that
    // record.
    KtEdgeLoop *n = l->next;
    go_wipe_eloop(l->uses, t);
    const bool last = l == ring;
    kv_go_loop_free(l);
    if (last) return;
    l = n;
  }
}

void kv_go_link_edge(const KvGoTopo &t, KtEdge e) noexcept {
  auto head = static_cast<KtEdge>(kv_go_ring_head(t.prim, KI_PROP_PRIM_EDGES));
  if (!head) {
    t.set_next(e, e);
    kv_go_set_ring_head(t.prim, KI_PROP_PRIM_EDGES, e);
    return;
  }
  t.set_next(e, t.next(head));
  t.set_next(head, e);
}

KtStatus kv_go_delete_edge(const KvGoTopo &t, KtEdge e) noexcept {
  auto head = static_cast<KtEdge>(kv_go_ring_head(t.prim, KI_PROP_PRIM_EDGES));
  if (head) {
    KtEdge before = head;
    while (t.next(before) != e && t.next(before) != head) before = t.next(before);
    if (t.next(before) == e) {
      if (before == e) {
        kv_go_set_ring_head(t.prim, KI_PROP_PRIM_EDGES, nullptr);
      } else {
        t.set_next(before, t.next(e));
        // The head must not name a destroyed edge, so its predecessor takes over.
        if (head == e) kv_go_set_ring_head(t.prim, KI_PROP_PRIM_EDGES, before);
      }
    }
  }
  return KiEdgeDestroy(t.prim, e);
}

// Call before e goes away: each polygon that names e as its edge is given another one bordering it
// and carrying no excluded flag. When none is found the polygon's edge becomes null and the
// lost-edge status is returned.
KtStatus go_check_poly_edge(KtPrim, KtEdge e, KtNat32 excluded, const KvGoTopo &t) noexcept {
  KtStatus status = KI_STATUS_OK;
  auto head = static_cast<KtEdge>(kv_go_ring_head(t.prim, KI_PROP_PRIM_EDGES));
  for (int side = 0; side < 2; ++side) {
    KtPoly p = t.poly(e, side);
    if (!p || t.poly_edge(p) != e) continue;
    KtEdge found = nullptr;
    if (head) {
      KtEdge c = head;
      do {
        if (c != e && !(t.flags(c) & excluded) && (t.poly(c, 0) == p || t.poly(c, 1) == p)) found = c;
        c = t.next(c);
      } while (!found && c != head);
    }
    t.set_poly_edge(p, found);
    if (!found) status = kKvGoLostEdge;
  }
  return status;
}

// Projects p onto the infinite line through a and b; s is not clamped, so points beyond the ends
// pass too. The tolerance grows with the coordinates: around 100 it is 1e-5 * 201, about 0.002,
// per axis. Coincident a and b give false.
bool go_pt_near_line(const KtFloat *p, const KtFloat *a, const KtFloat *b) noexcept {
  KtFloat d[3], ap[3];
  for (int i = 0; i < 3; ++i) d[i] = b[i] - a[i], ap[i] = p[i] - a[i];
  const KtFloat len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (len2 == 0) return false;
  const KtFloat s = (ap[0] * d[0] + ap[1] * d[1] + ap[2] * d[2]) / len2;
  for (int i = 0; i < 3; ++i) {
    const KtFloat f = a[i] + s * d[i];
    if (!(std::fabs(f - p[i]) < 1e-5f * (std::fabs(f) + 1 + std::fabs(p[i])))) return false;
  }
  return true;
}

// Tests only the padded bounding box: for an edge from (0,0,0) to (1,1,1) the point (1,0,0) passes
// although it is off the line.
bool go_point_near_edge(const KtFloat *p, const KtFloat *a, const KtFloat *b) noexcept {
  for (int i = 0; i < 3; ++i) {
    const KtFloat lo = std::fmin(a[i], b[i]) - 1e-6f, hi = std::fmax(a[i], b[i]) + 1e-6f;
    if (p[i] < lo || p[i] > hi) return false;
  }
  return true;
}

// Modes 0 and 2 make a follow b at a's start or a's end; mode 1 and the default make b follow a at
// those of a's end and start. The edges must share that vertex. In mode 0 with a = P-Q, b = R-P
// has a different start, so b meets a at its end and wing 0 is set; b = P-R gets wing 1.
void go_set_wings(KtEdge a, KtEdge b, const KvGoTopo &t, int mode) noexcept {
  switch (mode) {
    case 0: t.set_wing(b, t.start(a) != t.start(b) ? 0 : 1, a); break;
    case 1: t.set_wing(a, 0, b); break;
    case 2: t.set_wing(b, t.end(a) == t.end(b) ? 0 : 1, a); break;
    default: t.set_wing(a, 1, b); break;
  }
}

KtEdge go_create_new_edge(KtPrim p, KtPoly poly, const KvGoTopo &t, KtVert start, KtVert end, bool intersection,
                          bool link) noexcept {
  KtVref a = KiVertexReferenceCreate(start), b = a ? KiVertexReferenceCreate(end) : nullptr;
  KtEdge e = b ? KiEdgeCreate(p) : nullptr;
  // A failed step leaves the later handles null, so this one test covers all three allocations.
  if (!e) {
    if (a) KiVertexReferenceDestroy(p, a, 0);
    if (b) KiVertexReferenceDestroy(p, b, 0);
    kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
    return nullptr;
  }
  a->next = b, b->next = a;  // a ring of two: the edge's own corners
  t.set_vref(e, a);
  t.set_flags(e, intersection ? kKvGoIsectEdgeFlags : kKvGoBridgeFlags);
  // The same polygon on both sides makes the edge interior, so walks take its direction from the
  // arrival vertex.
  t.set_poly(e, 0, poly), t.set_poly(e, 1, poly);
  // Until real wings are set, a walk reaching either end turns back along the edge itself.
  t.set_wing(e, 0, e), t.set_wing(e, 1, e);
  // Without link the edge stays a ring of its own and the caller has to put it into the
  // primitive's ring.
  t.set_next(e, e);
  if (link) kv_go_link_edge(t, e);
  return e;
}
