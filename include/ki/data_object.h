/*
** Data objects: everything that travels through a legacy object stream
** (ki/stream.h) is an object of a registered type. The registry (the object
** manager, one per process) maps a type id to its size, version, component
** layout and codec; the readers and writers here lay each object out as a
** type word, an optional reference word and length prefix, its body, and at
** top level a checksum word.
**
** An object pointer handed to a writer points at the object's storage; for
** a type word with KI_DATA_OBJECT_BY_REFERENCE it points at the object's
** address instead, and an object reached several times is stored once. A
** reader's destination is the storage to fill, or for a by-reference word
** the place that receives the address of the object it makes. A string's
** storage is its char pointer, a typed value's a KtData cell, an array's a
** KtDataObjectArray.
**
** The registry is filled while modules initialise and is not locked; per-type
** counters assume one stream is read or written at a time.
*/
#ifndef KI_DATA_OBJECT_H
#define KI_DATA_OBJECT_H

#include "ki/object_io_types.h"
#include "ki/object_stream_ids.h"
#include "ki/stream.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Built-in type ids: ki/object_stream_ids.h; type-word bits, type flags,
   the array object and the codec types: ki/object_io_types.h. */

/* Reference words. */
#define KI_DATA_OBJECT_REF_NULL 1u
#define KI_DATA_OBJECT_REF_DEFERRED 0x80000000u
#define KI_DATA_OBJECT_REF_UNSHARED 0xFFFFFFFFu

/* Depth of one type's nesting beyond which deferrable objects wait. */
#define KI_DATA_OBJECT_DEFER_THRESHOLD 50u

/* A generic pointer read back from a stream is never an address: its cell
   holds a null pointer and, in this value word, the pointer's address id
   (the sequential number the writer gave it; 0 for a null pointer). */
#define KI_DATA_OBJECT_ADDRESS_ID_WORD 2

typedef struct _KtDataObject KtDataObject;        /* a type record */
typedef struct _KtObjectManager KtObjectManager;  /* the registry */

/* ---- registry ---- */

/* Register a type with count components (type words, element counts, byte
   offsets, lowest stored version holding each); 2 when the id exists, is
   not a 24-bit id, a component type is unknown or a component lies outside
   a non-zero declared size. */
KI_API KtStatus KiDataObjectCreate(KtNat32 id, KtNat32 version, KtNat32 count, const KtNat32 *types,
                                   const KtNat32 *counts, const KtNat32 *offsets,
                                   const KtNat32 *min_versions, KtNat32 declared_size) KI_NOEXCEPT;
/* Register a version-1 type without components and set its codec. */
KI_API KtStatus KiDataObjectCreateAtom(KtNat32 id, KtNat32 size, KtDataObjectEncoder encoder,
                                       KtDataObjectDecoder decoder) KI_NOEXCEPT;
