/*
** The one count behind bit 0x8000 of the geometry's default expansion
** flags (the control KiPrimitiveExpand takes when it is handed none):
** area lights and portals each hold the bit while they are in use, and
** either may let go first, so neither restores the flags on its own.
** Any thread; the expansion lock is taken under the callers' own locks.
*/
#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

namespace {
constexpr KtNat32 kBit = 0x8000u;
}

KtStatus kv_co_hold_expansion_bit() noexcept {
  KtCobaltShared *shared = kv_co_shared();
  if (!shared) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus locked = KI_STATUS_OK, status = KI_STATUS_OK;
  KvCoLockGuard guard(shared->expansion_lock, locked);
  if (locked) return locked;
  if (shared->expansion_bit_holders == 0) {
    KtData flags{};
    if ((status = KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &flags))) return status;
    KtData set = kv_cell_word(KI_TYPE_BITFIELD, flags.value.n32 | kBit);
    if ((status = KiControlSet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &set))) return status;
    shared->expansion_saved_flags = flags.value.n32;
  }
  ++shared->expansion_bit_holders;
  return KI_STATUS_OK;
}

KtStatus kv_co_release_expansion_bit() noexcept {
  KtCobaltShared *shared = kv_co_shared();
  if (!shared) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus locked = KI_STATUS_OK, status = KI_STATUS_OK;
  {
    KvCoLockGuard guard(shared->expansion_lock, locked);
    if (locked) return locked;
    if (shared->expansion_bit_holders > 0 && --shared->expansion_bit_holders == 0) {
      KtData saved = kv_cell_word(KI_TYPE_BITFIELD, shared->expansion_saved_flags);
      status = KiControlSet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &saved);
    }
  }
  return status | locked;
}
