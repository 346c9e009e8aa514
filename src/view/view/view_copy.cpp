/*
** Copies of views, their size and their comparison item by item, for
** callers that keep a view between renders (the shading module's model
** state) and want to know later what changed. A copy shares the source's
** interface shader, which the view never owns. Compare reads the settings
** as stored: it does not evaluate either view. Per thread, no lock.
*/
#include <cstring>

#include "ki/status.h"
#include "ki/view.h"
#include "view/view/view_private.h"

namespace {

// Copying and comparing start from the same lookup, which turns a null handle into the context's
// current view and then into its settings record. Compare walks numbered items, where item i
// answers to bit i of the mask and of the result. This value is bit 31, outside the item bits, and
// is matched by equality: 0x80000001 is an ordinary mask that tests item 0.
constexpr KtNat32 kAll = 0x80000000u;
// Must stay in step with the switch in same_item, and below 31 so that no item bit meets kAll.
constexpr int kItems = 26;

// The context must not be null, since a null view reads c->current; callers check it first.
_view_config *resolve(_view_context *c, KtView view) noexcept {
  auto *v = static_cast<_view_config *>(view ? view : c->current);
  return v ? v->data : nullptr;
}

// Stricter than == for floats: 0.0 and -0.0 differ here, while two NaNs with the same bits match.
bool same_bytes(const void *a, const void *b, size_t n) noexcept { return std::memcmp(a, b, n) == 0; }

// Numbers compare by value (a NaN differs from itself), vectors bytewise.
bool same_floats(const KtFloat *a, const KtFloat *b, int n) noexcept {
  for (int i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Reads the single-precision vectors, so a difference between the doubles that rounding removes
// does not count.
bool same_item(int item, const _view_config *a, const _view_config *b) noexcept {
  const _view_matrices &ma = *a->matrices, &mb = *b->matrices;
  const KtFloat *fa = a->float_vectors->v, *fb = b->float_vectors->v;
  // The index must be the first of three consecutive floats.
  auto vec = [&](int at) { return same_bytes(fa + at, fb + at, 3 * sizeof(KtFloat)); };
  auto num = [&](int at) { return same_floats(fa + at, fb + at, 1); };
  switch (item) {
    case 0: return same_bytes(ma.image_window, mb.image_window, sizeof ma.image_window) &&
                   same_bytes(ma.depth_range, mb.depth_range, sizeof ma.depth_range);
    case 1: return num(KV_SV_ASPECT);
    case 2: return vec(KV_SV_EYE);
    case 3: return same_bytes(&ma.world_to_screen, &mb.world_to_screen, sizeof ma.world_to_screen) &&
                   same_bytes(&ma.screen_to_world, &mb.screen_to_world, sizeof ma.screen_to_world);
    case 4: return ma.pixel_window[0] == mb.pixel_window[0];
    case 5: return ma.projection == mb.projection;
    case 6: return ma.x_resolution == mb.x_resolution;
    case 7: return vec(KV_SV_X_EDGE);
    case 8: return vec(KV_SV_WINDOW_ORIGIN);
    case 9: return vec(KV_SV_SCREEN_X);
    case 10: return vec(KV_SV_TARGET);
    case 11: return vec(KV_SV_UP);
    case 12: return vec(KV_SV_DIRECTION);
    case 13: return num(KV_SV_NEAR);
    case 14: return num(KV_SV_FAR);
    // Each evaluation that does work takes a fresh serial, so two views evaluated separately in
    // one context differ here even with identical settings.
    case 15: return a->serial == b->serial;
    case 16: return vec(KV_SV_VPN);
    case 17: return num(KV_SV_FOV);
    case 18: return num(KV_SV_PIXEL_ANGLE);
    case 19: return num(KV_SV_PIXEL_TANGENT);
    case 20: return ma.shutter_interval == mb.shutter_interval;
    case 21:
    case 22: return same_bytes(&ma.world_to_screen, &mb.world_to_screen, sizeof ma.world_to_screen);  // 22 stands for the inverse
    case 23: return num(KV_SV_SCREEN_SIZE);
    case 24: return num(KV_SV_PLANE_DISTANCE);
    // The limits count even when sub_image_set is off in both views.
    case 25: return a->sub_image_set == b->sub_image_set && a->x_resolution == b->x_resolution &&
                    a->y_resolution == b->y_resolution && a->sub_x_min == b->sub_x_min &&
                    a->sub_x_max == b->sub_x_max && a->sub_y_min == b->sub_y_min && a->sub_y_max == b->sub_y_max &&
                    a->pixel_aspect == b->pixel_aspect;
  }
  // An item number without a case counts as equal.
  return true;
}

}  // namespace

extern "C" KtView KiViewCopy(KtView view) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return nullptr;
  _view_config *source = resolve(c, view);
  if (!source) {
    kv_vc_view_diag(KV_VC_MSG_NO_SETTINGS, static_cast<_view_config *>(view ? view : c->current));
    return nullptr;
  }
  auto *copy = static_cast<_view_config *>(KiViewCreate());
  if (!copy) return nullptr;
  kv_vc_copy_view_config(c, copy, source);
  // Link and current mark are cleared after the copy, so that neither can carry over from the
  // source.
  copy->next = nullptr;
  copy->flags &= ~KV_VC_FLAG_CURRENT;
  return copy;
}

extern "C" KtInt32 KiViewSize(void) noexcept {
  // Adds the three records a view points to; the evaluation record and the interface shader are
  // not counted.
  constexpr size_t bytes = sizeof(_view_config) + sizeof(_view_matrices) + sizeof(_view_float_screen_vectors) +
                           sizeof(_view_screen_vectors);
  // Keeps the narrowing cast below from overflowing.
  static_assert(bytes <= 0x7FFFFFFF);
  return static_cast<KtInt32>(bytes);
}

extern "C" KtStatus KiViewCompare(KtView a, KtView b, KtNat32 mask, KtNat32 *differences) noexcept {
  _view_context *c = kv_vc_context();
  // On an error return *differences is left unwritten.
  if (!c || !differences) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const _view_config *x = resolve(c, a), *y = resolve(c, b);
  if (!x || !y) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 result = 0;
  for (int i = 0; i < kItems; ++i) {
    // Mask 0x5 tests items 0 and 2; if just item 2 differs, the result is 0x4. Bits 26 to 30
    // select nothing.
    if (mask != kAll && !(mask & (1u << i))) continue;
    if (same_item(i, x, y)) continue;
    // In this mode the first difference settles the answer, and 0 means that no item differed.
    if (mask == kAll) {
      *differences = kAll;
      return KI_STATUS_OK;
    }
    result |= 1u << i;
  }
  *differences = result;
  return KI_STATUS_OK;
}
