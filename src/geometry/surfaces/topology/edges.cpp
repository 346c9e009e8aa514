/*
** Edge entities, the shared boundaries of neighbouring faces: the ring of
** companion face edges along each and the vertices at its ends, with the
** propagation of one vertex to every edge end that meets at a corner.
** Vertices are counted records, destroyed when the last edge end lets go.
**
** Propagation gives the shared vertex to every edge end it reaches whose
** slot holds any other vertex or none: leaving empty slots out would make
** a new vertex nobody refers to, and corners without one.
*/
#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

constexpr KtInt32 kMsgEdge = 433;
constexpr KtInt32 kMsgVertex = 434;

// The cast relies on the header sitting at the very start of the edge record.
KtEdgeEntity *edge_of(KtTopologyEntity *e) noexcept { return reinterpret_cast<KtEdgeEntity *>(e); }

const char *edge_name() noexcept { return "Edge"; }
// An edge counts as owned by the face edge at the head of its ring, so an edge with an empty ring
// has no owner.
KtTopologyEntity *edge_owner(KtTopologyEntity *e) noexcept {
  KtFaceEdge *f = edge_of(e)->first;
  return f ? &f->header : nullptr;
}
KtStatus edge_debug(KtTopologyEntity *e) noexcept {
  const KtEdgeEntity *edge = edge_of(e);
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgEdge, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(edge->start);
  KiDiagnosticGenericPtr(edge->end);
  KiDiagnosticGenericPtr(edge->reserved);
  KiDiagnosticGenericPtr(edge->first);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

KtTopologyEntityClass g_edge_class = {
    kv_sf_release_entity<&KtSurfVars::edge_list>, edge_name, KI_ENTITY_EDGE, kv_sf_edge_write, kv_sf_edge_read, edge_owner, edge_debug, KI_TAG_SURF_EDGE_ENTITY,
};

KtTopologyEntity *make_edge() noexcept {
  KtEdgeEntity *e = KvEdgeCreate();
  return e ? &e->header : nullptr;
}

// The vertex slot of an edge end: 1 its start, 0 its end.
KtSfVertex **slot(KtEdgeEntity *e, KtNat32 end) noexcept { return end ? &e->start : &e->end; }

// One (edge, end) pair of a corner walk.
struct Corner {
  // The walk only borrows the edge; the pair itself lives in the walk's own free list.
  KtEdgeEntity *edge;
  KtNat32 end;
  Corner *next;
  // Set once the pair's neighbours have been visited, so that no pair is expanded twice.
  bool expanded;
};

// Collects the edge ends that meet at one corner. Pairs are pushed at the head and stay until the
// whole list is destroyed, and slots are only read here, so a walk that fails part way has altered
// no edge.
struct CornerWalk {
  KtFreeList list;
  Corner *head = nullptr;
  KtSfVertex *shared = nullptr;
  bool failed = false;

  void visit(KtEdgeEntity *e, KtNat32 end) noexcept {
    if (!e) return;
    // Refusing a pair already held is what makes the walk end, since going round a corner leads
    // back to where it began. Both ends of one edge may be present, as they are different pairs.
    for (Corner *c = head; c; c = c->next)
      if (c->edge == e && c->end == end) return;
    auto *c = static_cast<Corner *>(KiFreeListAllocate(list));
    if (!c) {
      failed = true;
      return;
    }
    *c = Corner{e, end, head, false};
    head = c;
    // The first vertex met wins. The starting pair is visited first, so its own vertex, if it has
    // one, is the one that spreads.
    if (!shared && *slot(e, end)) shared = *slot(e, end);
  }
  // The corner at an end of every face edge on the pair's edge continues
  // into the loop's neighbouring face edge, and through it to its edge.
  void expand(Corner *c) noexcept {
    c->expanded = true;
    KtFaceEdge *first = c->edge->first;
    KtFaceEdge *r = first;
    for (long n = 0; r && n < kKvSfMaxWalk; ++n) {
      // The test asks whether the face edge finishes at this corner. With end 1 and a face edge
      // along its edge, 1 ^ 1 is 0: it starts here, so the previous one in the loop finishes here,
      // at end 0 of its edge if it runs along it. With end 0, 0 ^ 1 is 1 and the next one starts
      // here, at end 1 if along.
      if (c->end ^ kv_sf_along(r)) {
        KtFaceEdge *next = kv_get_next_face_edge(r);
        if (next) visit(kv_sf_edge_of(next), kv_sf_along(next) ? 1 : 0);
      } else {
        KtFaceEdge *prev = KvFaceEdgePrev(r);
        if (prev) visit(kv_sf_edge_of(prev), kv_sf_along(prev) ? 0 : 1);
      }
      r = r->topology ? r->topology->companion : nullptr;
      if (r == first) break;
    }
  }
};

}  // namespace

