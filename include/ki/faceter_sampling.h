/*
** The faceter's convergence samples (module 13): a cell of a face's quad
** tree probed at a small grid of irregular fractions of its rectangle, so
** that features between regular grid lines are not missed: the bilinear
** patch of the cell's corners against the surface (on screen and in
** space), the normals and tangents at the samples against the corners',
** the samples' positions, and the mean derivative lengths that scale the
** cove's points. Compiles alone as C.
*/
#ifndef KI_FACETER_SAMPLING_H
#define KI_FACETER_SAMPLING_H

#include "ki/faceter_vertices.h"

KI_BEGIN_DECLS

/* The most sample points reported: the callers' buffers hold 16. */
#define KV_FACET_SAMPLE_POINTS_MAX 16

/* 1 when every requested test (criterion bits 0x1, 0x8, 0x10) passes at
   every sample of the cell whose corners (SW, SE, NE, NW) are given. */
KI_API KtInt32 KvRandomSurfaceConvergence(KtSurfaceData *surface_data, KtSurfaceVertex *const corners[4],
                                          KtNat32 criteria) KI_NOEXCEPT;
/* The first min(n * n, 16) samples' positions, rows of n; their count. */
KI_API KtInt32 KvCalcSamplePoints(KtSurfaceData *surface_data, KtSurfaceVertex *const corners[4],
                                  KtDouble points[][3]) KI_NOEXCEPT;
/* The mean lengths of dP/du and dP/dv over those samples of the surface
   data's corners; 0 and 0 unless the surface tests tangents, or without samples. */
KI_API void KvCalcSamplePointsUVScales(KtSurfaceData *surface_data, KtDouble *u_scale, KtDouble *v_scale) KI_NOEXCEPT;
/* 1 when the angle between a and b is too large (1 - cos at least tolerance);
   unit: the lengths count as 1; 0 when their product is not above precision tolerance 1. */
KI_API KtInt32 check_angle(const KtDouble a[3], const KtDouble b[3], KtInt32 unit, KtDouble tolerance) KI_NOEXCEPT;

KI_END_DECLS

#endif
