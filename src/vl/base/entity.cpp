/*
** The entity wrapper: one engine entity, owned, with its name read once
** and its enabled state kept twice, in the entity's flags (the disabled
** bit) and in a boolean user-data record "IsEnabled" that IsEnabled
** answers from.
*/
#include <string>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/session.h"
#include "system/kit/cells.h"
#include "velum/vl_base.h"
#include "vl/internal/vl_text.h"

namespace velum {

namespace {

constexpr char kEnabledRecord[] = "IsEnabled";
// The session manager's enable action: the handle's own item, even of a reference.
constexpr KtNat32 kEnableAction = KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_ACTION_ENABLE;

KtStatus read_flags(_KtEntity *entity, KtNat32 *flags) noexcept {
  KtData cell{};
  const KtStatus status = KiEntityGetVariable(entity, KI_ENTITY_VAR_FLAGS, &cell);
  if (status == VL_OK) *flags = cell.value.n32;
  return status;
}

KtStatus record_enabled(_KtEntity *entity, int enabled) noexcept {
  KtData cell = kv_cell_boolean(enabled ? 1 : 0);
  return KiEntitySetUserData(entity, kEnabledRecord, 0, &cell);
}

}  // namespace

Entity::Entity(_KtEntity *entity) noexcept : mEntity(entity), mName(nullptr) {
  KtNat32 flags = 0;
  if (mEntity && read_flags(mEntity, &flags) == VL_OK) Entity::SetEnabled((flags & KI_ENTITY_DISABLED) ? 0 : 1);
}

void Entity::_SetEntity(void *entity) noexcept { mEntity = static_cast<_KtEntity *>(entity); }

Entity::~Entity() {
  if (mEntity) {
    KiEntitySetEntity(nullptr, mEntity, nullptr, KI_ENTITY_MOVE_TAKE_OUT);
    KiEntityDestroy(mEntity);
  }
  if (mName) KiGStringDestroy(mName);
}

KtStatus Entity::SetEnabled(int enabled) noexcept {
  if (!mEntity) return VL_OK;
  const KtStatus status = KiEntityAction(mEntity, kEnableAction, enabled);
  if (status != VL_OK) return status;
  return record_enabled(mEntity, enabled);
}

KtStatus Entity::SetEnabledFromState() noexcept {
  KtNat32 flags = 0;
  const KtStatus status = read_flags(mEntity, &flags);
  if (status != VL_OK) return status;
  return record_enabled(mEntity, (flags & KI_ENTITY_DISABLED) ? 0 : 1);
}

void Entity::SetName(void *name) noexcept {
  if (!mEntity) return;
  std::string text;
  try {
    text = vl_text::Narrow(name);
  } catch (...) {
    return;
  }
  KtData cell = kv_cell_string(name ? text.c_str() : nullptr);
  if (KiEntitySetVariable(mEntity, KI_ENTITY_VAR_NAME, &cell) != VL_OK) return;
  if (mName) KiGStringDestroy(mName);
  mName = nullptr;
}

void *Entity::GetName() noexcept {
  if (mEntity && !mName) {
    KtData cell{};
    if (KiEntityGetVariable(mEntity, KI_ENTITY_VAR_NAME, &cell) == VL_OK) mName = const_cast<char *>(cell.value.str);
  }
  return mName;
}

int Entity::IsEnabled() noexcept {
  if (!mEntity) return 0;
  KtData cell{};
  if (KiEntityGetUserData(mEntity, kEnabledRecord, 0, &cell) == VL_OK) return static_cast<int>(cell.value.n32);
  // Once recorded from the flags the record reads; when even that fails,
  // the flags themselves answer (0 when they cannot be read).
  if (SetEnabledFromState() == VL_OK && KiEntityGetUserData(mEntity, kEnabledRecord, 0, &cell) == VL_OK)
    return static_cast<int>(cell.value.n32);
  KtNat32 flags = 0;
  if (read_flags(mEntity, &flags) != VL_OK) return 0;
  return (flags & KI_ENTITY_DISABLED) ? 0 : 1;
}

}  // namespace velum
