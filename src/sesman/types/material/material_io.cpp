/*
** The material on disk: the base material that folds unedited components
** back into a copy of the engine material, the "MaterialEntity" element of
** tagged archives, and the legacy session streams of every revision (the
** engine material whole up to revision 12 with the edited components
** beside it; from 13 on one shader or entity per component).
**
** A component is held as an entity (written as one) when it is anything
** but a plain, unedited, unshared shader entity of its component's name;
** everything else travels inside the material. Reads give the entities
** they find to the held components in order and destroy a half-made record.
**
** Runs on the thread of an archive read or write, inside the session
** manager's guard.
*/
#include "ki/data_object.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/descriptor/descriptor_private.h"
#include "sesman/types/material/material_private.h"
#include "sesman/types/render_style/render_style.h"
#include "sesman/types/shader/shader_type.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kScaleAttribute = 1, kFlagsAttribute = 2, kUserImageAttribute = 3;
constexpr KtNat32 kEntityWord = KI_TAG_SESMAN_ENTITY | KI_KVA_TAG_AS_REFERENCE;
constexpr KtNat32 kMaterialObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_MATERIAL;
constexpr KtNat32 kShaderObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kSharedVar = KI_ENTITY_VAR_USES;  // a shared component stays an entity
// An entity counts as plain when, of the four flag bits in 0xA0A00, exactly those of
// KI_ENTITY_SIGNIFICANT are set; flag bits outside the mask are ignored.
constexpr KtNat32 kPlainFlags = 0xA0A00u, kPlainValue = KI_ENTITY_SIGNIFICANT;
constexpr KtNat32 kNamesIgnored = 0x2u;  // option bit: component names decide nothing
// Stream revisions: the engine material whole, the flags, the scale,
// the texture space always (7-9) or when held (10-12).
constexpr KtNat32 kWholeUpTo = 12, kFlagsFrom = 3, kScaleFrom = 4, kSpaceFrom = 7, kSpaceAlwaysUpTo = 9;
constexpr const char *kNone = "none";

// Whether component i, an entity, is held as one (see the file's head).
bool held_as_entity(const KvSnMatState *st, KtEntity c, int i, bool writing) noexcept {
  // A compare result of 2 counts as a foreign name and keeps the component an entity, because a
  // folded shader has nowhere to store that name.
  if (!(st->options & kNamesIgnored) && kv_sn_entity_compare_name(c, st->names[i]) == 2) return true;
  if (kv_sn_entity_is_reference(c)) return true;
  KtShaderDescriptor *d = sn_entity_get_shader_desc(c, false);
  // Extra info counts only for an archive write, so one component can be held in an archive and
  // yet be folded into the material for a session stream.
  if (!d || kv_sn_shader_desc_has_children(d) || (writing && kv_sn_shader_desc_has_extra_info(d))) return true;
  KtData uses{};
  // A variable that cannot be read counts as edited here and below: keeping the entity whole loses
  // nothing, while folding it might.
  if (KI_FAILED(kv_sn_entity_get_variable(c, kSharedVar, &uses)) || uses.value.n32) return true;
  KtData flags{};
  return KI_FAILED(kv_sn_entity_get_variable(c, KI_ENTITY_VAR_FLAGS, &flags)) ||
         (flags.value.n32 & kPlainFlags) != kPlainValue;
}

KtShader part_shader(KtMaterial m, int i) noexcept {
  return i == KV_SN_MAT_TEXTURE_SPACE ? KiMaterialGetTextureSpace(m) : KiMaterialGetShader(m, kv_sn_mat_class(i));
}

bool is_none(KtShader s) noexcept {
  const char *name = nullptr;
  return KiShaderEnquire(s, nullptr, &name, nullptr, nullptr) == KI_STATUS_OK && name && std::strcmp(name, kNone) == 0;
}

