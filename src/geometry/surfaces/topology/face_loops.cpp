/*
** Face loops: rings of face edges bounding a face in parameter space, the
** walks over them in which the sub-edges of a split edge take its place,
** building loops edge by edge, closedness, concatenation, cleaning and
** destruction, and the topology-data step of loops. Every walk is bounded,
** so a ring that does not close ends the walk instead of looping.
*/
#include "geometry/common/tolerance.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"

namespace {

constexpr KtInt32 kMsgFaceLoop = 430;
constexpr KtInt32 kMsgPrimFaceLoop = 782;

KtFaceLoop *fl(KtTopologyEntity *e) noexcept { return reinterpret_cast<KtFaceLoop *>(e); }

const char *face_loop_name() noexcept { return "Face-Loop"; }
const char *prim_face_loop_name() noexcept { return "Prim-Face-Loop"; }
// The owner is stored as a plain entity and can be of more than one kind, so its type must be
// asked before it is cast, as owner_face does.
KtTopologyEntity *loop_owner(KtTopologyEntity *e) noexcept { return fl(e)->owner; }
template <KtInt32 message>
KtStatus loop_debug(KtTopologyEntity *e) noexcept {
  const KtFaceLoop *l = fl(e);
  KiDiagnosticBegin(KI_STATUS_DEBUG, message, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(l->owner);
  KiDiagnosticGenericPtr(l->next);
  KiDiagnosticGenericPtr(l->first);
  KiDiagnosticGenericPtr(l->last);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

// Both loop classes share the stream coding, the owner slot and the debug body. They differ in the
// free list, and a loop must go back to the list it came from.
KtTopologyEntityClass g_face_loop_class = {
    kv_sf_release_entity<&KtSurfVars::face_loop_list>, face_loop_name, KI_ENTITY_FACE_LOOP, kv_sf_face_loop_write, kv_sf_face_loop_read, loop_owner,
    loop_debug<kMsgFaceLoop>, KI_TAG_SURF_FACE_LOOP_ENTITY,
};
KtTopologyEntityClass g_prim_face_loop_class = {
    kv_sf_release_entity<&KtSurfVars::prim_face_loop_list>, prim_face_loop_name, KI_ENTITY_PRIM_FACE_LOOP, kv_sf_face_loop_write,
    kv_sf_face_loop_read,
    loop_owner, loop_debug<kMsgPrimFaceLoop>, KI_TAG_SURF_PRIM_FACE_LOOP_ENTITY,
};

KtFaceLoop *make(KtFreeList list, KtTopologyEntityClass *c) noexcept {
  auto *l = list ? static_cast<KtFaceLoop *>(KiFreeListAllocate(list)) : nullptr;
  if (!l) return nullptr;
  *l = KtFaceLoop{};
  KvEntityCreate(&l->header, c);
  // Loops of both kinds are recorded at birth. The counterpart is kv_sf_record_let_go, which
  // kv_sf_entity_discard calls before it destroys a loop that its owner does not hold.
  kv_sf_record_made(l);
  return l;
}
KtTopologyEntity *make_face_loop() noexcept {
  KtFaceLoop *l = KvFaceLoopCreate();
  return l ? &l->header : nullptr;
}
KtTopologyEntity *make_prim_face_loop() noexcept {
  KtFaceLoop *l = KvPrimFaceLoopCreate();
  return l ? &l->header : nullptr;
}

// The last sub-edge of a split primitive face edge's chain.
KtFaceEdge *last_sub_edge(KtFaceEdge *p) noexcept {
  KtFaceEdge *s = kv_sf_first_sub_edge(p);
  // A chain of sub-edges ends in null, unlike the ring of a loop. An edge that is not split has no
  // chain and gives null.
  for (long n = 0; s && s->next && n < kKvSfMaxWalk; ++n) s = s->next;
  return s;
}
// With entry and exit a walk sees sub-edges in place of a split edge: if Q is split into q1 and
// q2, entry(Q) is q1 and exit(Q) is q2. An edge that is not split stands for itself.
KtFaceEdge *entry(KtFaceEdge *p) noexcept {
  KtFaceEdge *s = kv_sf_first_sub_edge(p);
  return s ? s : p;
}
KtFaceEdge *exit(KtFaceEdge *p) noexcept {
  KtFaceEdge *s = last_sub_edge(p);
  return s ? s : p;
}

bool uv_at(KtFaceEdge *f, KtDouble t, KtDouble uv[2]) noexcept {
  auto *c = reinterpret_cast<KtCurve *>(f->curve);
  // False covers a missing curve, a class without uv_point and a failed evaluation; uv is to be
  // used only after true.
  return c && c->curve_class->uv_point && !KI_FAILED(c->curve_class->uv_point(c, t, uv));
}

void destroy_curve(KtSurfaceCurve *c) noexcept {
  if (c) reinterpret_cast<KtCurve *>(c)->curve_class->destroy(reinterpret_cast<KtCurve *>(c));
}

// Off its edge entity, which goes when no companion is left; then deleted.
void drop_face_edge(KtFaceEdge *f) noexcept {
  if (KtEdgeEntity *e = kv_sf_edge_of(f)) {
    // The face edge leaves its edge entity while it still exists, and only then can e->first tell
    // whether a companion is left. KvEntityDelete below also frees the topology record through the
    // class's destroy slot.
    KvEdgeRemoveFaceEdge(e, f);
    if (!e->first) KvEdgeDestroy(e);
  }
  KvEntityDelete(&f->header);
}

// A plain face loop to be deleted with its sub-faces: its owner goes.
void mark_loop(KtTopologyEntity *e) noexcept {
  // The null owner is a mark, read by the last part of KvPrimFaceLoopClean. Loops of other kinds
  // are left alone.
  if (kv_sf_type(e) == KI_ENTITY_FACE_LOOP) fl(e)->owner = nullptr;
}

}  // namespace

// ---- walks ----

KtFaceEdge *kv_get_first_face_edge(KtFaceLoop *l) noexcept {
  if (!l || !l->first) return nullptr;
  // A stored sub-edge is already what the walk wants. A stored primitive edge is replaced by the
  // first of its sub-edges, if it has any.
  return kv_sf_is_sub_edge(l->first) ? l->first : entry(l->first);
}

KtFaceEdge *kv_get_last_face_edge(KtFaceLoop *l) noexcept {
  if (!l || !l->last) return nullptr;
  return kv_sf_is_sub_edge(l->last) ? l->last : exit(l->last);
}

KtFaceEdge *kv_get_next_face_edge(KtFaceEdge *f) noexcept {
  if (!f) return nullptr;
  if (kv_sf_is_sub_edge(f)) {
    // Inside a chain next is enough. At its end the walk climbs by link to the split edge and goes
    // on from that edge's place in the ring. For a ring P, Q with P split into p1 and p2 the order
    // is p1, p2, Q, p1: a closed ring never yields null, so callers need a stop of their own.
    if (f->next) return f->next;
    f = reinterpret_cast<KtFaceEdge *>(f->link);
    if (!f) return nullptr;
  }
  return f->next ? entry(f->next) : nullptr;
}

KtFaceEdge *KvFaceEdgePrev(KtFaceEdge *f) noexcept {
  if (!f) return nullptr;
  if (kv_sf_is_sub_edge(f)) {
    auto *p = reinterpret_cast<KtFaceEdge *>(f->link);
    KtFaceEdge *s = kv_sf_first_sub_edge(p);
    // The links run forwards only, so the previous edge is searched for from the front of the
    // chain. An edge its chain does not contain gives null. The first sub-edge has no predecessor
    // here and falls through to the ring search from its primitive edge.
    if (s && s != f) {
      for (long n = 0; s->next && s->next != f && n < kKvSfMaxWalk; ++n) s = s->next;
      return s->next == f ? s : nullptr;
    }
    f = p;
    if (!f) return nullptr;
  }
  KtFaceEdge *x = f;
  // The search goes once round the ring until it meets the edge that points to f. In a ring of one
  // edge that is f itself, and its own last sub-edge is the answer. A ring that breaks off gives
  // null.
  for (long n = 0; x && x->next != f && n < kKvSfMaxWalk; ++n) x = x->next;
  return x && x->next == f ? exit(x) : nullptr;
}

// ---- building ----

KtFaceLoop *KvFaceLoopCreate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v ? make(v->face_loop_list, &g_face_loop_class) : nullptr;
}
KtFaceLoop *KvPrimFaceLoopCreate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v ? make(v->prim_face_loop_list, &g_prim_face_loop_class) : nullptr;
}

