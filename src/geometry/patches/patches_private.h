// C++ only.
/*
** The patch module's private state: the per-thread context record with
** its component areas in the module's order, the diagnostics and the
** steps the frame runs. Included by the files of src/geometry/patches/.
**
** The main thread's record is made at initialise and registered as
** context 24; every render thread gets a copy whose scratch, mesh cache
** and bounds cache are its own (re-made by the copy call-back), while the
** free list, the class and the tolerance are shared by value. Caches are
** keyed by (record address, serial): a record freed on one thread and
** remade at the same address on another never answers from a stale entry.
*/
#ifndef KV_PT_PATCHES_PRIVATE_H
#define KV_PT_PATCHES_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "ki/free_list.h"
#include "ki/patches.h"
#include "ki/status.h"

class KcTagStackElement;

// Diagnostics of module 24.
constexpr KtInt32 kKvPtMsgPatch = 410;        // kind, address, type, use, nu, nv
constexpr KtInt32 kKvPtMsgFlag = 411;         // flag label, 1
constexpr KtInt32 kKvPtMsgUOrder = 416;       // u order, u knot count
constexpr KtInt32 kKvPtMsgVOrder = 417;       // v order, v knot count
constexpr KtInt32 kKvPtMsgUBasis = 412;      // the u basis pointer
constexpr KtInt32 kKvPtMsgVBasis = 413;      // the v basis pointer
constexpr KtInt32 kKvPtMsgBasis = 415;       // 16 basis values
constexpr KtInt32 kKvPtMsgKnotOne = 418;      // index, index, value
constexpr KtInt32 kKvPtMsgKnotTwo = 419;      // first, last, two values
constexpr KtInt32 kKvPtMsgKnotThree = 420;    // first, last, three values
constexpr KtInt32 kKvPtMsgPoints = 421;       // the control points follow
constexpr KtInt32 kKvPtMsgPoint3 = 422;       // i, j, x, y, z
constexpr KtInt32 kKvPtMsgPoint4 = 423;       // i, j, wx, wy, wz, w
constexpr KtInt32 kKvPtMsgMeshElement = 424;  // i, j
constexpr KtInt32 kKvPtMsgCurve = 437;       // address, rational, n, order, n + order
constexpr KtInt32 kKvPtMsgCurvePoint = 438;  // i, three values
constexpr KtInt32 kKvPtMsgLine = 439;        // address, npoints
constexpr KtInt32 kKvPtMsgLinePoint = 440;   // t, u, v
constexpr KtInt32 kKvPtMsgOutOfRange = 457;   // t, t min, t max

constexpr KtNat32 kKvPtScratchStart = 50;  // initial capacity of the evaluation scratch
constexpr int kKvPtBreaks = 9;             // breakpoints of the bounds grid per direction

static_assert(sizeof(KtPatchFuncs) == 11 * sizeof(void *), "eleven words in slot order");
static_assert(offsetof(KtPatchFuncs, tag) == 10 * sizeof(void *), "the tag last");
static_assert(offsetof(KtBSplinePatch, patch) == 0, "the generic record first");

// Two-sided knot equality, relative (strict).
inline bool kv_pt_knot_equal(KtDouble a, KtDouble b) noexcept {
  const KtDouble d = a - b;
  return (d < 0 ? -d : d) < (1.0 + (a < 0 ? -a : a) + (b < 0 ? -b : b)) * 1e-10;
}

// A fresh serial for a record being made (one process-wide counter).
uint64_t kv_pt_next_serial() noexcept;

// The four standard cubic bases (Bezier, uniform B-spline, Catmull-Rom,
// Hermite P,T,P,T), rows top to bottom: B_k(t) = m1[k] t^3 + m2[k] t^2 +
// m3[k] t + m4[k]. One process-wide constant set, so a patch may keep a
// pointer to one whatever thread made it, and a basis is classified by
// identity with it.
inline constexpr KtDouble kKvPtCubicBases[4][16] = {
    {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0},
    {-1.0 / 6, 0.5, -0.5, 1.0 / 6, 0.5, -1, 0.5, 0, -0.5, 0, 0.5, 0, 1.0 / 6, 2.0 / 3, 1.0 / 6, 0},
    {-0.5, 1.5, -1.5, 0.5, 1, -2.5, 2, -0.5, -0.5, 0, 0.5, 0, 0, 1, 0, 0},
    {2, 1, -2, 1, -3, -2, 3, -1, 0, 1, 0, 0, 1, 0, 0, 0},
};

