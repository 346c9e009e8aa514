// C++ only.
/*
** The surfaces module's private state and records: the variables record,
** the call-backs fetched at update, the surface class and its slot types,
** the evaluated surface with its operation table, the topology entity
** header with its class record, and the operations the module's files
** share. Included by the files of src/geometry/surfaces/ and, for the
** records, by the modules that evaluate surfaces (the faceter, patches).
**
** The variables record is one per process, made at initialise and freed at
** terminate, without a lock: entry functions run on the main thread and
** faceting workers only read it. The global status word is shared by every
** thread (seam matching polls its bit 0x4 as a stop request set from
** another thread), so it is written through std::atomic_ref, never copied.
*/
#ifndef KV_SF_SURFACES_PRIVATE_H
#define KV_SF_SURFACES_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/kva.h"
#include "ki/kva_calls.h"
#include "ki/kva_module.h"
#include "ki/status.h"
#include "ki/surfaces.h"
#include "ki/types.h"

// Diagnostics of module 14.
constexpr KtInt32 kKvSfMsgClass = 402;           // the class pointer
constexpr KtInt32 kKvSfMsgClassSlot = 403;       // slot name, 3567 when set or 0
constexpr KtInt32 kKvSfMsgData = 404;            // the data pointer
constexpr KtInt32 kKvSfMsgArray = 405;           // label, count
constexpr KtInt32 kKvSfMsgArrayOne = 406;        // index, index, value
constexpr KtInt32 kKvSfMsgArrayTwo = 407;        // first, last, two values
constexpr KtInt32 kKvSfMsgArrayThree = 408;      // first, last, three values
constexpr KtInt32 kKvSfMsgFlag = 409;            // label, value
constexpr KtInt32 kKvSfMsgEntity = 515;          // the entity's topology data
constexpr KtInt32 kKvSfMsgNoMultiThread = 883;   // start without the render farm
constexpr KtInt32 kKvSfSlotSetMark = 3567;       // what message 403 says for a set slot

// ---- surface classes ----

// Slot types of a class, one per slot; casts happen only in KiSurfaceClassSetCallBack.
using KvSfDestroyFunc = KtStatus (*)(void *data);
using KvSfPointFunc = KtStatus (*)(void *data, const KtDouble uv[2], KtDouble point[3]);
using KvSfNormalFunc = KtStatus (*)(void *data, const KtDouble uv[2], KtDouble normal[3]);
using KvSfDerivs1Func = KtStatus (*)(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3],
                                     KtDouble dv[3]);
using KvSfDerivs2Func = KtStatus (*)(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3],
                                     KtDouble dv[3], KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]);
using KvSfBoundsFunc = KtStatus (*)(void *data, const KtDouble box[4], KtBounds *bounds);
using KvSfPropertyFunc = KtStatus (*)(void *data, const KtDouble uv[2], KtNat32 id, KtData *cell);
using KvSfCopyFunc = void *(*)(void *data);
using KvSfWriteFunc = KtStatus (*)(void *data, void *stream);
using KvSfReadFunc = void *(*)(void *stream);
using KvSfDebugFunc = KtStatus (*)(void *data);

// The eleven call-backs in slot order (KI_SURF_SLOT_...).
struct KvSfClassCalls {
  KvSfDestroyFunc destroy;
  KvSfPointFunc point;
  KvSfNormalFunc normal;
  KvSfDerivs1Func derivs1;
  KvSfDerivs2Func derivs2;
  KvSfBoundsFunc bounds;
  KvSfPropertyFunc property;
  KvSfCopyFunc copy;
  KvSfWriteFunc write;
  KvSfReadFunc read;
  KvSfDebugFunc debug;
};
static_assert(sizeof(KvSfClassCalls) == KI_SURF_SLOT_COUNT * sizeof(void *), "eleven slots");

struct _KtStream;  // the object stream's, opaque here

struct _KtSurfaceClass {
  char name[32];  // up to 31 characters, zero-terminated; empty until named
  KvSfClassCalls calls;
  _KtSurfaceClass *next;  // the class list, newest first
  KtInt32 tag;            // archive tag of the data, -1 for none
};
static_assert(offsetof(_KtSurfaceClass, calls) == 32, "the name first");

// ---- evaluated surfaces ----

