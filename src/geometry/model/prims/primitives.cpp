/*
** Primitives: the five-field record, its creation and destruction, its
** property access, the flag accessors (recursing through groups), the
** cached default contents of each kind, and the re-layout of a primitive
** whose own record changes shape.
**
** A primitive is changed by one thread at a time; its free list is shared.
*/
#include <mutex>
#include <new>
#include <unordered_set>

#include "geometry/model/io/io_private.h"
#include "geometry/model/model_private.h"
#include "ki/diagnostics.h"

namespace {

// Index of the edge list among the entries of layout 0; destroy_properties uses it to take that
// one property out of turn.
constexpr KtNat32 kIndexEdges = 12;

// Edges are destroyed first, and the pass over the whole layout is then given their index. The
// record goes back to its free list even when a call-back reported a failure, since the statuses
// are only gathered with |=. The primitive itself stays allocated; KiPrimitiveDestroy decides
// about that.
KtStatus destroy_properties(KtPrim p) noexcept {
  KtEntityContents *layout = p->contents->entities[0];
  KtStatus status = KI_STATUS_OK;
  if (layout->entries[kIndexEdges].offset >= 0)  // edges go before what they refer to
    status |= kv_pg_evaluate_property_destroy(0, kIndexEdges, p, p->record);
  status |= kv_pg_evaluate_layout_destroy(0, layout, p, p->record, kIndexEdges);
  if (p->record) status |= KiFreeListDeallocate(layout->records, p->record);
  p->record = nullptr;
  return status;
}

// The members of a group's "prefs" ring, or none.
template <class F>
KtStatus leaf_walk(KtPrim p, F &&f) noexcept {
  // Anything that is not a group is its own leaf. A group never reaches f itself, so a change made
  // through this walk touches its members and leaves the group's own words alone. An empty group,
  // or one without the "prefs" property, succeeds without calling f.
  if (KI_PRIM_KIND(p->flags) != KI_PRIM_KIND_GROUP) return f(p);
  const KtInt32 offset = kv_pg_prim_offset(p, KI_PROP_PRIM_PREFS);
  if (offset < 0) return KI_STATUS_OK;
  const KtPrimRef ring = kv_rec_load<KtPrimRef>(p->record, offset);
  if (!ring) return KI_STATUS_OK;
  const KtPrimRef start = ring;
  KtPrimRef r = ring;
  do {
    // A node may carry no primitive; it is passed over and does not end the walk.
    if (r->primitive) {
      const KtStatus status = leaf_walk(r->primitive, f);
      // The first status other than OK ends the whole walk, and leaves visited before it keep
      // their change.
      if (status != KI_STATUS_OK) return status;
    }
    r = r->next;
  } while (r && r != start);
  return KI_STATUS_OK;
}

// A group that holds itself is refused (with its diagnostic) instead of
// being walked without end.
template <class F>
KtStatus for_each_leaf(KtPrim p, F &&f) noexcept {
  // The check runs once, at the top, because leaf_walk recurses without any guard of its own.
  if (KI_PRIM_KIND(p->flags) == KI_PRIM_KIND_GROUP && kv_pg_composite_cycles(p)) return KI_STATUS_BAD_ARGUMENT;
  return leaf_walk(p, f);
}

// Sets or clears one bit in every leaf and keeps the others: with flags 0x5 and bit 0x4, clearing
// gives 0x1 and setting leaves 0x5.
KtStatus set_flag(KtPrim p, KtNat32 bit, bool set) noexcept {
  if (!p) return KI_SEVERITY_ERROR;
  return for_each_leaf(p, [&](KtPrim leaf) {
    leaf->flags = set ? leaf->flags | bit : leaf->flags & ~bit;
    return KI_STATUS_OK;
  });
}

// Same as set_flag, but the word is a property rather than a field. Writing it can therefore widen
// a leaf's layout and move its record, so pointers into that record must not be held across the
// call.
KtStatus set_internal_flag(KtPrim p, KtNat32 bit, bool set) noexcept {
  if (!p) return KI_SEVERITY_ERROR;
  return for_each_leaf(p, [&](KtPrim leaf) {
    const KtNat32 word = KiPrimitiveGetInternalFlags(leaf);
    return KiPrimitiveSetInternalFlags(leaf, set ? word | bit : word & ~bit);
  });
}

struct KindDefault {
  KtNat32 slot;
  std::initializer_list<KtNat32> ids;
};

// These lists are property ids handed to KiContentsMatch by KiPrimTypeGetDefaultContents. The mesh
// list is the polygon list plus 267 and 516, the line set adds the same two to the line list, and
// the line list is the polygon list without 518. Keep them in step when one changes.
constexpr KtNat32 kPolygonIds[] = {266, 262, 514, 518, 515, 1027, 1025, 1026};
constexpr KtNat32 kMeshIds[] = {266, 262, 514, 518, 515, 1027, 1025, 1026, 267, 516};
constexpr KtNat32 kLineIds[] = {266, 262, 514, 515, 1027, 1025, 1026};
constexpr KtNat32 kLineSetIds[] = {266, 262, 514, 515, 1027, 1025, 1026, 267, 516};
constexpr KtNat32 kGroupIds[] = {292};
constexpr KtNat32 kSurfaceIds[] = {277, 278, 280, 279, 273, 267};
constexpr KtNat32 kProceduralIds[] = {267, 295, 296};

}  // namespace

