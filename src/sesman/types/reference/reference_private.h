/*
** The reference type's record and its registry, shared by the reference
** files (the entity behaviour and the archive and stream forms). C++
** only; included by src/sesman/types/reference.
**
** Every record is on one list, newest first, and is also indexed by the
** target it holds, so that a notification visits only the records of its
** entity. The registry lives in the reference slot's own word from the
** sub-module's start to its stop.
*/
#ifndef KV_SN_REFERENCE_PRIVATE_H
#define KV_SN_REFERENCE_PRIVATE_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ki/entity_reference.h"
#include "ki/gstring.h"
#include "sesman/types/type_module.h"

struct KvSnReference {
  KtGString path;     // owned
  KtEntity target;    // held with one use count while set
  KtEntity owner;
  KtGString output;   // the copy reads of the path hand out; owned
  KtNat32 flags;
  void *unknown;      // unknown archive sub-elements
  KvSnReference *previous, *next;  // the list of every record
  uint64_t serial;    // tells a record from a later one at the same address
};

struct KvSnReferenceRegistry {
  KvSnReference *first = nullptr;
  uint64_t serials = 0;
  std::unordered_map<KtEntity, std::vector<KvSnReference *>> by_target;
};

// The registry, or null while the reference sub-module is down.
KvSnReferenceRegistry *kv_sn_reference_registry() noexcept;
// A zeroed record on the list, or null.
KvSnReference *sn_reference_create() noexcept;
// The destroy callback: releases what the record owns and the record.
KtStatus sn_reference_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;
// Replaces the path with a copy of text (null clears it); KI_STATUS_NO_MEMORY when no copy.
KtStatus kv_sn_reference_set_path(KvSnReference *r, const char *text) noexcept;

// The archive element and the stream form (reference_io.cpp).
KtStatus sn_reference_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes);
KtStatus sn_reference_kva_read(KcTagStackElement *element, KtStatus status);
KtStatus sn_reference_kva_destructor(_KtKVAObject *record);
KtStatus sn_reference_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **list);
KtStatus sn_reference_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_reference_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;

#endif
