/*
** The per-render records of the hidden-line pipeline: the visible edges
** (clipped ends, screen line, breakpoints), the visible polygons (clipped
** outline, the ring of edges round it, screen plane) and the segments,
** with the stage functions that fill and read them. Everything lives in
** one KvHLScene made by the execute and freed with it, so the scene's own
** primitives are only read: marks such as the back-face band's hidden bit
** are per-render. C++ only; included by the module's own files and its
** tests.
*/
#ifndef KV_HL_SCENE_H
#define KV_HL_SCENE_H

#include <vector>

#include "ki/geometry.h"
#include "render/hiddenline/hl_private.h"

// Edge flags the stages add beside the geometry's own kinds.
constexpr KtNat32 KV_HL_BORDER = 0x2u;    // one polygon beside it
constexpr KtNat32 KV_HL_SHARED = 0x10u;   // two polygons beside it, smooth
constexpr KtNat32 KV_HL_CREASE = 0x1000u; // two polygons meeting at an angle
constexpr KtNat32 KV_HL_LIMITS = KV_HL_ON_X_LIMIT | KV_HL_ON_Y_LIMIT | KV_HL_ON_Z_LIMIT;

struct KvHLEdge {
  double p[4], q[4];      // clipped ends: screen x, y, z divided by w; w kept
  double wp[3], wq[3];    // the same ends in world space
  double up[2] = {0, 0}, uq[2] = {0, 0};  // and their parametric coordinates,
  bool parametric = false;                // when asked for and present
  KvHLLine line{0, 0, 0}; // through p and q on the screen
  int polys[2] = {-1, -1};
  KtNat32 flags = 0;
  KtPrim primitive = nullptr;
  bool segmented = false;  // has breakpoints
  std::vector<double> breaks;
};

struct KvHLPoly {
  std::vector<double> xy;  // clipped outline: screen x, y per vertex
  std::vector<int> ring;   // edges round the clipped outline
  double plane[4];         // screen plane, a² + b² + c² = 1, toward the viewer
  double world[4];         // world plane as the polygon runs (outward)
};

struct KvHLSegment {
  int edge;
  double t0, t1;
  double test[4];  // screen point at (t0 + t1) / 2
};

struct KvHLScene {
  std::vector<KvHLEdge> edges;
  std::vector<KvHLPoly> polys;
  std::vector<int> to_segment, direct, visible_polys;
  std::vector<KvHLSegment> segments;
  double window[4] = {0, 0, 0, 0};  // x min, x max, y min, y max
  KtNat32 failed = 0;               // primitives that could not be worked on
  KtStatus walk = 0;                // KI_STATUS_WALK_LIMIT once a ring walk passed its limit
  double progress_total = 0, progress_count = 0, progress_reported = 0;
};

// Stage-progress report: stage, percent (−1 begin, 101 end); the spans
// are continuous mode's while control 0x19000A is on.
KtStatus kv_hl_progress(int stage, double percent, KtStatus status) noexcept;
// Counting within a stage: the total, count 0; then entries counted, the
// stage's truncated percentage reported each time it grows.
void hl_init_progress(double total) noexcept;
void hl_update_progress(int stage, KtStatus status, double entries = 1) noexcept;

// Stage 2: the edges to segment, those drawn directly and the polygons,
// from one visible (expanded) primitive.
KtStatus kv_hl_add_visible_prim(KvHLScene &s, KtPrim primitive);

// Stage 3: the window shrunk to the edges, the edges cut at their
// crossings, the segments made.
KtStatus kv_hl_edge_list_screen_bounds(const KvHLScene &s, double window[4]) noexcept;
// The window shrunk to those bounds; KI_STATUS_FAIL (the window kept) for
// no edges.
KtStatus kv_hl_adjust_intervals_with_visibility(KvHLScene &s) noexcept;
KtStatus kv_hl_segment_edges(KvHLScene &s);
KtStatus kv_hl_build_segment_list(KvHLScene &s);

// Stage 4: each segment's visibility at its test point, the pieces asked
// for handed to draw (edge, flags, t0, t1).
using KvHLDraw = KtStatus (*)(void *context, const KvHLEdge &edge, KtNat32 flags, double t0, double t1);
KtStatus kv_hl_compute_visibility(KvHLScene &s, KvHLDraw draw, void *context);

