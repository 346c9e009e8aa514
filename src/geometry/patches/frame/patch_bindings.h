// C++ only.
/*
** The patch module's functions as bytecode calls them (patch_bindings.cpp).
** Every array comes as a counted array cell of its element type, and its
** count must be exactly what the call reads by its other arguments before
** the function is called. A cubic basis is a handle: bytecode takes the
** standard ones and reads them back, and sets only those, since a patch
** keeps the basis it is given beyond the call. Included by
** patch_module.cpp and the module's tests.
*/
#ifndef KV_PT_PATCH_BINDINGS_H
#define KV_PT_PATCH_BINDINGS_H

#include "ki/data.h"
#include "ki/patches.h"
#include "ki/surfaces.h"

// A cubic basis as bytecode holds it: never mapped, only compared.
struct KvPtBasis;

namespace kv_pt_vm {

KtStatus KiGetStandardCubicBasis(KtInt32 kind, const KvPtBasis **out) noexcept;
KtStatus KiPrimitiveGetBases(KtPrim primitive, const KvPtBasis **u_basis, const KvPtBasis **v_basis) noexcept;
KtStatus KiPrimitiveSetBases(KtPrim primitive, const KvPtBasis *u_basis, const KvPtBasis *v_basis) noexcept;
KtStatus KiPrimitiveBSplineTrimming(KtPrim primitive, KtInt32 rational, KtInt32 n_loops, const KtData *edges_per_loop,
                                    const KtData *n_per_edge, const KtData *order_per_edge, const KtData *knots,
                                    const KtData *t_min_per_edge, const KtData *t_max_per_edge,
                                    const KtData *uv_points) noexcept;
KtStatus KiPrimitiveLinearTrimming(KtPrim primitive, KtInt32 n_loops, const KtData *loop_counts,
                                   const KtData *uv_points) noexcept;
KtPrim KiPrimitiveCreateBSplinePatch(KtInt32 rational, KtInt32 nu, KtInt32 u_order, const KtData *u_knots,
                                     KtDouble u_min, KtDouble u_max, KtInt32 nv, KtInt32 v_order, const KtData *v_knots,
                                     KtDouble v_min, KtDouble v_max, const KtData *points) noexcept;
KtPrim KiPrimitiveCreateBezierPatch(KtInt32 rational, KtInt32 nu, KtInt32 nv, const KtData *points) noexcept;
KtPrim KiPrimitiveCreateBiCubicMesh(KtInt32 rational, KtInt32 nu, KtInt32 u_step, KtInt32 u_closed, KtInt32 nv,
                                    KtInt32 v_step, KtInt32 v_closed, const KtData *points) noexcept;
KtPrim KiPrimitiveCreateBiCubicPatch(KtInt32 rational, const KtData *points) noexcept;
KtPrim KiPrimitiveCreateBiLinearMesh(KtInt32 rational, KtInt32 nu, KtInt32 u_closed, KtInt32 nv, KtInt32 v_closed,
                                     const KtData *points) noexcept;
KtPrim KiPrimitiveCreateBiLinearPatch(KtInt32 rational, const KtData *points) noexcept;
KtFaceEdge *KiFaceEdgeCreateBSpline(KtInt32 rational, KtInt32 n, KtInt32 order, const KtData *knots, KtDouble t_min,
                                    KtDouble t_max, const KtData *uv_points) noexcept;
KtFaceEdge *KiFaceEdgeCreateLinear(KtInt32 n, const KtData *params, const KtData *uv_points) noexcept;

}  // namespace kv_pt_vm

#endif
