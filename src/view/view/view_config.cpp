/*
** View records: creation with the default settings, copying, destruction,
** the calling thread's current view, the type switch, and the image and
** clipping settings of a record (resolution, pixel aspect, near and far).
**
** Every setter marks the record modified; evaluation clears the mark. The
** default view of a thread's context can be current but never destroyed.
*/
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "view/view/view_private.h"

namespace kv_vc {

void cross(double out[3], const double a[3], const double b[3]) noexcept {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  set3(out, x, y, z);
}

double length(const double a[3]) noexcept { return std::sqrt(dot(a, a)); }

bool normalise(double out[3], const double a[3]) noexcept {
  const double l = length(a);
  if (!(l >= 1e-300)) return false;
  set3(out, a[0] / l, a[1] / l, a[2] / l);
  return true;
}

}  // namespace kv_vc

namespace {


bool is_default(_view_context *c, const _view_config *v) noexcept { return v == &c->default_view; }

}  // namespace

_view_config *kv_vc_resolve(_view_context *context, KtView view) noexcept {
  if (!context) return nullptr;
  _view_config *v = view ? view : context->current;
  return v ? v->data : nullptr;
}

void kv_vc_release_eval(_view_context *context, _view_config *record) noexcept {
  if (record->eval) KiFreeListDeallocate(kv_vc_list(context, KI_FREE_LIST_VIEW_EVAL), record->eval);
  record->eval = nullptr;
}

void kv_vc_view_modified(_view_context *context, _view_config *view) noexcept {
  view->data->flags |= KV_VC_FLAG_MODIFIED;
  kv_vc_release_eval(context, view);
}

void kv_vc_init_view_config(_view_config *record) noexcept {
  _view_matrices *m = record->matrices;
  _view_float_screen_vectors *fv = record->float_vectors;
  _view_screen_vectors *sv = record->vectors;
  std::memset(record, 0, sizeof *record);
  record->matrices = m;
  record->float_vectors = fv;
  record->vectors = sv;
  std::memset(m, 0, sizeof *m);
  std::memset(fv, 0, sizeof *fv);
  std::memset(sv, 0, sizeof *sv);
}

void kv_vc_set_type(_view_context *context, _view_config *view, KtInt32 type) noexcept {
  kv_vc_view_modified(context, view);
  view->flags &= ~(KV_VC_FLAG_ASPECT_FROM_RESOLUTION | KV_VC_FLAG_CLIPPING_SET | KV_VC_FLAG_VIEWPORT);
  KvViewArguments &a = view->arguments;
  if (a.type == type) return;
  std::memset(&a, 0, sizeof a);
  a.type = type;
  switch (type) {
    case KI_VIEW_TYPE_PINHOLE:
      a.pinhole = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0};
      break;
    case KI_VIEW_TYPE_GENERAL:
      a.general = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, KI_VIEW_PROJECTION_PERSPECTIVE, 2.0, {-1, 0, 0}, {0, 1, 0}};
      break;
    default:
      break;  // matrix views are always set with both matrices
  }
}

void kv_vc_set_default_view(_view_context *context, _view_config *record) noexcept {
  record->data = record;
  record->next = nullptr;
  record->flags = 0;
  const KtFloat from[3] = {1, 0, 0}, to[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  kv_vc_set_pinhole(context, record, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0);
  kv_vc_set_clipping(context, record, 1.0, 1000.0);
  kv_vc_set_resolution(context, record, 768, 576, 1.0);
  record->matrices->shutter_interval = 0.0;
  double *sv = record->vectors->v;
  sv[KV_SV_PLANE_DISTANCE] = 1.0;
  record->serial = 0;
  kv_vc::set3(sv + KV_SV_EYE, 1, 0, 0);
  kv_vc::set3(sv + KV_SV_TARGET, 0, 0, 0);
  record->flags = KV_VC_FLAG_MODIFIED;
}

void kv_vc_copy_view_config(_view_context *context, _view_config *destination, const _view_config *source) noexcept {
  _view_matrices *m = destination->matrices;
  _view_float_screen_vectors *fv = destination->float_vectors;
  _view_screen_vectors *sv = destination->vectors;
  _view_eval *e = destination->eval;
  std::memcpy(destination, source, sizeof *destination);
  destination->matrices = m;
  destination->float_vectors = fv;
  destination->vectors = sv;
  destination->eval = e;
  *m = *source->matrices;
  *fv = *source->float_vectors;
  *sv = *source->vectors;
  if (source->eval && !(source->flags & KV_VC_FLAG_MODIFIED)) {
    if (!destination->eval)
      destination->eval = static_cast<_view_eval *>(KiFreeListAllocate(kv_vc_list(context, KI_FREE_LIST_VIEW_EVAL)));
    if (destination->eval) {
      *destination->eval = *source->eval;
      destination->eval->view = destination;
    } else {
      destination->flags |= KV_VC_FLAG_MODIFIED;  // no record: evaluate again on first use
    }
  }
  destination->flags &= ~KV_VC_FLAG_CURRENT;
  destination->data = destination;
}

extern "C" KtView KiViewCreate(void) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return nullptr;
  auto *v = static_cast<_view_config *>(KiFreeListAllocate(kv_vc_list(c, KI_FREE_LIST_VIEW)));
  auto *m = static_cast<_view_matrices *>(KiFreeListAllocate(kv_vc_list(c, KI_FREE_LIST_VIEW_MATRICES)));
  auto *fv = static_cast<_view_float_screen_vectors *>(KiFreeListAllocate(kv_vc_list(c, KI_FREE_LIST_VIEW_FLOAT_VECTORS)));
  auto *sv = static_cast<_view_screen_vectors *>(KiFreeListAllocate(kv_vc_list(c, KI_FREE_LIST_VIEW_VECTORS)));
  if (!v || !m || !fv || !sv) {  // give back what was taken: no partial view
    if (sv) KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_VECTORS), sv);
    if (fv) KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_FLOAT_VECTORS), fv);
    if (m) KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_MATRICES), m);
    if (v) KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW), v);
    return nullptr;
  }
  v->matrices = m;
  v->float_vectors = fv;
  v->vectors = sv;
  kv_vc_init_view_config(v);
  kv_vc_set_default_view(c, v);
  return v;
}

