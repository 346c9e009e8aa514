/*
** Unsealing, and shaders and materials as export texts: the Base64 form of
** a one-element archive ("Shader" or "Material") written into a memory
** data source, nothing around it. The archive and Base64 functions are the
** archive and crypto modules' call-backs the state keeps; without them
** export answers KI_STATUS_NOT_SUPPORTED and import null.
**
** Import texts are outside data. The element read is checked against the
** function used: a material text imported as a shader (or the reverse) is
** destroyed with a diagnostic and answers null, instead of handing the
** caller an object of the wrong kind.
*/
#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

using KvDbSource = KcDataSource *;
using CreateSource = KvDbSource (*)(KtBoolean text);
using DestroySource = KtStatus (*)(KvDbSource);
using SetBuffer = KtStatus (*)(KvDbSource, void *bytes, KtNat32 length);
using GetBuffer = KtNat32 (*)(KvDbSource, void **bytes);
using Write = KtStatus (*)(KvDbSource, _KtKVAObject *, KtNat32 flags);
using Read = KtStatus (*)(KvDbSource, _KtKVAObject *);
using ObjectDestroy = KtStatus (*)(_KtKVAObject *);
using Encode = KtStatus (*)(KtNat32 length, const void *bytes, KtString *text);
using Decode = KtStatus (*)(const char *text, KtNat32 *length, KtNat8 **bytes);

KtStatus db_export(void *object, KtNat32 tag, char **text) noexcept {
  if (!text) return KV_DB_INVALID;
  *text = nullptr;
  if (!object || (tag != KI_TAG_SHADER && tag != KI_TAG_MATERIAL)) return KV_DB_INVALID;
  auto write = kv_db_bound<Write>(KV_DB_BOUND_KVA_WRITE);
  auto create = kv_db_bound<CreateSource>(KV_DB_BOUND_KVA_CREATE_DATA_SOURCE_MEMORY);
  auto buffer = kv_db_bound<GetBuffer>(KV_DB_BOUND_KVA_DATA_SOURCE_MEMORY_GET_BUFFER);
  auto destroy = kv_db_bound<DestroySource>(KV_DB_BOUND_KVA_DESTROY_DATA_SOURCE);
  auto encode = kv_db_bound<Encode>(KV_DB_BOUND_BASE64_ENCODE);
  if (!write || !create || !buffer || !destroy || !encode) return KI_STATUS_NOT_SUPPORTED;
  KvDbSource source = create(KI_FALSE);
  if (!source) return KI_STATUS_FATAL_NO_MEMORY;
  _KtKVAObject record{tag, object};
  KtStatus status = write(source, &record, 0);
  void *bytes = nullptr;
  const KtNat32 length = buffer(source, &bytes);
  if (!KI_FAILED(status)) status |= encode(length, bytes, text);
  destroy(source);
  return status;
}

// The object of the one element of an export text, when it carries the tag
// wanted; anything else read is destroyed.
void *db_import(const char *text, KtNat32 tag) noexcept {
  auto read = kv_db_bound<Read>(KV_DB_BOUND_KVA_READ);
  auto create = kv_db_bound<CreateSource>(KV_DB_BOUND_KVA_CREATE_DATA_SOURCE_MEMORY);
  auto set_buffer = kv_db_bound<SetBuffer>(KV_DB_BOUND_KVA_DATA_SOURCE_MEMORY_SET_BUFFER);
  auto destroy = kv_db_bound<DestroySource>(KV_DB_BOUND_KVA_DESTROY_DATA_SOURCE);
  auto decode = kv_db_bound<Decode>(KV_DB_BOUND_BASE64_DECODE);
  if (!text || !read || !create || !set_buffer || !destroy || !decode) return nullptr;
  KtNat32 length = 0;
  KtNat8 *bytes = nullptr;
  if (KI_FAILED(decode(text, &length, &bytes)) || !bytes) {
    KiDeallocate(bytes);
    return nullptr;
  }
  KvDbSource source = create(KI_FALSE);
  if (!source) {
    KiDeallocate(bytes);
    return nullptr;
  }
  _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
  if (set_buffer(source, bytes, length) == KI_STATUS_OK) read(source, &record);  // the source owns the bytes now
  else KiDeallocate(bytes);
  destroy(source);
  if (!record.object || record.tag == tag) return record.object;
  kv_db_report(KI_STATUS_BAD_ARGUMENT, KV_DB_MSG_IMPORT_KIND, {KvDbArg::Nat(record.tag), KvDbArg::Nat(tag)});
  if (auto object_destroy = kv_db_bound<ObjectDestroy>(KV_DB_BOUND_KVA_OBJECT_DESTROY)) object_destroy(&record);
  return nullptr;
}

// Back to the registered prototype of the same class and name, dropping
// the instance's use of its clone; without one the instance keeps it.
void unseal(KtShader shader) noexcept {
  KtShaderPrototype clone = shader->prototype;
  if (!clone || (!clone->sealed && !clone->copy)) return;
  KtShaderPrototype registered = kv_db_find_shader_prototype(clone->class_id, clone->name);
  if (!registered || registered == clone) return;
  shader->prototype = registered;
  kv_db_shader_prototype_destroy(clone);
}

}  // namespace

extern "C" {

KtStatus KvShaderUnSeal(KtShader shader) noexcept {
  if (!shader) return KV_DB_INVALID;
  unseal(shader);
  return KI_STATUS_OK;
}

KtStatus KvShaderArgUnSeal(KtShader shader, const char *name) noexcept {
  if (!shader || !shader->prototype) return KI_STATUS_OK;
  KtParameterDef def = db_ShaderArgFindFromName(shader->prototype, name);
  if (!def) return KV_DB_INVALID;
  KtStatus status = KvParameterSetSealed(def, KI_FALSE);
  if (status != KI_STATUS_OK) return status;
  KtCollection params = shader->prototype->parameters;
  KtNat32 n = 0;
  if (params && (status = KiCollectionGetCount(params, KI_INDEX_INSERTION, &n)) != KI_STATUS_OK) return status;
  for (KtNat32 i = 0; i < n; ++i)
    if (kv_db_def_flags(kv_db_def_at(shader->prototype, i)) & KI_PARAM_TYPE_SEALED) return KI_STATUS_OK;
  unseal(shader);
  return KI_STATUS_OK;
}

KtStatus db_ShaderExport(KtShader shader, char **text) noexcept { return db_export(shader, KI_TAG_SHADER, text); }

KtStatus db_MaterialExport(KtMaterial material, char **text) noexcept {
  return db_export(material, KI_TAG_MATERIAL, text);
}

KtShader db_ShaderImport(const char *text) noexcept {
  return static_cast<KtShader>(db_import(text, KI_TAG_SHADER));
}

KtMaterial db_MaterialImport(const char *text) noexcept {
  return static_cast<KtMaterial>(db_import(text, KI_TAG_MATERIAL));
}

KtStatus db_ShaderImportSealed(KtShader *, const char *) noexcept { return KI_STATUS_NOT_SUPPORTED; }

}  // extern "C"
