/*
** The geometry module's private state: the module variables record, the
** per-thread geometry context, the property table, the contents registry
** and the primitive record. C++ only; included by the files of
** src/geometry/model/ and by no other module.
**
** Records laid out at run time (a primitive's own record, polygons, edges,
** vertices) are reached only through the accessors at the end of this
** header, which know each field's offset and assert its alignment. Offsets
** and sizes are 32-bit; no layout exceeds 65,535 bytes.
**
** Locks: the contents lock guards appends to the contents lists and the
** search before an append; the entity-contents lock appends to the kind
** lists; the thread-contents lock guards what faceting workers do on their
** parent's lists. Lists are only ever
** appended to, through atomic links, so searches outside the locks see a
** consistent prefix. The tag counter is atomic: every primitive made takes
** a tag, so threads making primitives never wait on each other for one.
*/
#ifndef KV_PG_MODEL_PRIVATE_H
#define KV_PG_MODEL_PRIVATE_H

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/geometry.h"
#include "ki/status.h"
#include "ki/types.h"

// A free list of blocks of any size up to a record's limit: pages hold
// several blocks of small records and at least one of a large one.
inline KtFreeList kv_pg_free_list_create(KtNat32 id, KtNat32 block_size) noexcept {
  const KtNat32 per_page = block_size >= 8192 ? 1 : 16384 / block_size;
  return KiFreeListCreateVariable(id, block_size, per_page);
}

// ---- property table ----

constexpr KtNat32 kv_pg_max_props() noexcept { return 128; }
constexpr KtNat32 kKvPgKinds = 4;                 // primitive, polygon, edge, vertex
constexpr KtNat32 kKvPgMaxRecordBytes = 65535;    // the largest record or property

inline KiEntityKind kv_pg_kind_of(KtNat32 id) noexcept { return (id >> 8) & 0x7u; }  // 1-4 for a valid id
inline KtNat32 kv_pg_index_of(KtNat32 id) noexcept { return id & 0xFFu; }

// Call-back forms. Primitive properties and the other kinds take different
// arguments for copy, default, read, write and archive I/O.
using KvPgCreateFunc = KtStatus (*)(KtPrim primitive, void *record, KtNat32 kind_index, KtNat32 index);
using KvPgPrimCopyFunc = KtStatus (*)(KtPrim source, KtPrim target, KtPrim source2, KtPrim target2,
                                      void *source_record, void *target_record, KtInt32 source_offset,
                                      KtInt32 target_offset);
using KvPgEntityCopyFunc = KtStatus (*)(KtPrim source, void *source_record, KtPrim target, void *target_record,
                                        void *source_record2, void *target_record2, KtInt32 source_offset,
                                        KtInt32 target_offset);
using KvPgPrimDefaultFunc = KtStatus (*)(KtPrim primitive, KtData *cell);
using KvPgEntityDefaultFunc = KtStatus (*)(KtPrim primitive, void *record, KtData *cell, KtNat32 index);
using KvPgPrimStreamFunc = KtStatus (*)(KtPrim primitive, void *stream);
using KvPgEntityStreamFunc = KtStatus (*)(KtPrim primitive, void *record, void *stream, KtNat32 index);
using KvPgPrimKvaReadFunc = KtStatus (*)(KtPrim primitive, KtData *value);
using KvPgEntityKvaReadFunc = KtStatus (*)(KtPrim primitive, void *record, KtData *value, KtNat32 index);
using KvPgPrimKvaWriteFunc = KtStatus (*)(KtPrim primitive, void *writer, void *context);
using KvPgEntityKvaWriteFunc = KtStatus (*)(KtPrim primitive, void *record, void *writer, void *context);
using KvPgDebugFunc = KtStatus (*)(KtPrim primitive, void *record);

// Slot 21 of a vertex property: 0 none, 1 copy, 2 weighted sum, 3 sum and
// normalise, or a function of its own.
struct KvPgInterpolation {
  enum Kind : KtNat32 { kNone = 0, kCopy = 1, kSum = 2, kNormalise = 3, kFunction = 4 } kind = kNone;
  KtFunc function = nullptr;
};

