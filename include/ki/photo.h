/*
** The photometry module (66, "kiphoto"): photometric values of RGB
** colours (179 x Y) and back, black-body colour handles, the replaced
** goniometric calls, and the "contrast" tone-map operator that scales
** rendered colours for a display of a given maximum luminance.
**
** Everything is safe from several threads except KiToneMapInitialise,
** which measures (or renders) an image through process-wide state and
** must run alone, outside other renders.
*/
#ifndef KI_PHOTO_H
#define KI_PHOTO_H

#include "ki/api.h"
#include "ki/photo_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef KtFloat *KtPhotoColourHandle; /* three floats, RGB */

typedef struct _KtToneMap {
  KtInt32 kind;            /* 0: "contrast" */
  KtNat32 reserved[2];
  KtNat32 subimage[4];     /* x from, x to, y from, y to ("to" exclusive) */
  void *primitive_list;    /* null: the current list */
  KtFloat max_display_luminance;
  KtFloat scale;           /* from KiToneMapInitialise */
} KtToneMap;

/* The module's entry. */
KI_API KtStatus KiEntryPhotometry(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* 179 x the colour's CIE Y. */
KI_API KtFloat KiPhotoConvertToPhoto(const KtFloat colour[3]) KI_NOEXCEPT;
/* The colour (white for null) scaled to a photometric value, black for a
   value not above 0; KI_STATUS_PHOTO_BAD_ARGUMENT and black for a colour
   with a negative component. */
KI_API KtStatus KiPhotoConvertToRadio(KtFloat value, const KtFloat *colour, KtFloat out[3]) KI_NOEXCEPT;
/* A handle holding the black-body colour of a temperature (clamped to
   50000 K with diagnostic 633; below 450 K white) times the filter; null
   for a filter component outside 0..1 or without memory. */
KI_API KtPhotoColourHandle KiPhotoColourHandle(KtFloat temperature, const KtFloat *filter) KI_NOEXCEPT;
/* Gives a handle back; KI_STATUS_ERROR_BAD_ARGUMENT for null. */
KI_API KtStatus KiPhotoFreeColourHandle(KtPhotoColourHandle handle) KI_NOEXCEPT;

/* Replaced goniometric calls: diagnostic 945 naming the replacement; the
   getters clear their out values. */
KI_API KtStatus KiPhotoSetGonioEquator(void *light, const KtFloat vector[3]) KI_NOEXCEPT;
KI_API KtStatus KiPhotoSetGonioDirection(void *light, const KtFloat vector[3]) KI_NOEXCEPT;
KI_API KtStatus KiPhotoSetGonioTemperature(void *light, KtFloat temperature) KI_NOEXCEPT;
KI_API KtStatus KiPhotoGetGonioEquator(void *light, KtFloat vector[3]) KI_NOEXCEPT;
KI_API KtStatus KiPhotoGetGonioDirection(void *light, KtFloat vector[3]) KI_NOEXCEPT;
KI_API KtFloat KiPhotoGetGonioTemperature(void *light) KI_NOEXCEPT;
KI_API KtFloat KiPhotoGetGonioRadIntensity(void *light, const KtFloat direction[3]) KI_NOEXCEPT;
KI_API KtFloat KiPhotoGetGonioIntensity(void *light, const KtFloat direction[3]) KI_NOEXCEPT;

/* A tone-map operator of a kind ("contrast" only), or null. */
KI_API KtToneMap *KiToneMapCreate(const char *kind) KI_NOEXCEPT;
/* Frees an operator; KI_STATUS_PHOTO_BAD_ARGUMENT for null. */
KI_API KtStatus KiToneMapDestroy(KtToneMap *map) KI_NOEXCEPT;
/* A new operator with the same settings and scale, or null. */
KI_API KtToneMap *KiToneMapCopy(const KtToneMap *map) KI_NOEXCEPT;
/* "subimage" (a KI_TYPE_NAT32_PTR to four words), "prim list"
   (KI_TYPE_GENERIC_PTR), "max display luminance" (KI_TYPE_FLOAT); a cell
   of another type or another name gives KI_STATUS_PHOTO_BAD_ARGUMENT. */
KI_API KtStatus KiToneMapSetArg(KtToneMap *map, const char *name, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiToneMapGetArg(KtToneMap *map, const char *name, KtData *value) KI_NOEXCEPT;
/* Measures a screen buffer (null: an image the operator renders) and sets
   the scale. */
KI_API KtStatus KiToneMapInitialise(KtToneMap *map, void *buffer) KI_NOEXCEPT;
/* out = colour x scale (nothing written while the operator renders its
   own image). */
KI_API KtStatus KiToneMapApply(const KtToneMap *map, const KtFloat colour[3], KtFloat out[3]) KI_NOEXCEPT;

KI_END_DECLS

#endif
