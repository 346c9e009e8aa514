/*
** Face edges: primitive face edges a caller makes on a surface curve, the
** sub-edges a split makes of them, the small topology record that puts a
** face edge on an edge entity, and the topology-data step of face edges.
*/
#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"

namespace {

constexpr KtInt32 kMsgFaceEdge = 431;
constexpr KtInt32 kMsgTopology = 432;
constexpr KtInt32 kMsgPrimFaceEdge = 783;

// The cast undoes &f->header, so it holds only while the header is the first member of KtFaceEdge.
KtFaceEdge *fe(KtTopologyEntity *e) noexcept { return reinterpret_cast<KtFaceEdge *>(e); }

// The topology record goes with the face edge.
template <KtFreeList KtSurfVars::*list>
KtStatus destroy_in(KtTopologyEntity *e) noexcept {
  // This comes before the release: the pointer to the record lives in the entity, which the next
  // line gives back to its list.
  KvFaceEdgeDestroyTopology(fe(e));
  return kv_sf_release_entity<list>(e);
}
const char *face_edge_name() noexcept { return "Face-Edge"; }
const char *prim_face_edge_name() noexcept { return "Prim-Face-Edge"; }
// The climb in KvEntityFindOwner leaves a sub-edge by link, which is the primitive face edge it
// was split from, and goes on from there by that edge's loop. The sub-edge's own loop is not on
// this path.
KtTopologyEntity *face_edge_owner(KtTopologyEntity *e) noexcept { return fe(e)->link; }
KtTopologyEntity *prim_face_edge_owner(KtTopologyEntity *e) noexcept { return fe(e)->loop; }

void debug_topology(const KtFaceEdge *f) noexcept {
  if (!f->topology) return;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgTopology, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(f->topology->edge);
  KiDiagnosticGenericPtr(f->topology->companion);
  KiDiagnosticInt32(KtInt32(f->topology->flags));
  KiDiagnosticEnd();
}
KtStatus debug_curve(KtFaceEdge *f) noexcept {
  auto *c = reinterpret_cast<KtCurve *>(f->curve);
  return c && c->curve_class->debug ? c->curve_class->debug(c) : KI_STATUS_OK;
}
KtStatus face_edge_debug(KtTopologyEntity *e) noexcept {
  KtFaceEdge *f = fe(e);
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgFaceEdge, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(f->link);
  KiDiagnosticGenericPtr(f->loop);
  KiDiagnosticGenericPtr(kv_get_next_face_edge(f));
  KiDiagnosticGenericPtr(f->reserved);
  KiDiagnosticDouble(f->start);
  KiDiagnosticGenericPtr(f->curve);
  KiDiagnosticEnd();
  debug_topology(f);
  return debug_curve(f);
}
KtStatus prim_face_edge_debug(KtTopologyEntity *e) noexcept {
  KtFaceEdge *f = fe(e);
  // The curve reports itself ahead of the edge here, while face_edge_debug puts it last. Its
  // status is kept and returned at the end.
  const KtStatus status = debug_curve(f);
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgPrimFaceEdge, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(f->loop);
  // The link of a primitive face edge can lead to entities of different kinds, a sub-edge when it
  // is split or a plain loop when it is not, so the name of the link's class is printed beside the
  // pointer.
  KiDiagnosticString(f->link && f->link->entity_class ? f->link->entity_class->name() : "null");
  KiDiagnosticGenericPtr(f->link);
  KiDiagnosticGenericPtr(kv_get_next_face_edge(f));
  KiDiagnosticGenericPtr(f->reserved);
  KiDiagnosticDouble(f->start);
  KiDiagnosticDouble(kv_sf_face_edge_finish(f));
  KiDiagnosticGenericPtr(f->curve);
  KiDiagnosticEnd();
  debug_topology(f);
  return status;
}

// The table is not const because KvEntityCreate takes a writable class and fills in a missing
// name. Its destroy slot is tied to one free list, so an entity must carry the class that matches
// the list it was allocated from.
KtTopologyEntityClass g_face_edge_class = {
    destroy_in<&KtSurfVars::face_edge_list>, face_edge_name, KI_ENTITY_FACE_EDGE, kv_sf_face_edge_write, kv_sf_face_edge_read,
    face_edge_owner, face_edge_debug, KI_TAG_SURF_FACE_EDGE_ENTITY,
};
KtTopologyEntityClass g_prim_face_edge_class = {
    destroy_in<&KtSurfVars::prim_face_edge_list>, prim_face_edge_name, KI_ENTITY_PRIM_FACE_EDGE, kv_sf_prim_face_edge_write,
    kv_sf_prim_face_edge_read,
    prim_face_edge_owner, prim_face_edge_debug, KI_TAG_SURF_PRIM_FACE_EDGE_ENTITY,
};

// Registered as the kind's maker. The edge has no curve and starts at 0.0 until a reader fills it.
KtTopologyEntity *make_face_edge() noexcept {
  KtFaceEdge *f = KvFaceEdgeCreate(nullptr, 0.0);
  return f ? &f->header : nullptr;
}
KtTopologyEntity *make_prim_face_edge() noexcept {
  KtFaceEdge *f = KvPrimFaceEdgeCreate(nullptr);
  return f ? &f->header : nullptr;
}

// The vertex at one end of a face edge: its edge's start or end by its direction.
KtSfVertex *end_vertex(KtFaceEdge *f, bool at_start) noexcept {
  KtEdgeEntity *e = kv_sf_edge_of(f);
  if (!e) return nullptr;
  // The two tests agree or differ: at_start with a face edge that runs along its edge gives
  // e->start, at_start against the edge gives e->end, and the far end against the edge gives
  // e->start again.
  return (at_start == (kv_sf_along(f) != 0)) ? e->start : e->end;
}

}  // namespace

