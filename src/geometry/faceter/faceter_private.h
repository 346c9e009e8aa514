/*
** The faceter module's own header: its context, the refinement record's
** layout and use count, the memory reserve, the edge-segment records and
** the diagnostics. Included by the faceter's files only.
**
** Context. KvFacetGetContext answers the calling thread's KtFacetContext:
** the settings that every thread shares sit behind one pointer (they are
** atomics: controls may be set while workers read them); the working
** sections (the call's memory record and its failure flag) are per
** context. The module's main record is made by the first initialise step
** and freed by the last terminate step; every component's step refuses
** (KI_STATUS_BAD_ARGUMENT) a second initialise or a terminate or purge of
** a section that is not set up.
**
** A record's uses: its creator's (given back by KiFacetRefinementDestroy),
** one per primitive holding it in property 285 and one for the module's
** default. Records come from the engine allocator, not from module state,
** so a primitive that outlives the module (the geometry model terminates
** after it) can still let go of one.
*/
#ifndef KV_FA_FACETER_PRIVATE_H
#define KV_FA_FACETER_PRIVATE_H

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ki/containers.h"
#include "ki/faceter.h"
#include "ki/faceter_ids.h"
#include "ki/faceter_quads.h"
#include "ki/surfaces.h"
#include "ki/free_list.h"
#include "ki/geomops.h"
#include "ki/geomops_triangulate.h"
#include "ki/thread.h"

// Diagnostics of module 13.
constexpr KtInt32 KV_FA_MSG_SET_CRITERION = 634;     // criterion number, record
constexpr KtInt32 KV_FA_MSG_GET_CRITERION = 635;     // criterion number, record
constexpr KtInt32 KV_FA_MSG_DEFAULT_SUPPLIED = 636;  // warning: the refinement given defaults
constexpr KtInt32 KV_FA_MSG_DEBUG_RECORD = 387;      // the record
constexpr KtInt32 KV_FA_MSG_DEBUG_SCREEN = 388;      // flatness, sil_tol, min_pixel_area
constexpr KtInt32 KV_FA_MSG_DEBUG_SPACE = 389;       // surf_dev, norm_dev, min_facet_size, aspect_ratio, bdy_factor
constexpr KtInt32 KV_FA_MSG_DEBUG_LEVELS = 390;      // min_level, max_level
constexpr KtInt32 KV_FA_MSG_DEBUG_FLAGS = 391;       // uv_flatness, flags, uses
constexpr KtInt32 KV_FA_MSG_NOT_STARTED = 947;       // each failure: the primitive
constexpr KtInt32 KV_FA_MSG_ONE_CORNER = 948;
constexpr KtInt32 KV_FA_MSG_TWO_CORNERS = 949;
constexpr KtInt32 KV_FA_MSG_NO_PLANE = 950;
constexpr KtInt32 KV_FA_MSG_CULLED = 855;
constexpr KtInt32 KV_FA_MSG_UPDATE = 951;
constexpr KtInt32 KV_FA_MSG_TRIMMED_AWAY = 1405;
constexpr KtInt32 KV_FA_MSG_LOOP_OUTSIDE_BOX = 582;  // a cell-loop point beyond the box, not snapped
constexpr KtInt32 KV_FA_MSG_LOOP_OPEN = 583;  // the face loop: its ends meet neither each other nor a side

// Flag word: in-use bits 0x1-0x800, then the marks, user flags in 16-31.
constexpr KtNat32 KV_FA_IN_USE_FLATNESS = 0x1u;
constexpr KtNat32 KV_FA_IN_USE_SIL_TOL = 0x2u;
constexpr KtNat32 KV_FA_IN_USE_MIN_PIXEL_AREA = 0x4u;
constexpr KtNat32 KV_FA_IN_USE_SURF_DEV = 0x8u;
constexpr KtNat32 KV_FA_IN_USE_NORM_DEV = 0x10u;
constexpr KtNat32 KV_FA_IN_USE_MIN_FACET_SIZE = 0x20u;
constexpr KtNat32 KV_FA_IN_USE_ASPECT_RATIO = 0x40u;
constexpr KtNat32 KV_FA_IN_USE_UV_FLATNESS = 0x80u;
constexpr KtNat32 KV_FA_IN_USE_ARC_LENGTH = 0x100u;
constexpr KtNat32 KV_FA_IN_USE_MIN_LEVEL = 0x200u;
constexpr KtNat32 KV_FA_IN_USE_MAX_LEVEL = 0x400u;
constexpr KtNat32 KV_FA_IN_USE_BDY_FACTOR = 0x800u;
constexpr KtNat32 KV_FA_IN_USE_ALL = 0xFFFu;
constexpr KtNat32 KV_FA_VIEW_INDEPENDENT = 0x1000u;
constexpr KtNat32 KV_FA_EDITED = 0x4000u;
constexpr KtNat32 KV_FA_DESTROYED = 0x8000u;
constexpr KtNat32 KV_FA_USER_FLAGS = 0xFFFF0000u;
constexpr KtNat32 KV_FA_SILHOUETTES = KtNat32{KI_FACET_USER_FLAG_SILHOUETTES} << 16;

