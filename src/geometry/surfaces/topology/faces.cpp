/*
** Faces: the primitive face a surface primitive keeps in its "face_loop"
** property, holding its trimming loops, its evaluated surface and the grid
** of sub-faces of a surface with discontinuities; the plain sub-faces;
** cleaning, the change of handedness, walks over a face's edges and
** vertices, the conversion of loops for the first sub-face, the topology
** data of a face and of a surface primitive, and attaching loops to a
** surface primitive. Changed only by the thread that builds the primitive.
**
** The vertex walk takes its function as an argument (no module word), so
** two walks at once do not call each other's functions.
*/
#include "geometry/model/model_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

constexpr KtInt32 kMsgFace = 429;
constexpr KtInt32 kMsgPrimFace = 781;

// The cast is valid only because the header lies at the start of the record, so nothing may be
// placed before it in KtFace or KtPrimFace. The caller must already know which of the two it
// holds, as the cast checks nothing.
KtFace *face_of(KtTopologyEntity *e) noexcept { return reinterpret_cast<KtFace *>(e); }
KtPrimFace *prim_face_of(KtTopologyEntity *e) noexcept { return reinterpret_cast<KtPrimFace *>(e); }

const char *face_name() noexcept { return "Face"; }
const char *prim_face_name() noexcept { return "Prim-Face"; }
KtTopologyEntity *no_owner(KtTopologyEntity *) noexcept { return nullptr; }
// The surface's own output comes first, then the face's two pointers. The status returned is that
// of the surface alone, and a face without a surface counts as success.
KtStatus face_debug(KtTopologyEntity *e) noexcept {
  KtFace *f = face_of(e);
  const KtStatus status = f->surface ? KvSurfaceDebug(f->surface) : KI_STATUS_OK;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgFace, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(f->surface);
  KiDiagnosticGenericPtr(f->loops);
  KiDiagnosticEnd();
  return status;
}
KtStatus prim_face_debug(KtTopologyEntity *e) noexcept {
  KtPrimFace *f = prim_face_of(e);
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgPrimFace, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(f->surface);
  KiDiagnosticGenericPtr(f->loops);
  KiDiagnosticNat32(f->count);
  KiDiagnosticNat32(f->columns);
  KiDiagnosticNat32(f->rows);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

// The class ties a face to its release, name, type and file functions. The list named in
// kv_sf_release_entity has to be the one KvFaceCreate allocates from, or a record would be
// released to a list of another size.
KtTopologyEntityClass g_face_class = {
    kv_sf_release_entity<&KtSurfVars::face_list>, face_name, KI_ENTITY_FACE, kv_sf_face_write, kv_sf_face_read, no_owner, face_debug,
    KI_TAG_SURF_FACE_ENTITY,
};
KtTopologyEntityClass g_prim_face_class = {
    kv_sf_release_entity<&KtSurfVars::prim_face_list>, prim_face_name, KI_ENTITY_PRIM_FACE, kv_sf_prim_face_write, kv_sf_prim_face_read, no_owner,
    prim_face_debug, KI_TAG_SURF_PRIM_FACE_ENTITY,
};

// The makers registered for each kind create an empty entity with no surface. The null test keeps
// a failed allocation from being turned into a header address.
KtTopologyEntity *make_face() noexcept {
  KtFace *f = KvFaceCreate(nullptr);
  return f ? &f->header : nullptr;
}
KtTopologyEntity *make_prim_face() noexcept {
  KtPrimFace *f = KvPrimFaceCreate(nullptr);
  return f ? &f->header : nullptr;
}

// A surface is released through its own table of operations, so a face need not know what sort it
// holds. One without a table or without a destroy entry is left as it is.
void destroy_surface(KtSurface *s) noexcept {
  if (s && s->ops && s->ops->destroy) s->ops->destroy(s);
}

// Calls fn on each loop of a null-terminated chain, bounded.
template <class F>
void each_loop(KtFaceLoop *l, F fn) noexcept {
  // The next link is taken before fn runs, so fn may delete its loop, as KvPrimFaceClean does. The
  // walk also stops at a loop whose record is reported gone.
  for (long n = 0; l && !kv_sf_record_gone(l) && n < kKvSfMaxWalk; ++n) {
    KtFaceLoop *next = l->next;
    fn(l);
    l = next;
  }
}

// An exclusive or, so a second reversal restores the direction. A face edge without topology has
// no direction bit to turn.
void toggle(KtFaceEdge *f) noexcept {
  if (f->topology) f->topology->flags ^= kKvAlongEdge;
}

// One primitive face edge turned round: the sub-edge chain reversed with
// starts moved one place, bits toggled, start and finish exchanged.
void reverse_edge(KtFaceEdge *p) noexcept {
  // A sub-edge stores only its start; its end is the next one's start, or the primitive edge's
  // finish for the last. With starts 0, 0.4, 0.7 and finish 1, the reversed chain has starts 1,
  // 0.7, 0.4, and the primitive edge then runs from 1 to 0.
  auto *prim = reinterpret_cast<KtPrimFaceEdge *>(p);
  const KtDouble finish = prim->finish;
  if (KtFaceEdge *s = kv_sf_first_sub_edge(p)) {
    KtFaceEdge *reversed = nullptr;
    const KtDouble carried = finish;  // the new first takes the old finish
    // The starts in order, then the chain relinked backwards.
    long n = 0;
    for (KtFaceEdge *x = s; x && n < kKvSfMaxWalk; x = x->next) ++n;
    auto *starts = static_cast<KtDouble *>(KiAllocate(size_t(n) * sizeof(KtDouble)));
    if (!starts) return;
    long i = 0;
    // All starts are saved before any is changed. The relinking loop then takes each new start
    // from this array and does not depend on links or values it has already overwritten.
    for (KtFaceEdge *x = s; x && i < n; x = x->next) starts[i++] = x->start;
    i = 0;
    for (KtFaceEdge *x = s; x && i < n; ++i) {
      KtFaceEdge *next = x->next;
      // Each sub-edge takes the start of the one that followed it, which is where it used to end.
      // In the example above the first goes from 0 to 0.4, and the last, having no follower, takes
      // the old finish 1.
      x->start = i + 1 < n ? starts[i + 1] : carried;
      toggle(x);
      x->next = reversed;
      reversed = x;
      x = next;
    }
    KiDeallocate(starts);
    // The primitive edge must lead to the new head. The old head is now the tail, and a walk from
    // it would see one sub-edge only.
    p->link = &reversed->header;
  } else {
    toggle(p);
  }
  // The old start is copied to finish before start is overwritten; the old finish was saved on
  // entry, so neither value is lost in the exchange.
  prim->finish = p->start;
  p->start = finish;
}

void reverse_loop(KtFaceLoop *l) noexcept {
  if (!l->first) return;
  KtFaceEdge *first = l->first, *p = first;
  // The loop is emptied so that the prepends build it anew. Edges A, B, C taken in order and each
  // put in front give A, then B A, then C B A.
  l->first = l->last = nullptr;
  for (long n = 0; p && n < kKvSfMaxWalk; ++n) {
    // Saved before the prepend, which relinks p. Comparing it with the remembered first edge ends
    // the walk on a closed chain, where no null is ever met.
    KtFaceEdge *next = p->next;
    reverse_edge(p);
    KvFaceLoopPrependFaceEdge(l, p);
    if (!next || next == first) break;
    p = next;
  }
}

// A plain face loop over a primitive face loop, for the first sub-face.
KtFaceLoop *convert_face_loop(KtFaceLoop *loop) noexcept {
  KtFaceLoop *plain = KvFaceLoopCreate();
  if (!plain) return nullptr;
  // The plain loop is owned by the primitive loop it stands for, not by a face. Its first and last
  // come from the accessors, while the walk below follows the primitive loop's own edges.
  plain->owner = &loop->header;
  plain->first = kv_get_first_face_edge(loop);
  plain->last = kv_get_last_face_edge(loop);
  KtFaceEdge *first = loop->first, *p = first;
  for (long n = 0; p && n < kKvSfMaxWalk; ++n) {
    // The pointer back to the loop is kept in a different place for each case: a split edge has it
    // in every sub-edge's loop field, an unsplit one in its own link. Converting therefore changes
    // the primitive's edges too, which afterwards lead to the plain loop.
    if (KtFaceEdge *s = kv_sf_first_sub_edge(p)) {
      for (long m = 0; s && m < kKvSfMaxWalk; ++m, s = s->next) s->loop = &plain->header;
    } else {
      p->link = &plain->header;
    }
    p = p->next;
    if (p == first) break;
  }
  return plain;
}

}  // namespace

