// C++ only. The ray-trace core's private records: the per-thread context,
// the polygon entries and primitive records of a thread's octree, its
// nodes, and the calls between the module frame (raycore_module.cpp), the
// geometry seam (expand.cpp), the octree (octree/), the caster (cast/) and
// the accelerator that answers the caster's queries in the octree's place
// (accel/).
//
// Everything here belongs to one thread's context but for the shared
// geometry record, which every copy points at and lock 1 guards, and the
// frame thread's octree, which its workers' copies borrow during a frame
// (KvRtTree says how they share it). The module's own record, and a
// worker's copy parked between frames, may keep its octree from one
// render to the next (octree/kept.cpp). Included by the ray-trace core's
// own files only.
#ifndef VELUM_RAYCORE_PRIVATE_H
#define VELUM_RAYCORE_PRIVATE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ki/api.h"
#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/status.h"
#include "ki/ray_core.h"
#include "ki/thread.h"
#include "ki/transform.h"

// Diagnostic numbers of module 136.
constexpr KtInt32 KV_RT_MSG_OUT_OF_MEMORY_REBUILD = 531;  // severity 0x10000000, the budget
constexpr KtInt32 KV_RT_MSG_NO_MULTI_THREAD = 826;
constexpr KtInt32 KV_RT_MSG_BUILD_BUDGET = 849;
constexpr KtInt32 KV_RT_MSG_OUT_OF_MEMORY = 850;
constexpr KtInt32 KV_RT_MSG_NOT_EXPANDED = 914;
constexpr KtInt32 KV_RT_MSG_MESH_WITHOUT_PLANES = 1400;
constexpr KtInt32 KV_RT_MSG_DEPTH_CLAMPED = 1401;  // the octree depth asked exceeds the deepest grid

// Deepest grid: 2^15 cells per axis, as far as the 15-bit entry fractions
// of the traversal resolve (and the voxel coordinates stay in int32).
constexpr KtNat32 KV_RT_MAX_DEPTH = 15;

constexpr KtNat32 KV_RT_PAGE_ENTRIES = 32768;
constexpr KtNat32 KV_RT_PAGE_TABLE = 16384;
constexpr KtNat32 KV_RT_MAX_ENTRIES = 0x1FFFFFFF;
constexpr KtNat32 KV_RT_PASSED = 256;  // entries a query passes over before their stamps are written

struct KtRayTracePrimRecord;

// The plane and, for a triangle, the corners are copied in when the entry
// is made, so a test reads one record instead of walking the polygon's
// corner ring through the layout (the same floats: results are the same).
// The entry's stamp (of the last ray of a thread that tested it) is not
// in the record: each thread keeps its stamps in dense pages of its own,
// so a visit that only stamps touches 4 bytes, not 80.
struct KtRayTracePolyEntry {
  KtPoly polygon;
  KtPrim primitive;  // the base primitive owning it
  KtRayTracePrimRecord *record;
  KtFloat plane[4];
  KtFloat corner[3][3];  // a triangle's corners in ring order; a larger polygon's box (low, high) in the first two
};
static_assert(offsetof(KtRayTracePolyEntry, corner) + sizeof(KtFloat[10]) <= sizeof(KtRayTracePolyEntry),
              "the last corner can be read as four floats");