struct _KtFacetRefinement {
  KtDouble flatness;
  KtDouble sil_tol;
  KtDouble min_pixel_area;
  KtDouble surf_dev;
  KtDouble norm_dev;  // degrees
  KtDouble min_facet_size;
  KtDouble aspect_ratio;
  KtDouble uv_flatness;
  KtDouble arc_length;
  KtDouble bdy_factor;
  KtNat32 flags;
  KtNat16 min_level;
  KtNat16 max_level;
  KtNat32 uses;
};
static_assert(offsetof(_KtFacetRefinement, flags) == 10 * sizeof(KtDouble), "ten criteria before the flags");
static_assert(offsetof(_KtFacetRefinement, uses) == offsetof(_KtFacetRefinement, flags) + 8, "levels, then the count");

// The refinement of one faceting call: the record's criteria as the
// faceting uses them, then the three boundary tolerances.
struct KtUseableFacetRefinement {
  KtFacetRefinement r;
  KtDouble bdy_flatness;
  KtDouble bdy_surf_dev;
  KtDouble bdy_norm_dev;
};

// A reference list of transforms: the view utilities' extra and composed
// lists, each transform owned by the list.
struct KtFacetTransformList {
  KtNat32 count, capacity;
  KtTransform *items;
};

// ---- Settings every context shares (controls and refinements) ----

constexpr int KV_FA_TOLERANCES = 5;
constexpr int KV_FA_SAMPLES = 16;

struct kv_fa_precision_tols {
  std::atomic<KtDouble> tol[3];  // process-wide; written while workers may read
};

struct kv_fa_settings {
  // Controls: current, default, minimum and maximum of each tolerance.
  std::atomic<KtDouble> tolerance[KV_FA_TOLERANCES];
  KtDouble tolerance_default[KV_FA_TOLERANCES];
  KtDouble tolerance_min[KV_FA_TOLERANCES];
  KtDouble tolerance_max[KV_FA_TOLERANCES];
  std::atomic<KtNat32> retain_edge_data;
  std::atomic<KtNat32> share_mode;
  std::atomic<KtNat8> sampling[2][2];  // set 0 and set 1: count, level
  KtDouble *fractions;                 // the 16 sampling fractions; null: controls not set up
  std::atomic<KtNat32> quality;
  std::atomic<KtNat32> failure_mask;
  std::atomic<KtNat32> generator_mode;
  std::atomic<KtNat32> cove_fast_connect;
  std::atomic<KtDouble> cove_tolerance;
  // Refinements: the module's default (control 0xD0001) and the mode.
  std::atomic<KtFacetRefinement *> default_refinement;
  std::atomic<KtNat32> view_independent;
  bool refinements_up;
  bool refinement_object_declared;  // the legacy stream type, while the object module is up
  // Edge-segment records, one free list each (null: not set up).
  KtFreeList edge_segments[4];
  bool properties_up;
  // Quad-tree records (vertex, edge, quad, root; null: not set up): the
  // main record's lists and the parents of the copies' own, and the
  // respect default of new roots.
  KtFreeList quad_lists[4];
  std::atomic<KtInt32> respect_boundaries;
  bool quad_subdivision_up;
  // Facet output: the base property list (null: not set up).
  KtNat32 *base_properties;
  // View utilities: the extra transforms (changed only while no run is
  // faceting) and their generation, which makes every context's composed
  // list stale when they change.
  KtFacetTransformList extra_transforms;
  std::atomic<KtNat32> transforms_generation;
  bool utilities_up;
  // Surface vertices: the module's list (null: not set up); contexts'
  // lists are children of it.
  KtFreeList surface_vertices;
  // Serialises the making of a topology edge's shared edge-segment list.
  std::mutex edge_sharing;
  // Facet merge: samples, nodes, replacement and split records (null: not set up).
  KtFreeList merge_lists[4];
};

