// C++ only.
/*
** The leather displacements' per-instance record and their height
** function, for the shaders' file and their tests.
*/
#ifndef KV_CO_LEATHER_H
#define KV_CO_LEATHER_H

#include "ki/api.h"
#include "ki/types.h"

// The instance's pattern and its arguments as the uniforms clamp them.
struct KtLeatherData {
  KtInt32 permutation[256];  // a permutation of 0 ... 255
  KtFloat jitter[771];       // each in [-irregularity, irregularity]
  KtFloat scale, inverse_scale;
  KtInt32 rough_detail;
  KtFloat rough_amplitude, cell_amplitude, rough_frequency;
  KtFloat curve_amplitude;
  KtInt32 curve_detail;
  KtFloat curve_frequency;
  KtFloat fold_frequency, fold_amplitude;
  KtInt32 fold_detail;
  KtFloat smooth_min, smooth_max, irregularity;
  KtInt32 curve_on, fold_on, rough_on;
};

// The relief's height at a point (three floats) for a record; reads the
// calling thread's shading normal.
KI_API KtFloat leather_func(const KtFloat *point, void *data) noexcept;

// "wrapped leather": the grain on (s, t), of the F2 - F1 cells of a 4 x 4
// block of jittered lattice corners.
struct KtWrappedLeatherData {
  KtInt32 permutation[256];  // a permutation of 0 ... 255 (seed 0)
  KtFloat jitter[515];       // each in [-irregularity, irregularity] (seed 29)
  KtFloat scale, inverse_scale;
  KtInt32 rough_detail;
  KtFloat rough_amplitude, cell_amplitude, rough_frequency, curve_amplitude;
  KtInt32 curve_detail;
  KtFloat curve_frequency, fold_frequency, fold_amplitude;
  KtInt32 fold_detail;
  KtFloat smooth_min, smooth_max, irregularity;
  KtInt32 curve_on, fold_on, rough_on;
};

// The wrapped relief's height at (s, t) for a record.
KI_API KtFloat wrapped_leather_func(KtDouble s, KtDouble t, void *data) noexcept;

#endif
