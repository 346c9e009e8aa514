/*
** The archive form of a descriptor: the "ShaderDesc" element holds the
** definition shader ("Shader") and one "ShaderEntityArg" element per owned
** entity argument, each holding its entity ("Entity"). Arguments of run-time
** table entries (above 8191) are stored by name as well, since such indices
** differ between runs; the reader finds them again by name, derives stored
** indices above 7691 from the entity, and shifts apart arguments that end
** up on one index. An argument that resolves to no index is dropped (its
** entity destroyed) with 0x2 in the read status; the descriptor survives.
** An interface the read shader owns in an argument stays unless an entity
** argument read takes that index (then the entity's shader serves it).
**
** While a "ShaderDesc" element is read its element keeps a growable array
** of argument records (pointers, so a record stays where the read stack
** saw it). Sub-elements the reader does not know are kept with the
** descriptor and with each argument and written back unchanged. Runs on
** the thread of the archive read or write.
*/
#include <climits>
#include <cstring>

#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "sesman/descriptor/descriptor_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtVersion kElementVersion = 0x7060000u;
constexpr KtNat32 kShaderVersion = 1;               // "ShaderDesc"
constexpr KtNat32 kArgIndex = 1, kArgName = 2;      // "ShaderEntityArg"
constexpr KtNat32 kRunTimeIndices = 8191;           // above: entries made at run time, stored by name
constexpr KtNat32 kDerivedIndices = 7691;           // above: a stored index is derived again
constexpr KtNat32 kNoVersion = 1024;
constexpr KtNat32 kGrowth = 4;

// One "ShaderEntityArg" read: the node part is what the unknown-element
// handler sees (the same layout as a written node).
struct ArgRecord {
  KtShaderEntityArg node;  // entity, stored index, kept unknown elements
  char *name;              // "arg_name", or null
  KtShaderEntityArg *made; // the descriptor's node it became, or null
  KtNat32 index;           // the argument index it resolves to, 0 for none
};

struct ArgArray {
  ArgRecord **records;
  KtNat32 count, capacity;
};

void sn_shader_io_data_destroy(ArgRecord *r) noexcept {
  if (!r) return;
  KiDeallocate(r->name);
  if (r->node.entity) {  // nobody took it: a read's leftover
    r->node.entity->parent = nullptr;
    kv_sn_entity_discard(r->node.entity);
  }
  sn_shdes_release_unknown(&r->node.unknown);
  KiDeallocate(r);
}

void free_array(ArgArray *a) noexcept {
  if (!a) return;
  for (KtNat32 k = 0; k < a->count; ++k) sn_shader_io_data_destroy(a->records[k]);
  KiDeallocate(a->records);
  KiDeallocate(a);
}

KtStatus append(ArgArray *a, ArgRecord *r) noexcept {
  if (a->count == a->capacity) {
    auto *grown = static_cast<ArgRecord **>(KiAllocate((a->capacity + kGrowth) * sizeof(ArgRecord *)));
    if (!grown) return KI_STATUS_NO_MEMORY;
    if (a->count) std::memcpy(grown, a->records, a->count * sizeof(ArgRecord *));
    KiDeallocate(a->records);
    a->records = grown;
    a->capacity += kGrowth;
  }
  a->records[a->count++] = r;
  return KI_STATUS_OK;
}

void *take(KtKVAChild *child) noexcept {
  void *object = child->object;
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
  return object;
}

// ---- "ShaderEntityArg" ----

KtStatus sn_shader_desc_arg_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *n = static_cast<KtShaderEntityArg *>(object);
  if (!n) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (n->index > kRunTimeIndices) {
    const char *name = kv_sn_shade_get_name(n->index);
    KtData cell = kv_cell_pointer(KI_TYPE_STRING, name ? name : "");
    status |= KvKVAAttributeAdd(attributes, kArgName, &cell, 0);
  }
  KtData index = kv_cell_nat32(n->index);
  status |= KvKVAAttributeAdd(attributes, kArgIndex, &index, 0);
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SHADER_ENTITY_ARG, attributes);
  // By reference: a later mention of the child (a session's current
  // entities) then reads back as this child, not as a second handle.
  if (!KI_FAILED(status))
    status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, n->entity);
  return status | KvKVAWriteEndElement();
}