// A context's own composition of the extra transforms with the object
// transform: per context, so no thread frees a list another still reads.
struct kv_fa_view_cache {
  KtTransform object;  // the object transform it was built for (not owned)
  KtDouble matrix[16];  // and its matrix then: a reused handle is not the same transform
  KtNat32 generation;   // of the extra transforms
  KtFacetTransformList composed;
};

// ---- The call's memory record ----

constexpr KtNat32 KV_FA_RESERVE_SIZE = 0x4000u;
constexpr KtNat32 KV_FA_TABLE_BUCKETS = 11;

struct kv_fa_memory {
  KtHashTable *current;   // &persistent outside a faceting call, &per_call inside one
  KtHashTable persistent;  // free list -> element size; null: not set up
  KtHashTable per_call;
  KtNat32 fallback_size;
  char *reserve;
  KtNat32 fill;
  char *retired;  // used reserves of past calls, chained through their header word
  KtLock lock;
  KtNat32 interrupt_seen;
  KtNat32 *status_word;  // the system's global status word; bit 0x4: memory ran out
  KtPrim primitive;
  const char *operation;
};

// The per-thread state that builds one chain of 2D points at a time.
struct kv_fa_segments2d {
  KtInt32 initialised;
  KtInt32 respect_segments;
  KtInt32 warn_of_null_segments;
  KtInt32 begun;
  KtInt32 reverse;
  KtNat32 capacity;
  KtNat32 count;
  KtSegment **points;
  KtInt32 failed;  // a point was lost (the array could not grow): the build gives no loop
};

// ---- Quad trees ----
// Counts are 32 bits (an 8-bit count wraps and frees records early);
// levels stay below KV_QUAD_LEVEL_STOP, so 8 bits never wrap.
struct KtQuadVertex {
  void *point;
  KtNat8 flags;  // 0x1 shared: the point is never destroyed through this vertex
  KtNat32 uses;  // edges that start or end here
};
struct KtQuadEdge {
  KtQuad *left, *right;  // the smallest quads on either side; null outside the root
  KtQuadVertex *start, *end;
  KtQuadEdge *first, *second;  // halves once split
  KtNat32 uses;
  KtNat8 flags;
};
struct KtQuad {
  void *data;
  KtQuadRoot *root;
  KtQuad *children[4];  // a three-way split keeps its intermediate half in slot 3
  KtQuadEdge *edges[4];  // a slot handed to a child is null (KvQuadFindEdge)
  KtNat8 u_level, v_level;
  KtNat32 refs;
  KtNat8 method;
  KtNat8 child_count;
};
// Calls f on every leaf half of e, in order along it (or backward).
template <typename F>
void kv_fa_leaf_halves(KtQuadEdge *e, F &&f) {
  if (!e) return;
  if (!e->first) return f(e);
  kv_fa_leaf_halves(e->first, f);
  kv_fa_leaf_halves(e->second, f);
}
template <typename F>
void kv_fa_leaf_halves_backward(KtQuadEdge *e, F &&f) {
  if (!e) return;
  if (!e->first) return f(e);
  kv_fa_leaf_halves_backward(e->second, f);
  kv_fa_leaf_halves_backward(e->first, f);
}

// The records one tree was built from, in the order they were made, by
// kind (vertices, edges, quads; bit 0 set on a block of the faceter's
// reserve). The tree's destroy reads these arrays instead of walking the
// tree, and hands them whole to its context's pool, so that the next tree
// is built from the same blocks in the same order and its records lie
// together as the first tree's did. Records made outside every operation
// on a tree (the create calls on their own) are in no store.
struct kv_fa_quad_store {
  std::vector<void *> records[3];
};

struct KtQuadRoot {
  KtQuad *quad;
  KtQuad *neighbours[4];
  KtNat32 flags;
  KtNat32 period;
  KtNat8 collapsed;
  const KtQuadProcs *procs;
  void *data;
  kv_fa_quad_store *store;  // owned by the tree
};
constexpr KtNat8 KV_QUAD_VERTEX_SHARED = 0x1u;

// A context's quad blocks between trees, by kind (taken from its lists;
// the next to hand out last), and spare stores. Only the context's own
// thread touches it; the blocks go back to the lists at purge and
// terminate, and when a copy goes.
struct kv_fa_quad_pool {
  std::vector<void *> blocks[3];
  std::vector<std::unique_ptr<kv_fa_quad_store>> stores;
};