// Whether n bounds are all finite: the grid converts them to integers.
inline bool kv_rt_finite(const KtFloat *v, int n) noexcept {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// What the caster's pre-test and the octree's box tests read of an entry:
// its corners' box (for a larger polygon also the points of its plane over
// its corners: the plane may miss a warped polygon's corners; the whole
// space for a bound not finite), the box's largest |coordinate| (0 for the
// whole space) and the entry's index.
struct KvRtBox {
  KtFloat low[3], high[3];
  KtFloat scale;
  KtNat32 index;
};

// A node is a leaf or an interior node; both start with the marker word.
struct KvRtNode;

struct KvRtInterior {
  KtInt32 marker;      // -1
  KvRtNode *child[8];  // by octant: bit 0 x, bit 1 y, bit 2 z set = upper half
};

struct KtRayTracePrimRecord {
  KtPrim primitive;
  void *tag;
  KtFloat bounds[6];  // x min, x max, y min, y max, z min, z max
  KtFloat diagonal;
  KvRtInterior *home;     // null: the root
  KtInt32 home_voxel[4];  // X, Y, Z, size
  KtInt32 state;          // >= 0 pending (the octant flags of the home voxel), -1 expanded or given up
  // What a kept octree is checked against at the next render: the
  // primitive's flags, contents and whether its bounds were usable at the
  // build, and the print of the polygons its expansion entered (0: none).
  KtNat32 flags;
  KtInt32 bounded;
  KtContents contents;
  uint64_t print;
  KtInt32 stale;  // found changed by the check of a kept accelerator scene: its part is built again
};
// The record's bounds and diagonal from its primitive; false (and the
// record unbounded) when its world box is not finite.
bool kv_rt_record_bounds(KtRayTracePrimRecord *r) noexcept;

struct KvRtPending {
  KtRayTracePrimRecord *record;
  KvRtPending *next;
};

struct KvRtLeaf {
  KtInt32 marker;   // 0, or the leaf's claim while a thread splits or copies it (tree_locks.h)
  KtInt32 count;    // of indices
  KtInt32 pending;  // pending nodes; negative when each strictly contains the leaf's box
  KtInt32 copied;   // boxes copied after the record (a heap block then); current while it equals count
  KtNat32 *indices;
  KvRtPending *head;
};
static_assert(sizeof(KvRtLeaf) == 32, "a leaf record is half a cache line");

// A final leaf's copies of its entries' boxes, in the leaf's order after
// its record, so a leaf is one block a ray reads through (64-aligned: the
// record and the frame fill a line, each group of four another): the boxes
// are quantized in the leaf's frame, rounded outwards, 16 bits a bound.
struct KvRtLeafFrame {
  KtFloat center[3];  // of the frame; a bound is center + q step
  KtFloat step;
  KtFloat scale;      // at least every |coordinate| the boxes reach
  KtFloat unused;
  void *block;        // the heap block holding the record
};
static_assert(sizeof(KvRtLeaf) + sizeof(KvRtLeafFrame) == 64, "a copied leaf's record and frame are one line");
// Four boxes, a lane each; a lane whose low bound exceeds its high on x is
// the whole space (a larger polygon, a corner not finite), and lanes past
// the leaf's count repeat the group's first index.
struct KvRtLeafGroup {
  KtInt16 low[3][4], high[3][4];
  KtNat32 index[4];
};
static_assert(sizeof(KvRtLeafGroup) == 64, "a group is one cache line");
inline KtNat32 kv_rt_group_count(KtNat32 boxes) noexcept { return (boxes + 3) / 4; }
inline size_t kv_rt_copy_bytes(KtNat32 boxes) noexcept {
  return sizeof(KvRtLeafFrame) + kv_rt_group_count(boxes) * sizeof(KvRtLeafGroup);
}
inline const KvRtLeafFrame *kv_rt_leaf_frame(const KvRtLeaf *leaf) noexcept {
  return reinterpret_cast<const KvRtLeafFrame *>(leaf + 1);
}
inline const KvRtLeafGroup *kv_rt_leaf_groups(const KvRtLeaf *leaf) noexcept {
  return reinterpret_cast<const KvRtLeafGroup *>(kv_rt_leaf_frame(leaf) + 1);
}

// A child slot or a leaf's pending head, as a borrowed tree's readers
// and its writer (under the tree's lock) pass them: published by release,
// read by acquire, so what a node holds is written before it is reached.
template <class T>
inline T *kv_rt_load(T *const &p) noexcept {
  return std::atomic_ref<T *>(const_cast<T *&>(p)).load(std::memory_order_acquire);
}
template <class T>
inline void kv_rt_publish(T *&p, T *value) noexcept {
  std::atomic_ref<T *>(p).store(value, std::memory_order_release);
}
// A leaf's marker doubles as its claim (tree_locks.h): never negative.
inline KtInt32 kv_rt_marker(const KvRtNode *n) noexcept {
  return std::atomic_ref<KtInt32>(*const_cast<KtInt32 *>(reinterpret_cast<const KtInt32 *>(n))).load(std::memory_order_relaxed);
}
inline KvRtNode *kv_rt_node(void *n) noexcept { return static_cast<KvRtNode *>(n); }
inline KvRtLeaf *kv_rt_leaf(KvRtNode *n) noexcept { return reinterpret_cast<KvRtLeaf *>(n); }
inline KvRtInterior *kv_rt_interior(KvRtNode *n) noexcept { return reinterpret_cast<KvRtInterior *>(n); }

// Budget charges: the bytes of the real records.
constexpr size_t KV_RT_CHARGE_INTERIOR = sizeof(KvRtInterior);
constexpr size_t KV_RT_CHARGE_LEAF = sizeof(KvRtLeaf);
constexpr size_t KV_RT_CHARGE_PENDING = sizeof(KvRtPending);
constexpr size_t KV_RT_CHARGE_INDEX = sizeof(KtNat32);

// A growable index array (backdrop list, temporary arrays of expansions).
struct KvRtIndices {
  KtNat32 *data = nullptr;
  KtNat32 count = 0, capacity = 0;
};

struct KvRtTree;
struct KvRtTreeLocks;
struct KvRtAccel;  // a tree's accelerator scene (accel/accel.cpp)

// Blocks a borrowed tree retired, freed at its release; bit 0 of a block
// set: a leaf record of the tree's free list. Each thread retires into a
// list of its own and hands it to the tree when it gives the tree back.
struct KvRtRetired {
  KvRtRetired *next;
  KtNat32 count, capacity;
  void *block[1];  // capacity of them
};

// The pieces every thread's context shares: the geometry expansion made on
// the main thread and the expansions worker threads hand back (lock 1).
struct KvRtSharedGeometry {
  KtInt32 expanded;
  KtPrimRef render_list;
  KtPrimRef handed_back;
  KvRtTree *frame_tree;  // the frame thread's octree, lent to the frame's workers while its render lasts
  void *device;          // the accelerator's device (lock 1), made again when a build's threads differ
  KtNat32 device_threads;  // the threads it was made with
};

// An octree and its entries. A context refines its own; the workers of a
// farmed frame borrow the frame thread's instead (users counts them), so
// that one refinement serves the frame. Changes take the tree's locks: an
// expansion (which appends to many leaves and writes the records) has the
// tree's lock alone; a split or a box copy shares it and claims its leaf,
// so that threads split different leaves at once and the same leaf once
// (a thread meeting a claimed leaf waits on that leaf); charges are atomic
// words (the budget grows under a short lock), each thread retires into a
// list of its own and the free lists lock once the tree is lent. Threads
// waiting run chunks of the large changes under way, and sleep between
// them (tree_locks.h). A change is
// published by a release store of a child slot or a leaf's pending head;
// nodes a thread may still be reading are retired (freed at release,
// their charges given back at once); readers go lock-free through leaves
// nothing changes any more (kv_rt_leaf_settled). Entry stamps are each
// thread's own (the context's).
struct KvRtTree {
  KtRayTracePolyEntry **pages;            // KV_RT_PAGE_TABLE page pointers
  KtNat32 entry_count, entry_capacity, page_count;  // entry_count: atomic_ref once borrowed
  KtRayTracePrimRecord *records;
  KtNat32 record_count;
  KtFreeList interiors, leaves, pendings;
  KvRtLeaf empty_leaf;                    // stands for every empty child
  KvRtNode *root;                         // null: no octree
  KtNat32 depth_used, grid;               // n and N = 1 << n
  KtDouble lower[3], upper[3], inv_size[3];
  KtFloat *split[3];                      // N + 1 cell boundaries per axis
  KvRtIndices backdrop;
  // What shaped it: the controls 0x880001-3 and the scene bounds at its
  // build. keepable is cleared by whatever a later render could not take
  // over (an expansion given up for a passing reason).
  KtInt32 keepable;
  KtNat32 built_controls[3];
  KtInt32 built_scene_known;
  KtFloat built_scene[6];
  KvRtTreeLocks *locks;
  KvRtAccel *accel;                       // the accelerator's scene over every entry; null: the octree answers
  KtInt32 concurrent;                     // borrowed since its build: retire, never free in place (changed alone)
  // What the borrowers write, away from the lines every walk reads.
  char apart[64];
  size_t memory, budget;                  // bookkeeping bytes and their budget, saturating (atomic_ref once borrowed)
  size_t copies;                          // of memory: the leaves' box copies
  KtInt32 users;                          // borrowing contexts (atomic_ref)
  KvRtRetired *retired;                   // lists handed over by the threads that gave the tree back
  char after[64];
};

struct KtRayTraceContext;
typedef KtInt32 (*KvRtRejectFunc)(const struct KtTraceRay *ray, KtPrim primitive, KtPoly polygon,
                                  KtDouble denominator);

struct KtRayTraceContext {
  // ---- settings and per-query state: copied into a thread's copy ----
  KtInt32 process;
  KtInt32 initialised;                    // owned: cleared in a copy
  KtInt32 depth[KI_RAY_CORE_KIND_COUNT];
  KtInt32 max_depth[KI_RAY_CORE_KIND_COUNT];
  KtFloat threshold[KI_RAY_CORE_KIND_COUNT];
  KtFloat weight;
  KtInt32 enabled;                        // control 0x880004
  KtInt32 mode;
  KtFloat hit_point[3];
  KtInt32 cleared_word;
  KtNat32 hit_index;
  KtPoly hit_polygon;                     // of the entry hit_index names, when not 0 (read without its entry)
  KtPrim hit_primitive;
  KtInt32 kind;
  KtDouble hit_distance;
  KtDouble epsilon;                       // control 0x880009
  KtDouble hit_denominator;
  KtDouble interior_tolerance;            // control 0x880005
  KtDouble self_hit_cosine;               // control 0x88000B
  KtFloat self_hit_factor;
  KtFloat shade_self_hit_factor;          // control 0x88000A
  KtNat32 depth_control, leaf_limit, budget_control;  // 0x880001-3
  KtNat32 first_check_rows, check_rows;   // 0x880006-7
  KtStatus sticky;                        // control 0x880008
  KtInt32 stored_flag;                    // 0x88000C
  KtInt32 pools_on;                       // 0x88000F
  KtNat32 pool_block;                     // 0x880010
  KtInt32 visibility_filter;              // 0x880011
  KtInt32 limit_background;               // 0x880012
  KtInt32 keep_octree;                    // 0x880013: the main record keeps its octree between renders
  KtInt32 octree_queries;                 // 0x880014: queries walk the lazy octree, not the accelerator
  KtInt32 lanes;                          // of the leaves' pre-test: 8, 4 or 1 (kv_rt_lanes, at Initialise)
  KvRtRejectFunc alternative_filter;
  KtDouble eye_distance;                  // remaining eye-ray distance of a begun render
  KtInt32 render_begun;
  KtInt32 faceter_saved, faceter_refine;  // control 0xD0002 saved at Initialise
  KtShader foreground, background, background_plain;
  KtInt32 main;                           // the module's own record, not a thread copy
  KtInt32 registered;                     // bytecode adapters registered
  void *limit_call_back;                  // the standard renderer's ray ambient colour, read at Initialise

  // ---- the octree: owned by each thread, never copied ----
  KvRtTree own;                           // the context's own octree
  KvRtTree *tree;                         // own, or the frame thread's while borrowed
  KtContents contents;                    // the ray-trace contents (shared, interned)
  KtContents layout_contents;             // layout cache: contents and offsets
  KtInt32 off_vrefs, off_plane, off_vrefsclip, off_world, off_screen, off_next;
  KtNat32 rows;                           // row counter of the preview and shadow executors
  uint64_t refinements;                   // since the last Terminate (kv_rt_count_refinement)
  KtNat32 *scratch;                       // leaf split buffer
  KtNat32 scratch_capacity;
  KvRtRetired *retired;                   // what this thread retired of its borrowed (or lent) tree
  // The thread's stamps of the entries, a page of KV_RT_PAGE_ENTRIES each
  // (zero when made), covering entry numbers below 32768 stamp_pages.
  KtNat32 **stamps;
  KtNat32 stamp_pages;
  KtNat32 stamp;
  // Entries the pre-test passed over in the query of stamp passed_stamp,
  // not stamped yet: only a shadow-next query taking that stamp again
  // could tell, and it stamps them first (cast.cpp).
  KtNat32 passed[KV_RT_PASSED];
  KtNat32 passed_count, passed_stamp;
  KtPrimRef one_element;                  // the context's one-element reference list
  KtPrimRef expansions;                   // expansions to contract at Terminate
  KtStatus memory_failure;
  // The octree kept since the last render (the module's record, or a
  // worker's copy parked between frames; not initialised meanwhile).
  KtInt32 kept;
  KtInt32 drop_kept;                      // asked back while a build held lock 3 (atomic_ref)

  // The module's record: copies parked with their kept octrees since
  // their frame ended, for the next frame's workers (lock 2); a parked
  // copy: the next one.
  KtRayTraceContext *parked;
  KtInt32 kept_current;                   // a copy's kept octree checked before lock 3
  KtInt32 own_purge;                      // the module's record: in Terminate's own KiSystemPurge

  // ---- shared by every thread's copy ----
  KtStatus *global_status;                // the process-wide word, ORed by fetch_or only
  KtLock locks[3];                        // 1 shared record, 2 memory handler, 3 Initialise
  void *once;
  KvRtSharedGeometry *shared;
};

// Four floats, one a lane (the compiler's vector type: SSE on x86-64).
typedef KtFloat KvRtLanes __attribute__((vector_size(16)));
typedef KtInt32 KvRtLaneBits __attribute__((vector_size(16)));
// Bit k set when lane k of a comparison holds, of the lanes in keep.
inline unsigned kv_rt_lane_mask(KvRtLaneBits m, unsigned keep) noexcept {
#if defined(__SSE__)
  return unsigned(__builtin_ia32_movmskps(reinterpret_cast<KvRtLanes>(m))) & keep;
#else
  return ((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8)) & keep;
#endif
}

// The query of one ray (the traversal's working record).
struct KtTraceRay {
  KtFloat origin[3];
  KtFloat direction[3];
  KtDouble nearest, farthest;
  KtPrim skip_primitive;
  KtPoly skip_polygon;
  KvRtRejectFunc reject;
  KtRayTraceContext *context;
  KtNat32 stamp;
  int64_t D[3];
  int64_t exit[3];
  KtInt32 flags;
  KtDouble reach;  // kv_rt_reach of the context's tolerance, once a query
  // The leaves' four-lane pre-test (cast.cpp), set up once a query: the
  // origin, the inverse direction, the reach and the t bounds in every lane.
  bool pretest;
  KvRtLanes pre_origin[3], pre_inverse[3], pre_reach, pre_lowest, pre_far;
  KvRtLanes pre_origin_xyz, pre_inverse_xyz;  // the same, x, y and z in one
};

// The SMART cursor, one per level on the stack; 64-bit so that doubling
// per level cannot overflow.
struct KtSmartCursor {
  KvRtNode **slot;
  int64_t X, Y, Z, size, e, a, b, c, p, q, r;
};

// ---- the module frame ----
KtRayTraceContext *kv_rt_context() noexcept;
void kv_rt_status_or(KtRayTraceContext *c, KtStatus bits) noexcept;  // the global word, by fetch_or
KtStatus kv_rt_global_status(const KtRayTraceContext *c) noexcept;
void kv_rt_lock(KtRayTraceContext *c, int which, KtStatus *status) noexcept;
void kv_rt_unlock(KtRayTraceContext *c, int which, KtStatus *status) noexcept;
KtStatus kv_rt_terminate_context(KtRayTraceContext *c) noexcept;
void kv_rt_diagnostic_budget(KtStatus severity, KtInt32 number, const KtRayTraceContext *c) noexcept;

// ---- the geometry seam ----
KtStatus kv_rt_expand_prim_geom(KtPrim primitive, KtPrimRef *out, KtRayTraceContext *c) noexcept;
void kv_rt_expansion_free(KtPrimRef list, KtRayTraceContext *c) noexcept;
KtStatus kv_rt_reset_primitive(KtPrim primitive, KtStatus *collected) noexcept;
// Resets every primitive's material and texture space of a render list, once a frame before workers trace.
KtStatus kv_rt_reset_render_list(KtPrimRef list) noexcept;
bool kv_rt_layout(KtRayTraceContext *c, KtPrim primitive) noexcept;  // refreshes the layout cache

// ---- the octree ----
KtStatus kv_rt_create_octtree(KtRayTraceContext *c) noexcept;
// Whether the kept octree still answers for the render list in the shared
// record: the same primitives in the same order, each with the flags,
// contents, bounds and (once expanded) polygons it was built from, the
// same scene bounds and octree controls.
bool kv_rt_kept_octree_current(KtRayTraceContext *c) noexcept;
// Frees the module record's kept octree and every parked copy with its
// own (memory asked back); lock 3 guards the record's kept flag, lock 2
// the parked copies. Any thread.
void kv_rt_drop_kept_octree() noexcept;
// Gives a borrowed tree back: the context's own is its tree again.
void kv_rt_detach(KtRayTraceContext *c) noexcept;
// Borrows the frame thread's tree when the frame lends one (lock 1);
// false leaves the context's own. Its own kept octree is dropped then.
bool kv_rt_borrow_frame_tree(KtRayTraceContext *c) noexcept;
// Readies a tree for borrowers (its own lock): its changes retire and its
// free lists lock from now until its release.
bool kv_rt_lend(KvRtTree *t) noexcept;
// Detaches, then releases the context's own tree.
KtStatus kv_rt_release_octtree(KtRayTraceContext *c) noexcept;
void kv_rt_destroy_octtree(KtRayTraceContext *c) noexcept;  // release, split arrays, backdrop list
KtStatus kv_rt_octree_lists_create(KtRayTraceContext *c) noexcept;
void kv_rt_octree_lists_destroy(KtRayTraceContext *c) noexcept;
KtNat32 kv_rt_depth(KtRayTraceContext *c) noexcept;  // the control, clamped with a warning
bool kv_rt_charge(KtRayTraceContext *c, size_t bytes) noexcept;
void kv_rt_uncharge(KtRayTraceContext *c, size_t bytes) noexcept;
[[gnu::always_inline]] inline KtRayTracePolyEntry *kv_rt_entry(const KtRayTraceContext *c, KtNat32 index) noexcept {
  const KtNat32 n = index >> 3;
  return &c->tree->pages[n >> 15][n & 0x7FFF];
}
// A page (64-aligned): its entries and the address of the heap block holding it.
constexpr size_t KV_RT_PAGE_BYTES = KV_RT_PAGE_ENTRIES * sizeof(KtRayTracePolyEntry) + sizeof(void *);
// The thread's stamp of entry number n: its pages cover n (kv_rt_stamps_cover).
[[gnu::always_inline]] inline KtNat32 &kv_rt_stamp_of_number(const KtRayTraceContext *c, KtNat32 n) noexcept {
  return c->stamps[n >> 15][n & 0x7FFF];
}
[[gnu::always_inline]] inline KtNat32 &kv_rt_stamp(const KtRayTraceContext *c, KtNat32 index) noexcept {
  return kv_rt_stamp_of_number(c, index >> 3);
}
// Makes the thread's stamp pages cover every entry of its octree; false
// when out of memory. One load a leaf while nothing grows.
bool kv_rt_stamps_grow(KtRayTraceContext *c, KtNat32 entries) noexcept;
KtNat32 kv_rt_entry_count(const KvRtTree *t) noexcept;  // atomic
inline bool kv_rt_stamps_cover(KtRayTraceContext *c) noexcept {
  const KtNat32 entries = kv_rt_entry_count(c->tree);
  return entries <= c->stamp_pages * KV_RT_PAGE_ENTRIES || kv_rt_stamps_grow(c, entries);
}
void kv_rt_stamps_free(KtRayTraceContext *c) noexcept;
inline KvRtBox kv_rt_box(const KtRayTraceContext *c, KtNat32 index) noexcept {
  KvRtBox b{{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF}, {HUGE_VALF, HUGE_VALF, HUGE_VALF}, 0, index};
  const KtFloat (*q)[3] = kv_rt_entry(c, index)->corner;
  KtFloat low[3], high[3], scale = 0;
  if (index & 4) {  // a larger polygon's box, made with its entry
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(q[0][a]) || !std::isfinite(q[1][a])) return b;
      low[a] = q[0][a], high[a] = q[1][a];
      scale = std::max(scale, std::max(std::fabs(low[a]), std::fabs(high[a])));
    }
    return KvRtBox{{low[0], low[1], low[2]}, {high[0], high[1], high[2]}, scale, index};
  }
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(q[0][a]) || !std::isfinite(q[1][a]) || !std::isfinite(q[2][a])) return b;
    low[a] = std::min(q[0][a], std::min(q[1][a], q[2][a]));
    high[a] = std::max(q[0][a], std::max(q[1][a], q[2][a]));
    scale = std::max(scale, std::max(std::fabs(low[a]), std::fabs(high[a])));
  }
  return KvRtBox{{low[0], low[1], low[2]}, {high[0], high[1], high[2]}, scale, index};
}
// Asks for the lines holding an entry's plane and corners, a few entries
// ahead of a sweep: the entries of a leaf lie scattered over the pages, so
// a sweep that waits for each in turn spends its time on misses.
inline void kv_rt_prefetch_entry(const KtRayTraceContext *c, KtNat32 index) noexcept {
  const char *e = reinterpret_cast<const char *>(kv_rt_entry(c, index));
  __builtin_prefetch(e + offsetof(KtRayTracePolyEntry, plane));
  __builtin_prefetch(e + sizeof(KtRayTracePolyEntry) - 1);
}
constexpr KtNat32 KV_RT_PREFETCH_AHEAD = 8;
// Charges a copy that only speeds tests up: it takes room the budget has
// spare and never grows it (see kv_rt_charge).
bool kv_rt_charge_copy(KtRayTraceContext *c, size_t bytes) noexcept;
void kv_rt_uncharge_copy(KtRayTraceContext *c, size_t bytes) noexcept;
void rt_find_voxel_box(const KtRayTraceContext *c, const int64_t voxel[4], KtInt32 flags, KtFloat box[6]) noexcept;
bool rt_voxel_disjoint_bounding_box(const KtFloat a[6], const KtFloat b[6]) noexcept;
KvRtLeaf *rt_query_polygons_box(KvRtLeaf *leaf, const KtFloat box[6], KtRayTraceContext *c) noexcept;
// The voxel of a child by its octant in the frame of the flags.
inline void kv_rt_child_voxel(const int64_t parent[4], int octant_in_frame, int64_t out[4]) noexcept {
  const int64_t h = parent[3] >> 1;
  for (int a = 0; a < 3; ++a) out[a] = parent[a] - ((octant_in_frame >> a) & 1 ? h : 0);
  out[3] = h;
}
// The thread's scratch words, at least count; false when out of memory.
bool rt_update_poly_buffer_size(KtRayTraceContext *c, KtNat32 count) noexcept;
// Room for count more indices at the end of a leaf's array, charged (the
// leaf's count is the caller's to raise once they are written); null,
// uncharged, when out of memory or budget.
KtNat32 *kv_rt_leaf_grow(KtRayTraceContext *c, KvRtLeaf *leaf, KtNat32 count) noexcept;
KtStatus kv_rt_update_node(KvRtNode **slot, KtInt32 flags, const int64_t voxel[4], const KtNat32 *indices,
                           KtNat32 count, KtRayTracePrimRecord *record, KtRayTraceContext *c) noexcept;
