/*
** What the entity core asks of the session type about its selection, as
** its least layer: no session keeps a selection of primitives yet, so a
** destroyed entity's primitive is in none and there is nothing to take
** out. The session type replaces this with its own.
*/
#include "sesman/core/sesman_entity.h"

KtStatus kv_sn_session_remove_prim_from_selection(KtEntity, void *primitive) noexcept {
  return primitive ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}
