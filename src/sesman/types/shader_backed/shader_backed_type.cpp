/*
** The shared callbacks and archive quartet of the four-word shader-backed
** entity types: type data released and copied around the descriptor, the
** exchange and expansion through the descriptor's entity arguments, the
** shader variables under their generic ids and the type's own, the update
** into the working shader, the purge that frees it, the actions passed to
** the shader-backed dispatcher, and the type's archive element holding the
** user image and the "ShaderDesc". Runs inside the session manager's guard
** and on the thread of an archive read or write. An entity restored from
** a session stream of a type that stores nothing there has no type data:
** every callback takes a null record as "nothing held".
*/
#include "sesman/types/shader_backed/shader_backed_type.h"

#include "ki/data.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kWorking = KI_ENTITY_VAR_WORKING_SHADER, kClass = KI_ENTITY_VAR_CLASS_DEFINED;
constexpr KtNat32 kImage = KI_ENTITY_VAR_IMAGE, kIndex = KI_ENTITY_VAR_SHADER_INDEX;
constexpr KtNat32 kState = KI_ENTITY_VAR_SHADER_STATE;
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtStatus kTwoDescriptors = KI_STATUS_WARNING;
constexpr KtNat32 kNothingToFree = KI_STATUS_INFO;

KvSnShaderBackedData *of(void *data) noexcept { return static_cast<KvSnShaderBackedData *>(data); }

// The variable's number when it is the generic id or the entity's type's own.
KtNat32 number(KtEntity entity, KtNat32 variable) noexcept {
  const KtNat32 id = kv_sn_type_variable(variable);
  const KtNat32 type = id >> KI_ENTITY_ID_TYPE_SHIFT;
  if (type && (!entity || type != kv_sn_entity_get_type(entity, nullptr))) return 0;
  return id & ~kTypeBits;
}

void destroy_image(KtImage *&image) noexcept {
  if (image) KiImageDestroy(image);
  image = nullptr;
}

}  // namespace

KvSnShaderBackedData *kv_sn_shader_backed_data_create(KtEntityClassRecord *c, KtShaderDescriptor *d) noexcept {
  auto *data = kv_sn_type_data_new<KvSnShaderBackedData>(c);
  if (data) data->descriptor = d;
  return data;
}

KtStatus kv_sn_shader_backed_release(KtEntityClassRecord *c, void *data, KtNat32 flags) noexcept {
  KvSnShaderBackedData *t = of(data);
  if (!t) return KI_STATUS_OK;
  // Unknown content first: entities kept in it ask their parent, this
  // entity, for its children, which its descriptor answers.
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  KtShaderDescriptor *descriptor = t->descriptor;
  t->descriptor = nullptr;
  KtStatus status = descriptor ? kv_sn_shader_desc_destroy(descriptor, flags) : KtStatus(KI_STATUS_OK);
  if (t->working) status |= KiShaderDestroy(t->working);
  destroy_image(t->image);
  *t = {};
  return status | kv_sn_type_data_free(c, t);
}

KtStatus kv_sn_shader_backed_copy_data(KtEntityClassRecord *c, void *data, KtNat32 flags, void **out) noexcept {
  KvSnShaderBackedData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  if (KI_FAILED(kv_sn_shader_desc_copy(t->descriptor, flags, &d))) return KI_STATUS_NO_MEMORY;
  KvSnShaderBackedData *copy = kv_sn_shader_backed_data_create(c, d);
  if (!copy) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // A shared image gains a holder; any other is duplicated, since a second
  // pointer to it would be destroyed twice.
  if (t->image && t->image->ShareMarker == KI_IMAGE_SHARE_MARKER && !KI_FAILED(KvImageAddRef(t->image)))
    copy->image = t->image;
  else if (t->image && KI_FAILED(KiImageDup(t->image, &copy->image)))
    copy->image = nullptr;
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus kv_sn_shader_backed_exchange(KtEntity e, void *data, KtEntity other, KtEntity neighbour,
                                      KtNat32 flags) noexcept {
  KtNat32 code = 1;
  if (!data) return code;
  const KtStatus s = kv_sn_shader_entity_exchange(e, of(data)->descriptor, other, neighbour, flags, &code);
  return KI_FAILED(s) ? 1 : code;
}

KtInt32 kv_sn_shader_backed_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  if (!data) return 0;
  return kv_sn_shader_desc_expand(of(data)->descriptor, reinterpret_cast<const _KtMask *>(uintptr_t{mask}), flags,
                                  list);
}

KtStatus kv_sn_shader_backed_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnShaderBackedData *t = of(data);
  if (!t) return KV_SN_NOT_SERVED;
  switch (number(e, variable)) {
    case kWorking: return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_SHADER, t->working));
    case kClass:
      return kv_sn_type_answer(variable, value,
                               kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor)));
    case kImage: return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->image));
    case kIndex: return kv_sn_type_answer(variable, value, kv_cell_nat32(kv_sn_shader_desc_get_index(t->descriptor)));
    case kState:
      return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor)));
    default: return KV_SN_NOT_SERVED;
  }
}