KtStatus update_environment(KtPrimRef list, KtRayTraceContext *c, KtRayTracePrimRecord *record,
                            KvRtIndices *indices) noexcept;
// Refinements (octree builds, splits, expansions of pending primitives,
// leaves' box copies: what a render of an unchanged scene on a kept
// octree never does). Each context counts its own, and adds them to the
// process's sum at its Terminate (one shared word written per split
// would bounce between the workers of a cold frame).
inline void kv_rt_count_refinement(KtRayTraceContext *c) noexcept { ++c->refinements; }
void kv_rt_sum_refinements(KtRayTraceContext *c) noexcept;
KI_API uint64_t kv_rt_refinements() noexcept;  // the process's sum; the tests read it
// Lazy leaf work for a ray entering the leaf in slot: 0 tested (hits in
// *hits), 1 split (the slot holds the new node), 2 out of memory.
int kv_rt_leaf_visit(KtTraceRay *ray, KtSmartCursor *cursor, int *hits) noexcept;
void rt_free_octtree(KtRayTraceContext *c, KvRtNode *node) noexcept;
inline bool rt_isempty(const KtRayTraceContext *c, const KvRtNode *node) noexcept {  // the shared empty leaf
  return node == reinterpret_cast<const KvRtNode *>(&c->tree->empty_leaf);
}
// A leaf is final (tested, never split) at voxel size 1, or holding at
// most the leaf limit and fewer than 3 pending records.
inline bool kv_rt_leaf_final(const KtRayTraceContext *c, const KvRtLeaf *leaf, int64_t size) noexcept {
  return size == 1 || (KtNat32(leaf->count) <= c->leaf_limit && leaf->pending < 3);
}
// Settled: final with no pending record. Nothing changes such a leaf (an
// expansion appends only to leaves listing its record), so a borrowed
// tree's readers test it without the lock.
inline bool kv_rt_leaf_settled(const KtRayTraceContext *c, const KvRtLeaf *leaf, int64_t size) noexcept {
  return !kv_rt_load(leaf->head) && kv_rt_leaf_final(c, leaf, size);
}
bool kv_rt_indices_grow(KvRtIndices *list, KtNat32 more) noexcept;