// Returns null when the component is not set up or memory runs out, and then the surface still
// belongs to the caller. On success the face owns it, and KvFaceDestroy releases it.
KtFace *KvFaceCreate(KtSurface *surface) noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *f = v && v->face_list ? static_cast<KtFace *>(KiFreeListAllocate(v->face_list)) : nullptr;
  if (!f) return nullptr;
  *f = KtFace{};
  // Must follow the clearing of the record, which would otherwise wipe the header filled in here.
  KvEntityCreate(&f->header, &g_face_class);
  f->surface = surface;
  return f;
}

KtPrimFace *KvPrimFaceCreate(KtSurface *instance) noexcept {
  KtSurfVars *v = kv_sf_vars();
  auto *f = v && v->prim_face_list ? static_cast<KtPrimFace *>(KiFreeListAllocate(v->prim_face_list)) : nullptr;
  if (!f) return nullptr;
  *f = KtPrimFace{};
  KvEntityCreate(&f->header, &g_prim_face_class);
  f->surface = instance;
  // The creator holds the first use, given back through KvPrimFaceDestroy.
  f->count = 1;
  return f;
}

KtTopologyEntity *KvFaceAttachFaceLoop(KtTopologyEntity *face, KtFaceLoop *l) noexcept {
  if (!face || !l) return face;
  KtFaceLoop **head = kv_sf_type(face) == KI_ENTITY_PRIM_FACE ? &prim_face_of(face)->loops : &face_of(face)->loops;
  // The loop goes in at the head, so loops stand in the reverse of the order they were attached.
  // Its next link is overwritten, so a loop that is still in another chain must not be passed.
  l->next = *head;
  *head = l;
  l->owner = face;
  return face;
}

