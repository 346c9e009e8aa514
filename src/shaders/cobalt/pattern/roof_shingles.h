// C++ only.
/*
** The record of "wrapped roof shingles" and its height function, for the
** shader's own file and the tests. The record is 48 floats derived from
** the arguments by the uniforms entry, then the lower-edge classifier of
** the chosen profile; render threads only read it.
*/
#ifndef KV_CO_ROOF_SHINGLES_H
#define KV_CO_ROOF_SHINGLES_H

#include <cstddef>

#include "ki/api.h"
#include "ki/types.h"

struct KtKawaraData;

// Where (s, t) within a tile of the given width and length lies against
// the tile's lower edge: 1 on the tile (*distance := how far the edge lies
// beyond t), 2 beyond the edge (*distance untouched).
using KtKawaraClassifier = KtInt32 (*)(KtFloat s, KtFloat t, KtFloat width, KtFloat length, KtFloat *distance,
                                       const KtKawaraData *data) noexcept;

struct KtKawaraData {
  KtFloat scale, vertical_offset_variation, row_offset, grain_amplitude, grain_s_frequency, grain_t_frequency,
      grain_threshold, side_chamfer, bottom_chamfer;
  KtFloat width, row_height, inverse_width, inverse_row_height;  // W, H, 1/W, 1/H
  KtFloat start_height, tile_rise, vertical_offset, row_shift, side_chamfer_again, width_less_chamfer;
  KtFloat half_thickness, bottom_chamfer_length, chamfer_slant, bottom_chamfer_drop, slope;
  KtFloat grain_s_step, grain_t_step;
  KtFloat castellation[4], castellation_depth;                            // W/8, 3W/8, 5W/8, 7W/8
  KtFloat saw_rise_end, saw_plateau, saw_fall, saw_tooth_height, saw_fall_start;
  KtFloat corner_radius, soft_rise_length, soft_fall_length, corner_radius_squared, soft_tooth_depth;
  KtFloat soft_rise_base, soft_rise_span, soft_fall_base, soft_fall_span, soft_rise_end, soft_fall_end;
  KtFloat arctangent_span;
  KtKawaraClassifier classifier;
};
static_assert(offsetof(KtKawaraData, classifier) == 48 * sizeof(KtFloat), "48 floats, then the classifier");

// The height of the shingled surface at (s, t) for a record (a KtHeight2D);
// 0 at a point that is no finite number or on a record never filled.
KI_API KtFloat kawara_st_func(KtDouble s, KtDouble t, void *data) noexcept;

#endif
