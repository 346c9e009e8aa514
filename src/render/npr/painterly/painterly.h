/*
** The painterly post-processes' registrations and the piece of "random
** grid" its tests reach: a cell's 3 x 3 neighbourhood of jittered points,
** fixed by the noise function alone; line integral convolution by rows. C++ only; included by the NPR
** module's files and its tests.
*/
#ifndef KV_NP_PAINTERLY_H
#define KV_NP_PAINTERLY_H

#include "ki/status.h"
#include "ki/types.h"

KtStatus kvs_line_integral_convolution_p() noexcept;
KtStatus kvs_lowpass_filter_postprocess() noexcept;
KtStatus kvs_painting_postprocess() noexcept;
KtStatus kvs_random_grid_postprocess() noexcept;
KtStatus kvs_random_stipple_postprocess() noexcept;

// Points of cells (X - 1 .. X + 1, Y - 1 .. Y + 1), row by row: (cx, cy)
// plus amplitude (cos, sin) of 2 pi KiNoise2(cx scale, cy scale).
KI_API void calc_cell_points(KtInt32 X, KtInt32 Y, KtFloat points[3][3][2], KtFloat scale, KtFloat amplitude) noexcept;

// Row y of line integral convolution into out (width RGB floats): each
// pixel's lic from its centre, or its own colour where lic gathers
// nothing or its alpha (alphas: the row's, or null) is 0.
// Vector lanes where the processor has AVX2, else kv_np_lic_row_narrow: the
// same bits.
KI_API void kv_np_lic_row(const KtFloat *field, const KtFloat *image, KtInt32 width, KtInt32 height, KtInt32 y,
                          KtDouble length, KtNat32 steps, const KtFloat *alphas, KtFloat *out) noexcept;
KI_API void kv_np_lic_row_narrow(const KtFloat *field, const KtFloat *image, KtInt32 width, KtInt32 height,
                                 KtInt32 y, KtDouble length, KtNat32 steps, const KtFloat *alphas,
                                 KtFloat *out) noexcept;

#endif
