/*
** Writing data objects: one object is its type word, a reference word for
** by-reference objects, a length prefix for types of variable size (before
** the reference word at top level, after it when nested), its body, and at
** top level a checksum word. An object reached twice through references is
** stored once; deep chains of deferrable types are cut at their threshold
** and their tails written after the chain unwinds; bodies may be
** zlib-compressed.
**
** Writers need a memory buffer for the length patches and the checksum,
** so an object written to a file or call-back stream is built in an
** internal memory stream first.
*/
#include <cassert>
#include <cstring>
#include <zlib.h>

#include "archive/objstream/data_object_private.h"
#include "ki/memory.h"

namespace {

KtStatus write_nested(KtDataObject *owner, KtNat32 type_word, void *object, _KtStream *s, bool top) noexcept;

// Run body on a memory stream: the stream itself, or for a file or
// call-back stream an internal stream whose bytes are handed over after.
template <class Body>
KtStatus through_memory(_KtStream *s, Body body) noexcept {
  if (s->memory) return body(s);
  _KtStream *internal = KvStreamCreateInternal(nullptr, 0, s);
  if (!internal) return KI_STATUS_NO_MEMORY;
  internal->scramble = s->scramble;
  internal->network_order = s->network_order;
  KtStatus status = body(internal);
  if (!KI_FAILED(status)) status |= kv_lo_stream_write_stored(internal->buffer, size_t(kv_lo_offset_of(internal)), s);
  status |= KvStreamCloseInternal(internal, KI_TRUE, s);
  return status;
}

KtStatus encode(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, void *object, _KtStream *s) noexcept {
  if (record->interface_encoder) return record->interface_encoder(object, s);
  if (record->encoder) return record->encoder(owner->id, type_word, object, s);
  if (record->component_count && !object) return KI_STATUS_FAIL;
  for (KtNat32 c = 0; c < record->component_count; ++c) {
    const KtNat32 word = record->component_types[c];
    const size_t element = kv_lo_by_reference(word) ? sizeof(void *) : record->component_records[c]->declared_size;
    auto *base = static_cast<unsigned char *>(object) + record->component_offsets[c];
    for (KtNat32 e = 0; e < record->component_counts[c]; ++e) {
      const KtStatus status = write_nested(owner, word, base + e * element, s, false);
      if (KI_FAILED(status)) return status;
    }
  }
  return 0;
}

KtStatus kv_lo_write_deferred(_KtStream *s, KtNat32 type_word) noexcept {
  KtStatus status = 0;
  while (KvLoDeferred *batch = kv_lo_take_deferred(s, type_word)) {
    for (KvLoDeferred *n = batch; n;) {
      KvLoDeferred *next = n->next;
      KvLoDeferred node = kv_lo_release_node(n);
      n = next;
      if (KI_FAILED(status)) continue;  // dropped
      KtDataObject *record = kv_lo_type_of(type_word);
      record->forced = 1;
      ++record->active_depth;
      status |= write_nested(node.owner, type_word, &node.object, s, false);
      --record->active_depth;
      record->forced = 0;
    }
    if (KI_FAILED(status)) {
      kv_lo_drop_deferred(s, type_word);
      break;
    }
  }
  return status;
}

KtStatus compress_object(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, void *object,
                         _KtStream *s) noexcept {
  _KtStream *internal = KvStreamCreateInternal(nullptr, 0, s);
  if (!internal) return KI_STATUS_NO_MEMORY;
  internal->scramble = 0;
  internal->inside_compression = 1;
  KtStatus status = kv_lo_data_object_write_raw(owner, record, type_word, object, internal, true);
  // A failed body may have entered objects in the shared tables, so an
  // uncompressed retry could refer to objects never stored: give up instead.
  void *block = nullptr;
  KtNat32 packed = 0;
  const uint64_t length = kv_lo_offset_of(internal);
  if (!KI_FAILED(status)) status |= KiDataObjectCompress(internal->buffer, KtNat32(length), &block, &packed);
  const KtStatus closed = KvStreamCloseInternal(internal, KI_TRUE, s);
  if (KI_FAILED(status)) {  // nothing reaches the outer stream
    KiDeallocate(block);
    return status;
  }
  status |= closed;
  status |= kv_lo_write_nat32(s, type_word | KI_DATA_OBJECT_COMPRESSED);
  status |= kv_lo_write_nat32(s, packed);
  status |= kv_lo_write_nat32(s, KtNat32(length));
  status |= ki_stream_write_bytes(block, packed, s);
  KiDeallocate(block);
  return status;
}

KtStatus write_nested(KtDataObject *owner, KtNat32 type_word, void *object, _KtStream *s, bool top) noexcept {
  const bool compressed = type_word & KI_DATA_OBJECT_COMPRESSED;
  type_word &= ~KI_DATA_OBJECT_COMPRESSED;
  KtDataObject *record = kv_lo_type_of(type_word);
  if (!record || (type_word & KI_DATA_OBJECT_BY_VALUE)) return KI_STATUS_FAIL;  // a read form only
  if (!owner) owner = record;
  if (compressed && !s->inside_compression) return compress_object(owner, record, type_word, object, s);
  const KtStatus status = kv_lo_write_nat32(s, type_word);
  if (status) return status;
  return kv_lo_data_object_write_raw(owner, record, type_word, object, s, top);
}

}  // namespace

