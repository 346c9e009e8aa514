/*
** Pattern objects: the handle through which shaders use the procedural
** patterns (wood, wrapped wood, granite, roof tiles, brick bonds). The
** object dispatches to its kind's methods; a kind stores raw arguments
** when they are set and derives what sampling reads when the object is
** reset. Argument 1 is the kind (an enumeration); switching kind discards
** every argument set before.
**
** Statuses: KI_STATUS_PATTERN_REFUSED (2) for a missing instance, an
** unknown kind or a refused value; a kind's own statuses pass through
** (granite refuses with KI_STATUS_BAD_ARGUMENT).
** Sampling only reads the object and may run on every render thread at
** once; setting, resetting and destroying must not overlap it.
*/
#ifndef KI_SHADING_PATTERNS_H
#define KI_SHADING_PATTERNS_H

#include "ki/shading_antialias.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtPattern KtPattern;

/* KiPatternKind: the kinds, argument 1's values. */
#define KI_PATTERN_WOOD 1
#define KI_PATTERN_WRAPPED_WOOD 2
#define KI_PATTERN_GRANITE 3
#define KI_PATTERN_ROOF_TILES 4
#define KI_PATTERN_BRICK_BONDS 5

/* Argument ids: the object's own, then each kind's range. */
#define KI_PATTERN_ARG_KIND 1
#define KI_PATTERN_ARG_WOOD_FIRST 2
#define KI_PATTERN_ARG_WOOD_LAST 17
#define KI_PATTERN_ARG_WOOD_DERIVED_FIRST 80 /* read only */
#define KI_PATTERN_ARG_WOOD_DERIVED_LAST 96
#define KI_PATTERN_ARG_GRANITE_FIRST 18
#define KI_PATTERN_ARG_GRANITE_LAST 31
#define KI_PATTERN_ARG_ROOF_FIRST 32
#define KI_PATTERN_ARG_ROOF_LAST 42
#define KI_PATTERN_ARG_BRICK_FIRST 43
#define KI_PATTERN_ARG_BRICK_LAST 56
#define KI_PATTERN_ARG_BRICK_DERIVED_FIRST 57 /* read only */
#define KI_PATTERN_ARG_BRICK_DERIVED_LAST 79

/* Wood's arguments (code: 3 float, 7 colour, 8 vector, 9 point, 11 pointer). */
#define KI_WOOD_ARG_RING_SPACING 2
#define KI_WOOD_ARG_TRUNK_CENTRE 3
#define KI_WOOD_ARG_TRUNK_DIRECTION 4
#define KI_WOOD_ARG_WOOD_COLOUR 5
#define KI_WOOD_ARG_RING_COLOUR 6
#define KI_WOOD_ARG_RING_WIDTH 7
#define KI_WOOD_ARG_RISE_WIDTH 8
#define KI_WOOD_ARG_FALL_WIDTH 9
#define KI_WOOD_ARG_GNARL 10
#define KI_WOOD_ARG_GRAIN_AMOUNT 11
#define KI_WOOD_ARG_RING_JITTER 12
#define KI_WOOD_ARG_GRAIN_COLOUR 13
#define KI_WOOD_ARG_GRAIN_SCALE 14
#define KI_WOOD_ARG_GROOVE_COLOUR 15
#define KI_WOOD_ARG_TEXTURE_SPACE 16
#define KI_WOOD_ARG_PLANK_VARIATION 17
#define KI_WOOD_ARG_INVERSE_SPACING 80
#define KI_WOOD_ARG_GRAIN_SPACING 81
#define KI_WOOD_ARG_FALL_START 82
#define KI_WOOD_ARG_RISE_START 83
#define KI_WOOD_ARG_RISE_END 84
#define KI_WOOD_ARG_RISE_SPAN 85
#define KI_WOOD_ARG_FALL_SPAN 86
#define KI_WOOD_ARG_SHORTER_SPAN 87
#define KI_WOOD_ARG_MEAN_COLOUR 88
#define KI_WOOD_ARG_MEAN_GRAIN 89
#define KI_WOOD_ARG_INVERSE_GRAIN_SPACING 90

/* Granite's arguments (18 enumeration, 31 int32, 20-23 colours, the rest floats). */
#define KI_GRANITE_ARG_TYPE 18
#define KI_GRANITE_ARG_SCALE 19
#define KI_GRANITE_ARG_MINERAL_1 20 /* .. 23 */
#define KI_GRANITE_ARG_FRAGMENT_SOFTNESS 24
#define KI_GRANITE_ARG_FRAGMENT_DETAIL 25
#define KI_GRANITE_ARG_FRAGMENT_SIZE 26
#define KI_GRANITE_ARG_COLOUR_VARIATION 27
#define KI_GRANITE_ARG_CRACKS 28
#define KI_GRANITE_ARG_COLOUR_NOISE 29
#define KI_GRANITE_ARG_COLOUR_NOISE_SCALE 30
#define KI_GRANITE_ARG_SEED 31

/* What a kind's sample method is given: the point in pattern space, the
   transform that maps shading-space points there (null: identity) with
   its user data, and the footprint query to use. */
typedef struct KtPatternSampleContext {
  void (*transform)(KtFloat *out, const KtFloat *in, void *user_data);
  void *user_data;
  KtFloat point[3];
  KtStatus (*project)(KtAAContext *context, KtNat32 *count, KtFloat **points);
} KtPatternSampleContext;

/* A new wood pattern with the wood defaults; null without memory. */
KI_API KtPattern *KiPatternCreate(void) KI_NOEXCEPT;
/* Destroys the instance, then the object; the kind's non-zero status keeps both. */
KI_API KtStatus KiPatternDestroy(KtPattern *pattern) KI_NOEXCEPT;
/* An independent copy (kind, methods and a copy of the instance); null on failure. */
KI_API KtPattern *KiPatternCopy(const KtPattern *pattern) KI_NOEXCEPT;
/* Derives what sampling reads from the arguments. */
KI_API KtStatus KiPatternReset(KtPattern *pattern) KI_NOEXCEPT;
KI_API KtStatus KiPatternSetArg(KtPattern *pattern, KtInt32 id, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiPatternGetArg(const KtPattern *pattern, KtInt32 id, KtData *value) KI_NOEXCEPT;
/* The colour (three floats) at the calling thread's P, or averaged over its pixel's footprint. */
KI_API KtStatus KiPatternSamplePoint(const KtPattern *pattern, KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KiPatternSampleArea(const KtPattern *pattern, KtFloat *colour) KI_NOEXCEPT;
/* The same at the thread's Pw mapped through transform (null: Pw itself). */
KI_API KtStatus KiSolidPatternSamplePointPw(const KtPattern *pattern, KtFloat *colour,
                                            void (*transform)(KtFloat *, const KtFloat *, void *),
                                            void *user_data) KI_NOEXCEPT;
KI_API KtStatus KiSolidPatternSampleAreaPw(const KtPattern *pattern, KtFloat *colour,
                                           void (*transform)(KtFloat *, const KtFloat *, void *),
                                           void *user_data) KI_NOEXCEPT;

KI_END_DECLS

#endif
