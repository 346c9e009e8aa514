/*
** The legacy back end of the object interface: object records keyed by the
** object I/O manager's handles, written to and read from one legacy stream
** per handle whose bytes pass through module 112's byte call-backs.
**
** Workload: one internal memory stream per written object, whose bytes go
** out in a single write-bytes call, so the caller's file grows object by
** object; reading pulls bytes through the read-bytes call-back as the data
** objects ask for them. Limits: a record's payload holds at most 128 bytes
** by value; anything larger travels by pointer.
*/
#include <cassert>
#include <cstring>

#include "archive/objstream/legacy_private.h"
#include "ki/object_stream.h"

namespace {

_KtStream *stream_of(void *handle) noexcept { return handle ? KiStreamGet(handle) : nullptr; }

// Bytes of a type held by value in the payload; 0: held by pointer.
KtNat32 value_bytes(KtNat32 id) noexcept {
  switch (id) {
    case KI_DATA_OBJECT_INT32: case KI_DATA_OBJECT_NAT32: case KI_DATA_OBJECT_CODEC_ID: case KI_DATA_OBJECT_FLOAT:
      return 4;
    case KI_DATA_OBJECT_DOUBLE: case KI_DATA_OBJECT_FLOAT2: return 8;
    case KI_DATA_OBJECT_VECTOR: case KI_DATA_OBJECT_POINT: case KI_DATA_OBJECT_COLOUR: return 12;
    case KI_DATA_OBJECT_BOUNDS: case KI_DATA_OBJECT_DOUBLE_VECTOR: case KI_DATA_OBJECT_DOUBLE_POINT: return 24;
    case KI_DATA_OBJECT_FLOAT4: case KI_DATA_OBJECT_FLOAT4_B: return 16;
    case KI_DATA_OBJECT_DOUBLE4: case KI_DATA_OBJECT_DOUBLE4_B: return 32;
    case KI_DATA_OBJECT_MATRIX: return 128;
    default: return 0;
  }
}
static_assert(sizeof(KtObjectRecord::payload) >= 128, "a 4x4 double matrix fits the payload");

constexpr KtNat32 kTransformType = KI_ID(KI_MODULE_TRANSFORM, 1);  // the transform module's object type

bool engine_reference_type(KtNat32 word) noexcept {
  switch (word) {
    case KI_DATA_OBJECT_SHADER: case KI_DATA_OBJECT_MATERIAL: case KI_DATA_OBJECT_VIEW: case KI_DATA_OBJECT_GEOMETRY:
    case KI_DATA_OBJECT_POLYGON_LIST: case KI_DATA_OBJECT_IMAGE: case kTransformType:
      return true;
    default: return false;
  }
}

// The type word and object pointer a record is written as, by its whole type word.
void write_form(KtObjectRecord *r, KtNat32 *word, void **object) noexcept {
  const KtNat32 t = r->type;
  if (t == 1 || t == 4 || t == 5 || (t >= 10 && t <= 21) || t == 6 || t == 7) {
    *word = t;
    *object = &r->payload;
  } else if (t == 2 || t == 3) {
    *word = KI_DATA_OBJECT_NAT32;
    *object = &r->payload;
  } else if (engine_reference_type(t)) {
    *word = t | KI_DATA_OBJECT_BY_REFERENCE;
    *object = &r->payload.pointer;
  } else if (r->by_reference) {
    *word = t | KI_DATA_OBJECT_BY_REFERENCE;
    *object = &r->payload.pointer;
  } else {
    *word = t;
    *object = r->payload.pointer;
  }
}

// A writing stream's first object brings the preamble, through the call-back.
KtStatus ensure_preamble(_KtStream *s) noexcept {
  if (!s->preamble_pending) return 0;
  const KtStatus status = kv_lo_stream_preamble(s);
  if (KI_FAILED(status)) kv_lo_report(status, KV_LO_MSG_WRITE_FAILED, 0);
  return status;
}

// One object built in an internal stream and handed over in one call.
KtStatus write_object(_KtStream *s, KtNat32 word, void *object) noexcept {
  KtStatus status = ensure_preamble(s);
  if (KI_FAILED(status)) return status;
  _KtStream *internal = KvStreamCreateInternal(nullptr, 0, s);  // copies the permutation just derived
  if (!internal) return KI_STATUS_NO_MEMORY;
  internal->scramble = s->scramble;
  status = KiDataObjectWrite(word, object, internal);
  if (!KI_FAILED(status))
    status |= kv_lo_stream_write_stored(internal->buffer, size_t(internal->cursor - internal->buffer), s);
  return status | KvStreamCloseInternal(internal, KI_TRUE, s);
}

void free_block(KtNat32 id, void *block) noexcept {
  const KtDataObject *r = KiDataObjectGet(id);
  if (r && r->deallocator) r->deallocator(block);
  else KiDeallocate(block);
}

// One top-level object of a known type into the record.
KtStatus read_object(_KtStream *s, KtObjectRecord *record) noexcept {
  KtNat32 word = 0;
  void *object = nullptr;
  KtStatus status;
  do status = KiDataObjectReadAny(&word, &object, s);
  while (status == KI_STATUS_WARNING);  // a type unknown here, stepped over
  if (KI_FAILED(status)) return status;
  const KtNat32 id = word & KI_DATA_OBJECT_ID_MASK;
  const bool by_ref = (word & KI_DATA_OBJECT_BY_REFERENCE) != 0;
  std::memset(&record->payload, 0, sizeof record->payload);
  record->type = id;
  record->by_reference = by_ref ? 1 : 0;
  const KtNat32 bytes = by_ref ? 0 : value_bytes(id);
  bool pointer_held = false;
  if (bytes) {
    assert(bytes <= sizeof record->payload);
    if (object) std::memcpy(&record->payload, object, bytes);
    free_block(id, object);
  } else if (!by_ref && (id == KI_DATA_OBJECT_STRING || id == KI_DATA_OBJECT_WIDE_STRING)) {
    // The record gets the string itself, as it was written, not its holder.
    record->payload.pointer = object ? *static_cast<void **>(object) : nullptr;
    free_block(id, object);
    pointer_held = true;
  } else if (id == KI_DATA_OBJECT_END_MARKER) {
    free_block(id, object);
    s->end_marker_met = 1;
  } else {
    record->payload.pointer = object;
    pointer_held = true;
  }
  const KtDataObject *r = KiDataObjectGet(id);
  if (r && r->after_read && id != KI_DATA_OBJECT_END_MARKER) {
    // Objects held by pointer are handed as that pointer, values by their place.
    const KtStatus hook = r->after_read(pointer_held ? record->payload.pointer : &record->payload);
    if (KI_FAILED(hook)) status |= hook;
  }
  return status;
}

}  // namespace