// A shader in a session stream, null included.
KtStatus encode_shader(KtShader s, _KtStream *stream) noexcept {
  // The hold is scoped to the whole function, so it covers both ways of writing. A null shader
  // still goes out as an object, which keeps the reader in step with the components that follow.
  KvSnControlHold unshared(KI_CONTROL_OBJECT_NO_SHARING, kv_cell_boolean(1));
  return s ? kv_sn_shader_encode(s, stream) : KiDataObjectWrite(kShaderObject, &s, stream);
}

// Gives the engine material the shader (taken) in the slot of its class.
KtStatus set_part_shader(KtMaterial m, KtShader s) noexcept {
  // Null is accepted and leaves the slot as it was. Any other shader is released below even when
  // the material refuses it, so callers must not touch it afterwards.
  if (!s) return KI_STATUS_OK;
  const KtStatus status = KiMaterialSetShader(m, s);
  KiShaderDestroy(s);  // the material holds its use
  return status & ~KtStatus(KI_STATUS_INFO);
}

// The component read for slot i: its parent, the descriptor's argument.
void take_part(KtEntity owner, KvSnMaterialData *t, int i, KtEntity c) noexcept {
  KvSnMatState *st = kv_sn_mat_state();
  // The slot is filled first and does not depend on the rest. An entity that already has a parent
  // keeps it, and the descriptor argument is set only once colour_index is resolved; component 3,
  // for example, goes to argument colour_index + 3.
  t->parts[i] = c;
  if (!c) return;
  if (owner && !c->parent) c->parent = owner;
  if (t->descriptor && st && st->colour_index)
    kv_sn_shader_desc_set_entity_arg(nullptr, t->descriptor, st->colour_index + KtNat32(i), c);
}

}  // namespace

// Refreshes the HELD bit of each present component as a side effect, so callers must run it before
// they store or test t->flags. When *out stays null the caller uses t->material itself; otherwise
// the copy is the caller's to destroy.
KtStatus sn_material_get_base_material(KvSnMaterialData *t, bool writing, KtMaterial *out) noexcept {
  *out = nullptr;
  KvSnMatState *st = kv_sn_mat_state();
  if (!t || !st || !t->material) return KI_STATUS_BAD_ARGUMENT;
  KtMaterial copy = nullptr;
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i) {
    KtEntity c = t->parts[i];
    if (!c) continue;
    if (held_as_entity(st, c, i, writing)) {
      t->flags |= KV_SN_MAT_HELD << i;
      continue;
    }
    t->flags &= ~(KV_SN_MAT_HELD << i);
    // A linked component is not folded, whatever its HELD bit says; the writers skip it as well,
    // so its content is not stored with this material.
    if (t->flags & (KV_SN_MAT_LINKED << i)) continue;
    // The copy is made at the first component that needs folding, so an unedited material costs
    // nothing. The early return leaks nothing, since no copy exists yet.
    if (!copy && !(copy = KiMaterialCopy(t->material))) return KI_STATUS_NO_MEMORY;
    if (i == KV_SN_MAT_TEXTURE_SPACE && (t->flags & KV_SN_MAT_AUTO_SPACE) && sn_material_tex_space_is_auto(c)) {
      KiMaterialSetTextureSpace(copy, nullptr);  // made again where it is needed
      // Leaving the loop skips nothing, because the texture space is the last component.
      break;
    }
    KtShaderDescriptor *d = sn_entity_get_shader_desc(c, true);
    // The descriptor keeps its own shader and the material gets a copy. Without a shader to copy,
    // the slot keeps what the engine material had there.
    KtShader s = d && d->shader ? KiShaderCopy(d->shader) : nullptr;
    if (!s) continue;
    // Unknown data is carried over in a step of its own, and before the hand-over, since
    // set_part_shader gives up this function's use of s.
    KvShaderUnknownDataCopy(d->shader, s);
    set_part_shader(copy, s);
  }
  *out = copy;
  return KI_STATUS_OK;
}

