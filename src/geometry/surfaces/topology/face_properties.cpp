/*
** The surface properties of face edges (257-260) and face loops (513,
** 514): their declarations and call-backs, and the public set, get, reset
** and destroy. The values live in the surface-object record each entity
** holds, laid out by the geometry model from the primitive's surface
** contents (property 303); this file reaches a value only through the
** model's surface-object calls, never by offset.
**
** Defaults are shared constants handed out by address; nothing here keeps
** state. Called on the thread that builds or facets the primitive.
*/
#include <cstdio>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"

namespace {

constexpr KtInt32 kMsgLoopSegs = 776, kMsgEdgeSegs = 777;  // a curve-segment record's first two words
constexpr KtNat32 kFaceEdgeKind = 1, kFaceLoopKind = 2;
// The surface-property call-back slots of KiSurfPropertySetCallBack.
constexpr KtNat32 kSlotCopy = 22, kSlotCreate = 23, kSlotDebug = 24, kSlotDefault = 25, kSlotDestroy = 26,
                  kSlotAugment = 27;

// Each pair runs from 0 to -1, a low end above its high end, so the box holds no point. A record
// that starts with this value can be told from one whose box has been measured, without a separate
// flag.
constexpr KtBounds kEmptyBound = {{0, -1, 0, -1, 0, -1}};
// The two lengths serve different readers: a new record starts at kUnmeasured, a value no real
// length can have, while the default call-back answers with kZeroLength. Code that reads a
// record's arc length has to test for a negative value before it uses it as a length.
constexpr KtDouble kZeroLength = 0.0, kUnmeasured = -1.0;
// A named null rather than a literal, because default_null hands out an address and so needs an
// object that outlives the call.
constexpr void *kNull = nullptr;

// Accepts either a bare index or a full id, since only the low byte of id is kept and the kind is
// put above it. For an edge, index 2 gives 1 << 8 | 2 = 258, and 258 itself (0x102) gives 258
// again. A loop's index 2 gives 514.
KtNat32 normalised(KtNat32 kind, KtNat32 id) noexcept { return kind << 8 | (id & 0xFFu); }

// The address of a property's value in an entity's record, or null.
void *value_in(KtPrim p, void *record, KtNat32 id) noexcept {
  KtData cell{};
  // A null record and a refused lookup give the same null, so a caller cannot tell them apart;
  // init_value treats both as nothing to do. The cell starts zeroed, so a lookup that succeeds
  // without filling it also yields null.
  if (!record || KI_FAILED(KiSurfObjGetEntityProperty(p, record, id, &cell))) return nullptr;
  return cell.value.ptr;
}

// Writes the starting value straight into the record's storage. One body serves both kinds: the
// template argument supplies the high byte that an index alone lacks, so index 1 starts 257 for an
// edge and 513 for a loop.
template <KtNat32 kind>
KtStatus init_value(KtPrim p, void *record, KtNat32, KtNat32 index) noexcept {
  void *at = value_in(p, record, normalised(kind, index));
  if (!at) return KI_STATUS_OK;
  switch (normalised(kind, index)) {
    case KI_SPROP_FACE_EDGE_BOUNDS:
    case KI_SPROP_FACE_LOOP_BOUNDS: *static_cast<KtBounds *>(at) = kEmptyBound; break;
    case KI_SPROP_FACE_EDGE_ARC_LENGTH: *static_cast<KtDouble *>(at) = kUnmeasured; break;
    // The slot itself is cleared, with no look at what it held, so this must run only on a record
    // whose pointers are not yet in use or are owned elsewhere.
    default: *static_cast<void **>(at) = nullptr; break;  // 259, 260, 514
  }
  return KI_STATUS_OK;
}
constexpr auto init_face_edge_props = init_value<kFaceEdgeKind>;
constexpr auto init_face_edge_curve_segs = init_value<kFaceEdgeKind>;
constexpr auto init_face_loop_props = init_value<kFaceLoopKind>;
constexpr auto init_face_loop_curve_segs = init_value<kFaceLoopKind>;

// The cell receives the address of the shared constant, not a copy. The const_cast is there only
// to fit the cell's untyped pointer: writing through it would be undefined behaviour, and the
// constant is shared by every reader of the default.
void default_bound(KtData *cell) noexcept {
  cell->type = KI_TYPE_FLOAT_PTR;
  cell->value.ptr = const_cast<KtBounds *>(&kEmptyBound);
}
// The cell points at a pointer that is null, one level deeper than a null cell. A reader of 259,
// 260 or 514 can therefore dereference the cell once, as it does for a stored value, and find null
// there.
void default_null(KtData *cell) noexcept {
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = const_cast<void **>(&kNull);
}

// Sets both the type and the address, so the type tells the reader how to read the pointer. The
// entity's record plays no part, which lets the model ask for a default where no record exists.
template <KtNat32 kind>
KtStatus default_value(KtPrim, void *, KtData *cell, KtNat32 index) noexcept {
  switch (normalised(kind, index)) {
    case KI_SPROP_FACE_EDGE_BOUNDS:
    case KI_SPROP_FACE_LOOP_BOUNDS: default_bound(cell); break;
    case KI_SPROP_FACE_EDGE_ARC_LENGTH:
      cell->type = KI_TYPE_DOUBLE_PTR;
      cell->value.ptr = const_cast<KtDouble *>(&kZeroLength);
      break;
    case KI_SPROP_FACE_EDGE_CURVE_SEGS:
    case KI_SPROP_FACE_EDGE_CONN_PTS:
    case KI_SPROP_FACE_LOOP_CURVE_SEGS: default_null(cell); break;
    default: break;  // not ours: the cell stays as it was
  }
  return KI_STATUS_OK;
}
constexpr auto default_face_edge = default_value<kFaceEdgeKind>;
constexpr auto default_face_edge_curve_segs = default_value<kFaceEdgeKind>;
constexpr auto default_face_loop = default_value<kFaceLoopKind>;
constexpr auto default_face_loop_curve_segs = default_value<kFaceLoopKind>;

// Destroying a value frees nothing. For the pointer properties (259, 260, 514) this means the
// record only borrows what it points to, and whoever stored the pointer remains responsible for
// the memory.
KtStatus no_destroy(KtPrim, void *, KtNat32, KtNat32) noexcept { return KI_STATUS_OK; }
constexpr auto destroy_face_edge_props_null = no_destroy;
constexpr auto destroy_face_loop_props_null = no_destroy;

// Nothing is copied: the copy reads the contents it will be laid out by.
KtStatus copy_props(KtPrim source, void *, KtPrim, void *, void *, void *, KtInt32, KtInt32) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(source, KI_PROP_PRIM_SURF_CONTENTS, &cell);
}
constexpr auto copy_face_edge_props = copy_props;
constexpr auto copy_face_loop_props = copy_props;