// A copy, default or value call-back: which member is meant follows from
// the descriptor's kind (primitive or not).
template <class Prim, class Entity>
union KvPgKindFunc {
  Prim prim;
  Entity entity;
};

// What every declared property holds, entity or surface, in this order.
struct KvPgDeclaration {
  KtNat32 id;
  bool declared;
  bool mandatory;
  char *name;       // owned; without the id part
  KtNat32 type;
  KtNat32 count;
  KtNat32 size;     // element size x count, at most kKvPgMaxRecordBytes
  KtNat32 mask[4];  // the property's own bit
};

struct KtPropertyDescriptor : KvPgDeclaration {
  KvPgCreateFunc create;
  KvPgKindFunc<KvPgPrimCopyFunc, KvPgEntityCopyFunc> copy;
  KvPgCreateFunc destroy;
  KvPgKindFunc<KvPgPrimDefaultFunc, KvPgEntityDefaultFunc> default_value;
  KvPgDebugFunc debug;
  KvPgInterpolation interpolation;  // vertex properties only
  KvPgKindFunc<KvPgPrimStreamFunc, KvPgEntityStreamFunc> read, write;
  KvPgKindFunc<KvPgPrimKvaReadFunc, KvPgEntityKvaReadFunc> kva_read;
  KvPgKindFunc<KvPgPrimKvaWriteFunc, KvPgEntityKvaWriteFunc> kva_write;
};

struct KvPgKindBlock {
  KtNat32 capacity;   // 128
  KtNat32 next_auto;  // low 8 bits: the next automatic index
  KtPropertyDescriptor props[128];
  KtNat32 default_mask[4];
  KtNat32 create_calls[4], destroy_calls[4];  // properties whose create or destroy is not the no-op
};

struct KtPropertyTable {
  KvPgKindBlock kinds[kKvPgKinds];
  char name_buffer[64];
  KtNat32 mandatory_mark;
  // Moves on whenever a create_calls or destroy_calls bit changes, so that
  // the call lists layouts keep (KtEntityContents) are made again.
  std::atomic<KtNat32> calls_generation;
};

// The property whose read, write or archive call-back runs on this thread.
struct KvPgCurrentProperty {
  KtNat32 kind_index;
  KtNat32 index;
  KtPropertyDescriptor *descriptor;
};
KvPgCurrentProperty &kv_pg_current_property() noexcept;

// Element size and alignment class of a data type; false when it has none.
bool kv_pg_type_size(KtNat32 type, KtNat32 *element_size, KtNat32 *size_class) noexcept;

KtStatus kv_pg_props_start() noexcept;
KtStatus kv_pg_props_stop() noexcept;
KtPropertyDescriptor *kv_pg_descriptor(KtNat32 kind_index, KtNat32 index) noexcept;
// The declared descriptor of a full id, or null.
KtPropertyDescriptor *kv_pg_descriptor_of(KtNat32 id) noexcept;
KtNat32 kv_pg_derive_property(KiEntityKind kind, const char *name, KtNat32 type, KtNat32 count) noexcept;
// The declaration shared by entity and surface properties: name syntax,
// index choice and refusals. Block is a kind block (next_auto, props,
// default_mask); element 0 means the type has no element size. Gives the
// descriptor filled in, or null after the diagnostic.
char *kv_pg_declared_name(const char *name, KtNat32 *number) noexcept;
template <class Block>
KvPgDeclaration *kv_pg_declare(Block &b, KtNat32 &mandatory_mark, KtNat32 kind, const char *name, KtNat32 type,
                               KtNat32 element, KtNat32 count) noexcept;
void kv_pg_property_is_mandatory() noexcept;
const char *kv_pg_prop_name(const char *name, KtNat32 id) noexcept;
void kv_pg_default_property_masks(KtNat32 masks[4][4]) noexcept;
void kv_pg_find_property_size(KtNat32 kind_index, KtNat32 index, KtNat32 *element_size, KtNat32 *size) noexcept;
// The data-type code and element count of a declared property, else 0.
KtNat32 kv_pg_find_property_type(KtNat32 kind_index, KtNat32 index) noexcept;
KtNat32 kv_pg_find_property_nitems(KtNat32 kind_index, KtNat32 index) noexcept;

