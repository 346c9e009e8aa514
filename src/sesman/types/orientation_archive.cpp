/*
** The orientation record's stored forms: the "Orientation" element, which
** has no object of its own and reads straight into the record of the
** entity element around it (a scenery's), and the record's object-stream
** form. One word packs the alignment mode, the scale mode and the flags;
** the user scale, rotation and offset follow only when their flags say
** they were set.
**
** Runs on the thread of an archive read or write.
*/
#include "ki/data_object.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "sesman/types/interface_records.h"
#include "sesman/types/scene/scenery.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kVersion = 0x07040000u;
constexpr KtNat32 kFlagsAttr = 1, kUserScaleAttr = 6, kUserRotationAttr = 7, kUserOffsetAttr = 8;

template <class R>
auto field(R &r, KtNat32 attribute) noexcept -> decltype(&r.scale[0]) {
  switch (attribute) {
    case kUserScaleAttr: return r.scale;
    case kUserRotationAttr: return r.rotation;
    default: return r.offset;
  }
}
constexpr struct {
  KtNat32 attribute;
  KtNat16 set_flag;
} kTriples[] = {{kUserScaleAttr, KV_SN_ORIENT_SCALE_SET},
                {kUserRotationAttr, KV_SN_ORIENT_ROTATION_SET},
                {kUserOffsetAttr, KV_SN_ORIENT_OFFSET_SET}};

KtNat32 pack(const KvSnOrientation &r) noexcept {
  return (r.orientation & 0xFFu) | (r.scale_type & 0xFFu) << 8 | KtNat32(r.flags) << 16;
}
void unpack(KvSnOrientation &r, KtNat32 word) noexcept {
  r.orientation = word & 0xFFu;
  r.scale_type = (word >> 8) & 0xFFu;
  r.flags = KtNat16(word >> 16);
}

KtStatus orient_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto *r = static_cast<const KvSnOrientation *>(object);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  const KtData word = kv_cell_word(KI_TYPE_BITFIELD, pack(*r));
  KtStatus s = KvKVAAttributeAdd(attributes, kFlagsAttr, &word, 0);
  for (const auto &t : kTriples) {
    if (!(r->flags & t.set_flag)) continue;
    const KtFloat *v = field(*r, t.attribute);
    const KtData cell = kv_cell_triple(KI_TYPE_VECTOR, v[0], v[1], v[2]);
    s |= KvKVAAttributeAdd(attributes, t.attribute, &cell, 0);
  }
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_ORIENTATION, attributes);
  return s | KvKVAWriteEndElement();
}

// The record of the entity being read around the element: 0x20000012
// without one, 2 for an element whose parent keeps no orientation here.
KtStatus orient_pre_read(KcTagStackElement *element) noexcept {
  KcTagStackElement *parent = KvKVAReadStackGetPrev(element);
  if (!parent) return KI_STATUS_BAD_ARGUMENT;
  KvSnOrientation *r = parent->GetTag() == KI_TAG_SESMAN_SCENERY_ENTITY
                           ? kv_sn_scenery_get_orientation(KvKVAReadStackGetData(parent))
                           : nullptr;
  if (!r) return 2;
  if (const KtData *word = KvKVAReadStackGetAttribute(element, kFlagsAttr, 1)) unpack(*r, word->value.n32);
  for (const auto &t : kTriples) {
    const KtData *cell = KvKVAReadStackGetAttribute(element, t.attribute, 1);
    if (!cell) continue;
    KtFloat *v = field(*r, t.attribute);
    for (int i = 0; i < 3; ++i) v[i] = cell->value.f[i];
    r->flags |= t.set_flag;
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_sn_orient_declare_element() noexcept {
  auto *e = static_cast<KcTagIntBase *>(KvKVAInterpreterGet(KI_TAG_SESMAN_ORIENTATION));
  if (!e) {
    e = KvKVAInterpreterDeclare(KI_TAG_SESMAN_ORIENTATION, "Orientation", kVersion, orient_pre_read, nullptr,
                                orient_write, nullptr, nullptr, nullptr, nullptr);
    if (!e) return KI_STATUS_NO_MEMORY;
  }
  const struct {
    KtNat32 id;
    const char *name;
    KtNat32 type;
  } attributes[] = {{kFlagsAttr, "orient_flags", KI_TYPE_BITFIELD},
                    {kUserScaleAttr, "orient_user_scale", KI_TYPE_VECTOR},
                    {kUserRotationAttr, "orient_user_rotation", KI_TYPE_VECTOR},
                    {kUserOffsetAttr, "orient_user_offset", KI_TYPE_VECTOR}};
  KtStatus s = KI_STATUS_OK;
  for (const auto &a : attributes)
    if (!e->GetAttribute(a.id)) s |= KvKVAInterpreterDeclareAttribute(e, a.id, a.name, a.type);
  return s;
}

KtStatus kv_sn_orient_save(const KvSnOrientation *r, _KtStream *stream) noexcept {
  if (!r || !stream) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 word = pack(*r);
  KtStatus s = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  for (const auto &t : kTriples) {
    if (!(r->flags & t.set_flag)) continue;
    KtFloat v[3];  // the writer takes a mutable object
    const KtFloat *from = field(*r, t.attribute);
    for (int i = 0; i < 3; ++i) v[i] = from[i];
    s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_VECTOR, v, stream);
  }
  return s;
}

KtStatus kv_sn_orient_restore(_KtStream *stream, KvSnOrientation *r) noexcept {
  if (!r || !stream) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 word = 0;
  KtStatus s = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  if (KI_FAILED(s)) return s;
  unpack(*r, word);
  for (const auto &t : kTriples)
    if (!KI_FAILED(s) && (r->flags & t.set_flag))
      s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_VECTOR, field(*r, t.attribute), stream);
  return s;
}