KtFaceEdge *KvPrimFaceEdgeCreate(KtSurfaceCurve *curve) noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *p = v && v->prim_face_edge_list ? static_cast<KtPrimFaceEdge *>(KiFreeListAllocate(v->prim_face_edge_list))
                                        : nullptr;
  if (!p) return nullptr;
  *p = KtPrimFaceEdge{};
  KvEntityCreate(&p->base.header, &g_prim_face_edge_class);
  p->base.curve = curve;
  // The curve's own range supplies both ends. Without a curve, or with a class that has no range
  // slot, start and finish keep their initial values, as they do for an edge made by
  // make_prim_face_edge.
  if (auto *c = reinterpret_cast<KtCurve *>(curve); c && c->curve_class->range)
    c->curve_class->range(c, &p->base.start, &p->finish);
  // Callers hold the base part only. The finish lies behind it and is reached by casting back,
  // which is allowed for primitive face edges alone.
  return &p->base;
}

KtFaceEdge *KvFaceEdgeCreate(KtSurfaceCurve *curve, KtDouble start) noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *f = v && v->face_edge_list ? static_cast<KtFaceEdge *>(KiFreeListAllocate(v->face_edge_list)) : nullptr;
  if (!f) return nullptr;
  *f = KtFaceEdge{};
  KvEntityCreate(&f->header, &g_face_edge_class);
  f->curve = curve;
  // Only the start is stored. The finish of a sub-edge is worked out by kv_sf_face_edge_finish
  // from its neighbour.
  f->start = start;
  return f;
}

KtDouble kv_sf_face_edge_finish(KtFaceEdge *f) noexcept {
  // A sub-edge ends where the next one starts, and the last one ends with its primitive edge. With
  // a primitive edge from 0 to 1 split at 0.4, the sub-edges start at 0 and 0.4; the first
  // finishes at 0.4 and the second, having no next, at 1. Without a primitive edge the result is
  // the start, a range of no length.
  if (!kv_sf_is_sub_edge(f)) return reinterpret_cast<KtPrimFaceEdge *>(f)->finish;
  if (f->next) return f->next->start;
  KtPrimFaceEdge *p = kv_sf_prim_edge(f);
  return p ? p->finish : f->start;
}

KtStatus KvFaceEdgeCreateTopology(KtFaceEdge *f) noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *t = f && v && v->edge_topology_list ? static_cast<KtFaceEdgeTopology *>(KiFreeListAllocate(v->edge_topology_list))
                                            : nullptr;
  // A null face edge and a missing list end here too, with the same status as a failed allocation.
  if (!t) return KI_STATUS_FATAL_NO_MEMORY;
  *t = KtFaceEdgeTopology{};
  f->topology = t;
  f->reserved = nullptr;
  return KI_STATUS_OK;
}

void KvFaceEdgeDestroyTopology(KtFaceEdge *f) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!f || !f->topology || !v) return;
  KiFreeListDeallocate(v->edge_topology_list, f->topology);
  // Clearing the pointer makes a second call do nothing, so the destroy slot may follow an earlier
  // direct call.
  f->topology = nullptr;
}

void KvPrimFaceEdgeDestroy(KtFaceEdge *f) noexcept {
  // Only curves that the split gave the sub-edges are ended here, not the primitive edge's own.
  // The last curve ended is remembered because neighbours may share one: with own curve A and
  // sub-edges on A, B, B, C, the calls are one for B and one for C.
  KtSurfaceCurve *last = f ? f->curve : nullptr;
  long n = 0;
  for (KtFaceEdge *s = kv_sf_first_sub_edge(f); s && n < kKvSfMaxWalk; s = s->next, ++n)
    if (s->curve && s->curve != f->curve && s->curve != last && !kv_sf_record_gone(s->curve))
      KvSurfCurveDestroy(last = s->curve);
}