// Dispatchers; kind index 0-3, else KI_STATUS_BAD_ARGUMENT.
KtStatus kv_pg_evaluate_property_new(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record) noexcept;
KtStatus kv_pg_evaluate_property_destroy(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record) noexcept;
struct KtEntityContents;
// The same over every property a layout holds (destroy: all but index skip).
KtStatus kv_pg_evaluate_layout_new(KtNat32 kind_index, const KtEntityContents *layout, KtPrim primitive,
                                   void *record) noexcept;
KtStatus kv_pg_evaluate_layout_destroy(KtNat32 kind_index, const KtEntityContents *layout, KtPrim primitive,
                                       void *record, KtNat32 skip) noexcept;
KtStatus kv_pg_evaluate_property_default(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                         KtData *cell) noexcept;
// The value call-backs: object-stream read and write, archive read and
// write. Each records the property as the thread's current one first; a
// property without the call-back has nothing to move and gives 0.
KtStatus kv_pg_evaluate_property_read(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                      void *stream) noexcept;
KtStatus kv_pg_evaluate_property_write(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                       void *stream) noexcept;
KtStatus kv_pg_evaluate_property_kva_read(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                          KtData *value) noexcept;
KtStatus kv_pg_evaluate_property_kva_write(KtNat32 kind_index, KtNat32 index, KtPrim primitive, void *record,
                                           void *writer, void *context) noexcept;
KtStatus kv_pg_copy_property(KtNat32 kind_index, KtNat32 index, KtPrim source, void *source_record, KtPrim target,
                             void *target_record, KtInt32 source_offset, KtInt32 target_offset) noexcept;

// The 64 KiB of zeros behind every zero default: larger than any property.
extern const unsigned char kv_pg_zero_block[kKvPgMaxRecordBytes + 1];

// ---- contents ----

struct KvPgEntry {
  KtInt32 offset;  // -1: no storage here
  KtNat32 size;
};

struct KtEntityContents {
  std::atomic<KtEntityContents *> next;
  KtNat32 kind;    // 1-4
  KtNat32 stored;  // properties with storage
  KvPgEntry entries[128];
  KtNat8 present[128];    // the indices of entries with an offset, in index order
  KtNat32 present_count;  // (what create, destroy and reset walk)
  KtNat32 mask[4];
  KtNat32 record_size;
  KtFreeList records;  // null when record_size is 0
  KtEntityContents *parent_layout;  // a worker's layout: the parent's of the same mask
  // The stored properties whose create or destroy call-back is not the
  // no-op, in index order, as of property-table generation
  // calls_generation (0: not made yet); every record's creation and
  // destruction walks these instead of the masks.
  std::atomic<KtNat32> calls_generation;
  KtNat32 create_count, destroy_count;
  KtNat8 creates[128], destroys[128];
};

// A vertex layout's interpolation table, built with the vertex records.
struct KtVertexTable;

struct _KtContents {
  std::atomic<_KtContents *> next;
  KtEntityContents *entities[kKvPgKinds];
  KtVertexTable *vertex_table;  // null while the vertex records are empty
  KtNat32 id;
};

// The registry heads of one thread (the five parent pointers are set in copies).
struct KvPgRegistry {
  std::atomic<_KtContents *> *contents;                 // the list head in use
  std::atomic<KtEntityContents *> *entities[kKvPgKinds];
  std::atomic<_KtContents *> own_contents;             // storage of a worker's own heads
  std::atomic<KtEntityContents *> own_entities[kKvPgKinds];
  std::atomic<_KtContents *> *parent_contents;
  std::atomic<KtEntityContents *> *parent_entities[kKvPgKinds];
};

