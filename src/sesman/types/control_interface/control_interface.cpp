/*
** The control-interface entity type: the four-word shader-backed record,
** the type's own variable numbers, and an exchange that with capability
** 309 attaches or removes the entity argument itself and then, while the
** session manager's automatic interface execution is on, runs the session's
** action on what was attached. Its content lives only in its archive
** element: save and restore store nothing. The type is the last the
** session manager starts.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/control_interface/control_interface.h"

#include <cstdarg>

#include "ki/entity_search.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_CONTROL_INTERFACE;
constexpr KtNat32 kAttaching = 309;
constexpr KtNat32 kCapabilityVar = 0x4Fu, kCapabilityOwn = (kType << KI_ENTITY_ID_TYPE_SHIFT) | 0x0006u;
constexpr KtNat32 kCapabilityValue = 128;
constexpr uintptr_t kMergeMask = 5;  // the pre-defined mask an executed merge takes
constexpr KtNat32 kActionTail = 8;

// Result codes of the exchange.
constexpr KtStatus kTaken = 0, kRefused = 1, kReplaced = 2, kPlaceReference = 8;

KvSnShaderBackedData *of(void *data) noexcept { return static_cast<KvSnShaderBackedData *>(data); }
KtShaderDescriptor *descriptor_of(void *data) noexcept { return data ? of(data)->descriptor : nullptr; }

bool attaching(KtShaderDescriptor *d) noexcept {
  KtBoolean flag = 0;
  return d && !KI_FAILED(kv_sn_shader_desc_has_capability(d, kAttaching, &flag)) && flag;
}

bool automatic() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->auto_interface_execute;
}

KtStatus session_action(KtEntity session, KtNat32 action, ...) noexcept {
  va_list args;
  va_start(args, action);
  const KtStatus s = kv_sn_entity_action(session, action, args);
  va_end(args);
  return s;
}

// ---- callbacks ----

KtStatus control_exchange(KtEntity e, void *data, KtEntity other, KtEntity neighbour, KtNat32 flags) noexcept {
  KtShaderDescriptor *d = descriptor_of(data);
  const bool remove = flags & KI_ENTITY_EXCHANGE_REMOVE, attach = flags & KI_ENTITY_EXCHANGE_ADD_ASKED;
  if (!attaching(d)) {
    const KtStatus code = kv_sn_shader_backed_exchange(e, data, other, neighbour, flags);
    if (code != kRefused || !attach) return code;
    return kv_sn_entity_find_and_replace(e, other, flags) == KI_STATUS_OK ? kReplaced : kRefused;
  }
  if (flags & KI_ENTITY_EXCHANGE_PROBE) {
    if (remove) return kTaken;
    if (!attach || !kv_sn_shader_desc_get_arg_index(d, other)) return kRefused;
    return kv_sn_entity_is_reference(other) ? kTaken : kPlaceReference;  // controlled entities stay where they are
  }
  if (remove) {
    if (kv_sn_shader_desc_set_entity_arg(e, d, 0, other) != KI_STATUS_OK) return kRefused;
  } else if (attach) {
    const uint16_t index = kv_sn_shader_desc_get_arg_index(d, other);
    if (!index || kv_sn_shader_desc_set_entity_arg(e, d, index, other) != KI_STATUS_OK) return kRefused;
  } else {
    return kRefused;
  }
  if (automatic()) KvEntityExecute(e, other, remove ? KV_SN_EXECUTE_REMOVED : KV_SN_EXECUTE_ATTACHED);
  return kTaken;
}

KtStatus control_merge(KtEntity e, void *data, KtEntity other, void *other_data, const _KtMask *types,
                       KtNat32 flags) noexcept {
  return kv_sn_shader_entity_merge(e, descriptor_of(data), other, descriptor_of(other_data), types, flags);
}

KtStatus control_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  const KtNat32 id = kv_sn_type_variable(variable);
  if (data && (id == kCapabilityVar || id == kCapabilityOwn))
    return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kCapabilityValue));
  return kv_sn_shader_backed_own_get_var<kType>(e, data, variable, value);
}

KtStatus control_update(KtEntity e, void *data, KtInt32 mode, KtNat32 *state) noexcept {
  const KtStatus s = kv_sn_shader_backed_update(e, data, mode, state);
  if (KI_FAILED(s) || !data || !of(data)->working) return s;
  return s | KiShaderReset(of(data)->working);  // ready for use
}


}  // namespace

const TypeModuleSpec kv_sn_control_interface_type{
    .class_name = "control-interface",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_CONTROL_INTERFACE_ENTITY, .name = "ControlInterfaceEntity",
                .version = 0x07050000u},
    .free_list = KI_FREE_LIST_SESMAN_CONTROL_IFS,
    .data_size = sizeof(KvSnShaderBackedData),
    .callbacks = {.merge = control_merge,
                  .exchange = control_exchange,
                  .set_var = kv_sn_shader_backed_own_set_var<kType>,
                  .get_var = control_get_var,
                  .update = control_update,
                  .save = kv_sn_shader_backed_save_nothing,
                  .restore = kv_sn_shader_backed_restore_nothing},
    .shared = &kv_sn_shader_backed_set_kept<kType>};

KtEntity kv_sn_control_interface_create(const char *name, KtShader shader) noexcept {
  return kv_sn_shader_backed_entity_create(kv_sn_entity_type_get_class(kType), name, shader);
}

KtBoolean kv_sn_control_if_set_automatic(KtBoolean on) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return 0;
  const KtBoolean was = v->auto_interface_execute;
  v->auto_interface_execute = on ? 1 : 0;
  return was;
}

KtStatus KvEntityExecute(KtEntity e, KtEntity other, KtNat32 flags) noexcept {
  if (flags & KV_SN_EXECUTE_ATTACHED) {
    KtData followed{};
    const KtStatus read = kv_sn_entity_get_variable(other, KI_ENTITY_VAR_FOLLOW_ONCE, &followed);
    if (KI_FAILED(read)) return read;
    return session_action(kv_sn_session_get_current(), KV_SN_SESSION_ACTION_CONTROLLED,
                          kv_sn_entity_get_type(other, nullptr), followed.value.ptr, kActionTail);
  }
  if (flags & KV_SN_EXECUTE_MERGE) kv_sn_entity_merge(e, other, reinterpret_cast<const _KtMask *>(kMergeMask), 0);
  return KI_STATUS_OK;
}