void KvFaceLoopAppendFaceEdge(KtFaceLoop *l, KtFaceEdge *f) noexcept {
  if (!l || !f) return;
  if (!l->first) {
    l->first = f;
    // A single edge points to itself, so the ring is closed from the start and last->next is
    // first.
    f->next = f;
  } else {
    // The new edge takes over the closing link before the old last edge is turned to it. Appending
    // C to A, B sets C to A, then B to C, and last becomes C.
    f->next = l->last->next;
    l->last->next = f;
  }
  l->last = f;
  f->loop = &l->header;
}

void KvFaceLoopPrependFaceEdge(KtFaceLoop *l, KtFaceEdge *f) noexcept {
  if (!l || !f) return;
  if (!l->first) {
    l->last = f;
    f->next = f;
  } else {
    f->next = l->first;
    // The same splice as in appending, between last and first; only the end that moves differs,
    // here first.
    l->last->next = f;
  }
  l->first = f;
  f->loop = &l->header;
}

KtStatus KiFaceLoopAddFaceEdge(KtFaceLoop **cell, KtFaceEdge *f) noexcept {
  if (!cell) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  // A null face edge asks for the loop in the cell to be cleaned, and is an error when the cell
  // holds none.
  if (!f) {
    if (!*cell) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    KvPrimFaceLoopClean(*cell);
    return kv_surf_set_status(KI_STATUS_OK);
  }
  // A set next means that the edge is already in a ring, since even a lone edge points to itself.
  // Taking it would tear that ring.
  if (f->next || kv_sf_type(&f->header) != KI_ENTITY_PRIM_FACE_EDGE)
    return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  if (*cell && kv_sf_type(&(*cell)->header) != KI_ENTITY_PRIM_FACE_LOOP)
    return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  // All checks on the edge come first, so a refused edge does not leave a new loop in the caller's
  // cell.
  if (!*cell && !(*cell = KvPrimFaceLoopCreate())) return kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
  KvFaceLoopAppendFaceEdge(*cell, f);
  return kv_surf_set_status(KI_STATUS_OK);
}

