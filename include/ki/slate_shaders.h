/*
** The Slate shader library module (74, "kishslat"): its entry, its
** initialise step and the checker helpers its checker shaders call. The
** module holds no state and registers nothing itself: the library's shaders
** register through KiInitialiseShaders, in the order of the engine's
** built-in list. The helpers are pure and may run on any thread; their
** names keep the library's own spelling (two of them carry no Ki prefix).
*/
#ifndef KI_SLATE_SHADERS_H
#define KI_SLATE_SHADERS_H

#include "ki/api.h"
#include "ki/slate_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol. */
KI_API KtStatus KiEntrySlateShaders(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* The initialise step: nothing to set up; 0. */
KI_API KtStatus KiInitialiseSlateShaders(void) KI_NOEXCEPT;

/* The hard checker value of (x, y) at a frequency: 1 where exactly one
   coordinate lies in the upper half of its unit period, else 0. */
KI_API KtFloat kv_ba_checker_preview(KtDouble x, KtDouble y, KtDouble frequency) KI_NOEXCEPT;
/* The checker value blended over fuzz cell widths at each cell edge. Give
   fuzz > 0: with fuzz 0 a point exactly on an edge (not a corner) answers
   the opposite of the hard value. */
KI_API KtFloat kv_ba_checker_blurred(KtDouble x, KtDouble y, KtDouble frequency, KtDouble fuzz) KI_NOEXCEPT;
/* kv_ba_checker_blurred with fuzz 0.05. */
KI_API KtFloat kv_ba_checker_full(KtDouble x, KtDouble y, KtDouble frequency) KI_NOEXCEPT;
/* The fraction of [x0, x1] x [y0, y1] (already scaled by the frequency)
   covered by value-0 cells, exactly; a width of 1e-6 or less (a reversed
   one too) point-samples that coordinate at its lower bound. */
KI_API KtFloat average_checker_board_mix_factor(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1) KI_NOEXCEPT;

/* The "wrapped dimple" height at (s, t) from the instance's dimple record
   (nine floats: period, centre, depth, radius squared, inner limit, ring
   radius, outer limit, blend radius, blend radius squared); 0 for a period
   below 1e-4. A KtHeight2D for KiCalculateNormal2D. */
KI_API KtFloat dimple_st_func(KtDouble s, KtDouble t, void *record) KI_NOEXCEPT;

/* The "casting" height at a point in pattern units from the instance's
   casting record (octaves, amplitude, inverse dent scale, threshold, dent
   factor): octaves of noise folded about 0.5 plus dents. A KtHeight3D for
   KiCalculateNormal3D. */
KI_API KtFloat casting_P_func(const KtFloat *point, void *record) KI_NOEXCEPT;

/* The relief displacements' heights, each a pure function of (s, t) or of
   a point in pattern units and the instance's relief record (read only):
   KtHeight2D and KtHeight3D functions for KiCalculateNormal2D/3D. */
/* "wrapped knurl": pyramids with rounded ridges, from the knurl record
   (frequency, corner threshold, corner offset, corner factor, apex height). */
KI_API KtFloat knurl_st_func(KtDouble s, KtDouble t, void *record) KI_NOEXCEPT;
/* "rough": height x (sum of folded noise octaves of the point)^max(sharpness,
   1), from the rough record (octaves, sharpness, height). */
KI_API KtFloat rough_P_func(const KtFloat *point, void *record) KI_NOEXCEPT;
/* "wrapped rough": the same over (s, t) at the record's frequency, from the
   wrapped rough record (frequency, octaves, sharpness, height). */
KI_API KtFloat rough_st_func(KtDouble s, KtDouble t, void *record) KI_NOEXCEPT;
/* "wrapped tread plate": bars with rounded ends in a repeat of 4 x 4 cells,
   from the tread record (frequency, 1 - radius, top radius, radius, radius
   squared, fillet radius, fillet radius squared, height, top radius squared). */
KI_API KtFloat tread_st_func(KtDouble s, KtDouble t, void *record) KI_NOEXCEPT;
/* "cubes": a checkerboard of cubes of side 0.5 raised and lowered with soft
   faces, from the cubes record (low level, high level, half fuzz). */
KI_API KtFloat cubes_P_func(const KtFloat *point, void *record) KI_NOEXCEPT;
/* "wrapped roof tiles": overlapping tiles in one of eight styles with a
   noise grain, from the roof record (the style, then 24 style words). */
KI_API KtFloat roof_tiles_st_func(KtDouble s, KtDouble t, void *record) KI_NOEXCEPT;

KI_END_DECLS

#endif