// The stored type of a basis: 0-3 by identity with the set, else KI_PATCH_BASIS_USER.
inline KtNat32 kv_pt_basis_type(const KtDouble *basis) noexcept {
  for (KtNat32 k = 0; k < 4; ++k)
    if (basis == kKvPtCubicBases[k]) return k;
  return KI_PATCH_BASIS_USER;
}

// ---- the context record, area by area ----

struct KvPtBiCubicArea {  // area 1
  KtFreeList list;
  struct _KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
};

struct KvPtBezierArea {  // area 2
  KtPatchFuncs funcs;
  struct _KtSurfaceClass *surface_class;
};

struct KvPtBiLinearArea {  // area 3
  KtFreeList list;
  struct _KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
};

struct KvPtBSplineArea {  // area 5
  decltype(KtPatchFuncs::derivs1) check_derivs1;  // the patch under a normal-sampling check
  KtDouble tol_cos, tol_one_minus_cos;
  KtFreeList list;
  struct _KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
  // bounds cache (this thread's)
  const KtBSplinePatch *cached;
  uint64_t cached_serial;
  KtBSplinePatch *refined;
  KtInt32 u_index[kKvPtBreaks], v_index[kKvPtBreaks];
  KtDouble u_break[kKvPtBreaks], v_break[kKvPtBreaks];
  // evaluation scratch: orders k, k-1, k-2 in u, then in v, each of capacity doubles
  KtDouble *scratch;
  KtNat32 capacity;
};

struct KvPtMeshArea {  // area 6
  bool (*same)(const KtDouble *a, const KtDouble *b) noexcept;  // chosen by the last mesh test
};

struct KvPtPatchArea {  // area 7
  KtDouble *cmesh;
  size_t cmesh_capacity;  // doubles
  const KtPatch *cmesh_patch;
  uint64_t cmesh_serial;
  KtNat32 initialised;
};

struct KvPtCurveArea {  // area 4
  KtFreeList list;
  struct _KtSurfaceCurveClass *curve_class;
  // this thread's scratch: basis and lower basis, capacity doubles each
  KtDouble *basis, *lower;
  KtNat32 capacity;
};

struct KvPtPatchMeshArea {  // area 8
  KtFreeList list;
  struct _KtSurfaceClass *surface_class;
  KtPatchFuncs funcs;
  // this thread's locate cache
  const KtPatchMesh *mesh;
  uint64_t mesh_serial;
  KtDouble su, sv;
  size_t element;  // index of the element last found; SIZE_MAX: none
  KtDouble uo, vo;
};

struct KvPtFrameArea {  // area 10
  KtNat32 interpreters_declared;
  KtNat32 stubs_registered;
  KtInt32 (*stack_id)(KcTagStackElement *element) noexcept;  // the archive's, fetched at update
};

struct KvPtLineArea {  // area 9
  KtFreeList list;
  struct _KtSurfaceCurveClass *curve_class;
  // this thread's evaluation cache
  const KtPieceWiseLine2d *last;
  uint64_t last_serial;
  KtDouble last_t;
  KtInt32 segment, slope_segment;  // slope_segment -1: no slope cached
  KtDouble slope[2];
};

struct KtPatchContext {
  KvPtBiCubicArea bicubic;
  KvPtBezierArea bezier;
  KvPtBiLinearArea bilinear;
  KvPtCurveArea curves;
  KvPtBSplineArea bspline;
  KvPtMeshArea mesh;
  KvPtPatchArea patches;
  KvPtPatchMeshArea meshes;
  KvPtLineArea lines;
  KvPtFrameArea frame;
};

// The calling thread's record; null while the module is not initialised.
KtPatchContext *kv_pt_context() noexcept;