// The layout rule over the mask of e: describe gives a declared property
// of (kind, index) or null. Sets offsets, present list and record size.
using KvPgDescribe = const KvPgDeclaration *(*)(KtNat32 kind, KtNat32 index);
KtStatus kv_pg_lay_out(KtEntityContents *e, KvPgDescribe describe) noexcept;
// A layout's record list, id base + n from counter.
KtStatus kv_pg_make_records(KtEntityContents *e, KtNat32 base, std::atomic<KtNat32> &counter,
                            KtNat32 prefix = 0) noexcept;
// Bytes before each record of an entity layout of that kind, outside the
// offsets and sizes the layout reports: a polygon keeps its owner there.
inline KtNat32 kv_pg_record_prefix(KtNat32 kind) noexcept {
  return kind == KI_PROP_KIND_POLYGON ? KtNat32(sizeof(KtPrim)) : 0;
}
static_assert(sizeof(KtPrim) % 8 == 0, "the owner word keeps records 8-aligned");
KtEntityContents *kv_pg_entity_contents_new(KtFreeList list, KtNat32 kind, const KtNat32 mask[4]) noexcept;
void kv_pg_entity_contents_free(KtFreeList list, KtEntityContents *e) noexcept;

KtStatus kv_pg_contents_start() noexcept;
KtStatus kv_pg_contents_stop() noexcept;
KtEntityContents *kv_find_entity_contents(KtNat32 kind, const KtNat32 mask[4]) noexcept;
// Whether the calling thread is a worker of the surfaces module's faceting.
bool kv_pg_on_faceting_worker() noexcept;
KtContents kv_find_contents(KtEntityContents *const entities[kKvPgKinds]) noexcept;
// Interned contents of four masks; null on failure.
KtContents kv_pg_contents_of_masks(const KtNat32 masks[kKvPgKinds][4]) noexcept;
KtContents kv_pg_contents_change(KtContents contents, KtNat32 count, const KtNat32 *ids, bool add) noexcept;
KtInt32 kv_pg_find_offset(KtContents contents, KtNat32 id) noexcept;
KtContents kv_pg_default_contents() noexcept;
KtStatus kv_pg_allocate_geom(KtPrim primitive, KtNat32 kind_index, KtEntityContents *layout, void **record) noexcept;
KtStatus kv_pg_deallocate_geom(KtPrim primitive, KtNat32 kind_index, KtEntityContents *layout, void *record) noexcept;
KtStatus kv_pg_get_entity_property(KtEntityContents *layout, KtPrim primitive, void *record, KtNat32 id,
                                   KtData *cell) noexcept;
KtStatus kv_pg_reset_entity_property(KtEntityContents *layout, KtPrim primitive, void *record, KtNat32 id) noexcept;
KtStatus kv_pg_destroy_thread_contents(KvPgRegistry *registry) noexcept;
inline bool kv_pg_mask_has(const KtNat32 mask[4], KtNat32 index) noexcept {
  return (mask[index >> 5] >> (index & 31)) & 1u;
}
// Whether the layout gives the property of index storage.
inline bool kv_pg_layout_stores(const KtEntityContents *layout, KtNat32 index) noexcept {
  return index < kv_pg_max_props() && layout->entries[index].offset >= 0;
}

// ---- surface contents ----
// Face edges (kind 1) and face loops (kind 2) of surface primitives carry
// properties of their own, laid out by the rule above.

constexpr KtNat32 kKvPgSurfKinds = 2;

// The conversion call-back of a surface property: visits the primitive's
// entities of the kind and creates, converts or removes their records.
using KvPgSurfConvertFunc = KtStatus (*)(KtPrim primitive, void *owner, void *record, KtNat32 id,
                                         KtSurfContents *previous, KtNat32 remove);

struct KvPgSurfDescriptor : KvPgDeclaration {
  KvPgCreateFunc create;  // null: nothing to do
  KvPgEntityCopyFunc copy;
  KvPgCreateFunc destroy;
  KvPgEntityDefaultFunc default_value;
  KtFunc surfaces_hook;          // kept for the surfaces module, never called here
  KvPgSurfConvertFunc convert;
};