extern "C" KtStatus KiViewDestroy(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (!view || is_default(c, view)) return kv_vc_view_diag(KV_VC_MSG_CANNOT_DESTROY, view ? view : c->current);
  for (_view_config *s = c->stack; s; s = s->next)
    if (s == view) return kv_vc_view_diag(KV_VC_MSG_CANNOT_DESTROY, view);
  if (c->current == view) c->current = &c->default_view;
  kv_vc_release_eval(c, view);
  KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_VECTORS), view->vectors);
  KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_FLOAT_VECTORS), view->float_vectors);
  KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_MATRICES), view->matrices);
  KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW), view);
  return KI_STATUS_OK;
}

extern "C" KtView KiViewGet(void) noexcept {
  _view_context *c = kv_vc_context();
  return c ? c->current : nullptr;
}

extern "C" KtStatus KiViewSet(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (!view) return kv_vc_view_diag(KV_VC_MSG_CANNOT_SET, c->current);
  for (_view_config *s = c->stack; s; s = s->next)
    if (s == view) return kv_vc_view_diag(KV_VC_MSG_CANNOT_SET, view);
  c->current->flags &= ~KV_VC_FLAG_CURRENT;
  view->flags |= KV_VC_FLAG_CURRENT;
  c->current = view;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewGetType(KtView view, KtInt32 *type, KtShader *shader) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  if (type) *type = v ? v->arguments.type : KI_VIEW_TYPE_UNKNOWN;
  if (shader) *shader = v ? v->interface : nullptr;
  return KI_STATUS_OK;
}

// ---- image and clipping settings ----

KtStatus kv_vc_set_resolution(_view_context *context, _view_config *v, KtNat32 width, KtNat32 height,
                              KtDouble aspect) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 size : {width, height})
    if (size == 0) {
      KiDiagnosticBegin(KI_STATUS_UNKNOWN_ID, KI_VIEW_MSG_BAD_RESOLUTION, KI_MODULE_VIEW);
      KiDiagnosticInt32(0);
      KiDiagnosticEnd();
      status = KI_STATUS_UNKNOWN_ID;
    }
  if (!(aspect > 1e-5)) {
    KiDiagnosticBegin(KI_STATUS_UNKNOWN_ID, KI_VIEW_MSG_BAD_ASPECT, KI_MODULE_VIEW);
    KiDiagnosticDouble(aspect);
    KiDiagnosticEnd();
    status = KI_STATUS_UNKNOWN_ID;
  }
  if (status) return status;
  const bool same = v->x_resolution == width && v->y_resolution == height && v->pixel_aspect == aspect &&
                    !v->sub_image_set && (v->flags & KV_VC_FLAG_ASPECT_FROM_RESOLUTION);
  if (!same) {
    v->x_resolution = width;
    v->y_resolution = height;
    v->pixel_aspect = aspect;
    v->sub_x_min = v->sub_y_min = 0;
    v->sub_x_max = width - 1;
    v->sub_y_max = height - 1;
    v->sub_image_set = 0;
    kv_vc_view_modified(context, v);
  }
  v->flags = (v->flags | KV_VC_FLAG_ASPECT_FROM_RESOLUTION) & ~KV_VC_FLAG_VIEWPORT;
  return KI_STATUS_OK;
}

KtStatus kv_vc_set_clipping(_view_context *context, _view_config *v, KtDouble near_distance,
                            KtDouble far_distance) noexcept {
  if (v->near_distance != near_distance || v->far_distance != far_distance || !(v->flags & KV_VC_FLAG_CLIPPING_SET)) {
    v->near_distance = near_distance;
    v->far_distance = far_distance;
    kv_vc_view_modified(context, v);
  }
  v->flags |= KV_VC_FLAG_CLIPPING_SET;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewGetResolution(KtView view, KtNat32 *width, KtNat32 *height, KtDouble *aspect) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (width) *width = v->x_resolution;
  if (height) *height = v->y_resolution;
  if (aspect) *aspect = v->pixel_aspect;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewSetResolution(KtView view, KtNat32 width, KtNat32 height, KtDouble aspect) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  return v ? kv_vc_set_resolution(c, v, width, height, aspect) : KI_STATUS_BAD_ARGUMENT;
}

// Scene bounds come from the geometry model, which this engine does not
// carry: the clipping stays as it is.
extern "C" KtStatus KiViewAutoClipping(KtView view) noexcept {
  return kv_vc_resolve(kv_vc_context(), view) ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}
