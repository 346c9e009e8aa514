/*
** What the primitive lists and the predefined geometry ask of the session
** views: the thumbnail scenes, the current session view that shows a
** session's primitive list, and its traversable scene. The thumbnail
** scenes are built (thumbnails/); the rest is the least layer until the
** session views' update arrives: no current session view, so nothing is
** announced. C++ only;
** included by src/sesman/types.
*/
#ifndef KV_SN_PRIMITIVE_VIEWS_H
#define KV_SN_PRIMITIVE_VIEWS_H

#include "ki/api.h"
#include "ki/geometry.h"
#include "ki/session.h"
#include "ki/status.h"

// The primitive list of a thumbnail scene (kinds 3, 6 and 17 are asked
// for) into *out; a failure leaves *out null.
KI_BEGIN_DECLS
KI_API KtStatus kv_sn_thumbnail_get_geometry(KtNat32 kind, KtPrimRef *out) KI_NOEXCEPT;
KI_END_DECLS
// The current session view when it shows the session whose type data is
// owner and its traversable scene is in use; else null.
KtEntity kv_sn_session_view_traversable_for(const void *owner) noexcept;
// Tells the view's traversable scene of primitives that entered (1), left (2) or moved (4).
KtStatus kv_sn_session_view_update_traversable(KtEntity view, KtNat32 change, KtPrimRef list) noexcept;

#endif
