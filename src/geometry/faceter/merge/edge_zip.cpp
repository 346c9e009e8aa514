/*
** The edge zip of the facet merge: along one pair of merge-companion face
** edges, the boundary samples of the two faces between each pair of
** shared edge points are put in the edge's order, samples that coincide
** are unified through their links, and each sample only one side has is
** inserted as a new corner into the other side's polygon on the boundary
** segment that spans it (a new vertex on that segment, linked to the
** sample's vertex). Retaining merges insert into the polygon's
** replacement, whose corners are the copies.
**
** Bookkeeping the zip keeps: every boundary vertex of either side ends
** linked to a coinciding vertex of the other side or inserted into the
** other side's spanning polygon, so each shared boundary segment is used
** by exactly two polygons, one per side, with the same corners. A side
** that splits collects a polygon's inserted corners in one copy of it,
** cut into a fan of pieces when its face finishes (facet_merge.cpp); the
** ends of an edge are shared through one slot per topology vertex for the
** call.
*/
#include <cmath>
#include <new>

#include "geometry/faceter/merge/facet_merge.h"
#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/status.h"

namespace kv_fa_merge {
namespace {

constexpr long kMaxWalk = 1L << 24;
constexpr KtDouble kCoincide = 1e-6;

struct Side {
  KtPrim facets;
  Node *node;
  KtFaceEdge *edge;
  KtFaceEdgeSegList *list;
  bool along;    // the face's boundary runs with the edge's points
  bool inserts;  // its polygons take inserted corners rather than being split
};

// The vertex a sample's corner is made of: the copy in a retaining merge.
KtVert working(const State &s, const KtSurfaceVertex *v) noexcept {
  return v && v->output ? (s.retain ? link(s, v->output) : v->output) : nullptr;
}

bool coincide(const Sample *a, const Sample *b) noexcept {
  if (a->t == b->t) return true;
  for (int k = 0; k < 3; ++k)
    if (!kv_fa_close_to(a->vertex->point[k], b->vertex->point[k], kCoincide)) return false;
  return true;
}

bool adjacent_in(const State &s, KtPoly p, KtVert x, KtVert y) noexcept {
  KtVref ring = get<KtVref>(p, s.poly_vrefs);
  if (!ring) return false;
  long n = 0;
  for (KtVref c = ring->next; n < kMaxWalk; c = c->next, ++n) {
    if ((c->vertex == x && c->next->vertex == y) || (c->vertex == y && c->next->vertex == x)) return true;
    if (c == ring) break;
  }
  return false;
}

// The source polygon with the boundary segment x-y as one of its sides,
// searched from the hint; null when none has it.
KtPoly polygon_on(const State &s, KtPrim facets, KtPoly hint, KtVert x, KtVert y) noexcept {
  if (hint && adjacent_in(s, hint, x, y)) return hint;
  KtData cell{};
  if (KiPrimitiveGetProperty(facets, KI_PROP_PRIM_POLYS, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
  long n = 0;
  for (KtPoly p = first; p && n < kMaxWalk; ++n) {
    if (adjacent_in(s, p, x, y)) return p;
    p = get<KtPoly>(p, s.poly_next);
    if (p == first) break;
  }
  return nullptr;
}

void free_samples(State &s, Sample *head) noexcept {
  while (head) {
    Sample *next = head->next;
    KiFreeListDeallocate(s.lists[kSamples], head);
    head = next;
  }
}

KtDouble uv_distance(const KtDouble a[2], const KtDouble b[2], bool exact) noexcept {
  const KtDouble d2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
  return exact ? std::sqrt(d2) : KiSqrtFast(d2);
}

// The side's samples from f0 to f1 (edge order) with their edge parameters
// and the polygons on their segments; null when the boundary does not run
// between the two points or a block cannot be had.
Sample *stretch(State &s, const Side &side, KtFaceEdgeSeg *f0, KtFaceEdgeSeg *f1) noexcept {
  KtSegment *from = side.along ? f0->segment : f1->segment, *to = side.along ? f1->segment : f0->segment;
  Sample *head = nullptr, *tail = nullptr;
  bool reached = false;
  long n = 0;
  for (KtSegment *g = from; g && n < kMaxWalk; g = g->next, ++n) {
    auto *v = static_cast<KtSurfaceVertex *>(g->user);
    if (v && v->output && (!tail || tail->vertex != v)) {
      void *block = KiFreeListAllocate(s.lists[kSamples]);
      if (!block) {
        s.error |= KI_STATUS_NO_MEMORY;
        free_samples(s, head);
        return nullptr;
      }
      Sample *x = new (block) Sample{v, nullptr, 0, nullptr};
      (tail ? tail->next : head) = x;
      tail = x;
    }
    if (g == to) {
      reached = true;
      break;
    }
  }
  if (!reached || !head || head == tail) {
    free_samples(s, head);
    return nullptr;
  }
  if (!side.along) {  // into the edge's order
    Sample *prev = nullptr;
    for (Sample *x = head; x;) {
      Sample *next = x->next;
      x->next = prev;
      prev = x;
      x = next;
    }
    head = prev;
  }
  const KtDouble t0 = f0->edge_segment->t, t1 = f1->edge_segment->t;
  const KtDouble span = uv_distance(f0->uv, f1->uv, true);
  for (Sample *x = head; x; x = x->next) {
    const KtDouble uv[2] = {x->vertex->u, x->vertex->v};
    if (uv[0] == f0->uv[0] && uv[1] == f0->uv[1]) x->t = t0;
    else if (uv[0] == f1->uv[0] && uv[1] == f1->uv[1]) x->t = t1;
    else if (span == 0) x->t = t0;
    else if (side.along) x->t = t0 + uv_distance(uv, f0->uv, false) * (t1 - t0) / span;
    else x->t = t1 - uv_distance(uv, f1->uv, false) * (t1 - t0) / span;
    if (Sample *y = x->next) {
      // The polygon adjacent to the segment: its first sample's in the face's order.
      KtPoly hint = side.along ? x->vertex->edge_polygon : y->vertex->edge_polygon;
      x->polygon = polygon_on(s, side.facets, hint, x->vertex->output, y->vertex->output);
    }
  }
  return head;
}

KtVert *end_slot(State &s, KtFaceEdge *edge, bool at_start) noexcept {
  KtEdgeEntity *e = kv_sf_edge_of(edge);
  const void *key = at_start ? (e->start ? static_cast<const void *>(e->start) : static_cast<const void *>(e))
                             : (e->end ? static_cast<const void *>(e->end) : static_cast<const void *>(&e->end));
  try {
    return &s.end_slots[key];
  } catch (...) {
    s.error |= KI_STATUS_NO_MEMORY;
    return nullptr;
  }
}

// Makes the two vertices stand for one: at an edge end, the end's shared
// vertex; else the second side's.
void unify(State &s, const Sample *a, const Sample *b, const KtVert *slot) noexcept {
  const KtVert va = working(s, a->vertex), vb = working(s, b->vertex);
  if (!va || !vb) return;
  const KtVert target = representative(s, slot && *slot ? *slot : vb);
  for (KtVert v : {va, vb}) {
    const KtVert r = representative(s, v);
    if (r != target) put(r, s.vert_link, target);
    if (v != target) put(v, s.vert_link, target);
  }
}

// A copy of the template interpolated between a and b at t, standing for
// what the template stands for; null when the copy fails.
KtVert make_vertex(State &s, KtVert a, KtVert b, KtVert templ, KtDouble t, KtPrim primitive) noexcept {
  KtVert v = KiVertexCopy(primitive, templ);
  if (!v) return nullptr;
  const KtVert sources[2] = {a, b};
  const KtFloat weights[2] = {KtFloat(1 - t), KtFloat(t)};
  KiVertexInterpolate(primitive, nullptr, 2, sources, weights, v);
  put(v, s.vert_next, v);
  put(v, s.vert_link, link(s, templ));
  return v;
}

// Puts v into the corner ring of p between x and y (either order); false
// when they are not neighbours there or the corner cannot be had (error set).
bool insert_corner(State &s, KtPoly p, KtVert x, KtVert y, KtVert v) noexcept {
  KtVref ring = get<KtVref>(p, s.poly_vrefs);
  if (!ring) return false;
  long n = 0;
  for (KtVref c = ring->next; n < kMaxWalk; c = c->next, ++n) {
    if ((c->vertex == x && c->next->vertex == y) || (c->vertex == y && c->next->vertex == x)) {
      KtVref node = KiVertexReferenceCreate(v);
      if (!node) {
        s.error |= KI_STATUS_NO_MEMORY;
        return false;
      }
      node->next = c->next;
      c->next = node;
      return true;
    }
    if (c == ring) break;
  }
  return false;
}

// The n-sided maker: the unmatched sample inserted into the side's polygon
// on the segment from x0 to x1 (edge order), after the vertex inserted
// there before. Its vertex, or null.
KtVert make_polygon_n_sided(State &s, Side &side, const Sample *x0, const Sample *x1, const Sample *unmatched,
                            KtVert after) noexcept {
  if (!x0->polygon) return nullptr;  // no polygon has the segment: nothing to insert into
  KtPoly p = !side.inserts && !(flags_of(s, x0->polygon) & kInsertInto) ? split_of(s, side.node, x0->polygon)
             : s.retain                                                 ? replacement_of(s, side.node, x0->polygon)
                                                                        : x0->polygon;
  const KtVert a = working(s, x0->vertex), b = working(s, x1->vertex), templ = working(s, unmatched->vertex);
  if (!p || !a || !b || !templ) return nullptr;
  const KtDouble span = x1->t - x0->t;
  const KtDouble t = span != 0 ? std::fabs(unmatched->t - x0->t) / std::fabs(span) : 0.5;
  KtVert v = make_vertex(s, a, b, templ, t < 0 ? 0 : t > 1 ? 1 : t, side.facets);
  if (!v) {
    s.error |= KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  if (!insert_corner(s, p, after ? after : a, b, v)) {
    KiVertexDestroy(side.facets, v);
    return nullptr;
  }
  side.node->vertices = static_cast<KtVert>(splice(side.node->vertices, v, s.vert_next));
  return v;
}

// One stretch between shared points: ends unified, the samples between zipped.
void add_polygons(State &s, Side &one, Side &two, Sample *a, Sample *b, KtVert *start, KtVert *end) noexcept {
  unify(s, a, b, start);
  Sample *ap = a, *bp = b;
  KtVert after_a = nullptr, after_b = nullptr;  // the last vertex inserted into the segment ending at a, at b
  a = a->next, b = b->next;
  while (a && b && !(s.error & 0x2u)) {
    const bool a_last = !a->next, b_last = !b->next;
    if (a_last && b_last) {
      unify(s, a, b, end);
      break;
    }
    if (!a_last && !b_last && coincide(a, b)) {
      unify(s, a, b, nullptr);
      ap = a, bp = b, a = a->next, b = b->next;
      after_a = after_b = nullptr;
      continue;
    }
    if (b_last || (!a_last && a->t < b->t)) {  // a is unmatched: into the second side's segment bp-b
      after_b = make_polygon_n_sided(s, two, bp, b, a, after_b);
      ap = a, a = a->next, after_a = nullptr;
    } else {
      after_a = make_polygon_n_sided(s, one, ap, a, b, after_a);
      bp = b, b = b->next, after_b = nullptr;
    }
  }
}

}  // namespace

void merge_edge_pair(State &s, KtPrim first, KtFaceEdge *ea, bool first_inserts, KtPrim second, KtFaceEdge *eb,
                     bool second_inserts) noexcept {
  if (!first || !second || (s.error & 0x2u)) return;
  Side one{first, node_of(s, first), ea, static_cast<KtFaceEdgeSegList *>(ea->reserved), kv_sf_along(ea) != 0,
           first_inserts};
  Side two{second, node_of(s, second), eb, static_cast<KtFaceEdgeSegList *>(eb->reserved), kv_sf_along(eb) != 0,
           second_inserts};
  if (!one.node || !two.node || !one.list->first || !two.list->first) return;
  KtVert *start = end_slot(s, ea, true), *end = end_slot(s, ea, false);
  if (!start || !end) return;
  // An empty end slot takes the companion's vertex there.
  if (!*start && two.list->first->segment)
    if (KtVert v = working(s, static_cast<KtSurfaceVertex *>(two.list->first->segment->user))) *start = representative(s, v);
  if (!*end && two.list->last->segment)
    if (KtVert v = working(s, static_cast<KtSurfaceVertex *>(two.list->last->segment->user))) *end = representative(s, v);
  KtFaceEdgeSeg *fa = one.list->first, *fb = two.list->first;
  for (long n = 0; fa && fb && !s.error && n < kMaxWalk; ++n) {
    if (fa == one.list->last || fb == two.list->last || !fa->next || !fb->next) break;
    if (fa->edge_segment == fb->edge_segment && fa->next->edge_segment == fb->next->edge_segment) {
      Sample *a = stretch(s, one, fa, fa->next);
      Sample *b = a ? stretch(s, two, fb, fb->next) : nullptr;
      if (a && b)
        add_polygons(s, one, two, a, b, fa == one.list->first ? start : nullptr,
                     fa->next == one.list->last ? end : nullptr);
      free_samples(s, a);
      free_samples(s, b);
    }
    fa = fa->next, fb = fb->next;
  }
}

}  // namespace kv_fa_merge