// ---- vertices ----

KtSfVertex *KvVertexCreate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *x = v && v->vertex_list ? static_cast<KtSfVertex *>(KiFreeListAllocate(v->vertex_list)) : nullptr;
  if (x) {
    *x = KtSfVertex{};
    ++v->vertices_live;
  }
  return x;
}

void KvVertexDestroy(KtSfVertex *x) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (x && v && v->vertex_list) {
    KiFreeListDeallocate(v->vertex_list, x);
    --v->vertices_live;
  }
}

KtNat32 kv_sf_vertices_live() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v ? v->vertices_live : 0;
}

// Gives up one slot's hold on a vertex. Null is accepted, so empty slots need no test by the
// caller.
void kv_sf_vertex_release(KtSfVertex *x) noexcept {
  if (x && --x->count <= 0) KvVertexDestroy(x);
}

void KvVertexDebug(KtSfVertex *x) noexcept {
  if (!x) return;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgVertex, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(x);
  KiDiagnosticGenericPtr(reinterpret_cast<const void *>(x->data));
  KiDiagnosticInt32(x->count);
  KiDiagnosticEnd();
}

// ---- edges ----

KtEdgeEntity *KvEdgeCreate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *e = v && v->edge_list ? static_cast<KtEdgeEntity *>(KiFreeListAllocate(v->edge_list)) : nullptr;
  if (!e) return nullptr;
  *e = KtEdgeEntity{};
  KvEntityCreate(&e->header, &g_edge_class);
  return e;
}

// Each end gives up its own hold, so an edge whose two ends share a vertex releases it twice,
// matching the two counts taken. The ring is not walked here: callers empty it or move it
// elsewhere first.
KtStatus KvEdgeDestroy(KtEdgeEntity *e) noexcept {
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_sf_vertex_release(e->start);
  kv_sf_vertex_release(e->end);
  e->start = e->end = nullptr;
  return KvEntityDelete(&e->header);
}

// The newcomer goes in just behind the first member: adding C to A, B gives A, C, B and back to A.
// The first face edge on an edge points to itself, so the ring is closed from the start.
void KvEdgeAddCompanion(KtEdgeEntity *e, KtFaceEdge *f) noexcept {
  if (!e || !f || !f->topology) return;
  if (!e->first || !e->first->topology) {
    e->first = f;
    f->topology->companion = f;
  } else {
    // Must be read before the next statement overwrites it, or the rest of the ring would be lost.
    f->topology->companion = e->first->topology->companion;
    e->first->topology->companion = f;
  }
  f->topology->edge = e;
}

void KvEdgeRemoveFaceEdge(KtEdgeEntity *e, KtFaceEdge *f) noexcept {
  if (!e || !f || !f->topology) return;
  // A member that is its own companion is alone, so removing it leaves the edge without a ring.
  if (e->first && e->first->topology && e->first->topology->companion == e->first) {
    if (e->first == f) e->first = nullptr;
  } else {
    // The ring is singly linked, so the predecessor is found by going all the way round from f.
    KtFaceEdge *m = f;
    for (long n = 0; m && m->topology && m->topology->companion != f && n < kKvSfMaxWalk; ++n)
      m = m->topology->companion;
    if (m && m->topology && m->topology->companion == f) m->topology->companion = f->topology->companion;
    if (e->first == f) e->first = f->topology->companion;
  }
  f->topology->edge = nullptr;
}

void KvEdgeRemoveCompanions(KtEdgeEntity *e) noexcept {
  if (!e) return;
  KtFaceEdge *first = e->first, *f = first;
  for (long n = 0; f && n < kKvSfMaxWalk; ++n) {
    // Taken before the topology record that holds the link is destroyed.
    KtFaceEdge *next = f->topology ? f->topology->companion : nullptr;
    KvFaceEdgeDestroyTopology(f);
    if (!next || next == first) break;
    f = next;
  }
}

