/*
** Splitting a face edge at a parameter together with every companion, so
** the rings stay consistent (the edge entity is cut in two at a new
** vertex), and merging two consecutive sub-edges back.
**
** The halves of a split keep the direction bit of the face edge they come
** from: new records with bit 0 clear would turn every half that ran along
** its edge against it. A face edge of length 0 has no fraction to carry to
** its companions and is not split (0x40000012). A sub-edge that a merge
** removes leaves its ring first, and an edge entity left without
** companions goes with it, so no ring keeps a deleted member; the whole
** edge takes the place of the half that still has companions.
*/
#include "geometry/surfaces/surfaces_private.h"
#include "ki/memory.h"

namespace {

KtFaceEdge *prim_of(KtFaceEdge *f) noexcept { return &kv_sf_prim_edge(f)->base; }

// Splits one face edge at t, no companions involved; the new edge starting
// at t, with *first the new first sub-edge of a primitive face edge split
// for the first time (else null).
KtFaceEdge *split_one(KtFaceEdge *f, KtDouble t, KtFaceEdge **first) noexcept {
  *first = nullptr;
  KtFaceEdge *n = KvFaceEdgeCreate(f->curve, t);
  if (!n) return nullptr;
  KtFaceEdge *before = f;
  if (!kv_sf_is_sub_edge(f)) {
    KtFaceEdge *s = KvFaceEdgeCreate(f->curve, f->start);
    if (!s) {
      KvEntityDelete(&n->header);
      return nullptr;
    }
    s->link = &f->header;
    s->loop = kv_sf_type(f->link) == KI_ENTITY_FACE_LOOP ? f->link : nullptr;
    f->link = &s->header;
    *first = before = s;
  }
  n->next = *first ? nullptr : f->next;
  before->next = n;
  n->link = before->link;
  n->loop = before->loop;
  if (auto *l = reinterpret_cast<KtFaceLoop *>(n->loop); l && l->last == f && kv_sf_is_sub_edge(f)) l->last = n;
  return n;
}

// A fresh record with the bit, added to the edge.
bool place(KtFaceEdge *f, KtNat32 along, KtEdgeEntity *e) noexcept {
  if (!f->topology && KvFaceEdgeCreateTopology(f)) return false;
  *f->topology = KtFaceEdgeTopology{nullptr, nullptr, along};
  KvEdgeAddCompanion(e, f);
  return true;
}

// Splits f at t and puts its halves on e (the half at e's start side) and e2.
KtFaceEdge *split_onto(KtFaceEdge *f, KtDouble t, KtEdgeEntity *e, KtEdgeEntity *e2, KtFaceEdge **first) noexcept {
  const KtNat32 along = kv_sf_along(f);
  KtFaceEdge *second = split_one(f, t, first);
  if (!second) return nullptr;
  KtFaceEdge *head = *first ? *first : f;
  if (*first) KvFaceEdgeDestroyTopology(f);  // the primitive face edge is now its sub-edges
  const bool ok = place(head, along, along ? e : e2) && place(second, along, along ? e2 : e);
  return ok ? second : nullptr;
}

// The ring member before old takes new as its companion, and new takes over old's record.
void replace_companion(KtFaceEdge *old, KtFaceEdge *with) noexcept {
  KtEdgeEntity *e = kv_sf_edge_of(old);
  if (!e) return;
  KtFaceEdge *m = old;
  for (long n = 0; m->topology->companion != old && n < kKvSfMaxWalk; ++n) m = m->topology->companion;
  const bool alone = m == old;
  KvFaceEdgeDestroyTopology(with);
  with->topology = old->topology;
  old->topology = nullptr;
  if (alone) with->topology->companion = with;
  else if (m->topology->companion == old) m->topology->companion = with;
  if (e->first == old) e->first = with;
}

void destroy_curve(KtSurfaceCurve *c) noexcept {
  if (c) KvSurfCurveDestroy(c);
}

// Removes sub-edge x of p, r taking its place in loops (none: p does).
void remove_sub_edge(KtFaceEdge *x, KtFaceEdge *p, KtFaceEdge *r) noexcept {
  if (x->curve != p->curve && (!r || x->curve != r->curve) && (!x->next || x->curve != x->next->curve))
    destroy_curve(x->curve);
  if (auto *l = reinterpret_cast<KtFaceLoop *>(x->loop)) {
    if (!r) {
      p->link = &l->header;
      r = p;
    }
    if (l->first == x) l->first = r;
    if (l->last == x) l->last = r;
  } else if (!r) {
    p->link = nullptr;
  }
  if (KtEdgeEntity *e = kv_sf_edge_of(x)) {
    KvEdgeRemoveFaceEdge(e, x);
    if (!e->first) KvEdgeDestroy(e);
  }
  KvEntityDelete(&x->header);
}

}  // namespace

