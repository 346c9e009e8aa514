/*
** The readers of shading values through a context-providing prototype:
** KiShaderContextGet followed by a value name, one per access kind, all
** made from one (kind, name) table. Each calls the access function that
** the prototype set for its kind with the instance's data field (a light's
** generic light as stored) and answers 0x40000022 when there is none.
*/
#include "shaderdb/shaderdb_private.h"

namespace {

constexpr KtStatus kNoAccess = 0x40000022u;  // no instance, or no access function for the kind

using Access = KtStatus (*)(void *data, void *out);

KtStatus read(KtShader shader, KtNat32 kind, void *out) noexcept {
  KtShaderPrototype p = shader ? shader->prototype : nullptr;
  const KtInt32 slot = kv_db_access_slot(kind);
  if (!p || slot < 0 || !p->access[slot]) return kNoAccess;
  return reinterpret_cast<Access>(p->access[slot])(kv_db_data_field(shader), out);
}

}  // namespace

extern "C" {

#define KV_DB_READER(kind, name) \
  KtStatus KiShaderContextGet##name(KtShader shader, void *out) noexcept { return read(shader, kind, out); }
KI_SHADER_CONTEXT_READERS(KV_DB_READER)
#undef KV_DB_READER

}  // extern "C"