// ---- walks over a surface primitive's entities ----

bool is_surface(KtPrim p) noexcept { return p && KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_SURFACE; }

// Runs fn on each loop of the primitive's face and gathers the results with a bitwise or, so one
// failure does not stop the walk. A primitive without a face gives the lookup's own status. The
// next link is read after fn returns, so fn must not free the loop it is given.
template <class F>
KtStatus each_loop(KtPrim p, F fn) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtPrimFace *face = kv_sf_prim_face(p, &status);
  if (KI_FAILED(status) || !face) return status;
  long n = 0;
  for (KtFaceLoop *l = face->loops; l && n < kKvSfMaxWalk; l = l->next, ++n) {
    status |= fn(l);
    // The chain may end in null or close on its head. This test handles the closed form after the
    // visit, so a ring of one loop is still visited once.
    if (l->next == face->loops) break;
  }
  return status;
}

// Nests an edge walk in the loop walk, with the same or-ed statuses. The edges come from the
// kv_get_ accessors rather than from the loop's raw links, and fn must leave its edge alive
// because the step onward starts from it.
template <class F>
KtStatus each_face_edge(KtPrim p, F fn) noexcept {
  return each_loop(p, [&](KtFaceLoop *l) {
    KtStatus status = KI_STATUS_OK;
    KtFaceEdge *last = kv_get_last_face_edge(l);
    long n = 0;
    for (KtFaceEdge *f = kv_get_first_face_edge(l); f && n < kKvSfMaxWalk; f = kv_get_next_face_edge(f), ++n) {
      status |= fn(f);
      // The last edge is compared after its visit, so it is included, and the walk ends there even
      // when the accessor would lead on round the loop.
      if (f == last) break;
    }
    return status;
  });
}

