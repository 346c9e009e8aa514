/*
** The light studio's stored forms: the "LightStudioEntity" archive element
** (settings as attributes; the picture, the fix transform, the directory,
** the descriptor of a studio whose interface is not the standard one, and
** the orientation as sub-elements) and the session-file form. A standard
** studio stores no descriptor: reading it makes a fresh standard interface
** and writes the settings back into it.
**
** Runs on the thread of an archive read or write, or of a session file's.
*/
#include "ki/data_object.h"
#include "ki/entity_directory.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/transform.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/directory/directory_private.h"
#include "sesman/types/light/light.h"
#include "sesman/types/light_studio/light_studio.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

// Writer and reader look the attributes up by these ids, so each number has to mean the same
// setting on both sides.
enum Attribute : KtNat32 { kFlags = 1, kResolution = 2, kIntensity = 3, kUsage = 4, kUserImage = 5 };
constexpr KtNat32 kDescribedGroup = 1;  // sub-elements of a studio with its own interface
constexpr KtNat32 kWriteThumbnails = 0x100u;
constexpr KtNat32 kStoredFlags = 0xFFFFFFu;
// In older session files the alignment sits in bits 8 to 11 of the flags word;
// sn_light_studio_restore moves it into the orientation.
constexpr KtNat32 kOldAlignmentBits = 0xF00u, kOldAlignmentShift = 8;
constexpr KtNat32 kMaskedChildrenFrom = 23;
constexpr KtNat32 kKeepStoredMasks = 0x20u;
// Session-file revisions: the intensity, the orientation and the transform object.
constexpr KtNat32 kOldest = 1, kIntensityFrom = 4, kOrientationFrom = 6;
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kTransformObject = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM;
constexpr KtNat32 kOldTransformObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_TRANSFORM;

KtLightStudioEntityData *of(void *data) noexcept { return static_cast<KtLightStudioEntityData *>(data); }

// The image states whose pictures an archive gets.
KtNat32 image_mask() noexcept {
  // The variables may be absent, in which case thumbnails are left out. The mask is 1 | 2 = 3 by
  // default and 7 when kWriteThumbnails is set.
  const KtSesmanVars *v = kv_sn_vars();
  return KV_SN_STUDIO_IMAGE_USER | KV_SN_STUDIO_IMAGE_READ |
         (v && (v->flags & kWriteThumbnails) ? KV_SN_STUDIO_IMAGE_THUMBNAIL : 0u);
}

// Tells the descriptor its entity and writes the settings into it; a
// failure destroys the studio.
KtStatus finish_read(KtLightStudioEntityData *t) noexcept {
  // Works on the entity the reader is currently filling. Only a status comes back from here:
  // sn_light_studio_kva_read, which still holds the studio, does the discarding.
  KtEntity e = kv_sn_entity_being_read();
  if (t->descriptor && e) {
    const KtStatus s = kv_sn_shader_desc_set_entity(t->descriptor, e);
    if (KI_FAILED(s)) return s;
  }
  // Runs after the descriptor knows its entity, and needs the flags, intensity and other settings
  // already in place, since it copies them into the interface's arguments.
  return sn_light_studio_update_shader_desc(e, t);
}

}  // namespace

// Statuses are ORed together, so one failing piece does not stop the rest from being written, but
// the failure still reaches the caller.
KtStatus sn_light_studio_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtLightStudioEntityData *t = of(data);
  if (!t) return KI_STATUS_FAIL;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->flags), usage = kv_cell_word(KI_TYPE_BITFIELD, t->usage);
  const KtData resolution = kv_cell_nat32(t->resolution), intensity = kv_cell_float(t->intensity);
  KtStatus s = KvKVAAttributeAdd(attributes, kFlags, &flags, 0);
  s |= KvKVAAttributeAdd(attributes, kUsage, &usage, 0);
  s |= KvKVAAttributeAdd(attributes, kResolution, &resolution, 0);
  s |= KvKVAAttributeAdd(attributes, kIntensity, &intensity, 0);
  // The mark is written only for a user's picture. A reader that finds no mark takes the picture
  // as KV_SN_STUDIO_IMAGE_READ, so a stored thumbnail comes back in that state.
  if (t->image && (t->image_state & KV_SN_STUDIO_IMAGE_USER)) {
    const KtData user = kv_cell_boolean(1);
    s |= KvKVAAttributeAdd(attributes, kUserImage, &user, 0);
  }
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY, attributes);
  if (t->image && (image_mask() & t->image_state))
    s |= KvKVAInterpreterWrite(KI_TAG_IMAGE | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, t->image);
  if (t->fix_transform)
    s |= KvKVAInterpreterWrite(KI_TAG_TRANSFORM | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, t->fix_transform);
  // The group number tells the reader which kind of studio it has. With group 1 a descriptor
  // follows the directory; a directory in group 0 means the standard interface, which is not
  // written at all.
  if (!kv_sn_light_studio_is_standard(t)) {
    if (t->directory) s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_DIRECTORY, writer, kDescribedGroup, 0, t->directory);
    s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, kDescribedGroup, 0, t->descriptor);
  } else if (t->directory) {
    s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_DIRECTORY, writer, 0, 0, t->directory);
  }
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ORIENTATION, writer, 0, 0, &t->orientation);
  return s | KvKVAWriteEndElement();
}

