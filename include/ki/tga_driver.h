/*
** The Targa image file driver module (39, "kidrvtga"): its entry. The
** driver writes 8-bit RGB images as 24-bit true-colour Targa files, run-
** length encoded (type 10) or raw (type 2), with a version 2 extension
** area and footer, from the stream's position; it reads types 1, 2, 9 and
** 10 at 8, 16, 24 and 32 bits in all four pixel orders.
*/
#ifndef KI_TGA_DRIVER_H
#define KI_TGA_DRIVER_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol;
   initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverTga(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
