/*
** The view snapshot of a faceting run (KvFacetViewInit), the extra
** transforms a run measures offsets through, and the classes of boxes and
** projected points against the view.
**
** Views and transforms are reached by call-back id: the geometry area
** links neither. Without the views module a snapshot answers
** KI_STATUS_NOT_SUPPORTED with a record of zero sizes (nothing refines
** by screen measures).
**
** Threads: the extra transforms are shared by every context and change
** only while no run is faceting (KvFacetViewSetTransform, purge,
** terminate); each change bumps their generation. The composed list (the
** object transform's inverse followed by each extra transform) is the
** calling context's own, rebuilt when the object transform or the
** generation differs, so one thread's rebuild never frees a list another
** thread's record still reads.
*/
#include <algorithm>
#include <cstring>

#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/progressive_ids.h"
#include "ki/status.h"
#include "ki/transform_calls.h"
#include "ki/view_calls.h"

namespace {

// The view's quantities a snapshot reads, by kind.
constexpr KtNat32 kEye = 4, kMatrix = 6, kProjection = 11, kResolution = 12, kDirection = 19, kNear = 20,
                  kFar = 21, kAngle = 24;
// Limits on the snapshot's angle: the lower one applies to any view, the upper one, just below pi,
// to perspective views only.
constexpr KtDouble kMinAngle = 1.7453e-5, kMaxPerspectiveAngle = 3.124139361;

// Looks both calls up when constructed. Either may be null, so users test the member before
// calling it.
struct Transforms {
  kv_transform_call::Copy::Type copy = KvCallFetch<kv_transform_call::Copy>();
  kv_transform_call::Destroy::Type destroy =
      KvCallFetch<kv_transform_call::Destroy>();
};

// Destroys the items, which the list owns, then frees the array. Resetting count and capacity
// along with the pointer lets list_append start again from an empty list.
void list_clear(KtFacetTransformList &l) noexcept {
  if (l.count) {
    const Transforms t;
    for (KtNat32 i = 0; i < l.count; ++i)
      if (t.destroy) t.destroy(l.items[i]);
  }
  KiDeallocate(l.items);
  l = {};
}

// Capacity goes 0, 4, 8, 16. The list owns t only when this returns true. On false the list keeps
// its items and capacity, and the caller must destroy t itself.
bool list_append(KtFacetTransformList &l, KtTransform t) noexcept {
  if (l.count == l.capacity) {
    const KtNat32 capacity = l.capacity ? 2 * l.capacity : 4;
    void *grown = KiReallocate(l.items, capacity * sizeof(KtTransform));
    if (!grown) return false;
    l.items = static_cast<KtTransform *>(grown);
    l.capacity = capacity;
  }
  l.items[l.count++] = t;
  return true;
}

// A null object marks the cache as empty: composed_for is only called with a non-null object, so
// the stale matrix and generation left behind can never match.
void forget(kv_fa_view_cache &cache) noexcept {
  list_clear(cache.composed);
  cache.object = nullptr;
}

// The calling context's composition for the object transform; null when
// the object cannot be copied or inverted.
const KtFacetTransformList *composed_for(KtFacetContext *c, KtTransform object) noexcept {
  kv_fa_settings &s = *c->settings;
  kv_fa_view_cache &cache = c->view;
  // The acquire load pairs with the acq_rel increments in KvFacetViewSetTransform and
  // KvPurgeFacetUtilities.
  const KtNat32 generation = s.transforms_generation.load(std::memory_order_acquire);
  auto matrix_of = KvCallFetch<kv_transform_call::GetMatrix>();
  KtMatrix now{};
  const bool known = matrix_of && matrix_of(object, now) == KI_STATUS_OK;
  // The address alone is not enough as a key, since a transform can be changed in place. The
  // matrix is compared byte by byte, so 0 against -0 counts as a change and merely costs a
  // rebuild.
  if (cache.object == object && cache.generation == generation && known &&
      std::memcmp(now, cache.matrix, sizeof now) == 0)
    return cache.composed.count ? &cache.composed : nullptr;
  forget(cache);
  const Transforms t;
  auto invert = KvCallFetch<kv_transform_call::Invert>();
  auto concatenate = KvCallFetch<kv_transform_call::Concatenate>();
  if (!t.copy || !t.destroy || !invert || !concatenate || !known) return nullptr;
  // The inverse is only a template: each list entry starts as a fresh copy of it, and the template
  // is destroyed after the loop.
  KtTransform inverse = t.copy(object);
  if (!inverse) return nullptr;
  if (invert(inverse) != KI_STATUS_OK) {
    t.destroy(inverse);
    return nullptr;
  }
  for (KtNat32 i = 0; i < s.extra_transforms.count; ++i) {
    KtTransform step = t.copy(inverse);
    // A partial list is never kept. If the second of three extra transforms fails, its step is
    // destroyed here, the first goes with list_clear, and the count of 0 makes the function return
    // null.
    if (!step || KI_FAILED(concatenate(step, s.extra_transforms.items[i])) || !list_append(cache.composed, step)) {
      if (step) t.destroy(step);
      list_clear(cache.composed);
      break;
    }
  }
  t.destroy(inverse);
  if (!cache.composed.count) return nullptr;
  // The key is written only after a complete build, so a failed one is tried again on the next
  // call.
  cache.object = object;
  std::memcpy(cache.matrix, now, sizeof now);
  cache.generation = generation;
  // Records receive the address of the cache's list, not a copy of it. After a rebuild in this
  // context, an earlier record sees the new contents.
  return &cache.composed;
}

// A parameter of the current view as a pointer; null when it has none.
template <typename T>
const T *param(kv_view_call::ParamGet::Type get, KtNat32 kind, KtStatus &status) noexcept {
  KtData cell{};
  const KtStatus s = get(kind, &cell);
  // Statuses are or-ed together, so one failed read leaves its quantity at the default while the
  // others are still read, and the failure shows in the snapshot's result.
  status |= s;
  return KI_FAILED(s) ? nullptr : static_cast<const T *>(cell.value.ptr);
}

KtStatus snapshot(KtFacetView &r) noexcept {
  auto get = KvCallFetch<kv_view_call::Get>();
  auto evaluate = KvCallFetch<kv_view_call::Evaluate>();
  auto param_get = KvCallFetch<kv_view_call::ParamGet>();
  if (!get || !evaluate || !param_get) return KI_STATUS_NOT_SUPPORTED;
  KtStatus status = evaluate(get());
  const auto *eye = param<KtFloat>(param_get, kEye, status);
  const auto *direction = param<KtFloat>(param_get, kDirection, status);
  const auto *projection = param<KtEnum>(param_get, kProjection, status);
  const auto *angle = param<KtFloat>(param_get, kAngle, status);
  const auto *matrix = param<KtDouble>(param_get, kMatrix, status);
  const auto *p20 = param<KtFloat>(param_get, kNear, status);
  const auto *p21 = param<KtFloat>(param_get, kFar, status);
  const auto *size = param<KtNat32>(param_get, kResolution, status);
  if (eye) std::copy(eye, eye + 3, r.eye);
  if (direction) std::copy(direction, direction + 3, r.direction);
  r.perspective = projection && *projection == kv_view_call::kPerspective ? 1 : 0;
  r.angle = angle ? *angle : 0;
  // Flat index i goes to row i / 4, column i % 4, so 6 lands in [1][2] and 12 to 14 in row 3,
  // which KvFacetViewProjectPoint adds as the translation.
  if (matrix)
    for (int i = 0; i < 16; ++i) r.matrix[i / 4][i % 4] = matrix[i];
  r.parameter20 = p20 ? *p20 : 0;
  r.parameter21 = p21 ? *p21 : 0;
  r.x_size = size ? size[0] : 0;
  r.y_size = size ? size[1] : 0;
  return status;
}

}  // namespace

