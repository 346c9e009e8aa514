// C++ only.
/*
** The placement every "scaled image" shares, the ray tracer's background
** and foreground and the real-time background alike: the layout of an
** image of Wi x Hi texels over a view of W x H pixels by aspect mode and
** quarter-turn rotation (the footprint Dw x Dh, the scales from the view's
** 0-to-1 coordinates to s and t, the offsets, whether the image clips),
** the frame a render reads from the current view (the derivative vectors,
** the shading corner turned with the rotation, its normal and distance)
** and the per-sample map from a shifted view position to (s, t).
**
** The layout knows the eight aspect modes of the background; a shader
** whose table differs maps its mode onto these first (the foreground's 4
** stretches, the real-time background's modes above 5 stretch unshifted).
** Layout and map are pure; the frame reads the current view. All three
** for the shader libraries and the real-time renderer: the layout and
** frame outside rendering (prerender, a frame's set-up), the map on any
** render thread.
*/
#ifndef KI_SCALED_IMAGE_KIT_H
#define KI_SCALED_IMAGE_KIT_H

#include "ki/api.h"
#include "ki/types.h"

// Where the image lies over the view, in the view's 0-to-1 coordinates.
struct KvScaledImageLayout {
  double Dw, Dh;  // the image's footprint in pixels ("ds", "dt")
  double sx, sy;  // view coordinate -> s, t
  double ox, oy;  // subtracted from the view coordinates before the scales
  bool clip;      // outside 0..1 in s or t shows no image
};

// The layout for aspect `mode` (above 7 acts as 0) and `rotation` (90 and
// 270 swap W and H first; modes 2-4 turn their centring offsets with it;
// the offsets given, used by every other mode, are never turned). A size
// of 0 must have been made 1 by the caller.
KI_API KvScaledImageLayout kv_si_scaled_image_layout(double W, double H, double Wi, double Hi, KtNat32 mode,
                                                     KtNat32 rotation, double x_offset, double y_offset) noexcept;

// What a render of the current view gives the samples of a scaled image.
struct KvScaledImageFrame {
  double W = 1, H = 1;  // the view's resolution in pixels (0 counts as 1), as the view has it
  KtFloat dPds[3], dPdt[3];
  KtFloat corner[3];  // the view's image corner, moved with the rotation
  KtFloat normal[3];  // the image-plane normal
  KtFloat distance;   // from the eye to `corner`
};

// The frame of the current view for `rotation` (any value but 90, 180 and
// 270 acts as 0); quantities the view cannot give keep neutral values.
KI_API KvScaledImageFrame kv_si_scaled_image_frame(KtNat32 rotation) noexcept;

// (s, t) of the shifted view position (x, y) under `rotation`.
inline void kv_si_scaled_image_map(KtNat32 rotation, KtFloat x, KtFloat y, KtFloat sx, KtFloat sy, KtFloat &s,
                                   KtFloat &t) noexcept {
  switch (rotation) {
    case 90: s = y * sx, t = (1 - x) * sy; break;
    case 180: s = (1 - x) * sx, t = (1 - y) * sy; break;
    case 270: s = (1 - y) * sx, t = x * sy; break;
    default: s = x * sx, t = y * sy; break;
  }
}

#endif
