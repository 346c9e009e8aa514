/*
** The hidden-line module's private header: the module state, the edge and
** piece flag bits, its diagnostics, and the analytic screen-space tests
** that segmentation and visibility share. One record per process, reached
** through kv_hl_vars(). The tests reach the analytic tests and the
** connect and priority defaults. C++ only, included by the module's own
** files and its tests.
*/
#ifndef KV_HL_PRIVATE_H
#define KV_HL_PRIVATE_H

#include <atomic>
#include <utility>
#include <vector>

#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/vector_ids.h"
#include "render/hiddenline/arcs/hl_arc.h"
#include "render/hiddenline/store/hl_vector.h"

// Edge and piece flags the module assigns or tests.
constexpr KtNat32 KV_HL_HIDDEN = 0x1u;
constexpr KtNat32 KV_HL_LINE = 0x2u;
constexpr KtNat32 KV_HL_SILHOUETTE = 0x4u;
constexpr KtNat32 KV_HL_VISIBLE = 0x8u;
constexpr KtNat32 KV_HL_RING_SKIP = 0x20u;
constexpr KtNat32 KV_HL_HATCH = 0x80u;
constexpr KtNat32 KV_HL_ON_X_LIMIT = 0x2000u, KV_HL_ON_Y_LIMIT = 0x4000u, KV_HL_ON_Z_LIMIT = 0x8000u;
constexpr KtNat32 KV_HL_CIRCLE = 0x20000u;
constexpr KtNat32 KV_HL_CLASSIFY_ALWAYS = 0x200000u;
constexpr KtNat32 KV_HL_STARTS_INSIDE = 0x2000000u, KV_HL_ENDS_INSIDE = 0x4000000u;
// The chaining marks, cleared on every vector of a colinear merge.
constexpr KtNat32 KV_HL_CHAIN_MARKS = 0x400u | 0x800u | 0x40000u | 0x80000u | 0x800000u | 0x1000000u |
                                      KV_HL_STARTS_INSIDE | KV_HL_ENDS_INSIDE;
// The bits the connect test compares.
constexpr KtNat32 KV_HL_CONNECT_KINDS = 0x1u | 0x2u | 0x4u | 0x10u | 0x200u | 0x1000u;

// Diagnostics.
constexpr KtInt32 KV_HL_MSG_WALK_LIMIT = 1288;          // an edge ring walk passed its limit
constexpr KtInt32 KV_HL_MSG_FAILED_PRIMITIVES = 1459;  // primitives that could not be worked on (count)

// The module's status for an unknown control or execute id.
constexpr KtStatus KV_HL_UNKNOWN = KI_REASON_NOT_REGISTERED;

// The driving-edge record of pieces: who made it and where it runs.
struct KtHLDrivingEdge {
  KtPrim primitive;
  void *edge;
  KtNat32 flags;
  KtFloat start[4], end[4];
  KtFloat start_parameters[2], end_parameters[2];
  KtNat32 user;
  KtHLDrivingEdge *next;
};

using KvHLPair = KtInt32 (*)(const KtHLDrivingEdge *, const KtHLDrivingEdge *);

// The chain store: its ring count, its node list (0x19000D), and the
// output list of the chain being built (vectors linked through next).
struct KtHLChainStore {
  KtBoolean initialised;
  KtInt32 rings;
  KtFreeList nodes;
  struct KtHLVector *head, *tail;
  KtInt32 count;
};

// Counting within a stage: its total and the entries counted so far, and
// the last whole percentage reported.
struct KtHLProgress {
  double total, count;
  int reported;
};

