/*
** Which part of the image a box can cover: its 8 corners projected through
** the current view, counted against the sub-image's sides and the depth
** range, and their pixel rectangle, clamped to the pixel window or given
** raw with a mask of the planes crossed. The box is outside when every
** corner lies beyond one and the same plane.
**
** Corners run x outermost, then y, then z. Nothing is set up or released;
** the current view of the calling thread is read, with no lock.
*/
#include <algorithm>
#include <cmath>

#include "ki/status.h"
#include "view/view/view_private.h"

namespace {

enum Plane { kLeft, kRight, kTop, kBottom, kNear, kFar, kPlanes };

struct Coverage {
  KtInt32 count[kPlanes] = {};
  KtInt32 clipped = 0;
  bool behind = false;
  KtInt32 rect[4] = {};
  bool any(KtInt32 n) const { return std::any_of(count, count + kPlanes, [n](KtInt32 c) { return c == n; }); }
};

// A pixel coordinate, held to 32 bits: a corner far off the image (or a
// degenerate projection) must not reach an undefined conversion.
KtInt32 to_pixel(float v) noexcept {
  if (!(v > -2147483648.0f)) return v > 0 ? 2147483647 : -2147483647 - 1;  // NaN and below the range
  return v < 2147483648.0f ? static_cast<KtInt32>(v) : 2147483647;
}

// Whether the box is finite: one that is not is refused, never converted.
bool finite_box(const KtBounds &box) noexcept {
  return std::all_of(box.v, box.v + 6, [](KtFloat f) { return std::isfinite(f); });
}

// clamp_sides: a corner beyond a side takes the pixel window's edge. The
// working record's matrices block stays put while its contents are refreshed.
Coverage cover(const KtBounds &box, bool clamp_sides, const _view_matrices *m) noexcept {
  Coverage c;
  bool first = true;
  for (int i = 0; i < 8; ++i) {
    const KtPoint p = {box.v[(i >> 2) & 1], box.v[2 + ((i >> 1) & 1)], box.v[4 + (i & 1)]};
    KtHPoint s;
    KiViewProjectWorldToScreen(p, s);  // evaluates the current view
    if (s[3] <= 0) {
      ++c.count[kNear], ++c.clipped;
      c.behind = true;
      continue;
    }
    const float x = s[0] / s[3], y = s[1] / s[3], z = s[2] / s[3];
    const float *w = m->image_window, *depth = m->depth_range;
    const bool left = x < w[0], right = !left && x > w[1], top = y < w[2], bottom = !top && y > w[3];
    c.count[kLeft] += left, c.count[kRight] += right, c.count[kTop] += top, c.count[kBottom] += bottom;
    if (z < depth[0]) ++c.count[kNear], ++c.clipped;
    else if (z > depth[1]) ++c.count[kFar], ++c.clipped;
    else if (left || right || top || bottom) ++c.clipped;
    const KtNat32 *pw = m->pixel_window;
    KtInt32 px = to_pixel(x * m->x_resolution), py = to_pixel(y * m->y_resolution);
    if (clamp_sides) {
      if (left) px = static_cast<KtInt32>(pw[0]);
      else if (right) px = static_cast<KtInt32>(pw[1]);
      if (top) py = static_cast<KtInt32>(pw[2]);
      else if (bottom) py = static_cast<KtInt32>(pw[3]);
    }
    if (first) {
      c.rect[0] = c.rect[1] = px, c.rect[2] = c.rect[3] = py;
      first = false;
    } else {
      c.rect[0] = std::min(c.rect[0], px), c.rect[1] = std::max(c.rect[1], px);
      c.rect[2] = std::min(c.rect[2], py), c.rect[3] = std::max(c.rect[3], py);
    }
  }
  return c;
}

void whole_window(KtInt32 rect[4], const _view_matrices *m) noexcept {
  for (int i = 0; i < 4; ++i) rect[i] = static_cast<KtInt32>(m->pixel_window[i]);
}

// [lo, hi] into [a, b]; a range wholly beyond one end collapses onto it.
void clamp_range(KtInt32 &lo, KtInt32 &hi, KtInt32 a, KtInt32 b) noexcept {
  if (lo > b) lo = hi = b;
  else if (hi < a) lo = hi = a;
  else lo = std::max(lo, a), hi = std::min(hi, b);
}

const _view_matrices *current_matrices() noexcept {
  _view_context *c = kv_vc_context();
  return c ? c->working.matrices : nullptr;
}

}  // namespace

extern "C" KtInt32 KiViewProjectBoundsToImage(const KtBounds *box, KtInt32 rectangle[4]) noexcept {
  const _view_matrices *m = current_matrices();
  if (!box || !rectangle || !m || !finite_box(*box)) return 0;
  const Coverage c = cover(*box, true, m);
  std::copy(c.rect, c.rect + 4, rectangle);
  if (c.clipped == 8) {
    if (c.any(8)) return 0;
    whole_window(rectangle, m);
    return 1;
  }
  if (c.clipped == 0) return 2;
  if (c.count[kNear]) whole_window(rectangle, m);
  return 1;
}

extern "C" KtInt32 KvViewProjectBoundsToImage(const KtBounds *box, KtInt32 rectangle[4], KtNat32 *mask) noexcept {
  const _view_matrices *m = current_matrices();
  if (!box || !rectangle || !m || !finite_box(*box)) return 0;
  const Coverage c = cover(*box, false, m);
  std::copy(c.rect, c.rect + 4, rectangle);
  KtInt32 result = 1;
  if (c.clipped == 8 && c.any(8)) result = 0;
  else if (c.clipped == 0) result = 2;
  else if (c.behind) whole_window(rectangle, m);
  if (mask) {
    *mask = c.behind ? 0x100u : 0u;
    for (int i = 0; i < kPlanes; ++i)
      if (c.count[i]) *mask |= 1u << i;
    return result;
  }
  const KtNat32 *pw = m->pixel_window;
  clamp_range(rectangle[0], rectangle[1], static_cast<KtInt32>(pw[0]), static_cast<KtInt32>(pw[1]));
  clamp_range(rectangle[2], rectangle[3], static_cast<KtInt32>(pw[2]), static_cast<KtInt32>(pw[3]));
  return result;
}
