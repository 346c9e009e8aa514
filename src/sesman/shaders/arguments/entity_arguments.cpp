/*
** Entity actions of the interface shaders on the entities they drive (see
** entity_arguments.h). A read that answers anything but a shader-typed
** cell counts as no entity.
*/
#include "sesman/shaders/arguments/entity_arguments.h"

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "system/kit/cells.h"

KtEntity kv_sn_argument_entity(KtEntity e, KtNat32 index) noexcept {
  if (!e) return nullptr;
  KtData cell = kv_cell(KI_TYPE_NULL);
  const KtStatus s = KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_GET, index, KtNat32(KI_SHADER_ARG_QUERY_VALUE), &cell);
  if (KI_FAILED(s) || cell.type != KI_TYPE_SHADER) return nullptr;
  return static_cast<KtEntity>(cell.value.ptr);
}

KtStatus kv_sn_argument_set(KtEntity e, KtNat32 index, const KtData &cell) noexcept {
  if (!e) return KI_STATUS_BAD_ARGUMENT;
  return KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, index, &cell);
}

KtStatus kv_sn_argument_set_float(KtEntity e, KtNat32 index, KtFloat value) noexcept {
  return kv_sn_argument_set(e, index, kv_cell_float(value));
}

KtStatus kv_sn_argument_set_boolean(KtEntity e, KtNat32 index, bool value) noexcept {
  return kv_sn_argument_set(e, index, kv_cell_boolean(value ? KI_TRUE : KI_FALSE));
}

KtStatus kv_sn_argument_enable(KtEntity e, bool on) noexcept {
  if (!e) return KI_STATUS_BAD_ARGUMENT;
  return KiEntityAction(e, KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_ACTION_ENABLE, KtNat32(on ? 1 : 0));
}
