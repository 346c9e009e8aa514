/*
** The orientation record's two stored forms: the "Orientation" archive
** element (read-push only: its attributes land in the record of the
** parent element's owner) and the object-stream form. Both store one word
** of modes and flags and then, as the flags say, the vectors in force.
**
** Runs on the thread of an archive read or write, or of a session file's.
*/
#include <cstring>

#include "ki/data_object.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/orientation/orientation.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kVersion = 0x7040000u;
// The vector ids run on from kScale without a gap and in the order of the names declared below,
// which are numbered by position.
enum Attribute : KtNat32 {
  kFlags = 1, kScale, kOffset, kUAxis, kVAxis, kUserScale, kUserRotation, kUserOffset
};

// The flags take the high half, the scale mode the second byte and the alignment the lowest: flags
// 0x0040, scale mode 2 and alignment 3 give 0x00400203.
KtNat32 packed(const KvSnOrientation &r) noexcept {
  return (r.scale_mode & 0xFFu) << 8 | (r.alignment & 0xFFu) | KtNat32(r.flags) << 16;
}
// The modes are not checked against their ranges here; the code that uses them has a default
// branch for larger values.
void unpack(KvSnOrientation &r, KtNat32 word) noexcept {
  r.alignment = word & 0xFFu;
  r.scale_mode = (word >> 8) & 0xFFu;
  r.flags = KtNat16(word >> 16);
}

// The result is written as it is worked out, so out must not be the same array as a or b.
void cross(KtFloat *out, const KtFloat *a, const KtFloat *b) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The vectors the flags say are stored, in their stored order.
template <class Visit>
void each_stored(KvSnOrientation &r, Visit visit) noexcept {
  // Both writers and the stream reader go through this function, so a change of order or condition
  // alters the stream form on both sides at once.
  if (r.flags & KV_SN_ORIENT_FIXED_BOUNDS) visit(kScale, r.size), visit(kOffset, r.offset);
  if (r.flags & KV_SN_ORIENT_FIXED_AXES) visit(kUAxis, r.u), visit(kVAxis, r.v);
  if (r.flags & KV_SN_ORIENT_USER_SCALE) visit(kUserScale, r.user_scale);
  // The mask covers three bits, so a turn about a single axis stores all three angles.
  if (r.flags & KV_SN_ORIENT_USER_ROTATION) visit(kUserRotation, r.user_rotation);
  if (r.flags & KV_SN_ORIENT_USER_OFFSET) visit(kUserOffset, r.user_offset);
}

KtStatus sn_orient_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto *r = static_cast<KvSnOrientation *>(object);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  // The presence bits must be settled before packing, as they decide both the stored word and the
  // vectors that follow it.
  sn_orient_update(r);
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, packed(*r));
  KtStatus s = KvKVAAttributeAdd(attributes, kFlags, &flags, 0);
  each_stored(*r, [&](KtNat32 id, const KtFloat *v) {
    KtData cell = kv_cell(KI_TYPE_VECTOR);
    std::memcpy(cell.value.f, v, 3 * sizeof(KtFloat));
    // Statuses are gathered with OR, so one failure does not stop the later attributes but still
    // shows in the result.
    s |= KvKVAAttributeAdd(attributes, id, &cell, 0);
  });
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_ORIENTATION, attributes);
  return s | KvKVAWriteEndElement();
}

// The record of the parent element's owner.
KtStatus parent_record(KcTagStackElement *element, KvSnOrientation **out) noexcept {
  KcTagStackElement *parent = KvKVAReadStackGetPrev(element);
  if (!parent) return KI_STATUS_BAD_ARGUMENT;
  void *owner = KvKVAReadStackGetData(parent);
  // 2 marks an element that has no record to land in, apart from the bad argument returned when
  // there is no parent at all.
  if (!owner) return 2;
  switch (parent->GetTag()) {
    case KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY: *out = kv_sn_light_studio_get_orientation(owner); break;
    case KI_TAG_SESMAN_SCENERY_ENTITY: *out = kv_sn_scenery_get_orientation(owner); break;
    default: return 2;  // an owner that keeps no orientation
  }
  return *out ? KtStatus(KI_STATUS_OK) : KtStatus(2);
}