// ---- the render list and its primitives' polygons ----
// f(primitive) for every node of a reference list from the handle's
// successor round to the handle; f answers false to stop.
template <class F>
void kv_rt_each_reference(KtPrimRef list, F &&f) noexcept {
  if (!list) return;
  for (KtPrimRef n = list->next;; n = n->next) {
    if (!f(n->primitive)) return;
    if (n == list) break;
  }
}
// The primitive's world box: its bounds through its transform when it carries one.
inline bool kv_rt_prim_bounds(KtPrim p, KtFloat out[6]) noexcept {
  if (KI_FAILED(KiPrimitiveGetBounds(p, out))) return false;
  if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED)) return true;
  KtFloat local[6];
  std::copy(out, out + 6, local);
  return !KI_FAILED(KiTransformBounds(out, local, KiPrimitiveGetTransform(p)));
}
inline KtPoly kv_rt_first_polygon(KtPrim p) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell)) || !cell.value.ptr) return nullptr;
  return *static_cast<KtPoly *>(cell.value.ptr);
}
inline KtNat32 kv_rt_polygon_count(KtPrim p) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (kind == KI_PRIM_KIND_POLYGON) return kv_rt_first_polygon(p) ? 1 : 0;
  if (kind != KI_PRIM_KIND_MESH) return 0;
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_NPOLYS, &cell)) || !cell.value.ptr) return 0;
  return *static_cast<KtNat32 *>(cell.value.ptr);
}
KtNat32 kv_rt_kind(KtRayTraceContext *c, KtPrim primitive, KtPoly polygon) noexcept;  // 1-3, 5-7; 0 unusable
// A primitive's polygons as an expansion walks them: the ring from its
// first polygon (a polygon primitive's only one), at most the primitive's
// polygon count of positions; the layout cache is current for it meanwhile.
struct KvRtRing {
  KtPrim primitive;
  KtPoly first;
  KtNat32 positions;  // at most
  bool linked;        // a mesh with a ring link
};
inline bool kv_rt_ring(KtRayTraceContext *c, KtPrim p, KvRtRing *ring) noexcept {
  *ring = KvRtRing{p, kv_rt_first_polygon(p), 0, false};
  if (!ring->first || !kv_rt_layout(c, p)) return false;
  ring->positions = kv_rt_polygon_count(p);
  ring->linked = KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_MESH && c->off_next >= 0;
  return true;
}
// The polygon after q on the ring, null past its end.
inline KtPoly kv_rt_ring_next(const KtRayTraceContext *c, const KvRtRing &ring, KtPoly q) noexcept {
  if (!ring.linked) return nullptr;
  q = *reinterpret_cast<KtPoly *>(reinterpret_cast<char *>(q) + c->off_next);
  return q == ring.first ? nullptr : q;
}
// f(polygon, kind, position) for the polygons an expansion enters (a
// degenerate one, under three corners, never is) of the ring positions
// from at (polygon q) to below end, in ring order; answers the polygon at
// end (null past the ring's end). Reads the context only.
template <class F>
KtPoly kv_rt_ring_walk(KtRayTraceContext *c, const KvRtRing &ring, KtPoly q, KtNat32 at, KtNat32 end, F &&f) noexcept {
  for (end = std::min(end, ring.positions); q && at < end; ++at) {
    if (const KtNat32 k = kv_rt_kind(c, ring.primitive, q)) f(q, k, at);
    q = kv_rt_ring_next(c, ring, q);
  }
  return q;
}
// f(polygon, kind, position) for every polygon of the primitive an
// expansion enters, in ring order.
template <class F>
void kv_rt_each_polygon(KtRayTraceContext *c, KtPrim p, F &&f) noexcept {
  KvRtRing ring;
  if (kv_rt_ring(c, p, &ring)) kv_rt_ring_walk(c, ring, ring.first, 0, ring.positions, f);
}
// A record's print starts here, so an expansion that entered no polygon
// still differs from none (0).
constexpr uint64_t KV_RT_PRINT_SEED = 0xCBF29CE484222325u;
// The print h taken on over one polygon as entered: its address, kind,
// plane and every corner's world position (every input of its entry and
// of the tests that walk its ring). Each step is a bijection of h, so one
// changed word always changes the print.
uint64_t kv_rt_polygon_print(const KtRayTraceContext *c, uint64_t h, KtPoly polygon, KtNat32 kind) noexcept;
// Ring positions of a chunk of an expansion's entering sweep and print.
constexpr KtNat32 KV_RT_ENTRY_CHUNK = 2048;
// A primitive's print: each chunk of ring positions that enters a polygon
// is printed from the seed, and the chunks' prints are joined in ring
// order onto the record's (so chunks print on several threads at once).
// Joining is a bijection of either word, so one changed word still
// changes the print.
inline uint64_t kv_rt_print_join(uint64_t h, uint64_t part) noexcept { return (h ^ part) * 0x100000001B3u; }
// The print taken polygon by polygon in ring order (the check of a kept
// octree, an expansion on one thread).
struct KvRtPrint {
  uint64_t print, part = KV_RT_PRINT_SEED;
  KtNat32 chunk = UINT32_MAX;  // of the part under way; none yet
  void add(const KtRayTraceContext *c, KtPoly q, KtNat32 kind, KtNat32 at) noexcept {
    if (at / KV_RT_ENTRY_CHUNK != chunk) {
      done();
      chunk = at / KV_RT_ENTRY_CHUNK;
    }
    part = kv_rt_polygon_print(c, part, q, kind);
  }
  uint64_t done() noexcept {
    if (chunk != UINT32_MAX) print = kv_rt_print_join(print, part);
    part = KV_RT_PRINT_SEED, chunk = UINT32_MAX;
    return print;
  }
};