// ---- questions and data ----

KtNat32 KvFaceLoopIsClosed(KtFaceLoop *l) noexcept {
  KtFaceEdge *first = kv_get_first_face_edge(l), *last = kv_get_last_face_edge(l);
  KtDouble a[2], b[2];
  // A loop without edges, or an end that cannot be evaluated, counts as not closed.
  if (!first || !last || !uv_at(first, first->start, a) || !uv_at(last, kv_sf_face_edge_finish(last), b)) return 0;
  // Only the two ends of the whole loop are compared, both coordinates within tolerance; gaps
  // between edges inside it are not looked at. A start at (2, 3) and a finish at (2, 3) give 1, a
  // finish at (2, 5) gives 0.
  return kv_tolerance::relative_equal(a[0], b[0]) && kv_tolerance::relative_equal(a[1], b[1]) ? 1 : 0;
}

void KvFaceLoopSetProp(KtFaceLoop *l, KtNat32 flags, uintptr_t value) noexcept {
  if (!l) return;
  if (flags & KI_TOPOLOGY_DATA_FACE_LOOP) l->header.topology_data = value;
  // With none of these bits set there is nothing for the edges, and the walk is spared.
  if (!(flags & 0x3Cu)) return;
  KtFaceEdge *f = kv_get_first_face_edge(l);
  // In a closed ring the edge after the last is the first one again. The test against stop
  // therefore stands after the step; placed before the first edge it would end the walk with
  // nothing written.
  KtFaceEdge *stop = kv_get_next_face_edge(kv_get_last_face_edge(l));
  for (long n = 0; f && n < kKvSfMaxWalk; ++n) {
    KvFaceEdgeSetProp(f, flags, value);
    f = kv_get_next_face_edge(f);
    if (f == stop) break;
  }
}

