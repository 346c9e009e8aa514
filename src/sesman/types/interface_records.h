// C++ only.
/*
** Least layers of the entity types that the session manager's content
** interfaces push their settings into: the orientation record of
** sceneries and light studios, the material entity's data record and the
** light studio's record of what its interface pushed. Each keeps what the
** interface gives it; the types' own layers take these over when they arrive.
** Included by src/sesman/shaders/ and src/sesman/types/.
*/
#ifndef KV_SN_INTERFACE_RECORDS_H
#define KV_SN_INTERFACE_RECORDS_H

#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"

struct KvSnTypeSlot;

// Flag half-word bits of an orientation record.
constexpr KtNat16 KV_SN_ORIENT_FITTED = 0x0020u;  // fitted to bounds
constexpr KtNat16 KV_SN_ORIENT_FIX_BASE = 0x0080u;
constexpr KtNat16 KV_SN_ORIENT_FIXED_IN_WORLD = 0x0100u;
constexpr KtNat16 KV_SN_ORIENT_SCALE_SET = 0x0200u;
constexpr KtNat16 KV_SN_ORIENT_ROTATION_SET = 0x0400u;
constexpr KtNat16 KV_SN_ORIENT_OFFSET_SET = 0x0800u;

// Model axes (up and forward), scale, rotation and offset triples in
// single precision, and the flag half-word; the codes it was made from.
struct KvSnOrientation {
  KtFloat up[3];
  KtFloat forward[3];
  KtFloat scale[3];
  KtFloat rotation[3];  // degrees about x, y, z
  KtFloat offset[3];
  KtNat32 orientation;  // 0-5: the model's up axis +x, -x, +y, -y, +z, -z
  KtNat32 scale_type;   // 0-3
  KtNat16 flags;
};

// Resets the record: axes from the orientation code, unit scale, no
// rotation or offset, no flag. KI_STATUS_BAD_ARGUMENT for a null record or
// a code out of range (the record is left as it was).
KtStatus kv_sn_orient_initialise(KvSnOrientation *record, KtNat32 orientation, KtNat32 scale_type) noexcept;

// Copies the record; KI_STATUS_BAD_ARGUMENT when either is null.
KtStatus kv_sn_orient_copy(KvSnOrientation *target, const KvSnOrientation *source) noexcept;
// A new transform of the record: scale, then the rotations about x, y and
// z, then the offset; null for a null record or when none can be made.
KtTransform kv_sn_orient_get_transform(const KvSnOrientation *record) noexcept;

// The record's stored forms (orientation_archive.cpp): the "Orientation"
// element, declared once by the types that hold a record, and the
// object-stream form.
KtStatus kv_sn_orient_declare_element() noexcept;
KtStatus kv_sn_orient_save(const KvSnOrientation *record, struct _KtStream *stream) noexcept;
KtStatus kv_sn_orient_restore(struct _KtStream *stream, KvSnOrientation *record) noexcept;

// Change flag of a material record whose scale changed.
constexpr KtNat32 KV_SN_MATERIAL_SCALE_CHANGED = 0x100000u;

// The part of a material entity's data record its interface writes.
struct KvSnMaterialData {
  KtDouble scale;
  KtNat32 changes;
};

// Stores the scale when it differs from the stored one by more than a
// relative 0.00001 and sets KV_SN_MATERIAL_SCALE_CHANGED; KI_STATUS_BAD_ARGUMENT for null data.
KtStatus kv_sn_material_update_from_interface(KvSnMaterialData *data, KtDouble scale) noexcept;

// What a light studio's interface last pushed into it.
struct KvSnLightStudioRecord {
  KtEntity studio;
  KvSnOrientation orientation;
  KtDouble intensity;
  KtNat32 resolution;
  KtNat32 usage;  // the low four bits
  KtNat32 flags;
  KvSnLightStudioRecord *next;
};

// The light studio's update from its interface: orientation (null resets
// it), intensity, shadow resolution, a reserved 0, the usage bits (the low
// four kept) and the flag word, stored in the studio's record (made at the
// first update). KI_STATUS_BAD_ARGUMENT for a null entity or while the
// light type is stopped; KI_STATUS_NO_MEMORY when no record can be made.
KtStatus kv_sn_light_studio_update_from_interface(KtEntity studio, const KvSnOrientation *orientation,
                                                  KtDouble intensity, KtNat32 resolution, KtNat32 reserved,
                                                  KtNat32 usage, KtNat32 flags) noexcept;

// The studio's record, or null before its first update.
const KvSnLightStudioRecord *kv_sn_light_studio_record(KtEntity studio) noexcept;

// The light-studio class's variable read: the flag word from the record,
// the wrapped shader as other wrapping types answer it; KV_SN_NOT_SERVED else.
KtStatus kv_sn_light_studio_get_var(KtEntity studio, void *data, KtNat32 variable, KtData *out) noexcept;

// The light type's default light studio, which scenes copy; null until the
// light type's own layer makes it.
KtEntity kv_sn_light_get_default_studio() noexcept;

// The light type's stop step: frees every record.
KtStatus kv_sn_light_studio_stop(KvSnTypeSlot *slot) noexcept;

#endif