KtStatus KvFaceDestroy(KtFace *f) noexcept {
  if (!f) return KI_STATUS_ERROR_BAD_ARGUMENT;
  destroy_surface(f->surface);
  f->surface = nullptr;
  return KvEntityDelete(&f->header);
}

void KvPrimFaceClean(KtPrimFace *f) noexcept {
  if (!f) return;
  // Each loop is cleaned of its edges before its entity is deleted, as the cleaning still needs
  // the loop's record.
  each_loop(f->loops, [](KtFaceLoop *l) {
    KvPrimFaceLoopClean(l);
    KvEntityDelete(&l->header);
  });
  if (f->sub_faces) {
    // The grid is one flat array of columns times rows slots, so 3 by 2 covers indices 0 to 5. A
    // slot may be empty.
    for (long i = 0; i < long(f->columns) * long(f->rows); ++i)
      if (KtFace *s = f->sub_faces[i]) KvFaceDestroy(s);
    KiDeallocate(f->sub_faces);
    f->sub_faces = nullptr;
  }
  // The dimensions are cleared only after the grid has been walked, because they are its only
  // record of length.
  f->columns = f->rows = 0;
  f->flags = 0;
  // The surface's flag claims a grid that has just been freed, so it is withdrawn along with it.
  if (f->surface) f->surface->flags &= ~kKvSfSubFacesBuilt;
}