// Holds addresses only and never follows them. Every access to either set takes the one lock,
// because primitives of different threads meet here.
struct KvPgLivePrimitives {
  std::mutex lock;
  std::unordered_set<const void *> set;
  std::unordered_set<const void *> kept;  // kept as a record's own (kv_pg_live_keep)
};

// A failed start leaves whatever it made in the module's variables; kv_pg_prims_stop accepts
// either pointer being null and releases the rest.
KtStatus kv_pg_prims_start() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  v->primitives = kv_pg_free_list_create(KI_FREE_LIST_GEOMETRY_PRIMITIVES, sizeof(_KtPrim));
  v->live_primitives = v->primitives ? new (std::nothrow) KvPgLivePrimitives : nullptr;
  return v->primitives && v->live_primitives ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_pg_prims_stop() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_OK;
  delete v->live_primitives;
  // From here the live functions find no set and answer as for an unknown primitive, so a late
  // call does not reach freed memory through this pointer.
  v->live_primitives = nullptr;
  if (!v->primitives) return KI_STATUS_OK;
  const KtStatus status = KiFreeListDestroy(v->primitives);
  v->primitives = nullptr;
  return status;
}

void kv_pg_live_add(KtPrim p) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!p || !v || !v->live_primitives) return;
  std::lock_guard<std::mutex> hold(v->live_primitives->lock);
  v->live_primitives->set.insert(p);
}

void kv_pg_live_remove(KtPrim p) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!p || !v || !v->live_primitives) return;
  std::lock_guard<std::mutex> hold(v->live_primitives->lock);
  v->live_primitives->set.erase(p);
  // Both sets drop the address together. A mark left in "kept" would otherwise pass to the next
  // primitive that the free list places at the same address.
  v->live_primitives->kept.erase(p);
}

KtStatus kv_pg_live_keep(KtPrim p) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!p || !v || !v->live_primitives) return KI_STATUS_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(v->live_primitives->lock);
  // The insertion may allocate and throw, which must not leave a noexcept function. Keeping a
  // primitive twice is harmless, since a set holds it once.
  try {
    v->live_primitives->kept.insert(p);
    return KI_STATUS_OK;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

bool kv_pg_live_kept(KtPrim p) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!p || !v || !v->live_primitives) return false;
  std::lock_guard<std::mutex> hold(v->live_primitives->lock);
  return v->live_primitives->kept.count(p) != 0;
}

// Compares the address without reading through it, so a pointer to a destroyed primitive may be
// asked about. The answer is about the address: it turns true again if a new primitive is given
// the same one.
KtBoolean KvPrimitiveIsLive(const void *pointer) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!pointer || !v || !v->live_primitives) return KI_FALSE;
  std::lock_guard<std::mutex> hold(v->live_primitives->lock);
  return v->live_primitives->set.count(pointer) ? KI_TRUE : KI_FALSE;
}

KtStatus kv_pg_augment_geometry(KtPrim p, KtContents contents) noexcept {
  return kv_pg_augment_geometry_with(p, contents, 0, nullptr);
}

