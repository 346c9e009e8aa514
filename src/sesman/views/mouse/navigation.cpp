/*
** The navigation actions of the mouse table: orbit, track, zoom, pan,
** move, track in, roll, viewport, sub image, walk, view-up track and
** window. Each turns the pointer's movement (fractions of the image times
** the record's speed) into one call of the views module on the session
** view's current view, or narrows what the view shows.
**
** Continuous actions ignore starting steps; rectangle actions act on a
** click, a double click or the end of a drag.
**
** Runs inside an event of the mouse module (mouse/events.cpp).
*/
#include <cmath>
#include <cstdlib>

#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/view.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kSubImage = 0x20u;          // view_int_flags: render the sub-image only
constexpr KtNat32 kTrackPick = 0x30006u;      // the nearest hit, no selection edit
constexpr KtInt32 kSmallDrag = 9;             // pixels: a smaller rectangle is the whole image
// Keeps the factor of sn_mouse_move between 0.2 and 1.8, so one long step can't bring it to zero
// or below.
constexpr KtDouble kMoveCap = 0.8;
// Parameter numbers for KiViewGetParameter. kSpans is read as six values, the others as one each.
enum : KtNat32 { kProjection = 11, kSpans = 14, kNear = 20, kFar = 21, kImagePlane = 34 };
constexpr KtEnum kParallel = 1, kPerspective = 2;

bool starting(KtNat32 flags) noexcept { return flags & KV_SN_MOUSE_BEGIN; }
bool rectangle_step(KtNat32 flags) noexcept {
  return flags & (KV_SN_MOUSE_CLICK | KV_SN_MOUSE_DOUBLE_CLICK | KV_SN_MOUSE_END);
}

// n values of an evaluated view quantity, whatever its cell's width.
KtStatus param(KtView view, KtNat32 kind, KtDouble *out, int n = 1) noexcept {
  // The cell receives a pointer to the values rather than the values themselves, so the null check
  // below must come before any read.
  KtData cell{};
  KtStatus s = KiViewEvaluate(view);
  if (KI_FAILED(s) || KI_FAILED(s = KiViewGetParameter(view, kind, &cell))) return s;
  if (!cell.value.ptr) return KI_STATUS_BAD_ARGUMENT;
  // The switch is the whole loop body, so each break leaves the switch and the loop goes on to the
  // next value.
  for (int i = 0; i < n; ++i) switch (cell.type) {
      case KI_TYPE_FLOAT_PTR: out[i] = static_cast<const KtFloat *>(cell.value.ptr)[i]; break;
      case KI_TYPE_DOUBLE_PTR: out[i] = static_cast<const KtDouble *>(cell.value.ptr)[i]; break;
      default: out[i] = static_cast<const KtInt32 *>(cell.value.ptr)[i]; break;  // naturals and enumerations
    }
  return KI_STATUS_OK;
}

// A failed read gives 0, which equals neither kParallel nor kPerspective. Callers then take their
// other branch: track_motion leaves the spans unscaled, track in doesn't zoom, and window passes
// 3.
KtEnum projection_of(KtView view) noexcept {
  KtDouble p = 0;
  return param(view, kProjection, &p) == KI_STATUS_OK ? KtEnum(p) : 0;
}

// The fractions of the image moved: (dx·sx, dy·sy).
struct Step {
  KtDouble x, y;
};
Step step_of(const KtMouseRecord *m, KtInt32 dx, KtInt32 dy) noexcept {
  return {dx * m->pixel_scales[0], dy * m->pixel_scales[1]};
}
KtDouble length(KtDouble u, KtDouble v) noexcept { return KiSqrtFast(u * u + v * v); }