// The nineteen operations of an evaluated surface, in slot order; each
// takes the surface first. Slots 9 and 10 are empty.
struct KvSfSurfaceOps {
  KtStatus (*destroy)(KtSurface *s);
  const char *(*name)(KtSurface *s);
  KtNat32 (*type)(KtSurface *s);
  KtDouble (*u_period)(KtSurface *s);
  KtNat32 (*u_range)(KtSurface *s, KtDouble *min, KtDouble *max);
  KtNat32 (*u_discs)(KtSurface *s, const KtDouble **values);
  KtDouble (*v_period)(KtSurface *s);
  KtNat32 (*v_range)(KtSurface *s, KtDouble *min, KtDouble *max);
  KtNat32 (*v_discs)(KtSurface *s, const KtDouble **values);
  KtFunc empty9;
  KtFunc empty10;
  KtStatus (*point)(KtSurface *s, const KtDouble uv[2], KtDouble point[3]);
  KtStatus (*normal)(KtSurface *s, const KtDouble uv[2], KtDouble normal[3]);
  KtStatus (*derivs1)(KtSurface *s, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3]);
  KtStatus (*derivs2)(KtSurface *s, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                      KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]);
  KtStatus (*bound)(KtSurface *s, const KtDouble box[4], KtBounds *bounds);
  KtStatus (*property)(KtSurface *s, const KtDouble uv[2], KtNat32 id, KtData *cell);
  void *(*copy)(KtSurface *s);
  KtStatus (*debug)(KtSurface *s);
};
static_assert(sizeof(KvSfSurfaceOps) == 19 * sizeof(void *), "nineteen slots");
using KtSurfaceOps = KvSfSurfaceOps;

// Every evaluated surface starts with these two words.
struct _KtSurface {
  const KtSurfaceOps *ops;
  KtNat32 flags;  // KI_SURFACE_...
};

// The evaluated surface of one surface primitive.
struct KvSfInstance {
  _KtSurface header;
  KtSurfaceClass *surface_class;
  KtPrim primitive;
  void *data;
};
static_assert(offsetof(KvSfInstance, header) == 0, "the surface header first");

// Exported (KI_API) where tests and the modules of other libraries reach them.

// Stores the table and flags; an empty name or type slot answers
// "undefined_surface" and 0xE0001 (the table is the caller's to fill).
KI_API void KvSurfaceCreate(KtSurface *surface, KtSurfaceOps *operations, KtNat32 flags) noexcept;
// Operation 18.
KI_API KtStatus KvSurfaceDebug(KtSurface *surface) noexcept;
// The instance is never archived: nothing is written or read for it.
KI_API KtStatus KvEvalSurfaceInstWrite(KtSurface *instance, void *stream) noexcept;
KI_API KtSurface *KvEvalSurfaceInstRead(void *stream) noexcept;

// ---- topology entities ----

struct KtTopologyEntity;
// One record per kind, in this slot order.
struct KtTopologyEntityClass {
  KtStatus (*destroy)(KtTopologyEntity *entity);
  const char *(*name)();
  KtNat32 type;  // KI_ENTITY_...
  KtStatus (*write)(KtTopologyEntity *entity, void *stream);
  KtStatus (*read)(KtTopologyEntity *entity, void *stream);
  KtTopologyEntity *(*owner)(KtTopologyEntity *entity);
  KtStatus (*debug)(KtTopologyEntity *entity);
  KtNat32 archive_tag;
};

// The header of every entity; the kind's fields follow.
struct KtTopologyEntity {
  const KtTopologyEntityClass *entity_class;
  uintptr_t topology_data;  // the caller's word; KI_ENTITY_DELETED_DATA once deleted
};

// An empty entity of a type, made by that kind's create operation.
using KvSfEntityMake = KtTopologyEntity *(*)();

KI_API void KvEntityCreate(KtTopologyEntity *entity, KtTopologyEntityClass *entity_class) noexcept;
KI_API KtStatus KvEntityDelete(KtTopologyEntity *entity) noexcept;
KI_API KtTopologyEntity *KvEntityFindOwner(KtTopologyEntity *entity, KtNat32 type) noexcept;
KI_API uintptr_t _KvEntityFindProp(KtNat32 type, KtTopologyEntity *entity) noexcept;
KI_API KtStatus KvDebugEntity(KtTopologyEntity *entity) noexcept;
KI_API KtStatus kv_sf_entity_write(KtTopologyEntity *entity, void *stream) noexcept;
KI_API KtStatus kv_sf_entity_read(KtTopologyEntity **out, KtNat32 expected, void *stream) noexcept;
// A kind's initialise step names its maker; null withdraws it.
KI_API KtStatus kv_sf_entity_register_kind(KtNat32 type, KvSfEntityMake make) noexcept;
// The empty entity of the type, as the stream's allocator and the archive reader make it.
KI_API KtTopologyEntity *kv_sf_entity_make(KtNat32 type) noexcept;
// An entity a failed read discards, by its kind: what it owns alone goes;
// records other entities may still point at stay in their lists.
KtStatus kv_sf_entity_discard(KtTopologyEntity *entity) noexcept;