// Steps of one body; the stream is a memory stream (see through_memory).
KtStatus kv_lo_data_object_write_raw(KtDataObject *owner, KtDataObject *record, KtNat32 type_word, void *object,
                                     _KtStream *s, bool top) noexcept {
  assert(s->memory);
  const bool ref = kv_lo_by_reference(type_word);
  const KtNat32 first_prefix = ref ? 4 : 0;  // kept by objects that end at their reference word
  uint64_t prefix_at = UINT64_MAX;
  KtStatus status = 0;
  if (record->size == 0 && top) {
    prefix_at = kv_lo_offset_of(s);
    if ((status = kv_lo_write_nat32(s, first_prefix))) return status;
  }
  void *body = object;
  if (ref) {
    if (!object) return KI_STATUS_FAIL;
    void *address = *static_cast<void **>(object);
    if (!address) return kv_lo_write_nat32(s, KI_DATA_OBJECT_REF_NULL);
    if (kv_lo_has_reference_word(record)) {
      KtHashTable table = kv_lo_table_for(record, s);
      if (!table) return KI_STATUS_FAIL;
      const auto key = reinterpret_cast<uintptr_t>(address);
      if (void *found = KiHashTableExtractRecord(table, key)) {
        const auto number = KtNat32(reinterpret_cast<uintptr_t>(found));
        if (!record->forced) return kv_lo_write_nat32(s, number);
        record->forced = 0;
        if ((status = kv_lo_write_nat32(s, number | KI_DATA_OBJECT_REF_DEFERRED))) return status;
      } else {
        KvLoModuleState *state = kv_lo_state();
        if (state && state->no_sharing) {
          status = kv_lo_write_nat32(s, KI_DATA_OBJECT_REF_UNSHARED);
        } else {
          if (s->reference_counter >= KV_LO_MAX_REFERENCE) return KI_STATUS_FAIL;
          const KtNat32 number = s->reference_counter + 1;
          if ((status = KiHashTableStoreRecord(table, key, reinterpret_cast<void *>(uintptr_t(number))))) return status;
          s->reference_counter = number;
          if (kv_lo_deferrable(record) && record->active_depth > record->threshold) {
            if ((status = kv_lo_write_nat32(s, number | KI_DATA_OBJECT_REF_DEFERRED))) return status;
            return kv_lo_defer_io(s, owner, record, type_word, address);
          }
          status = kv_lo_write_nat32(s, number);
        }
        if (status) return status;
      }
    }
    body = address;
  }
  if (record->size == 0 && !top) {
    prefix_at = kv_lo_offset_of(s);
    if ((status = kv_lo_write_nat32(s, first_prefix))) return status;
  }
  const uint64_t body_start = kv_lo_offset_of(s);
  ++s->nesting;
  ++record->active_depth;
  status = encode(owner, record, type_word, body, s);
  --record->active_depth;
  --s->nesting;
  if (KI_FAILED(status)) kv_lo_report(status, KV_LO_MSG_WRITE_FAILED, record->id);
  if (s->deferred && record->active_depth == record->threshold && record->pending) {
    if (KI_FAILED(status)) kv_lo_drop_deferred(s, type_word);
    else status |= kv_lo_write_deferred(s, type_word);
  }
  if (prefix_at != UINT64_MAX) {
    const uint64_t length = kv_lo_offset_of(s) - body_start;
    status |= length > UINT32_MAX ? KI_STATUS_FAIL : kv_lo_stream_patch_nat32(s, prefix_at, KtNat32(length));
  }
  return status;
}

extern "C" {

KtStatus KiDataObjectWrite(KtNat32 type_word, void *object, _KtStream *stream) noexcept {
  if (!stream || !stream->write || !kv_lo_type_of(type_word & ~KI_DATA_OBJECT_COMPRESSED)) return KI_STATUS_FAIL;
  return through_memory(stream, [&](_KtStream *s) {
    s->object_start = kv_lo_offset_of(s);
    KtStatus status = write_nested(nullptr, type_word, object, s, true);
    if (KI_FAILED(status)) return status;
    // An inner top-level write moves the start: the checksum then covers
    // the bytes from the last such inner object on, as readers expect.
    return status | kv_lo_write_nat32(s, kv_lo_checksum_of_buffer(s, s->object_start));
  });
}

KtStatus KvDataObjectWrite(KtDataObject *owner, KtNat32 type_word, void *object, _KtStream *stream) noexcept {
  if (!stream || !stream->write) return KI_STATUS_FAIL;
  return through_memory(stream, [&](_KtStream *s) { return write_nested(owner, type_word, object, s, false); });
}

KtStatus KiDataObjectWriteBytes(const void *bytes, KtNat32 count, _KtStream *stream) noexcept {
  if (!stream || !stream->write) return KI_STATUS_FAIL;
  return ki_stream_write_bytes(bytes, count, stream);
}

KtStatus KiDataObjectCompress(const void *source, KtNat32 length, void **block, KtNat32 *size) noexcept {
  if (!block || !size || (!source && length)) return KI_STATUS_FAIL;
  *block = nullptr;
  *size = 0;
  const uint64_t room = uint64_t(length) * 102 / 100 + 12;
  if (room > UINT32_MAX) return KI_STATUS_FAIL;
  auto *out = static_cast<Bytef *>(KiAllocate(size_t(room)));
  if (!out) return KI_STATUS_FAIL;
  uLongf packed = uLongf(room);
  static const Bytef kNothing = 0;
  if (compress(out, &packed, source ? static_cast<const Bytef *>(source) : &kNothing, length) != Z_OK) {
    KiDeallocate(out);
    return KI_STATUS_FAIL;
  }
  *block = out;
  *size = KtNat32(packed);
  return 0;
}

}  // extern "C"