// Stage 4's output to the image driver (hl_output.cpp).
struct KvHLOutput {
  KtHLVars &v;
  KtNat32 flags = 0;  // the flags last announced by the edge-flag operation
  const KvHLScene *scene = nullptr;  // continuous mode: the pieces' polygons
};
// A line from start to end (x, y, z, w each; x, y and z multiplied by w in
// place), parameters when both pairs are given; 0 when its flags are not
// drawn, else the image-primitive operation's status.
KtStatus kv_hl_output_line(KvHLOutput &out, KtPrim primitive, KtNat32 flags, const KtFloat *start_parameters,
                           const KtFloat *end_parameters, KtFloat start[4], KtFloat end[4]) noexcept;
// A KvHLDraw: the piece t0 .. t1 of an edge (context: a KvHLOutput).
KtStatus kv_hl_output_piece(void *context, const KvHLEdge &e, KtNat32 flags, double t0, double t1);
// The edges drawn whole, as hidden lines, through draw (context: a
// KvHLOutput).
KtStatus kv_hl_output_hidden_edges(KvHLOutput &out, const KvHLScene &s, KvHLDraw draw = kv_hl_output_piece);
// Continuous mode: a KvHLDraw into the feed's pending lists, and a hatch
// line drawn with its geometry and edge flag whatever the output kinds and
// remembered flags (context: a KvHLOutput).
KtStatus kv_hl_feed_piece(void *context, const KvHLEdge &e, KtNat32 flags, double t0, double t1);
struct KtHLVector;
KtStatus kv_hl_output_hatch_line(void *context, const KtHLVector &vector);

// An arc (a0 to a1, radians counter-clockwise) or a circle of the
// circular store, centre in the store's coordinates; d: the driving edges
// of the arcs drawn there (or null).
KtStatus kv_hl_flush_output_arc(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags,
                                const KtHLDrivingEdge *d, const KtFloat *start_parameters,
                                const KtFloat *end_parameters, const KtFloat centre[4], double a0, double a1,
                                double radius) noexcept;
KtStatus kv_hl_flush_output_circle(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags,
                                   const KtHLDrivingEdge *d, const KtFloat *start_parameters,
                                   const KtFloat *end_parameters, const KtFloat centre[4], double radius) noexcept;
// Draws one arc or circle from its records: the screen record (centre,
// point(s) on the circle, radius) or the world record, the parameter
// record (or null), and the drivers' record (an arc's six floats, a
// circle's KtInt32 centre and radius in pixels).
KtStatus kv_hl_output_arc(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags, const KtHLDrivingEdge *d,
                          const KtFloat *screen, const KtFloat *parameters, const KtFloat *world,
                          const KtFloat sweep[6]) noexcept;
KtStatus kv_hl_output_circle(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags, const KtHLDrivingEdge *d,
                             const KtFloat *screen, const KtFloat *parameters, const KtFloat *world,
                             const KtInt32 round[3]) noexcept;

// A poly-line of count points (0: a dropped chain, announced only).
KtStatus kv_hl_output_polyline(KvHLOutput &out, KtPrim primitive, KtNat32 flags, const KtHLDrivingEdge *d,
                               const KtHLDrivingEdge *edges, const KtFloat *const *points,
                               const KtFloat *const *parameters, KtInt32 count) noexcept;
// A chain of count vectors (linked through next from first) as one
// poly-line, straight runs merged; d: the chain's edge stack.
KtStatus kv_hl_flush_output_list(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags,
                                 const KtHLDrivingEdge *d, KtHLVector *first, KtHLVector *last,
                                 KtInt32 count) noexcept;
KtStatus kv_hl_reset_output_list(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags,
                                 const KtHLDrivingEdge *d, KtInt32 count) noexcept;
// Frees a chain's vectors (count not 0): null; else first.
KtHLVector *kv_hl_clean_output_list(KtHLVector *first, KtHLVector *last, KtInt32 count) noexcept;

#endif