// ---- the variables record ----

// Call-backs of other modules, fetched at every update (null: absent).
struct KvSfFetched {
  KtStatus (*create_facets)(KtPrim, KtContents);      // the faceter
  KtStatus (*destroy_facets)(KtPrim);
  KtStatus (*create_generators)(KtPrim, KtContents);
  KtStatus (*destroy_generators)(KtPrim);
  KtPrim (*detach_facets)(KtPrim);  // the held result taken out of its property
  KtPrim (*detach_generators)(KtPrim);
  // The object stream's, by call-back id, in their own types: a call
  // through another type is undefined, however alike the words.
  KtStatus (*object_declare)(KtNat32 type, KtNat32 version, KtStatus (*encode)(void *, _KtStream *),
                             KtStatus (*decode)(void *, _KtStream *), void *(*allocate)(KtNat32),
                             void (*free)(void *)) noexcept;
  KtStatus (*object_set_func)(KtNat32 type, KtNat32 number, void *function) noexcept;
  KtStatus (*object_write)(KtNat32, void *, _KtStream *) noexcept;  // the surface-object writer and reader
  KtStatus (*object_read)(KtNat32, void *, _KtStream *) noexcept;
};

// The archive module's functions the element readers and writers use,
// fetched while it is up (null otherwise).
using KvSfArchive = KvKvaElementCalls;

// The connection settings the module's controls read and write.
struct KvSfConnectSettings {
  KtBoolean add_trim_boundary;
  KtBoolean consistency_mode;
  KtBoolean connected;
  KtDouble actual_tolerance;  // the tolerance at the start of the last connection
  KtDouble min_length;
  KtDouble tolerance;
  KtDouble tolerance_squared;
  KtDouble half_tolerance_squared;
  KtBitfield quality;
  KtBoolean multi_link;
  void *reorientate;  // the reorientate function of connection (call-back 0xE0002)
};

// The parameter box of the surface family when none is given.
inline constexpr KtDouble kKvSfDefaultBox[4] = {-1e20, 1e20, -1e20, 1e20};

struct KvSfConnect;  // the connect component (connect/connect_private.h)

constexpr KtNat32 kKvSfEntityKinds = 7;  // 1, 2, 4, 8, 0x8001, 0x8002, 0x8004

struct KvSfLoopIndexes;  // trims/point_in_loops.cpp
struct KtSurfVars {
  KvSfConnectSettings connect;
  KvSfFetched fetched;
  KvSfArchive archive;
  KtNat32 archive_declared;
  // topology entities (the reading state is the reading thread's)
  KvSfEntityMake entity_makers[kKvSfEntityKinds];
  // surface classes
  KtFreeList class_list, instance_list;
  KtSurfaceOps *ops;  // the evaluated-surface operation table, the module's copy
  KtSurfaceClass *classes;
  // surface curves
  KtFreeList curve_class_list, curve_list;
  KtCurveClass *curve_ops;  // the surface-curve operation table, the module's copy
  KtSurfaceCurveClass *curve_classes;
  // pieces of surfaces cut at discontinuities, and the curves on them
  KtFreeList disc_surface_list, disc_curve_list;
  KtSurfaceOps *disc_surface_ops;
  KtCurveClass *disc_curve_ops;
  KtNat32 topology_initialised;
  // the boundary graph
  KtFreeList face_list, prim_face_list;
  KtFreeList face_edge_list, prim_face_edge_list, edge_topology_list, face_loop_list, prim_face_loop_list;
  KtFreeList edge_list, vertex_list;
  KtNat32 vertices_live;  // made and not yet destroyed
  KtNat32 vertex_object_declared;  // the stream's vertex type, until the stream goes
  // trimming polylines: curve segments, their records, intersection records, loop intersection records
  KtFreeList seg_list, seg_record_list, intersection_list;
  KvSfLoopIndexes *loop_indexes;  // every loop's kept crossing index, for terminate
  KtDouble segment_box[4];  // the box of the last Begin, kept
  KtNat32 stubs_registered;
  KtNat32 *global_status;  // the engine's status word, refreshed at update
  KtNat32 expand_initialised;
  // list faceting: 1 while a list is faceted, and the facet function it uses (read by the workers)
  KtNat32 list_busy;
  KtStatus (*list_facet)(KtPrim, KtContents);
  KvSfConnect *connect_state;  // null until the connect component starts
};