// ---- the polygon tests ----
// 2 disjoint, 1 or 3 overlapping.
int BoxTriangleClassify(const KtFloat box[6], KtNat32 index, KtRayTraceContext *c) noexcept;
int BoxPolygonClassify(const KtFloat box[6], KtNat32 index, KtRayTraceContext *c) noexcept;
inline int kv_rt_box_classify(const KtFloat box[6], KtNat32 index, KtRayTraceContext *c) noexcept {
  return (index & 4) ? BoxPolygonClassify(box, index, c) : BoxTriangleClassify(box, index, c);
}
// The eight children's boxes of a split, and each bound of them side by
// side: bound[j][h] holds bound j of box 4 h + k in lane k.
struct KvRtChildBoxes {
  KtFloat box[8][6];
  KvRtLanes bound[6][2];
};
void kv_rt_child_bounds(KvRtChildBoxes *children) noexcept;  // fills bound from box
// The classification against the eight children of a split: bit i set
// when the entry meets box i (kv_rt_box_classify's answers, the corner-box
// step of all eight at once).
unsigned kv_rt_box_classify_children(const KvRtChildBoxes &children, KtNat32 index, KtRayTraceContext *c) noexcept;
// The (u, v) axes of each kind's projection, by kind & 3.
constexpr int KV_RT_U[4] = {0, 0, 2, 1};
constexpr int KV_RT_V[4] = {1, 1, 0, 2};
// The band of the point test's second coordinate.
constexpr KtDouble KV_RT_BAND = 1e-6;
// How far a point must lie from every edge of a polygon for the point
// test's tolerance and band to leave its answer to geometry (NaN, deciding
// nothing, for a negative tolerance). Rounding adds 1e-9 (1 + |u| + |v|).
inline KtDouble kv_rt_reach(KtDouble tolerance) noexcept { return 2 * (std::sqrt(tolerance) + KV_RT_BAND); }
// 1 inside or on the boundary, 0 outside, in the projection of the kind.
int PointInteriorPolygon(const KtDouble point[3], KtNat32 index, KtDouble tolerance, KtRayTraceContext *c) noexcept;
// The same test with a triangle's corners given (ignored for larger polygons).
int kv_rt_point_inside(const KtDouble point[3], const KtFloat (*corner)[3], KtNat32 index, KtDouble tolerance,
                       KtRayTraceContext *c) noexcept;