// Orbit and pan share their angles; the option reverses both.
KtStatus turn(KtStatus (*op)(KtView, KtDouble, KtDouble) noexcept, KtNat32 reverse, KtNat32 flags, KtInt32 dx,
              KtInt32 dy) noexcept {
  KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (starting(flags)) return KI_STATUS_OK;
  const Step s = step_of(m, dx, dy);
  const KtDouble sign = m->options & reverse ? -1.0 : 1.0;
  // A step of one whole image width turns by 180 degrees and one of a whole height by 90. For
  // example, a step of (0.25, 0.5) gives 45 and -45 degrees, or -45 and 45 with the option set.
  return op(m->view, sign * s.x * 180.0, -sign * s.y * 90.0);
}

// The distance for a movement (p, q): half the depth of the model bounds per image.
KtStatus in_distance(const KtMouseRecord *m, KtDouble p, KtDouble q, KtDouble *out) noexcept {
  // The depth comes from clipping distances computed for the model bounds, not from the view's own
  // near and far parameters.
  KtDouble near = 0, far = 0;
  const KtStatus s =
      KiViewGetBoundsClipping(m->view, reinterpret_cast<const KtBounds *>(m->view_data->bounds), &near, &far);
  if (KI_FAILED(s)) return s;
  *out = (far - near) / 2.0 * std::sqrt(p * p + q * q);
  // Only the vertical part decides the sign, and a purely horizontal movement gives a positive
  // distance. With near 10, far 30 and a movement of (0.3, 0.4), the distance is 10 * 0.5 = 5,
  // negated to -5.
  if (q > 0) *out = -*out;
  return KI_STATUS_OK;
}

KtStatus track_motion(KtStatus (*op)(KtView, KtDouble, KtDouble, KtDouble) noexcept, const KtMouseRecord *m,
                      KtInt32 dx, KtInt32 dy) noexcept {
  KtDouble spans[6]{};
  KtStatus s = param(m->view, kSpans, spans, 6);
  if (KI_FAILED(s)) return s;
  // The six spans are two three-vectors. The length of the first scales horizontal movement, that
  // of the second vertical movement.
  KtDouble a = std::sqrt(spans[0] * spans[0] + spans[1] * spans[1] + spans[2] * spans[2]);
  KtDouble b = std::sqrt(spans[3] * spans[3] + spans[4] * spans[4] + spans[5] * spans[5]);
  if (projection_of(m->view) == kPerspective) {
    KtDouble near = 0, far = 0, plane = 0;
    if (KI_FAILED(s = param(m->view, kNear, &near)) || KI_FAILED(s = param(m->view, kFar, &far)) ||
        KI_FAILED(s = param(m->view, kImagePlane, &plane)))
      return s;
    if (plane == 0.0) return KI_STATUS_BAD_ARGUMENT;
    // In perspective the spans grow with distance, so they are scaled from the image plane to the
    // middle of the depth range. Near 10, far 30 and plane 5 give 20 / 5 = 4.
    const KtDouble k = (near + (far - near) / 2.0) / plane;
    a *= k;
    b *= k;
  }
  const Step st = step_of(m, dx, dy);
  // Without the option the sign is -1, so the call gets (x * a, -y * b). The option flips both.
  const KtDouble sign = m->options & KV_SN_MOUSE_REVERSE_TRACK ? 1.0 : -1.0;
  return op(m->view, -st.x * sign * a, st.y * sign * b, 0.0);
}

KtStatus track_common(KtStatus (*op)(KtView, KtDouble, KtDouble, KtDouble) noexcept, KtNat32 flags, KtInt32 a,
                      KtInt32 b) noexcept {
  KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  // Tested before the starting check, so a click is handled whatever other flags come with it. A
  // pick that finds nothing leaves the view alone and still counts as success.
  if (flags & (KV_SN_MOUSE_CLICK | KV_SN_MOUSE_DOUBLE_CLICK)) {
    KtDouble hit[3];
    return kv_sn_mouse_pick_point(m, kTrackPick, hit) == KI_STATUS_OK ? sn_mouse_track_to_point(m->view, hit)
                                                                      : KI_STATUS_OK;
  }
  if (starting(flags)) return KI_STATUS_OK;
  return track_motion(op, m, a, b);
}