// The augment call-back: with an entity, its record made again or
// released; without, every entity of the kind.
template <KtNat32 kind>
KtStatus augment(KtPrim p, void *owner, void *field, KtNat32 id, KtSurfContents *layout, KtNat32 remove) noexcept {
  // Works on the address of the entity's record field rather than on the record, so that the model
  // can store a new record there or clear the field on release.
  auto one = [&](void *entity, void **cell) -> KtStatus {
    if (!remove) return KiSurfObjCreate(p, entity, cell, id, layout);
    KiSurfObjDestroy(p, cell, id);
    return KI_STATUS_OK;
  };
  // Both the entity and its field are needed for the single case. If either is null the call falls
  // through to the whole primitive, and a primitive that is not a surface has no entities to
  // treat, which is no error.
  if (owner && field) return one(owner, static_cast<void **>(field));
  if (!is_surface(p)) return KI_STATUS_OK;
  if (kind == kFaceLoopKind) return each_loop(p, [&](KtFaceLoop *l) { return one(l, &l->surface_object); });
  return each_face_edge(p, [&](KtFaceEdge *f) { return one(f, &f->surface_object); });
}
constexpr auto augment_face_edge_props = augment<kFaceEdgeKind>;
constexpr auto augment_face_loop_props = augment<kFaceLoopKind>;

// Expects a full id such as 257, not an index, because the switch compares it directly;
// debug_props normalises it first. A failed lookup is returned before anything is printed.
KtStatus debug_single(KtPrim p, void *record, KtNat32 id) noexcept {
  KtData cell{};
  const KtStatus status = KiSurfObjGetEntityProperty(p, record, id, &cell);
  if (KI_FAILED(status)) return status;
  switch (id) {
    case KI_SPROP_FACE_EDGE_BOUNDS:
    case KI_SPROP_FACE_LOOP_BOUNDS:
      if (cell.value.ptr)
        KvDebugFloatArray(id == KI_SPROP_FACE_EDGE_BOUNDS ? "Face-Edge Bounds" : "Face-Loop Bounds", 6,
                          static_cast<const KtFloat *>(cell.value.ptr));
      break;
    case KI_SPROP_FACE_EDGE_ARC_LENGTH:
      if (cell.value.ptr) KvDebugDoubleArray("Face-Edge Arc Length", 1, static_cast<const KtDouble *>(cell.value.ptr));
      break;
    case KI_SPROP_FACE_EDGE_CURVE_SEGS:
    case KI_SPROP_FACE_LOOP_CURVE_SEGS:
      // The cell points at the record's slot, and the slot points at the segment record, so two
      // levels are tested before the words are read. A slot still null from init_value prints
      // nothing.
      if (void *const *segs = static_cast<void *const *>(cell.value.ptr); segs && *segs) {
        void *const *words = static_cast<void *const *>(*segs);
        KiDiagnosticBegin(KI_STATUS_DEBUG, id == KI_SPROP_FACE_EDGE_CURVE_SEGS ? kMsgEdgeSegs : kMsgLoopSegs,
                          KI_MODULE_SURFACES);
        KiDiagnosticGenericPtr(words[0]);
        KiDiagnosticGenericPtr(words[1]);
        KiDiagnosticEnd();
      }
      break;
    default: break;
  }
  return status;
}
constexpr auto debug_single_face_edge = debug_single;
constexpr auto debug_single_face_loop = debug_single;

// With an entity, only its record is shown. Without one, every entity of the kind is walked, but
// only on a surface primitive whose contents are laid out, since before that there are no values
// to show.
template <KtNat32 kind>
KtStatus debug_props(KtPrim p, void *entity, KtNat32 id) noexcept {
  id = normalised(kind, id);
  if (entity) {
    void *record = kind == kFaceLoopKind ? static_cast<KtFaceLoop *>(entity)->surface_object
                                         : static_cast<KtFaceEdge *>(entity)->surface_object;
    return kind == kFaceLoopKind ? debug_single_face_loop(p, record, id) : debug_single_face_edge(p, record, id);
  }
  if (!is_surface(p) || !KiPrimitiveGetSurfContents(p)) return KI_STATUS_OK;
  if (kind == kFaceLoopKind) return each_loop(p, [&](KtFaceLoop *l) { return debug_single_face_loop(p, l->surface_object, id); });
  return each_face_edge(p, [&](KtFaceEdge *f) { return debug_single_face_edge(p, f->surface_object, id); });
}
constexpr auto debug_face_edge_props = debug_props<kFaceEdgeKind>;
constexpr auto debug_face_loop_props = debug_props<kFaceLoopKind>;