// The point test of a triangle given its corners in its kind's projection:
// the same answer as kv_rt_point_inside.
int kv_rt_triangle_inside(KtDouble pu, KtDouble pv, const KtFloat (*uv)[2], KtDouble tolerance,
                          KtDouble reach) noexcept;
// The answer of that test when the point lies beyond the reach of the
// tolerance from every edge (then it is plain geometry): 0 when the point
// is beyond the corners' box, or on the outer side of one edge's line and
// the inner side of another's (outside one half-plane, however the
// triangle turns); 1 on the same side of all three lines; -1 undecided, for
// the exact test. A line's side counts only beyond the reach, measured
// with |du| + |dv| >= the edge's length (no root); NaN decides nothing.
inline int kv_rt_triangle_sure(const KtFloat (*uv)[2], KtDouble pu, KtDouble pv, KtDouble reach) noexcept {
  const KtDouble m = reach + 1e-9 * (1 + std::fabs(pu) + std::fabs(pv));
  const KtDouble u0 = uv[0][0], u1 = uv[1][0], u2 = uv[2][0], v0 = uv[0][1], v1 = uv[1][1], v2 = uv[2][1];
  const bool beyond = ((u0 > pu + m) & (u1 > pu + m) & (u2 > pu + m)) | ((u0 < pu - m) & (u1 < pu - m) & (u2 < pu - m)) |
                      ((v0 > pv + m) & (v1 > pv + m) & (v2 > pv + m)) | ((v0 < pv - m) & (v1 < pv - m) & (v2 < pv - m));
  if (beyond) return 0;
  int inner = 0, outer = 0;
  auto side = [&](KtDouble au, KtDouble av, KtDouble bu, KtDouble bv) {
    const KtDouble du = bu - au, dv = bv - av, wu = pu - au, wv = pv - av;
    const KtDouble e = du * wv - dv * wu;
    const KtDouble bound = (m + 1e-15 * (std::fabs(wu) + std::fabs(wv))) * (std::fabs(du) + std::fabs(dv));
    inner += e > bound;
    outer += e < -bound;
  };
  side(u0, v0, u1, v1);
  side(u1, v1, u2, v2);
  side(u2, v2, u0, v0);
  return inner == 3 || outer == 3 ? 1 : inner && outer ? 0 : -1;
}
// Fills entry n of a polygon and kind: its plane and a triangle's
// corners or a larger polygon's box; the layout cache is current.
void kv_rt_entry_fill(KtRayTraceContext *c, KtNat32 n, KtPoly polygon, KtPrim primitive,
                      KtRayTracePrimRecord *record, KtNat32 kind) noexcept;