KtStatus kv_pg_augment_geometry_with(KtPrim p, KtContents contents, KtNat32 kind_index, void **loose) noexcept {
  // Layouts are compared by pointer, here and in the loop below.
  if (contents == p->contents) return KI_STATUS_OK;
  // Starts at 1 because entity 0 is the primitive's own record, handled below. One differing child
  // layout hands over the entire change, including that of the primitive's record.
  for (KtNat32 k = 1; k < kKvPgKinds; ++k)  // polygon, edge or vertex records move too
    if (contents->entities[k] != p->contents->entities[k]) return kv_pg_relayout_entities(p, contents, kind_index, loose);
  KtEntityContents *from = p->contents->entities[0], *to = contents->entities[0];
  void *record = nullptr;
  if (to->records) {
    record = KiFreeListAllocate(to->records);
    // Nothing in the primitive has changed yet, so running out of memory leaves it as it was.
    if (!record) return KI_STATUS_NO_MEMORY;
    // Creation call-backs may leave their field unwritten, as create_bounds does for a primitive
    // without vertices; such a field then reads as zero.
    std::memset(record, 0, to->record_size);
  }
  void *old = p->record;
  // Contents and record are switched before the creation call-backs run, because those look up
  // offsets through p->contents. A failure they report is returned, but the move is not undone.
  p->contents = contents;
  p->record = record;
  KtStatus status = KI_STATUS_OK;
  // A property in both layouts has its bytes moved, so a list it points to changes records without
  // being copied. With A at 0 in the old layout and A at 8 and C at 0 in the new, A's bytes go
  // from 0 to 8 and C is created.
  for (KtNat32 i = 0; i < kv_pg_max_props(); ++i) {
    const KvPgEntry &n = to->entries[i], &o = from->entries[i];
    if (n.offset < 0) continue;
    if (o.offset >= 0) std::memcpy(kv_rec_ptr(record, n.offset, 1), kv_rec_ptr(old, o.offset, 1), n.size);
    else status |= kv_pg_evaluate_property_new(0, i, p, record);
  }
  for (KtNat32 i = 0; i < kv_pg_max_props(); ++i)  // what the new layout drops is destroyed
    if (from->entries[i].offset >= 0 && to->entries[i].offset < 0)
      status |= kv_pg_evaluate_property_destroy(0, i, p, old);
  // The old record belongs to the old layout's free list, whose records have that layout's size.
  if (old) status |= KiFreeListDeallocate(from->records, old);
  return status;
}

KtStatus kv_pg_primitive_get_property(KtPrim p, KtNat32 id, KtData *cell) noexcept {
  // Refuses ids of polygons, edges and vertices, and indexes beyond the property table. The
  // primitive itself is not checked here; KiPrimitiveGetProperty does that.
  if (kv_pg_kind_of(id) != KI_PROP_KIND_PRIMITIVE || kv_pg_index_of(id) >= kv_pg_max_props())
    return KI_STATUS_BAD_ARGUMENT;
  return kv_pg_get_entity_property(p->contents->entities[0], p, p->record, id, cell);
}