// The record; null while the module is not initialised.
KI_API KtSurfVars *kv_sf_vars() noexcept;
// The archive functions while the archive module is up, else null.
inline const KvSfArchive *kv_sf_archive() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v && v->archive.declare ? &v->archive : nullptr;
}
// Stores a Ki function's final status in the global status word; returns it.
KtStatus kv_surf_set_status(KtStatus status) noexcept;

// Facets every surface of the ring (given by its last node) on the farm's
// workers with facet; the OR of the statuses, 2 without the farm.
KI_API KtStatus KvSurfaceFacetPrimitiveList(KtPrimRef list, KtStatus (*facet)(KtPrim, KtContents)) noexcept;

// The expansion's steps: fetches the faceter's create and detach functions
// and the status word (2 without it) at every module update.
KtStatus KvInitialiseSurfaceExpand() noexcept;
// List faceting keeps nothing between lists: both steps answer 0.
KtStatus KvInitialiseSurfThread() noexcept;
KtStatus KvTerminateSurfThread() noexcept;
KtStatus KvUpdateSurfaceExpand() noexcept;
KtStatus KvTerminateSurfaceExpand() noexcept;

// Component steps of the frame (each 0 or a failure status).
KtStatus KvInitialiseSurfVars() noexcept;
KtStatus KvTerminateSurfVars() noexcept;
KtStatus KvPurgeSurfVars() noexcept;
KtStatus kv_sf_entity_initialise() noexcept;
KtStatus kv_sf_entity_update() noexcept;
KtStatus kv_sf_entity_purge() noexcept;
KtStatus kv_sf_entity_terminate() noexcept;
KtStatus KvInitialiseEvalSurfaces() noexcept;
KtStatus KvTerminateEvalSurfaces() noexcept;
KtStatus KvInitialiseSurfaceProperties() noexcept;
KtStatus KvTerminateSurfaceProperties() noexcept;
KtStatus KvInitialiseSContProperties() noexcept;
KtStatus KvTerminateSContProperties() noexcept;
KtStatus KvInitialiseTopology() noexcept;
KtStatus KvTerminateTopology() noexcept;
KtStatus KvPurgeTopology() noexcept;

// The module's functions, one row each (function_list.inc), and their bytecode binding.
std::span<const struct KvFunctionRow> kv_sf_functions() noexcept;
KtStatus kv_sf_register_vm_stubs() noexcept;

// ---- surface primitives ----

// What evaluation needs of a surface primitive: its class, data and
// parameter box; 0x40000012 for no surface, no class or an empty range.
KI_API KtStatus KvQuerySurfacePrimitive(KtPrim primitive, KtSurfaceClass **surface_class, void **data,
                                 KtDouble box[4]) noexcept;
// The value of a primitive property inside the primitive's record, or null.
template <class T>
T *kv_sf_prim_value(KtPrim primitive, KtNat32 id) noexcept {
  KtData cell{};
  if (!primitive || KI_FAILED(KiPrimitiveGetProperty(primitive, id, &cell))) return nullptr;
  return static_cast<T *>(cell.value.ptr);
}
// The most discontinuities a surface keeps in a direction (the faceter holds counts in 16 bits).
KtNat32 kv_sf_max_discs() noexcept;
// Every reader's one way to give a surface its discontinuities: adopts
// values (count of them, from KiAllocate) into the count and array
// properties, or refuses with status 2 and adopts nothing (count past the
// limit, a null array, a value that is not finite). The caller keeps a
// refused array.
KI_API KtStatus kv_sf_adopt_discs(KtPrim primitive, KtNat32 count_id, KtNat32 array_id, KtNat32 count,
                           KtDouble *values) noexcept;