KtStatus KiFaceLoopSetTopologyData(KtFaceLoop *l, KtNat32 flags, void *value) noexcept {
  if (!l || !(flags & KI_TOPOLOGY_DATA_ALL)) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  KvFaceLoopSetProp(l, flags, reinterpret_cast<uintptr_t>(value));
  return kv_surf_set_status(KI_STATUS_OK);
}

// ---- ending ----

// Over the stored ring from the first: each edge goes with its sub-edges
// and the curves no later sub-edge shares.
void KvPrimFaceLoopClean(KtFaceLoop *l) noexcept {
  if (!l || !l->first) return;
  KtFaceEdge *first = l->first, *p = first;
  for (long n = 0; p && n < kKvSfMaxWalk; ++n) {
    // The successor is read now because p is deleted before the walk moves on.
    KtFaceEdge *next = p->next;
    // The edge's own curve is held back until its sub-edges are done, as they may share it. With
    // own curve A and sub-edges on A, B, B, C, B and C are ended once each in the inner loop and A
    // after it.
    KtSurfaceCurve *own = p->curve, *gone = nullptr;
    if (KtFaceEdge *s = kv_sf_first_sub_edge(p)) {
      for (long m = 0; s && m < kKvSfMaxWalk; ++m) {
        KtFaceEdge *following = s->next;
        if (s->curve != own && s->curve != gone) destroy_curve(gone = s->curve);
        // The mark is set while s can still be read; the next call deletes s.
        mark_loop(s->loop);
        drop_face_edge(s);
        s = following;
      }
    } else {
      // An edge that was not split has no sub-edges to name the plain loop, so the loop is found
      // through link.
      mark_loop(p->link);
    }
    destroy_curve(own);
    drop_face_edge(p);
    // The address of the first edge serves only to recognise the end of the round; the edge itself
    // is gone by then.
    if (!next || next == first) break;
    p = next;
  }
  // The plain loops made from this one are marked (no owner): they leave
  // the sub-faces of its face, the others stay.
  if (kv_sf_type(l->owner) != KI_ENTITY_PRIM_FACE) return;
  auto *face = reinterpret_cast<KtPrimFace *>(l->owner);
  for (long i = 0; face->sub_faces && i < long(face->columns) * long(face->rows); ++i) {
    KtFace *sub = face->sub_faces[i];
    long n = 0;
    // The walk holds the address of the link, so the head of the list needs no special case. A
    // loop with an owner moves the walk on; a marked loop is cut out and the link stays, now
    // leading to its successor. From X, marked Y, Z the list becomes X, Z.
    for (KtFaceLoop **link = sub ? &sub->loops : nullptr; link && *link && n < kKvSfMaxWalk; ++n) {
      KtFaceLoop *m = *link;
      if (m->owner) {
        link = &m->next;
        continue;
      }
      *link = m->next;
      KvEntityDelete(&m->header);
    }
  }
}

namespace {
KtPrimFace *owner_face(KtFaceLoop *l) noexcept {
  // Null means either no owner or an owner of another kind; callers that must tell these apart
  // look at l->owner as well.
  return kv_sf_type(l->owner) == KI_ENTITY_PRIM_FACE ? reinterpret_cast<KtPrimFace *>(l->owner) : nullptr;
}
// The face's facets go before its loops change.
KtStatus drop_facets(KtPrimFace *face) noexcept { return face ? KvDestroyFacets(face, face->primitive) : KI_STATUS_OK; }
}  // namespace

KtStatus KiFaceLoopDestroy(KtFaceLoop *l) noexcept {
  if (!l) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  if (KtPrimFace *face = owner_face(l)) {
    // The facets are dropped while the loop is still in the face. From there the removal of the
    // loop is the face's work, and the status returned is that of the facets.
    const KtStatus status = drop_facets(face);
    KvPrimFaceRemovePrimFaceLoop(face, l);
    return kv_surf_set_status(status);
  }
  // Cleaning reads the loop's ring and owner, so it must come before the delete.
  KvPrimFaceLoopClean(l);
  KvEntityDelete(&l->header);
  return kv_surf_set_status(KI_STATUS_OK);
}

