/*
** Run-time modification of the shader table: a prototype that plug-ins
** add or hide, or one the session manager configures at its start, gets a
** new shader entry at the next run-time index, loses its entry (disabled,
** never freed, so indices others hold stay valid), or both. Each change is
** announced (session notification 57) and a prototype that ends with an
** entry gets a shader entity, moved into the application's plug-ins
** directory for its type and capabilities, or destroyed when there is none.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/gstring.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/sesman_utilities.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/table/operations/operations_private.h"
#include "sesman/table/table_private.h"

namespace {

constexpr KtNat32 kAdd = 0x1, kRemove = 0x2;
constexpr KtNat32 kNotifyClassSession = 1;
constexpr KtNat32 kPlugInsDirectory = 4;       // directory kind: the application's plug-ins
constexpr KtNat32 kMakeMissing = 0x1;          // directory lookup: make what is missing
constexpr KtNat32 kExchangeInto = 0x30000;     // exchange: move into the directory

// The entity step: a shader entity for the prototype's entry, placed in
// its directory under the system credentials.
void MakeEntity(KtShaderTable *t, KvSnShadeShaderEntry *e) {
  KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
  KtShader instance = c ? KiShaderCreate(c->class_id, e->name) : nullptr;
  if (!instance) return;
  std::vector<char> name(std::strlen(e->name) + 1);
  KvStringCapitalise(e->name, name.data());
  KtEntity entity = KiEntityCreateShader(name.data(), instance);
  if (!entity) {
    KiShaderDestroy(instance);
    return;
  }
  KtNat32 count = 0;
  const KtNat32 *numbers = nullptr;
  std::vector<KtNat32> capabilities;
  if (KI_FAILED(kv_sn_shader_get_capabilities(instance, 0, &count, &numbers))) {
    KiEntityDestroy(entity);  // the text leaves it without a parent for ever
    return;
  }
  capabilities.assign(numbers, numbers + count);
  std::sort(capabilities.begin(), capabilities.end());
  KtSesmanVars *v = kv_sn_vars();
  const KtNat32 credentials = v ? v->credentials : 0;
  kv_sn_entity_set_identity(KV_SN_SHADE_SYSTEM_USER, KV_SN_SHADE_SYSTEM_GROUP);
  kv_sn_appl_create_plugins();
  KtEntity directory = kv_sn_session_get_directory(nullptr, kPlugInsDirectory, KiEntityGetType(entity, nullptr),
                                                   KtNat32(capabilities.size()), capabilities.data(), kMakeMissing);
  if (!directory || KI_FAILED(kv_sn_entity_exchange(entity, directory, nullptr, kExchangeInto)))
    KiEntityDestroy(entity);
  if (v) v->credentials = credentials;
}

}  // namespace

extern "C" KtStatus KvShaderTableModify(KtShaderPrototype prototype, KtNat32 flags) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!t || !prototype || !(flags & (kAdd | kRemove))) return KI_STATUS_BAD_ARGUMENT;
  KvSnShadeShaderEntry *old = sn_shade_get_shader_entry(t, nullptr, prototype, false);
  const KtNat32 old_index = old ? old->index : 0;
  if ((flags & kRemove) && !old && !(flags & kAdd)) return KI_STATUS_BAD_ARGUMENT;
  if ((flags & kAdd) && old && !(flags & kRemove)) return KI_STATUS_BAD_ARGUMENT;
  if ((flags & kRemove) && old) old->flags |= KI_SHADER_TABLE_DISABLED;
  sn_shade_forget_enquiry(t);
  KtNat32 new_index = 0;
  if (flags & kAdd) {
    const KtStatus status = sn_shade_add_proto_to_table(t, prototype, nullptr, &new_index);
    if (KI_FAILED(status)) {
      // A failed addition leaves the table as it was, old entry included.
      if ((flags & kRemove) && old) old->flags &= uint16_t(~KI_SHADER_TABLE_DISABLED);
      sn_shade_forget_hints(t);
      return status;
    }
  }
  KiSessionNotify(nullptr, kNotifyClassSession, KI_NOTIFY_SESMAN_TABLE_MODIFIED, nullptr, prototype,
                  kv_sn_shader_get_type(nullptr, prototype), old_index, new_index);
  if (KvSnShadeShaderEntry *now = sn_shade_get_shader_entry(t, nullptr, prototype, false)) MakeEntity(t, now);
  return KI_STATUS_OK;
}
