/*
** What the legacy codecs of engine objects share: the statuses they answer,
** the nested-object helper every record is written and read with, and the
** registration step of each topic file. kv_lo_register_core_codecs
** (legacy_core_codecs.cpp) runs the steps when the registry installs its
** built-in types.
*/
#ifndef KV_LO_LEGACY_CODECS_PRIVATE_H
#define KV_LO_LEGACY_CODECS_PRIVATE_H

#include <cmath>

#include "archive/objstream/legacy_private.h"

constexpr KtStatus KV_LO_CODEC_NOT_REGISTERED = KI_STATUS_OBJECT_CODEC_NOT_REGISTERED;  // added on writing without the codec
constexpr KtStatus KV_LO_CODEC_MISSING = KI_STATUS_OBJECT_CODEC_MISSING;  // reading an object whose codec is unknown
constexpr KtStatus KV_LO_NO_BLOCK = KI_REASON_NO_MEMORY;  // a block of the record cannot be allocated

// The nested objects [t x] of one record, under the record's own type.
struct KvLoNested {
  KtDataObject *owner;
  _KtStream *stream;
  KtStatus put(KtNat32 type_word, const void *value) const noexcept {
    return KvDataObjectWrite(owner, type_word, const_cast<void *>(value), stream);
  }
  KtStatus get(KtNat32 type_word, void *value) const noexcept {
    return KvDataObjectRead(owner, type_word, value, stream);
  }
};
inline KvLoNested kv_lo_nested(KtNat32 owner, _KtStream *stream) noexcept {
  return {KiDataObjectGet(owner), stream};
}

// A matrix read from a stream is used only when every entry is finite.
inline bool kv_lo_matrix_usable(const KtDouble *m) noexcept {
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(m[i])) return false;
  return true;
}

// Registration steps: each sets the encoder and decoder of its types.
KtStatus kv_lo_register_view_codecs() noexcept;      // 22 transform, 32 view
KtStatus kv_lo_register_geometry_codecs() noexcept;  // 33, 36 and the geometry codec registry
// Frees the geometry codec registry (module shut-down); 6 when there is none.
KtStatus kv_lo_release_geometry_codecs() noexcept;
KtStatus kv_lo_register_image_codec() noexcept;      // 37
KtStatus kv_lo_register_emission_codec() noexcept;   // KI_DATA_OBJECT_EMISSION_SET

#endif
