/*
** View records: their allocation with the default settings, copying,
** destruction, the calling thread's current view (the working record and
** vc_view_set), the registry of live views, the shutter interval and the
** clipping distances of a record.
**
** Every setter marks the view modified; evaluation clears the mark. A
** handle that is current keeps its own blocks, refreshed when another view
** becomes current; until then its settings live in the working record.
** The default view of a context can be current but never destroyed.
**
** The registry holds every live handle of every thread, so that a view
** named by an outside value (an interface shader's "interface data") is
** only written when it is one of ours. It is shared by all contexts and
** guarded by its own lock; it is touched when a view is made or destroyed
** and once per evaluation, never per ray.
*/
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "ki/interfaces_calls.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "system/kit/vm_guest.h"
#include "view/view/view_private.h"

struct KvViewShared {
  std::mutex lock;
  std::unordered_set<const void *> live;      // view handles
  std::unordered_set<const void *> matrices;  // blocks of the matrix list handed out
  std::atomic<KvPolygonIndex *> kept{nullptr};  // the one polygon index kept
};

std::atomic<KvPolygonIndex *> *kv_vc_kept_index(_view_context *c) noexcept { return &c->shared->kept; }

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

bool nearly_equal(double a, double b, double tolerance) noexcept {
  return std::fabs(a - b) < (1.0 + std::fabs(a) + std::fabs(b)) * tolerance;
}

}  // namespace kv_vc

namespace {

constexpr KtNat32 kBlockLists[3] = {KI_FREE_LIST_VIEW_MATRICES, KI_FREE_LIST_VIEW_FLOAT_VECTORS,
                                    KI_FREE_LIST_VIEW_VECTORS};

bool remember(_view_context *c, const _view_config *handle) noexcept {
  if (!c->shared) return false;
  try {
    std::lock_guard<std::mutex> hold(c->shared->lock);
    c->shared->live.insert(handle);
    return true;
  } catch (...) {
    return false;
  }
}

bool is_stacked(const _view_context *c, const _view_config *view) noexcept {
  for (const _view_config *s = c->stack; s; s = s->next)
    if (s == view) return true;
  return false;
}

// A program may hold a parameter of the view as a region of these
// blocks (the bindings' getters): it ends with them.
void free_blocks(_view_context *c, _view_config *v) noexcept {
  kv_guest_revoke(v->vectors, sizeof *v->vectors);
  kv_guest_revoke(v->float_vectors, sizeof *v->float_vectors);
  kv_guest_revoke(v->matrices, sizeof *v->matrices);
  kv_guest_revoke(v, sizeof *v);
  if (v->vectors) KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_VECTORS), v->vectors);
  if (v->float_vectors) KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_FLOAT_VECTORS), v->float_vectors);
  if (v->matrices) KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_MATRICES), v->matrices);
  KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW), v);
}

// A record and its three blocks, initialised and registered; null (nothing
// kept) when any of them cannot be had.
_view_config *allocate_view_config(_view_context *c) noexcept {
  auto *v = static_cast<_view_config *>(KiFreeListAllocate(kv_vc_list(c, KI_FREE_LIST_VIEW)));
  if (!v) return nullptr;
  std::memset(v, 0, sizeof *v);
  v->matrices = static_cast<_view_matrices *>(KiFreeListAllocate(kv_vc_list(c, kBlockLists[0])));
  v->float_vectors = static_cast<_view_float_screen_vectors *>(KiFreeListAllocate(kv_vc_list(c, kBlockLists[1])));
  v->vectors = static_cast<_view_screen_vectors *>(KiFreeListAllocate(kv_vc_list(c, kBlockLists[2])));
  if (!v->matrices || !v->float_vectors || !v->vectors || !remember(c, v)) {
    free_blocks(c, v);
    return nullptr;
  }
  kv_vc_init_view_config(v);
  v->data = v;
  return v;
}

}  // namespace

bool kv_vc_view_is_live(_view_context *c, const void *handle) noexcept {
  if (!c || !c->shared || !handle) return false;
  std::lock_guard<std::mutex> hold(c->shared->lock);
  return c->shared->live.count(handle) != 0;
}

void kv_vc_forget_view(_view_context *c, const _view_config *handle) noexcept {
  if (!c->shared) return;
  std::lock_guard<std::mutex> hold(c->shared->lock);
  c->shared->live.erase(handle);
}

double *kv_vc_matrix_allocate() noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !c->lists[5] || !c->shared) return nullptr;
  auto *m = static_cast<double *>(KiFreeListAllocate(c->lists[5]));
  if (!m) return nullptr;
  try {
    std::lock_guard<std::mutex> hold(c->shared->lock);
    c->shared->matrices.insert(m);
  } catch (...) {
    KiFreeListDeallocate(c->lists[5], m);
    return nullptr;
  }
  return m;
}

