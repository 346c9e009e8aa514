/*
** The object interface's vocabulary: what the legacy object stream, the
** object I/O manager, the tagged archive's object back end and every
** engine object's codec share. The stream handle, the type-word bits and
** type flags, the array object, the codec and allocator types, the
** function numbers and the object record the interface exchanges; types
** and constants only, no function. It stands on the archive core's rung
** so that the modules whose objects are stored (geometry, views,
** transforms, shading) speak it without depending on object I/O, whose
** functions they reach by call-back number (ki/object_stream_ids.h,
** ki/iomgr_ids.h).
**
** Its C++ part declares a module's object types with the manager by
** call-back number: each row's codecs and allocators, and the deferrable
** flag for types that form long chains of references (their tails are
** written after the chain unwinds). The manager's registry outlives an
** engine stop, so a type left from an earlier start gets this start's
** functions in place of a new declaration. No manager: nothing is
** declared and the answer is 0.
*/
#ifndef KI_OBJECT_IO_TYPES_H
#define KI_OBJECT_IO_TYPES_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* A legacy object stream (ki/stream.h). */
typedef struct _KtStream _KtStream;

/* Bits of a type word; the type id is the low 24 bits. */
#define KI_DATA_OBJECT_ID_MASK 0xFFFFFFu
#define KI_DATA_OBJECT_ARRAY 0x800000u          /* with other low bits: an array of those */
#define KI_DATA_OBJECT_BY_REFERENCE 0x1000000u
#define KI_DATA_OBJECT_COMPRESSED 0x2000000u
/* Only in an array type word handed to a reader, never stored: the elements
   must be stored by value; an array of by-reference elements is refused. */
#define KI_DATA_OBJECT_BY_VALUE 0x4000000u

/* Type flags (KiObjectSetFlags). */
#define KI_DATA_OBJECT_FLAG_NO_REFERENCE_WORD 0x2u /* by-reference objects always stored in full */
#define KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES 0x4u /* the decoder makes the object */
#define KI_DATA_OBJECT_FLAG_DEFERRABLE 0x8u        /* deep chains are written later */
#define KI_DATA_OBJECT_FLAG_BACK_REFERENCE 0x10u   /* KiObjectGetFlags only */

/* An array object: count elements of the element type word. */
typedef struct _KtDataObjectArray {
  KtNat32 count;
  KtNat32 type_word;
  void *elements;  /* count x element size, from the array type's allocator */
} KtDataObjectArray;

/* Codecs. The owner is the id of the type whose codec is at work. */
typedef KtStatus (*KtDataObjectEncoder)(KtNat32 owner, KtNat32 type_word, void *object, _KtStream *stream);
typedef KtStatus (*KtDataObjectDecoder)(KtNat32 owner, KtNat32 type_word, void *destination,
                                        KtNat32 version, _KtStream *stream);
typedef void *(*KtDataObjectAllocator)(KtNat32 size);
typedef void (*KtDataObjectDeallocator)(void *block);
/* The object handed out for a back reference. */
typedef void *(*KtDataObjectRefGenerator)(void *object);
/* The object interface's codecs and hooks, which take precedence. */
typedef KtStatus (*KtDataObjectInterfaceEncoder)(void *object, _KtStream *stream);
typedef KtStatus (*KtDataObjectInterfaceDecoder)(void *destination, _KtStream *stream);
typedef KtStatus (*KtDataObjectHook)(void *object);

/* Function numbers of a type (KiObjectGetFunc / KiObjectSetFunc). */
#define KI_OBJECT_FUNCTION_ENCODER 1u
#define KI_OBJECT_FUNCTION_DECODER 2u
#define KI_OBJECT_FUNCTION_ALLOCATOR 3u
#define KI_OBJECT_FUNCTION_DEALLOCATOR 4u
#define KI_OBJECT_FUNCTION_REF_GENERATOR 5u
#define KI_OBJECT_FUNCTION_AFTER_READ 6u
#define KI_OBJECT_FUNCTION_BEFORE_WRITE 7u

#define KI_OBJECT_PAYLOAD_WORDS 32u

/* The object record the object interface exchanges. Numbers and small
   records (types 1-5, 10-21) are held by value in the payload; strings,
   engine objects and module types by pointer in its first slot. */
typedef struct _lob_struct {
  KtNat32 type;                  /* type id in the low 24 bits */
  union {
    KtNat32 words[KI_OBJECT_PAYLOAD_WORDS];
    KtFloat floats[KI_OBJECT_PAYLOAD_WORDS];
    KtDouble doubles[KI_OBJECT_PAYLOAD_WORDS / 2];
    void *pointer;
    const char *string;
  } payload;
  KtNat32 by_reference;          /* 1: store the pointed object by reference */
} KtObjectRecord;

KI_END_DECLS

#ifdef __cplusplus

#include <span>

#include "ki/control.h"
#include "ki/iomgr_ids.h"
#include "ki/object_stream_ids.h"
#include "ki/status.h"

struct KvObjectTypeRow {
  KtNat32 type;
  KtDataObjectInterfaceEncoder encode;
  KtDataObjectInterfaceDecoder decode;
  KtDataObjectAllocator allocate;
  KtDataObjectDeallocator free;
  bool deferrable;  // long chains of references wait instead of nesting
};

// Declares every row (version 1); the OR of the statuses.
inline KtStatus kv_object_types_declare(std::span<const KvObjectTypeRow> rows) noexcept {
  using Declare = KtStatus (*)(KtNat32, KtNat32, KtDataObjectInterfaceEncoder, KtDataObjectInterfaceDecoder,
                               KtDataObjectAllocator, KtDataObjectDeallocator) noexcept;
  using SetFunc = KtStatus (*)(KtNat32, KtNat32, void *) noexcept;
  using SetFlags = KtStatus (*)(KtNat32, KtNat32) noexcept;
  auto declare = KvCallBackAs<Declare>(KI_CALL_BACK_IOMGR_OBJECT_DECLARE);
  auto set_func = KvCallBackAs<SetFunc>(KI_CALL_BACK_IOMGR_OBJECT_SET_FUNC);
  auto set_flags = KvCallBackAs<SetFlags>(KI_CALL_BACK_OBJECT_SET_FLAGS);
  if (!declare) return KI_STATUS_OK;
  KtStatus all = KI_STATUS_OK;
  for (const KvObjectTypeRow &t : rows) {
    KtStatus s = declare(t.type, 1, t.encode, t.decode, t.allocate, t.free);
    if (KI_FAILED(s) && set_func)
      s = set_func(t.type, KI_OBJECT_FUNCTION_ENCODER, reinterpret_cast<void *>(t.encode)) |
          set_func(t.type, KI_OBJECT_FUNCTION_DECODER, reinterpret_cast<void *>(t.decode)) |
          set_func(t.type, KI_OBJECT_FUNCTION_ALLOCATOR, reinterpret_cast<void *>(t.allocate)) |
          set_func(t.type, KI_OBJECT_FUNCTION_DEALLOCATOR, reinterpret_cast<void *>(t.free));
    if (t.deferrable && set_flags && !KI_FAILED(s)) s |= set_flags(t.type, KI_DATA_OBJECT_FLAG_DEFERRABLE);
    all |= s;
  }
  return all;
}

#endif /* __cplusplus */

#endif