KtStatus sn_shader_desc_arg_kva_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KcTagStackElement *parent = KvKVAReadStackGetPrev(element);
  auto *a = KvKVAReadStackGetId(parent) == KtInt32(KI_TAG_SESMAN_SHADER_DESC)
                ? static_cast<ArgArray *>(KvKVAReadStackGetData(parent))
                : nullptr;
  if (!a) return KI_STATUS_FAIL;
  auto *r = static_cast<ArgRecord *>(KiAllocate(sizeof(ArgRecord)));
  if (!r) return KI_STATUS_NO_MEMORY;
  *r = ArgRecord{};
  if (KI_FAILED(append(a, r))) {
    KiDeallocate(r);
    return KI_STATUS_NO_MEMORY;
  }
  const KtData *name = KvKVAReadStackGetAttribute(element, kArgName, 1);
  const KtData *index = KvKVAReadStackGetAttribute(element, kArgIndex, 1);
  if (name && name->type == KI_TYPE_STRING && name->value.str && *name->value.str) {
    const size_t n = std::strlen(name->value.str) + 1;
    r->name = static_cast<char *>(KiAllocate(n));
    if (!r->name) return KI_STATUS_NO_MEMORY;
    std::memcpy(r->name, name->value.str, n);
  } else if (index) {
    if (index->value.n32 > 0xFFFF) return KI_STATUS_FAIL;  // no table index
    r->node.index = static_cast<uint16_t>(index->value.n32);
  } else {
    return KI_STATUS_FAIL;
  }
  KtKVAChild *entity = nullptr;
  kv_kva_each_child(element, [&](KtKVAChild *c) {
    if (!entity && c->tag == KI_TAG_SESMAN_ENTITY) entity = c;
  });
  if (!entity) return KI_STATUS_FAIL;
  // The argument owns its entity: one read elsewhere (a back reference) has
  // its place there already, and owning it too would destroy it twice.
  if (entity->flags & KI_KVA_CHILD_REFERENCE) return KI_STATUS_BAD_ARGUMENT;
  r->node.entity = static_cast<KtEntity>(take(entity));
  if (!r->node.entity) return KI_STATUS_BAD_ARGUMENT;
  return KvKVAReadStackReturn(element, r);
}

// The descriptor's array owns every record read, also one handed to the
// reader as a child: freeing it here too freed it twice when the read failed.
KtStatus sn_shader_desc_arg_kva_destructor(_KtKVAObject *) { return KI_STATUS_OK; }

KtStatus sn_shader_desc_arg_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **data) {
  auto *n = static_cast<KtShaderEntityArg *>(record ? record->object : nullptr);
  if (!n) return KI_STATUS_OK;
  return kv_sn_kva_unknown_elems_handle(&n->unknown, data, mode);
}

// ---- "ShaderDesc" ----

KtStatus sn_shader_desc_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *d = static_cast<KtShaderDescriptor *>(object);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (d->args && d->index > kRunTimeIndices && d->shader) {
    KtNat32 version = 0;
    if (!KI_FAILED(kv_sn_shader_get_proto_version(d->shader, &version))) {
      KtData cell = kv_cell_enum(version);
      status |= KvKVAAttributeAdd(attributes, kShaderVersion, &cell, 0);
    }
  }
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SHADER_DESC, attributes);
  if (!KI_FAILED(status) && d->shader) status |= KvKVAInterpreterWrite(KI_TAG_SHADER, writer, 0, 0, d->shader);
  for (KtShaderEntityArg *n = d->args; n && !KI_FAILED(status); n = n->next) {
    if (n->flags & KI_SHADER_ARG_NOT_OWNED) continue;
    if (!KvKVAInterpreterGet(KI_TAG_SESMAN_SHADER_ENTITY_ARG)) return status | KI_STATUS_FAIL;
    status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_ENTITY_ARG, writer, 0, 0, n);
  }
  return status | KvKVAWriteEndElement();
}

KtStatus sn_shader_desc_kva_pre_read(KcTagStackElement *element) {
  auto *a = static_cast<ArgArray *>(KiAllocate(sizeof(ArgArray)));
  if (!a) return KI_STATUS_NO_MEMORY;
  *a = ArgArray{};
  const KtStatus status = KvKVAReadStackSetData(element, a);
  if (KI_FAILED(status)) KiDeallocate(a);
  return status;
}

// The entity being read: the data of the nearest enclosing "Entity" (the
// children read inside the element are entities of their own).
KtEntity reading_entity(KcTagStackElement *element) noexcept {
  KcTagStackElement *up = KvKVAReadStackGetPrev(element);
  while (up && KvKVAReadStackGetId(up) != KtInt32(KI_TAG_SESMAN_ENTITY)) up = KvKVAReadStackGetPrev(up);
  return up ? static_cast<KtEntity>(KvKVAReadStackGetData(up)) : nullptr;
}

