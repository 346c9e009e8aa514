/*
** The PNG image file driver module (168, "kidrvpng"): its entry. The
** driver writes 8-bit RGB images to the stream of KI_CONTROL_DRIVER_FILE
** through libpng, with a gAMA chunk while KI_CONTROL_DRIVER_GAMMA_OUTPUT
** is on; reading PNG files is not built yet (its input test refuses).
*/
#ifndef KI_PNG_DRIVER_H
#define KI_PNG_DRIVER_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol;
   initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverPNG(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