KtStatus kv_vc_matrix_deallocate(double *matrix) noexcept {
  _view_context *c = kv_vc_context();
  if (!matrix || !c || !c->lists[5] || !c->shared) return KI_STATUS_BAD_ARGUMENT;
  {
    std::lock_guard<std::mutex> hold(c->shared->lock);
    if (!c->shared->matrices.erase(matrix)) return KI_STATUS_BAD_ARGUMENT;  // not one of ours
  }
  return KiFreeListDeallocate(c->lists[5], matrix);
}

bool kv_vc_matrix_is_owned(const double *matrix) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !c->shared || !matrix) return false;
  std::lock_guard<std::mutex> hold(c->shared->lock);
  return c->shared->matrices.count(matrix) != 0;
}

void kv_vc_image_initialise(_view_config *record) noexcept {
  record->sub_image_set = 0;
  record->x_resolution = record->y_resolution = 0;
  record->sub_x_min = record->sub_x_max = record->sub_y_min = record->sub_y_max = 0;
  record->pixel_aspect = 0.0;
}

// Blocks start defined: a failed first evaluation maps through identities.
void kv_vc_init_view_config(_view_config *record) noexcept {
  record->interface = nullptr;
  record->eval = nullptr;
  kv_vc_image_initialise(record);
  kv_vc_clipping_initialise(record);
  kv_vc_default_clipping(record);
  std::memset(record->matrices, 0, sizeof *record->matrices);
  KiMatrixSetIdentity(record->matrices->world_to_screen);
  KiMatrixSetIdentity(record->matrices->screen_to_world);
  std::memset(record->float_vectors, 0, sizeof *record->float_vectors);
  std::memset(record->vectors, 0, sizeof *record->vectors);
}

_view_eval *kv_vc_eval_copy(_view_context *c, const _view_eval *source) noexcept {
  auto *e = static_cast<_view_eval *>(KiFreeListAllocate(kv_vc_list(c, KI_FREE_LIST_VIEW_EVAL)));
  if (!e) return nullptr;
  if (source) *e = *source;
  else std::memset(e, 0, sizeof *e);
  return e;
}

void kv_vc_release_eval(_view_context *c, _view_config *record) noexcept {
  if (!record->eval || record->eval == &c->blocks.working_eval) return;
  KiFreeListDeallocate(kv_vc_list(c, KI_FREE_LIST_VIEW_EVAL), record->eval);
  record->eval = nullptr;
}

void kv_vc_view_modified(_view_context *c, _view_config *view) noexcept {
  _view_config *handle = !view || view == &c->working ? c->current : view;
  if (!handle) return;
  handle->data->flags |= KV_VC_FLAG_MODIFIED;
  kv_vc_release_eval(c, handle);
}