// The index of a record: by name at the stored version, else the stored
// index (derived again from the entity above 7691).
KtNat32 record_index(KtShaderDescriptor *d, const ArgRecord *r, KtNat32 version) noexcept {
  if (r->name) {
    const char *current = nullptr;
    KtShaderPrototype p = KiShaderGetShaderPrototype(d->shader);
    if (KI_FAILED(kv_sn_shader_proto_find_arg_in_current_version(p, version, r->name, &current)) || !current)
      return 0;
    return kv_sn_shader_get_arg_index(d->shader, current);
  }
  if (r->node.index > kDerivedIndices) return kv_sn_shader_desc_get_arg_index(d, r->node.entity);
  return r->node.index;
}

// Whether no record read takes the argument index (one whose index is no
// argument of the entry is dropped, and fills nothing).
struct Reading {
  const ArgArray *records;
  const KtShaderDescriptor *descriptor;
};
KtBoolean unfilled(void *context, KtNat32 index) noexcept {
  const auto *r = static_cast<const Reading *>(context);
  if (!index || !kv_sn_shade_index_is_child(r->descriptor->index, index)) return 1;
  for (KtNat32 k = 0; k < r->records->count; ++k)
    if (r->records->records[k]->node.entity && r->records->records[k]->index == index) return 0;
  return 1;
}

// Nodes that share an index are moved apart: each marked node gets its
// stored index plus the largest shift seen.
void rebase(ArgArray *a) noexcept {
  bool marked = false;
  KtInt32 plain = INT_MIN, shifted = INT_MIN;
  for (KtNat32 k = 0; k < a->count; ++k) {
    KtShaderEntityArg *n = a->records[k]->made;
    if (!n) continue;
    for (KtNat32 j = 0; j < a->count; ++j) {
      const KtShaderEntityArg *m = a->records[j]->made;
      if (j != k && m && m->index == n->index) n->flags |= KI_SHADER_ARG_READ_MARK;
    }
  }
  for (KtNat32 k = 0; k < a->count; ++k) {
    const ArgRecord *r = a->records[k];
    if (!r->made) continue;
    const KtInt32 difference = KtInt32(r->made->index) - KtInt32(r->node.index);
    if (r->made->flags & KI_SHADER_ARG_READ_MARK) {
      marked = true;
      if (difference > shifted) shifted = difference;
    } else if (difference > plain) {
      plain = difference;
    }
  }
  if (!marked) return;
  const KtInt32 shift = plain > shifted ? plain : shifted;
  for (KtNat32 k = 0; k < a->count; ++k) {
    KtShaderEntityArg *n = a->records[k]->made;
    if (!n || !(n->flags & KI_SHADER_ARG_READ_MARK)) continue;
    const KtInt32 index = shift + KtInt32(a->records[k]->node.index);
    if (index > 0 && index <= 0xFFFF) n->index = static_cast<uint16_t>(index);
    n->flags &= ~KI_SHADER_ARG_READ_MARK;
  }
}

KtStatus sn_shader_desc_kva_read(KcTagStackElement *element, KtStatus status) {
  auto *a = static_cast<ArgArray *>(KvKVAReadStackGetData(element));
  KvKVAReadStackSetData(element, nullptr);
  if (KI_FAILED(status)) {
    free_array(a);
    return status;
  }
  if (!a) return KI_STATUS_FAIL;
  const KtData *stored = KvKVAReadStackGetAttribute(element, kShaderVersion, 1);
  const KtNat32 version = stored ? stored->value.n32 : kNoVersion;
  KtShader shader = nullptr;
  kv_kva_each_child(element, [&](KtKVAChild *c) {
    if (c->tag == KI_TAG_SHADER && !shader) shader = static_cast<KtShader>(take(c));
    else if (c->tag == KI_TAG_SESMAN_SHADER_ENTITY_ARG) take(c);  // the array owns the records
  });
  KtShaderDescriptor *d = shader ? kv_sn_shader_desc_create(reading_entity(element), shader, 0) : nullptr;
  if (!d) {
    free_array(a);
    if (shader) kv_sn_shader_destroy(shader);
    return KI_STATUS_FAIL;
  }
  for (KtNat32 k = 0; k < a->count; ++k)
    if (a->records[k]->node.entity) a->records[k]->index = record_index(d, a->records[k], version);
  // An owned interface the shader carries stays unless an entity argument
  // takes its place: a controller made without child entities keeps its
  // interfaces only there.
  Reading reading{a, d};
  kv_sn_shader_destroy_deep_args_but(d->shader, unfilled, &reading);
  for (KtNat32 k = 0; k < a->count; ++k) {
    ArgRecord *r = a->records[k];
    if (!r->node.entity) continue;
    const KtNat32 index = r->index;
    if (index && kv_sn_shade_index_is_child(d->index, index) &&
        !KI_FAILED(sn_shader_desc_prepend_arg(d, index, r->node.entity))) {
      r->made = d->args;
      r->made->unknown = r->node.unknown;
      r->node.unknown = nullptr;
      r->node.entity = nullptr;
    } else {
      status |= KI_STATUS_FAIL;  // the argument is dropped with its entity
    }
  }
  rebase(a);
  // A shift that leaves the entry drops that argument too.
  for (KtShaderEntityArg **at = &d->args; *at;) {
    KtShaderEntityArg *n = *at;
    if (kv_sn_shade_index_is_child(d->index, n->index)) {
      at = &n->next;
      continue;
    }
    *at = n->next;
    --d->arg_count;
    n->entity->parent = nullptr;
    kv_sn_entity_discard(n->entity);
    sn_shader_desc_free_arg(n);
    status |= KI_STATUS_FAIL;
  }
  free_array(a);
  d->flags &= KI_SHADER_DESC_BORROWED;  // a read descriptor starts unchanged
  const KtStatus returned = KvKVAReadStackReturn(element, d);
  if (KI_FAILED(returned)) kv_sn_shader_desc_destroy(d, KV_SN_SHDES_DESTROY_DROPPED);
  return status | returned;
}

