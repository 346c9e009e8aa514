/*
** The archive elements of the boundary graph: "EdgeEntity", "SfVertex",
** "FaceEdgeEntity", "PrimFaceEdgeEntity", "FaceLoopEntity",
** "PrimFaceLoopEntity", "FaceEntity" and "PrimFaceEntity". Each kind's
** element is the child of the "SfEntity" element that made the empty
** entity (or of the primitive kind's element, which shares it), so a read
** fills its parent's entity; references to other entities are "SfEntity"
** children told apart by their child index (the group byte).
**
** A file may hold any graph: every reference taken is checked for the
** kinds its field may hold, and a wrong one fails the element with status
** 2 leaving that field empty, so no walk meets a record of another kind;
** a kind's element outside an entity's element has nothing to fill.
** Runs on the thread that reads or writes the archive.
*/
#include <type_traits>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/geometry_ids.h"
#include "ki/kva_children.h"
#include "ki/kva_ids.h"
#include "system/kit/cells.h"

namespace {

// Tag under which one entity names another. The by-reference bit is set here once, so each call of
// ref() writes a reference and not a nested definition.
constexpr KtNat32 kRef = KI_TAG_SURF_ENTITY | KI_SURF_TAG_BY_REFERENCE;
// Attribute ids are declared per element kind, so they need to differ only within one kind: 1 is
// start_param on "FaceEdgeEntity", finish_param on "PrimFaceEdgeEntity" and flags on
// "PrimFaceEntity". The write, read and declare calls of a kind must use the same id.
constexpr KtNat32 kStartParam = 1, kTopologyFlags = 2;  // "FaceEdgeEntity"
constexpr KtNat32 kFinishParam = 1;                     // "PrimFaceEdgeEntity"
constexpr KtNat32 kFaceFlags = 1;                       // "PrimFaceEntity"

// Writes a reference to e under the given child index. take_children hands the low byte of the
// child's group to the reader as that index, so an index must fit in 8 bits, and the number used
// here must match the one the kind's read tests for.
KtStatus ref(const KvSfArchive *a, KcWriter *w, KtNat32 index, const void *e) noexcept {
  return a->write(kRef, w, index, 0, const_cast<void *>(e));
}

// Whether an element's data is an entity: an "SfEntity" made it, and a
// primitive kind's element shares it.
bool holds_entity(const KvSfArchive *a, KcTagStackElement *element) noexcept {
  // Without an element_tag entry no element can be shown to hold an entity, so filled() then gives
  // null and each read that relies on it fails instead of casting unknown data.
  if (!element || !a->element_tag) return false;
  switch (KtNat32(a->element_tag(element)) & KI_KVA_TAG_MASK) {
    case KI_TAG_SURF_ENTITY:
    case KI_TAG_SURF_PRIM_FACE_EDGE_ENTITY:
    case KI_TAG_SURF_PRIM_FACE_LOOP_ENTITY:
    case KI_TAG_SURF_PRIM_FACE_ENTITY: return true;
    default: return false;
  }
}

// The entity an element fills: its parent's data, of one of the kinds. A
// parent of another element holds no entity, whatever its data.
KtTopologyEntity *filled(const KvSfArchive *a, KcTagStackElement *element,
                         std::initializer_list<KtNat32> kinds) noexcept {
  // A plain face edge is nested as "SfEntity" > "FaceEdgeEntity", a primitive one as "SfEntity" >
  // "PrimFaceEdgeEntity" > "FaceEdgeEntity". In the second case the direct parent holds the entity
  // because share_parent put it there, so both elements fill one record.
  KcTagStackElement *parent = a->parent(element);
  // The parent's tag is tested before its data is cast; the data of an element of another sort
  // would otherwise be read as an entity header.
  auto *e = holds_entity(a, parent) ? static_cast<KtTopologyEntity *>(a->get_data(parent)) : nullptr;
  // The callers reinterpret_cast the result to the record of their kind, and this test is what
  // allows it. An "EdgeEntity" inside the element of a face entity, for instance, gets null, and
  // its read fails without writing a field.
  for (KtNat32 k : kinds)
    if (kv_sf_type(e) == k) return e;
  return nullptr;
}

// Takes the children of a tag in element order, each with its index (and,
// where the taker asks, whether it names an element defined elsewhere). A
// null reference is a child too (the archive's null element, object null),
// so positions count it.
template <class Take>
void take_children(const KvSfArchive *a, KcTagStackElement *element, KtNat32 tag, Take take) noexcept {
  // The list is circular and this pointer is its tail: the walk starts at list->next, the first
  // child, and ends once the tail itself has been handled. Null means there are no children.
  _gref *list = a->children(element);
  if (!list) return;
  _gref *node = list;
  do {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (!child || child->tag == KI_KVA_TAG_NONE || (child->tag & KI_KVA_TAG_MASK) != tag) continue;
    bool taken = false;
    // Chosen at compile time by the taker's signature: a lambda with a third bool parameter is
    // also told whether the child is a reference, one with two parameters is called without it.
    if constexpr (std::is_invocable_v<Take, KtNat32, void *, bool>)
      taken = take(child->group & 0xFFu, child->object, (child->flags & KI_KVA_CHILD_REFERENCE) != 0);
    else
      taken = take(child->group & 0xFFu, child->object);
    // Only a child the taker accepted is taken from the archive. A taker must therefore return
    // true exactly when it has used up the child, and false for one it leaves alone, such as a
    // second curve on a face edge.
    if (taken) kv_kva_take(child);
  } while (node != list);
}

// Zeroes the whole cell before setting the type, so the caller has to fill only the value member
// that matches it.
KtData cell_of(KtNat32 type) noexcept {
  KtData c{};
  c.type = type;
  return c;
}

// Read-push of the primitive kinds' elements: the parent's entity is theirs too.
KtStatus share_parent(KcTagStackElement *element) noexcept {
  // Set at pre-read, so that the nested plain element, for example "FaceEdgeEntity" in
  // "PrimFaceEdgeEntity", finds the entity through filled() when its own read runs. A parent
  // without an entity fails the element here.
  const KvSfArchive *a = kv_sf_archive();
  KcTagStackElement *parent = a ? a->parent(element) : nullptr;
  void *e = parent && holds_entity(a, parent) ? a->get_data(parent) : nullptr;
  if (!e) return KI_STATUS_FATAL_NO_MEMORY;
  return a->set_data(element, e);
}

// For a kind with nothing of its own to read: a failure goes on unchanged, and any other status
// becomes KI_STATUS_OK.
KtStatus pass_on(KcTagStackElement *, KtStatus status) noexcept {
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

// ---- edges and vertices ----

KtStatus sf_edge_kva_write(KcWriter *w, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  auto *e = static_cast<KtEdgeEntity *>(object);
  if (!a || !e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The statuses are joined with |, so a failed step is remembered but does not stop the later
  // ones, and end() is still called to match start(). The other writes here work the same way.
  KtStatus status = a->start(w, KI_TAG_SURF_EDGE_ENTITY, attributes);
  // Only the first face edge is named. The rest of the companion ring is reached through the
  // companion reference that each face edge writes for itself.
  status |= ref(a, w, 0, e->first);
  // Both vertices go out under index 0, start before end. The read tells them apart by that order
  // alone, so the two must not be swapped.
  for (KtSfVertex *x : {e->start, e->end})
    status |= a->write(KI_TAG_SURF_VERTEX | KI_SURF_TAG_BY_REFERENCE, w, 0, 0, x);
  return status | a->end();
}

KtStatus sf_edge_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KvSfArchive *a = kv_sf_archive();
  auto *e = a ? reinterpret_cast<KtEdgeEntity *>(filled(a, element, {KI_ENTITY_EDGE})) : nullptr;
  if (!e) return KI_STATUS_FATAL_NO_MEMORY;
  take_children(a, element, KI_TAG_SURF_ENTITY, [&](KtNat32 index, void *o) {
    // Once first is set, a further reference is left untaken and does not replace it.
    if (index != 0 || e->first) return false;
    // A face edge of the wrong kind leaves first null and marks status as failed, yet the child
    // still counts as taken.
    e->first = kv_sf_checked<KtFaceEdge>(o, kKvSfFaceEdges, &status);
    return true;
  });
  take_children(a, element, KI_TAG_SURF_VERTEX, [&](KtNat32 index, void *o) {
    // The first vertex fills start, the next one end. With children v1, v2, v3 the edge gets start
    // = v1 and end = v2, and v3 is refused. The cast below needs no kind check, as the tag admits
    // vertices only.
    KtSfVertex **slot = index != 0 ? nullptr : !e->start ? &e->start : !e->end ? &e->end : nullptr;
    if (!slot) return false;
    *slot = static_cast<KtSfVertex *>(o);  // the use the reader made for this reference
    return true;
  });
  return status;
}

// A vertex read starts with the use its first referrer takes.
KtStatus sf_sf_vert_kva_pre_read(KcTagStackElement *element) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  KtSfVertex *x = a ? KvVertexCreate() : nullptr;
  if (!x) return KI_STATUS_FATAL_NO_MEMORY;
  // The count is the number of uses, one for each edge end that holds the vertex. Where two edges
  // share it, this 1 stands for the first, and the reference generator raises it to 2 for the
  // second.
  x->count = 1;
  a->set_data(element, x);
  const KtStatus status = a->hand_up(element, x);
  // If the vertex cannot be handed to the parent no edge will take it, so it is destroyed here.
  if (KI_FAILED(status)) KvVertexDestroy(x);
  return status;
}

KtStatus sf_sf_vert_kva_read(KcTagStackElement *, KtStatus status) noexcept {
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

KtStatus sf_sf_vert_kva_write(KcWriter *w, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!a || !object) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The element carries no attributes and no children: what is kept of a vertex is which edges
  // name the same one. The use count is not written, since the read builds it up again from the
  // references.
  return a->start(w, KI_TAG_SURF_VERTEX, attributes) | a->end();
}

// A use no edge took is given back, not the vertex others hold.
KtStatus sf_sf_vert_kva_destructor(_KtKVAObject *holder) noexcept {
  if (holder && holder->object) kv_sf_vertex_release(static_cast<KtSfVertex *>(holder->object));
  return KI_STATUS_OK;
}

void *sf_sf_vert_kva_ref_generator(_KtKVAObject *holder) noexcept {
  auto *x = holder ? static_cast<KtSfVertex *>(holder->object) : nullptr;
  // Each reference yields the same vertex with one more use, so every edge end can later release
  // its own.
  if (x) ++x->count;
  return x;
}

// ---- face edges ----

KtStatus sf_face_edge_kva_write(KcWriter *w, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  auto *f = static_cast<KtFaceEdge *>(object);
  if (!a || !f) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData c = cell_of(KI_TYPE_DOUBLE);
  c.value.f64 = f->start;
  // Attributes are added before start(), which is given the finished set.
  KtStatus status = a->attribute_add(attributes, kStartParam, &c, 0);
  // The flags are written only for a face edge that has a topology record; on reading, their
  // presence is what makes the record.
  if (f->topology) {
    c = cell_of(KI_TYPE_NAT32);
    c.value.n32 = f->topology->flags;
    status |= a->attribute_add(attributes, kTopologyFlags, &c, 0);
  }
  status |= a->start(w, KI_TAG_SURF_FACE_EDGE_ENTITY, attributes);
  // Index 0 is the loop, 1 the next face edge, 2 the companion and 3 the edge entity; the switch
  // in sf_face_edge_kva_read depends on these numbers. The link field is not written, so sub-edges
  // are not stored through it.
  status |= ref(a, w, 0, f->loop) | ref(a, w, 1, f->next);
  if (f->topology) status |= ref(a, w, 2, f->topology->companion) | ref(a, w, 3, f->topology->edge);
  status |= a->write(KI_TAG_SURF_CURVE | KI_SURF_TAG_BY_REFERENCE, w, 0, 0, f->curve);
  return status | a->end();
}

KtStatus sf_face_edge_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KvSfArchive *a = kv_sf_archive();
  auto *f = a ? reinterpret_cast<KtFaceEdge *>(filled(a, element, kKvSfFaceEdges)) : nullptr;
  if (!f) return KI_STATUS_FATAL_NO_MEMORY;
  const KtData *start = a->attribute(element, kStartParam, 1);
  // The start parameter is required: if it is absent or not a double, the read stops before any
  // child is taken.
  if (!start || start->type != KI_TYPE_DOUBLE) return KI_STATUS_FAIL;
  f->start = start->value.f64;
  // Must come before the children: cases 2 and 3 below store into the topology record and refuse
  // their child when there is none. An element without topology_flags thus ends up with no
  // companion and no edge entity, even if it has references under those indices.
  if (const KtData *flags = a->attribute(element, kTopologyFlags, 1); flags && flags->type == KI_TYPE_NAT32) {
    if (!f->topology && KI_FAILED(KvFaceEdgeCreateTopology(f))) status |= KI_STATUS_FAIL;
    if (f->topology) f->topology->flags = flags->value.n32;
  }
  take_children(a, element, KI_TAG_SURF_ENTITY, [&](KtNat32 index, void *o) {
    switch (index) {
      case 0:
        // As in the cases that follow, a field already set is not overwritten; the surplus child
        // stays untaken.
        if (f->loop) return false;
        f->loop = kv_sf_checked<KtTopologyEntity>(o, kKvSfLoops, &status);
        return true;
      case 1:
        if (f->next) return false;
        f->next = kv_sf_checked<KtFaceEdge>(o, kKvSfFaceEdges, &status);
        return true;
      case 2:
        if (!f->topology || f->topology->companion) return false;
        f->topology->companion = kv_sf_checked<KtFaceEdge>(o, kKvSfFaceEdges, &status);
        return true;
      case 3:
        if (!f->topology || f->topology->edge) return false;
        f->topology->edge = kv_sf_checked<KtEdgeEntity>(o, {KI_ENTITY_EDGE}, &status);
        return true;
      default: return false;
    }
  });
  take_children(a, element, KI_TAG_SURF_CURVE, [&](KtNat32 index, void *o) {
    if (index != 0 || f->curve) return false;
    // Taking the curve matters, because one that no parent takes is freed with its element.
    // Whether the face edge is its sole holder is judged later, when a primitive face is claimed.
    f->curve = static_cast<KtSurfaceCurve *>(o);
    return true;
  });
  return status;
}

