/*
** What the topics of the data objects share (data_object_registry.cpp,
** data_object_deferred.cpp, data_object_write.cpp, data_object_read.cpp,
** and the array reader of data_object_codecs.cpp): the small tests of a
** type record, the table a stream's references live in, and the
** deferred-object queue. Included by those files only.
*/
#ifndef KV_LO_DATA_OBJECT_PRIVATE_H
#define KV_LO_DATA_OBJECT_PRIVATE_H

#include <cstdint>

#include "archive/objstream/legacy_private.h"

constexpr KtNat32 KV_LO_MAX_REFERENCE = 0x7FFFFFFFu;  // the top bit of a reference word marks a deferred body

inline bool kv_lo_by_reference(KtNat32 type_word) noexcept { return (type_word & KI_DATA_OBJECT_BY_REFERENCE) != 0; }
inline bool kv_lo_has_reference_word(const KtDataObject *r) noexcept {
  return !(r->flags & KI_DATA_OBJECT_FLAG_NO_REFERENCE_WORD);
}
inline bool kv_lo_deferrable(const KtDataObject *r) noexcept {
  return (r->flags & (KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES | KI_DATA_OBJECT_FLAG_DEFERRABLE)) ==
         KI_DATA_OBJECT_FLAG_DEFERRABLE;
}
inline bool kv_lo_decoder_allocates(const KtDataObject *r) noexcept {
  return (r->flags & KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES) || r->decoder_makes_reference;
}

// The table that maps addresses (writing) or numbers (reading) for a type.
inline KtHashTable kv_lo_table_for(const KtDataObject *record, const _KtStream *s) noexcept {
  return s->pointer_table ? s->pointer_table : record->pointer_table;
}

inline uint64_t kv_lo_offset_of(const _KtStream *s) noexcept { return uint64_t(s->cursor - s->buffer); }

// The registry's allocator of a type: zeroed blocks, null for size 0.
void *kv_lo_default_allocate(KtNat32 size) noexcept;

// ---- the deferred-object queue (data_object_deferred.cpp) ----

// Append to the stream's circular list unless the pair is queued already.
KtStatus kv_lo_defer_io(_KtStream *s, KtDataObject *owner, KtDataObject *record, KtNat32 type_word,
                        void *object) noexcept;
// Detach every node of exactly that type word, in queue order (a plain
// list ending in null).
KvLoDeferred *kv_lo_take_deferred(_KtStream *s, KtNat32 type_word) noexcept;
// A taken node's fields, the node given back and its type's count lowered.
KvLoDeferred kv_lo_release_node(KvLoDeferred *node) noexcept;
void kv_lo_drop_deferred(_KtStream *s, KtNat32 type_word) noexcept;

#endif
