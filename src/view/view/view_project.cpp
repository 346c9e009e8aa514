/*
** Projection of world points through the calling thread's current view:
** the point as the row vector (x, y, z, 1) times the view's world-to-screen
** matrix, left homogeneous (the caller divides by w). The view is
** evaluated first; a failed evaluation is ignored and the matrix the view
** holds is used as it stands, so a caller in the middle of a render always
** gets an answer.
*/
#include "ki/status.h"
#include "ki/view.h"
#include "view/view/view_private.h"

extern "C" KtStatus KiViewProjectWorldToScreen(const KtFloat world[3], KtFloat screen[4]) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = c ? kv_vc_resolve(c, nullptr) : nullptr;
  if (!v || !world || !screen) return KI_STATUS_BAD_ARGUMENT;
  if (v->arguments.type != KI_VIEW_TYPE_MATRIX) kv_vc_view_eval(v, c);  // its outcome does not stop the mapping
  const double *m =
      v->arguments.type == KI_VIEW_TYPE_MATRIX ? v->arguments.matrix.world_to_screen : v->matrices->world_to_screen;
  const KtDouble in[4] = {world[0], world[1], world[2], 1.0};
  KtDouble out[4];
  KiMatrixMultiplyDoubleHPoint(out, in, m);
  for (int i = 0; i < 4; ++i) screen[i] = static_cast<KtFloat>(out[i]);
  return KI_STATUS_OK;
}