namespace {
// The face slot of the copy a face keeps, emptied where it names the face:
// the copy holds no use of it.
bool release_copy_face(KtPrim copy, KtPrimFace *face) noexcept {
  // The slot is emptied only if it names this very face; a copy that holds another face, or none,
  // is left unchanged and false is returned.
  KtPrimFace **slot = kv_sf_prim_value<KtPrimFace *>(copy, KI_PROP_PRIM_SURF_FACE);
  if (!slot || *slot != face) return false;
  *slot = nullptr;
  return true;
}
}  // namespace

KtNat32 KvPrimFaceDestroy(KtPrimFace *f) noexcept {
  if (!f) return 0;
  // Returns the uses that remain: a face with 3 gives 2 and stays whole. Zero means that it was
  // released by this call, or was null, and the caller must not touch it again.
  if (f->count > 1) return --f->count;
  f->count = 0;
  if (KtPrim copy = f->copy) {  // its face holds no use: emptied, never released
    // The links between face and copy are cut in both directions before the copy is destroyed.
    // Otherwise destroying the copy would find this half-released face in its slot.
    f->copy = nullptr;
    if (f->primitive == copy) f->primitive = nullptr;
    release_copy_face(copy, f);
    KiPrimitiveDestroy(copy);
  }
  // Has to come before the surface is destroyed, because the cleaning clears a flag on it.
  KvPrimFaceClean(f);
  f->loops = nullptr;
  destroy_surface(f->surface);
  f->surface = nullptr;
  KvEntityDelete(&f->header);
  return 0;
}

KtStatus KvPrimFaceRemovePrimFaceLoop(KtPrimFace *f, KtFaceLoop *l) noexcept {
  if (!f || !l) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Walks the links rather than the loops, so removing the head needs no special case. A loop that
  // is not in this chain is refused and left untouched.
  for (KtFaceLoop **link = &f->loops; *link; link = &(*link)->next)
    if (*link == l) {
      *link = l->next;
      KvPrimFaceLoopClean(l);
      KvEntityDelete(&l->header);
      return KI_STATUS_OK;
    }
  return KI_STATUS_ERROR_BAD_ARGUMENT;
}

bool kv_sf_face_holds_loop(const KtTopologyEntity *face, const KtFaceLoop *l) noexcept {
  const KiTopologyEntityType type = kv_sf_type(face);
  if (!l || (type != KI_ENTITY_FACE && type != KI_ENTITY_PRIM_FACE)) return false;
  auto *e = const_cast<KtTopologyEntity *>(face);
  bool held = false;
  // Only the address of l is compared and nothing is read through it, so the question can be asked
  // about a loop that may already have been freed.
  each_loop(type == KI_ENTITY_PRIM_FACE ? prim_face_of(e)->loops : face_of(e)->loops,
            [&](KtFaceLoop *at) { held |= at == l; });
  return held;
}

void KvFaceSetProp(KtTopologyEntity *face, KtNat32 flags, uintptr_t value) noexcept {
  if (!face) return;
  if (flags & KI_TOPOLOGY_DATA_FACE) face->topology_data = value;
  // The loops are visited only for flags within this mask. They receive the whole flag word and
  // pick out what concerns them. The value is stored as a plain integer and is not owned.
  if (!(flags & 0x3Eu)) return;
  KtFaceLoop *loops = kv_sf_type(face) == KI_ENTITY_PRIM_FACE ? prim_face_of(face)->loops : face_of(face)->loops;
  each_loop(loops, [&](KtFaceLoop *l) { KvFaceLoopSetProp(l, flags, value); });
}

void KvPrimFaceChangeHandedness(KtPrimFace *f) noexcept {
  if (!f) return;
  // The primitive loops are turned first, which reverses the chains that the sub-faces' plain
  // loops also run along.
  each_loop(f->loops, reverse_loop);
  if (f->surface) f->surface->flags ^= KI_SURF_FLAG_LEFT_HANDED;
  if (!f->sub_faces) return;
  for (long i = 0; i < long(f->columns) * long(f->rows); ++i) {
    KtFace *s = f->sub_faces[i];
    if (!s) continue;
    // The edges are already reversed by now, so only the ends need exchanging. A plain loop
    // running a1, a2, b1 has become b1, a2, a1, and swapping first and last matches it.
    each_loop(s->loops, [](KtFaceLoop *l) { std::swap(l->first, l->last); });
    if (s->surface) s->surface->flags ^= KI_SURF_FLAG_LEFT_HANDED;
  }
}