// Makes a bare studio, without an interface, for the element to carry until
// sn_light_studio_kva_read fills it. The interface is left out because a stored descriptor may
// still arrive.
KtStatus sn_light_studio_kva_pre_read(KcTagStackElement *element) noexcept {
  KtLightStudioEntityData *t = sn_light_studio_create(nullptr, false);
  if (!t) return KI_STATUS_NO_MEMORY;
  const KtStatus s = KvKVAReadStackSetData(element, t);
  if (KI_FAILED(s)) sn_light_studio_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s;
}

KtStatus sn_light_studio_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  KtLightStudioEntityData *t = of(KvKVAReadStackGetData(element));
  // The element has already failed, so the studio made by the pre-read is discarded and the
  // incoming status passed on.
  if (KI_FAILED(status)) {
    if (t) sn_light_studio_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return status;
  }
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // An attribute that is missing leaves the value the studio was created with.
  if (const KtData *a = KvKVAReadStackGetAttribute(element, kFlags, 1)) t->flags = a->value.n32;
  if (const KtData *a = KvKVAReadStackGetAttribute(element, kUsage, 1)) t->usage = sn_light_read_usage(a->value.n32);
  if (const KtData *a = KvKVAReadStackGetAttribute(element, kResolution, 1)) t->resolution = a->value.n32;
  if (const KtData *a = KvKVAReadStackGetAttribute(element, kIntensity, 1)) t->intensity = a->value.f32;
  // First pass, for group 1 only. It must come before the group 0 pass, which makes a standard
  // interface only while no descriptor is set. Only the first descriptor and the first directory
  // are taken; kv_kva_take hands them over to the studio.
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if ((child->group & 0xFF) != kDescribedGroup) return;
    if (child->tag == KI_TAG_SESMAN_SHADER_DESC && !t->descriptor)
      t->descriptor = static_cast<KtShaderDescriptor *>(kv_kva_take(child));
    else if (child->tag == KI_TAG_SESMAN_DIRECTORY && !t->directory)
      t->directory = static_cast<KvSnDirectory *>(kv_kva_take(child));
  });
  KtStatus s = KI_STATUS_OK;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (child->group & 0xFF) return;
    if (child->tag == KI_TAG_TRANSFORM && !t->fix_transform) {
      t->fix_transform = static_cast<KtTransform>(kv_kva_take(child));
    } else if (child->tag == KI_TAG_SESMAN_DIRECTORY && !t->descriptor && !t->directory) {
      // The fresh interface is made before the directory is taken, so if that fails the child
      // stays with the element.
      if (!(t->descriptor = sn_light_studio_create_shader_desc())) s |= KI_STATUS_NO_MEMORY;
      else t->directory = static_cast<KvSnDirectory *>(kv_kva_take(child));
    } else if (child->tag == KI_TAG_IMAGE && !t->image) {
      t->image = static_cast<KtImage *>(kv_kva_take(child));
    }
  });
  // Covers a studio stored without any directory, for which neither pass has set a descriptor.
  if (!KI_FAILED(s) && !t->descriptor && !(t->descriptor = sn_light_studio_create_shader_desc()))
    s |= KI_STATUS_NO_MEMORY;
  // A studio always leaves here with a directory, if need be an empty one limited by the mask of
  // the light state, or by none when there is no state.
  if (!KI_FAILED(s) && !t->directory) {
    KvSnLightState *state = kv_sn_light_state();
    if (!(t->directory = kv_sn_dir_create(0, state ? state->both_mask : nullptr))) s |= KI_STATUS_NO_MEMORY;
  }
  if (t->image) {
    const KtData *user = KvKVAReadStackGetAttribute(element, kUserImage, 1);
    t->image_state = user && user->value.n32 ? KV_SN_STUDIO_IMAGE_USER : KV_SN_STUDIO_IMAGE_READ;
  }
  if (!KI_FAILED(s)) s |= finish_read(t);
  if (KI_FAILED(s)) {
    // The element lets go of the studio first, so that it does not keep a pointer to freed data.
    KvKVAReadStackSetData(element, nullptr);
    sn_light_studio_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_light_studio_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s | returned;
}

