/*
** The null file driver module (37, "kidrvdum"): its entry. Its operations
** do nothing, it reads no file (input test and input data answer
** KI_STATUS_FILEDRV_NOT_DONE) and answers only the file suffix "DUM"; it
** creates no driver of its own.
*/
#ifndef KI_DUMMY_DRIVER_H
#define KI_DUMMY_DRIVER_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol. */
KI_API KtStatus KiEntryDriverDummy(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