// The subdivision state of one context (one subdivision at a time).
struct kv_fa_quad_state {
  KtInt32 restriction;  // -1, 0 or 1
  bool running;
  bool restricted;  // the convergence call-back is asked about a forced split
  KtQuadProcs procs;
  KtQuad *current;  // the quad a traversal or tessellation is at
  // The band tiling of a trimmed tree (a non-zero faceting quality).
  struct {
    KtSegmentLoop *loops;          // handed to the root cell
    KtSegmentLoop *closed, *open;  // the band's traced outline
    KtSegment *first, *last;       // of the chain being traced
    KtDouble width_sum, width;
    KtDouble height_sum, height;
    KtNat32 count;                 // cut cells summed
  } band;
};

struct KtSurfaceData;
// The vertex state of a context: per context, its own list in use.
struct kv_fa_vertex_state {
  KtDouble tolerance;                // faceter tolerance 0, read at each batch's begin
  KtDouble interpolation_tolerance;  // ten times it
  KtFreeList in_use;                 // the shared list on the main record, a child of it in a copy
  KtSurfaceData *current, *saved;
  bool main;                         // the main record: the only one that purges the shared list
};

// The surface data's state of a context: the subdivision's edge codes,
// record and projected chord mid-points (edges 0-3, diagonals 4), the
// loops whose points quad vertices merge with, then the tessellation's.
using KvFaPolygonFunc = void (*)(KtInt32 count, KtSurfaceVertex **vertices, KtFacetContext *context);
struct kv_fa_surface_state {
  KtNat8 edge_codes[4];
  KtSurfaceData *subdividing;
  KtFloat chord_mid[5][4];
  KtSegmentLoop *merge_loops;
  KtDouble point_tolerance;
  KtSurfaceData *tesselating;
  KtFacetData *facet_data;
  KtNat32 *index_buffer;  // positions of boundary vertices in the polygon
  KtNat32 capacity;
  KvFaPolygonFunc polygon;
  KtSurfaceData *face_record;  // the face faceting's record, and it while in use
  KtSurfaceData *current;
};

// Curve faceting: the piece before stopped behind the eye without its end.
struct kv_fa_curve_state {
  bool initialised;
  bool end_pending;
};

// The records a pair of edge-segment lists is being built into.
struct kv_fa_edge_build {
  KtEdgeSeg *segment;
  KtEdgeSegList *list;
  KtFaceEdgeSeg *face_segment;
  KtFaceEdgeSegList *face_list;
};

// The face whose boundary loops are being built (one face at a time).
struct kv_fa_boundary_state {
  KtDouble tolerance[2];  // facet tolerances 0 and 1, taken per face
  KtSurfaceData *current;
  KtSegmentLoop *loops;  // newest first
  KtSegment *last;       // the last segment appended
  KtSegment *run_first;  // the first segment of the current face edge's run
  void *face_loop;       // reported in diagnostics
};

// A point where a piece of a trimming loop meets a cell's boundary. In
// memory only: the leaf's position is 32 bits, so cells of more than
// 65535 boundary leaves still sort their crossings in walking order.
struct KtCrossing {
  KtSegment *segment;
  KtSegmentLoop *loop;
  KtInt32 taken;
  KtQuadEdge *leaf;
  KtNat32 position;
  KtNat8 side;
};

// The cove of one context: its buffers are its own, reused cell to cell.
struct kv_fa_cove_state {
  KtInt32 initialised;
  KtDouble scale[2];
  KtInt32 (*monotone)(void *);
  void (*output)(KtInt32 count, KtSurfaceVertex **vertices, KtInt32 one);
  KtInt32 triangulate;
  KtNat32 capacity, count;
  KtCrossing **sorted;
  KtCrossing *records;
  KtQuadEdge *chain[4];
  KtNat32 first_position[4];
  KtSurfaceVertex **vertices;
  KtNat32 vertex_capacity;
};

// Generators of one context: the two generator-curve classes (a block of
// two, the context's own), the output record and the boundary the pass
// records in generator mode.
struct kv_fa_gen_polyline;
struct kv_fa_generator_state {
  KtFreeList curves;          // generator curves: the module's list, shared
  KtCurveClass *classes;      // [0] u, [1] v
  KtFacetData *output;
  KtNat32 loop_started;       // a boundary curve of the current face loop was output
  KtNat32 recording;          // the boundary pass runs
  kv_fa_gen_polyline *polylines;  // newest first
  kv_fa_gen_polyline *current;    // the loop being recorded; null: skipped
};

