/*
** The primitive entity type: geometry in a session's entity tree. An entity
** holds a predefined shape, one primitive, a primitive list or a directory
** of primitive entities, and stands in the geometry model as one
** procedural primitive (the entity primitive) that expands on demand into
** an instance of that geometry. The module state also holds the predefined
** geometry cache, the hooks the session views install and the
** transforms module's call-backs.
**
** Shared geometry (copies, shared archive objects) is counted in the
** module's share table: a primitive, or a list's handle primitive, has as
** many extra owners as the table says, and only the last owner destroys it.
**
** C++ only; included by src/sesman/types (primitive/, primitive_list/,
** geometry/), types.cpp, the session views' update and tests. Runs inside the session manager's
** serialised entity operations.
*/
#ifndef KV_SN_PRIMITIVE_H
#define KV_SN_PRIMITIVE_H

#include <unordered_map>

#include "ki/api.h"
#include "ki/geometry.h"
#include "ki/kva.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/session.h"
#include "sesman/types/directory/directory_private.h"

// One primitive entity's type data, fields in this order.
struct KvSnPrimData {
  KtPrim entity_primitive;  // null until first asked for; holds one use
  KtEntity owner;           // cleared when the entity is destroyed
  KtEntity material;        // material or decal entity; owned
  KtEntity texture_space;   // owned
  KtEntity radiosity_ref;   // owned
  KtTransform transform;    // owned, or null
  KtNat32 kind;             // KI_PRIMITIVE_ENTITY_...
  void *content;            // predefined kind (as a number), KtPrim, KtPrimRef or KvSnDirectory *
  KtNat32 uses;             // the entity item's one, the entity primitive's another
  KtNat32 geom_id;
  KtNat32 prim_flags;       // KI_PRIMITIVE_ENTITY_DISABLED, _DIRECT
  KtNat32 change_flags;     // KI_PRIMITIVE_CHANGED_...
  void *unknown;            // unknown archive sub-elements, written back
};

using KvSnPrimInvalidateFunc = KtStatus (*)(KtPrim primitive, KtNat32 changes);
using KvSnFunc = void (*)();

// The transforms module's call-backs, bound at the first update.
struct KvSnTransformCalls {
  KtStatus (*destroy)(KtTransform);
  KtTransform (*copy)(KtTransform);
  KtNat32 (*update)(KtTransform);
  KtStatus (*assign)(KtTransform *, KtTransform);
  KtStatus (*prim_set)(KtPrim, KtTransform);
  KtTransform (*prim_get)(KtPrim);
};

// The module record, in the order the module keeps it; the type-data and
// association free lists are the class's own (slot->data).
struct KvSnPrimState {
  KvSnPrimInvalidateFunc invalidate;  // the session views' real-time handler, or null
  KtNat32 cache_slots;                // KI_PREDEFINED_SLOTS
  KtPrimRef cache[KI_PREDEFINED_SLOTS];
  KtDouble range[4];                  // u 0-1, v 0-1
  KtProceduralClass *entity_class;
  KtProceduralClass *predefined_class;
  KtContents writing;                 // what primitive entities write of their geometry
  _KtMask *prim_mask, *assoc_mask, *assoc_prim_mask;
  void *tables[3];                    // per association kind a KtHashTable, null while it is off
  _KtMask *assoc_kinds_mask;          // the association kinds in force (KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC)
  KvSnTransformCalls transforms;
  std::unordered_map<KtPrim, KtNat32> shares;  // extra owners of shared geometry
};