KtStatus sf_prim_face_edge_kva_pre_read(KcTagStackElement *element) noexcept { return share_parent(element); }

KtStatus sf_prim_face_edge_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KvSfArchive *a = kv_sf_archive();
  // Only the primitive kind is accepted, because finish lies beyond the part it shares with a
  // plain face edge; storing it in a plain record would write past that record's end.
  auto *f = a ? reinterpret_cast<KtPrimFaceEdge *>(filled(a, element, {KI_ENTITY_PRIM_FACE_EDGE})) : nullptr;
  if (!f) return KI_STATUS_FATAL_NO_MEMORY;
  const KtData *finish = a->attribute(element, kFinishParam, 1);
  // The finish parameter is required, as start_param is on the nested element. The fields common
  // to both kinds are filled by that element, not here.
  if (!finish || finish->type != KI_TYPE_DOUBLE) return KI_STATUS_FAIL;
  f->finish = finish->value.f64;
  return status;
}

KtStatus sf_prim_face_edge_kva_write(KcWriter *w, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  auto *f = static_cast<KtPrimFaceEdge *>(object);
  if (!a || !f) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData c = cell_of(KI_TYPE_DOUBLE);
  c.value.f64 = f->finish;
  KtStatus status = a->attribute_add(attributes, kFinishParam, &c, 0);
  status |= a->start(w, KI_TAG_SURF_PRIM_FACE_EDGE_ENTITY, attributes);
  // Nested in place and with the same pointer, which sf_face_edge_kva_write casts to KtFaceEdge.
  // This relies on a KtPrimFaceEdge beginning with its face edge part.
  status |= a->write(KI_TAG_SURF_FACE_EDGE_ENTITY, w, 0, 0, f);
  return status | a->end();
}