KtNat32 rt_axis_aligned_plane_greatest_area(const KtFloat n[4]) noexcept;

// ---- casting ----
// The pre-test's width for this CPU: 8 lanes where it has AVX2, else 4;
// VELUM_RAY_LANES=4 in the environment keeps 4 (the widths answer the
// same: each lane is the same arithmetic), VELUM_RAY_LANES=1 takes the
// scalar path, every entry to the exact test (the pre-test only passes
// over entries whose exact test finds nothing, so it answers the same).
KtInt32 kv_rt_lanes() noexcept;
KtNat32 kv_rt_raytrace_vis(KtTraceRay *ray) noexcept;
void kv_rt_stamp_passed(KtRayTraceContext *c) noexcept;  // writes the stamps the pre-test put off
// The exact test of one entry for the query, stamped or not (stamped, an
// entry already tested by the query is passed over); true when its hit is
// accepted, which moves the query's far and the context's hit. The
// accelerator meets each entry once a query (its builds split no
// primitive), so only its shadow queries, whose stamps the next
// shadow-next query reads, take stamps.
bool kv_rt_test_entry(KtTraceRay *ray, KtNat32 index, bool stamped) noexcept;
// What the exact test reads of a triangle entry, in one line: its plane,
// its corners in its kind's projection (as the test projects them), its
// index, polygon and primitive.
struct alignas(64) KvRtTriangle {
  KtFloat plane[4];
  KtFloat uv[3][2];
  KtNat32 index;
  KtPoly polygon;
  KtPrim primitive;
};
static_assert(sizeof(KvRtTriangle) == 64, "a triangle's test reads one cache line");
// A triangle entry's corners in the projection of its kind.
inline void kv_rt_project_corners(const KtFloat (*corner)[3], KtNat32 index, KtFloat uv[3][2]) noexcept {
  const int u = KV_RT_U[index & 3], v = KV_RT_V[index & 3];
  for (int k = 0; k < 3; ++k) uv[k][0] = corner[k][u], uv[k][1] = corner[k][v];
}
// kv_rt_test_entry of the triangle entry t copies.
bool kv_rt_test_triangle(KtTraceRay *ray, const KvRtTriangle &t, bool stamped) noexcept;
void kv_rt_test_backdrop(KtTraceRay *ray) noexcept;