// The built-in camera may be missing from an engine (one without the
// interfaces module or its camera), whose views then have none; where its
// shader is there, a camera that could not be made is a failure (no memory).
namespace {

bool camera_makeable() noexcept {
  return KvInterfaceCalls::fetch().create && KvShaderExists(KI_SHADER_CLASS_INTERFACE, KV_VC_PINHOLE_VIEW);
}

KtStatus default_camera(_view_config *record) noexcept {
  const KtFloat from[3] = {1, 0, 0}, to[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  return KiViewSetPinhole(record, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0);
}

}  // namespace

KtStatus kv_vc_set_default_view(_view_context *c, _view_config *record) noexcept {
  record->data = record;
  record->next = nullptr;
  record->flags = 0;
  const KtStatus camera = default_camera(record);
  KiViewSetClipping(record, 1.0, 1000.0);
  KiViewSetResolution(record, 768, 576, 1.0);
  record->matrices->shutter_interval = 0.0;
  double *sv = record->vectors->v;
  sv[KV_SV_PLANE_DISTANCE] = 1.0;
  record->serial = 0;
  kv_vc::set3(sv + KV_SV_EYE, 1, 0, 0);
  kv_vc::set3(sv + KV_SV_TARGET, 0, 0, 0);
  record->flags = KV_VC_FLAG_MODIFIED;
  return KI_FAILED(camera) && camera_makeable() ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}

KtStatus kv_vc_complete_default_view(_view_context *c) noexcept {
  if (!c || !c->current) return KI_STATUS_OK;
  const _view_config *held = c->default_view.data ? c->default_view.data : &c->default_view;
  if (held->interface || !camera_makeable()) return KI_STATUS_OK;
  return KI_FAILED(default_camera(&c->default_view)) ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}

void kv_vc_copy_view_config(_view_context *c, _view_config *destination, const _view_config *source,
                            bool copy_interface) noexcept {
  if (destination == source) return;
  _view_matrices *m = destination->matrices;
  _view_float_screen_vectors *fv = destination->float_vectors;
  _view_screen_vectors *sv = destination->vectors;
  _view_eval *e = destination->eval;
  const bool shared_interface = destination->interface == source->interface;
  if (copy_interface && !shared_interface && destination->interface) KiShaderDestroy(destination->interface);
  std::memcpy(destination, source, sizeof *destination);
  destination->matrices = m;
  destination->float_vectors = fv;
  destination->vectors = sv;
  destination->eval = e;
  *m = *source->matrices;
  *fv = *source->float_vectors;
  *sv = *source->vectors;
  if (copy_interface && !shared_interface) {
    destination->interface = source->interface ? kv_vc_interface_copy(source->interface) : nullptr;
    if (destination->interface) kv_vc_interface_set_view(destination->interface, destination);
  }
  if (source->eval && !(source->flags & KV_VC_FLAG_MODIFIED)) {
    if (e) {
      *e = *source->eval;
    } else if (!(destination->eval = kv_vc_eval_copy(c, source->eval))) {
      destination->flags |= KV_VC_FLAG_MODIFIED;  // no record to hold it: evaluate again on first use
    }
    if (destination->eval) destination->eval->view = destination;
  }
  destination->flags &= ~KV_VC_FLAG_CURRENT;
  destination->data = destination;
}

KtStatus vc_view_set(_view_context *c, _view_config *view) noexcept {
  if (!view || view == &c->working || is_stacked(c, view))
    return kv_vc_view_diag(KV_VC_MSG_CANNOT_SET, view ? view : c->current);
  KvShaderAdvanceTime();
  _view_config *current = c->current;
  if (current && current->data != current) {
    kv_vc_copy_view_config(c, current, &c->working, false);
    current->flags &= ~KV_VC_FLAG_CURRENT;
  }
  kv_vc_copy_view_config(c, &c->working, view, false);
  view->flags |= KV_VC_FLAG_CURRENT;
  view->data = &c->working;
  c->current = view;
  return KI_STATUS_OK;
}

KtStatus kv_vc_init_default_view_config(_view_context *c, const _view_config *source) noexcept {
  _view_config *w = &c->working, *d = &c->default_view;
  w->matrices = &c->blocks.matrices[0];
  w->float_vectors = &c->blocks.float_vectors[0];
  w->vectors = &c->blocks.vectors[0];
  d->matrices = &c->blocks.matrices[1];
  d->float_vectors = &c->blocks.float_vectors[1];
  d->vectors = &c->blocks.vectors[1];
  kv_vc_init_view_config(w);
  kv_vc_init_view_config(d);
  w->eval = &c->blocks.working_eval;
  w->data = w;
  d->data = d;
  if (!remember(c, d)) return KI_STATUS_NO_MEMORY;
  if (source) {
    kv_vc_copy_view_config(c, d, source, true);
    d->next = nullptr;
    d->flags |= KV_VC_FLAG_MODIFIED;
  }
  const KtStatus status = source ? KI_STATUS_OK : kv_vc_set_default_view(c, d);
  d->serial = ++c->serial;
  c->current = nullptr;
  c->stack = nullptr;
  return status | vc_view_set(c, d);
}

// The default view made current (the current handle written back), the
// stack unlinked without destroying the callers' views, and the default
// view's interface and evaluation record given back: nothing may point
// into the context once it is freed.
void kv_vc_term_views(_view_context *c) noexcept {
  if (!c->current) return;
  vc_view_set(c, &c->default_view);
  while (_view_config *top = c->stack) {
    c->stack = top->next;
    top->next = nullptr;
  }
  KiViewSetType(&c->default_view, nullptr);
  c->working.interface = c->default_view.interface = nullptr;
  kv_vc_release_eval(c, &c->default_view);
  kv_vc_forget_view(c, &c->default_view);
  c->current = nullptr;
}

KtStatus kv_vc_init_config() noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 sizes[4] = {sizeof(_view_config), sizeof(_view_matrices), sizeof(_view_float_screen_vectors),
                            sizeof(_view_screen_vectors)};
  for (KtNat32 i = 0; i < 4; ++i) {
    c->lists[i] = KiFreeListCreate(KI_FREE_LIST_VIEW + i, sizes[i]);
    if (!c->lists[i]) {
      while (i-- > 0) KiFreeListDestroy(c->lists[i]), c->lists[i] = nullptr;
      return KI_STATUS_NO_MEMORY;
    }
  }
  void *place = KiAllocate(sizeof(KvViewShared));
  if (!place) return KI_STATUS_NO_MEMORY;
  c->shared = new (place) KvViewShared;
  c->owns_shared = true;
  return kv_vc_init_default_view_config(c, nullptr);
}