namespace {
// A's face edges in front of b's; false (nothing changed) when a's ring does not reach its last edge.
bool join(KtFaceLoop *a, KtFaceLoop *b) noexcept {
  if (!a->first) return true;
  KtFaceEdge *f = a->first;
  for (long n = 0; f && n < kKvSfMaxWalk; ++n, f = f->next) {
    // Edges are handed to b while the walk checks that a's ring reaches its last edge. The next
    // links are not touched until that is certain.
    f->loop = &b->header;
    if (f == a->last) break;
  }
  if (f != a->last) {
    for (KtFaceEdge *g = a->first; g && g != f; g = g->next) g->loop = &a->header;
    return false;
  }
  if (!b->first) {
    b->first = a->first;
    b->last = a->last;
  } else {
    // Two links make one ring out of two. With a as A, B and b as C, D, B leads to C and D to A,
    // giving A, B, C, D; b->last stays D.
    a->last->next = b->first;
    b->last->next = a->first;
    b->first = a->first;
  }
  // The emptied loop no longer reaches the moved edges, so deleting a or taking it off its face
  // cannot take them along.
  a->first = a->last = nullptr;
  return true;
}
}  // namespace

// Joins a in front of b; with a face, a leaves it. When only a belonged to
// a face, b takes a's place in the face's list, so the joined loop still
// bounds the face.
KtFaceLoop *KiFaceLoopConcatenate(KtFaceLoop *a, KtFaceLoop *b) noexcept {
  // The status is set first because the returns for a null loop follow at once. Two null loops
  // give null with an OK status.
  kv_surf_set_status(KI_STATUS_OK);
  if (!b) return a;
  if (!a) return b;
  KtPrimFace *fa = owner_face(a), *fb = owner_face(b);
  // Refused are loops owned by something other than a primitive face, and loops of two different
  // faces.
  if ((a->owner && !fa) || (b->owner && !fb) || (fa && fb && fa != fb)) {
    kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  KtPrimFace *face = fb ? fb : fa;
  if (face) drop_facets(face);
  if (!join(a, b)) {
    kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  if (fa && !fb) {
    // The list X, a, Y becomes X, b, Y. The order matters: b takes over a's successor before the
    // link is turned to b.
    for (KtFaceLoop **link = &fa->loops; *link; link = &(*link)->next)
      if (*link == a) {
        b->next = a->next;
        *link = b;
        break;
      }
    b->owner = &fa->header;
    a->next = nullptr;
    // Only the empty loop entity goes here, as its edges now belong to b.
    KvEntityDelete(&a->header);
  } else if (fa) {
    // Both loops are in the same face, so b keeps its place and a is taken out. An a without an
    // owner reaches neither branch and is left as an empty loop.
    KvPrimFaceRemovePrimFaceLoop(fa, a);
  }
  return b;
}

// ---- component steps ----

KtStatus KvFaceLoopsInitialise() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || v->face_loop_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->face_loop_list = KiFreeListCreate(KI_FREE_LIST_SURF_FACE_LOOP, sizeof(KtFaceLoop));
  // The size is the same as for plain loops, but the list is separate because each class releases
  // into its own.
  v->prim_face_loop_list = KiFreeListCreate(KI_FREE_LIST_SURF_PRIM_FACE_LOOP, sizeof(KtFaceLoop));
  if (!v->face_loop_list || !v->prim_face_loop_list) {
    // Either list may exist at this point; the terminate step handles both cases and withdraws the
    // makers.
    KvFaceLoopsTerminate();
    return KI_STATUS_NO_MEMORY;
  }
  return kv_sf_entity_register_kind(KI_ENTITY_FACE_LOOP, make_face_loop) |
         kv_sf_entity_register_kind(KI_ENTITY_PRIM_FACE_LOOP, make_prim_face_loop);
}

KtStatus KvFaceLoopsPurge() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->face_loop_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(v->face_loop_list) | KiFreeListPurge(v->prim_face_loop_list);
}

KtStatus KvFaceLoopsTerminate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Makers first, lists second, so that no reader is offered a maker whose list is gone.
  kv_sf_entity_register_kind(KI_ENTITY_FACE_LOOP, nullptr);
  kv_sf_entity_register_kind(KI_ENTITY_PRIM_FACE_LOOP, nullptr);
  return kv_sf_destroy_lists({&v->face_loop_list, &v->prim_face_loop_list});
}