// ---- "MaterialEntity" ----

KtStatus sn_material_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtMaterial base = nullptr;
  // Must come before the flags are read below: the HELD bits it refreshes are stored in the
  // attribute and tell the reader which slots the "Entity" children belong to.
  KtStatus s = sn_material_get_base_material(t, true, &base);
  if (KI_FAILED(s)) return s;
  const KtMaterial m = base ? base : t->material;
  // The mask drops the bits from 0x1000000 up, so 0x1000003 is stored as 0x3. KV_SN_MAT_UNITS_OFF
  // lies above the mask and is added afterwards, giving 0x10000003 when the switch exists and is
  // false.
  KtNat32 stored = t->flags & KV_SN_MAT_STORED;
  if (kv_sn_mat_units_switch(nullptr, t) == 0) stored |= KV_SN_MAT_UNITS_OFF;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, stored), scale = kv_cell_float(t->scale);
  s |= KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  s |= KvKVAAttributeAdd(attributes, kScaleAttribute, &scale, 0);
  // The mark is independent of the picture: it is written even when the write options below leave
  // the image itself out.
  if (t->image && (t->image_state & KV_SN_IMAGE_GIVEN)) {
    const KtData given = kv_cell_boolean(1);
    s |= KvKVAAttributeAdd(attributes, kUserImageAttribute, &given, 0);
  }
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_MATERIAL_ENTITY, attributes);
  const KtSesmanVars *v = kv_sn_vars();
  if (t->image && v && (v->write_options & t->image_state))
    s |= KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, t->image);
  for (int i = 0; i < KV_SN_MAT_PARTS && !KI_FAILED(s); ++i) {
    if (t->flags & (KV_SN_MAT_LINKED << i)) continue;
    if ((t->flags & (KV_SN_MAT_HELD << i)) && t->parts[i]) {
      // Nothing in the element names the slot; the reader relies on held entities arriving in
      // component order.
      s |= KvKVAInterpreterWrite(kEntityWord, writer, 0, 0, t->parts[i]);
      continue;
    }
    KtShader shader = part_shader(m, i);
    // An absent or "none" shader is left out, so on reading the slot keeps what a newly created
    // material has there.
    if (!shader || is_none(shader)) continue;
    if (!KvKVAInterpreterGet(KI_TAG_SHADER)) {
      s |= KI_STATUS_FAIL;
      continue;
    }
    s |= KvKVAInterpreterWrite(KI_TAG_SHADER, writer, 0, 0, shader);
  }
  // Only the folded copy is destroyed; when nothing was folded, m is the record's own material. A
  // failed component ends the loop but still reaches this release and the end of the element.
  if (base) KiMaterialDestroy(base);
  return s | KvKVAWriteEndElement();
}

