/*
** The stream form of a descriptor in legacy data-object streams: the
** shader, the entity-argument count and (index, entity) pairs newest
** first, and from format 12 the private-argument list packed two 16-bit
** indices to a word after a count word. Older formats refuse a shader
** with private state rather than lose it.
**
** Reading trusts no count: each pair and each list word is read before
** the next is asked for, so a damaged count runs out of stream, and an
** argument index that is no argument of the shader's table entry, or a
** list whose count is 0, fails the read; every
** failure destroys the descriptor made so far. Runs on the reading or
** writing thread.
*/
#include "ki/data_object.h"
#include "ki/memory.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader_table.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/tree.h"
#include "sesman/descriptor/descriptor_private.h"

namespace {

constexpr KtNat32 kOldest = 3, kPrivateFrom = 12;

KtStatus put(KtNat32 word, _KtStream *stream) noexcept {
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
}

KtStatus get(KtNat32 *word, _KtStream *stream) noexcept {
  *word = 0;
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, word, stream);
}

// A failed read: the children it read belong to no tree yet and go as a
// failed read's leftovers do, then the descriptor with its shader.
KtStatus fail(KtShaderDescriptor *d, KtStatus status) noexcept {
  while (KtShaderEntityArg *n = d->args) {
    d->args = n->next;
    if (n->entity) {
      n->entity->parent = nullptr;
      kv_sn_entity_discard(n->entity);
    }
    sn_shader_desc_free_arg(n);
  }
  d->arg_count = 0;
  kv_sn_shader_desc_destroy(d, KV_SN_SHDES_DESTROY_DROPPED);
  return status;
}

}  // namespace

KtStatus kv_sn_shader_desc_save(KtShaderDescriptor *d, _KtStream *stream) noexcept {
  if (!d || !d->shader || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 format = kv_sn_entity_encode_revision();
  if (format < kOldest) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 count = 0;
  uint16_t *indices = nullptr;
  KtStatus status = sn_shader_desc_get_private_args(d, &count, &indices);
  if (KI_FAILED(status)) return status;
  if (format < kPrivateFrom && count) {
    KiDeallocate(indices);
    return KI_STATUS_BAD_ARGUMENT;  // the older form has no room for private state
  }
  status = kv_sn_shader_encode(d->shader, stream);
  status |= put(d->arg_count, stream);
  for (KtShaderEntityArg *n = d->args; n && !KI_FAILED(status); n = n->next) {
    status |= put(n->index, stream);
    status |= kv_sn_entity_encode(n->entity, stream);
  }
  if (format >= kPrivateFrom && !KI_FAILED(status)) {
    // Halves [count, index, index, ...], two to a word, low half first:
    // count / 2 + 1 words in all (a single 0 when there is nothing private).
    for (KtNat32 h = 0; h <= count && !KI_FAILED(status); h += 2) {
      const KtNat32 low = h == 0 ? count : indices[h - 1];
      const KtNat32 high = h + 1 <= count ? indices[h] : 0;
      status |= put(low | (high << 16), stream);
    }
  }
  KiDeallocate(indices);
  return status;
}

KtStatus kv_sn_shader_desc_restore(KtEntity entity, _KtStream *stream, KtShaderDescriptor **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShader shader = nullptr;
  KtStatus status = kv_sn_shader_decode(&shader, stream);
  if (KI_FAILED(status)) return status;
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = kv_sn_shader_desc_create(entity, shader, 0);
  if (!d) {
    kv_sn_shader_destroy(shader);
    return KI_STATUS_NO_MEMORY;
  }
  KtNat32 count = 0;
  if (KI_FAILED(status = get(&count, stream))) return fail(d, status);
  for (KtNat32 k = 0; k < count; ++k) {
    KtNat32 index = 0;
    KtEntity child = nullptr;
    if (KI_FAILED(status = get(&index, stream))) return fail(d, status);
    if (KI_FAILED(status = kv_sn_entity_decode_child(&child, stream))) return fail(d, status);
    if (index == 0 || index > 0xFFFF || !child || !kv_sn_shade_index_is_child(d->index, index)) {
      if (child) {
        child->parent = nullptr;
        kv_sn_entity_discard(child);
      }
      return fail(d, KI_STATUS_BAD_ARGUMENT);
    }
    if (KI_FAILED(status = sn_shader_desc_prepend_arg(d, index, child))) {
      child->parent = nullptr;
      kv_sn_entity_discard(child);
      return fail(d, status);
    }
  }
  if (KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM) >= kPrivateFrom) {
    KtNat32 word = 0;
    if (KI_FAILED(status = get(&word, stream))) return fail(d, status);
    const KtNat32 listed = word & 0xFFFF;
    if (word && !listed) return fail(d, KI_STATUS_BAD_ARGUMENT);  // indices without a count
    for (KtNat32 h = 1; h <= listed; ++h) {
      if (h % 2 == 0 && KI_FAILED(status = get(&word, stream))) return fail(d, status);
      const KtNat32 index = h % 2 ? word >> 16 : word & 0xFFFF;
      if (index == 0) status = kv_sn_shader_set_private(shader, 0, 1);
      else if (kv_sn_shade_index_is_child(d->index, index)) status = kv_sn_shader_set_private(shader, index, 1);
      if (KI_FAILED(status)) return fail(d, status);
    }
  }
  *out = d;
  return KI_STATUS_OK;
}