// Any non-zero status from fn, not just a failure, ends the walk and is returned. The remaining
// loops are still stepped over, but their edges are not visited.
KtStatus KvPrimFaceApplyToEdges(KtPrimFace *face, KvSfEdgeFunc fn, void *data) noexcept {
  if (!face || !fn) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  each_loop(face->loops, [&](KtFaceLoop *l) {
    if (status) return;
    // The edge after the last is worked out beforehand: the first again in a closed loop, null in
    // an open one. Comparing after the step lets the first edge be visited even though it equals
    // stop.
    KtFaceEdge *stop = kv_get_next_face_edge(kv_get_last_face_edge(l));
    KtFaceEdge *f = kv_get_first_face_edge(l);
    for (long n = 0; f && !status && n < kKvSfMaxWalk; ++n) {
      KtEdgeEntity *e = kv_sf_edge_of(f);
      // An edge can be used by more than one face edge. Calling fn only from the edge's first use
      // passes it once, for instance when a seam is met in both directions.
      if (e && e->first == f) status = fn(e, data);
      // The step is taken after the call, so fn must not free or unlink the face edge it was
      // reached through.
      f = kv_get_next_face_edge(f);
      if (f == stop) break;
    }
  });
  return status;
}

namespace {
struct VertexWalk {
  KvSfVertexFunc fn;
  void *data;
};
// Gives the start, then the end unless the start returned a status. A vertex is passed once for
// each edge end that meets it, so a closed triangle of three edges makes six calls for three
// vertices, and fn has to tolerate repeats.
KtStatus apply_to_vertices(KtEdgeEntity *e, void *data) noexcept {
  auto *w = static_cast<VertexWalk *>(data);
  const KtStatus status = w->fn(e->start, w->data);
  return status ? status : w->fn(e->end, w->data);
}
}  // namespace

KtStatus KvPrimFaceApplyToVertices(KtPrimFace *face, KvSfVertexFunc fn, void *data) noexcept {
  if (!fn) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The pair lives on this stack frame, which is enough because the edge walk is finished before
  // the return. A null face is refused by that walk.
  VertexWalk w{fn, data};
  return KvPrimFaceApplyToEdges(face, apply_to_vertices, &w);
}

// Appends at the tail, so the plain loops come out in the same order as the primitive's. The
// caller receives the chain, which is not attached to any face here.
KtFaceLoop *KvPrimFaceCreateFaceLoops(KtPrimFace *face) noexcept {
  KtFaceLoop *head = nullptr, **tail = &head;
  if (!face) return nullptr;
  each_loop(face->loops, [&](KtFaceLoop *l) {
    if (KtFaceLoop *plain = convert_face_loop(l)) {
      *tail = plain;
      tail = &plain->next;
    }
  });
  return head;
}

// ---- the surface primitive's face ----

KtPrimFace *kv_sf_prim_face(KtPrim p, KtStatus *status) noexcept {
  KtData cell{};
  *status = p ? KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_FACE, &cell) : KI_STATUS_ERROR_BAD_ARGUMENT;
  // The property's value is the slot that holds the face pointer, hence the second dereference.
  // Null with a good status means there is no face yet, so callers test both. The status is
  // assigned, not or-ed, and anything it held before is lost.
  return KI_FAILED(*status) || !cell.value.ptr ? nullptr : *static_cast<KtPrimFace **>(cell.value.ptr);
}

namespace {
bool is_surface(KtPrim p) noexcept { return p && KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_SURFACE; }
KtStatus store_face(KtPrim p, KtPrimFace *face) noexcept {
  KtData cell{KI_TYPE_GENERIC_PTR, 0, {}};
  // The cell points at the parameter itself, which exists only during this call. A null face is a
  // valid argument and empties the property.
  cell.value.ptr = &face;
  return KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_FACE, &cell);
}
}  // namespace