// Component steps (0 or a failure status).
KtStatus KvInitialisePatchVars() noexcept;
KtStatus KvTerminatePatchVars() noexcept;
KtStatus KvPurgePatchVars() noexcept;
KtStatus KvInitialisePatches() noexcept;
KtStatus KvTerminatePatches() noexcept;
KtStatus KvPurgePatches() noexcept;
KtStatus KvInitialiseBSplinePatches() noexcept;
KtStatus KvTerminateBSplinePatches() noexcept;
KtStatus KvPurgeBSplinePatches() noexcept;
KtStatus KvInitialiseBiLinearPatches() noexcept;
KtStatus KvTerminateBiLinearPatches() noexcept;
KtStatus KvPurgeBiLinearPatches() noexcept;
KtStatus KvInitialisePieceWiseLine2d() noexcept;
KtStatus KvTerminatePieceWiseLine2d() noexcept;
KtStatus KvPurgePieceWiseLine2d() noexcept;
KtStatus KvInitialiseBiCubicPatches() noexcept;
KtStatus KvTerminateBiCubicPatches() noexcept;
KtStatus KvPurgeBiCubicPatches() noexcept;
KtStatus KvInitialiseBezierPatches() noexcept;
KtStatus KvTerminateBezierPatches() noexcept;
KtStatus KvPurgeBezierPatches() noexcept;
KtStatus KvInitialiseBSplineCurve2d() noexcept;
KtStatus KvTerminateBSplineCurve2d() noexcept;
KtStatus KvPurgeBSplineCurve2d() noexcept;
KtStatus KvInitialisePatchMeshes() noexcept;
KtStatus KvTerminatePatchMeshes() noexcept;
KtStatus KvPurgePatchMeshes() noexcept;
// A thread copy's own parts: made afresh, and freed when the thread ends.
KtStatus KvThreadInitialisePatches(KvPtPatchArea &area) noexcept;
void KvThreadTerminatePatches(KvPtPatchArea &area) noexcept;
KtStatus KvThreadInitialiseBSplinePatches(KvPtBSplineArea &area) noexcept;
void KvThreadTerminateBSplinePatches(KvPtBSplineArea &area) noexcept;
KtStatus KvThreadInitialiseBSplineCurve2d(KvPtCurveArea &area) noexcept;
void KvThreadTerminateBSplineCurve2d(KvPtCurveArea &area) noexcept;
void KvThreadInitialisePatchMeshes(KvPtPatchMeshArea &area) noexcept;

// ---- shared by the B-spline files ----

// The index of t's knot interval (clamping with warning 457).
KtInt32 find_knot_vector_interval(KtNat32 n, KtNat32 k, const KtDouble *knots, KtDouble t) noexcept;
// Sets up a result record: no points, counts, orders, flags, use 0, type 8;
// each knot vector copied when given; 0x40000006 when a copy fails.
KtStatus pt_BSplinePatchInit(KtBSplinePatch *r, KtNat32 flags, KtNat32 nu, KtNat32 u_order,
                             const KtDouble *u_knots, KtNat32 nv, KtNat32 v_order,
                             const KtDouble *v_knots) noexcept;
// n > 1 control points under 1 < order <= n (16-bit counts) over n + order non-decreasing knots.
bool kv_pt_knots_fit(KtNat32 n, KtNat32 order, const KtDouble *knots) noexcept;
// The B-spline class's callbacks, shared by the Bezier class.
struct KvPtBSplineCalls {
  KtFunc destroy, point, derivs1, derivs2, copy, write, read;
};
KvPtBSplineCalls kv_pt_bspline_calls() noexcept;
// Frees what a record holds (points, knots, mesh cache) and clears it, keeping the record.
void kv_pt_bspline_release(KtBSplinePatch *r) noexcept;
// The bounds of the wu x wv window at (i0, j0) of a mesh of rows of nu points.
void kv_pt_window_bound(KtNat32 rational, const KtDouble *points, KtNat32 nu, KtNat32 i0, KtNat32 wu, KtNat32 j0,
                        KtNat32 wv, KtBounds *bounds) noexcept;
// ---- the kinds' classes ----

struct KvPtSlot {
  KtNat32 slot;
  KtFunc f;
};
template <class F>
KvPtSlot kv_pt_slot(KtNat32 slot, F *f) noexcept {
  return {slot, reinterpret_cast<KtFunc>(f)};
}
struct KvPtKindClass {
  KtNat32 list_id;     // 0: the kind takes its records from another kind's list
  size_t record_size;
  const char *name;
  std::span<const KvPtSlot> slots;
  KtNat32 tag;
};
// The kind's free list (list_id non-zero) and surface class; on failure neither.
KtStatus kv_pt_kind_start(const KvPtKindClass &kind, KtFreeList *list, struct _KtSurfaceClass **cls) noexcept;
// Destroys what kv_pt_kind_start made (list may be null) and clears the pointers.
void kv_pt_kind_stop(KtFreeList *list, struct _KtSurfaceClass **cls) noexcept;

// A trimming-curve kind's free list and surface-curve class with the funcs in slot order and its archive
// tag; on failure neither.
KtStatus kv_pt_curve_kind_start(KtNat32 list_id, size_t record_size, const char *name, KtNat32 tag,
                                const KtCurve2dFuncs &funcs, KtFreeList *list,
                                struct _KtSurfaceCurveClass **cls) noexcept;
// Destroys both and clears them; *status the OR of the destroy statuses.
void kv_pt_curve_kind_stop(KtFreeList *list, struct _KtSurfaceCurveClass **cls, KtStatus *status) noexcept;