KtFaceEdge *KvFaceEdgeSplit(KtFaceEdge *f, KtDouble t, KtFaceEdge **out) noexcept {
  KtFaceEdge *ignored = nullptr;
  KtFaceEdge **first = out ? out : &ignored;
  *first = nullptr;
  if (!f) return nullptr;
  KtEdgeEntity *e = kv_sf_edge_of(f);
  if (!e) return split_one(f, t, first);
  const KtDouble f0 = f->start, f1 = kv_sf_face_edge_finish(f);
  if (f1 == f0) {
    kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  const KtDouble fraction = (t - f0) / (f1 - f0);
  // The ring as it was, from f on.
  const KtNat32 count = KvFaceEdgeNumberOfCompanions(f);
  auto *ring = static_cast<KtFaceEdge **>(KiAllocate(count * sizeof(KtFaceEdge *)));
  KtEdgeEntity *e2 = ring ? KvEdgeCreate() : nullptr;
  KtSfVertex *v = e2 ? KvVertexCreate() : nullptr;
  if (!v) {
    if (e2) KvEdgeDestroy(e2);
    KiDeallocate(ring);
    kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
    return nullptr;
  }
  KtFaceEdge *m = f;
  for (KtNat32 i = 0; i < count; ++i, m = m->topology->companion) ring[i] = m;
  e->first = nullptr;
  e->reserved = nullptr;
  e2->end = e->end;
  e->end = e2->start = v;
  v->count = 2;
  const KtNat32 along = kv_sf_along(f);
  KtFaceEdge *result = split_onto(f, t, e, e2, first);
  for (KtNat32 i = 1; i < count; ++i) {
    KtFaceEdge *c = ring[i], *c_first = nullptr;
    const KtDouble c0 = c->start, c1 = kv_sf_face_edge_finish(c);
    const KtDouble at = kv_sf_along(c) == along ? c0 + fraction * (c1 - c0) : c1 + fraction * (c0 - c1);
    split_onto(c, at, e, e2, &c_first);
  }
  KiDeallocate(ring);
  return result;
}

KtStatus KvFaceEdgeMerge(KtFaceEdge *a, KtFaceEdge **out) noexcept {
  if (out) *out = nullptr;
  if (!a || !kv_sf_is_sub_edge(a) || !a->next) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtFaceEdge *b = a->next, *p = prim_of(a);
  if (a->curve != b->curve) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const bool pair = kv_sf_first_sub_edge(p) == a && !b->next;
  if (!pair) {
    if (!kv_sf_edge_of(a) && kv_sf_edge_of(b)) replace_companion(b, a);
    a->next = b->next;
    remove_sub_edge(b, p, a);
    return KI_STATUS_OK;
  }
  // The whole edge goes where a half still has companions, so that merging
  // every half of a split puts the companions back on one edge.
  KtEdgeEntity *ea = kv_sf_edge_of(a), *eb = kv_sf_edge_of(b);
  const bool keep_a = ea && (KvFaceEdgeNumberOfCompanions(a) > 1 || !eb || KvFaceEdgeNumberOfCompanions(b) <= 1);
  if (keep_a) replace_companion(a, p);
  else if (eb) replace_companion(b, p);
  a->next = nullptr;
  remove_sub_edge(b, p, a);
  a->next = nullptr;
  remove_sub_edge(a, p, nullptr);
  if (kv_sf_type(p->link) == KI_ENTITY_FACE_EDGE) p->link = nullptr;
  if (out) *out = p;
  return KI_STATUS_OK;
}