// Most values are copied from where cell->value.ptr points. For material and texture space the
// pointer is itself the value, so those go through here twice, the second time with the top bit of
// the id set. A property missing from the layout is added first, which replaces the primitive's
// record.
KtStatus kv_pg_primitive_set_property(KtPrim p, KtNat32 id, const KtData *cell) noexcept {
  if (id == KI_PROP_PRIM_CONTENTS) return KiPrimitiveSetContents(p, static_cast<KtContents>(cell->value.ptr));
  if (id == KI_PROP_PRIM_MATERIAL || id == KI_PROP_PRIM_TEXTURE_SPACE) {
    // Only the material refuses null; a null texture space is stored as a null pointer.
    if (id == KI_PROP_PRIM_MATERIAL && !cell->value.ptr) return KI_STATUS_ERROR_BAD_ARGUMENT;
    if (KI_PRIM_KIND(p->flags) == KI_PRIM_KIND_GROUP) {
      // The members are set first, then the group's own record below. If a member fails, the group
      // keeps its old value while earlier members have the new one.
      const KtStatus status = for_each_leaf(p, [&](KtPrim leaf) { return kv_pg_primitive_set_property(leaf, id, cell); });
      if (status != KI_STATUS_OK) return status;
    }
    // The pointer itself is the value of these two.
    KtData value = *cell;
    // Adds one level of indirection so the common copy below can be used. For a cell holding M,
    // the second pass gets the address of the word holding M and copies M itself. That word is in
    // the caller's cell, which outlives the call.
    value.value.ptr = &const_cast<KtData *>(cell)->value.ptr;
    return kv_pg_primitive_set_property(p, id | 0x80000000u, &value);
  }
  // The top bit only kept the second pass out of the branch above; the lookups need the plain id.
  id &= 0x7FFFFFFFu;
  const KtPropertyDescriptor *d = kv_pg_descriptor_of(id);
  if (!d || kv_pg_kind_of(id) != KI_PROP_KIND_PRIMITIVE) return KI_STATUS_BAD_ARGUMENT;
  if (!cell->value.ptr) return KI_STATUS_FAIL;
  if (kv_pg_prim_offset(p, id) < 0) {
    KtContents wider = kv_pg_contents_change(p->contents, 1, &id, true);
    if (!wider) return KI_STATUS_NO_MEMORY;
    const KtStatus status = kv_pg_augment_geometry(p, wider);
    // Tests for failure rather than for anything but OK, so a milder status still lets the value
    // be written.
    if (KI_FAILED(status)) return status;
  }
  // Looked up again because widening has replaced both contents and record.
  const KtInt32 offset = kv_pg_prim_offset(p, id);
  if (offset < 0) return KI_STATUS_FAIL;  // a property without storage
  // The descriptor alone gives the size, so the caller's value must be at least d->size bytes
  // long.
  std::memcpy(kv_rec_ptr(p->record, offset, 1), cell->value.ptr, d->size);
  return KI_STATUS_OK;
}

// ---- the interface ----

KtPrim KiPrimitiveCreate(KtContents contents, KtNat32 flags) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !v->primitives) return nullptr;
  if (!contents) contents = v->default_contents;
  if (!contents) return nullptr;
  auto *p = static_cast<_KtPrim *>(KiFreeListAllocate(v->primitives));
  if (!p) return nullptr;
  *p = {contents, nullptr, flags, 0, nullptr};
  // The fields are filled in before this call because creation call-backs read the contents and
  // flags through p.
  const KtStatus status = kv_pg_allocate_geom(p, 0, contents->entities[0], &p->record);
  // Only lack of memory gives the primitive up; with any other status it is still returned.
  if (status == KI_STATUS_NO_MEMORY) {
    KiFreeListDeallocate(v->primitives, p);
    return nullptr;
  }
  kv_pg_live_add(p);
  // Assigned from the argument, not added to, so flag changes made by call-backs during creation
  // do not survive.
  p->flags = flags | KI_PRIM_FLAG_BOUNDS_VALID;
  return p;
}

KtStatus KiPrimitiveDestroy(KtPrim p) noexcept {
  if (!p) return KI_STATUS_OK;
  if (p->flags & KI_PRIM_FLAG_PROTECTED) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_PROTECTED, KI_MODULE_GEOMETRY);
    KiDiagnosticGenericPtr(p);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  const KtStatus status = destroy_properties(p);
  // With any other status the primitive stays allocated and live, though its record is already
  // released and null.
  if (status == KI_STATUS_OK) {
    kv_pg_archive_release_unknown(p);  // unknown children kept from an archive go with the primitive
    // Must come before the deallocation. Once the address is back in the shared free list, another
    // thread could create a primitive there and register it, and this removal would then erase the
    // new one's entry.
    kv_pg_live_remove(p);
    KiFreeListDeallocate(kv_pg_module()->primitives, p);
  }
  return status;
}

KtContents KiPrimitiveGetContents(KtPrim p) noexcept { return p ? p->contents : nullptr; }

KtStatus KiPrimitiveSetContents(KtPrim p, KtContents contents) noexcept {
  if (!p || !contents) return KI_SEVERITY_ERROR;
  KtGeometryContext *c = kv_pg_context();
  // The guard is up only while the layout moves, and a thread without a context goes without it.
  // The widening in kv_pg_primitive_set_property calls kv_pg_augment_geometry directly and does
  // not raise it.
  if (c) c->layout_guard = 1;
  const KtStatus status = kv_pg_augment_geometry(p, contents);
  if (c) c->layout_guard = 0;
  return status;
}