void KvEdgeSetProp(KtEdgeEntity *e, KtNat32 flags, uintptr_t value) noexcept {
  if (!e) return;
  // Vertex data is written only together with edge data; without the edge flag, the vertex bits
  // are ignored and masked out again before the face edges are reached.
  if (flags & KI_TOPOLOGY_DATA_EDGE) {
    e->header.topology_data = value;
    if ((flags & KI_TOPOLOGY_DATA_START_VERTEX) && e->start) e->start->data = value;
    if ((flags & KI_TOPOLOGY_DATA_END_VERTEX) && e->end) e->end->data = value;
    flags &= ~(KI_TOPOLOGY_DATA_EDGE | KI_TOPOLOGY_DATA_START_VERTEX | KI_TOPOLOGY_DATA_END_VERTEX);
  }
  if (!(flags & KI_TOPOLOGY_DATA_FACE_EDGE)) return;
  KtFaceEdge *first = e->first, *f = first;
  for (long n = 0; f && n < kKvSfMaxWalk; ++n) {
    KvFaceEdgeSetProp(f, flags & ~(KI_TOPOLOGY_DATA_START_VERTEX | KI_TOPOLOGY_DATA_END_VERTEX), value);
    f = f->topology ? f->topology->companion : nullptr;
    if (f == first) break;
  }
}

// Works in two phases: collect every edge end at the corner, then give them all one vertex. A
// failed walk or a vertex that cannot be made leaves every slot as it was.
KtStatus KvEdgeUpdateVertex(KtEdgeEntity *e, KtNat32 at_start) noexcept {
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  CornerWalk w;
  w.list = KiFreeListCreate(KI_FREE_LIST_SURF_CORNER_WALK, sizeof(Corner));
  if (!w.list) return KI_STATUS_NO_MEMORY;
  w.visit(e, at_start ? 1 : 0);
  // Repeats until a full pass finds no unexpanded pair.
  for (bool more = true; more && !w.failed;) {
    more = false;
    for (Corner *c = w.head; c; c = c->next)
      if (!c->expanded) {
        w.expand(c);
        more = true;
        break;  // new pairs went to the head
      }
  }
  KtStatus status = w.failed ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
  // A new vertex is made only when no end at the corner has one.
  KtSfVertex *shared = w.failed ? nullptr : (w.shared ? w.shared : KvVertexCreate());
  if (!w.failed && !shared) status = KI_STATUS_NO_MEMORY;
  if (shared)
    for (Corner *c = w.head; c; c = c->next) {
      KtSfVertex **s = slot(c->edge, c->end);
      // A slot that already holds the vertex has been counted. If V sits in one of three slots
      // with count 1 and the others are empty, it ends with count 3.
      if (*s == shared) continue;
      ++shared->count;
      kv_sf_vertex_release(*s);
      *s = shared;
    }
  // Destroying the list disposes of all the pairs at once; the vertices come from another list and
  // stay.
  return status | KiFreeListDestroy(w.list);
}

// ---- component steps ----

KtStatus KvEdgesInitialise() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || v->edge_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->edge_list = KiFreeListCreate(KI_FREE_LIST_SURF_EDGE, sizeof(KtEdgeEntity));
  if (!v->edge_list) return KI_STATUS_NO_MEMORY;
  // Registered last, because make_edge needs the list to allocate from.
  return kv_sf_entity_register_kind(KI_ENTITY_EDGE, make_edge);
}
KtStatus KvEdgesPurge() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v && v->edge_list ? KiFreeListPurge(v->edge_list) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus KvEdgesTerminate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->edge_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The kind is withdrawn before its list goes, so nothing can be made from it by kind in between.
  kv_sf_entity_register_kind(KI_ENTITY_EDGE, nullptr);
  return kv_sf_destroy_lists({&v->edge_list});
}
KtStatus KvVerticesInitialise() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->vertex_list = KiFreeListCreate(KI_FREE_LIST_SURF_VERTEX, sizeof(KtSfVertex));
  return v->vertex_list ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus KvVerticesPurge() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v && v->vertex_list ? KiFreeListPurge(v->vertex_list) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus KvVerticesTerminate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->vertex_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_sf_destroy_lists({&v->vertex_list});
}

// Takes the addresses of the list pointers so that each can be cleared, even when its destruction
// reports an error; later calls then see that there is no list. Errors are combined and do not
// stop the remaining lists.
KtStatus kv_sf_destroy_lists(std::initializer_list<KtFreeList *> lists) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtFreeList *l : lists) {
    if (*l) status |= KiFreeListDestroy(*l);
    *l = nullptr;
  }
  return status;
}