// The returned status is the snapshot's alone. A failed composition only leaves transforms null,
// and a missing bounds call is not reported either. The matrix and near limit must be filled in
// before the box is classified, because the classification projects with them.
KtStatus KvFacetViewInit(KtFacetView *r, KtTransform object, const KtFloat box[6]) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  *r = KtFacetView{};
  const KtStatus status = snapshot(*r);
  if (KiModuleIsInitialised(KI_MODULE_PROGRESSIVE, 0) == KI_STATUS_OK) {
    KtData factor{};
    // A factor of 0 would empty the screen: taken as 1.
    if (KiControlGet(KI_CONTROL_PROGRESSIVE_CURRENT_RATIO, &factor) == KI_STATUS_OK && factor.value.n32 > 1) {
      // A factor of 2 turns 800 by 600 into 1600 by 1200, so squared x and y offsets come out four
      // times as large against the same tolerance.
      r->x_size *= factor.value.n32;
      r->y_size *= factor.value.n32;
    }
  }
  // A missing angle was read as 0 and is raised to the minimum here.
  r->angle = std::max(r->angle, kMinAngle);
  if (r->perspective) r->angle = std::min(r->angle, kMaxPerspectiveAngle);
  // In perspective, a parameter20 of 0.005 gives 0.0005, and 5 gives 0.001. The huge negative
  // value for other views leaves the tests for zero and non-finite w to decide.
  r->near_limit = r->perspective ? std::min(0.001, 0.1 * r->parameter20) : -1e20;
  // -1 means not set, and it stays for a missing box or one outside. Offsets square the scale, so
  // depth then counts unscaled.
  r->depth_scale = -1.0;

  KtFacetContext *c = KvFacetGetContext();
  const KtFacetTransformList *extra =
      c && c->settings->extra_transforms.count ? &c->settings->extra_transforms : nullptr;
  // Without an object the shared list is used as it is. With one, each extra transform must first
  // undo the object's own, hence the composition.
  r->transforms = !object || !extra ? extra : composed_for(c, object);

  if (!box) {
    // Without a box the class is inside, so KvCheckViewOffset applies no far-off-screen weight.
    r->flags = KV_FA_VIEW_INSIDE;
    return status;
  }
  KtFloat mapped[6];
  // Starting from the plain box means that, if the bounds call is absent, the untransformed box is
  // classified instead of uninitialised values.
  std::copy(box, box + 6, mapped);
  if (object)
    if (auto bounds = KvCallFetch<kv_transform_call::Bounds>())
      bounds(mapped, box, object);
  const KtInt32 box_class = KvClassifyBound(r, mapped);
  r->flags |= KtNat32(box_class) & KV_FA_VIEW_CLASS;
  // The scale becomes the mean of the two sizes, 700 for 800 by 600.
  if (box_class != KtInt32(KV_FA_VIEW_OUTSIDE)) KvFacetViewSetDepthScale(r);
  return status;
}

