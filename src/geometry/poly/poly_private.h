/*
** The polygons module's private state: the variables record, the loop
** record of polygons with holes, and the operations its parts share. C++
** only; included by the files of src/geometry/poly/ alone.
**
** The record is process-wide, made at initialise and freed at terminate.
** The creators keep their state in locals; the contents cache is refilled
** under its own lock, and the loop free list has its own lock.
*/
#ifndef KV_PI_POLY_PRIVATE_H
#define KV_PI_POLY_PRIVATE_H

#include <mutex>
#include <span>
#include <thread>

#include "ki/containers.h"

#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/status.h"
#include "ki/types.h"

// One loop of a polygon with holes: its corner ring, its extent in the
// coordinate plane it projects onto, and the next loop (a circular list).
struct KtPolyLoop {
  KtVref start;  // after initialising: the corner of smallest u, then v
  KtFloat u_min, u_max, v_min, v_max;
  KtPolyLoop *next;
  KtNat32 u_axis, v_axis;  // 0, 1 or 2 for x, y or z
  KtNat32 orientation;     // 1 when the normal points along the positive dropped axis
  KtPrim primitive;        // owner of the references
};

// 0x40000002: what the loops and the first creator start report as failure.
constexpr KtStatus kKvPiErrorFail = KI_SEVERITY_ERROR | KI_STATUS_FAIL;
// The builder's call made out of its sequence: nothing changes.
constexpr KtStatus kKvPiOutOfSequence = KI_SEVERITY_WARNING;
// A loop call in a strip or triangles mode, which has no loops.
constexpr KtStatus kKvPiNoLoops = KI_SEVERITY_WARNING | 0x10u;

// The polygonal builder: one per process, one primitive at a time.
struct kv_pi_builder {
  KtHashTable keys;       // caller's key -> vertex
  KtNat32 key_buckets;    // what the table was made with; it grows with its keys
  KtNat32 key_count;
  KtNat32 key_stored;
  KtNat32 state;          // 0 idle, 1 open, 2 in a polygon, 3 in a further loop, 7 edges, 8 edges ended
  KtNat32 layout;         // 0x4 once decided, 0x2 when vertices carry normals
  KtPrim primitive;
  KtNat32 errors;
  KtNat32 mode;
  KtVref ring;            // the current corner ring (its last corner)
  KtPolyLoop *loops;      // finished loops of the current polygon, by the first
  KtNat32 corners;
  KtPoly first_polygon;
  KtVert first_vertex, last_vertex;
  KtVert strip[3];
  KtNat32 parity;
  KtFloat normal[3];      // the polygon's normal so far, handed to its loops
  KtNat32 holes_merged;
  KtNat32 section;        // inside the add-vertices section
  KtStatus (*add_corner)(kv_pi_builder &, KtVert) noexcept;
  KtInt32 world;          // offset of "world" in the current vertex layout
  KtNat32 *ids;           // the declared vertex property ids
  KtNat32 id_count;
  std::thread::id owner;  // the thread building, checked in debug builds
};

struct kv_pi_vars {
  // the contents cache: the default last seen, then the polygon, mesh,
  // poly-line and poly-line-set layouts derived from it
  KtContents cache[5];
  std::mutex cache_lock;
  KtFloat tolerance;
  KtNat32 checks, options;
  KtFreeList loops;
  kv_pi_builder builder;
  KtNat32 stubs_registered;  // set once one registration of every binding succeeded
};

// The module record; null while the module is not initialised.
kv_pi_vars *kv_pi_module() noexcept;
// The module's functions, one row each (frame/function_list.inc).
std::span<const struct KvFunctionRow> kv_pi_functions() noexcept;
// Binds the functions to the bytecode machine unless a pass has succeeded:
// 0 without a machine, else the OR of the registrations.
KtStatus kv_pi_register_vm_stubs() noexcept;
// The free list of loop records; null while the module is not initialised.
inline KtFreeList kv_pi_lv_loop_flist() noexcept { return kv_pi_module() ? kv_pi_module()->loops : nullptr; }

KtContents kv_pi_find_contents(bool closed, bool multi, KtNat32 count, const KtNat32 *ids) noexcept;
KtPrim kv_pi_create_polygon(KtContents contents, KtNat32 kind, KtNat32 vertex_count, KtNat32 count,
                            const KtNat32 *ids, const KtData *values) noexcept;
KtPrim kv_pi_create_mesh(KtContents contents, KtNat32 kind, KtNat32 polygon_count, const KtNat32 *loops,
                         const KtNat32 *corners, const KtNat32 *indices, KtNat32 count, const KtNat32 *ids,
                         const KtData *values) noexcept;
KtStatus kv_pi_builder_start(kv_pi_vars *v) noexcept;
KtStatus kv_pi_builder_stop(kv_pi_vars *v) noexcept;

// ---- what the creators and the builder share ----
inline KtData kv_pi_pointer_cell(void *p) noexcept {
  KtData c{};
  c.type = KI_TYPE_GENERIC_PTR;
  c.value.ptr = p;
  return c;
}
inline const KtFloat *kv_pi_world_of(KtInt32 offset, KtVert v) noexcept {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const unsigned char *>(v) + offset);
}
// Appends record to the primitive's ring of its kind (first and last
// records given), which stays closed: the primitive's head is the first.
template <class Record, class Set>
void kv_pi_ring_append(KtPrim p, Set set, KtNat32 next, KtNat32 head_id, Record record, Record &first,
                       Record &last) noexcept {
  Record head = first ? first : record;
  KtData to_head = kv_pi_pointer_cell(&head);
  set(p, record, next, &to_head);
  if (last) {
    KtData to_record = kv_pi_pointer_cell(&record);
    set(p, last, next, &to_record);
  } else {
    KiPrimitiveSetProperty(p, head_id, &to_head);
  }
  if (!first) first = record;
  last = record;
}
// Diagnostic KI_POLY_MSG_NO_MEMORY naming the public function.
void kv_pi_no_memory(const char *function) noexcept;
// The ring becomes the polygon's corners, its corner count refreshed.
void kv_pi_set_corners(KtPrim p, KtPoly poly, KtVref ring) noexcept;
// Whether the polygon's plane could be computed (and stored where kept).
bool kv_pi_plane_found(KtPrim p, KtPoly poly) noexcept;
// Counts and bounds refreshed, and the polygons' measures where asked.
void kv_pi_recount(KtPrim p, bool polygon_measures) noexcept;
// Whether two positions are one corner under the module's tolerance.
bool kv_pi_coincide(const KtFloat a[3], const KtFloat b[3]) noexcept;

// ---- loops with holes ----
KtPolyLoop *kv_pi_loop_allocate(KtPrim primitive, KtVref ring) noexcept;
KtStatus kv_pi_loop_initialise(KtPolyLoop *loop, KtInt32 world_offset, KtFloat normal[3]) noexcept;
KtStatus kv_pi_loops_merge(KtPolyLoop **list, KtInt32 world_offset) noexcept;
KtStatus kv_pi_loop_deallocate(KtPolyLoop *loop) noexcept;

#endif
