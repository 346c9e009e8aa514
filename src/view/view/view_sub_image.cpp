/*
** The sub-image of a view: the rectangle of pixels a render fills, x min,
** x max, y min, y max, inclusive, inside the view's resolution. Setting
** the resolution resets it to the whole image, so a caller that changes
** the resolution for a while puts the sub-image back after it. Reads and
** writes the calling thread's view records.
*/
#include "ki/diagnostics.h"
#include "ki/status.h"
#include "ki/view.h"
#include "view/view/view_private.h"

extern "C" KtStatus KiViewGetSubImage(KtView view, KtNat32 rectangle[4]) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  if (!v || !rectangle) return KI_STATUS_BAD_ARGUMENT;
  rectangle[0] = v->sub_x_min;
  rectangle[1] = v->sub_x_max;
  rectangle[2] = v->sub_y_min;
  rectangle[3] = v->sub_y_max;
  return KI_STATUS_OK;
}

// A rectangle outside the resolution, or turned inside out, is refused and
// changes nothing.
extern "C" KtStatus KiViewSetSubImage(KtView view, const KtNat32 rectangle[4]) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !rectangle) return KI_STATUS_BAD_ARGUMENT;
  if (rectangle[0] > rectangle[1] || rectangle[1] >= v->x_resolution || rectangle[2] > rectangle[3] ||
      rectangle[3] >= v->y_resolution)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  const bool whole = rectangle[0] == 0 && rectangle[2] == 0 && rectangle[1] + 1 == v->x_resolution &&
                     rectangle[3] + 1 == v->y_resolution;
  if (v->sub_x_min != rectangle[0] || v->sub_x_max != rectangle[1] || v->sub_y_min != rectangle[2] ||
      v->sub_y_max != rectangle[3]) {
    v->sub_x_min = rectangle[0];
    v->sub_x_max = rectangle[1];
    v->sub_y_min = rectangle[2];
    v->sub_y_max = rectangle[3];
    kv_vc_view_modified(c, v);
  }
  v->sub_image_set = whole ? 0 : 1;
  return KI_STATUS_OK;
}