// ---- Trimming ----
// The monotone decomposition's section: fixed at initialisation.
struct kv_fa_mono_state {
  KtInt32 interpolation;  // the switch handed to the interpolation call-back
  KtDouble tolerance;     // 100 t1 when initialised
  KtInt32 initialised;
};
// The silhouette refinement's section: the leaf's chain and the run's call-backs.
struct kv_fa_silhouette_state {
  KtQuadInterpolateFunc interpolate;  // the surface-vertex or segment form
  KtSurfaceData *surface_data;
  KtDouble tolerance;  // point equality of a found vertex, set with the context
  KtSegment *chain_first, *chain_last;
  KvFaPolygonFunc polygon;
};
// The geometric operations' loop triangulation, late-bound: null while they are absent.
decltype(&KiSegmentLoopTriangulate) kv_fa_loop_triangulator() noexcept;
KtStatus KvInitialiseSegments2dMono() noexcept;
KtStatus KvPurgeSegments2dMono() noexcept;
KtStatus KvTerminateSegments2dMono() noexcept;

// The trimmed surfaces' section: the loop preprocessing and the tile-and-cove
// of the surface being worked on, and this context's cell list.
struct kv_fa_tile_state {
  KtSurfaceVertex *(*preprocess_interpolate)(KtSegment *, KtSegment *, KtDouble, KtInt32);  // stored, not consulted
  KtSegmentLoop *veto_loops;        // one classification loop (mode 0) or a whole list (mode 1)
  KtInt32 veto_mode;
  KtInt32 reversed;                 // of the last classification
  KtSegmentLoop *class_loops;
  KtInt32 setting;
  KtInt32 respect_segments;
  KtFreeList cells;
  KtNat8 (*converged)(KtQuad *, KtQuad *);
  KtSurfaceVertex *(*interpolate)(KtSegment *, KtSegment *, KtDouble, KtInt32);
  void (*subdivided)(KtQuad *, KtQuad **, KtNat32);
  KtInt32 word;
  void (*polygon)(KtInt32, KtSurfaceVertex **, KtInt32);
  void (*vertex_destroy)(void *);
  KtInt32 (*vertex)(void *);  // the silhouette test of tiles; null: plain quads
};

struct KtFacetContext {
  kv_fa_settings *settings;
  kv_fa_segments2d segments2d;
  kv_fa_memory memory;
  std::atomic<bool> memory_failed;  // reserve blocks may be out since the last begin
  KtFreeList corners;               // a worker's own corner list; null: the shared one
  KtFacetContext *next_copy;        // copies made on a thread's first asking
  kv_fa_quad_state quads;
  KtFreeList quad_lists[4];         // a copy's own children of the quad lists; null: the module's
  kv_fa_quad_pool quad_pool;        // blocks of destroyed trees, for the next
  kv_fa_view_cache view;
  kv_fa_vertex_state vertices;
  KtSurfaceData *cleaning;  // the surface data being cleaned: its root's primitive for vertex clean-up
  kv_fa_surface_state surface;
  kv_fa_curve_state curves;
  kv_fa_edge_build edge_build;
  kv_fa_boundary_state boundary;
  kv_fa_cove_state cove;
  kv_fa_generator_state generators;
  KtNat32 stubs_registered;  // this context's binding to bytecode is done
  kv_fa_mono_state mono;
  kv_fa_silhouette_state silhouette;
  KtNat32 merge_pass;        // the facet merge's pass number, one more per merge call
  kv_fa_tile_state tile;
};


// Binds the operations to bytecode once per context (the module's update).
KtStatus kv_fa_register_vm_stubs() noexcept;

// The main record's life (the first initialise and last terminate step).
KtStatus KvInitialiseFacetVars() noexcept;
KtStatus KvTerminateFacetVars() noexcept;
KtStatus KvPurgeFacetVars() noexcept;

// ---- Controls ----
KtStatus KvInitialiseFaceterControl() noexcept;
KtStatus KvTerminateFaceterControl() noexcept;
// The module's control get and set (control 0xD0001-0xD000C).
KtStatus fa_entry_get_control_variable(KtNat32 id, KtData *cell) noexcept;
KtStatus fa_entry_set_control_variable(KtNat32 id, KtData *cell) noexcept;
// Whether a and b are equal by the relative test of precision tolerance 1.
bool kv_fa_close(KtDouble a, KtDouble b) noexcept;
// The module's relative test: |a - b| < t (1 + |a| + |b|).
inline bool kv_fa_close_to(KtDouble a, KtDouble b, KtDouble t) noexcept {
  const KtDouble d = a - b, sa = a < 0 ? -a : a, sb = b < 0 ? -b : b;
  return (d < 0 ? -d : d) < t * (1 + sa + sb);
}
// Precision tolerance i (0-2), process-wide.
inline KtDouble kv_fa_precision(int i) noexcept {
  return kv_fa_get_precision_tols()->tol[i].load(std::memory_order_relaxed);
}
// A list of segment loops is linked through each loop's user word.
inline KtSegmentLoop *&kv_fa_next_loop(KtSegmentLoop *l) noexcept { return reinterpret_cast<KtSegmentLoop *&>(l->user); }