// Tests the projected pair first, then the same two points through each extra transform. The first
// excess answers 1, so the edge must be fine enough for all of them. Without the double points
// only the first test is made.
KtInt32 KvFacetViewCheckViewOffset(const KtFacetView *view, const KtFloat a[4], const KtFloat b[4],
                                   const KtDouble point_a[3], const KtDouble point_b[3], KtDouble tolerance) noexcept {
  if (!view) return 0;
  if (KvCheckViewOffset(view, a, b, tolerance)) return 1;
  const KtFacetTransformList *list = view->transforms;
  if (!list || !list->count || !point_a || !point_b) return 0;
  auto map = KvCallFetch<kv_transform_call::DoublePoint>();
  if (!map) return 0;
  for (KtNat32 i = 0; i < list->count; ++i) {
    KtDouble ma[3], mb[3];
    KtFloat pa[4], pb[4];
    map(ma, point_a, list->items[i]);
    map(mb, point_b, list->items[i]);
    // A mapped point at or below the near limit refines, the same rule KvCheckViewOffset applies
    // to its own points.
    if (!KvFacetViewProjectPoint(view, ma, pa) || !KvFacetViewProjectPoint(view, mb, pb)) return 1;
    if (KvCheckViewOffset(view, pa, pb, tolerance)) return 1;
  }
  return 0;
}

KtInt32 KvClassifyScreenPoints(KtFacetView *view, KtNat32 count, const KtFloat points[][4]) noexcept {
  if (!view) return KtInt32(KV_FA_VIEW_OUTSIDE);
  auto classify = KvCallFetch<kv_view_call::ClassifyScreenPoints>();
  if (!classify) return KtInt32(KV_FA_VIEW_ACROSS);  // no view to clip by: measure everything
  switch (classify(count, points)) {
    case 0: return KtInt32(KV_FA_VIEW_OUTSIDE);
    case 2: return KtInt32(KV_FA_VIEW_INSIDE);
    default: break;
  }
  // Only a perspective view can answer partly, meaning that some point lies at or below the near
  // limit. The negated comparison below also catches a NaN w.
  if (!view->perspective || !count) return KtInt32(KV_FA_VIEW_ACROSS);
  for (KtNat32 i = 0; i < count; ++i)
    if (!(points[i][3] > view->near_limit)) return KtInt32(KV_FA_VIEW_PARTLY);
  return KtInt32(KV_FA_VIEW_ACROSS);
}

namespace {

// The box's eight corners projected, x varying slowest and z fastest.
void corners(const KtFacetView *view, const KtFloat box[6], KtFloat out[8][4]) noexcept {
  for (int i = 0; i < 8; ++i) {
    // The box holds a pair per axis: x at 0 and 1, y at 2 and 3, z at 4 and 5. Corner 5, binary
    // 101, takes box[1], box[2] and box[5].
    const KtDouble p[3] = {box[(i >> 2) & 1], box[2 + ((i >> 1) & 1)], box[4 + (i & 1)]};
    KvFacetViewProjectPoint(view, p, out[i]);
  }
}

}  // namespace