KtStatus zoom_by(const KtMouseRecord *m, KtInt32 dx, KtInt32 dy) noexcept {
  const Step s = step_of(m, dx, dy);
  // The vertical part chooses between zooming in and out, while both parts together set the
  // amount.
  const KtDouble d = m->options & KV_SN_MOUSE_REVERSE_ZOOM ? s.y : -s.y;
  const KtDouble len = length(-s.x, s.y);
  // A step of (0.3, -0.4) has length 0.5 and gives 1.5, while (0.3, 0.4) gives 0.5. A purely
  // horizontal step takes the 1 + len branch. The reverse option swaps the two vertical cases.
  return KiViewZoom(m->view, d >= 0 ? 1.0 + len : 1.0 - len);
}

}  // namespace

KtStatus sn_mouse_orbit(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  return turn(KiViewOrbit, KV_SN_MOUSE_REVERSE_ORBIT, flags, a, b);
}

KtStatus sn_mouse_pan(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  return turn(KiViewPan, KV_SN_MOUSE_REVERSE_PAN, flags, a, b);
}

KtStatus sn_mouse_zoom(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  const KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  return starting(flags) ? KI_STATUS_OK : zoom_by(m, a, b);
}

KtStatus sn_mouse_move(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  const KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (starting(flags)) return KI_STATUS_OK;
  const Step s = step_of(m, a, b);
  const KtDouble d = m->options & KV_SN_MOUSE_REVERSE_MOVE ? s.y : -s.y;
  const KtDouble len = std::fmin(length(-s.x, s.y), kMoveCap);
  // The direction is the opposite of zoom_by: a step of (0.3, -0.4) gives 0.5 here. A horizontal
  // step still gives 1 + len.
  return KiViewMove(m->view, d > 0 ? 1.0 - len : 1.0 + len);
}

KtStatus sn_mouse_roll(KtEntity, KtNat32 flags, KtInt32 dx, KtInt32 dy) noexcept {
  const KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (starting(flags)) return KI_STATUS_OK;
  const KtDouble w = m->view_data->effective_width, h = m->view_data->effective_height;
  // The pointer's position before this step, since the record already holds the new one.
  const KtDouble px = m->current[0] - dx, py = m->current[1] - dy;
  // The cross product of the movement with the vector from the old position to the image centre.
  // Its sign tells which way round the centre the pointer went. In a 200 by 200 image, going from
  // (150, 100) by (0, 10) gives -10 * (100 - 150) = 500.
  const KtDouble c = dx * (h / 2 - py) - dy * (w / 2 - px);
  const Step s = step_of(m, dx, dy);
  const KtDouble len = length(-s.x, s.y);
  const KtDouble sign = m->options & KV_SN_MOUSE_REVERSE_ROLL ? 1.0 : -1.0;
  // The cross product supplies just the direction. The angle comes from the length of the step,
  // however far from the centre it was made, so a length of 0.05 is 9 degrees.
  return KiViewRoll(m->view, (c < 0 ? len : -len) * sign * 180.0);
}

KtStatus sn_mouse_track(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  return track_common(KiViewTrack, flags, a, b);
}

KtStatus sn_mouse_up_track(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  return track_common(KiViewUpTrack, flags, a, b);
}

KtStatus sn_mouse_track_in(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  const KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (starting(flags)) return KI_STATUS_OK;
  const Step s = step_of(m, a, b);
  KtDouble forward = 0;
  KtStatus st = in_distance(m, -s.x, s.y, &forward);
  if (KI_FAILED(st) || KI_FAILED(st = KiViewTrack(m->view, 0, 0, forward))) return st;
  // In a parallel projection, moving along the line of sight doesn't change the size of the
  // picture, so the option adds a zoom by the same movement. A failed track has returned before
  // this.
  if ((m->options & KV_SN_MOUSE_TRACK_ZOOMS) && projection_of(m->view) == kParallel) st = zoom_by(m, a, b);
  return st;
}

