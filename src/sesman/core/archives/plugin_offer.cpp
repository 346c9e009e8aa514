/*
** The plug-in offer of a freshly loaded archive tree: the plug-in entities
** below its root whose plug-ins are not installed are offered (message 900)
** and installed only when the handler answers an explicit yes; failures
** are reported one by one (message 903) and never fail the load. The
** plug-ins manager is reached through its call-backs only; while they are
** absent nothing is offered.
**
** Runs on the thread that works on the tree, inside the interface guard.
*/
#include <vector>

#include "ki/control.h"
#include "ki/entity_masks.h"
#include "ki/notify.h"
#include "ki/plugin_ids.h"
#include "ki/plugins_manager.h"
#include "sesman/core/archives/archive_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"

namespace {

constexpr KtNat32 kPlugInType = 24;
constexpr KtNat32 kFindFlags = 0x1000000u;
constexpr KtNat32 kVarName = KI_PLUGIN_ENTITY_VAR_NAME, kVarVersion = KI_PLUGIN_ENTITY_VAR_VERSION,
                  kVarSupplier = KI_PLUGIN_ENTITY_VAR_SUPPLIER;
constexpr KtNat32 kActionInstall = KI_PLUGIN_ENTITY_ACTION_INSTALL;  // yields the installed description
constexpr KtNat32 kAnyState = 0xFFFFFFFFu, kAnyClass = 1024;
constexpr KtNat32 kMsgOffer = 900, kMsgInstalling = 901, kMsgInstalled = 902, kMsgFailed = 903;
constexpr KtNat32 kActionFailed = 0x1000u;  // the state word of a failed install
constexpr KtNat32 kLoadMask = 0xCu, kLoaded = 0x8u;

using FindFunc = KtInt32 (*)(KtNat32, const char *, KtNat32, const char *, KtVersion, KtPlugInDescFilter,
                             _KtPlugInDescRef **);
using StateFunc = KtNat32 (*)(KtPlugInDesc);
using CommitFunc = KtStatus (*)();
using GetArgFunc = KtStatus (*)(void *, const char *, const KtData *, KtData *);

// A text variable of the entity as the plug-in stores it (not a copy), or null.
const char *text_of(KtEntity e, KtNat32 id) noexcept {
  KtData cell{};
  if (kv_sn_entity_get_variable(e, id, &cell) != KI_STATUS_OK || cell.type != KI_TYPE_STRING) return nullptr;
  return cell.value.str;
}

bool is_missing(KtEntity e, FindFunc find) noexcept {
  const char *name = text_of(e, kVarName), *supplier = text_of(e, kVarSupplier);
  KtData version{};
  const bool read = name && supplier && kv_sn_entity_get_variable(e, kVarVersion, &version) == KI_STATUS_OK;
  const bool missing = read && find(kAnyState, supplier, kAnyClass, name, version.value.n32, nullptr, nullptr) <= 0;
  return missing;
}

// Message 903 with what the plug-in itself says; nothing when it cannot say.
void report_failure(KtEntity e, KtNat32 state) noexcept {
  auto get_arg = KvCallBackAs<GetArgFunc>(KI_CALL_BACK_PLUGIN_GET_ARG);
  KtData handle{};
  if (!get_arg || kv_sn_entity_get_variable(e, KI_PLUGIN_ENTITY_VARIABLE, &handle) != KI_STATUS_OK) return;
  KtData name{}, version{}, supplier{};
  if (get_arg(handle.value.ptr, "KVD:name", nullptr, &name) == KI_STATUS_OK &&
      get_arg(handle.value.ptr, "KVD:version", nullptr, &version) == KI_STATUS_OK &&
      get_arg(handle.value.ptr, "KVD:supplier", nullptr, &supplier) == KI_STATUS_OK)
    kv_sn_entity_notify(KI_NOTIFY_PLUGIN_INSTALL, kMsgFailed, name.value.str, version.value.str, supplier.value.str,
                        state);
}

}  // namespace

KtStatus sn_archive_offer_plugins(KtEntity root) noexcept {
  auto find = KvCallBackAs<FindFunc>(KI_CALL_BACK_PLUGINS_FIND);
  auto state_of = KvCallBackAs<StateFunc>(KI_CALL_BACK_PLUGIN_DESC_GET_STATE);
  auto commit = KvCallBackAs<CommitFunc>(KI_CALL_BACK_PLUGINS_COMMIT);
  if (!find || !state_of || !commit) return KI_STATUS_OK;  // no plug-ins manager: nothing to offer
  KtEntityRef list = nullptr;
  const KtInt32 count = kv_sn_entity_find(root, nullptr, kv_sn_mask(kPlugInType), nullptr, 0, kFindFlags, 0, &list);
  if (count <= 0 || !list) {
    if (list) kv_sn_entity_ref_destroy(list);
    return KI_STATUS_OK;
  }
  std::vector<KtNat32> choices;
  for (KtEntityRef n = list; n; n = n->next) choices.push_back(is_missing(n->entity, find) ? 1u : 0u);
  const KtNat32 answer =
      kv_sn_entity_notify(KI_NOTIFY_PLUGIN_INSTALL, kMsgOffer, list, choices.data(), KtNat32(choices.size()));
  if (answer == KI_NOTIFY_YES) {  // only an explicit yes installs anything
    kv_sn_entity_notify(KI_NOTIFY_PLUGIN_INSTALL, kMsgInstalling);
    size_t k = 0;
    for (KtEntityRef n = list; n; n = n->next, ++k) {
      if (!choices[k]) continue;
      KtPlugInDesc desc = nullptr;
      if (KI_FAILED(kv_sn_entity_action_call(n->entity, kActionInstall, &desc)) || !desc) {
        report_failure(n->entity, kActionFailed);
        continue;
      }
      const KtNat32 state = state_of(desc);
      if ((state & kLoadMask) != kLoaded) report_failure(n->entity, state);
    }
    kv_sn_entity_notify(KI_NOTIFY_PLUGIN_INSTALL, kMsgInstalled);
  }
  kv_sn_entity_ref_destroy(list);
  commit();
  return KI_STATUS_OK;
}
