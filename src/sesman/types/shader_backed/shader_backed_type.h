/*
** The four-word shader-backed entity types as configuration: their type
** data (descriptor, working shader, user image, kept unknown elements),
** the shared callbacks and the archive quartet, gathered for a
** TypeModuleSpec as kv_sn_shader_backed_set<type index>. Callbacks that
** need the type's class (to free or make type data, or to find the tag of
** its element) are templates on the type index; the rest are shared.
** C++ only; included by the shader-backed entity types.
*/
#ifndef KV_SN_SHADER_BACKED_TYPE_H
#define KV_SN_SHADER_BACKED_TYPE_H

#include <cstdarg>
#include <cstddef>
#include <span>

#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/shader_descriptor.h"
#include "sesman/core/tree.h"
#include "sesman/types/type_module.h"
#include "system/kit/cells.h"

struct KvSnShaderBackedData {
  KtShaderDescriptor *descriptor;  // owned
  KtShader working;                // made by the update; null until then and after a purge
  KtImage *image;                  // the user image, or null
  void *unknown;                   // kept unknown sub-elements of the type's element
};
static_assert(offsetof(KvSnShaderBackedData, descriptor) == 0, "the descriptor is the first word of the type data");

// Shared callbacks (slot signatures of the core).
KtStatus kv_sn_shader_backed_exchange(KtEntity entity, void *data, KtEntity other, KtEntity neighbour,
                                      KtNat32 flags) noexcept;
KtInt32 kv_sn_shader_backed_expand(KtEntity entity, void *data, KtNat32 mask, KtNat32 flags,
                                   KtEntityRef *list) noexcept;
KtStatus kv_sn_shader_backed_get_var(KtEntity entity, void *data, KtNat32 variable, KtData *value) noexcept;
KtStatus kv_sn_shader_backed_set_var(KtEntity entity, void *data, KtNat32 variable, KtData *value) noexcept;
KtStatus kv_sn_shader_backed_update(KtEntity entity, void *data, KtInt32 mode, KtNat32 *state) noexcept;
KtStatus kv_sn_shader_backed_purge(KtEntity entity, void *data, KtNat32 flags) noexcept;
// The working instance brought up to date from the descriptor; the record
// shows none while the update runs.
KtStatus kv_sn_shader_backed_update_working(KtShaderDescriptor *descriptor, KtShader *working) noexcept;
KtStatus kv_sn_shader_backed_action(KtEntity entity, void *data, KtNat32 action, va_list args) noexcept;
KtStatus kv_sn_shader_backed_debug(void *data, KtNat32 flags) noexcept;
KtStatus kv_sn_shader_backed_kva_handle_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept;

// The workers of the class-bound callbacks.
KtStatus kv_sn_shader_backed_release(KtEntityClassRecord *entity_class, void *data, KtNat32 flags) noexcept;
KtStatus kv_sn_shader_backed_copy_data(KtEntityClassRecord *entity_class, void *data, KtNat32 flags,
                                       void **out) noexcept;
KtStatus kv_sn_shader_backed_write(KtEntityClassRecord *entity_class, KcWriter *writer, void *data,
                                   KcTagAttributes *attributes) noexcept;
KtStatus kv_sn_shader_backed_read(KtEntityClassRecord *entity_class, KcTagStackElement *element,
                                  KtStatus status) noexcept;
// The shared get_var and set_var under the generic ids and under the
// type's own ids as the table maps them; another own id answers 2.
KtStatus kv_sn_shader_backed_get_var_own(KtEntity entity, void *data, KtNat32 variable, KtData *value, KtNat32 type,
                                         std::span<const KvSnSharedId> table) noexcept;
KtStatus kv_sn_shader_backed_set_var_own(KtEntity entity, void *data, KtNat32 variable, KtData *value, KtNat32 type,
                                         std::span<const KvSnSharedId> table) noexcept;
// What an element of a shader-backed type holds: the first picture and
// the first "ShaderDesc" of kind 0, both taken from the read stack (null
// when absent); an empty descriptor adds KI_STATUS_FAIL, a further one is
// dropped with KI_STATUS_WARNING.
KtStatus kv_sn_shader_backed_take_parts(KcTagStackElement *element, KtImage **image,
                                        KtShaderDescriptor **descriptor) noexcept;
// The element of a pictured shader-backed type, its attributes given:
// "user_image" (attribute id) when a picture was given by the user (state
// bit 1), the picture when the session manager's image-writing mask shares
// a bit with its state, then the descriptor.
KtStatus kv_sn_shader_backed_write_pictured(KcWriter *writer, KtNat32 tag, const KvSnShaderBackedData *data,
                                            KtNat32 image_state, KtNat32 user_image_attribute,
                                            KcTagAttributes *attributes) noexcept;
// Type data around a descriptor (taken), or null.
KvSnShaderBackedData *kv_sn_shader_backed_data_create(KtEntityClassRecord *entity_class,
                                                      KtShaderDescriptor *descriptor) noexcept;