// count doubles to and from a legacy stream; reading refuses a count past
// the limit and a value that is not finite with status 2, keeping nothing
// (*out null), else *out is a KiAllocate array the caller adopts.
KtStatus kv_sf_write_doubles(void *stream, KtNat32 count, const KtDouble *values) noexcept;
KtStatus kv_sf_read_doubles(void *stream, KtNat32 count, KtDouble **out) noexcept;
// A "KtDoubleArray" cell's values copied for adoption: status 2 and
// nothing for another type, a count past the limit or a value that is not
// finite; else *out (KiAllocate, null for none) is the caller's.
KtStatus kv_sf_copy_disc_cell(const KtData *value, KtNat32 *count, KtDouble **out) noexcept;
// The debug call-backs of the class (277), data (278) and flags (279).
KI_API KtStatus kv_sf_debug_class(KtPrim primitive, void *record) noexcept;
KI_API KtStatus kv_sf_debug_data(KtPrim primitive, void *record) noexcept;
KI_API KtStatus kv_sf_debug_flags(KtPrim primitive, void *record) noexcept;
// Destroys the facets of the primitive through the faceter; 0 without one.
KtStatus KvDestroyFacets(void *face, KtPrim primitive) noexcept;
// Array reports as debug diagnostics (messages 405-408).
KI_API void KvDebugDoubleArray(const char *label, KtNat32 count, const KtDouble *values) noexcept;
KI_API void KvDebugFloatArray(const char *label, KtNat32 count, const KtFloat *values) noexcept;
KI_API void KvDebugDoublePointArray(const char *label, KtNat32 count, const KtDouble (*points)[3]) noexcept;

// Declares "SfEntity" (at the first update that finds the archive module).
KtStatus kv_sf_init_entity_kva_interp() noexcept;
// The boundary graph's elements (topology_archive.cpp), declared at the same update.
KtStatus kv_sf_init_edge_kva_interp() noexcept;
KtStatus kv_sf_init_face_kva_interp() noexcept;
KtStatus kv_sf_init_fedge_kva_interp() noexcept;
KtStatus kv_sf_init_floop_kva_interp() noexcept;
KtStatus kv_sf_init_vert_kva_interp() noexcept;
// Declares "SurfClass" (at the first update that finds the archive module).
KtStatus kv_sf_init_props_kva_interp() noexcept;
// The archive forms of the surface properties, installed with them.
KtStatus kv_sf_class_kva_write(KtPrim primitive, void *writer, void *context) noexcept;
KtStatus kv_sf_class_kva_read(KtPrim primitive, KtData *value) noexcept;
// Whether a class's data named again by reference in an archive come bare
// (no use of their own): the archive's own value elements (tags below
// 0x10000) hand references out so; a record's element (a patch's, an
// analytic record's) hands out a use.
inline bool kv_sf_class_data_named_bare(const KtSurfaceClass *c) noexcept {
  return c && c->tag >= 0 && c->tag < KtInt32(1u << 16);
}
KtStatus kv_sf_no_prop_kva_write(KtPrim primitive, void *writer, void *context) noexcept;
KtStatus kv_sf_no_prop_kva_read(KtPrim primitive, KtData *value) noexcept;
// Property 273's archive forms: the face as an "SfEntity" reference.
KtStatus kv_sf_face_kva_write(KtPrim primitive, void *writer, void *context) noexcept;
KtStatus kv_sf_face_kva_read(KtPrim primitive, KtData *value) noexcept;
template <KtNat32 count_id, KtNat32 array_id>
KtStatus kv_sf_discs_kva_write(KtPrim primitive, void *writer, void *context) noexcept;
template <KtNat32 count_id, KtNat32 array_id>
KtStatus kv_sf_discs_kva_read(KtPrim primitive, KtData *value) noexcept;

// ---- orientation ----

// The sign of a surface's normals: call-back normals flip on Reversed
// only, normals made from derivatives on Reversed xor Left-Handed.
inline KtDouble kv_sf_normal_sign(KtNat32 flags, bool from_derivatives) noexcept {
  bool flip = (flags & KI_SURF_FLAG_REVERSED) != 0;
  if (from_derivatives) flip ^= (flags & KI_SURF_FLAG_LEFT_HANDED) != 0;
  return flip ? -1.0 : 1.0;
}

#include "geometry/surfaces/curves/curve_records.h"
#include "geometry/surfaces/topology/topology_records.h"
#include "geometry/surfaces/trims/trim_records.h"

#endif