KtInt32 KvClassifyBound(KtFacetView *view, const KtFloat box[6]) noexcept {
  if (!view || !box) return KtInt32(KV_FA_VIEW_OUTSIDE);
  KtFloat p[8][4];
  corners(view, box, p);
  return KvClassifyScreenPoints(view, 8, p);
}

KtInt32 KvFacetViewClassifyBound(KtFacetView *view, const KtFloat box[6]) noexcept {
  return KvClassifyBound(view, box);
}

// The extents are written only for a box inside or across, and only when all four pointers and the
// image call are present. Otherwise they keep their old values, while the class is returned
// regardless.
KtInt32 KvProjectAndClassifyBound(KtFacetView *view, const KtFloat box[6], KtInt32 *x_min, KtInt32 *x_max,
                                  KtInt32 *y_min, KtInt32 *y_max) noexcept {
  if (!view || !box) return KtInt32(KV_FA_VIEW_OUTSIDE);
  KtFloat p[8][4];
  corners(view, box, p);
  const KtInt32 box_class = KvClassifyScreenPoints(view, 8, p);
  // A partly visible box has a corner with no place on the screen, so no pixel extent is taken
  // from it.
  if (box_class != KtInt32(KV_FA_VIEW_INSIDE) && box_class != KtInt32(KV_FA_VIEW_ACROSS)) return box_class;
  auto to_image = KvCallFetch<kv_view_call::ProjectScreenToImage>();
  if (!to_image || !x_min || !x_max || !y_min || !y_max) return box_class;
  // The first corner seeds all four extents, so their values on entry do not matter.
  for (int i = 0; i < 8; ++i) {
    KtInt32 pixel[2] = {0, 0};
    to_image(p[i], pixel);
    *x_min = i ? std::min(*x_min, pixel[0]) : pixel[0];
    *x_max = i ? std::max(*x_max, pixel[0]) : pixel[0];
    *y_min = i ? std::min(*y_min, pixel[1]) : pixel[1];
    *y_max = i ? std::max(*y_max, pixel[1]) : pixel[1];
  }
  return box_class;
}

// A transform is added to those already set, as a copy the list owns; null removes them all. The
// calling context's composition is dropped at once, and other contexts notice the new generation
// at their next composed_for. If adding fails, the bump has still happened and costs only a
// rebuild.
KtStatus KvFacetViewSetTransform(KtTransform transform) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->settings->utilities_up) return KI_STATUS_BAD_ARGUMENT;
  kv_fa_settings &s = *c->settings;
  forget(c->view);
  s.transforms_generation.fetch_add(1, std::memory_order_acq_rel);
  if (!transform) {
    list_clear(s.extra_transforms);
    return KI_STATUS_OK;
  }
  const Transforms t;
  KtTransform copy = t.copy ? t.copy(transform) : nullptr;
  if (!copy) return KI_STATUS_NO_MEMORY;
  if (!list_append(s.extra_transforms, copy)) {
    if (t.destroy) t.destroy(copy);
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

// Refused while the utilities are up, because the lists are overwritten here without being freed.
KtStatus KvInitialiseFacetUtilities() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || c->settings->utilities_up) return KI_STATUS_BAD_ARGUMENT;
  c->view = {};
  c->settings->extra_transforms = {};
  c->settings->utilities_up = true;
  return KI_STATUS_OK;
}

// Drops compositions only; the extra transforms stay set.
KtStatus KvPurgeFacetUtilities() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->settings->utilities_up) return KI_STATUS_BAD_ARGUMENT;
  forget(c->view);
  c->settings->transforms_generation.fetch_add(1, std::memory_order_acq_rel);  // copies rebuild theirs
  return KI_STATUS_OK;
}

KtStatus KvTerminateFacetUtilities() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->settings->utilities_up) return KI_STATUS_BAD_ARGUMENT;
  // This must come before the flag is cleared: KvFacetViewSetTransform refuses once utilities_up
  // is false, and the extra transforms would stay allocated.
  const KtStatus status = KvFacetViewSetTransform(nullptr);
  c->settings->utilities_up = false;
  return status;
}

// Unlike the purge, this does not ask for utilities_up, so a context can still give up its list
// after termination.
void kv_fa_view_cache_drop(KtFacetContext *c) noexcept {
  if (c) forget(c->view);
}
