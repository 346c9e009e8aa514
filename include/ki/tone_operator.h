/*
** The perceptual tone-mapping operator of the post-process module (68):
** built once per image from a screen buffer (Setup measures, filters and
** histograms its luminance and builds a forward, an inverse and a chroma
** table over log10 luminance), then applied to one RGB colour or a span of
** them in the IPT colour space. Its one user is the perceptual tone shader, which
** owns one operator per instance.
**
** Apply and ApplyInverse only read the record: several threads may run
** them at once. SetParameters and Setup write it and must run alone.
** Also here: the piece record of the histogram-adjustment tone curve that
** "tone linear ceiling" writes.
*/
#ifndef KI_TONE_OPERATOR_H
#define KI_TONE_OPERATOR_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* A look-up table of the operator (opaque to C). */
typedef struct KcToneLut KcToneLut;

typedef struct _KtPerceptualToneMappingOperator {
  KtFloat exposure;          /* after a Setup with tables: the luminance multiplier */
  KtFloat contrast;
  KtFloat saturation;        /* the chroma multiplier of Apply */
  KtFloat shift;
  KtFloat brightness;
  KtFloat staged_exposure;   /* SetParameters writes these; Setup takes them */
  KtFloat staged_contrast;
  KtFloat staged_saturation;
  KtFloat staged_shift;
  KtFloat staged_brightness;
  KcToneLut *forward;        /* owned, or null */
  KcToneLut *inverse;
  KcToneLut *chroma;
  KtFloat white_XYZ[3];
  KtFloat white_xyY[3];
} KtPerceptualToneMappingOperator;

/* The parameters SetParameters reads, in this order. */
typedef struct _KtPerceptualToneMappingParameters {
  KtFloat exposure;
  KtFloat contrast;
  KtFloat saturation;
  KtFloat shift;
  KtFloat brightness;
} KtPerceptualToneMappingParameters;

/* One straight piece of a tone curve over world log luminance B:
   display log luminance = slope B + intercept on [start, start + step). */
typedef struct _KtToneCurvePiece {
  KtDouble start;
  KtDouble slope;
  KtDouble intercept;
} KtToneCurvePiece;

/* The "tone parameter get" and "tone parameter set" functions of the tone
   post-processes: a value in or out by parameter name (names exact). */
typedef KtStatus (*KtToneParameterFunc)(KtShader shader, const char *name, KtData *value);

/* A new operator without tables, or null without memory. */
KI_API KtPerceptualToneMappingOperator *KvPerceptualToneMappingOperatorCreate(void) KI_NOEXCEPT;
/* Stages the five parameters for the next Setup; KI_STATUS_ERROR_BAD_ARGUMENT for a null pointer. */
KI_API KtStatus KvPerceptualToneMappingOperatorSetParameters(KtPerceptualToneMappingOperator *op,
                                                             const KtPerceptualToneMappingParameters *p) KI_NOEXCEPT;
/* Rebuilds the tables from the buffer's sub-image; 0 also when it builds none. */
KI_API KtStatus KvPerceptualToneMappingOperatorSetup(KtPerceptualToneMappingOperator *op,
                                                     KtScreenBuffer buffer) KI_NOEXCEPT;
/* Maps one colour into [0, 1]; in and out may be the same three floats. */
KI_API KtStatus KvPerceptualToneMappingOperatorApply(const KtPerceptualToneMappingOperator *op, const KtFloat *in,
                                                     KtFloat *out) KI_NOEXCEPT;
/* Maps count colours (3 floats each, in a row) as Apply maps each, with one
   check of the operator for all; in and out may be the same array. */
KI_API KtStatus KvPerceptualToneMappingOperatorApplySpan(const KtPerceptualToneMappingOperator *op,
                                                         const KtFloat *in, KtFloat *out, size_t count) KI_NOEXCEPT;
/* Maps a display colour back to a world colour of the same chromaticity. */
KI_API KtStatus KvPerceptualToneMappingOperatorApplyInverse(const KtPerceptualToneMappingOperator *op,
                                                            const KtFloat *in, KtFloat *out) KI_NOEXCEPT;
/* Frees the operator and its tables. */
KI_API KtStatus KvPerceptualToneMappingOperatorDestroy(KtPerceptualToneMappingOperator *op) KI_NOEXCEPT;

KI_END_DECLS

#endif
