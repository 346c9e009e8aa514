/*
** The object-stream module (112, "kiobject"): the legacy back end of the
** object interface, its controls and its call-back table.
**
** The object I/O manager hands the back end object records keyed by its own
** handles; each handle owns one legacy stream (ki/stream.h) whose bytes
** travel through the module's byte call-backs (KI_CALL_BACK_OBJECT_WRITE_BYTES and _READ_BYTES, by
** default standard I/O on the handle taken as a FILE *). A writing handle
** hands over one call-back call per object; a reading handle reads its
** preamble when it opens. A handle is used by one thread at a time.
*/
#ifndef KI_OBJECT_STREAM_H
#define KI_OBJECT_STREAM_H

#include "ki/data_object.h"
#include "ki/ids.h"
#include "ki/object_io_types.h"
#include "ki/object_stream_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Controls, call-backs and statuses: ki/object_stream_ids.h. */

/* Open modes of a handle (low four bits). */
#define KI_OBJECT_MODE_READ 1u
#define KI_OBJECT_MODE_WRITE 2u

/* Function numbers and the object record: ki/object_io_types.h. */

/* ---- the back end the object I/O manager drives ---- */

/* Give handle a stream; a reading one reads its preamble now. 2 for a null
   or already open handle, a stream that cannot be made or a preamble that
   fails (data that is not "KiOb" is declined without a diagnostic). */
KI_API KtStatus KvObjectStreamOpen(void *handle, KtNat32 mode) KI_NOEXCEPT;
/* Write one record as one top-level object (one write-bytes call); KI_STATUS_FAIL for an
   unknown handle or type. */
KI_API KtStatus KvObjectStreamWrite(void *handle, KtObjectRecord *record) KI_NOEXCEPT;
/* Read the next object of a known type into record; KI_STATUS_FAIL for an unknown handle. */
KI_API KtStatus KvObjectStreamRead(void *handle, KtObjectRecord *record) KI_NOEXCEPT;
/* As read, 2 unless the next object's type id is id. */
KI_API KtStatus KvObjectStreamReadSpecific(void *handle, KtNat32 id, KtObjectRecord *record) KI_NOEXCEPT;
/* The next type word without the compressed bit; 0 and KI_STATUS_FAIL for an unknown handle. */
KI_API KtStatus KvObjectStreamGetNextType(void *handle, KtNat32 *type_word) KI_NOEXCEPT;
/* Writing: append the end marker; reading: skip to it. Then forget the handle. */
KI_API KtStatus KvObjectStreamClose(void *handle) KI_NOEXCEPT;
/* The version of a type in the handle's stream; 0 when unknown. */
KI_API KtNat32 KvObjectStreamGetVersion(void *handle, KtNat32 id) KI_NOEXCEPT;
/* The version written for a type; KI_STATUS_FAIL when unknown. */
KI_API KtStatus KvObjectStreamSetVersion(KtNat32 id, KtNat32 version) KI_NOEXCEPT;
/* Register (or re-equip) a type of the object interface; KI_STATUS_FAIL for a null codec. */
KI_API KtStatus KvObjectStreamDeclare(KtNat32 id, KtNat32 version, KtDataObjectInterfaceEncoder encoder,
                                      KtDataObjectInterfaceDecoder decoder, KtDataObjectAllocator allocator,
                                      KtDataObjectDeallocator deallocator) KI_NOEXCEPT;
/* A function of a type by number 1-7; null when unknown. */
KI_API void *KvObjectStreamGetFunction(KtNat32 id, KtNat32 number) KI_NOEXCEPT;
/* KI_STATUS_FAIL for an unknown type or number, or a null codec (1 and 2). */
KI_API KtStatus KvObjectStreamSetFunction(KtNat32 id, KtNat32 number, void *function) KI_NOEXCEPT;
/* The stream's read status; KI_STATUS_FAIL for an unknown handle. */
KI_API KtStatus KvObjectStreamGetReadStatus(void *handle) KI_NOEXCEPT;
/* The count is never known here: 0 with KI_STATUS_OBJECT_NOT_STORED, or
   KI_STATUS_FAIL for an unknown handle. */
KI_API KtStatus KvObjectStreamGetStoredCount(void *handle, KtNat32 *count) KI_NOEXCEPT;

/* ---- the module ---- */

/* The scratch record of the journal, its first word cleared; null while the
   module is not running. */
KI_API void *KiJournalObjectCreate(void) KI_NOEXCEPT;
/* Module entry of the object-stream module. */
KI_API KtStatus KiEntryObject(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