// One row per property. The id states what the model is expected to hand back, and count is the
// number of elements of type: a bound is 6 floats, an arc length 1 double.
struct Declaration {
  const char *name;
  KtNat32 id, type, count;
  KtFunc create, default_value, destroy;
};
// The unary plus yields a plain function pointer, and the cast then drops its signature. The
// compiler can no longer check a call-back against its slot, so a function put in the wrong column
// would build and then be called with the wrong arguments.
#define KV_SF_FN(f) reinterpret_cast<KtFunc>(+f)
const Declaration kDeclarations[] = {
    {"face_edge_bounds", KI_SPROP_FACE_EDGE_BOUNDS, KI_TYPE_FLOAT, 6, KV_SF_FN(init_face_edge_props),
     KV_SF_FN(default_face_edge), KV_SF_FN(destroy_face_edge_props_null)},
    {"face_edge_arc_length", KI_SPROP_FACE_EDGE_ARC_LENGTH, KI_TYPE_DOUBLE, 1, KV_SF_FN(init_face_edge_props),
     KV_SF_FN(default_face_edge), KV_SF_FN(destroy_face_edge_props_null)},
    {"face_edge_curve_segs", KI_SPROP_FACE_EDGE_CURVE_SEGS, KI_TYPE_GENERIC_PTR, 1,
     KV_SF_FN(init_face_edge_curve_segs), KV_SF_FN(default_face_edge_curve_segs),
     KV_SF_FN(destroy_face_edge_props_null)},
    {"face_edge_conn_pts", KI_SPROP_FACE_EDGE_CONN_PTS, KI_TYPE_GENERIC_PTR, 1, KV_SF_FN(init_face_edge_props),
     KV_SF_FN(default_face_edge), KV_SF_FN(destroy_face_edge_props_null)},
    {"face_loop_bounds", KI_SPROP_FACE_LOOP_BOUNDS, KI_TYPE_FLOAT, 6, KV_SF_FN(init_face_loop_props),
     KV_SF_FN(default_face_loop), KV_SF_FN(destroy_face_loop_props_null)},
    {"face_loop_curve_segs", KI_SPROP_FACE_LOOP_CURVE_SEGS, KI_TYPE_GENERIC_PTR, 1,
     KV_SF_FN(init_face_loop_curve_segs), KV_SF_FN(default_face_loop_curve_segs),
     KV_SF_FN(destroy_face_loop_props_null)},
};

// ---- the public operations, shared by both kinds ----

KtStatus set_property(KtPrim p, void *entity, void **field, KtNat32 id, const KtData *value) noexcept {
  // A null primitive or entity is accepted as nothing to do. The test must come first, because the
  // public callers pass a null field along with a null entity and field is dereferenced below.
  if (!p || !entity) return KI_STATUS_OK;
  // The first set on a primitive decides its layout: contents holding just this one id are matched
  // and installed. Later sets skip this step and use the contents already there.
  if (!KiPrimitiveGetSurfContents(p)) {
    KtSurfContents *contents = KiSurfContentsMatch(1, &id);
    if (!contents) return KI_STATUS_FAIL;
    // Set through the model, which lays out every entity's record for it.
    if (KtStatus s = KiPrimitiveSetSurfContents(p, contents); KI_FAILED(s)) return s;
  }
  // An entity that joined the face after the contents were laid out has
  // no record yet: it gets one of the present layout.
  if (!*field)
    if (KtStatus s = KiSurfObjCreate(p, entity, field, id, nullptr); KI_FAILED(s)) return s;
  // The field is passed by address, and only after the steps above have had the chance to fill it.
  // Reading the record pointer any earlier could give the null from before the layout.
  return KiSurfObjSetEntityProperty(p, entity, field, id, value);
}

// With no primitive, no entity or no contents the result is success and out is left untouched. A
// caller has to initialise its cell and test the pointer, as a good status alone does not mean a
// value was found.
KtStatus get_property(KtPrim p, void *entity, void *record, KtNat32 id, KtData *out) noexcept {
  if (!p || !entity || !KiPrimitiveGetSurfContents(p)) return KI_STATUS_OK;
  return KiSurfObjGetEntityProperty(p, record, id, out);
}

// An id of zero is replaced by the kind's first id, with a last argument of 1. An edge call with 0
// thus becomes (p, 257, 1), while a call with 258 becomes (p, 258, 0).
KtStatus destroy_property(KtPrim p, KtNat32 id, KtNat32 first) noexcept {
  if (!p) return KI_STATUS_OK;
  return id ? KiSurfObjDestroyEntityProperty(p, id, 0) : KiSurfObjDestroyEntityProperty(p, first, 1);
}

}  // namespace

