/*
** The object I/O manager (module 149, "kiiomgr"): one object-file interface
** over two back ends, the legacy object stream of module 112 (index 0) and
** the tagged archive of module 150 (index 1).
**
** A mode and a write version choose the back end that writes; reading lets
** each active back end try the handle in turn, so a reader need not know
** the format of what it opens. The handle is passed to the back ends as it
** comes (an open file for the default byte functions, or whatever the
** installed byte call-backs understand). The manager also keeps the byte
** call-backs of both back ends in step. Mode, write version and switches
** live in the calling thread's context.
*/
#ifndef KI_IO_MANAGER_H
#define KI_IO_MANAGER_H

#include "ki/data_object.h"
#include "ki/ids.h"
#include "ki/iomgr_ids.h"
#include "ki/object_stream.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Controls, call-backs and statuses: ki/iomgr_ids.h. */

/* Modes of the object interface. */
#define KI_IOMGR_MODE_BOTH 1u    /* write by version, read with both back ends */
#define KI_IOMGR_MODE_LEGACY 2u  /* the legacy object stream only */
#define KI_IOMGR_MODE_ARCHIVE 3u /* the tagged archive only */

/* Write versions above this go to the tagged archive in mode 1. */
#define KI_IOMGR_LAST_LEGACY_VERSION 0x702FFFFu
#define KI_IOMGR_DEFAULT_WRITE_VERSION 0x8030000u

/* Flags of KiObjectOpen. */
#define KI_OBJECT_OPEN_READ 0x1u
#define KI_OBJECT_OPEN_WRITE 0x2u

/* Open handle for writing (flags bit 0x2: the write back end only) or
   reading (each active back end until one accepts it). Write:
   KI_STATUS_BAD_ARGUMENT when the write back end has no open; KI_STATUS_FAIL
   when no back end was tried. */
KI_API KtStatus KiObjectOpen(void *handle, KtNat32 flags) KI_NOEXCEPT;
/* Close handle in each active back end until one accepts; KI_STATUS_FAIL when none was tried. */
KI_API KtStatus KiObjectClose(void *handle) KI_NOEXCEPT;
/* Write one object record with the write back end; KI_STATUS_ERROR_BAD_ARGUMENT when it has none. */
KI_API KtStatus KiObjectWrite(void *handle, KtObjectRecord *record) KI_NOEXCEPT;
/* Read the next object into record; the last back end's status on failure. */
KI_API KtStatus KiObjectRead(void *handle, KtObjectRecord *record) KI_NOEXCEPT;
/* As KiObjectRead, only when the next object is of type. */
KI_API KtStatus KiObjectReadSpecific(void *handle, KtNat32 type, KtObjectRecord *record) KI_NOEXCEPT;
/* The type of the next object in the handle's file. */
KI_API KtStatus KiObjectGetNextObjectType(void *handle, KtNat32 *type) KI_NOEXCEPT;
/* Objects left to read; a legacy stream answers KI_STATUS_IOMGR_NOT_STORED
   with a count of 0 (not known). */
KI_API KtStatus KiObjectGetStoredObjectsCount(void *handle, KtNat32 *count) KI_NOEXCEPT;
/* The version stored for type in the open file; 0 when no back end knows it. */
KI_API KtNat32 KiObjectGetVersion(void *handle, KtNat32 type) KI_NOEXCEPT;
/* Forget the objects of type written or read so far, so that references
   are numbered afresh (buckets passed to the back end). */
KI_API KtStatus KiObjectResetPointerTable(void *handle, KtNat32 type, KtNat32 buckets) KI_NOEXCEPT;
/* The legacy stream's read status of handle. */
KI_API KtStatus KiObjectGetReadStatus(void *handle) KI_NOEXCEPT;
/* Register an object type (functions 1-4) in the one registry of types. */
KI_API KtStatus KiObjectDeclare(KtNat32 type, KtNat32 version, KtDataObjectInterfaceEncoder encoder,
                                KtDataObjectInterfaceDecoder decoder, KtDataObjectAllocator allocator,
                                KtDataObjectDeallocator deallocator) KI_NOEXCEPT;
/* The version written for a registered type. */
KI_API KtStatus KiObjectSetVersion(KtNat32 type, KtNat32 version) KI_NOEXCEPT;
/* A function of a registered type by number 1-7 (KI_OBJECT_FUNCTION_*). */
KI_API KtStatus KiObjectSetFunc(KtNat32 type, KtNat32 number, void *function) KI_NOEXCEPT;
/* The function, null when the type or number is unknown. */
KI_API void *KiObjectGetFunc(KtNat32 type, KtNat32 number) KI_NOEXCEPT;

/* Module entry of the object I/O manager. */
KI_API KtStatus KiEntryIOManager(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