// The session form is a plain sequence without names, so order and revision tests have to match
// sn_light_studio_restore exactly. No descriptor is written.
KtStatus sn_light_studio_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtLightStudioEntityData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  if (revision < kOldest) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 flags = t->flags, resolution = t->resolution;
  KtStatus s = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &resolution, stream);
  if (revision >= kIntensityFrom) s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_FLOAT, &t->intensity, stream);
  s |= KvDataObjectWrite(nullptr, kImageObject, &t->image, stream);
  if (revision >= kOrientationFrom) s |= kv_sn_orient_save(&t->orientation, stream);
  // The transform's object type changes at the same revision as the orientation appears.
  s |= KvDataObjectWrite(nullptr, revision >= kOrientationFrom ? kTransformObject : kOldTransformObject,
                         &t->fix_transform, stream);
  return s | kv_sn_dir_save(t->directory, stream);
}

KtStatus sn_light_studio_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  // Asks for the standard interface at once, since the stream holds no descriptor.
  KtLightStudioEntityData *t = sn_light_studio_create(nullptr, true);
  if (!t) return KI_STATUS_NO_MEMORY;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  // A stored version of 0 counts as the newest layout. Version 5, for example, has an intensity
  // (from 4) but no orientation (from 6).
  const auto at_least = [stored](KtNat32 revision) { return stored == 0 || stored >= revision; };
  KtStatus s = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &t->flags, stream);
  // Each read depends on the ones before it having succeeded, because after a failure the stream
  // position no longer matches the sequence.
  if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &t->resolution, stream);
  // Keeps the low 24 bits: 0x01000305 becomes 0x000305.
  t->flags &= kStoredFlags;
  if (!KI_FAILED(s) && at_least(kIntensityFrom)) s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_FLOAT, &t->intensity, stream);
  if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, kImageObject, &t->image, stream);
  if (!KI_FAILED(s)) {
    if (at_least(kOrientationFrom)) {
      s |= kv_sn_orient_restore(&t->orientation, stream);
    } else {
      // Flags of 0x305 give alignment 3, and clearing the old bits leaves 0x005.
      t->orientation.alignment = (t->flags & kOldAlignmentBits) >> kOldAlignmentShift;
      t->flags &= ~kOldAlignmentBits;
    }
  }
  if (!KI_FAILED(s)) {
    // The choice follows the transform version recorded in the stream, not the studio's own
    // revision.
    const KtNat32 object = KiDataObjectGetVersion(stream, KI_OBJECT_TRANSFORM) ? kTransformObject : kOldTransformObject;
    s |= KvDataObjectRead(nullptr, object, &t->fix_transform, stream);
  }
  if (!KI_FAILED(s)) s |= kv_sn_dir_restore(stream, &t->directory);
  const KtSesmanVars *v = kv_sn_vars();
  KvSnLightState *state = kv_sn_light_state();
  // Directories from revisions 1 to 22 get the current child mask in place of the stored one,
  // unless kKeepStoredMasks is set. Version 0 is excluded, as it counts as new.
  if (!KI_FAILED(s) && t->directory && stored && stored < kMaskedChildrenFrom && !(v && (v->flags & kKeepStoredMasks)) &&
      state)
    kv_sn_dir_set_child_mask(t->directory, state->both_mask);
  // As in finish_read, the descriptor learns its entity before the settings are written into it.
  if (!KI_FAILED(s) && t->descriptor && e) s |= kv_sn_shader_desc_set_entity(t->descriptor, e);
  if (!KI_FAILED(s)) s |= sn_light_studio_update_shader_desc(e, t);
  // The caller's pointer stays null on failure; it is set only once the studio is complete, and
  // ownership passes with it.
  if (KI_FAILED(s)) {
    sn_light_studio_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}
