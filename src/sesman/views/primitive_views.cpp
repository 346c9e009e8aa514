/*
** The session views' part in primitive lists and predefined geometry, as
** the least layer: no thumbnail scene is built yet, and no session view is
** current, so edits of a session's lists announce nothing.
**
** Runs inside the session manager's serialised operations.
*/
#include "sesman/views/primitive_views.h"

KtStatus kv_sn_thumbnail_get_geometry(KtNat32, KtPrimRef *out) noexcept {
  if (out) *out = nullptr;
  return KI_STATUS_BAD_ARGUMENT;
}

KtEntity kv_sn_session_view_traversable_for(const void *) noexcept { return nullptr; }

KtStatus kv_sn_session_view_update_traversable(KtEntity view, KtNat32 change, KtPrimRef) noexcept {
  return view && (change == 1 || change == 2) ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