struct KvPgSurfKindBlock {
  KtNat32 capacity;   // 128
  KtNat32 next_auto;  // low 8 bits: the next automatic index
  KvPgSurfDescriptor props[128];
  KtNat32 default_mask[4];
};

struct KtSurfPropertyTable {
  KvPgSurfKindBlock kinds[kKvPgSurfKinds];
  char name_buffer[64];
  KtNat32 mandatory_mark;
};

using KtSurfEntityContents = KtEntityContents;

struct KtSurfContents {
  KtSurfContents *next;
  KtSurfEntityContents **entities;  // one per present kind, in kind order
  KtNat32 count;
  KtNat32 kind_mask;                // bit k-1 for each present kind k
};

// The module-wide surface registry; unlocked (surface work is not threaded).
struct KvPgSurfVars {
  KtSurfPropertyTable *properties;
  KtSurfContents *contents;
  KtSurfEntityContents *entities[kKvPgSurfKinds];
  std::atomic<KtNat32> record_lists;
  KtFreeList contents_list, entity_contents_list;
  KtNat32 *match;
  KtNat32 match_capacity;
};

KtStatus kv_pg_surf_props_start() noexcept;
KtStatus kv_pg_surf_props_stop() noexcept;
KtStatus kv_pg_surf_contents_start() noexcept;
KtStatus kv_pg_surf_contents_stop() noexcept;
const char *kv_pg_surf_prop_name(const char *name, KtNat32 id) noexcept;
KtStatus kv_pg_augment_surf_geometry(KtPrim primitive, void *owner, void **cell, KtSurfContents *contents,
                                     KtNat32 id) noexcept;

// ---- primitives ----

struct _KtPrim {
  KtContents contents;  // never null for a live primitive
  void *record;         // laid out by contents->entities[0]
  KtNat32 flags;
  KtNat32 retain;
  void *unknown;        // archive data kept as it was read
};
static_assert(sizeof(_KtPrim) == 2 * sizeof(void *) + 2 * sizeof(KtNat32) + sizeof(void *),
              "a primitive is five fields without padding");
static_assert(offsetof(_KtPrim, flags) == 2 * sizeof(void *), "flags follow the two pointers");

KtStatus kv_pg_prims_start() noexcept;
KtStatus kv_pg_prims_stop() noexcept;
// A primitive block entering and leaving the live set (any thread).
void kv_pg_live_add(KtPrim primitive) noexcept;
void kv_pg_live_remove(KtPrim primitive) noexcept;
// A primitive read from an archive that a record keeps as its own (a
// face's copy of its primitive): a list read naming it too would give it
// a second owner, so the list asks. The mark goes with the primitive.
KtStatus kv_pg_live_keep(KtPrim primitive) noexcept;  // KI_STATUS_NO_MEMORY where it cannot be marked
bool kv_pg_live_kept(KtPrim primitive) noexcept;
KtStatus kv_pg_primitive_set_property(KtPrim primitive, KtNat32 id, const KtData *cell) noexcept;
KtStatus kv_pg_primitive_get_property(KtPrim primitive, KtNat32 id, KtData *cell) noexcept;
// Moves the primitive to new contents (only its own record when the other
// layouts agree); the out record is the primitive's new record.
KtStatus kv_pg_augment_geometry(KtPrim primitive, KtContents contents) noexcept;
// The same, also moving one record of kind_index (1-3) that is on no ring
// yet; *record becomes its new address.
KtStatus kv_pg_augment_geometry_with(KtPrim primitive, KtContents contents, KtNat32 kind_index,
                                     void **record) noexcept;
// The primitive moved to contents whose polygon, edge or vertex layout
// differs, by a copy that takes over the lists whose layout stays; *record
// (of kind_index) becomes its counterpart. Nothing changes on failure.
KtStatus kv_pg_relayout_entities(KtPrim primitive, KtContents contents, KtNat32 kind_index, void **record) noexcept;

// ---- tags, units, bounds ----