KtStatus sn_material_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  KtMaterial m = KiMaterialCreate();
  KvSnMaterialData *t = m ? sn_material_data_create(m) : nullptr;
  if (!t) {
    // The record takes the material only when it is created, so on failure the material must be
    // released here.
    if (m) KiMaterialDestroy(m);
    return KI_STATUS_NO_MEMORY;
  }
  const KtEntity owner = kv_sn_entity_being_read();
  bool units_off = false;
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1)) {
    // The flags must be in place before the children are walked, because HELD and LINKED decide
    // where each entity goes.
    t->flags = flags->value.n32 & KV_SN_MAT_STORED;
    units_off = flags->value.n32 & KV_SN_MAT_UNITS_OFF;
  }
  if (const KtData *scale = KvKVAReadStackGetAttribute(element, kScaleAttribute, 1)) t->scale = scale->value.f32;
  if (units_off && t->descriptor) {
    // The interface mirrors its "enable units scaling" into the predefined
    // argument at every reset, so the switch is turned off at its source too.
    const KtData off = kv_cell_boolean(0);
    kv_sn_shader_entity_set_predef_arg(owner, t->descriptor, "kimaterialunitsscale", &off);
    KiShaderSetArg(t->descriptor->shader, "enable units scaling", &off);
  }
  bool image_taken = false;
  int next = 0;  // the component slot the next "Entity" may go to
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (child->group & 0xFF) return;
    if (child->tag == KI_TAG_SHADER) {
      // A shader finds its slot by its own class, so shader children may come in any order, unlike
      // entities.
      set_part_shader(t->material, static_cast<KtShader>(kv_kva_take(child)));
    } else if (child->tag == KI_TAG_SESMAN_ENTITY && !(child->flags & KI_KVA_CHILD_REFERENCE)) {
      // Skips slots that are not held or are linked. With stored flags 0x9 the first entity goes
      // to slot 0 and the second to slot 3; with 0x109 slot 0 is linked, so the first entity goes
      // to slot 3. Entities beyond the last held slot are not taken.
      while (next < KV_SN_MAT_PARTS &&
             (!(t->flags & (KV_SN_MAT_HELD << next)) || (t->flags & (KV_SN_MAT_LINKED << next))))
        ++next;
      if (next < KV_SN_MAT_PARTS) take_part(owner, t, next++, static_cast<KtEntity>(kv_kva_take(child)));
    } else if (child->tag == KI_TAG_IMAGE && !image_taken) {
      t->image = static_cast<KtImage *>(kv_kva_take(child));
      image_taken = true;
    }
  });
  if (t->image) t->image_state = KV_SN_IMAGE_ARCHIVED;
  const KtData *given = KvKVAReadStackGetAttribute(element, kUserImageAttribute, 1);
  // The user-image mark overrides the archived state set above, and applies even when the element
  // held no picture.
  if (given && given->value.n32) t->image_state = KV_SN_IMAGE_GIVEN;
  if (t->descriptor && owner) kv_sn_shader_desc_set_entity(t->descriptor, owner);
  sn_material_update_shader_desc(owner, t);
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  // The record passes to the read stack only on success. On failure it is destroyed here with the
  // material, image and components it has gathered.
  if (KI_FAILED(returned)) sn_material_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return returned;
}

// ---- legacy session streams ----

KtStatus sn_material_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  // A zero revision is refused, since every choice of layout below depends on it.
  const KtNat32 revision = kv_sn_entity_encode_revision();
  if (!t || !stream || !revision) return KI_STATUS_BAD_ARGUMENT;
  KtMaterial base = nullptr;
  KtStatus s = sn_material_get_base_material(t, false, &base);
  if (KI_FAILED(s)) return s;
  KtMaterial m = base ? base : t->material;
  if (revision <= kWholeUpTo) {
    KvSnControlHold unshared(KI_CONTROL_OBJECT_NO_SHARING, kv_cell_boolean(1));
    s |= KvDataObjectWrite(nullptr, kMaterialObject, &m, stream);
  }
  // Written in each revision, null included, because the reader expects an image object at this
  // place.
  s |= KvDataObjectWrite(nullptr, kImageObject, &t->image, stream);
  if (revision >= kFlagsFrom) {
    KtNat32 flags = t->flags & KV_SN_MAT_STORED;
    s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  }
  if (revision >= kScaleFrom) {
    // The record keeps a float but the stream holds a double; the reader narrows it again.
    KtDouble scale = t->scale;
    s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_DOUBLE, &scale, stream);
  }
  // The conditions must mirror those in sn_material_restore, or the reader loses its place. With
  // only the colour held, revision 5 writes the colour entity, revision 8 adds the texture space,
  // revision 11 writes the colour alone, and revision 13 writes the colour entity and four
  // shaders.
  for (int i = 0; revision >= kFlagsFrom && i < KV_SN_MAT_PARTS && !KI_FAILED(s); ++i) {
    if (t->flags & (KV_SN_MAT_LINKED << i)) continue;
    const bool held = t->flags & (KV_SN_MAT_HELD << i);
    if (revision > kWholeUpTo) {
      s |= held ? kv_sn_entity_encode(t->parts[i], stream) : encode_shader(part_shader(m, i), stream);
    } else if (i < KV_SN_MAT_TEXTURE_SPACE) {
      if (held) s |= kv_sn_entity_encode(t->parts[i], stream);
    } else if (revision >= kSpaceFrom && (held || revision <= kSpaceAlwaysUpTo)) {
      s |= kv_sn_entity_encode(t->parts[i], stream);
    }
  }
  if (base) KiMaterialDestroy(base);
  return s;
}