void kv_sf_face_taken_bare(KtTopologyEntity *e) noexcept {
  if (kv_sf_type(e) != KI_ENTITY_PRIM_FACE) return;
  auto *face = reinterpret_cast<KtPrimFace *>(e);
  // One use is given up. When it is the only one the count stays at 1, since zero would mean a
  // released face, and spare_use records that this use is free to be taken.
  if (face->count > 1) --face->count;
  else face->spare_use = true;
}

bool kv_sf_face_read_use(KtPrimFace *face) noexcept {
  // The counterpart of kv_sf_face_taken_bare. With a spare use, that use is consumed, the count
  // stays as it is and the result is true. Without one, a face counted 1 goes to 2 and the result
  // is false.
  if (!face->spare_use) return ++face->count, false;
  face->spare_use = false;
  return true;
}

void kv_sf_take_from_read_copy(KtPrim p) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtPrimFace *face = kv_sf_prim_face(p, &status);
  KtPrim copy = face ? face->copy : nullptr;
  if (!copy || copy == p) return;
  // Counted data hold a use for each primitive, which each destroy gives back.
  KtSurfaceClass **c = kv_sf_prim_value<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS);
  if (!c || !kv_sf_class_data_named_bare(*c)) return;
  void **mine = kv_sf_prim_value<void *>(p, KI_PROP_PRIM_SURF_DATA);
  void **its = kv_sf_prim_value<void *>(copy, KI_PROP_PRIM_SURF_DATA);
  // Both primitives name the same data. The copy's slot is emptied so that destroying the copy
  // cannot reach what p still uses; differing pointers are left alone.
  if (mine && its && *mine && *mine == *its) *its = nullptr;
}

KtStatus kv_sf_adopt_face(KtPrim p, KtPrimFace *face) noexcept {
  KtStatus status = KI_STATUS_OK;
  // The primitive a face came with becomes its copy only if it is another primitive than p and no
  // copy is held yet.
  if (face->inner && face->inner != p && !face->copy) {
    // Marked, so that a list naming it later is refused (kv_pg_live_kept).
    if (const KtStatus kept = kv_pg_live_keep(face->inner); KI_FAILED(kept)) return kept;
    face->copy = face->inner;  // its reference to the face gives back its use
    if (release_copy_face(face->copy, face) && face->count > 1) --face->count;
  }
  face->inner = nullptr;
  if (KtPrimFace *held = kv_sf_prim_face(p, &status); held && held != face) {
    // The facets go while the old face still exists, since the call works from it; only then is
    // the use of that face given back.
    status |= KvDestroyFacets(held, p);
    KvPrimFaceDestroy(held);
  }
  if (KI_FAILED(status |= store_face(p, face))) return status;
  face->primitive = p;
  // Depends on the store above, because it finds the face, and through it the copy, by reading p's
  // face property.
  kv_sf_take_from_read_copy(p);
  if (!face->surface) face->surface = KvEvalSurfaceInstCreate();
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtDouble box[4];
  // Binds the face's surface to p's class and data, so it no longer evaluates for an earlier
  // primitive. The box is only an output the query requires and is not used.
  if (face->surface && KvQuerySurfacePrimitive(p, &c, &data, box) == KI_STATUS_OK)
    KvEvalSurfaceInstUpdate(face->surface, c, p, data);
  return status;
}

KtStatus KiPrimitiveSetTopologyData(KtPrim p, KtNat32 flags, void *value) noexcept {
  if (!is_surface(p) || !(flags & KI_TOPOLOGY_DATA_ALL)) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  KtStatus status = KI_STATUS_OK;
  KtPrimFace *face = kv_sf_prim_face(p, &status);
  if (KI_FAILED(status)) return kv_surf_set_status(status);
  // A surface primitive without a face is accepted and nothing is remembered, so data set before
  // the first loop is attached does not reach the face made later.
  if (face) KvFaceSetProp(&face->header, flags, reinterpret_cast<uintptr_t>(value));
  return kv_surf_set_status(KI_STATUS_OK);
}