KtStatus KiPrimitiveGetProperty(KtPrim p, KtNat32 id, KtData *cell) noexcept {
  // OK is also the answer when nothing was read, with the cell left untouched, so callers must
  // check their arguments or preset the cell.
  if (!p || !cell) return KI_STATUS_OK;
  return kv_pg_primitive_get_property(p, id, cell);
}

KtStatus KiPrimitiveSetProperty(KtPrim p, KtNat32 id, KtData *cell) noexcept {
  if (!p) return KI_STATUS_OK;
  if (!cell) return KI_STATUS_FAIL;
  // Strips the bit kv_pg_primitive_set_property uses for its second pass. An id arriving with it
  // set would skip the wrapping, and the bytes of the material would be copied in place of its
  // pointer.
  return kv_pg_primitive_set_property(p, id & 0x7FFFFFFFu, cell);
}

KtStatus KiPrimitiveResetProperty(KtPrim p, KtNat32 id) noexcept {
  if (!p) return KI_STATUS_OK;
  return kv_pg_reset_entity_property(p->contents->entities[0], p, p->record, id);
}

KtNat32 KiPrimitiveGetFlags(KtPrim p) noexcept { return p ? p->flags : 0; }

// Replaces the whole word, including the bits that give the primitive's kind, and does not go down
// into a group's members as the single-flag setters do.
KtStatus KiPrimitiveSetFlags(KtPrim p, KtNat32 flags) noexcept {
  if (!p) return KI_SEVERITY_ERROR;
  p->flags = flags;
  return KI_STATUS_OK;
}

KtInt32 KiPrimitiveGetSidedness(KtPrim p) noexcept { return p && (p->flags & KI_PRIM_FLAG_SIDEDNESS) ? 1 : 0; }
KtInt32 KiPrimitiveGetShadowCast(KtPrim p) noexcept { return p && !(p->flags & KI_PRIM_FLAG_NO_SHADOW_CAST) ? 1 : 0; }
// Kept as it has always answered: the status word for a null primitive.
KtInt32 KiPrimitiveGetShadowReceive(KtPrim p) noexcept {
  if (!p) return KtInt32(KI_SEVERITY_ERROR);
  return p->flags & KI_PRIM_FLAG_NO_SHADOW_RECEIVE ? 0 : 1;
}
KtInt32 KiPrimitiveGetBackDrop(KtPrim p) noexcept { return p && (p->flags & KI_PRIM_FLAG_BACKDROP) ? 1 : 0; }
// The stored bit means invisible, so a primitive without internal flags, whose word reads as 0,
// counts as visible.
KtInt32 KiPrimitiveGetVisibility(KtPrim p) noexcept {
  return p && !(KiPrimitiveGetInternalFlags(p) & KI_PRIM_INTERNAL_INVISIBLE) ? 1 : 0;
}
KtInt32 KvPrimitiveGetGLShadowCast(KtPrim p) noexcept {
  return p && !(KiPrimitiveGetInternalFlags(p) & KI_PRIM_INTERNAL_NO_GL_SHADOW) ? 1 : 0;
}

// On a group these setters change the leaves only. The matching getters read the group's own word,
// so their answer for the group does not follow.
KtStatus KiPrimitiveSetSidedness(KtPrim p, KtInt32 on) noexcept { return set_flag(p, KI_PRIM_FLAG_SIDEDNESS, on); }
// The bit records the refusal, hence the negation: on = 0 sets it, any other value clears it.
KtStatus KiPrimitiveSetShadowCast(KtPrim p, KtInt32 on) noexcept { return set_flag(p, KI_PRIM_FLAG_NO_SHADOW_CAST, !on); }
KtStatus KiPrimitiveSetShadowReceive(KtPrim p, KtInt32 on) noexcept {
  return set_flag(p, KI_PRIM_FLAG_NO_SHADOW_RECEIVE, !on);
}
KtStatus KiPrimitiveSetBackDrop(KtPrim p, KtInt32 on) noexcept { return set_flag(p, KI_PRIM_FLAG_BACKDROP, on); }
KtStatus KiPrimitiveSetVisibility(KtPrim p, KtInt32 on) noexcept {
  return set_internal_flag(p, KI_PRIM_INTERNAL_INVISIBLE, !on);
}
KtStatus KvPrimitiveSetGLShadowCast(KtPrim p, KtInt32 on) noexcept {
  return set_internal_flag(p, KI_PRIM_INTERNAL_NO_GL_SHADOW, !on);
}

