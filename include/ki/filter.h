/*
** Pixel filters (module 98, "kifilter"): a filter re-shades one pixel at
** the positions its pulse generator hands out and weighs the results with
** its reconstructor. Generators and reconstructors are made from kind
** functions that answer their operations by code, so further kinds can be
** added. Records come from the module's free lists; the module's current
** filter and its spare records are kept per thread, so threads may filter
** different filters at once. Ids in ki/filter_ids.h.
*/
#ifndef KI_FILTER_H
#define KI_FILTER_H

#include "ki/filter_ids.h"
#include "ki/handles.h"
#include "ki/shading_context.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtPulseGenerator KtPulseGenerator;
typedef struct _KtReconstructor KtReconstructor;
typedef struct _KtFilter KtFilter;

/* A kind: answers an operation code with a function value (KI_TYPE_FUNC)
   in cell and 0, or 2 for a code it does not know. */
typedef KtStatus (*KtPulseKindFunc)(KtNat32 code, KtData *cell);
typedef KtStatus (*KtReconstructorKindFunc)(KtNat32 code, KtData *cell);
/* 0 when the context's sample lies inside the footprint ring. */
typedef KtStatus (*KtPulseMapFunc)(KtShadeContext context, KtSCref ring);
/* Shades at the context's Xo, Yo and leaves the result in the context. */
typedef KtStatus (*KtFilterShadeFunc)(KtShadeContext context, void *data);

/* ---- reconstructors ---- */

/* A new reconstructor of the kind; null (KI_STATUS_NO_MEMORY reported) when
   the pool or the kind's state cannot be had. */
KI_API KtReconstructor *KiReconstructorCreate(KtReconstructorKindFunc kind) KI_NOEXCEPT;
/* The kind's destroy status; 0 for null. */
KI_API KtStatus KiReconstructorDestroy(KtReconstructor *r) KI_NOEXCEPT;
/* Clears the sums. */
KI_API KtStatus KiReconstructorReset(KtReconstructor *r) KI_NOEXCEPT;
/* Adds the context's Co, To, N and alpha weighted by its Xo, Yo. */
KI_API KtStatus KiReconstructorAccumulate(KtReconstructor *r, KtShadeContext context) KI_NOEXCEPT;
/* Writes the weighted means into the context; 2 (alpha 0) when nothing weighs. */
KI_API KtStatus KiReconstructorValue(KtReconstructor *r, KtShadeContext context) KI_NOEXCEPT;
KI_API KtStatus KiReconstructorBox(KtNat32 code, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiReconstructorTriangle(KtNat32 code, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiReconstructorGaussian(KtNat32 code, KtData *cell) KI_NOEXCEPT;

/* ---- pulse generators ---- */

/* A new generator of the kind; null (KI_STATUS_NO_MEMORY reported) when the
   pool or the kind's state cannot be had. */
KI_API KtPulseGenerator *KiPulseGeneratorCreate(KtPulseKindFunc kind) KI_NOEXCEPT;
/* The kind's destroy status; 0 for null. */
KI_API KtStatus KiPulseGeneratorDestroy(KtPulseGenerator *g) KI_NOEXCEPT;
/* Starts the pixel's sequence; 0 for null or a kind without reset. */
KI_API KtStatus KiPulseGeneratorReset(KtPulseGenerator *g) KI_NOEXCEPT;
/* 0 when a position was set into the context's Xo, Yo. */
KI_API KtStatus KiPulseGeneratorNext(KtPulseGenerator *g, KtShadeContext context) KI_NOEXCEPT;
/* Non-zero when the sequence is over (also for null). */
KI_API KtInt32 KiPulseGeneratorFinished(KtPulseGenerator *g) KI_NOEXCEPT;
/* The last position's result: the shaded context, or null for outside. */
KI_API KtStatus KiPulseGeneratorFeedback(KtPulseGenerator *g, KtShadeContext context) KI_NOEXCEPT;
/* Non-zero when the pixel is better shaded once in the ordinary way. */
KI_API KtStatus KiPulseGeneratorPreSample(KtPulseGenerator *g) KI_NOEXCEPT;
/* KI_STATUS_BAD_ARGUMENT for an index the kind does not know. */
KI_API KtStatus KiPulseGeneratorSetArg(KtPulseGenerator *g, KtNat32 index, const KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiPulseGeneratorGetArg(KtPulseGenerator *g, KtNat32 index, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiPulseLatticeRect(KtNat32 code, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiPulseAdaptiveRect(KtNat32 code, KtData *cell) KI_NOEXCEPT;
/* Map tests: 0 inside the ring (raster offsets, world position, texture
   position), 2 outside. */
KI_API KtStatus KiPulseMapScreen(KtShadeContext context, KtSCref ring) KI_NOEXCEPT;
KI_API KtStatus KiPulseMapWorld(KtShadeContext context, KtSCref ring) KI_NOEXCEPT;
KI_API KtStatus KiPulseMapTexture(KtShadeContext context, KtSCref ring) KI_NOEXCEPT;

/* ---- filters ---- */

/* A filter of the generator and reconstructor (neither owned); null when
   the pool is exhausted. */
KI_API KtFilter *KiFilterCreate(KtPulseGenerator *g, KtReconstructor *r) KI_NOEXCEPT;
/* 0; null accepted. The generator and reconstructor stay. */
KI_API KtStatus KiFilterDestroy(KtFilter *f) KI_NOEXCEPT;
/* Filters one pixel: shades at each generated position the map test
   accepts and writes the reconstructed Co, To, N and alpha into context. */
KI_API KtStatus KiFilterExecute(KtFilter *f, KtPulseMapFunc map, KtSCref ring, KtFilterShadeFunc shade,
                                KtShadeContext context, void *shade_data) KI_NOEXCEPT;

/* ---- installation ---- */

/* Installs a filter shader (null: none) for a material-part class of the
   shading pipeline (colour, reflectance, transparency, displacement, all). */
KI_API KtStatus KiFilterSet(KtNat32 class_id, KtShader filter) KI_NOEXCEPT;
KI_API KtShader KiFilterGet(KtNat32 class_id) KI_NOEXCEPT;
/* The same for one material; KI_STATUS_BAD_ARGUMENT for a null material. */
KI_API KtStatus KiMaterialSetFilter(KtMaterial material, KtNat32 class_id, KtShader filter) KI_NOEXCEPT;
KI_API KtShader KiMaterialGetFilter(KtMaterial material, KtNat32 class_id) KI_NOEXCEPT;
/* A filter shader's "shader private data" value; null without one. */
KI_API void *KiFilterShaderGetData(KtShader shader) KI_NOEXCEPT;

/* The module's entry. */
KI_API KtStatus KiEntryFilter(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