KtStatus KiPrimitiveAddFaceLoop(KtPrim p, KtFaceLoop *l) noexcept {
  if (!is_surface(p)) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  KtStatus status = KI_STATUS_OK;
  KtPrimFace *face = kv_sf_prim_face(p, &status);
  if (KI_FAILED(status)) return kv_surf_set_status(status);
  // A null loop means remove the trimming: facets first, then this primitive's use of the face,
  // and last the property, so it does not keep naming a face that may be gone.
  if (!l) {
    if (face) {
      status |= KvDestroyFacets(face, p);
      KvPrimFaceDestroy(face);
      status |= store_face(p, nullptr);
    }
    return kv_surf_set_status(status);
  }
  // Only an unowned primitive face loop is taken, which keeps a loop from sitting in two chains. A
  // refused loop stays with the caller.
  if (l->owner || kv_sf_type(&l->header) != KI_ENTITY_PRIM_FACE_LOOP)
    return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  if (face) {
    // The facets were made for the loops as they stood, so they are dropped before another loop
    // changes the trimmed region.
    status |= KvDestroyFacets(face, p);
    KvFaceAttachFaceLoop(&face->header, l);
    return kv_surf_set_status(status);
  }
  KtSurface *instance = KvEvalSurfaceInstCreate();
  face = instance ? KvPrimFaceCreate(instance) : nullptr;
  if (!face) {
    // Until a face exists the instance has no owner and must be deleted here. Once the face is
    // made, KvPrimFaceDestroy releases both, as the next failure path does.
    if (instance) KvEvalSurfaceInstDelete(instance);
    return kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
  }
  if (KtStatus s = store_face(p, face); KI_FAILED(s)) {
    KvPrimFaceDestroy(face);
    return kv_surf_set_status(s);
  }
  face->primitive = p;
  // Bound at once, so the face's surface evaluates before the primitive's update runs.
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtDouble box[4];
  if (KvQuerySurfacePrimitive(p, &c, &data, box) == KI_STATUS_OK) KvEvalSurfaceInstUpdate(instance, c, p, data);
  // Attached only after every step that can return early, so a failure above leaves the loop
  // unowned and still the caller's.
  KvFaceAttachFaceLoop(&face->header, l);
  return kv_surf_set_status(status);
}

// ---- component steps ----

KtStatus KvFacesInitialise() noexcept {
  KtSurfVars *v = kv_sf_vars();
  // A second call is refused, as it would overwrite lists that are in use.
  if (!v || v->face_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->face_list = KiFreeListCreate(KI_FREE_LIST_SURF_FACE, sizeof(KtFace));
  v->prim_face_list = KiFreeListCreate(KI_FREE_LIST_SURF_PRIM_FACE, sizeof(KtPrimFace));
  if (!v->face_list || !v->prim_face_list) {
    // If only one list could be made, the shared termination takes back what there is, so a failed
    // start does not leave half a component behind.
    KvFacesTerminate();
    return KI_STATUS_NO_MEMORY;
  }
  return kv_sf_entity_register_kind(KI_ENTITY_FACE, make_face) |
         kv_sf_entity_register_kind(KI_ENTITY_PRIM_FACE, make_prim_face);
}

KtStatus KvFacesPurge() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->face_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(v->face_list) | KiFreeListPurge(v->prim_face_list);
}

KtStatus KvFacesTerminate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The makers are withdrawn before the lists go, so no entity of either kind can be requested
  // from a list that is being destroyed.
  kv_sf_entity_register_kind(KI_ENTITY_FACE, nullptr);
  kv_sf_entity_register_kind(KI_ENTITY_PRIM_FACE, nullptr);
  return kv_sf_destroy_lists({&v->face_list, &v->prim_face_list});
}