KtStatus kv_sn_shader_backed_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnShaderBackedData *t = of(data);
  if (!t) return KV_SN_NOT_SERVED;
  const KtNat32 n = number(e, variable);
  KtNat32 expected;
  switch (n) {
    case kImage: expected = KI_TYPE_GENERIC_PTR; break;
    case kIndex: expected = KI_TYPE_NAT32; break;
    case kState: expected = KI_TYPE_BITFIELD; break;
    case kWorking: case kClass: return kv_sn_type_probe(variable) ? KV_SN_NOT_SERVED : KtStatus(KI_STATUS_BAD_ARGUMENT);
    default: return KV_SN_NOT_SERVED;
  }
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  const KtStatus checked = kv_sn_type_check_value(variable, value, expected);
  if (KI_FAILED(checked)) return checked;
  if (n == kImage) {
    auto *image = static_cast<KtImage *>(value->value.ptr);
    if (image != t->image) destroy_image(t->image);
    t->image = image;
    return KI_STATUS_OK;
  }
  if (n == kIndex) return kv_sn_shader_desc_set_index(e, t->descriptor, value->value.n32 & 0xFFFF);
  return kv_sn_shader_desc_set_state(e, t->descriptor, value->value.n32);
}

namespace {

KtNat32 own_to_shared(KtNat32 variable, KtNat32 type, std::span<const KvSnSharedId> table) noexcept {
  const KtNat32 id = kv_sn_type_shared_id(variable, type, table, false);
  return id ? id | (variable & KI_ENTITY_ID_MODIFIERS) : 0;
}

}  // namespace

KtStatus kv_sn_shader_backed_get_var_own(KtEntity e, void *data, KtNat32 variable, KtData *value, KtNat32 type,
                                         std::span<const KvSnSharedId> table) noexcept {
  const KtNat32 id = own_to_shared(variable, type, table);
  return id ? kv_sn_shader_backed_get_var(e, data, id, value) : KV_SN_NOT_SERVED;
}

KtStatus kv_sn_shader_backed_set_var_own(KtEntity e, void *data, KtNat32 variable, KtData *value, KtNat32 type,
                                         std::span<const KvSnSharedId> table) noexcept {
  const KtNat32 id = own_to_shared(variable, type, table);
  return id ? kv_sn_shader_backed_set_var(e, data, id, value) : KV_SN_NOT_SERVED;
}

KtStatus kv_sn_shader_backed_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  KvSnShaderBackedData *t = of(data);
  return t ? kv_sn_shader_desc_update(t->descriptor, &t->working, state) : KtStatus(KI_STATUS_OK);
}

KtStatus kv_sn_shader_backed_purge(KtEntity, void *data, KtNat32 flags) noexcept {
  KvSnShaderBackedData *t = of(data);
  if (!t) return (flags & KV_SN_PURGE_ASK) ? KV_SN_NOT_SERVED : kNothingToFree;
  if (flags & KV_SN_PURGE_ASK) return t->working ? KtStatus(KI_STATUS_OK) : KV_SN_NOT_SERVED;
  if (!t->working) return kNothingToFree;
  const KtStatus s = KiShaderDestroy(t->working);
  t->working = nullptr;
  return s;
}

KtStatus kv_sn_shader_backed_update_working(KtShaderDescriptor *descriptor, KtShader *working) noexcept {
  KtShader w = *working;
  *working = nullptr;
  KtNat32 ignored = 0;
  const KtStatus s = kv_sn_shader_desc_update(descriptor, &w, &ignored);
  *working = w;
  return s;
}

KtStatus kv_sn_shader_backed_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  return kv_sn_shader_entity_action(e, data ? of(data)->descriptor : nullptr, action, args);
}

KtStatus kv_sn_shader_backed_debug(void *data, KtNat32 flags) noexcept {
  return data ? kv_sn_shader_desc_debug(of(data)->descriptor, flags) : KtStatus(KI_STATUS_OK);
}

KtStatus kv_sn_shader_backed_kva_handle_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept {
  KvSnShaderBackedData *t = record ? of(record->object) : nullptr;
  return t ? kv_sn_kva_unknown_elems_handle(&t->unknown, list, store) : KtStatus(KI_STATUS_OK);
}

KtStatus kv_sn_shader_backed_write(KtEntityClassRecord *c, KcWriter *writer, void *data,
                                   KcTagAttributes *attributes) noexcept {
  KvSnShaderBackedData *t = of(data);
  if (!t || !c) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvKVAWriteStartElement(writer, c->archive_tag, attributes);
  if (t->image) status |= KvKVAInterpreterWrite(KI_TAG_IMAGE | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, t->image);
  status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->descriptor);
  return status | KvKVAWriteEndElement();
}