KtStatus sn_material_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  // A stream that gives no version for the entity item is read with the current layout.
  if (!stored) stored = KV_SN_REVISION_CURRENT;
  KtStatus s = KI_STATUS_OK;
  KtMaterial m = nullptr;
  if (stored <= kWholeUpTo) {
    // An unreadable engine material is only a warning: reading goes on with a new, empty material
    // in its place.
    if (KI_FAILED(KvDataObjectRead(nullptr, kMaterialObject, &m, stream))) s |= KI_STATUS_WARNING;
  }
  if (!m) m = KiMaterialCreate();
  KvSnMaterialData *t = m ? sn_material_data_create(m) : nullptr;
  if (!t) {
    if (m) KiMaterialDestroy(m);
    return KI_STATUS_NO_MEMORY;
  }
  // From here on the record owns the material and whatever has been read, so each early exit must
  // go through this helper.
  auto fail = [&](KtStatus status) {
    sn_material_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return status;
  };
  if (KI_FAILED(KvDataObjectRead(nullptr, kImageObject, &t->image, stream))) return fail(KI_STATUS_NO_MEMORY);
  if (t->image) t->image_state = KV_SN_IMAGE_ARCHIVED;
  if (stored >= kFlagsFrom) {
    KtNat32 flags = 0;
    if (KI_FAILED(s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream))) return fail(s);
    t->flags = flags & KV_SN_MAT_STORED;
  }
  if (stored >= kScaleFrom) {
    KtDouble scale = 1;
    if (KI_FAILED(s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_DOUBLE, &scale, stream))) return fail(s);
    t->scale = KtFloat(scale);
  }
  for (int i = 0; stored >= kFlagsFrom && i < KV_SN_MAT_PARTS; ++i) {
    if (t->flags & (KV_SN_MAT_LINKED << i)) continue;
    const bool held = t->flags & (KV_SN_MAT_HELD << i);
    KtStatus read = KI_STATUS_OK;
    KtEntity c = nullptr;
    // From revision 13 on, an unheld component is a bare shader that goes into the engine
    // material; its entity slot stays null.
    if (stored > kWholeUpTo && !held) {
      KtShader shader = nullptr;
      read = kv_sn_shader_decode(&shader, stream);
      if (!KI_FAILED(read)) set_part_shader(t->material, shader);
    } else if (stored > kWholeUpTo || (i < KV_SN_MAT_TEXTURE_SPACE ? held
                                                                    : stored >= kSpaceFrom &&
                                                                          (held || stored <= kSpaceAlwaysUpTo))) {
      read = kv_sn_entity_decode(&c, stream);
      // Revisions 7 to 9 store the texture space even when its HELD bit is clear, so the bit is
      // set from what was actually read.
      if (c && i == KV_SN_MAT_TEXTURE_SPACE) t->flags |= KV_SN_MAT_HELD << i;
    }
    if (KI_FAILED(read)) {
      s |= KI_STATUS_WARNING;
      // After a failed component the stream position cannot be relied on, so the remaining ones
      // are not read. The record is still returned, with a warning, and keeps the components read
      // so far.
      break;
    }
    if (c) take_part(e, t, i, c);
  }
  sn_material_update_shader_desc(e, t);
  *out = t;
  return s;
}
