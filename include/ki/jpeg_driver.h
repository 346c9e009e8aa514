/*
** The JPEG file driver module (79, "kidrvjpg"): its entry. The module is
** a least layer for now: it answers the module protocol, so modules that
** require it can start, and serves no controls or call-backs yet.
*/
#ifndef KI_JPEG_DRIVER_H
#define KI_JPEG_DRIVER_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol. */
KI_API KtStatus KiEntryDriverJPG(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