KtStatus kv_sn_shader_backed_read(KtEntityClassRecord *c, KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  const KtStatus missing = c && c->type == KI_ENTITY_TYPE_SHADER ? KtStatus(KI_STATUS_FAIL) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  _gref *list = KvKVAReadStackGetSubElements(element);
  if (!list) return missing;
  KtImage *image = nullptr;
  KvSnShaderBackedData *t = nullptr;
  _gref *node = list;
  do {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (!child || child->tag == KI_KVA_TAG_NONE || (child->group & 0xFF)) continue;
    if (child->tag == KI_TAG_IMAGE && !image) {
      image = static_cast<KtImage *>(child->object);
    } else if (child->tag == KI_TAG_SESMAN_SHADER_DESC) {
      auto *d = static_cast<KtShaderDescriptor *>(child->object);
      if (!d) {
        status |= KI_STATUS_FAIL;
        continue;
      }
      if (t) {
        status |= kTwoDescriptors;
        kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
      } else if (!(t = kv_sn_shader_backed_data_create(c, d))) {
        child->tag = KI_KVA_TAG_NONE;
        child->object = nullptr;
        kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
        destroy_image(image);
        return KI_STATUS_NO_MEMORY;
      }
    } else {
      continue;
    }
    child->tag = KI_KVA_TAG_NONE;  // taken over: the read stack leaves it alone
    child->object = nullptr;
  } while (node != list);
  if (!t) {
    destroy_image(image);
    return missing;
  }
  t->image = image;
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) kv_sn_shader_backed_release(c, t, KV_SN_DESTROY_DISCARD);
  return status | returned;
}

KtStatus kv_sn_shader_backed_take_parts(KcTagStackElement *element, KtImage **image,
                                        KtShaderDescriptor **d) noexcept {
  *image = nullptr;
  *d = nullptr;
  KtStatus s = KI_STATUS_OK;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (child->group & 0xFF) return;
    if (child->tag == KI_TAG_IMAGE && !*image) {
      *image = static_cast<KtImage *>(kv_kva_take(child));
    } else if (child->tag == KI_TAG_SESMAN_SHADER_DESC) {
      auto *read = static_cast<KtShaderDescriptor *>(kv_kva_take(child));
      if (!read) {
        s |= KI_STATUS_FAIL;
      } else if (*d) {
        s |= kTwoDescriptors;
        kv_sn_shader_desc_destroy(read, KV_SN_DESTROY_DISCARD);
      } else {
        *d = read;
      }
    }
  });
  return s;
}

KtStatus kv_sn_shader_backed_write_pictured(KcWriter *writer, KtNat32 tag, const KvSnShaderBackedData *t,
                                            KtNat32 image_state, KtNat32 user_image_attribute,
                                            KcTagAttributes *attributes) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  if (t->image && (image_state & 0x1u)) {
    const KtData given = kv_cell_word(KI_TYPE_BOOLEAN, 1);
    s |= KvKVAAttributeAdd(attributes, user_image_attribute, &given, 0);
  }
  const KtSesmanVars *v = kv_sn_vars();
  s |= KvKVAWriteStartElement(writer, tag, attributes);
  if (t->image && v && (v->write_options & image_state)) s |= KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, t->image);
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->descriptor);
  return s | KvKVAWriteEndElement();
}

KtStatus kv_sn_shader_backed_save_nothing(KtEntity, void *, _KtStream *) noexcept { return KI_STATUS_OK; }

KtStatus kv_sn_shader_backed_restore_nothing(KtEntity, void *, _KtStream *, void **out) noexcept {
  if (out) *out = nullptr;
  return KI_STATUS_OK;
}

KtEntity kv_sn_shader_backed_entity_create(KtEntityClassRecord *c, const char *name, KtShader shader,
                                           KvSnTypeDataMake make) noexcept {
  if (!shader) return nullptr;
  KtShaderDescriptor *d = c && make ? kv_sn_shader_desc_create(nullptr, shader, 0) : nullptr;
  if (!d) {
    KiShaderDestroy(shader);  // no class, or no table entry for its prototype
    return nullptr;
  }
  void *t = make(c, d);
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  KtEntity e = kv_sn_type_entity_create(name, c, t);  // releases t when it fails
  if (e) kv_sn_shader_desc_set_entity(d, e);
  return e;
}

KtEntity kv_sn_shader_backed_entity_create(KtEntityClassRecord *c, const char *name, KtShader shader) noexcept {
  auto make = [](KtEntityClassRecord *k, KtShaderDescriptor *d) noexcept -> void * {
    return kv_sn_shader_backed_data_create(k, d);
  };
  return kv_sn_shader_backed_entity_create(c, name, shader, make);
}