// ---- Refinements ----
void kv_fa_refinement_use(KtFacetRefinement *refinement) noexcept;
KtFacetRefinement *KvFacetRefinementGetDefault() noexcept;
KtStatus KvFacetRefinementSetDefault(KtFacetRefinement *refinement) noexcept;
KtNat32 KvQueryViewIndepRefinements() noexcept;
KtStatus KvEnableViewIndepRefinements(KtNat32 on) noexcept;
KtStatus KvInitialiseFacetRefinements() noexcept;
KtStatus KvTerminateFacetRefinements() noexcept;
KtStatus KvPurgeFacetRefinements() noexcept;
// Declares the stored forms once their modules are up (each system update).
KtStatus KvUpdateFacetRefinements() noexcept;
// A usable refinement for a run with no view to measure on screen by: the
// screen criteria go, and when no criterion in space bounds the faceting
// any more, normal deviation 20 degrees and a depth of at most 10 are
// supplied (warning 636 with source), so the result stays renderable.
void kv_fa_refinement_without_screen(KtUseableFacetRefinement *usable, const KtFacetRefinement *source) noexcept;
// Property 285's stream and archive slots: the record by reference.
KtStatus kv_fa_refinement_stream_write(KtPrim primitive, void *stream) noexcept;
KtStatus kv_fa_refinement_stream_read(KtPrim primitive, void *stream) noexcept;
KtStatus kv_fa_refinement_kva_write(KtPrim primitive, void *writer, void *) noexcept;
KtStatus kv_fa_refinement_kva_read(KtPrim primitive, KtData *child) noexcept;

// ---- Properties 285-290 ----
// A pointer property's value (null when unread) and the read's status;
// storing one as a generic pointer cell; a held facets or generators
// primitive with its protection cleared (null stays null).
KtStatus kv_fa_held_pointer(KtPrim primitive, KtNat32 id, void **out) noexcept;
KtStatus kv_fa_set_pointer(KtPrim primitive, KtNat32 id, void *value) noexcept;
KtPrim kv_fa_unprotected(KtPrim held) noexcept;
KtStatus KvInitialiseFacetProperties() noexcept;
KtStatus KvTerminateFacetProperties() noexcept;
KtStatus KvPurgeFacetProperties() noexcept;

// ---- Memory reserve ----
KtStatus kv_fa_memory_initialise() noexcept;
KtStatus kv_fa_memory_purge() noexcept;
KtStatus kv_fa_memory_terminate() noexcept;

// ---- Edge segment records ----
struct KtEdgeSeg {
  KtDouble t;
  KtDouble point[3];
  KtEdgeSeg *next;
};
struct KtEdgeSegList {
  KtEdgeSeg *first;
  KtEdgeSeg *last;
};
struct KtFaceEdgeSeg {
  KtDouble uv[2];
  KtEdgeSeg *edge_segment;
  KtSegment *segment;  // the boundary segment made from it
  KtFaceEdgeSeg *next;
};
struct KtFaceEdgeSegList {
  KtFaceEdgeSeg *first;
  KtFaceEdgeSeg *last;
  KtNat32 pass_mark;  // the facet merge's pass that last saw the list; 0 at creation
};
KtStatus KvInitialiseEdgeSegments() noexcept;
KtStatus KvTerminateEdgeSegments() noexcept;
KtStatus KvPurgeEdgeSegments() noexcept;

// ---- Quad trees ----
KtStatus KvInitialiseQuads() noexcept;
KtStatus KvPurgeQuads() noexcept;
KtStatus KvTerminateQuads() noexcept;
KtStatus KvInitialiseQuadSubdivision() noexcept;
KtStatus KvPurgeQuadSubdivision() noexcept;
KtStatus KvTerminateQuadSubdivision() noexcept;
// A copy's own quad lists (locked children of the module's), and their
// records handed to the module's lists at the copy's end, so a tree
// outlives neither its blocks nor its thread's list.
KtStatus KvThreadInitialiseQuads(KtFacetContext *thread) noexcept;
KtStatus KvThreadTerminateQuads(KtFacetContext *thread) noexcept;