template <KtNat32 Type>
KtStatus kv_sn_shader_backed_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  return kv_sn_shader_backed_release(kv_sn_entity_type_get_class(Type), data, flags);
}
template <KtNat32 Type>
KtStatus kv_sn_shader_backed_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  return kv_sn_shader_backed_copy_data(kv_sn_entity_type_get_class(Type), data, flags, out);
}
template <KtNat32 Type>
KtStatus kv_sn_shader_backed_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  return kv_sn_shader_backed_write(kv_sn_entity_type_get_class(Type), writer, data, attributes);
}
template <KtNat32 Type>
KtStatus kv_sn_shader_backed_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  return kv_sn_shader_backed_read(kv_sn_entity_type_get_class(Type), element, status);
}
template <KtNat32 Type>
KtStatus kv_sn_shader_backed_kva_destructor(_KtKVAObject *record) noexcept {
  KtEntityClassRecord *c = kv_sn_entity_type_get_class(Type);
  if (record && record->object && c && record->tag == c->archive_tag)
    kv_sn_shader_backed_release(c, record->object, KV_SN_DESTROY_DISCARD);
  return KI_STATUS_OK;
}

// The own numbers of the types whose own shader variables are numbered
// apart from the generic ones (post-process, control interface, ...).
inline constexpr KvSnSharedId kv_sn_shader_backed_own_ids[] = {
    {0x0002u, KI_ENTITY_VAR_WORKING_SHADER}, {0x0004u, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x8003u, KI_ENTITY_VAR_SHADER_INDEX}, {0x8005u, KI_ENTITY_VAR_SHADER_STATE}};
// The shared variable callbacks under those own numbers: an own id is
// served as its generic id, an id of another type or an unlisted own id
// answers KV_SN_NOT_SERVED.
template <KtNat32 Type>
KtStatus kv_sn_shader_backed_own_get_var(KtEntity entity, void *data, KtNat32 variable, KtData *value) noexcept {
  const KtNat32 id = kv_sn_type_shared_id(variable, Type, kv_sn_shader_backed_own_ids, false);
  return id ? kv_sn_shader_backed_get_var(entity, data, id | (variable & KI_ENTITY_ID_MODIFIERS), value)
            : KV_SN_NOT_SERVED;
}
template <KtNat32 Type>
KtStatus kv_sn_shader_backed_own_set_var(KtEntity entity, void *data, KtNat32 variable, KtData *value) noexcept {
  const KtNat32 id = kv_sn_type_shared_id(variable, Type, kv_sn_shader_backed_own_ids, false);
  return id ? kv_sn_shader_backed_set_var(entity, data, id | (variable & KI_ENTITY_ID_MODIFIERS), value)
            : KV_SN_NOT_SERVED;
}
// Save and restore of the types whose content lives only in their archive
// element: nothing is written, and a restored entity has no type data.
KtStatus kv_sn_shader_backed_save_nothing(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus kv_sn_shader_backed_restore_nothing(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;
// The create function of a four-word type of the class: a descriptor of
// the shader (taken; released when no class is given or no descriptor can
// be made), its type data and the entity; each failure gives back what was
// made. Null on failure.
KtEntity kv_sn_shader_backed_entity_create(KtEntityClassRecord *entity_class, const char *name,
                                           KtShader shader) noexcept;
// The same with the type's own record, made by make around the descriptor.
using KvSnTypeDataMake = void *(*)(KtEntityClassRecord *entity_class, KtShaderDescriptor *descriptor) noexcept;
KtEntity kv_sn_shader_backed_entity_create(KtEntityClassRecord *entity_class, const char *name, KtShader shader,
                                           KvSnTypeDataMake make) noexcept;

// The shared set a type description names (its own callbacks win).
template <KtNat32 Type>
inline constexpr KvSnTypeShared kv_sn_shader_backed_set{
    KvSnTypeCallbacks{
        .destroy = &kv_sn_shader_backed_destroy<Type>,
        .copy = &kv_sn_shader_backed_copy<Type>,
        .exchange = &kv_sn_shader_backed_exchange,
        .expand = &kv_sn_shader_backed_expand,
        .set_var = &kv_sn_shader_backed_set_var,
        .get_var = &kv_sn_shader_backed_get_var,
        .update = &kv_sn_shader_backed_update,
        .purge = &kv_sn_shader_backed_purge,
        .action = &kv_sn_shader_backed_action,
        .debug = &kv_sn_shader_backed_debug,
    },
    nullptr,
    &kv_sn_shader_backed_kva_read<Type>,
    &kv_sn_shader_backed_kva_write<Type>,
    &kv_sn_shader_backed_kva_destructor<Type>,
    &kv_sn_shader_backed_kva_handle_unknown,
};

// The shared set of the types without a purge: their working shader stays
// until the entity goes.
template <KtNat32 Type>
inline constexpr KvSnTypeShared kv_sn_shader_backed_set_kept = [] {
  KvSnTypeShared s = kv_sn_shader_backed_set<Type>;
  s.callbacks.purge = nullptr;
  return s;
}();

// The descriptor's index and state words as variable rows, for a type
// whose record holds its `descriptor`; an index set keeps the low 16 bits.
template <class Data>
constexpr KvVariableRow<Data> kv_sn_descriptor_index_row() noexcept {
  return kv_var<Data>(
      KI_ENTITY_VAR_SHADER_INDEX, KI_TYPE_NAT32,
      kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_nat32(kv_sn_shader_desc_get_index(t->descriptor)); }>,
      [](KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
        return kv_sn_shader_desc_set_index(e, t->descriptor, value->value.n32 & 0xFFFF);
      });
}
template <class Data>
constexpr KvVariableRow<Data> kv_sn_descriptor_state_row() noexcept {
  return kv_var<Data>(KI_ENTITY_VAR_SHADER_STATE, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                        return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor));
                      }>,
                      [](KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
                        return kv_sn_shader_desc_set_state(e, t->descriptor, value->value.n32);
                      });
}

#endif