void KvFaceEdgeSetProp(KtFaceEdge *f, KtNat32 flags, uintptr_t value) noexcept {
  if (!f) return;
  // The vertex bits reach the ends of this face edge, in its own direction, only together with the
  // face edge bit.
  if (flags & KI_TOPOLOGY_DATA_FACE_EDGE) {
    f->header.topology_data = value;
    if (flags & KI_TOPOLOGY_DATA_START_VERTEX)
      if (KtSfVertex *x = end_vertex(f, true)) x->data = value;
    if (flags & KI_TOPOLOGY_DATA_END_VERTEX)
      if (KtSfVertex *x = end_vertex(f, false)) x->data = value;
    // Bits already served are taken out, or KvEdgeSetProp would act on the vertex bits a second
    // time. Without the face edge bit they stay in and go on to the edge.
    flags &= ~(KI_TOPOLOGY_DATA_FACE_EDGE | KI_TOPOLOGY_DATA_START_VERTEX | KI_TOPOLOGY_DATA_END_VERTEX);
  }
  if ((flags & KI_TOPOLOGY_DATA_EDGE) && kv_sf_edge_of(f)) KvEdgeSetProp(kv_sf_edge_of(f), flags, value);
}

KtStatus KiFaceEdgeSetTopologyData(KtFaceEdge *f, KtNat32 flags, void *value) noexcept {
  // Flags without a single topology-data bit are refused, not taken as a request to do nothing.
  if (!f || !(flags & KI_TOPOLOGY_DATA_ALL)) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  KvFaceEdgeSetProp(f, flags, reinterpret_cast<uintptr_t>(value));
  return kv_surf_set_status(KI_STATUS_OK);
}

KtFaceEdge *KiFaceEdgeCreate(KtSurfaceCurveClass *k, void *data, KtDouble start, KtDouble finish, KtNat32 closed,
                             KtNat32 linear, KtNat32 count, const KtDouble *discs) noexcept {
  if (!k) {
    kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  // The same pointer twice is a finished curve.
  const bool finished = static_cast<void *>(k) == data;
  KtSurfaceCurve *curve = finished ? static_cast<KtSurfaceCurve *>(data)
                                   : KvSurfCurveCreate(k, data, nullptr, start, finish, closed, linear, count, discs);
  if (!curve) {
    kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  KtFaceEdge *f = KvPrimFaceEdgeCreate(curve);
  if (!f) {
    // Only a curve made in this call is ended. A finished curve passed in stays with the caller
    // when the edge cannot be made.
    if (!finished) KvSurfCurveDestroy(curve);
    kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
    return nullptr;
  }
  kv_surf_set_status(KI_STATUS_OK);
  return f;
}

// ---- component steps ----

KtStatus KvFaceEdgesInitialise() noexcept {
  KtSurfVars *v = kv_sf_vars();
  // The first list doubles as the mark that the step has run, so a second start is refused before
  // it could overwrite lists in use.
  if (!v || v->face_edge_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->face_edge_list = KiFreeListCreate(KI_FREE_LIST_SURF_FACE_EDGE, sizeof(KtFaceEdge));
  v->prim_face_edge_list = KiFreeListCreate(KI_FREE_LIST_SURF_PRIM_FACE_EDGE, sizeof(KtPrimFaceEdge));
  v->edge_topology_list = KiFreeListCreate(KI_FREE_LIST_SURF_EDGE_TOPOLOGY, sizeof(KtFaceEdgeTopology));
  // One missing list fails the whole step, and the terminate step takes down those that were made.
  if (!v->face_edge_list || !v->prim_face_edge_list || !v->edge_topology_list) {
    KvFaceEdgesTerminate();
    return KI_STATUS_NO_MEMORY;
  }
  // The makers are registered last, when the lists they allocate from exist.
  return kv_sf_entity_register_kind(KI_ENTITY_FACE_EDGE, make_face_edge) |
         kv_sf_entity_register_kind(KI_ENTITY_PRIM_FACE_EDGE, make_prim_face_edge);
}

KtStatus KvFaceEdgesPurge() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->face_edge_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(v->face_edge_list) | KiFreeListPurge(v->prim_face_edge_list) |
         KiFreeListPurge(v->edge_topology_list);
}

KtStatus KvFaceEdgesTerminate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The makers go before their lists, so kv_sf_entity_make gives null for these kinds from here
  // on.
  kv_sf_entity_register_kind(KI_ENTITY_FACE_EDGE, nullptr);
  kv_sf_entity_register_kind(KI_ENTITY_PRIM_FACE_EDGE, nullptr);
  return kv_sf_destroy_lists({&v->face_edge_list, &v->prim_face_edge_list, &v->edge_topology_list});
}
