/*
** The engine's own image format driver module (28, "kidrvkvi"): its entry
** and the two writer routines an application may call between image begin
** and image end to add a polyline record (token 13, then count coordinate
** pairs) to the file being written.
*/
#ifndef KI_KVI_DRIVER_H
#define KI_KVI_DRIVER_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol;
   initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverKvi(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* Token 13 and the count of pairs that follow; 2 when the write fails. */
KI_API KtStatus kv_ki_write_polyline_header(KtInt32 count) KI_NOEXCEPT;
/* One pair of integers (x, y) as given; 2 when the write fails. */
KI_API KtStatus kv_ki_write_coord_pair(KtInt32 x, KtInt32 y) KI_NOEXCEPT;

KI_END_DECLS

#endif