// ---- face loops ----

KtStatus sf_face_loop_kva_write(KcWriter *w, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  auto *l = static_cast<KtFaceLoop *>(object);
  if (!a || !l) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return a->start(w, KI_TAG_SURF_FACE_LOOP_ENTITY, attributes) | ref(a, w, 0, l->owner) | ref(a, w, 0, l->next) |
         ref(a, w, 0, l->first) | ref(a, w, 0, l->last) | a->end();
}

// The four references in the order read; a null one is the archive's null
// element, which leaves no child, so the order is that of the elements.
KtStatus sf_face_loop_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KvSfArchive *a = kv_sf_archive();
  auto *l = a ? reinterpret_cast<KtFaceLoop *>(filled(a, element, kKvSfLoops)) : nullptr;
  if (!l) return KI_STATUS_FATAL_NO_MEMORY;
  // Counts the entity references seen under index 0; children with another index do not move it
  // on. It alone decides which field a reference fills: 0 owner, 1 next, 2 first, 3 last.
  int at = 0;
  take_children(a, element, KI_TAG_SURF_ENTITY, [&](KtNat32 index, void *o, bool named) {
    if (index != 0) return false;
    switch (at++) {
      case 0:
        l->owner = kv_sf_checked<KtTopologyEntity>(o, kKvSfLoopOwners, &status);
        // Reported only for an owner whose element is written out inside this loop, not for one
        // that merely names an element defined elsewhere.
        if (l->owner && !named) kv_sf_face_taken_bare(l->owner);
        break;
      case 1: l->next = kv_sf_checked<KtFaceLoop>(o, kKvSfLoops, &status); break;
      case 2: l->first = kv_sf_checked<KtFaceEdge>(o, kKvSfFaceEdges, &status); break;
      case 3: l->last = kv_sf_checked<KtFaceEdge>(o, kKvSfFaceEdges, &status); break;
      default: break;  // consumed and ignored
    }
    // Also returned when the kind check has failed, so that a bad reference is used up, keeps its
    // position and does not shift the ones after it.
    return true;
  });
  return status;
}

