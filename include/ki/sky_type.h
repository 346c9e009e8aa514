/*
** Sky types of the Amber library: the four atmosphere numbers a sun or sky
** light is computed with. Arguments are numbered 1 cloudiness (0 to 1),
** 2 aerosol optical depth (at least 0), 3 alpha (at least 0) and
** 4 pressure in millibar (0 to 2000); every value is a KtFloat cell.
*/
#ifndef KI_SKY_TYPE_H
#define KI_SKY_TYPE_H

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_SKY_ARG_CLOUDINESS 1u
#define KI_SKY_ARG_AOD 2u
#define KI_SKY_ARG_ALPHA 3u
#define KI_SKY_ARG_PRESSURE 4u

#define KI_SKY_DEFAULT_PRESSURE 1013.0f
#define KI_SKY_DEFAULT_AOD 0.2f
#define KI_SKY_DEFAULT_ALPHA 1.14f
#define KI_SKY_DEFAULT_CLOUDINESS 0.0f

/* The record: four floats, argument 4, 2, 3, 1 in this order. */
struct _KtSkyType {
  KtFloat pressure;
  KtFloat aod;
  KtFloat alpha;
  KtFloat cloudiness;
};

#ifdef __cplusplus
static_assert(sizeof(struct _KtSkyType) == 16, "a sky type is four floats");
#endif

/* A sky type with the defaults; null without memory. */
KI_API KtSkyType KiSkyTypeCreate(void) KI_NOEXCEPT;
/* A new record holding the four values of the given one; null for null or
   without memory. */
KI_API KtSkyType KiSkyTypeCopy(KtSkyType sky) KI_NOEXCEPT;
/* Frees it; KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KiSkyTypeDestroy(KtSkyType sky) KI_NOEXCEPT;
/* Puts the defaults back; KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KiSkyTypeSetDefault(KtSkyType sky) KI_NOEXCEPT;
/* Argument 1-4 as a KtFloat cell; KI_STATUS_BAD_ARGUMENT for another number or a null argument. */
KI_API KtStatus KiSkyTypeGetArg(KtSkyType sky, KtNat32 argument, KtData *value) KI_NOEXCEPT;
/* Accepts a KtFloat within the argument's range; KI_STATUS_BAD_ARGUMENT otherwise, the value unchanged. */
KI_API KtStatus KiSkyTypeSetArg(KtSkyType sky, KtNat32 argument, const KtData *value) KI_NOEXCEPT;

KI_END_DECLS

#endif
