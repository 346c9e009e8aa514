/*
** The BMP image file driver module (38, "kidrvbmp"): its entry. The driver
** writes 8-bit RGB images as uncompressed 24-bit bottom-up bitmaps from the
** stream's position (rows placed by their y, in any order), and reads
** 4-, 8-, 16-, 24- and 32-bit bitmaps, uncompressed, run-length encoded or
** with bit-field masks. Its update binds the entry to bytecode once.
*/
#ifndef KI_BMP_DRIVER_H
#define KI_BMP_DRIVER_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol;
   initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverBmp(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
