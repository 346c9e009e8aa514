/*
** The painterly post-processes' registrations and the piece of "random
** grid" its tests reach: a cell's 3 x 3 neighbourhood of jittered points,
** fixed by the noise function alone. C++ only; included by the NPR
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

#endif
