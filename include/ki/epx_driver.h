/*
** The layered container driver module (131, "kidrvepx"): its entry. The
** driver writes one render's colour, depth and material layers into one
** little-endian TIFF file, one IFD a layer, fed through the channel
** operations of the image-driver model; it reads such a file as a TIFF
** file (its colour layer) through the TIFF driver's operations.
*/
#ifndef KI_EPX_DRIVER_H
#define KI_EPX_DRIVER_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol;
   initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverEpx(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