KtStatus sn_shader_desc_kva_destructor(_KtKVAObject *record) {
  auto *d = static_cast<KtShaderDescriptor *>(record ? record->object : nullptr);
  if (d && record->tag == KI_TAG_SESMAN_SHADER_DESC) kv_sn_shader_desc_destroy(d, KV_SN_SHDES_DESTROY_DROPPED);
  return KI_STATUS_OK;
}

KtStatus sn_shader_desc_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **data) {
  auto *d = static_cast<KtShaderDescriptor *>(record ? record->object : nullptr);
  if (!d) return KI_STATUS_OK;
  return kv_sn_kva_unknown_elems_handle(&d->unknown, data, mode);
}

// The registry outlives one start of the manager: a later start finds the
// interpreters of the first, with the same call-backs.
KcTagIntBase *declare(KtNat32 tag, const char *name, KtKVAReadPushFunc push, KtKVAReadPopFunc pop,
                      KtKVAWriteFunc write, KtKVADestroyFunc destroy, KtKVAUnknownDataFunc unknown) noexcept {
  KcTagIntBase *i = KvKVAInterpreterDeclare(tag, name, kElementVersion, push, pop, write, destroy, nullptr, unknown,
                                            nullptr);
  return i ? i : KvKVAInterpreterGet(tag);
}

KtStatus attribute(KcTagIntBase *i, KtNat32 id, const char *name, KtNat32 type) noexcept {
  return i->GetAttribute(id) ? KtStatus(KI_STATUS_OK) : KvKVAInterpreterDeclareAttributeEx(i, id, name, type, 0, nullptr);
}

}  // namespace

KtStatus sn_shader_desc_declare_elements() noexcept {
  KcTagIntBase *desc = declare(KI_TAG_SESMAN_SHADER_DESC, "ShaderDesc", sn_shader_desc_kva_pre_read,
                               sn_shader_desc_kva_read, sn_shader_desc_kva_write, sn_shader_desc_kva_destructor,
                               sn_shader_desc_kva_handle_unknown);
  KcTagIntBase *arg = declare(KI_TAG_SESMAN_SHADER_ENTITY_ARG, "ShaderEntityArg", nullptr,
                              sn_shader_desc_arg_kva_read, sn_shader_desc_arg_kva_write,
                              sn_shader_desc_arg_kva_destructor, sn_shader_desc_arg_kva_handle_unknown);
  if (!desc || !arg) return KI_STATUS_NO_MEMORY;
  KtStatus status = attribute(desc, kShaderVersion, "shader_version", KI_TYPE_ENUM);
  status |= attribute(arg, kArgIndex, "arg_index", KI_TYPE_NAT32);
  status |= attribute(arg, kArgName, "arg_name", KI_TYPE_STRING);
  status |= KvKVAInterpreterAssignChildByObject(desc, KI_TAG_SHADER);
  status |= KvKVAInterpreterAssignChildByObject(desc, KI_TAG_SESMAN_SHADER_ENTITY_ARG);
  status |= KvKVAInterpreterAssignChildByObject(arg, KI_TAG_SESMAN_ENTITY);
  return KI_FAILED(status) ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}