// The module record, or null while the type is not started (tests read it).
KI_API KvSnPrimState *kv_sn_prim_state() noexcept;
// The type data of an entity primitive, null for any other primitive.
KvSnPrimData *kv_sn_prim_entity_data(KtPrim primitive) noexcept;
// The extra owners of shared geometry: a raise, and a drop that answers
// whether the geometry had any (false: the caller is its last owner).
void kv_sn_prim_share(KtPrim primitive) noexcept;
bool kv_sn_prim_unshare(KtPrim primitive) noexcept;
// Visits a list's nodes first to last (the first follows the handle); the
// visit may unlink the node it is given.
template <class Visit>
void kv_sn_prim_each(KtPrimRef list, Visit visit) {
  if (!list) return;
  for (KtPrimRef n = list->next;;) {
    KtPrimRef next = n->next;
    const bool last = n == list;
    visit(n);
    if (last) return;
    n = next;
  }
}
// Sets and clears flag bits on every primitive of a list.
inline void kv_sn_prim_list_flags(KtPrimRef list, KtNat32 on, KtNat32 off) noexcept {
  kv_sn_prim_each(list, [&](KtPrimRef n) {
    if (n->primitive) KiPrimitiveSetFlags(n->primitive, (KiPrimitiveGetFlags(n->primitive) | on) & ~off);
  });
}
// The primitive a shared list is counted by: its handle node's.
inline KtPrim kv_sn_prim_list_handle(KtPrimRef list) noexcept { return list ? list->primitive : nullptr; }

// Whether geometry control KI_CONTROL_GEOMETRY_EXPANSION_FLAGS holds
// KI_EXPAND_SHARE_MEMBERS: the entities' own primitives are protected.
bool kv_sn_prim_share_members() noexcept;

// The entity primitive's pieces (entity_primitive.cpp).
KtStatus kv_sn_prim_entity_classes_create(KvSnPrimState *s) noexcept;
KtPrim kv_sn_prim_entity_primitive(KtEntity owner, KvSnPrimData *t) noexcept;
KtStatus kv_sn_prim_content_bounds(const KvSnPrimData *t, KtBounds *out) noexcept;
// A use less; the last destroys the content, the transform and the
// associated entities (a failure keeps the record and is returned).
KtStatus kv_sn_prim_data_release(KvSnPrimData *t, KtNat32 flags) noexcept;

// The stored flag word (prim flags, the kind less one above bit 16), and a
// fresh record (one use, no geometry yet) made from it and a geom id:
// 0x20000012 for a kind outside 1-4 or an id that does not suit the kind.
KtNat32 kv_sn_prim_flag_word(const KvSnPrimData *t) noexcept;
KtStatus kv_sn_prim_data_from_words(KtNat32 word, KtNat32 geom_id, KvSnPrimData **out) noexcept;
// The writing contents in force, the default contents off, while one
// primitive entity's geometry is written (archive or stream); put back after.
class KvSnWritingContents {
 public:
  KvSnWritingContents() noexcept;
  ~KvSnWritingContents();
  KvSnWritingContents(const KvSnWritingContents &) = delete;
  KvSnWritingContents &operator=(const KvSnWritingContents &) = delete;

 private:
  KtContents default_;
  KtData saved_{};
  bool had_ = false;
};
// The "PrimitiveEntity" archive element (primitive_archive.cpp).
KtStatus sn_primitive_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes);
KtStatus sn_primitive_kva_read(KcTagStackElement *element, KtStatus status);
KtStatus sn_primitive_kva_destructor(_KtKVAObject *record);
KtStatus sn_primitive_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **list);
// The object-stream form (primitive_io.cpp).
KtStatus sn_primitive_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_primitive_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;

// Applies the three associated entities to a primitive without recording.
KtStatus kv_sn_prim_apply_entities(KtPrim primitive, const KvSnPrimData *t) noexcept;

// Entity associations (associations.cpp): the entities property, setting
// one association (recorded: the kind's table learns of it), the entity in
// a primitive's record, re-applying them, a dying entity's clearing and the
// kinds in force (modes 0 set, 1 on, 2 off, 3 off and released).
KtStatus kv_sn_prim_assoc_declare() noexcept;
KtStatus sn_primitive_set_entity(KtPrim primitive, KtNat32 type, KtEntity entity, bool recorded) noexcept;
KtEntity kv_sn_prim_assoc_get(KtPrim primitive, KtNat32 type) noexcept;
KtStatus sn_primitive_update(KtPrim primitive, KtEntity session, KtNat32 mode, KtNat32 interest) noexcept;
KtStatus kv_sn_primitive_destroy_entity(KtEntity entity, KtNat32 type) noexcept;
KI_BEGIN_DECLS
KI_API KtStatus kv_sn_prim_enable_entity_associations(_KtMask *mask, KtNat32 mode) noexcept;
KI_END_DECLS
// Control KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC: the mask in force; a set is mode 0.
KtStatus kv_sn_prim_assoc_control_get(const void *record, KtData *cell) noexcept;
KtStatus kv_sn_prim_assoc_control_set(void *record, const KtData *cell) noexcept;

