/*
** The "scaled image" placement (ki/scaled_image_kit.h): the layout by
** aspect mode and rotation, and the frame of the current view. Pure but
** for the view's reads; outside rendering.
*/
#include <algorithm>
#include <cmath>
#include <utility>

#include "ki/scaled_image_kit.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

// Ids 14 and 16 each yield six floats, two vectors back to back, which the frame code splits at
// index 3.
constexpr KtNat32 kViewEye = 4, kViewEdges = 14, kViewCorner = 15, kViewAxes = 16, kViewPlaneNormal = 23;

// The pointer comes straight from the view's cell and is not copied here. Null means the read
// failed, and the caller then keeps its default.
const KtFloat *view_floats(KtNat32 kind) noexcept {
  KtData cell{};
  return KiViewParamGet(kind, &cell) == KI_STATUS_OK ? static_cast<const KtFloat *>(cell.value.ptr) : nullptr;
}

}  // namespace

KvScaledImageLayout kv_si_scaled_image_layout(double W, double H, double Wi, double Hi, KtNat32 mode,
                                              KtNat32 rotation, double x_offset, double y_offset) noexcept {
  // A quarter turn swaps the view's sides first, so each aspect test and size below is in the
  // turned frame.
  if (rotation == 90 || rotation == 270) std::swap(W, H);
  KvScaledImageLayout l{W, H, 1, 1, x_offset, y_offset, false};
  const double Av = W / H, Ai = Wi / Hi;  // compared strictly: equal aspects take the second branch
  // With a 200 by 100 view and a 100 by 100 image, wide gives Dw 200, Dh 200 and sy 0.5, so the
  // image overfills the height. Not wide gives Dw 100, Dh 100 and sx 2. Mode 2 passes the negated
  // test to get this inner fit.
  auto covering = [&](bool wide) {
    if (wide) l.Dw = W, l.Dh = Hi * (W / Wi), l.sx = 1, l.sy = H / l.Dh;
    else l.Dw = Wi * (H / Hi), l.Dh = H, l.sx = W / l.Dw, l.sy = 1;
  };
  // Works backwards from the offsets, so ox and oy must be set before the call: ox 0.25 gives sx
  // 0.5 / 0.25 = 2.
  auto centred_tail = [&] {
    l.sy = 0.5 / (0.5 - l.oy), l.sx = 0.5 / (0.5 - l.ox);
    l.Dw = l.sx * W, l.Dh = l.sy * H;
  };
  bool turn = false;
  switch (mode > 7 ? 0 : mode) {
    case 1: covering(Av > Ai); break;
    case 2:
      if (Av > Ai) l.ox = (W - H * Ai) * 0.5 / W, l.oy = 0;
      else l.ox = 0, l.oy = (H - W / Ai) * 0.5 / H;
      covering(!(Av > Ai));
      l.clip = turn = true;
      break;
    case 3: {
      // The smaller image side is the unit. A square image in a 200 by 100 view has dx = dy = 0,
      // hence ox = (2 - 1) / 4 = 0.25 and sx = 2.
      const double m = std::min(Wi, Hi), dx = (Wi - m) / m, dy = (Hi - m) / m;
      if (Av > 1) l.ox = ((Av - dx) - 1) / (2 * Av), l.oy = -0.5 * dy;
      else l.ox = -0.5 * dx, l.oy = ((1 / Av - dy) - 1) / (2 / Av);
      centred_tail();
      l.clip = turn = true;
      break;
    }
    case 4:
      if (Av > Ai) l.ox = 0, l.oy = (-0.5 / H) * ((W / Wi) * Hi - H);
      else l.ox = (-0.5 / W) * (Wi * (H / Hi) - W), l.oy = 0;
      centred_tail();
      l.clip = turn = true;
      break;
    case 5: l.sx = W / Wi, l.sy = H / Hi; break;
    case 6: covering(Av > Ai), l.clip = true; break;
    case 7: l.clip = true; break;
    default: break;
  }
  // Only modes 2 to 4 turn their offsets, which replaced the caller's; the other modes return the
  // caller's offsets unturned.
  if (turn) {
    const double ox = l.ox, oy = l.oy;
    if (rotation == 180) l.ox = -ox, l.oy = -oy;
    else if (rotation == 270) l.ox = oy, l.oy = -ox;
    else if (rotation == 90) l.ox = -oy, l.oy = ox;
  }
  return l;
}

KvScaledImageFrame kv_si_scaled_image_frame(KtNat32 rotation) noexcept {
  KvScaledImageFrame f{};
  KtNat32 w = 0, h = 0;
  KtDouble pixel_aspect = 1;
  KiViewGetResolution(nullptr, &w, &h, &pixel_aspect);
  // A zero size becomes 1, so an aspect taken from the frame has no zero divisor.
  f.W = w ? w : 1, f.H = h ? h : 1;
  double C[3] = {0, 0, 0}, X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, E1[3] = {0, 0, 0}, E2[3] = {0, 0, 0};
  if (const KtFloat *p = view_floats(kViewCorner)) for (int i = 0; i < 3; ++i) C[i] = p[i];
  if (const KtFloat *p = view_floats(kViewAxes)) for (int i = 0; i < 3; ++i) X[i] = p[i], Y[i] = p[3 + i];
  if (const KtFloat *p = view_floats(kViewEdges)) for (int i = 0; i < 3; ++i) E1[i] = p[i], E2[i] = p[3 + i];
  // Each rotation starts from another corner of the view: 180 starts at C + E1 + E2 and runs back
  // along both axes. Other values count as no rotation.
  for (int i = 0; i < 3; ++i) {
    double s, t, c;
    switch (rotation) {
      case 90: s = Y[i], t = X[i], c = C[i] + E1[i]; break;
      case 180: s = -X[i], t = Y[i], c = C[i] + E1[i] + E2[i]; break;
      case 270: s = -Y[i], t = -X[i], c = C[i] + E2[i]; break;
      default: s = X[i], t = -Y[i], c = C[i]; break;
    }
    f.dPds[i] = KtFloat(s), f.dPdt[i] = KtFloat(t), f.corner[i] = KtFloat(c);
  }
  f.normal[0] = f.normal[1] = 0, f.normal[2] = 1;
  if (const KtFloat *p = view_floats(kViewPlaneNormal)) for (int i = 0; i < 3; ++i) f.normal[i] = p[i];
  f.distance = 0;
  // Measured from the corner chosen above, so it changes with the rotation; it stays 0 without an
  // eye.
  if (const KtFloat *eye = view_floats(kViewEye)) {
    const KtFloat dx = f.corner[0] - eye[0], dy = f.corner[1] - eye[1], dz = f.corner[2] - eye[2];
    f.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return f;
}
