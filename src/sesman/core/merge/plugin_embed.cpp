/*
** Embedding a plug-in in the tree as a hidden plug-in entity, so that a
** tree written to an archive carries the plug-ins it needs. The plug-in's
** name and flags come from the plug-ins module through its late-bound
** argument reader; without that module nothing is embedded.
**
** The entity is placed only when every step succeeded and is destroyed
** otherwise. Runs on the caller's thread inside the interface guard.
*/
#include "ki/control.h"
#include "ki/plugin.h"
#include "ki/plugin_ids.h"
#include "sesman/core/merge/merge.h"
#include "system/kit/cells.h"

namespace {

// Called through the plug-ins module's own type.
using GetArgFunc = decltype(&KiPlugInGetArg);

constexpr KtNat32 kPlugInType = KtNat32(KI_ENTITY_TYPE_PLUG_IN) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kPlugInFlags = kPlugInType | 0x8006u;
constexpr KtNat32 kPlugInEmbedded = kPlugInType | 0x8007u;
constexpr KtNat32 kEnabledBit = 0x1;
constexpr KtNat32 kPlace = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;

}  // namespace

KtStatus kv_sn_entity_embed_plugin(KtEntity parent, void *plug_in, const void *enabled) noexcept {
  if (!parent || kv_sn_dead(parent) || !plug_in) return KI_STATUS_BAD_ARGUMENT;
  auto get = reinterpret_cast<GetArgFunc>(KiCallBackGet(KI_CALL_BACK_PLUGIN_GET_ARG));
  if (!get) return KI_STATUS_NOT_SUPPORTED;
  KtData name{};
  KtStatus status = get(static_cast<KtPlugIn>(plug_in), "KVD:name", nullptr, &name);
  if (KI_FAILED(status)) return status;
  KtEntity e = kv_sn_plugin_create(name.value.str, plug_in, nullptr);
  if (!e) return status | KI_STATUS_BAD_ARGUMENT;
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_ENTITY_HIDDEN);
  status |= kv_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &cell);
  KtData flags{};
  status |= get(static_cast<KtPlugIn>(plug_in), "KVD:flags", nullptr, &flags);
  cell = kv_cell_word(KI_TYPE_BITFIELD, enabled ? flags.value.n32 | kEnabledBit : flags.value.n32 & ~kEnabledBit);
  status |= kv_sn_entity_set_variable(e, kPlugInFlags, &cell);
  cell = kv_cell_boolean(1);
  status |= kv_sn_entity_set_variable(e, kPlugInEmbedded, &cell);
  if (!KI_FAILED(status)) status |= kv_sn_entity_exchange(e, parent, nullptr, kPlace);
  if (KI_FAILED(status)) kv_sn_entity_destroy(e, KV_SN_DESTROY_MADE);
  return status;
}
