// C++ only.
/*
** The records of the boundary graph: face edges (primitive and sub-edges)
** with their topology records, face loops, edge entities and their shared
** vertices, and the walks and ring operations every part of the module
** uses on them. Included through surfaces_private.h. The graph is changed
** only by the thread that builds, links or connects it.
*/
#ifndef KV_SF_TOPOLOGY_RECORDS_H
#define KV_SF_TOPOLOGY_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ki/surfaces.h"

struct KtEdgeEntity;

// A vertex shared by the edge ends meeting at one corner; not an entity.
struct KtSfVertex {
  uintptr_t data;  // its topology data
  KtInt32 count;   // edge ends referring to it
};

// Bit 0 of a topology record's flags: the face edge runs along its edge.
constexpr KtNat32 kKvAlongEdge = 0x1;

struct KtFaceEdgeTopology {
  KtFaceEdge *companion;  // next in the ring on the edge; itself when alone; null while on none
  KtEdgeEntity *edge;
  KtNat32 flags;
};

// Both kinds of face edge share these fields; a primitive face edge adds
// its finish. For a primitive face edge `loop` is its primitive face loop
// and `link` null, the plain face loop over it, or its first sub-edge once
// split; for a sub-edge `loop` is its plain face loop and `link` its
// primitive face edge.
struct _KtFaceEdge {
  KtTopologyEntity header;
  KtTopologyEntity *loop;
  KtTopologyEntity *link;
  KtFaceEdge *next;  // primitive: the loop's ring; sub-edge: the chain, null at its end
  KtDouble start;
  KtSurfaceCurve *curve;
  void *reserved;  // pointer-sized: the faceter keeps its segment loops here
  KtFaceEdgeTopology *topology;
  void *surface_object;
};
struct KtPrimFaceEdge {
  KtFaceEdge base;
  KtDouble finish;
};
static_assert(offsetof(_KtFaceEdge, reserved) == offsetof(_KtFaceEdge, curve) + sizeof(void *) &&
                  sizeof(_KtFaceEdge::reserved) == sizeof(void *),
              "the reserved word holds a pointer");
static_assert(offsetof(KtPrimFaceEdge, base) == 0, "a primitive face edge is a face edge first");

struct _KtFaceLoop {
  KtTopologyEntity header;
  KtTopologyEntity *owner;  // primitive loop: its face; plain loop: its primitive loop
  _KtFaceLoop *next;        // the face's next loop
  KtFaceEdge *first, *last;  // as stored
  void *surface_object;
};

// A primitive face loop has the plain loop's record; its type tells them apart.
using KtPrimFaceLoop = _KtFaceLoop;

// A sub-face: one parameter cell of a surface cut at its discontinuities.
struct KtFace {
  KtTopologyEntity header;
  KtFaceLoop *loops;  // null-terminated through next
  KtSurface *surface;  // the cell's piece; destroyed with the face
  void *reserved;
};

// On a primitive face's surface instance: the update has run (cleaning clears it).
constexpr KtNat32 kKvSfSubFacesBuilt = 0x200000;
// On a sub-face's surface: the cell lies outside the trimmed region and is not faceted.
constexpr KtNat32 kKvSfCellOutside = 0x100000;

// Flags of a primitive face.
constexpr KtNat16 kKvPrimFaceSplitAtDiscs = 0x0001;
constexpr KtNat16 kKvPrimFaceDisconnectMark = 0x8000;

// The face of one surface primitive (its "face_loop" property).
struct KtPrimFace {
  KtTopologyEntity header;
  KtFaceLoop *loops;  // null-terminated, newest first
  KtSurface *surface;  // the evaluated-surface instance
  void *reserved;
  KtPrim primitive;
  KtFace **sub_faces;  // columns x rows, v outer, or null
  KtNat16 columns, rows;
  KtNat16 count;  // uses
  KtNat16 flags;
  KtPrim inner;  // a primitive an archive read in full inside the face's element
  KtPrim copy;   // that primitive, the face's own once another took the face
  bool spare_use;  // the reader's use, left free by a loop that took the face as its owner
};

struct KtEdgeEntity {
  KtTopologyEntity header;
  KtFaceEdge *first;  // one member of the companion ring
  KtSfVertex *start, *end;
  void *reserved;
};

// ---- kinds and walks ----