KtStatus kv_pg_tags_start() noexcept;
KtStatus kv_pg_tags_stop() noexcept;
KtStatus kv_pg_units_start() noexcept;
KtStatus kv_pg_units_stop() noexcept;
KtStatus kv_pg_get_units(KiUnitsId id, KtUnits *out) noexcept;
KtStatus kv_pg_units_select(KiUnitsId id) noexcept;
KtStatus kv_pg_units_set_scale(KtFloat scale) noexcept;
KtStatus kv_pg_bounds_start() noexcept;
// A primitive's bounds where it stands in the scene: mapped through its
// transform when it is transformed.
KtStatus kv_pg_get_prim_bounds(KtPrim p, KtFloat out[6]) noexcept;
// The union of a composite's members' bounds; zeros and
// KI_STATUS_BAD_ARGUMENT without members (or when they reach it again).
KtStatus kv_pg_composite_get_bounds(KtPrim prim, KtFloat out[6]) noexcept;
// Whether a composite reaches itself again through its members (a
// diagnostic names it when it does).
bool kv_pg_composite_cycles(KtPrim composite) noexcept;

// A tag map of one kind of expansion: the outer primitive's tag to an
// element holding the tree from an expansion key to the tag handed out.
struct KtTagCategory {
  KtBinaryTree map;
};

struct _KtUnits {
  KtNat32 header;  // 0x1100
  KiUnitsId id;
  const char *name;
  KtFloat linear, inverse_linear, square, inverse_square;
};

// ---- primitive reference lists ----

// Visits every node from the first (the handle's successor) to the handle;
// the successor is read first, so the visitor may free the node.
template <class F>
void kv_pg_each_ref(KtPrimRef list, F &&f) noexcept {
  if (!list) return;
  KtPrimRef n = list->next;
  for (;;) {
    KtPrimRef successor = n->next;
    const bool last = n == list;
    f(n);
    if (last) break;
    n = successor;
  }
}

// ---- the module record and the thread context ----

struct KtGeometryContext {
  KtNat32 copy;  // 0 in the master, 1 in every copy
  KtNat32 layout_guard;
  KtFloat default_colour[3];
  KtFloat default_screen[4];
  KtFloat default_normal[3];
  KtFloat bounds_scratch[6];
  KtNat32 one;   // a word holding 1 (line width default)
  void *scratch_pointer;
  KvPgRegistry registry;
  void *pair_cache[3];
  // While records move to another layout: the layout whose properties they
  // keep, so destroying the old records leaves what moved alone.
  const KtEntityContents *keep_layout;
  // Computed polygon defaults answered as pointers (valid to the next ask).
  KtFloat poly_plane[4], poly_area, poly_sqrtarea, poly_angle;
  KtNat32 poly_nverts;
  void *poly_pointer;
  void *equivalence;  // the thread's old-to-new record map (a KtHashTable), or null
  KtNat32 prim_count;  // list counts and zero words answered as defaults
  void *prim_null;
  KtNat32 expansion_flags;  // of the kind expander running on this thread
};

// Functions of other modules fetched at every update.
struct KvPgFetched {
  KtBoolean (*is_farming)();
  void *expand_surface;
  void *transform_point, *transform_normal, *transform_bounds, *transform_copy, *transform_destroy,
      *transform_concatenate, *primitive_set_transform, *primitive_get_transform, *transform_get_type,
      *transform_update;
  void *requires_uv_globals, *shader_reset;
  // what geometry shaders need: their entries and predefined arguments, the
  // primitive's interface slot, and the placement builders
  void *shader_execute_entry, *shader_get_predefined_arg, *shader_set_arg, *shader_destroy, *primitive_set_interface,
      *primitive_get_interface, *transform_create, *transform_scale, *transform_rotate_axis, *transform_rotate_matrix,
      *transform_translate;
  // the views' functions ribbons read the calling thread's current view through
  void *view_evaluate, *view_param_get, *view_world_to_screen;
  // the shading module's setters of a primitive's material and texture
  // space, which keep the uses the property's call-backs give back
  void *primitive_set_material, *primitive_set_texture_space;
};

struct KvPgRenderList;
struct KvPgStates;