// A primitive loop has no fields beyond the plain ones: this shares the entity, the nested
// "FaceLoopEntity" fills it, and the read below only passes the status on.
KtStatus sf_prim_face_loop_kva_pre_read(KcTagStackElement *element) noexcept { return share_parent(element); }
KtStatus sf_prim_face_loop_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  return pass_on(element, status);
}

KtStatus sf_prim_face_loop_kva_write(KcWriter *w, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!a || !object) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return a->start(w, KI_TAG_SURF_PRIM_FACE_LOOP_ENTITY, attributes) |
         a->write(KI_TAG_SURF_FACE_LOOP_ENTITY, w, 0, 0, object) | a->end();
}

// ---- faces ----

KtStatus sf_face_kva_write(KcWriter *w, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  auto *f = static_cast<KtFace *>(object);  // a primitive face starts alike
  if (!a || !f) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Only the head of the loop chain is named; each later loop is reached through the next
  // reference of the one before it.
  return a->start(w, KI_TAG_SURF_FACE_ENTITY, attributes) | ref(a, w, 0, f->loops) | a->end();
}

KtStatus sf_face_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KvSfArchive *a = kv_sf_archive();
  auto *f = a ? reinterpret_cast<KtFace *>(filled(a, element, kKvSfFaces)) : nullptr;
  if (!f) return KI_STATUS_FATAL_NO_MEMORY;
  // Not stored in the archive, so it is cleared instead of being left with whatever the entity
  // held.
  f->reserved = nullptr;
  take_children(a, element, KI_TAG_SURF_ENTITY, [&](KtNat32 index, void *o) {
    if (index != 0 || f->loops) return false;
    f->loops = kv_sf_checked<KtFaceLoop>(o, kKvSfLoops, &status);
    return true;
  });
  return status;
}

