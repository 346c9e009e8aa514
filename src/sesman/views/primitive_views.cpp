/*
** The session views' part in primitive lists, as the least layer: no
** session view is current, so edits of a session's lists announce nothing
** (the thumbnail scenes are in thumbnails/).
**
** Runs inside the session manager's serialised operations.
*/
#include "sesman/views/primitive_views.h"

KtEntity kv_sn_session_view_traversable_for(const void *) noexcept { return nullptr; }

KtStatus kv_sn_session_view_update_traversable(KtEntity view, KtNat32 change, KtPrimRef) noexcept {
  // Entered (1), left (2) or moved (4, a mouse transform).
  const bool known = change == 1 || change == 2 || change == 4;
  return view && known ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