inline KiTopologyEntityType kv_sf_type(const KtTopologyEntity *e) noexcept {
  return e && e->entity_class ? e->entity_class->type : 0;
}
inline bool kv_sf_is_sub_edge(const KtFaceEdge *e) noexcept { return kv_sf_type(&e->header) == KI_ENTITY_FACE_EDGE; }
inline KtPrimFaceEdge *kv_sf_prim_edge(KtFaceEdge *e) noexcept {
  return reinterpret_cast<KtPrimFaceEdge *>(kv_sf_is_sub_edge(e) ? reinterpret_cast<KtFaceEdge *>(e->link) : e);
}
// The first sub-edge of a split primitive face edge, or null.
inline KtFaceEdge *kv_sf_first_sub_edge(KtFaceEdge *e) noexcept {
  return e && !kv_sf_is_sub_edge(e) && kv_sf_type(e->link) == KI_ENTITY_FACE_EDGE
             ? reinterpret_cast<KtFaceEdge *>(e->link)
             : nullptr;
}
// The edge entity a face edge lies on, or null.
inline KtEdgeEntity *kv_sf_edge_of(const KtFaceEdge *e) noexcept {
  return e && e->topology ? e->topology->edge : nullptr;
}
// Bit 0 of its record, 1 without one.
inline KtNat32 kv_sf_along(const KtFaceEdge *e) noexcept {
  return e->topology ? e->topology->flags & kKvAlongEdge : 1;
}

KI_API KtFaceEdge *kv_get_first_face_edge(KtFaceLoop *loop) noexcept;
KI_API KtFaceEdge *kv_get_last_face_edge(KtFaceLoop *loop) noexcept;
KI_API KtFaceEdge *kv_get_next_face_edge(KtFaceEdge *edge) noexcept;
KI_API KtFaceEdge *KvFaceEdgePrev(KtFaceEdge *edge) noexcept;
// Where a face edge ends on its curve: its own finish, the next sub-edge's
// start, or for the last sub-edge its primitive face edge's finish.
KI_API KtDouble kv_sf_face_edge_finish(KtFaceEdge *edge) noexcept;
// A referenced entity read from outside for a field that holds the kinds
// given: *status gains 2 for another kind, and the field stays empty.
template <class T>
T *kv_sf_checked(void *object, std::initializer_list<KtNat32> kinds, KtStatus *status) noexcept {
  auto *e = static_cast<KtTopologyEntity *>(object);
  if (!e) return nullptr;
  for (KtNat32 k : kinds)
    if (kv_sf_type(e) == k) return reinterpret_cast<T *>(e);
  *status |= KI_STATUS_FAIL;
  return nullptr;
}
inline constexpr std::initializer_list<KtNat32> kKvSfFaceEdges = {KI_ENTITY_FACE_EDGE, KI_ENTITY_PRIM_FACE_EDGE};
inline constexpr std::initializer_list<KtNat32> kKvSfLoops = {KI_ENTITY_FACE_LOOP, KI_ENTITY_PRIM_FACE_LOOP};
inline constexpr std::initializer_list<KtNat32> kKvSfFaces = {KI_ENTITY_FACE, KI_ENTITY_PRIM_FACE};
inline constexpr std::initializer_list<KtNat32> kKvSfLoopOwners = {KI_ENTITY_FACE, KI_ENTITY_PRIM_FACE,
                                                                   KI_ENTITY_PRIM_FACE_LOOP};

// Walks stop after this many steps: a ring read from outside may not close.
constexpr long kKvSfMaxWalk = 1L << 24;

// ---- legacy object stream (the kinds' class write and read slots) ----

