/*
** Analytical anti-aliasing contexts of the shading module: one context per
** ray kind describes the footprint of the sample being shaded, and its s,t
** part takes the footprint's corners as arguments. Only the records, their
** life cycle and the s,t argument calls exist so far; the footprint
** methods that fill a context's slots are not built, so a context answers
** KI_STATUS_NOT_SUPPORTED for an argument call until a method (or a caller)
** installs one.
*/
#ifndef KI_ANTIALIAS_H
#define KI_ANTIALIAS_H

#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtAAContext KtAAContext;

/* Ray kinds: the slot of the module's set that describes a sample. */
typedef enum KiAARayKind {
  KI_AA_RAY_NONE = 0,
  KI_AA_RAY_PRIMARY = 1,
  KI_AA_RAY_PATCH_COLOUR = 7
} KiAARayKind;

/* Arguments of a context's s,t part. */
#define KI_AA_ST_ARG_CORNER_COUNT 3u   /* KtNat32 */
#define KI_AA_ST_ARG_S_VALUES 4u       /* float array */
#define KI_AA_ST_ARG_T_VALUES 5u       /* float array */
#define KI_AA_ST_ARG_CORNER_POINTS 6u  /* pointer to an array of three-float points */
#define KI_AA_ST_ARG_CORNER_NORMALS 7u /* pointer to an array of three-float normals */

/* A context with no method (every slot empty), or null without memory. */
KI_API KtAAContext *KiAAContextCreate(void) KI_NOEXCEPT;
/* Frees the context (and its method's data); null is ignored. */
KI_API KtStatus KiAAContextDestroy(KtAAContext *context) KI_NOEXCEPT;
/* Forward to the s,t part's argument slots; KI_STATUS_NOT_SUPPORTED when
   empty, KI_STATUS_BAD_ARGUMENT for a null context. */
KI_API KtStatus KiAAContextSTSetArg(KtAAContext *context, KtNat32 id, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiAAContextSTGetArg(KtAAContext *context, KtNat32 id, KtData *value) KI_NOEXCEPT;
/* The calling thread's context of the current ray kind; null when the
   module has no set, anti-aliasing is off or no sample is being shaded. */
KI_API KtAAContext *KiAAContextGet(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