/* The type record, null when unknown. */
KI_API KtDataObject *KiDataObjectGet(KtNat32 id) KI_NOEXCEPT;
/* Slots of a type: set answers KI_STATUS_FAIL for an unknown id, get answers null. */
KI_API KtStatus KiDataObjectSetEncoder(KtNat32 id, KtDataObjectEncoder encoder) KI_NOEXCEPT;
KI_API KtDataObjectEncoder KiDataObjectGetEncoder(KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiDataObjectSetDecoder(KtNat32 id, KtDataObjectDecoder decoder) KI_NOEXCEPT;
KI_API KtDataObjectDecoder KiDataObjectGetDecoder(KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiDataObjectSetAllocator(KtNat32 id, KtDataObjectAllocator allocator) KI_NOEXCEPT;
KI_API KtDataObjectAllocator KiDataObjectGetAllocator(KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiDataObjectSetDeallocator(KtNat32 id, KtDataObjectDeallocator deallocator) KI_NOEXCEPT;
KI_API KtDataObjectDeallocator KiDataObjectGetDeallocator(KtNat32 id) KI_NOEXCEPT;
/* Set answers 0 even for an unknown id. */
KI_API KtStatus KiDataObjectSetRefGenerator(KtNat32 id, KtDataObjectRefGenerator generator) KI_NOEXCEPT;
KI_API KtDataObjectRefGenerator KiDataObjectGetRefGenerator(KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiDataObjectSetUserData(KtNat32 id, void *data) KI_NOEXCEPT;
KI_API void *KiDataObjectGetUserData(KtNat32 id) KI_NOEXCEPT;
/* Objects of an ignored type are skipped on reading. */
KI_API KtStatus KiDataObjectIgnore(KtNat32 id, KtBoolean ignore) KI_NOEXCEPT;
/* Flags without bit 0x10; get adds 0x10 after a back-referenced read (0 unknown). */
KI_API KtStatus KiObjectSetFlags(KtNat32 id, KtNat32 flags) KI_NOEXCEPT;
KI_API KtNat32 KiObjectGetFlags(KtNat32 id) KI_NOEXCEPT;
/* The object interface's after-read and before-write hooks; get answers KI_STATUS_FAIL
   for a null output. */
KI_API KtStatus KiObjectSetCallBack(KtNat32 id, KtDataObjectHook after_read,
                                    KtDataObjectHook before_write) KI_NOEXCEPT;
KI_API KtStatus KiObjectGetCallBack(KtNat32 id, KtDataObjectHook *after_read,
                                    KtDataObjectHook *before_write) KI_NOEXCEPT;
/* Empty a type's own pointer table (the first stream's) with buckets
   buckets (1999 for 0); 2 for an unknown type or any handle. */
KI_API KtStatus KvDataObjectResetPointerTable(void *handle, KtNat32 id, KtNat32 buckets) KI_NOEXCEPT;
/* The registry, null before KiObjectManagerInitialise. */
KI_API KtObjectManager *KiObjectManagerGet(void) KI_NOEXCEPT;
/* Make the registry with the built-in types; KI_STATUS_BAD_ARGUMENT when it exists. */
KI_API KtStatus KiObjectManagerInitialise(void) KI_NOEXCEPT;
/* Free every type record and the registry; KI_STATUS_FAIL when there is none. */
KI_API KtStatus KiObjectManagerTerminate(void) KI_NOEXCEPT;
/* Register the built-in types 1-9, and 10-37 with the 0x5000x types. */
KI_API KtStatus KiDataObjectInstallAtoms(void) KI_NOEXCEPT;
KI_API KtStatus KiDataObjectInstallIntermediates(void) KI_NOEXCEPT;

/* ---- reading and writing ---- */

/* One top-level object and its checksum word; KI_STATUS_FAIL for an unknown type or a
   stream not open for writing. */
KI_API KtStatus KiDataObjectWrite(KtNat32 type_word, void *object, _KtStream *stream) KI_NOEXCEPT;
/* One top-level object of that type, its checksum checked. Warnings (data
   skipped) go into the stream's read status and are stripped here. This
   and the two below answer KI_STATUS_FAIL for a stream whose preamble was
   not read whole. */
KI_API KtStatus KiDataObjectRead(KtNat32 type_word, void *destination, _KtStream *stream) KI_NOEXCEPT;
/* The next top-level object whatever its type: *object is a new object of
   the type's declared size (for a by-reference type, the object read; for
   a type of declared size 0 with the default allocator, the object its
   decoder built and stored through the destination it was handed). An
   object of a type only this registry lacks is skipped with KI_STATUS_WARNING. */
KI_API KtStatus KiDataObjectReadAny(KtNat32 *type_word, void **object, _KtStream *stream) KI_NOEXCEPT;
/* Peek at the next object's type word (without the compressed bit). */
KI_API KtStatus KiDataObjectGetNextType(KtNat32 *type_word, _KtStream *stream) KI_NOEXCEPT;
/* The version of a type in a stream (as stored when reading); 0 unknown. */
KI_API KtNat32 KiDataObjectGetVersion(_KtStream *stream, KtNat32 id) KI_NOEXCEPT;
/* A nested object (type word and body, no checksum), for codecs. A null
   owner stands for the object's own type. */
KI_API KtStatus KvDataObjectWrite(KtDataObject *owner, KtNat32 type_word, void *object,
                                  _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus KvDataObjectRead(KtDataObject *owner, KtNat32 type_word, void *destination,
                                 _KtStream *stream) KI_NOEXCEPT;
/* Runs hook(argument) once when the stream a decoder reads or writes (its
   outermost stream) is destroyed, after every read its reference table
   could serve: KI_STATUS_OK, KI_STATUS_WARNING when that hook and argument
   are already set on it, KI_STATUS_NO_MEMORY. */
KI_API KtStatus KvDataObjectAtStreamEnd(_KtStream *stream, void (*hook)(void *), void *argument) KI_NOEXCEPT;
/* A top-level array of 4-byte numbers or of back references read whole
   into the caller's room (capacity elements: words, or pointers), with the
   element word and count, where the stream holds all its bytes in memory
   and KiDataObjectRead of it would give exactly that and report nothing.
   Anything else (a new or null reference, a bad checksum, a short stream,
   too little room) answers KI_STATUS_OBJECT_NOT_STORED having read
   nothing (the room may have been written): the caller then reads it with
   KiDataObjectRead. */
KI_API KtStatus KvDataObjectReadArrayInto(KtNat32 type_word, void *room, KtNat32 capacity, KtNat32 *element_word,
                                          KtNat32 *count, _KtStream *stream) KI_NOEXCEPT;
/* Raw bytes through the stream's permutation. */
KI_API KtStatus KiDataObjectWriteBytes(const void *bytes, KtNat32 count, _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus KiDataObjectReadBytes(void *bytes, KtNat32 count, _KtStream *stream) KI_NOEXCEPT;
/* zlib into a new KiAllocate block of length x 1.02 + 12 bytes; KI_STATUS_FAIL when
   memory or zlib fails. */
KI_API KtStatus KiDataObjectCompress(const void *source, KtNat32 length, void **block,
                                     KtNat32 *size) KI_NOEXCEPT;
/* zlib out of source[length] into destination[size]; KI_STATUS_FAIL on failure. */
KI_API KtStatus KiDataObjectDecompress(const void *source, KtNat32 length, void *destination,
                                       KtNat32 size) KI_NOEXCEPT;
/* Free an array's elements with the array type's deallocator and zero it;
   0 for null, KI_STATUS_OBJECT_NO_DEALLOCATOR when that type or deallocator is missing. */
KI_API KtStatus KiDataObjectDeallocateArray(KtDataObjectArray *array) KI_NOEXCEPT;

KI_END_DECLS

#endif