KtStatus kv_sf_edge_write(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_edge_read(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_face_edge_write(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_face_edge_read(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_prim_face_edge_write(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_prim_face_edge_read(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_face_loop_write(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_face_loop_read(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_face_write(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_face_read(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_prim_face_write(KtTopologyEntity *e, void *stream) noexcept;
KtStatus kv_sf_prim_face_read(KtTopologyEntity *e, void *stream) noexcept;
// Declares the vertex object type once while the object stream is up (after the entity update).
KtStatus KvVerticesUpdate() noexcept;

// ---- reading from outside ----

// Topology entities being read on this thread: an element or a stream
// object opens one and closes it; the first opened with no other open
// starts afresh (a read given up half way leaves nothing behind).
void kv_sf_read_open(bool outermost) noexcept;
// The last close judges the faces primitives took meanwhile: 2 when one
// breaks the one-owner rule.
KtStatus kv_sf_read_close() noexcept;
// Whether one is open: a face taken now may name entities still being read.
bool kv_sf_read_nested() noexcept;
// The one-owner rule for a face read from outside: what breaks it is cut
// off the face, and the result is 2 with a diagnostic. Taken while nested,
// a face is judged at the last close (held with a use till then).
KtStatus kv_sf_claim_read_face(KtPrimFace *face) noexcept;
void kv_sf_claim_read_face_later(KtPrimFace *face) noexcept;
// Forgets the held faces unjudged (the module's start and end).
void kv_sf_read_reset() noexcept;
// A loop or curve freed while a face read alongside may still name it, a
// loop or curve made, and whether a record is one so freed and not made
// again: a face's loops end at such a loop, and neither is read or freed.
void kv_sf_record_let_go(const void *record) noexcept;
void kv_sf_record_made(const void *record) noexcept;
bool kv_sf_record_gone(const void *record) noexcept;

// ---- creation ----

KI_API KtFaceEdge *KvPrimFaceEdgeCreate(KtSurfaceCurve *curve) noexcept;
KI_API KtFaceEdge *KvFaceEdgeCreate(KtSurfaceCurve *curve, KtDouble start) noexcept;
KtStatus KvFaceEdgeCreateTopology(KtFaceEdge *edge) noexcept;
void KvFaceEdgeDestroyTopology(KtFaceEdge *edge) noexcept;
// The curves of a split primitive face edge's sub-edges that are not its own, each once.
void KvPrimFaceEdgeDestroy(KtFaceEdge *edge) noexcept;
void KvFaceEdgeSetProp(KtFaceEdge *edge, KtNat32 flags, uintptr_t value) noexcept;
KI_API KtFaceLoop *KvFaceLoopCreate() noexcept;
KI_API KtFaceLoop *KvPrimFaceLoopCreate() noexcept;
KI_API void KvFaceLoopAppendFaceEdge(KtFaceLoop *loop, KtFaceEdge *edge) noexcept;
KI_API void KvFaceLoopPrependFaceEdge(KtFaceLoop *loop, KtFaceEdge *edge) noexcept;
KI_API KtNat32 KvFaceLoopIsClosed(KtFaceLoop *loop) noexcept;
KI_API void KvPrimFaceLoopClean(KtFaceLoop *loop) noexcept;
void KvFaceLoopSetProp(KtFaceLoop *loop, KtNat32 flags, uintptr_t value) noexcept;

// ---- edges and vertices ----

KI_API KtEdgeEntity *KvEdgeCreate() noexcept;
KI_API KtStatus KvEdgeDestroy(KtEdgeEntity *edge) noexcept;
KI_API void KvEdgeAddCompanion(KtEdgeEntity *edge, KtFaceEdge *face_edge) noexcept;
KI_API void KvEdgeRemoveFaceEdge(KtEdgeEntity *edge, KtFaceEdge *face_edge) noexcept;
KI_API void KvEdgeRemoveCompanions(KtEdgeEntity *edge) noexcept;
KI_API void KvEdgeSetProp(KtEdgeEntity *edge, KtNat32 flags, uintptr_t value) noexcept;
KI_API KtStatus KvEdgeUpdateVertex(KtEdgeEntity *edge, KtNat32 at_start) noexcept;
KI_API KtSfVertex *KvVertexCreate() noexcept;
KI_API void KvVertexDestroy(KtSfVertex *vertex) noexcept;
KI_API void KvVertexDebug(KtSfVertex *vertex) noexcept;
// Vertices made and not yet destroyed.
KI_API KtNat32 kv_sf_vertices_live() noexcept;
// Drops one reference, destroying the vertex at none.
void kv_sf_vertex_release(KtSfVertex *vertex) noexcept;

// ---- companions ----

KI_API KtNat32 KvFaceEdgeIsCompanion(KtFaceEdge *a, KtFaceEdge *b) noexcept;
KI_API KtNat32 KvFaceEdgeNumberOfCompanions(KtFaceEdge *edge) noexcept;
KI_API KtStatus KvFaceEdgeLink(KtFaceEdge *a, KtFaceEdge *b, KtNat32 opposite) noexcept;
// Splits a face edge at t with every companion; the half starting at t, or
// null (a face edge of length 0 on an edge is refused with 0x40000012).
// *first: the new first sub-edge of a primitive face edge split for the first time.
KI_API KtFaceEdge *KvFaceEdgeSplit(KtFaceEdge *edge, KtDouble t, KtFaceEdge **first) noexcept;
// Merges a sub-edge with the next; *out the primitive face edge left unsplit, or null.
KI_API KtStatus KvFaceEdgeMerge(KtFaceEdge *edge, KtFaceEdge **out) noexcept;

// The companion a face edge is merged with when faces are faceted; null for a null edge.
KI_API KtFaceEdge *KvFaceEdgeGetMergeCompanion(KtFaceEdge *edge) noexcept;

// ---- faces ----

using KvSfEdgeFunc = KtStatus (*)(KtEdgeEntity *edge, void *data);
using KvSfVertexFunc = KtStatus (*)(KtSfVertex *vertex, void *data);

KI_API KtFace *KvFaceCreate(KtSurface *surface) noexcept;
KI_API KtPrimFace *KvPrimFaceCreate(KtSurface *instance) noexcept;
KI_API KtTopologyEntity *KvFaceAttachFaceLoop(KtTopologyEntity *face, KtFaceLoop *loop) noexcept;
KI_API KtStatus KvFaceDestroy(KtFace *face) noexcept;
// Releases one use: the uses left, 0 once the face is gone.
KI_API KtNat32 KvPrimFaceDestroy(KtPrimFace *face) noexcept;
KI_API void KvPrimFaceClean(KtPrimFace *face) noexcept;
KI_API KtStatus KvPrimFaceRemovePrimFaceLoop(KtPrimFace *face, KtFaceLoop *loop) noexcept;
KI_API void KvFaceSetProp(KtTopologyEntity *face, KtNat32 flags, uintptr_t value) noexcept;
KI_API void KvPrimFaceChangeHandedness(KtPrimFace *face) noexcept;
// fn on each edge whose first companion lies in the face; a non-zero result ends the walk.
KI_API KtStatus KvPrimFaceApplyToEdges(KtPrimFace *face, KvSfEdgeFunc fn, void *data) noexcept;
// fn on the start and end vertex of each such edge.
KI_API KtStatus KvPrimFaceApplyToVertices(KtPrimFace *face, KvSfVertexFunc fn, void *data) noexcept;
KI_API KtFaceLoop *KvPrimFaceCreateFaceLoops(KtPrimFace *face) noexcept;
// The primitive face in a primitive's "face_loop" property, or null; *status the read's.
KI_API KtPrimFace *kv_sf_prim_face(KtPrim primitive, KtStatus *status) noexcept;
// Makes face (one use of it) the primitive's, bound to its surface; a face held before goes.
// An archive writes a face's primitive in full inside the face's element
// (the root primitive is written again there): once another primitive
// takes the face, that one is a copy, which the face keeps and destroys on
// its end, the copy's face emptied without a release (the use its
// reference took goes back); the copy is marked the face's own
// (kv_pg_live_keep), so a list read naming it later is refused.
KtStatus kv_sf_adopt_face(KtPrim primitive, KtPrimFace *face) noexcept;
// Class data p shares with the copy its face keeps become p's alone where
// they came bare (an archive value element's, which carry no count);
// counted data keep the copy's use, which its destroy gives back.
void kv_sf_take_from_read_copy(KtPrim p) noexcept;
// A face read in full under a loop's owner reference: the loop takes it
// bare, so the reader's use goes back, or to the first primitive to take
// the face where none holds it yet.
void kv_sf_face_taken_bare(KtTopologyEntity *e) noexcept;
// One more use of a face read from an archive, for a primitive taking it:
// whether it was the reader's spare one.
bool kv_sf_face_read_use(KtPrimFace *face) noexcept;
// Whether loop l is in the loop chain of face (a face or primitive face), which frees it.
bool kv_sf_face_holds_loop(const KtTopologyEntity *face, const KtFaceLoop *l) noexcept;
// The primitive of the primitive face that owns an entity, or null.
KI_API KtPrim KvEntityGetPrimitive(KtTopologyEntity *entity) noexcept;

// ---- component steps ----

// An entity's block back to its kind's free list (a class's destroy slot).
template <KtFreeList KtSurfVars::*list>
KtStatus kv_sf_release_entity(KtTopologyEntity *e) noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v && v->*list ? KiFreeListDeallocate(v->*list, e) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
// Destroys the lists that exist and clears every one; the OR of the statuses.
KtStatus kv_sf_destroy_lists(std::initializer_list<KtFreeList *> lists) noexcept;

KtStatus KvFacesInitialise() noexcept;
KtStatus KvFacesPurge() noexcept;
KtStatus KvFacesTerminate() noexcept;

KtStatus KvFaceLoopsInitialise() noexcept;
KtStatus KvFaceLoopsPurge() noexcept;
KtStatus KvFaceLoopsTerminate() noexcept;
KtStatus KvFaceEdgesInitialise() noexcept;
KtStatus KvFaceEdgesPurge() noexcept;
KtStatus KvFaceEdgesTerminate() noexcept;
KtStatus KvEdgesInitialise() noexcept;
KtStatus KvEdgesPurge() noexcept;
KtStatus KvEdgesTerminate() noexcept;
KtStatus KvVerticesInitialise() noexcept;
KtStatus KvVerticesPurge() noexcept;
KtStatus KvVerticesTerminate() noexcept;

#endif