// ---- Segments and segment loops ----
KtStatus KvInitialiseSegments2d() noexcept;
KtStatus KvTerminateSegments2d() noexcept;
KtStatus KvPurgeSegments2d() noexcept;

// ---- Facet output ----

// The geometry model's ids the output fills that its header does not name.
constexpr KtNat32 KV_FA_PROP_POLY_NVERTS = 517;
constexpr KtNat32 KV_FA_PROP_POLY_PREV = 520;
constexpr KtNat32 KV_FA_PROP_EDGE_LENGTH = 773;
constexpr KtNat32 KV_FA_PROP_EDGE_CENTRE = 774;
constexpr KtNat32 KV_FA_PROP_VERT_DERIVS2 = 1043;
constexpr KtNat32 KV_FA_PROP_VERT_LAST_CURVATURE = 1048;
constexpr KtNat32 KV_FA_PROP_LAST_COMPUTED = 1053;  // above: values from the property call-back

constexpr int KV_FA_LIST_MAX = 20;  // entries per kind of property list

// Property flags of an output.
constexpr KtNat32 KV_FA_NEEDS_PARAMETRIC = 0x1u;
constexpr KtNat32 KV_FA_EXAMINED = 0x2u;
constexpr KtNat32 KV_FA_NEEDS_NORMALS = 0x8u;
constexpr KtNat32 KV_FA_NEEDS_DERIVATIVES = 0x10u;
constexpr KtNat32 KV_FA_NEEDS_DERIVS2 = 0x20u;
constexpr KtNat32 KV_FA_NEEDS_CURVATURE = 0x38u;
constexpr KtNat32 KV_FA_SCREEN_GIVEN = 0x40u;
constexpr KtNat32 KV_FA_CALL_BACK_VALUES = 0x80u;
constexpr KtNat32 KV_FA_MAPPED = 0x100u;
constexpr KtNat32 KV_FA_POLYLINE_EDGES = 0x200u;  // poly-line output with edges
constexpr KtNat32 KV_FA_CHAINED_EDGES = 0x400u;   // and each poly-line's edges chained
constexpr KtNat32 KV_FA_BOUNDS = 0x800u;
constexpr KtNat32 KV_FA_BOUNDS_SET = 0x1000u;
constexpr KtNat32 KV_FA_POLYGONS = 0x2000u;
constexpr KtNat32 KV_FA_COVERTS = 0x4000u;

// State word of an output.
constexpr KtNat32 KV_FA_STATE_STOP = 0x80000000u;
constexpr KtNat32 KV_FA_STATE_MEMORY = 0x100u;
constexpr KtNat32 KV_FA_STATE_INTERRUPTED = 0x80u;
constexpr KtNat32 KV_FA_STATE_INIT_FAILED = 0x1u;
constexpr KtNat32 KV_FA_STATE_ONE_CORNER = 0x4u;
constexpr KtNat32 KV_FA_STATE_TWO_CORNERS = 0x8u;
constexpr KtNat32 KV_FA_STATE_NO_PLANE = 0x10u;

// A point at which the faceter samples a surface (free list 0xD0041).
constexpr KtNat16 KV_FA_VERTEX_VISIBILITY = 0x3u;    // 3: at a silhouette
constexpr KtNat16 KV_FA_VERTEX_GIVEN = 0x8u;         // the point was given, not evaluated
constexpr KtNat16 KV_FA_VERTEX_FACE_EDGE = 0x10u;
constexpr KtNat16 KV_FA_VERTEX_INTERPOLATED = 0x20u;  // normal and derivatives interpolated
struct KtSurfaceVertex {
  KtDouble u, v;
  KtDouble point[3];  // in the space of the root's transform when one is set
  KtDouble normal[3];
  KtDouble du[3], dv[3];
  KtFloat projected[4];
  KtVert output;            // the facet primitive's vertex; null until made
  KtSurfaceVertex *shared;  // the vertex whose output this one uses
  KtPoly edge_polygon;
  KtNat16 flags;
  KtNat32 references;  // 32 bits: a vertex may have more than 65,535 holders
};
static_assert(offsetof(KtSurfaceVertex, u) == 0, "the output reads the parameters first");


// A word of a record laid out at run time (an output vertex's ring link),
// at its byte offset; T{} for a null record or a missing field (-1).
template <typename T>
T kv_fa_link_at(const void *record, KtInt32 offset) noexcept {
  T value{};
  if (record && offset >= 0) std::memcpy(&value, static_cast<const char *>(record) + offset, sizeof value);
  return value;
}