KtStatus sn_orient_kva_pre_read(KcTagStackElement *element) noexcept {
  KvSnOrientation *r = nullptr;
  const KtStatus s = parent_record(element, &r);
  // The comparison is with OK and not a failure test, so that 2 also ends the read before the null
  // record is used.
  if (s != KI_STATUS_OK) return s;
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlags, 1)) unpack(*r, flags->value.n32);
  // The ids and the field pointers below are matched by position. Unlike the stream form, a vector
  // is taken whenever its attribute is present, whatever the flags say, and an absent one leaves
  // its field unchanged.
  constexpr Attribute kVectors[] = {kScale, kOffset, kUAxis, kVAxis, kUserScale, kUserRotation, kUserOffset};
  KtFloat *fields[] = {r->size, r->offset, r->u, r->v, r->user_scale, r->user_rotation, r->user_offset};
  for (size_t i = 0; i < std::size(kVectors); ++i)
    if (const KtData *v = KvKVAReadStackGetAttribute(element, kVectors[i], 1))
      std::memcpy(fields[i], v->value.f, 3 * sizeof(KtFloat));
  // w is not stored, so it is worked out again from u and v, including values the record already
  // held.
  cross(r->w, r->u, r->v);
  return KI_STATUS_OK;
}

KtStatus orient_kva_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept {
  auto *r = record ? static_cast<KvSnOrientation *>(record->object) : nullptr;
  return r ? kv_sn_kva_unknown_elems_handle(&r->unknown, list, store) : KtStatus(KI_STATUS_OK);
}

}  // namespace

KtStatus kv_sn_orien_declare_element() noexcept {
  KcTagIntUser *i = KvKVAInterpreterDeclare(KI_TAG_SESMAN_ORIENTATION, "Orientation", kVersion, sn_orient_kva_pre_read,
                                            nullptr, sn_orient_kva_write, nullptr, nullptr, orient_kva_unknown, nullptr);
  // No new interpreter is acceptable when the tag already has one; its attributes are then left as
  // they are.
  if (!i) return KvKVAInterpreterGet(KI_TAG_SESMAN_ORIENTATION) ? KtStatus(KI_STATUS_OK) : KtStatus(2);
  auto *base = reinterpret_cast<KcTagIntBase *>(i);
  KtStatus s = KvKVAInterpreterDeclareAttributeEx(base, kFlags, "orient_flags", KI_TYPE_BITFIELD, 0, nullptr);
  constexpr const char *kNames[] = {"orient_scale",      "orient_offset",        "orient_u_axis",     "orient_v_axis",
                                    "orient_user_scale", "orient_user_rotation", "orient_user_offset"};
  for (KtNat32 k = 0; k < std::size(kNames); ++k)
    s |= KvKVAInterpreterDeclareAttributeEx(base, kScale + k, kNames[k], KI_TYPE_VECTOR, 0, nullptr);
  return s;
}

KtStatus kv_sn_orient_save(KvSnOrientation *r, _KtStream *stream) noexcept {
  if (!r || !stream) return KI_STATUS_BAD_ARGUMENT;
  sn_orient_update(r);
  KtNat32 word = packed(*r);
  KtStatus s = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  each_stored(*r, [&](KtNat32, KtFloat *v) { s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_VECTOR, v, stream); });
  return s;
}

KtStatus kv_sn_orient_restore(KvSnOrientation *r, _KtStream *stream) noexcept {
  if (!r || !stream) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 word = 0;
  KtStatus s = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &word, stream);
  if (KI_FAILED(s)) return s;
  // The flags must be in the record before the visit, because they tell which vectors come next in
  // the stream.
  unpack(*r, word);
  each_stored(*r, [&](KtNat32, KtFloat *v) {
    // After a failed read the remaining vectors are skipped and keep their old values, although
    // the new flags are already in place.
    if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_VECTOR, v, stream);
  });
  // Without stored axes u and v were not read, so w is left alone.
  if (r->flags & KV_SN_ORIENT_FIXED_AXES) cross(r->w, r->u, r->v);
  return s;
}
