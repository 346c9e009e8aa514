/*
** The foreground and background entity types: the shader-backed words
** with the picture's state (1 given by the user, 2 read from an archive,
** 4 made automatically). Pictures reach archives only under the session
** manager's image-writing mask; legacy streams hold these types from
** revision 16 (older ones kept them as shader entities, which the shader
** type turns into these on reading). The background also merges and
** tells the real-time hooks of a new working shader.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/fgbg/fgbg.h"

#include "ki/data_object.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_shader_types_ids.h"
#include "ki/shader.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/render_style/render_style.h"
#include "system/kit/cells.h"

namespace {

// Implements two entity types from one set of templates, instantiated by type number so that each
// callback finds its own class record. Creation, copying, stream restoring and archive reading all
// get their type data from data_create and then adjust the picture and image_state where they need
// to. Much of the work is passed on to the shared shader-backed functions, and description gathers
// the callbacks into one TypeModuleSpec per type. A path that fails once the data exists releases
// it through sn_fgbg_destroy; before that it gives back the descriptor itself.
constexpr KtNat32 kUserImageAttribute = 1;
constexpr KtNat32 kOldest = 16;  // legacy stream revision that first holds these types
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kBackgroundChanged = 7;  // the code the background-changed hook is given

constexpr KvSnSharedId kSharedIds[] = {
    {0x0001u, KI_ENTITY_VAR_WORKING_SHADER},
    {0x0004u, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x8002u, KI_ENTITY_VAR_SHADER_INDEX},
    {0x8003u, KI_ENTITY_VAR_SHADER_STATE},
};

KtFgbgData *of(void *data) noexcept { return static_cast<KtFgbgData *>(data); }

// Takes d and image only when it succeeds: on null they are still the caller's to release. The
// state starts as made automatically even when an image is passed, so a caller whose picture came
// from elsewhere has to change image_state afterwards.
KtFgbgData *data_create(KtNat32 type, KtShaderDescriptor *d, KtImage *image) noexcept {
  auto *t = kv_sn_type_data_new<KtFgbgData>(kv_sn_entity_type_get_class(type));
  if (!t) return nullptr;
  t->base.descriptor = d;
  t->base.image = image;
  t->image_state = KV_SN_IMAGE_RENDERED;
  return t;
}

template <KtNat32 Type>
void *make(KtEntityClassRecord *, KtShaderDescriptor *d) noexcept {
  return data_create(Type, d, nullptr);
}

template <KtNat32 Type>
KtStatus sn_fgbg_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  return kv_sn_shader_backed_release(kv_sn_entity_type_get_class(Type), data, flags);
}

// The descriptor is copied first, under the caller's flags, since the new data is built around it;
// the working shader is not carried over here.
template <KtNat32 Type>
KtStatus sn_fgbg_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtFgbgData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  const KtStatus s = kv_sn_shader_desc_copy(t->base.descriptor, flags, &d);
  if (KI_FAILED(s)) return s;
  KtFgbgData *copy = data_create(Type, d, nullptr);
  if (!copy) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // A picture that cannot be duplicated does not fail the copy, which goes on without one.
  if (t->base.image && KI_FAILED(KiImageDup(t->base.image, &copy->base.image))) copy->base.image = nullptr;
  copy->image_state = t->image_state;
  *out = copy;
  return KI_STATUS_OK;
}

// Merges the shaders alone: neither entity's picture nor its image_state is touched here.
KtStatus sn_background_merge(KtEntity e, void *data, KtEntity other, void *other_data, const _KtMask *mask,
                             KtNat32 flags) noexcept {
  if (!data || !other_data) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_shader_entity_merge(e, of(data)->base.descriptor, other, of(other_data)->base.descriptor, mask, flags);
}

// A background whose update made a new working shader tells the
// real-time renderer, when one has installed its hooks.
KtStatus sn_background_update(KtEntity e, void *data, KtInt32 mode, KtNat32 *state) noexcept {
  KtNat32 local = 0;
  // The caller may pass null, but the test below reads the state, so a local stands in.
  if (!state) state = &local;
  const KtStatus s = kv_sn_shader_backed_update(e, data, mode, state);
  const KtSesmanVars *v = kv_sn_vars();
  // Each pointer on the way to the hook is tested because it may be null. The status must be
  // exactly KI_STATUS_OK, so another non-failing status sends no notice, and *state can be judged
  // only after the shared update has run.
  if (s == KI_STATUS_OK && data && *state == 4 && v && v->realtime_hooks && v->realtime_hooks->background_changed)
    v->realtime_hooks->background_changed(of(data)->base.working, kBackgroundChanged);
  return s;
}

template <KtNat32 Type>
KtStatus sn_fgbg_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_shader_backed_get_var_own(e, data, variable, value, Type, kSharedIds);
}

template <KtNat32 Type>
KtStatus sn_fgbg_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  const KtStatus s = kv_sn_shader_backed_set_var_own(e, data, variable, value, Type, kSharedIds);
  // Only a fully successful setting of the picture marks it as the user's; a probe leaves the
  // state alone. The data is not touched before success is known.
  if (s == KI_STATUS_OK && !kv_sn_type_probe(variable) && kv_sn_type_variable(variable) == KI_ENTITY_VAR_IMAGE)
    of(data)->image_state = KV_SN_IMAGE_GIVEN;
  return s;
}

// ---- legacy object streams ----

KtStatus sn_fgbg_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtFgbgData *t = of(data);
  if (!t || !stream || kv_sn_entity_encode_revision() < kOldest) return KI_STATUS_BAD_ARGUMENT;
  // Descriptor first, picture second, the order sn_fgbg_restore reads them in. The picture is
  // written even after the descriptor failed, and both statuses are combined. image_state is not
  // written, so a restored entity has the state data_create gives it, whatever it was before.
  const KtStatus s = kv_sn_shader_desc_save(t->base.descriptor, stream);
  return s | KvDataObjectWrite(nullptr, kImageObject, &t->base.image, stream);
}

template <KtNat32 Type>
KtStatus sn_fgbg_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShaderDescriptor *d = nullptr;
  KtStatus s = kv_sn_shader_desc_restore(e, stream, &d);
  if (KI_FAILED(s)) return s;
  KtFgbgData *t = data_create(Type, d, nullptr);
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // The data exists before the picture is read, so the picture lands straight in it and a single
  // destroy releases descriptor and picture together if the read fails.
  s |= KvDataObjectRead(nullptr, kImageObject, &t->base.image, stream);
  if (KI_FAILED(s)) {
    sn_fgbg_destroy<Type>(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = t;
  return s;
}

// ---- tagged archives ----

template <KtNat32 Type>
KtStatus sn_fgbg_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtFgbgData *t = of(data);
  KtEntityClassRecord *c = kv_sn_entity_type_get_class(Type);
  if (!t || !c) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_shader_backed_write_pictured(writer, c->archive_tag, &t->base, t->image_state, kUserImageAttribute,
                                            attributes);
}

template <KtNat32 Type>
KtStatus sn_fgbg_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  if (!KvKVAReadStackGetSubElements(element)) return KI_STATUS_BAD_ARGUMENT;
  KtImage *image = nullptr;
  KtShaderDescriptor *d = nullptr;
  const KtStatus s = kv_sn_shader_backed_take_parts(element, &image, &d);
  KtFgbgData *t = d ? data_create(Type, d, image) : nullptr;
  // Null has two causes: no descriptor in the element, which is a bad argument, or no memory for
  // the data. The value of d tells them apart below, and in both cases the parts still belong to
  // this function.
  if (!t) {
    if (image) KiImageDestroy(image);
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return d ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  if (image) t->image_state = KV_SN_IMAGE_ARCHIVED;
  const KtData *given = KvKVAReadStackGetAttribute(element, kUserImageAttribute, 1);
  // The attribute wins over the mere presence of a picture. With a picture and user_image true the
  // state is 1, with a picture alone it is 2, and with neither it stays 4.
  if (given && given->value.n32) t->image_state = KV_SN_IMAGE_GIVEN;
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  // A successful return hands t to the stack; a refused one is still owned here.
  if (KI_FAILED(returned)) sn_fgbg_destroy<Type>(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s | returned;
}

template <KtNat32 Type, KtNat32 Tag>
KtStatus sn_fgbg_kva_destructor(_KtKVAObject *record) noexcept {
  // The tag is checked before the object is treated as this type's data; a record of another tag,
  // or one without an object, is passed over with success.
  if (record && record->object && record->tag == Tag) sn_fgbg_destroy<Type>(nullptr, record->object, KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kUserImageAttribute, .name = "user_image", .data_type = KI_TYPE_BOOLEAN},
};

constexpr KtNat32 kFg = KI_ENTITY_TYPE_FOREGROUND, kBg = KI_ENTITY_TYPE_BACKGROUND;
constexpr auto &sn_foreground_copy = sn_fgbg_copy<kFg>;
constexpr auto &sn_background_copy = sn_fgbg_copy<kBg>;

// The type description of either class; the background also merges.
template <KtNat32 Type, KtNat32 Tag>
constexpr TypeModuleSpec description(const char *class_name, const char *element, KtNat32 free_list,
                                     KtEntityMergeFunc merge) noexcept {
  // The conditions on Type are settled at compile time. Copy names the same template either way;
  // update is the real difference, since a foreground sends no notice. Save is not a template
  // because nothing it does depends on the class.
  return TypeModuleSpec{
      .class_name = class_name,
      .type_index = Type,
      .element = {.tag = Tag, .name = element, .version = 0x07050000u,
                  .read = sn_fgbg_kva_read<Type>,
                  .write = sn_fgbg_kva_write<Type>,
                  .destructor = sn_fgbg_kva_destructor<Type, Tag>,
                  .unknown = kv_sn_shader_backed_kva_handle_unknown},
      .free_list = free_list,
      .data_size = sizeof(KtFgbgData),
      .callbacks = {.destroy = sn_fgbg_destroy<Type>,
                    .copy = Type == kFg ? sn_foreground_copy : sn_background_copy,
                    .merge = merge,
                    .exchange = kv_sn_shader_backed_exchange,
                    .expand = kv_sn_shader_backed_expand,
                    .set_var = sn_fgbg_set_var<Type>,
                    .get_var = sn_fgbg_get_var<Type>,
                    .update = Type == kBg ? sn_background_update : kv_sn_shader_backed_update,
                    .purge = kv_sn_shader_backed_purge,
                    .action = kv_sn_shader_backed_action,
                    .save = sn_fgbg_save,
                    .restore = sn_fgbg_restore<Type>,
                    .debug = kv_sn_shader_backed_debug},
      .attributes = kAttributes};
}

}  // namespace

const TypeModuleSpec kv_sn_foreground_type = description<kFg, KI_TAG_SESMAN_FOREGROUND_ENTITY>(
    "foreground", "ForegroundEntity", KI_FREE_LIST_SESMAN_FOREGROUNDS, nullptr);
const TypeModuleSpec kv_sn_background_type = description<kBg, KI_TAG_SESMAN_BACKGROUND_ENTITY>(
    "background", "BackgroundEntity", KI_FREE_LIST_SESMAN_BACKGROUNDS, sn_background_merge);

KtEntity kv_sn_foreground_create(const char *name, KtShader shader) noexcept {
  return kv_sn_shader_backed_entity_create(kv_sn_entity_type_get_class(kFg), name, shader, make<kFg>);
}
KtEntity kv_sn_background_create(const char *name, KtShader shader) noexcept {
  return kv_sn_shader_backed_entity_create(kv_sn_entity_type_get_class(kBg), name, shader, make<kBg>);
}
KtFgbgData *kv_sn_foreground_data_create(KtShaderDescriptor *d, KtImage *image) noexcept {
  return data_create(kFg, d, image);
}
KtFgbgData *kv_sn_background_data_create(KtShaderDescriptor *d, KtImage *image) noexcept {
  return data_create(kBg, d, image);
}