KtNat32 KiPrimitiveGetInternalFlags(KtPrim p) noexcept {
  KtData cell{};
  if (!p || kv_pg_primitive_get_property(p, KI_PROP_PRIM_INTERNAL_FLAGS, &cell) != KI_STATUS_OK || !cell.value.ptr)
    return 0;
  KtNat32 word;
  std::memcpy(&word, cell.value.ptr, sizeof word);
  return word;
}

KtStatus KiPrimitiveSetInternalFlags(KtPrim p, KtNat32 flags) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  // Points at the parameter, which is enough because the value is copied before the call returns.
  // The whole word is replaced, on this primitive alone.
  cell.value.ptr = &flags;
  return KiPrimitiveSetProperty(p, KI_PROP_PRIM_INTERNAL_FLAGS, &cell);
}

// Kinds that share a list share a slot, so 3 and 4 both get slot 1 and the same contents. Kind 0
// has the module's default, and kinds not listed, such as 7, get null.
KtContents KiPrimTypeGetDefaultContents(KiPrimitiveKind kind) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return nullptr;
  const KtNat32 *ids = nullptr;
  KtNat32 count = 0, slot = 0;
  switch (kind) {
    case 0: return v->default_contents;
    case 1: case 2: ids = kPolygonIds, count = std::size(kPolygonIds), slot = 0; break;
    case 3: case 4: ids = kMeshIds, count = std::size(kMeshIds), slot = 1; break;
    case 5: ids = kLineIds, count = std::size(kLineIds), slot = 2; break;
    case 6: ids = kLineSetIds, count = std::size(kLineSetIds), slot = 3; break;
    case 9: case 10: ids = kGroupIds, count = std::size(kGroupIds), slot = 4; break;
    case 12: ids = kSurfaceIds, count = std::size(kSurfaceIds), slot = 5; break;
    case 15: ids = kProceduralIds, count = std::size(kProceduralIds), slot = 6; break;
    default: return nullptr;
  }
  // Matched on first request and kept. A null result is not remembered as final: the next call
  // tries again.
  if (!v->kind_contents[slot]) v->kind_contents[slot] = KiContentsMatch(count, ids);
  return v->kind_contents[slot];
}

// Counts records only, not the materials, reference lists or group members a primitive points to.
uint64_t KvGetPrimitiveMemory(KtPrim p) noexcept {
  if (!p) return 0;
  // The counts as the primitive answers them: stored, or counted along the
  // rings where its layout keeps none (every creator's mesh).
  auto count = [p](KtNat32 id) -> uint64_t {
    KtData cell{};
    if (kv_pg_primitive_get_property(p, id, &cell) != KI_STATUS_OK || !cell.value.ptr) return 0;
    KtNat32 n;
    // Copied out at once: the computed counts of polygons, edges and vertices all answer from the
    // same context word, and the next count overwrites it.
    std::memcpy(&n, cell.value.ptr, sizeof n);
    return n;
  };
  const KtEntityContents *const *e = p->contents->entities;
  const uint64_t polygon = uint64_t(e[1]->record_size) + kv_pg_record_prefix(KI_PROP_KIND_POLYGON);  // with its owner word
  // With records of 200 bytes for the primitive, 32 per vertex and 48 per polygon with its prefix,
  // four vertices, one polygon and no edges give 200 + 128 + 48 = 376. The 64-bit factors keep
  // large counts from overflowing.
  return e[0]->record_size + uint64_t(e[3]->record_size) * count(KI_PROP_PRIM_NVERTS) +
         polygon * count(KI_PROP_PRIM_NPOLYS) + uint64_t(e[2]->record_size) * count(KI_PROP_PRIM_NEDGES);
}

void *KiPrimitiveDebug(KtPrim) noexcept { return nullptr; }

void *KiPrimitiveReferenceDebug(KtPrimRef) noexcept { return nullptr; }