// ---- the accelerator (accel/accel.cpp) ----
// Whether queries go to the accelerator: control 0x880014 off, whose
// default is on but for VELUM_RAY_CORE=octree in the environment.
KtInt32 kv_rt_default_octree_queries() noexcept;
// Enters every pending record's polygons and builds the accelerator's
// scene over the tree's entries; the tree's octree stays as built.
KtStatus kv_rt_accel_build(KtRayTraceContext *c) noexcept;
void kv_rt_accel_release(KvRtTree *t) noexcept;
// Whether the scene's growth at its build meets every point the point
// test takes at the tolerance (a wider one outgrows it).
bool kv_rt_accel_covers(const KvRtTree *t, KtDouble tolerance) noexcept;
// Whether bringing a kept scene up to date pays: the entries no part
// holds any more (the stale records' old ones with them) would stay at
// most half of the tree's once the stale records are entered again (as
// many as before, about); else it is built anew, its entries compacted.
bool kv_rt_accel_update_pays(const KvRtTree *t) noexcept;
// A kept scene brought up to date: each stale record entered again and
// its part alone built again.
KtStatus kv_rt_accel_update(KtRayTraceContext *c) noexcept;
// The query through the accelerator: the context's hit as the octree's walk leaves it.
void kv_rt_accel_query(KtTraceRay *ray) noexcept;
void kv_rt_accel_device_release(KvRtSharedGeometry *g) noexcept;
int rt_query_polygons_ray(KtTraceRay *ray, const KtNat32 *indices, KtNat32 count) noexcept;
int rt_query_polygons_ray_copies(KtTraceRay *ray, const KvRtLeaf *leaf) noexcept;  // a leaf with current copies
KtInt32 kv_rt_poly_rejected_for_view(const KtTraceRay *ray, KtPrim primitive, KtPoly polygon, KtDouble den);
KtInt32 kv_rt_poly_rejected_for_view_visibility(const KtTraceRay *ray, KtPrim primitive, KtPoly polygon,
                                                KtDouble den);
KtInt32 poly_rejected_for_shadow(const KtTraceRay *ray, KtPrim primitive, KtPoly polygon, KtDouble den);

#endif