KtStatus sn_mouse_walk(KtEntity, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept {
  const KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (starting(flags)) return KI_STATUS_OK;
  const Step s = step_of(m, a, b);
  KtDouble distance = 0;
  // Vertical movement alone sets the distance, and horizontal movement alone sets the turn. The
  // turn obeys the same reverse option as pan.
  const KtStatus st = in_distance(m, 0, s.y, &distance);
  if (KI_FAILED(st)) return st;
  const KtDouble sign = m->options & KV_SN_MOUSE_REVERSE_PAN ? -1.0 : 1.0;
  return KiViewWalk(m->view, distance, sign * s.x * 180.0);
}

// Fills r in the order x low, x high, y low, y high, in pixels. Nothing is clamped to the image,
// so the rectangle may reach outside it.
void sn_mouse_drag_rectangle(const KtMouseRecord *m, bool zoom_out, KtInt32 r[4]) noexcept {
  const KtInt32 dx = m->displacement[0], dy = m->displacement[1];
  const KtInt32 w = KtInt32(m->view_data->effective_width), h = KtInt32(m->view_data->effective_height);
  KtDouble cx, cy, hw, hh;
  if (m->options & KV_SN_MOUSE_CENTRED) {
    cx = m->press[0], cy = m->press[1];
    // Here the drag runs from the centre to a corner, so it is doubled before the comparison: 5
    // pixels count as 10 and pass. If either side is too small, both fall back to the image size.
    const bool big = 2 * std::abs(dx) > kSmallDrag && 2 * std::abs(dy) > kSmallDrag;
    hw = big ? std::abs(dx) : w / 2;
    hh = big ? std::abs(dy) : h / 2;
  } else {
    cx = m->press[0] + dx / 2, cy = m->press[1] + dy / 2;  // integer halves towards zero
    if (std::abs(dx) > kSmallDrag && std::abs(dy) > kSmallDrag) {
      if (zoom_out && dx < 0) {
        // A leftward drag yields a rectangle of the image's shape but larger than it. In an 800 by
        // 600 image, a drag of (-300, 400) has length 500 against a diagonal of 1000, so k is 0.75
        // and the rectangle is 1200 by 900.
        const KtDouble k = (std::sqrt(KtDouble(dx) * dx + KtDouble(dy) * dy) / std::sqrt(KtDouble(w) * w + KtDouble(h) * h) + 1) * 0.5;
        hw = w * k, hh = h * k;
      } else {
        hw = std::abs(dx) / 2, hh = std::abs(dy) / 2;
      }
    } else {
      // The rectangle has the size of the image but is centred on the drag, so a click without
      // movement centres it on the pressed point.
      hw = w / 2, hh = h / 2;
    }
  }
  r[0] = KtInt32(cx - hw), r[1] = KtInt32(cx + hw), r[2] = KtInt32(cy - hh), r[3] = KtInt32(cy + hh);
}

KtStatus sn_mouse_viewport(KtEntity, KtNat32 flags, KtInt32, KtInt32) noexcept {
  const KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (!rectangle_step(flags)) return KI_STATUS_OK;
  KtInt32 r[4];
  sn_mouse_drag_rectangle(m, true, r);
  return KiViewSetViewport(m->view, r, KI_VIEW_VIEWPORT_FREEZE);
}

KtStatus sn_mouse_window(KtEntity, KtNat32 flags, KtInt32, KtInt32) noexcept {
  KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (!rectangle_step(flags)) return KI_STATUS_OK;
  KtInt32 r[4];
  sn_mouse_drag_rectangle(m, true, r);
  // The current position becomes the rectangle's centre before the pick, which is handed the
  // record and no coordinates. The record keeps this position afterwards.
  m->current[0] = (r[0] + r[1]) / 2;
  m->current[1] = (r[2] + r[3]) / 2;
  KtDouble hit[3];
  const bool picked = kv_sn_mouse_pick_point(m, kTrackPick, hit) == KI_STATUS_OK;
  // A missed pick isn't an error: the window is then set with a null point.
  return KiViewSetWindow(m->view, r, projection_of(m->view) == kPerspective ? 0u : 3u, picked ? hit : nullptr);
}

KtStatus sn_mouse_sub_image(KtEntity, KtNat32 flags, KtInt32, KtInt32) noexcept {
  const KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  KtSessionViewData *v = m->view_data;
  // A click ends sub-image rendering. The stored rectangle stays as it is, since only the flag is
  // cleared.
  if (flags & (KV_SN_MOUSE_CLICK | KV_SN_MOUSE_DOUBLE_CLICK)) {
    v->view_int_flags &= ~kSubImage;
    return KI_STATUS_OK;
  }
  if (!(flags & KV_SN_MOUSE_END)) return KI_STATUS_OK;
  const KtInt32 dx = m->displacement[0], dy = m->displacement[1];
  KtInt32 width = std::abs(dx), height = std::abs(dy), ox = m->press[0], oy = m->press[1];
  if (m->options & KV_SN_MOUSE_CENTRED) {
    ox -= width, oy -= height;
    width *= 2, height *= 2;
  }
  if (width <= kSmallDrag || height <= kSmallDrag) {
    v->view_int_flags &= ~kSubImage;
    return KI_STATUS_OK;
  }
  const KtInt32 x0 = ox > 0 ? ox : 0, y0 = oy > 0 ? oy : 0;
  // Puts each pair in ascending order whichever way the drag went. Without the centring option, a
  // press at x 100 and a dx of -30 give 70 and 100.
  const KtInt32 xs[2] = {dx > 0 ? x0 : x0 + dx, dx > 0 ? x0 + dx : x0};
  const KtInt32 ys[2] = {dy > 0 ? y0 : y0 + dy, dy > 0 ? y0 + dy : y0};
  // A rectangle reaching left of or above the image starts at its edge.
  v->sub_image[0] = KtNat32(xs[0] > 0 ? xs[0] : 0), v->sub_image[1] = KtNat32(xs[1] > 0 ? xs[1] : 0);
  // The clamp must come before the cast, because a negative value would wrap to a huge unsigned
  // one.
  v->sub_image[2] = KtNat32(ys[0] > 0 ? ys[0] : 0), v->sub_image[3] = KtNat32(ys[1] > 0 ? ys[1] : 0);
  v->view_int_flags |= kSubImage;
  return KI_STATUS_OK;
}

// Makes p the new target while keeping the viewing direction and the eye's distance along n. Up
// vector, projection, size, n and right are written back as read.
KtStatus sn_mouse_track_to_point(KtView view, const KtDouble p[3]) noexcept {
  KtDouble from[3], to[3], up[3], n[3], right[3], size = 0;
  KtEnum projection = 0;
  KtStatus s = KiViewGetGeneral(view, from, to, up, &projection, &size, n, right);
  if (KI_FAILED(s)) return s;
  const KtDouble d[3] = {from[0] - to[0], from[1] - to[1], from[2] - to[2]};
  const KtDouble dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  // The line of sight is then parallel to the plane with normal n, and the division below would
  // have no usable result.
  if (std::fabs(dn) < 1e-12) return KI_STATUS_BAD_ARGUMENT;
  // Chosen so that the new eye lies in the plane through the old eye with normal n. With the eye
  // at (0, 0, 10), target at the origin, n (0, 0, 1) and p (3, 0, 2), t is 8 / 10 = 0.8 and the
  // new eye is (3, 0, 10).
  const KtDouble t = ((from[0] - p[0]) * n[0] + (from[1] - p[1]) * n[1] + (from[2] - p[2]) * n[2]) / dn;
  KtDouble nf[3];
  for (int i = 0; i < 3; ++i) nf[i] = p[i] + t * d[i];
  return KiViewSetGeneral(view, nf, p, up, projection, size, n, right);
}