// ---- stored forms: the one checked adoption of every reader ----

// nu*nv*stride in size_t (0 when a count exceeds 16 bits).
size_t kv_pt_mesh_values(KtNat32 nu, KtNat32 nv, KtNat32 stride) noexcept;
// n control points take an order 1 <= order <= n, n within 16 bits.
bool kv_pt_orders_fit(KtNat32 n, KtNat32 order) noexcept;
// A KiAllocate copy in *out of a stored array of element type code (wanted),
// exactly expected values, non-decreasing when monotone; else 2 (or no
// memory) with *out null and nothing taken.
KtStatus kv_pt_adopt_doubles(KtNat32 code, KtNat32 wanted, size_t count, size_t expected, const KtDouble *values,
                             bool monotone, KtDouble **out) noexcept;
// A counted array of doubles in the object stream, and its checked read.
KtStatus kv_pt_write_doubles(void *stream, size_t count, const KtDouble *values) noexcept;
KtStatus kv_pt_read_doubles(void *stream, size_t expected, bool monotone, KtDouble **out) noexcept;
// The archive elements "Patch", "BSplinePatch", "BiLinearPatch", "BiCubicPatch", "BSplineCurve2D",
// "PieceWiseLine2D" and "PatchMesh" (0, or 2 when a declaration fails).
KtStatus kv_pt_init_patch_kva_interp() noexcept;
KtStatus kv_pt_init_bsplp_kva_interp() noexcept;
KtStatus kv_pt_init_bezp_kva_interp() noexcept;
KtStatus kv_pt_init_blp_kva_interp() noexcept;
KtStatus kv_pt_init_bcp_kva_interp() noexcept;
KtStatus kv_pt_init_bspl2_kva_interp() noexcept;
KtStatus kv_pt_init_pwln2_kva_interp() noexcept;
KtStatus kv_pt_init_pmesh_kva_interp() noexcept;

// Points per control point of a patch's owned mesh.
inline KtNat32 kv_pt_stride(const KtPatch &p) noexcept { return (p.flags & KI_PATCH_RATIONAL) ? 4 : 3; }
// A header read from outside that a kind can evaluate: its own type and an
// owned mesh (a shared mesh read back has no points to point at).
inline bool kv_pt_owned_header(const KtPatch &p, KtNat32 type) noexcept {
  return p.type == type && p.points && !(p.flags & KI_PATCH_SHARED_MESH);
}
// The homogeneous points a kind evaluates: an owned rational mesh as it
// stands, else the thread's converted one (null when no memory).
inline const KtDouble *kv_pt_hmesh(const KtPatch *p) noexcept {
  return (p->flags & KI_PATCH_RATIONAL) && p->points && !p->point_pointers ? p->points : KvGetCMesh(p);
}
inline bool kv_pt_bilinear_header(const KtPatch &p) noexcept {
  return kv_pt_owned_header(p, KI_PATCH_BILINEAR) && p.nu == 2 && p.nv == 2;
}

// An owned 4 x 4 bicubic header, as read from outside.
bool kv_pt_bicubic_header(const KtPatch &p) noexcept;
// Points the bases at the standard set or a fresh owned copy of the
// caller-defined ones (types 0-3, KI_PATCH_BASIS_USER); 2 for another type.
KtStatus kv_pt_bicubic_adopt_bases(KtBiCubicPatch *r, KtNat32 tu, KtNat32 tv, const KtDouble *u_user,
                                   const KtDouble *v_user) noexcept;
// The basis word (u type | v type << 16) and the caller-defined bases' values in the object stream.
KtStatus kv_pt_bicubic_write_bases(const KtBiCubicPatch *p, void *stream) noexcept;
KtStatus kv_pt_bicubic_read_bases(KtBiCubicPatch *r, void *stream) noexcept;

// ---- patch meshes over a shared control mesh ----

// The element counts of a bilinear (side 2) or bicubic (side 4) mesh of nu x nv points with the
// steps and closed directions (1 u, 2 v); false when the creators refuse them.
bool kv_pt_mesh_counts(KtNat32 kind, size_t nu, size_t nv, size_t u_step, size_t v_step, KtNat32 closed,
                       size_t *mu, size_t *mv) noexcept;
// The mesh over the control points (taken over, freed on failure), elements of the kind with Bezier
// bases; null when the counts are refused or anything fails.
KtPatchMesh *kv_pt_build_mesh(KtNat32 kind, KtInt32 rational, size_t nu, size_t nv, size_t u_step, size_t v_step,
                              KtNat32 closed, KtDouble *control) noexcept;

#endif