KtStatus kv_vc_term_config() noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  kv_vc_term_views(c);
  if (c->owns_shared && c->shared) {
    // Views nobody destroyed still own their interfaces: give them back
    // while the shader database is up (the records go with their lists).
    for (const void *h : c->shared->live) {
      auto *v = const_cast<_view_config *>(static_cast<const _view_config *>(h));
      if (v->data == v && v->interface) KiShaderDestroy(v->interface), v->interface = nullptr;
    }
    kv_vc_polygon_index_destroy(c->shared->kept.exchange(nullptr));
    c->shared->~KvViewShared();
    KiDeallocate(c->shared);
  }
  c->shared = nullptr;
  for (KtNat32 i = 4; i-- > 0;)
    if (c->lists[i]) KiFreeListDestroy(c->lists[i]), c->lists[i] = nullptr;
  return KI_STATUS_OK;
}

// ---- the public records ----

extern "C" KtView KiViewCreate(void) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return nullptr;
  _view_config *v = allocate_view_config(c);
  if (v && KI_FAILED(kv_vc_set_default_view(c, v))) {
    KiViewDestroy(v);  // a view without the camera it should have is no view
    return nullptr;
  }
  return v;
}

extern "C" KtView KiViewCopy(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return nullptr;
  const _view_config *source = kv_vc_resolve(c, view);
  if (!source) {
    kv_vc_view_diag(KV_VC_MSG_NO_SETTINGS, kv_vc_handle(c, view));
    return nullptr;
  }
  _view_config *copy = allocate_view_config(c);
  if (!copy) return nullptr;
  kv_vc_copy_view_config(c, copy, source, true);
  copy->next = nullptr;
  return copy;
}

extern "C" KtStatus KiViewDestroy(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (!view || view == &c->default_view || view == &c->working || is_stacked(c, view) ||
      !kv_vc_view_is_live(c, view))
    return kv_vc_view_diag(KV_VC_MSG_CANNOT_DESTROY, kv_vc_handle(c, view));
  KtStatus status = KI_STATUS_OK;
  if (c->current == view) status |= vc_view_set(c, &c->default_view);
  if (view->interface) status |= KiShaderDestroy(view->interface);
  view->interface = nullptr;
  kv_vc_release_eval(c, view);
  kv_vc_forget_view(c, view);
  free_blocks(c, view);
  return status;
}

extern "C" KtView KiViewGet(void) noexcept {
  _view_context *c = kv_vc_context();
  return c ? c->current : nullptr;
}

extern "C" KtStatus KiViewSet(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  return c ? vc_view_set(c, view) : KI_STATUS_BAD_ARGUMENT;
}

extern "C" KtInt32 KiViewSize(void) noexcept { return static_cast<KtInt32>(sizeof(_view_config)); }

extern "C" KtDouble KiViewGetShutterInterval(KtView view) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  return v ? v->matrices->shutter_interval : 0.0;
}

extern "C" KtStatus KiViewSetShutterInterval(KtView view, KtDouble interval) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_OK;
  v->matrices->shutter_interval = interval;
  kv_vc_view_modified(c, v);
  return KI_STATUS_OK;
}

extern "C" void *KiViewDebug(void) noexcept { return nullptr; }

// ---- clipping distances ----

KtStatus kv_vc_set_clipping(_view_context *c, _view_config *v, KtDouble near_distance,
                            KtDouble far_distance) noexcept {
  if ((v->flags & KV_VC_FLAG_CLIPPING_SET) && v->near_distance == near_distance && v->far_distance == far_distance)
    return KI_STATUS_OK;
  v->near_distance = near_distance;
  v->far_distance = far_distance;
  v->flags |= KV_VC_FLAG_CLIPPING_SET;
  kv_vc_view_modified(c, v);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewSetClipping(KtView view, KtDouble near_distance, KtDouble far_distance) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  return v ? kv_vc_set_clipping(c, v, near_distance, far_distance) : KI_STATUS_BAD_ARGUMENT;
}

extern "C" KtStatus KiViewGetClipping(KtView view, KtDouble *near_distance, KtDouble *far_distance) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (near_distance) *near_distance = v->near_distance;
  if (far_distance) *far_distance = v->far_distance;
  return KI_STATUS_OK;
}
