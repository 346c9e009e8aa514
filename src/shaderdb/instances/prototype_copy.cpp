/*
** Copies of prototypes: a copy has its own parameter and uniform
** definitions (clones), parameter histories, capability elements and
** versions records, and shares with its source what the copy flag says
** it never frees: code of other kinds, use bytes, locale texts, identity
** records and kept archive data. A clone is a copy with no use yet at the
** source's current version, made for sealing.
**
** Main thread only, like registration.
*/
#include <cstring>

#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

KtNat32 uid_of(KtParameterDef d) noexcept {
  KtData cell{};
  KiParameterEnquire(d, KI_PARAM_ITEM_UID, &cell);
  return cell.value.n32;
}

KtStatus clone_def(KtParameterDef d, KtParameterDef *out) noexcept {
  KtNat32 flags = kv_db_def_flags(d);
  if (!(flags & KI_PARAM_TYPE_UNIFORM)) flags |= KI_PARAM_TYPE_LOCAL;
  return KiParameterClone(d, flags, nullptr, nullptr, 0, uid_of(d), out);
}

KtStatus destroy_def(void *element, KtNat32) noexcept { return KiParameterDestroy(static_cast<KtParameterDef>(element)); }

// Clones of every definition of a collection, under its name.
KtStatus clone_collection(KtCollection source, KtCollection *out) noexcept {
  *out = nullptr;
  if (!source) return KI_STATUS_OK;
  KtCollection c = KiCollectionCreate(source->name);
  if (!c) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0, n = kv_db_count(source); status == KI_STATUS_OK && i < n; ++i) {
    KtParameterDef clone = nullptr;
    status = clone_def(static_cast<KtParameterDef>(kv_db_element(source, i)), &clone);
    if (status == KI_STATUS_OK && (status = KiCollectionAddElement(c, clone)) != KI_STATUS_OK) KiParameterDestroy(clone);
  }
  if (status != KI_STATUS_OK) {
    KiCollectionDestroy(c, destroy_def);
    return status;
  }
  *out = c;
  return KI_STATUS_OK;
}

KtParameterDef find_uid(KtCollection c, KtNat32 uid) noexcept {
  for (KtNat32 i = 0, n = kv_db_count(c); i < n; ++i) {
    auto d = static_cast<KtParameterDef>(kv_db_element(c, i));
    if (uid_of(d) == uid) return d;
  }
  return nullptr;
}

// Step 2: histories over the new definitions; OBSOLETE ones (in no
// collection) are cloned for the history that owns them.
KtStatus copy_histories(KtShaderPrototype source, KtShaderPrototype copy) noexcept {
  if (!source->histories) return KI_STATUS_OK;
  if (!(copy->histories = KiCollectionCreate(source->histories->name))) return KI_STATUS_NO_MEMORY;
  for (KtNat32 h = 0, hn = kv_db_count(source->histories); h < hn; ++h) {
    auto from = static_cast<KtCollection>(kv_db_element(source->histories, h));
    KtParameterHistory to = KiParameterHistoryCreate();
    if (!to) return KI_STATUS_NO_MEMORY;
    KtStatus status = KiCollectionAddElement(copy->histories, to);
    if (status != KI_STATUS_OK) {
      KiParameterHistoryDestroy(to, nullptr);
      return status;
    }
    for (KtNat32 i = 0, n = kv_db_count(from, KI_INDEX_VERSION); i < n; ++i) {
      auto d = static_cast<KtParameterDef>(kv_db_element(from, i, KI_INDEX_VERSION));
      KtParameterDef member = nullptr;
      if (kv_db_def_flags(d) & KI_PARAM_TYPE_OBSOLETE) {
        if ((status = clone_def(d, &member)) != KI_STATUS_OK) return status;
      } else if (!(member = find_uid(copy->parameters, uid_of(d)))) {
        return KV_DB_INVALID;
      }
      if ((status = KiParameterHistoryAddVersion(to, member)) != KI_STATUS_OK) {
        if (kv_db_def_flags(d) & KI_PARAM_TYPE_OBSOLETE) KiParameterDestroy(member);
        return status;
      }
    }
  }
  return KI_STATUS_OK;
}

KtStatus copy_capabilities(KtShaderPrototype source, KtShaderPrototype copy) noexcept {
  for (KtNat32 i = 0, n = kv_db_count(source->capabilities); i < n; ++i) {
    auto *e = static_cast<const KtCollectable *>(kv_db_element(source->capabilities, i));
    if (KtStatus status = KvShaderPrototypeAddCapability(copy, e->id)) return status;
  }
  return KI_STATUS_OK;
}

}  // namespace

extern "C" {

KtStatus KvShaderPrototypeCopy(KtShaderPrototype source, KtShaderPrototype *out) noexcept {
  if (!out) return KV_DB_INVALID;
  *out = nullptr;
  if (!kv_db_is_prototype(source)) return KV_DB_INVALID;
  auto copy = static_cast<KtShaderPrototype>(KiAllocate(sizeof(_KtShaderPrototype)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  // Step 4 first: every field as the source has it, then the copy's own parts.
  std::memcpy(static_cast<void *>(copy), source, sizeof *copy);
  copy->copy = 1;
  copy->current = nullptr;
  copy->identity = copy->versions = copy->parameters = copy->histories = copy->uniforms = nullptr;
  copy->capabilities = nullptr;
  KtStatus status = KI_STATUS_OK;
  if (source->identity) {
    if (!(copy->identity = KiHistoryCreate())) status = KI_STATUS_NO_MEMORY;
    for (KtNat32 i = 0, n = kv_db_count(source->identity); status == KI_STATUS_OK && i < n; ++i)
      status = KiHistoryAddElement(copy->identity, kv_db_element(source->identity, i));
  }
  if (status == KI_STATUS_OK) status = clone_collection(source->parameters, &copy->parameters);
  if (status == KI_STATUS_OK) status = clone_collection(source->uniforms, &copy->uniforms);
  if (status == KI_STATUS_OK) status = copy_histories(source, copy);
  if (status == KI_STATUS_OK) status = copy_capabilities(source, copy);
  if (status == KI_STATUS_OK) status = KiShaderPrototypeCreateInterfaces(copy);
  if (status != KI_STATUS_OK) {
    copy->use_count = 1;
    kv_db_shader_prototype_destroy(copy);
    return status;
  }
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus KvShaderPrototypeClone(KtShaderPrototype source, KtShaderPrototype *out) noexcept {
  if (!out) return KV_DB_INVALID;
  KtStatus status = KvShaderPrototypeCopy(source, out);
  if (status != KI_STATUS_OK) return status;
  (*out)->use_count = 0;
  const KtData version = kv_cell_enum(source->version);
  return KiShaderPrototypeOverride(*out, KI_SHADER_PROTO_VERSION, &version);
}

}  // extern "C"