struct kv_pg_vars {
  // controls
  void *expansion_contents;
  KtDouble plane_tolerance, edge_tolerance, normal_angle;
  KtNat32 normal_flags;
  KtNat32 mesh_expansion;
  KtNat32 expansion_flags;
  KtNat32 tag_share, contract_geometry;
  void *write_contents;
  KtNat32 reserved_bits, write_mode;
  // settable call-backs
  KtFunc expansion_filter, procedural_update;
  // set once every bytecode binding is registered; never cleared
  KtNat32 vm_stubs_registered;
  // free lists
  KtFreeList primitives, contents_list, entity_contents_list, tag_elements;
  // every primitive made and not yet freed, so a pointer from outside
  // (a shader argument) can be checked before it is used as one
  struct KvPgLivePrimitives *live_primitives;
  // contents
  KtContents default_contents;
  void *vertex_tables;  // the interpolation tables of the vertex layouts, under the vertex tables' lock
  std::atomic<KtNat32> contents_ids;
  std::atomic<KtNat32> record_lists;
  KtContents kind_contents[7];  // cached defaults: 1-2, 3-4, 5, 6, 9-10, 12, 15
  std::atomic<_KtContents *> contents_head;
  std::atomic<KtEntityContents *> entity_heads[kKvPgKinds];
  // the property table
  KtPropertyTable *properties;
  KvPgSurfVars surf;
  // units
  _KtUnits *units;
  KtNat32 units_count;
  _KtUnits *current_units, *display_units;
  // bounds
  KtBounds scene_bounds;             // read and written under scene_bounds_lock
  std::mutex scene_bounds_lock;
  std::atomic<bool> bounds_valid;  // cleared by any thread that changes a transform or bounds
  std::atomic<KtInt32> bounds_lock;
  // tags
  std::atomic<KtNat32> tag_counter;
  KtTagCategory tag_maps[3];  // instances, groups, procedurals
  KvPgFetched fetched;
  // render lists and geometry states
  KvPgRenderList *render_record;  // the current render-list record, or null
  _gref *temporary_transforms;    // made while flattening, destroyed after each build
  KvPgStates *states;
  // procedural classes (newest first) and the sharers of data copied
  // without a copy slot beyond the first (data -> count)
  struct KtProceduralClass *procedural_classes;
  KtFreeList procedural_list;
  void *procedural_sharers;
  // the class of deferred-reading proxies and the free list of their data
  struct KtProceduralClass *proxy_class;
  KtFreeList proxy_list;
  // the class of geometry-shader primitives
  struct KtProceduralClass *proc_geom_class;
  // what surfaces and kind 11 expand to when the caller names no contents
  KtContents surface_contents, kind11_contents;
  // of the render list's per-leaf instances: room for their member, parent and ancestors
  KtContents flat_instance_contents;
  // what ribbons are laid out by when the caller names no contents
  std::atomic<KtContents> ribbon_contents;
  // Expansion is serialised but may nest on one thread (a procedural's
  // expander calling KiPrimitiveExpand); the state lock guards queries,
  // their releases and input-list changes, which render threads make.
  std::recursive_mutex expansion_lock, state_lock;
  std::mutex contents_lock, entity_contents_lock, thread_contents_lock, relayout_lock, calls_lock;
  std::mutex vertex_tables_lock;  // taken alone, or after the contents lock
  bool bindings_registered;
  KtGeometryContext master;
};

// The module record; null while the module is not initialised. Read
// inline: records are made and walked on every path.
extern kv_pg_vars *kv_pg_vars_record;
inline kv_pg_vars *kv_pg_module() noexcept { return kv_pg_vars_record; }
// The calling thread's geometry context (the master before threads exist).
KtGeometryContext *kv_pg_context() noexcept;
void kv_pg_diagnostic(KtStatus status, KtInt32 number) noexcept;
void kv_pg_diagnostic_nat(KtStatus status, KtInt32 number, KtNat32 a) noexcept;
void kv_pg_diagnostic_nat2(KtStatus status, KtInt32 number, KtNat32 a, KtNat32 b) noexcept;