KtStatus sf_prim_face_kva_pre_read(KcTagStackElement *element) noexcept { return share_parent(element); }

KtStatus sf_prim_face_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KvSfArchive *a = kv_sf_archive();
  auto *f = a ? reinterpret_cast<KtPrimFace *>(filled(a, element, {KI_ENTITY_PRIM_FACE})) : nullptr;
  if (!f) return KI_STATUS_FATAL_NO_MEMORY;
  const KtData *flags = a->attribute(element, kFaceFlags, 1);
  // The attribute has 32 bits and the field 16. A value above 0xFFFF is refused because the cast
  // would cut it: 0x10000 would turn into 0. A missing or bad value fails the element, but the
  // primitive is still taken below.
  if (flags && flags->type == KI_TYPE_NAT32 && flags->value.n32 <= 0xFFFFu) f->flags = KtNat16(flags->value.n32);
  else status |= KI_STATUS_FAIL;
  // A separate flag instead of a test of f->primitive, so that an accepted child uses up the place
  // even if its object is null.
  bool taken = false;
  take_children(a, element, KI_TAG_GEOMETRY_PRIMITIVE, [&](KtNat32 index, void *o, bool named) {
    if (index != 0 || taken) return false;
    f->primitive = static_cast<KtPrim>(o);
    // inner is set only when the primitive is written out within this face; for one defined
    // elsewhere it stays as it was.
    if (!named) f->inner = f->primitive;
    return taken = true;
  });
  // The face needs a surface by the time it is claimed: kv_sf_claim_read_face marks the face's
  // curves with it, and without one it would cut every curve off. A surface already present is
  // kept.
  if (!f->surface && !(f->surface = KvEvalSurfaceInstCreate())) status |= KI_STATUS_FATAL_NO_MEMORY;
  return status;
}