extern "C" {

KtStatus KvObjectStreamOpen(void *handle, KtNat32 mode) noexcept {
  if (!handle || stream_of(handle)) return KI_STATUS_FAIL;  // one stream per handle
  _KtStream *s = kv_lo_stream_create(mode & KI_STREAM_MODE_MASK, false);
  if (!s) return KI_STATUS_FAIL;
  s->user_handle = handle;
  s->network_order = 1;
  if (!s->write) {
    const KtStatus status = kv_lo_stream_preamble(s);
    if (KI_FAILED(status)) {
      s->read_status |= status;
      // Up to the magic is a foreign file another back end may take; past
      // it, the stream is ours and damaged.
      if (s->position > 4) kv_lo_report(status, KV_LO_MSG_READ_FAILED, 0);
      kv_lo_stream_destroy(s);
      return status;
    }
  }
  const KtStatus status = kv_lo_stream_handle_set(handle, s);
  if (status) {
    kv_lo_stream_destroy(s);
    return KI_STATUS_FAIL;
  }
  return 0;
}

KtStatus KvObjectStreamWrite(void *handle, KtObjectRecord *record) noexcept {
  _KtStream *s = stream_of(handle);
  if (!s || !s->write || !record) return KI_STATUS_FAIL;
  const KtNat32 id = record->type & KI_DATA_OBJECT_ID_MASK;
  const KtDataObject *type = KiDataObjectGet(id);
  if (!type) return KI_STATUS_FAIL;
  if (record->type == KI_DATA_OBJECT_END_MARKER) {
    KtNat32 zero = 0;
    return write_object(s, KI_DATA_OBJECT_END_MARKER, &zero);
  }
  if (type->before_write) {
    const KtStatus hook = type->before_write(&record->payload);
    if (KI_FAILED(hook)) return hook;
  }
  KtNat32 word = 0;
  void *object = nullptr;
  write_form(record, &word, &object);
  return write_object(s, word, object);
}

KtStatus KvObjectStreamRead(void *handle, KtObjectRecord *record) noexcept {
  _KtStream *s = stream_of(handle);
  if (!s || s->write || !record) return KI_STATUS_FAIL;
  return read_object(s, record);
}

KtStatus KvObjectStreamReadSpecific(void *handle, KtNat32 id, KtObjectRecord *record) noexcept {
  _KtStream *s = stream_of(handle);
  if (!s || s->write || !record) return KI_STATUS_FAIL;
  KtNat32 word = 0;
  if (KiDataObjectGetNextType(&word, s) != 0 || (word & KI_DATA_OBJECT_ID_MASK) != id) return KI_STATUS_FAIL;
  const KtStatus status = read_object(s, record);
  if (!KI_FAILED(status)) record->type = id;
  return status;
}

KtStatus KvObjectStreamGetNextType(void *handle, KtNat32 *type_word) noexcept {
  if (type_word) *type_word = 0;
  _KtStream *s = stream_of(handle);
  if (!s || s->write || !type_word) return KI_STATUS_FAIL;
  return KiDataObjectGetNextType(type_word, s);
}

KtStatus KvObjectStreamClose(void *handle) noexcept {
  _KtStream *s = stream_of(handle);
  if (!s) return KI_STATUS_FAIL;
  KtStatus status = 0;
  if (s->write) {
    KtObjectRecord end{};
    end.type = KI_DATA_OBJECT_END_MARKER;
    status |= KvObjectStreamWrite(handle, &end);
  } else if (!s->end_marker_met) {
    status |= kv_lo_skip_to_eof(s);
  }
  status |= KiStreamClose(s, KI_TRUE);
  status |= kv_lo_stream_handle_set(handle, nullptr);
  return status;
}

KtNat32 KvObjectStreamGetVersion(void *handle, KtNat32 id) noexcept {
  _KtStream *s = stream_of(handle);
  return s ? KiDataObjectGetVersion(s, id) : 0;
}

KtStatus KvObjectStreamSetVersion(KtNat32 id, KtNat32 version) noexcept {
  KtDataObject *r = KiDataObjectGet(id);
  if (!r) return KI_STATUS_FAIL;
  r->version = version;
  return 0;
}

KtStatus KvObjectStreamDeclare(KtNat32 id, KtNat32 version, KtDataObjectInterfaceEncoder encoder,
                               KtDataObjectInterfaceDecoder decoder, KtDataObjectAllocator allocator,
                               KtDataObjectDeallocator deallocator) noexcept {
  if (!encoder || !decoder) return KI_STATUS_FAIL;
  const KtStatus status = KiDataObjectCreate(id, version, 0, nullptr, nullptr, nullptr, nullptr, 0);
  KtDataObject *r = KiDataObjectGet(id);
  if (!r) return status ? status : KI_STATUS_FAIL;
  r->interface_encoder = encoder;  // also for a type that existed
  r->interface_decoder = decoder;
  if (allocator) r->allocator = allocator;
  if (deallocator) r->deallocator = deallocator;
  return status;
}

void *KvObjectStreamGetFunction(KtNat32 id, KtNat32 number) noexcept {
  const KtDataObject *r = KiDataObjectGet(id);
  if (!r) return nullptr;
  switch (number) {
    case KI_OBJECT_FUNCTION_ENCODER: return reinterpret_cast<void *>(r->interface_encoder);
    case KI_OBJECT_FUNCTION_DECODER: return reinterpret_cast<void *>(r->interface_decoder);
    case KI_OBJECT_FUNCTION_ALLOCATOR: return reinterpret_cast<void *>(r->allocator);
    case KI_OBJECT_FUNCTION_DEALLOCATOR: return reinterpret_cast<void *>(r->deallocator);
    case KI_OBJECT_FUNCTION_REF_GENERATOR: return reinterpret_cast<void *>(r->ref_generator);
    case KI_OBJECT_FUNCTION_AFTER_READ: return reinterpret_cast<void *>(r->after_read);
    case KI_OBJECT_FUNCTION_BEFORE_WRITE: return reinterpret_cast<void *>(r->before_write);
    default: return nullptr;
  }
}

KtStatus KvObjectStreamSetFunction(KtNat32 id, KtNat32 number, void *function) noexcept {
  KtDataObject *r = KiDataObjectGet(id);
  if (!r) return KI_STATUS_FAIL;
  switch (number) {
    case KI_OBJECT_FUNCTION_ENCODER:
      if (!function) return KI_STATUS_FAIL;
      r->interface_encoder = reinterpret_cast<KtDataObjectInterfaceEncoder>(function);
      return 0;
    case KI_OBJECT_FUNCTION_DECODER:
      if (!function) return KI_STATUS_FAIL;
      r->interface_decoder = reinterpret_cast<KtDataObjectInterfaceDecoder>(function);
      return 0;
    case KI_OBJECT_FUNCTION_ALLOCATOR: r->allocator = reinterpret_cast<KtDataObjectAllocator>(function); return 0;
    case KI_OBJECT_FUNCTION_DEALLOCATOR:
      r->deallocator = reinterpret_cast<KtDataObjectDeallocator>(function);
      return 0;
    case KI_OBJECT_FUNCTION_REF_GENERATOR:
      r->ref_generator = reinterpret_cast<KtDataObjectRefGenerator>(function);
      return 0;
    case KI_OBJECT_FUNCTION_AFTER_READ: r->after_read = reinterpret_cast<KtDataObjectHook>(function); return 0;
    case KI_OBJECT_FUNCTION_BEFORE_WRITE: r->before_write = reinterpret_cast<KtDataObjectHook>(function); return 0;
    default: return KI_STATUS_FAIL;
  }
}

KtStatus KvObjectStreamGetReadStatus(void *handle) noexcept {
  const _KtStream *s = stream_of(handle);
  return s ? s->read_status : KI_STATUS_FAIL;
}

KtStatus KvObjectStreamGetStoredCount(void *handle, KtNat32 *count) noexcept {
  if (count) *count = 0;
  return stream_of(handle) ? KtStatus(KI_STATUS_OBJECT_NOT_STORED) : KI_STATUS_FAIL;
}

}  // extern "C"