// ---- record access ----
// Every load and store of a field of a run-time layout goes through these:
// the offset comes from the layout, the alignment is asserted, and values
// move by memcpy (records are raw blocks).

inline unsigned char *kv_rec_ptr(void *record, KtInt32 offset, KtNat32 align) noexcept {
  assert(record && offset >= 0);
  unsigned char *p = static_cast<unsigned char *>(record) + offset;
  assert(reinterpret_cast<uintptr_t>(p) % align == 0);
  (void)align;
  return p;
}

template <class T>
inline T kv_rec_load(const void *record, KtInt32 offset) noexcept {
  T value;
  std::memcpy(&value, kv_rec_ptr(const_cast<void *>(record), offset, alignof(T) < 8 ? alignof(T) : 8), sizeof value);
  return value;
}

template <class T>
inline void kv_rec_store(void *record, KtInt32 offset, const T &value) noexcept {
  std::memcpy(kv_rec_ptr(record, offset, alignof(T) < 8 ? alignof(T) : 8), &value, sizeof value);
}

// The cell of a stored property: (generic pointer, its address in the record).
inline void kv_pg_stored_cell(const KtEntityContents *layout, void *record, KtNat32 index, KtData *cell) noexcept {
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = kv_rec_ptr(record, layout->entries[index].offset, 1);
}

// The offset of a property in a primitive's own record, -1 when absent.
inline KtInt32 kv_pg_prim_offset(KtPrim primitive, KtNat32 id) noexcept {
  return primitive->contents->entities[0]->entries[kv_pg_index_of(id)].offset;
}

// ---- the shared declaration ----

template <class Block>
KvPgDeclaration *kv_pg_declare(Block &b, KtNat32 &mandatory_mark, KtNat32 kind, const char *name, KtNat32 type,
                               KtNat32 element, KtNat32 count) noexcept {
  if (!element) {
    kv_pg_diagnostic_nat(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_NO_ELEMENT_SIZE, type);
    return nullptr;
  }
  const bool mandatory = mandatory_mark != 0;
  if (count == 0) {
    if (!mandatory) {
      kv_pg_diagnostic_nat(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_COUNT_ZERO, 0);
      return nullptr;
    }
    mandatory_mark = 0;  // a count-0 property never joins the default mask
  }
  // A value that a record could not hold: refused, where 16 bits would have wrapped.
  if (uint64_t(element) * count > kKvPgMaxRecordBytes) {
    kv_pg_diagnostic_nat(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_RECORD_TOO_LARGE, count);
    return nullptr;
  }
  KtNat32 number = 0;
  char *stored = kv_pg_declared_name(name, &number);
  if (!stored) return nullptr;
  KtNat32 index;
  if (number != 0) {
    // An id of another kind would silently become an index of this one.
    if ((number >> 8) != 0 && (number >> 8) != kind) {
      kv_pg_diagnostic_nat2(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_INDEX_TAKEN, number & 0xFFu, kind);
      KiDeallocate(stored);
      return nullptr;
    }
    index = number & 0xFFu;
  } else {
    index = b.next_auto++ & 0xFFu;
  }
  if (index >= b.capacity) {
    kv_pg_diagnostic_nat(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_INDEX_TOO_LARGE, kind);
    KiDeallocate(stored);
    return nullptr;
  }
  KvPgDeclaration &d = b.props[index];
  if (d.declared) {
    kv_pg_diagnostic_nat2(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_INDEX_TAKEN, index, kind);
    KiDeallocate(stored);
    return nullptr;
  }
  d.id = kind << 8 | index;
  d.declared = true;
  d.type = type;
  d.count = count;
  d.size = element * count;
  d.name = stored;
  std::memset(d.mask, 0, sizeof d.mask);
  d.mask[index >> 5] = 1u << (index & 31);
  d.mandatory = mandatory;
  if (mandatory_mark) {
    b.default_mask[index >> 5] |= d.mask[index >> 5];
    mandatory_mark = 0;
  }
  return &d;
}

#endif
