/*
** The evaluated quantities of the current view by kind number, for the
** shading module, which keeps pointers to them: 4 eye point, 17 target,
** 18 up vector, 19 view direction (three floats each), 11 projection (2
** perspective), 12 image size (two counts), 9 pixel window (four counts).
**
** The values are copied, as floats, into the calling thread's own record
** at each call, so a pointer handed out stays valid for the thread's life
** and shows the view as of the thread's last enquiry (the shading module
** enquires at its update, for each context copy and at image set-up).
** Other kinds, and a current view that cannot be evaluated, answer
** KI_STATUS_BAD_ARGUMENT.
*/
#include "ki/status.h"
#include "ki/view.h"
#include "view/view/view_private.h"

namespace {

struct Params {
  KtFloat eye[3], target[3], up[3], direction[3];
  KtNat32 projection;
  KtNat32 size[2];
  KtNat32 pixel_window[4];
};

thread_local Params t_params;

void floats(KtFloat out[3], const KtDouble in[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<KtFloat>(in[i]);
}

}  // namespace

extern "C" KtStatus KiViewParamGet(KtNat32 kind, KtData *cell) noexcept {
  _view_context *c = kv_vc_context();
  if (!cell || !c || !c->current) return KI_STATUS_BAD_ARGUMENT;
  _view_config *v = c->current;
  if (KI_FAILED(kv_vc_view_eval(v, c)) || !v->eval || !v->matrices) return KI_STATUS_BAD_ARGUMENT;
  const _view_eval &e = *v->eval;
  Params &p = t_params;
  void *at = nullptr;
  switch (kind) {
    case 4: floats(p.eye, e.eye); at = p.eye; break;
    case 17: floats(p.target, e.target); at = p.target; break;
    case 18: floats(p.up, e.up); at = p.up; break;
    case 19: floats(p.direction, e.direction); at = p.direction; break;
    case 11: p.projection = v->matrices->projection; at = &p.projection; break;
    case 12: p.size[0] = v->x_resolution; p.size[1] = v->y_resolution; at = p.size; break;
    case 9:
      for (int i = 0; i < 4; ++i) p.pixel_window[i] = v->matrices->pixel_window[i];
      at = p.pixel_window;
      break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  cell->type = KI_TYPE_POINTER;
  cell->value.ptr = at;
  return KI_STATUS_OK;
}