extern const TypeModuleSpec kv_sn_primitive_type;

// The create function: kind and content as KiEntityCreatePrimitive's.
KtEntity kv_sn_primitive_create(const char *name, KtNat32 kind, void *content) noexcept;
KtEntity kv_sn_primitive_get_entity(KtPrim primitive, KtNat32 type) noexcept;
KtStatus kv_sn_primitive_set_entity(KtPrim primitive, KtNat32 type, KtEntity entity) noexcept;

// What the session views and the lists call; exported for the tests.
KI_BEGIN_DECLS
KI_API KtStatus kv_sn_primitive_update(KtPrim primitive, KtEntity session, KtNat32 mode, KtNat32 flags) noexcept;
KI_API KtStatus sn_primitive_list_update(KtPrimRef list, KtEntity session, KtNat32 mode, KtNat32 flags) noexcept;
KI_API KtStatus kv_sn_primitive_invalidate(KtPrim primitive, KtNat32 changes) noexcept;
KI_API KtStatus kv_sn_primitive_list_invalidate(KtPrimRef list, KtNat32 changes) noexcept;
// Takes count (1-20) property ids out of the primitive's layout.
KI_API KtStatus kv_sn_primitive_remove_props(KtPrim primitive, KtNat32 count, const KtNat32 *ids) noexcept;
// The invalidate hook slot the session views fill; null clears it.
KI_API KtStatus kv_sn_primitive_set_invalidate_hook(KvSnPrimInvalidateFunc hook) noexcept;

// Primitive lists and bounds (primitive_list/).
KI_API KtStatus kv_sn_prim_get_bounds(KtPrim primitive, KtBounds *out) noexcept;
KI_API KtStatus kv_sn_prim_list_get_bounds(KtPrimRef list, KtBounds *out) noexcept;
KI_API KtInt32 kv_sn_prim_lists_are_equal(KtPrimRef a, KtPrimRef b) noexcept;
KI_API KtStatus kv_sn_prim_destroy_all(KtPrim primitive) noexcept;
KI_API KtStatus kv_sn_prim_list_destroy_all(KtPrimRef list) noexcept;

// The predefined geometry cache (geometry/): the kind's list, built when
// its slot is empty; null for a kind without geometry.
KI_API KtPrimRef sn_primitive_get_pre_defined_geometry(KtNat32 kind) noexcept;
// The cached list, without building it.
KI_API KtPrimRef kv_sn_prim_cached(KtNat32 kind) noexcept;
// A procedural primitive of the predefined class for the kind, its bounds set.
KI_API KtPrim kv_sn_primitive_create_predefined(KtNat32 kind) noexcept;
// What a predefined primitive of the kind expands into over the kind's
// list: the instances (two for the thumbnail sphere, else one), placed and
// flagged as the expanded primitive; a list of one null reference without
// a list.
KI_API KtPrimRef kv_sn_prim_predefined_instances(KtPrim primitive, KtPrimRef cached, KtNat32 kind) noexcept;
KI_END_DECLS

// The expand call-back of the predefined class.
KtPrimRef kv_sn_prim_predefined_expand(KtPrim primitive, void *data, KtContents contents, KtNat32 flags) noexcept;
// Marks (or unmarks) a list's primitives protected, and what the newly marked hold.
KtStatus kv_sn_prim_list_protect(KtPrimRef list, bool on) noexcept;

#endif