struct KtFacetPropEntry {
  KtNat32 id;
  KtInt32 offset;
};

struct KtFacetData {
  KtPrim source;
  KtPoly first_poly, last_poly;
  KtEdge first_edge, last_edge;
  KtEdge polyline_first_edge;
  KtVert first_vert, last_vert;
  KtVref first_corner, prev_corner, last_corner;
  KtNat32 poly_count, edge_count;
  KtNat32 corner_count;
  KtNat32 vert_count;
  KtInt16 poly_next, poly_vrefs, poly_prev, edge_next, edge_vrefs, poly_edges, edge_edges, poly_flags,
      vert_next, vert_world, vert_covert;
  KtNat16 prim_count, poly_list_count, edge_list_count, vert_list_count;
  KtNat32 prim_props[KV_FA_LIST_MAX];
  KtFacetPropEntry poly_props[KV_FA_LIST_MAX];
  KtFacetPropEntry edge_props[KV_FA_LIST_MAX];
  KtFacetPropEntry vert_props[KV_FA_LIST_MAX];
  KtFloat bounds[6];
  KtDouble mapping[6];  // u offset, u scale, u sign, v offset, v scale, v sign
  KtVert last_created_vert;
  KtPoly last_created_poly;
  void *user;
  KtFacetPropertyFunc property;
  void *topo_data;
  KtNat8 sampling[2][2];
  const KtDouble *fractions;
  KtNat32 interrupt_counter, interrupt_mask;
  KtFacetInterruptFunc interrupt;
  KtPrim output;
  KtNat32 state;
  KtNat32 *memory_failure;
  KtNat32 flags;
  KtNat32 curvature_flags;
  KtFreeList corners;
  void *view;
  KtFreeList curve_vertices;  // only while a curve is faceted on the record
};

// ---- View utilities ----

// Classes of a box or of projected points against the view (flags bits 0-1).
constexpr KtNat32 KV_FA_VIEW_CLASS = 0x3u;
constexpr KtNat32 KV_FA_VIEW_PARTLY = 0x0u;   // some point at or behind the near limit
constexpr KtNat32 KV_FA_VIEW_INSIDE = 0x1u;   // wholly inside
constexpr KtNat32 KV_FA_VIEW_OUTSIDE = 0x2u;  // wholly outside one clip plane
constexpr KtNat32 KV_FA_VIEW_ACROSS = 0x3u;   // across a clip plane, all in front

// The snapshot of the view for one faceting run, fields in order.
struct KtFacetView {
  KtDouble near_limit;   // w must exceed it to count as in front
  KtDouble x_size, y_size;
  KtDouble depth_scale;  // -1 until set
  KtFloat eye[3];
  KtFloat direction[3];  // perspective: towards the point last classified
  KtDouble angle;
  KtNat32 perspective;
  KtDouble parameter20, parameter21;
  KtDouble matrix[4][4];  // row order, points as row vectors
  const KtFacetTransformList *transforms;  // the run's extra transforms, or null
  KtNat32 flags;
};

// The coincidence rule of points: per coordinate |a - b| < t (1 + |a| + |b|), or both within t of zero.
bool kv_fa_points_coincide(const KtDouble a[3], const KtDouble b[3], KtDouble t) noexcept;
// kv_fa_free_list_deallocate for a caller that holds its context already.
KtStatus kv_fa_free_list_give_back(KtFacetContext *c, KtFreeList list, void *block) noexcept;
KtStatus KvInitialiseSurfaceVertices() noexcept;
KtStatus KvTerminateSurfaceVertices() noexcept;
KtStatus KvPurgeSurfaceVertices() noexcept;
KtStatus KvThreadInitialiseSurfaceVertices(KtFacetContext *thread) noexcept;
KtStatus KvThreadTerminateSurfaceVertices(KtFacetContext *thread) noexcept;

KtStatus KvInitialiseFacetUtilities() noexcept;
KtStatus KvPurgeFacetUtilities() noexcept;
KtStatus KvTerminateFacetUtilities() noexcept;
// A context's composed list goes with the context.
void kv_fa_view_cache_drop(KtFacetContext *c) noexcept;


// The status-to-state rule: bits a failed status adds to a state word.
KtNat32 kv_fa_state_of(KtStatus status) noexcept;
KtStatus KvInitialiseFacetData() noexcept;
KtStatus KvTerminateFacetData() noexcept;
KtStatus KvPurgeFacetData() noexcept;

#endif