KtStatus sf_prim_face_kva_write(KcWriter *w, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = kv_sf_archive();
  auto *f = static_cast<KtPrimFace *>(object);
  if (!a || !f) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData c = cell_of(KI_TYPE_NAT32);
  c.value.n32 = f->flags;
  KtStatus status = a->attribute_add(attributes, kFaceFlags, &c, 0);
  status |= a->start(w, KI_TAG_SURF_PRIM_FACE_ENTITY, attributes);
  // The nested "FaceEntity" gets the same pointer and reads it as a KtFace, so the start of
  // KtPrimFace up to loops must keep the layout of KtFace.
  status |= a->write(KI_TAG_SURF_FACE_ENTITY, w, 0, 0, f);
  status |= a->write(KI_TAG_GEOMETRY_PRIMITIVE | KI_SURF_TAG_BY_REFERENCE, w, 0, 0, f->primitive);
  return status | a->end();
}

}  // namespace

KtStatus kv_sf_init_edge_kva_interp() noexcept {
  const KvSfArchive *a = kv_sf_archive();
  // Having no archive is no error: nothing is declared and the caller may go on. The other init
  // functions treat it alike.
  if (!a) return KI_STATUS_OK;
  // No pre-read, destructor or reference generator: the record belongs to the surrounding
  // "SfEntity" element, and this one only fills it.
  return a->declare(KI_TAG_SURF_EDGE_ENTITY, "EdgeEntity", KI_SURF_ARCHIVE_VERSION, nullptr, sf_edge_kva_read,
                    sf_edge_kva_write, nullptr, nullptr, nullptr, nullptr)
             ? KI_STATUS_OK
             : KI_STATUS_FAIL;
}