struct KtHLVars {
  // Settings, one per control.
  KtNat32 edges, output_kinds;
  KtDouble depth_tolerance;
  KtBoolean prim_geometry, edge_geometry, intersections;
  KtDouble silhouette_tolerance;
  KtBoolean parametric;
  KtDouble test_point_offset;
  KtBoolean continuous;
  KtFloat screen_tolerance;
  KtBoolean remove_redundant, coincident_check, colinear_check;
  KtDouble line_depth_tolerance;
  KtInt32 line_chain_gap, kind2_pixels, chain_gap, kind4_pixels;
  KtBoolean world_output, keep_all, world_store;
  KtDouble back_face_factor, progress_step;
  KtBoolean report_all;
  KtNat32 excluded;
  KtBoolean full_grid;
  void *extra_contents;
  KtBoolean areas;
  KtNat32 walk_limit;
  KtBoolean expand;
  KtNat32 max_depth, split_edges, leaf_segments, leaf_polygons;
  // Application call-backs (0x190007 has none).
  KvHLPair connect, priority;
  KtStatus (*geometry)(const KtHLDrivingEdge *);
  KvHLPair colinear;
  KtInt32 (*piece)(KtHLDrivingEdge *);
  KtInt32 (*circle)(void *);
  KvHLPair common_edge;
  KtStatus (*polyline)(KtNat32, const KtHLDrivingEdge *);
  KtInt32 (*output)(KtPrim, void *);
  // Driver operations, fetched by id on every update and render.
  void *op_image_begin, *op_image_end, *op_primitive_begin, *op_primitive_end, *op_check_interrupt;
  void *op_edge_flag, *op_image_type, *op_image_primitive, *op_prim_geometry, *op_edge_geometry;
  KtNat32 *global_status;
  // View references.
  const KtInt32 *image_size, *image_rect;
  const KtFloat *clip_box, *view_direction;
  // Free lists.
  KtFreeList lists[6];  // 0x190001, 0x190003 .. 0x190007
  KtNat32 poly_plane_prop, edge_record_prop;  // the two declared properties
  KtNat32 *prop_ids;                          // the 20 property ids every worked primitive carries
  int last_stage;                             // progress: the last stage and status seen
  KtStatus last_status;
  KtHLProgress counted;                       // stages 5 and 6
  KtHLGrid grid;                              // the vector store
  KtHLStoreLists store;
  KtHLCircularStore circular;
  KtHLChainStore chains;
  // The render's visible primitives by handle, each with its place in the
  // input order: the last tie-break of the default priority.
  const std::vector<std::pair<KtPrim, KtInt32>> *prim_order;
  std::atomic<bool> rendering;                // one render at a time
  bool registered;
};

KI_API KtHLVars *kv_hl_vars() noexcept;

KtStatus kv_hl_execute(KtNat32 id) noexcept;
// The edge-list free list (0x190007) made afresh for every render;
// KI_STATUS_FAIL, the old one kept, when it cannot be made.
KtStatus kv_hl_reset() noexcept;
// Execute 0x190002: a render with control 0x19000A on, off afterwards.
KtStatus kv_hl_cont_execute() noexcept;
// Fetches the driver operations and the global status word anew.
KI_API KtStatus kv_hl_update_vars() noexcept;
KtStatus kv_hl_check_interrupt() noexcept;
KI_API KtInt32 kv_hl_edge_connect(const KtHLDrivingEdge *a, const KtHLDrivingEdge *b) noexcept;
KI_API KtInt32 kv_hl_edge_priority(const KtHLDrivingEdge *a, const KtHLDrivingEdge *b) noexcept;
// A primitive's place in the render's input order (INT32_MAX: not in it).
KI_API KtInt32 hl_prim_order(KtPrim p) noexcept;

// ---- analytic screen-space tests (x, y in normalised screen units) ----

// The normalised line a·x + b·y + c = 0 through two points (a² + b² = 1).
struct KvHLLine {
  double a, b, c;
};
KI_API KvHLLine kv_hl_line(const double p[2], const double q[2]) noexcept;

// Parity test of point (x, y) against an outline of n screen points (two
// doubles each): 1 inside, 0 outside.
KI_API int kv_hl_point_in_outline(double x, double y, const double *outline, int n) noexcept;

#endif
