/*
** Declaring a module's object types with the object I/O manager, which is
** reached by call-back id: each row's codecs and allocators, and the
** deferrable flag for types that form long chains of references (their
** tails are written after the chain unwinds). The manager's registry
** outlives an engine stop, so a type left from an earlier start gets this
** start's functions in place of a new declaration. No manager: nothing is
** declared and the answer is 0. C++ only; included by module files.
*/
#ifndef KV_SS_OBJECT_TYPES_H
#define KV_SS_OBJECT_TYPES_H

#include <span>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/iomgr_ids.h"
#include "ki/object_stream.h"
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

#endif
