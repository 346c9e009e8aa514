/*
** The light's stored forms: the "LightEntity" archive element (flags and
** usage attributes, then the descriptor) and the session-file form (the
** flags word, the descriptor or, in the oldest files, the shader alone).
** Bits 0x10000 and 0x20000 of a stored flags word announce the light
** primitive's transform and user geometry; they are never kept in the
** light's flags. The usage rule gives words from before the usage marker
** the AUTO bit.
**
** Runs on the thread of an archive read or write, or of a session file's.
*/
#include "ki/data_object.h"
#include "ki/geometry.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_table_operations.h"
#include "ki/transform.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/types/light/light.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kFlagsAttribute = 1, kUsageAttribute = 2;
constexpr KtNat32 kAnnounced = KI_LIGHT_HAS_PRIM_TRANSFORM | KI_LIGHT_HAS_USER_GEOMETRY;
constexpr KtNat32 kStoredFlags = 0xFFFFFFu;
// Session-file revisions: the descriptor, the primitive's transform and geometry.
constexpr KtNat32 kOldest = 1, kDescriptorFrom = 3, kPrimitiveFrom = 15;
constexpr KtNat32 kTransformObject = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM;
constexpr KtNat32 kGeometryObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_GEOMETRY_PRIMITIVE;

// Reads what a stored word announced, so that the stream stays in step;
// the light primitive that would hold it is made again at the next update.
KtStatus skip_announced(KtNat32 flags, _KtStream *stream) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (flags & KI_LIGHT_HAS_PRIM_TRANSFORM) {
    KtTransform transform = nullptr;
    s |= KvDataObjectRead(nullptr, kTransformObject, &transform, stream);
    if (transform) KiTransformDestroy(transform);
  }
  if ((flags & KI_LIGHT_HAS_USER_GEOMETRY) && !KI_FAILED(s)) {
    KtPrim geometry = nullptr;
    s |= KvDataObjectRead(nullptr, kGeometryObject, &geometry, stream);
    if (geometry) KiPrimitiveDestroy(geometry);
  }
  return s;
}

KtLightEntityData *of(void *data) noexcept { return static_cast<KtLightEntityData *>(data); }

}  // namespace

KtNat32 sn_light_read_usage(KtNat32 stored) noexcept {
  const KtNat32 marker = stored >> 16;
  if (marker == 0) return stored | KI_LIGHT_USAGE_AUTO | KI_LIGHT_USAGE_MARKER;
  if (marker < 15) return KI_LIGHT_USAGE_BITS;
  return stored;
}

KtStatus sn_light_data_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtLightEntityData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->flags & ~kAnnounced);
  const KtData usage = kv_cell_word(KI_TYPE_BITFIELD, t->usage);
  KtStatus s = KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  s |= KvKVAAttributeAdd(attributes, kUsageAttribute, &usage, 0);
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_LIGHT_ENTITY, attributes);
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->descriptor);
  return s | KvKVAWriteEndElement();
}

KtStatus sn_light_data_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  KtLightEntityData *t = sn_light_data_create(nullptr);
  if (!t) return KI_STATUS_NO_MEMORY;
  KtStatus s = KI_STATUS_OK;
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1)) t->flags = flags->value.n32;
  if (const KtData *usage = KvKVAReadStackGetAttribute(element, kUsageAttribute, 1))
    t->usage = sn_light_read_usage(usage->value.n32);
  bool described = false;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if ((child->group & 0xFF) || child->tag != KI_TAG_SESMAN_SHADER_DESC) return;
    auto *d = static_cast<KtShaderDescriptor *>(kv_kva_take(child));
    if (described) {
      s |= KI_STATUS_WARNING;  // a second descriptor is dropped
      if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
      return;
    }
    described = true;
    if (!d) s |= KI_STATUS_FAIL;
    t->descriptor = d;
  });
  if (!t->descriptor) s |= KI_STATUS_FAIL;
  t->flags &= ~kAnnounced;  // no primitive to take them: the light primitive makes its own
  if (s & KI_STATUS_FAIL) {
    sn_light_data_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s | KI_STATUS_BAD_ARGUMENT;
  }
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_light_data_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s | returned;
}

KtStatus sn_light_data_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtLightEntityData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  if (revision < kOldest) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 flags = t->flags & ~kAnnounced;
  KtStatus s = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  s |= revision >= kDescriptorFrom ? kv_sn_shader_desc_save(t->descriptor, stream)
                                   : kv_sn_shader_encode(kv_sn_shader_desc_get_shader(t->descriptor), stream);
  (void)kPrimitiveFrom;
  return s;
}

KtStatus sn_light_data_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtNat32 flags = 0;
  KtStatus s = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  if (KI_FAILED(s)) return s;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  KtShaderDescriptor *d = nullptr;
  if (stored == 0 || stored >= kDescriptorFrom) {
    s |= kv_sn_shader_desc_restore(e, stream, &d);
  } else {
    KtShader shader = nullptr;
    s |= kv_sn_shader_decode(&shader, stream);
    if (!KI_FAILED(s) && shader && !(d = kv_sn_shader_desc_create(nullptr, shader, 0))) {
      KiShaderDestroy(shader);
      s |= KI_STATUS_NO_MEMORY;
    }
  }
  if (KI_FAILED(s) || !d) {
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_FAILED(s) ? s : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  KtLightEntityData *t = sn_light_data_create(d);
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  t->flags = flags & kStoredFlags & ~kAnnounced;
  if (flags & kAnnounced) s |= skip_announced(flags, stream);
  if (KI_FAILED(s)) {
    sn_light_data_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  if ((t->flags & KI_LIGHT_OFF) && e) kv_sn_entity_enable(e, 0);
  *out = t;
  return s;
}