KtStatus kv_sf_init_vert_kva_interp() noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!a) return KI_STATUS_OK;
  // A vertex is not made by an "SfEntity" element, so it needs its own callbacks to create it, to
  // add a use for each reference and to give back a use nobody took.
  return a->declare(KI_TAG_SURF_VERTEX, "SfVertex", KI_SURF_ARCHIVE_VERSION, sf_sf_vert_kva_pre_read,
                    sf_sf_vert_kva_read, sf_sf_vert_kva_write, sf_sf_vert_kva_destructor,
                    sf_sf_vert_kva_ref_generator, nullptr, nullptr)
             ? KI_STATUS_OK
             : KI_STATUS_FAIL;
}

KtStatus kv_sf_init_fedge_kva_interp() noexcept {
  const KvSfArchive *a = kv_sf_archive();
  // Both face edge kinds need attributes, so without declare_attribute neither is declared, and
  // the result is still KI_STATUS_OK.
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  KcTagIntUser *plain = a->declare(KI_TAG_SURF_FACE_EDGE_ENTITY, "FaceEdgeEntity", KI_SURF_ARCHIVE_VERSION, nullptr,
                                   sf_face_edge_kva_read, sf_face_edge_kva_write, nullptr, nullptr, nullptr, nullptr);
  KcTagIntUser *prim = a->declare(KI_TAG_SURF_PRIM_FACE_EDGE_ENTITY, "PrimFaceEdgeEntity", KI_SURF_ARCHIVE_VERSION,
                                  sf_prim_face_edge_kva_pre_read, sf_prim_face_edge_kva_read,
                                  sf_prim_face_edge_kva_write, nullptr, nullptr, nullptr, nullptr);
  if (!plain || !prim) return KI_STATUS_FAIL;
  // Each id is declared against the handle of its own kind, which is why kStartParam and
  // kFinishParam can both be 1.
  return a->declare_attribute(plain, kStartParam, "start_param", KI_TYPE_DOUBLE) |
         a->declare_attribute(plain, kTopologyFlags, "topology_flags", KI_TYPE_NAT32) |
         a->declare_attribute(prim, kFinishParam, "finish_param", KI_TYPE_DOUBLE);
}

KtStatus kv_sf_init_floop_kva_interp() noexcept {
  const KvSfArchive *a = kv_sf_archive();
  // Loops carry no attributes, so unlike face edges and faces they do not depend on
  // declare_attribute.
  if (!a) return KI_STATUS_OK;
  KcTagIntUser *plain = a->declare(KI_TAG_SURF_FACE_LOOP_ENTITY, "FaceLoopEntity", KI_SURF_ARCHIVE_VERSION, nullptr,
                                   sf_face_loop_kva_read, sf_face_loop_kva_write, nullptr, nullptr, nullptr, nullptr);
  KcTagIntUser *prim = a->declare(KI_TAG_SURF_PRIM_FACE_LOOP_ENTITY, "PrimFaceLoopEntity", KI_SURF_ARCHIVE_VERSION,
                                  sf_prim_face_loop_kva_pre_read, sf_prim_face_loop_kva_read,
                                  sf_prim_face_loop_kva_write, nullptr, nullptr, nullptr, nullptr);
  return plain && prim ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_sf_init_face_kva_interp() noexcept {
  const KvSfArchive *a = kv_sf_archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  KcTagIntUser *plain = a->declare(KI_TAG_SURF_FACE_ENTITY, "FaceEntity", KI_SURF_ARCHIVE_VERSION, nullptr,
                                   sf_face_kva_read, sf_face_kva_write, nullptr, nullptr, nullptr, nullptr);
  KcTagIntUser *prim = a->declare(KI_TAG_SURF_PRIM_FACE_ENTITY, "PrimFaceEntity", KI_SURF_ARCHIVE_VERSION,
                                  sf_prim_face_kva_pre_read, sf_prim_face_kva_read, sf_prim_face_kva_write, nullptr,
                                  nullptr, nullptr, nullptr);
  if (!plain || !prim) return KI_STATUS_FAIL;
  // Only the primitive kind has an attribute; the plain face stores nothing but its loop
  // reference.
  return a->declare_attribute(prim, kFaceFlags, "flags", KI_TYPE_NAT32);
}