// Must run before any of these properties is used, since it gives the model both the declarations
// and the call-backs. It stops at the first row whose id does not match; rows already handled stay
// declared.
KtStatus KvInitialiseSContProperties() noexcept {
  char name[64];
  for (const Declaration &d : kDeclarations) {
    // The longest names have 20 characters, so the text is at most 7 + 20 + 1 + 3 = 31 characters
    // and fits the buffer with its terminator.
    std::snprintf(name, sizeof name, "kisurf:%s:%d", d.name, int(d.id));
    // The kind is read back from the high byte, the reverse of normalised: 513 >> 8 is 2, a loop,
    // and 260 >> 8 is 1, an edge. It selects the declaring call and the copy, debug and augment
    // functions, which a row does not carry.
    const bool loop = (d.id >> 8) == kFaceLoopKind;
    const KtNat32 id = loop ? KiFaceLoopDeclareSurfProperty(name, d.type, d.count)
                            : KiFaceEdgeDeclareSurfProperty(name, d.type, d.count);
    if (id != d.id) return KI_STATUS_FAIL;  // the model gave another id: the engine's ids would lie
    KiSurfPropertySetCallBack(id, kSlotCopy, loop ? KV_SF_FN(copy_face_loop_props) : KV_SF_FN(copy_face_edge_props));
    KiSurfPropertySetCallBack(id, kSlotCreate, d.create);
    KiSurfPropertySetCallBack(id, kSlotDebug, loop ? KV_SF_FN(debug_face_loop_props) : KV_SF_FN(debug_face_edge_props));
    KiSurfPropertySetCallBack(id, kSlotDefault, d.default_value);
    KiSurfPropertySetCallBack(id, kSlotDestroy, d.destroy);
    KiSurfPropertySetCallBack(id, kSlotAugment, loop ? KV_SF_FN(augment_face_loop_props) : KV_SF_FN(augment_face_edge_props));
  }
  return KI_STATUS_OK;
}

KtStatus KvTerminateSContProperties() noexcept { return KI_STATUS_OK; }

// The address of the field is formed only for a non-null edge. A null edge still reaches
// set_property, which returns success before looking at the field.
KtStatus KiFaceEdgeSetSurfProperty(KtPrim p, KtFaceEdge *f, KtNat32 id, const KtData *value) noexcept {
  return kv_surf_set_status(set_property(p, f, f ? &f->surface_object : nullptr, id, value));
}
KtStatus KiFaceLoopSetSurfProperty(KtPrim p, KtFaceLoop *l, KtNat32 id, const KtData *value) noexcept {
  return kv_surf_set_status(set_property(p, l, l ? &l->surface_object : nullptr, id, value));
}

KtStatus KiFaceEdgeGetSurfProperty(KtPrim p, KtFaceEdge *f, KtNat32 id, KtData *out) noexcept {
  return kv_surf_set_status(get_property(p, f, f ? f->surface_object : nullptr, id, out));
}
KtStatus KiFaceLoopGetSurfProperty(KtPrim p, KtFaceLoop *l, KtNat32 id, KtData *out) noexcept {
  return kv_surf_set_status(get_property(p, l, l ? l->surface_object : nullptr, id, out));
}

// Without an entity every one of the primitive's is reset.
KtStatus KiFaceEdgeResetSurfProperty(KtPrim p, KtFaceEdge *f, KtNat32 id) noexcept {
  if (!p) return kv_surf_set_status(KI_STATUS_OK);
  // With an entity given, the primitive's kind is not checked. The check below guards only the
  // walk, which needs a face to start from.
  if (f) return kv_surf_set_status(KiSurfObjResetSurfProperty(p, f->surface_object, id));
  if (!is_surface(p)) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  // The walk continues past an entity whose reset fails, and the or-ed status reports it at the
  // end, so the others are still reset.
  return kv_surf_set_status(
      each_face_edge(p, [&](KtFaceEdge *e) { return KiSurfObjResetSurfProperty(p, e->surface_object, id); }));
}
KtStatus KiFaceLoopResetSurfProperty(KtPrim p, KtFaceLoop *l, KtNat32 id) noexcept {
  if (!p) return kv_surf_set_status(KI_STATUS_OK);
  if (l) return kv_surf_set_status(KiSurfObjResetSurfProperty(p, l->surface_object, id));
  if (!is_surface(p)) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  return kv_surf_set_status(
      each_loop(p, [&](KtFaceLoop *e) { return KiSurfObjResetSurfProperty(p, e->surface_object, id); }));
}

KtStatus KiFaceEdgeDestroySurfProperty(KtPrim p, KtNat32 id) noexcept {
  return kv_surf_set_status(destroy_property(p, id, KI_SPROP_FACE_EDGE_BOUNDS));
}
KtStatus KiFaceLoopDestroySurfProperty(KtPrim p, KtNat32 id) noexcept {
  return kv_surf_set_status(destroy_property(p, id, KI_SPROP_FACE_LOOP_BOUNDS));
}

void *KiFaceEdgeSurfDebug() noexcept { return nullptr; }
void *KiFaceLoopSurfDebug() noexcept { return nullptr; }
