/*
** The render-style entity type: the shader-backed words with the preview
** picture's origin and the style flags. The preview is rendered on demand
** (a read of the image while the session manager makes images on demand)
** or by the preview action, and written to archives only when the image
** write mask has its origin's bit. Legacy streams hold a render style from
** revision 10, its flags from 17.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/render_style/render_style.h"

#include <cstdarg>

#include "ki/data_object.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

// Builds, edits and stores the record behind a render-style entity: a shader descriptor, an
// optional preview picture, the word telling where that picture came from, and a masked set of
// style flags. Creation, copying and both read paths get a descriptor first and then wrap it with
// sn_render_style_create, which takes ownership when it succeeds. Variable requests are mapped to
// shared ids and answered by a small row table, then by the shader-backed base. The origin word
// ties the parts together: rendering, assigning or reading a picture sets it, and the tagged
// writer consults it. The stream form stores neither the origin nor a user-picture mark.
constexpr KtNat32 kCapability = 117;
constexpr KtNat32 kFlagsAttribute = 1, kUserImageAttribute = 2;
constexpr KtNat32 kPreviewAction = 0x8001u;
constexpr KtNat32 kStyleFlagsVar = 0x8005u;  // the type's own number; no shared id
constexpr KtNat32 kCapabilityVar = 0x4Fu;
// Covers the bits from the type shift upwards, so masking with it separates the type part of an id
// from the number below it.
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kOwnType = KtNat32(KI_ENTITY_TYPE_RENDER_STYLE) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kOldest = 10, kFlagsFrom = 17;  // legacy stream revisions
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;

KtRenderStyleData *of(void *data) noexcept { return static_cast<KtRenderStyleData *>(data); }
KtEntityClassRecord *style_class() noexcept { return kv_sn_entity_type_get_class(KI_ENTITY_TYPE_RENDER_STYLE); }

// Without the session manager's variables the answer is false, so a read of the image then renders
// nothing.
bool images_on_demand() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->update_for_image;
}
// Zero when there are no variables, which matches no origin bit and so keeps the picture out of a
// tagged archive.
KtNat32 image_write_mask() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v ? v->write_options : 0;
}

// The shared id of a variable: the type's own numbers map onto the generic
// ones (0x1100001 is 0x41, 0x1108002 is 0x8045); 0 for another type's.
constexpr KvSnSharedId kSharedIds[] = {
    {0x0001u, KI_ENTITY_VAR_WORKING_SHADER}, {0x0004u, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x0007u, kCapabilityVar},               {0x8002u, KI_ENTITY_VAR_SHADER_INDEX},
    {0x8003u, KI_ENTITY_VAR_SHADER_STATE},   {kStyleFlagsVar, kOwnType | kStyleFlagsVar},
};
KtNat32 shared_id(KtNat32 variable) noexcept {
  return kv_sn_type_shared_id(variable, KI_ENTITY_TYPE_RENDER_STYLE, kSharedIds, false);
}
// Carries the request's modifier bits over to the translated id; without them the shared code
// would see a plain request in place of the qualified one the caller made.
KtNat32 with_modifiers(KtNat32 variable, KtNat32 id) noexcept { return id | (variable & KI_ENTITY_ID_MODIFIERS); }

// Renders the preview into the image word; the origin says who asked.
KtStatus render_preview(KtEntity e, KtRenderStyleData *t, KtNat32 origin) noexcept {
  // The picture goes straight into the record. The origin changes only when the call did not fail
  // and a picture is there, so a failed render leaves the earlier origin standing.
  const KtStatus s = kv_sn_thumbnail_create(e, 0, &t->base.image);
  if (!KI_FAILED(s) && t->base.image) t->image_origin = origin;
  return s;
}

// Takes over the descriptor only when it returns a record. On null the caller still owns it and
// has to destroy it, as the copy, restore, archive read and public create paths do.
KtRenderStyleData *sn_render_style_create(KtShaderDescriptor *d) noexcept {
  auto *t = kv_sn_type_data_new<KtRenderStyleData>(style_class());
  if (!t) return nullptr;
  t->base.descriptor = d;
  // A default that stands while there is no picture too, so code that acts on the origin also
  // tests the image word.
  t->image_origin = KV_SN_IMAGE_RENDERED;
  return t;
}

// ---- callbacks ----

KtStatus sn_render_style_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  // The entity argument is ignored, which lets the read paths call this with a null entity to drop
  // a half-built record together with its descriptor and picture.
  return kv_sn_shader_backed_release(style_class(), data, flags);
}

KtStatus sn_render_style_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtRenderStyleData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  const KtStatus s = kv_sn_shader_desc_copy(t->base.descriptor, flags, &d);
  if (KI_FAILED(s)) return s;
  KtRenderStyleData *copy = sn_render_style_create(d);
  // The copied descriptor has no owner yet at this point, so it is destroyed here or it would
  // leak.
  if (!copy) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // A picture that cannot be duplicated does not fail the copy: the new style just has none. The
  // word is reset to null so that nothing left by the failed call is kept.
  if (t->base.image && KI_FAILED(KiImageDup(t->base.image, &copy->base.image))) copy->base.image = nullptr;
  // Copied even when the picture was not; the origin has no effect on the tagged writer while the
  // image word is null.
  copy->image_origin = t->image_origin;
  copy->style_flags = t->style_flags;
  *out = copy;
  return KI_STATUS_OK;
}

// ---- variables: three rows; the rest are the shared set's ----

using Data = KtRenderStyleData;

// The capability is a constant of the type, so the record is not looked at and the row has no
// write function.
KtStatus read_capability(KtEntity, Data *, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kCapability));
}
KtStatus read_style_flags(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, t->style_flags));
}
KtStatus write_style_flags(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  // Bits outside the mask 0x19 are dropped without an error: a value of 0x1F is stored as 0x19,
  // and 0x06 as 0.
  t->style_flags = value->value.n32 & KV_SN_STYLE_FLAGS;
  return KI_STATUS_OK;
}
// The variable answers whatever image there is; the renderer's status is its own.
KtStatus read_image(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  // Renders at most when no picture is held, so an assigned or archived one is never replaced by a
  // read. The status is dropped on purpose: after a failed render the base still answers with the
  // empty word.
  if (!t->base.image && images_on_demand()) render_preview(e, t, KV_SN_IMAGE_RENDERED);
  return kv_sn_shader_backed_get_var(e, t, with_modifiers(variable, KI_ENTITY_VAR_IMAGE), value);
}
KtStatus write_image(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  const KtStatus s = kv_sn_shader_backed_set_var(e, t, with_modifiers(variable, KI_ENTITY_VAR_IMAGE), value);
  // Needs an exact OK, not merely a status that is no failure; with a warning the earlier origin
  // stays.
  if (s == KI_STATUS_OK) t->image_origin = KV_SN_IMAGE_GIVEN;
  return s;
}
KtStatus next_get(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  // An id of 0 means the variable belongs to another type or has no mapping. It is reported as not
  // served and does not reach the shader-backed code.
  const KtNat32 id = shared_id(variable);
  return id ? kv_sn_shader_backed_get_var(e, data, with_modifiers(variable, id), value) : KV_SN_NOT_SERVED;
}
KtStatus next_set(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  const KtNat32 id = shared_id(variable);
  return id ? kv_sn_shader_backed_set_var(e, data, with_modifiers(variable, id), value) : KV_SN_NOT_SERVED;
}

// The keys are shared ids, since shared_id runs before the lookup. A row keyed by the type's own
// short number, such as 0x0007 for the capability, would not be found.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(kCapabilityVar, KI_TYPE_BITFIELD, read_capability),
    kv_var<Data>(kOwnType | kStyleFlagsVar, KI_TYPE_BITFIELD, read_style_flags, write_style_flags),
    kv_var<Data>(KI_ENTITY_VAR_IMAGE, KI_TYPE_GENERIC_PTR, read_image, write_image),
};
// A set of the capability is refused outright (a probe of it is not served).
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id, next_get, next_set, KI_STATUS_BAD_ARGUMENT);

KtStatus sn_render_style_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return kv_variable_get(kVariables, e, of(data), variable, value);
}

KtStatus sn_render_style_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return kv_variable_set(kVariables, e, of(data), variable, value);
}

KtStatus sn_render_style_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  const KtNat32 type = action & kTypeBits;
  // The preview action is accepted as a bare number or with this type's bits; the same number
  // carrying another type's bits goes on to the shared handler. Modifier bits are left out of the
  // number comparison.
  if ((type == 0 || type == kOwnType) && (action & ~(kTypeBits | KI_ENTITY_ID_MODIFIERS)) == kPreviewAction) {
    // Tested before the probe bit, so a probe that carries the owner bit is also told that the
    // action is not served.
    if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;  // the caller may not write
    if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
    // With on-demand images the result counts as an ordinary render. Otherwise the explicit
    // request makes it a user picture, which the tagged writer marks with the user_image
    // attribute.
    return render_preview(e, of(data), images_on_demand() ? KV_SN_IMAGE_RENDERED : KV_SN_IMAGE_GIVEN);
  }
  return kv_sn_shader_backed_action(e, data, action, args);
}

// ---- legacy object streams ----

KtStatus sn_render_style_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtRenderStyleData *t = of(data);
  if (!t || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  // Revision 0 fails this test as well, so the modern form cannot be written through this
  // callback.
  if (revision < kOldest) return KI_STATUS_BAD_ARGUMENT;  // no render styles before it
  KtStatus s = kv_sn_shader_desc_save(t->base.descriptor, stream);
  // The order is descriptor, picture, flags, and the restore reads in the same order; changing one
  // side alone would misread the stream.
  s |= KvDataObjectWrite(nullptr, kImageObject, &t->base.image, stream);
  // A stream of revision 16 ends after the picture, while one of revision 17 has the flag word
  // too.
  if (revision >= kFlagsFrom) s |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &t->style_flags, stream);
  return s;
}

KtStatus sn_render_style_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShaderDescriptor *d = nullptr;
  // Until a record exists, a failure leaves nothing here to release; after that the descriptor
  // belongs to the record and goes with it.
  KtStatus s = kv_sn_shader_desc_restore(e, stream, &d);
  if (KI_FAILED(s)) return s;
  KtRenderStyleData *t = sn_render_style_create(d);
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  s |= KvDataObjectRead(nullptr, kImageObject, &t->base.image, stream);
  // Whatever origin the picture had when it was saved, it comes back as an archived one.
  if (t->base.image) t->image_origin = KV_SN_IMAGE_ARCHIVED;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  // Here a stored revision of 0 stands for the modern form and counts as new enough. For 10 to 16
  // the flags are not read and keep the record's initial value; reading them would consume bytes
  // of whatever follows.
  if (!KI_FAILED(s) && (stored == 0 || stored >= kFlagsFrom)) {
    KtNat32 flags = 0;
    // Read into a local word first, so that unmasked bits never reach the record.
    s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
    t->style_flags = flags & KV_SN_STYLE_FLAGS;
  }
  // Releases the record and whatever it had gathered so far; *out is still null from the start of
  // the call.
  if (KI_FAILED(s)) {
    sn_render_style_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}

// ---- tagged archives ----

KtStatus sn_render_style_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtRenderStyleData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->style_flags);
  KtStatus s = KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  // Marks a picture as the user's own even when the write mask then keeps the picture itself out
  // of the archive.
  if (t->base.image && (t->image_origin & KV_SN_IMAGE_GIVEN)) {
    const KtData given = kv_cell_word(KI_TYPE_BOOLEAN, 1);
    s |= KvKVAAttributeAdd(attributes, kUserImageAttribute, &given, 0);
  }
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_RENDER_STYLE_ENTITY, attributes);
  // The origin doubles as a bit of the mask. With a mask of 5, pictures of origin 1 (given) and 4
  // (rendered) are written and one of origin 2 (archived) is not.
  if (t->base.image && (image_write_mask() & t->image_origin))
    s |= KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, t->base.image);
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->base.descriptor);
  return s | KvKVAWriteEndElement();
}

// Must follow reading the object pointer, since it clears it. A child not taken would stay with
// the read stack while the record also pointed at its object, giving it two owners.
void take(KtKVAChild *child) noexcept {
  child->tag = KI_KVA_TAG_NONE;  // taken over: the read stack leaves it alone
  child->object = nullptr;
}

KtStatus sn_render_style_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return KI_STATUS_FAIL;
  // The descriptor is a required sub-element, so an element without children fails before anything
  // is allocated.
  if (!KvKVAReadStackGetSubElements(element)) return KI_STATUS_FAIL;
  KtImage *image = nullptr;
  KtShaderDescriptor *d = nullptr;
  KtStatus s = KI_STATUS_OK;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    // Children with a non-zero low byte in their group word are passed over and stay with the read
    // stack.
    if (child->group & 0xFF) return;
    if (child->tag == KI_TAG_IMAGE) {
      if (image) KiImageDestroy(image);  // a later picture replaces an earlier one
      image = static_cast<KtImage *>(child->object);
      take(child);
    } else if (child->tag == KI_TAG_SESMAN_SHADER_DESC) {
      auto *read = static_cast<KtShaderDescriptor *>(child->object);
      take(child);
      if (d) {
        // The first descriptor wins, while for pictures the last one does. The warning is merged
        // into the final status and does not stop the read.
        s |= KI_STATUS_WARNING;  // a second descriptor is dropped
        kv_sn_shader_desc_destroy(read, KV_SN_DESTROY_DISCARD);
      } else {
        d = read;
      }
    }
  });
  // No record can mean two things: no descriptor was found, which gives a plain failure, or the
  // allocation failed, which gives no memory. Picture and descriptor were taken from the stack, so
  // both are released here.
  KtRenderStyleData *t = d ? sn_render_style_create(d) : nullptr;
  if (!t) {
    if (image) KiImageDestroy(image);
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return d ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_FAIL);
  }
  t->base.image = image;
  if (image) t->image_origin = KV_SN_IMAGE_ARCHIVED;
  const KtData *given = KvKVAReadStackGetAttribute(element, kUserImageAttribute, 1);
  // Overrides the archived origin set just above, so a user picture keeps its standing through a
  // write and a read. It applies without a picture too, as when the mask left it out.
  if (given && given->value.n32) t->image_origin = KV_SN_IMAGE_GIVEN;
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1))
    t->style_flags = flags->value.n32 & KV_SN_STYLE_FLAGS;
  // Passes the record to the read stack. If that fails the record is still owned here and is
  // destroyed.
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_render_style_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s | returned;
}

KtStatus sn_render_style_kva_destructor(_KtKVAObject *record) noexcept {
  // The tag is checked because the object is treated as a render-style record; an entry with
  // another tag is left alone.
  if (record && record->object && record->tag == KI_TAG_SESMAN_RENDER_STYLE_ENTITY)
    sn_render_style_destroy(nullptr, record->object, KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

// The ids must agree with those the tagged writer adds and the reader asks for: 1 for the style
// flags, 2 for the user picture mark.
constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kFlagsAttribute, .name = "style_flags", .data_type = KI_TYPE_BITFIELD},
    {.id = kUserImageAttribute, .name = "user_image", .data_type = KI_TYPE_BOOLEAN},
};

}  // namespace

// The exchange, expand, update, debug and unknown-element entries come straight from the
// shader-backed type and work on the leading base words. The other callbacks are local because
// they deal with the origin or the flags, or start from this type's class record.
const TypeModuleSpec kv_sn_render_style_type{
    .class_name = "render-style",
    .type_index = KI_ENTITY_TYPE_RENDER_STYLE,
    .element = {.tag = KI_TAG_SESMAN_RENDER_STYLE_ENTITY, .name = "RenderStyleEntity", .version = 0x07050000u,
                .read = sn_render_style_kva_read,
                .write = sn_render_style_kva_write,
                .destructor = sn_render_style_kva_destructor,
                .unknown = kv_sn_shader_backed_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_RENDER_STYLES,
    .data_size = sizeof(KtRenderStyleData),
    // No purge: the working shader stays until the style goes.
    .callbacks = {.destroy = sn_render_style_destroy,
                  .copy = sn_render_style_copy,
                  .exchange = kv_sn_shader_backed_exchange,
                  .expand = kv_sn_shader_backed_expand,
                  .set_var = sn_render_style_set_var,
                  .get_var = sn_render_style_get_var,
                  .update = kv_sn_shader_backed_update,
                  .action = sn_render_style_action,
                  .save = sn_render_style_save,
                  .restore = sn_render_style_restore,
                  .debug = kv_sn_shader_backed_debug},
    .attributes = kAttributes,
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_render_style_create(const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = style_class();
  // Both are checked before the use count is touched, so a refusal here leaves the shader exactly
  // as it came.
  if (!c || !shader) return nullptr;
  // An extra use keeps the caller's shader alive through any failure
  // below; on success the entity's descriptor holds the only one.
  KiShaderIncrementReferenceCount(shader);
  // Made with a null entity, because the entity needs the record and the record needs the
  // descriptor; the link is filled in at the end.
  KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, shader, 0);
  KtRenderStyleData *t = d ? sn_render_style_create(d) : nullptr;
  if (d && !t) kv_sn_shader_desc_destroy(d, 1);
  KtEntity e = t ? kv_sn_type_entity_create(name, c, t) : nullptr;
  if (!d) KiShaderDestroy(shader);
  if (!e) return nullptr;
  // Drops the extra use: a shader that came in with a count of 1 went to 2 above and is back at 1
  // here.
  KiShaderDestroy(shader);
  // The descriptor is now owned by the record inside the entity, so the local pointer is still
  // good for this last step.
  kv_sn_shader_desc_set_entity(d, e);
  return e;
}
