/*
** Hue-based forms of linear RGB: HSV and HLS (hue in degrees, -1 where
** grey has none) and the saturation adjustment built on HLS. Pure
** functions; any thread.
*/
#include <algorithm>
#include <cmath>

#include "imaging/colour/colour_private.h"
#include "ki/colour.h"
#include "ki/status.h"

namespace {

// The hue of a non-grey colour with largest component mx and spread d.
KtFloat hue_of(const KtFloat rgb[3], KtFloat mx, KtFloat d) noexcept {
  KtFloat h;
  // The equality tests are exact because mx is a copy of one component. On a tie red wins over
  // green, and green over blue.
  if (rgb[0] == mx) h = (rgb[1] - rgb[2]) / d;
  else if (rgb[1] == mx) h = 2 + (rgb[2] - rgb[0]) / d;
  else h = 4 + (rgb[0] - rgb[1]) / d;
  h *= 60;
  // Only the red branch can go negative: (1, 0, 0.5) gives -0.5, so -30, which becomes 330.
  return h < 0 ? h + 360 : h;
}

KtFloat hls_value(KtFloat m1, KtFloat m2, KtFloat h) noexcept {
  // One wrap is enough for a hue in 0-360, since the caller shifts it by at most 120.
  if (h > 360) h -= 360;
  else if (h < 0) h += 360;
  if (h < 60) return m1 + (m2 - m1) * h / 60;
  if (h < 180) return m2;
  if (h < 240) return m1 + (m2 - m1) * (240 - h) / 60;
  return m1;
}

}  // namespace

extern "C" {

KtStatus KiColourRGBFloatToHLS(const KtFloat rgb[3], KtFloat hls[3]) noexcept {
  const KtFloat mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]});
  const KtFloat l = (mx + mn) / 2;
  KtFloat h = -1, s = 0;
  if (mx != mn) {
    const KtFloat d = mx - mn;
    // With components in 0-1 the divisor is the largest spread this lightness allows, so s stays
    // within 0-1.
    s = l <= 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
    h = hue_of(rgb, mx, d);
  }
  hls[0] = h, hls[1] = l, hls[2] = s;
  return KI_STATUS_OK;
}

KtStatus KiColourHLSToRGBFloat(const KtFloat hls[3], KtFloat rgb[3]) noexcept {
  const KtFloat h = hls[0], l = hls[1], s = hls[2];
  // m2 is the largest component and m1 the smallest: l = 0.5 and s = 0.5 give 0.75 and 0.25.
  const KtFloat m2 = l <= 0.5f ? l * (1 + s) : l + s - l * s;
  const KtFloat m1 = 2 * l - m2;
  // Grey ignores the hue, so the -1 stored by KiColourRGBFloatToHLS is accepted here.
  if (s == 0) {
    rgb[0] = rgb[1] = rgb[2] = l;
    return KI_STATUS_OK;
  }
  rgb[0] = hls_value(m1, m2, h + 120);
  rgb[1] = hls_value(m1, m2, h);
  rgb[2] = hls_value(m1, m2, h - 120);
  return KI_STATUS_OK;
}

KtStatus KiColourRGBFloatToHSV(const KtFloat rgb[3], KtFloat hsv[3]) noexcept {
  const KtFloat mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]});
  // Tested first because mx divides below. The output is filled even though the status reports no
  // hue, whereas the HLS conversion returns OK for grey.
  if (mx == 0) {
    hsv[0] = -1, hsv[1] = 0, hsv[2] = 0;
    return KI_STATUS_COLOUR_NO_HUE;
  }
  const KtFloat s = (mx - mn) / mx;
  if (s == 0) {
    hsv[0] = -1, hsv[1] = 0, hsv[2] = mx;
    return KI_STATUS_COLOUR_NO_HUE;
  }
  hsv[0] = hue_of(rgb, mx, mx - mn), hsv[1] = s, hsv[2] = mx;
  return KI_STATUS_OK;
}

KtStatus KiColourHSVToRGBFloat(const KtFloat hsv[3], KtFloat rgb[3]) noexcept {
  const KtFloat hue = hsv[0], s = hsv[1], v = hsv[2];
  if (s == 0) {
    rgb[0] = rgb[1] = rgb[2] = v;
    // The grey is written either way; a hue other than -1 changes only the status.
    return hue == -1 ? KI_STATUS_OK : KI_STATUS_COLOUR_BAD_HUE;
  }
  const KtFloat h = hue == 360 ? 0 : hue / 60;
  // A hue outside 0-360 (NaN too) has no sector; keep the cast in range.
  const int i = h >= 0 && h < 7 ? int(std::floor(h)) : -1;
  const KtFloat f = h - KtFloat(i);
  // Hue 90, s 0.5, v 1 gives i = 1, f = 0.5, p = 0.5 and q = 0.75, hence (0.75, 1, 0.5).
  const KtFloat p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  KtFloat r, g, b;
  switch (i) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    case 5: r = v, g = p, b = q; break;
    default:
      rgb[0] = rgb[1] = rgb[2] = -1;
      return KI_STATUS_COLOUR_BAD_HUE;
  }
  rgb[0] = r, rgb[1] = g, rgb[2] = b;
  return KI_STATUS_OK;
}

KtStatus KvColourSaturate(const KtFloat rgb[3], KtFloat amount, KtFloat out[3]) noexcept {
  const KtFloat m = std::max({rgb[0], rgb[1], rgb[2]});
  if (!(m > 0)) {
    std::copy(rgb, rgb + 3, out);
    return KI_STATUS_OK;
  }
  // Brings the largest component down to 1 for the HLS formulas; the last loop multiplies it back.
  const KtFloat scale = m > 1 ? 1.0f / m : 1.0f;
  for (int i = 0; i < 3; ++i) out[i] = rgb[i] * scale;
  KtFloat hls[3];
  KtStatus status = KiColourRGBFloatToHLS(out, hls);
  // A positive amount closes that fraction of the gap to full saturation, a negative one removes
  // that fraction: (2, 1, 1) with -0.5 goes from s = 1 to 0.5 and ends as (1.75, 1.25, 1.25).
  if (amount > 0) hls[2] += (1 - hls[2]) * amount;
  else if (amount < 0) hls[2] += amount * hls[2];
  status |= KiColourHLSToRGBFloat(hls, out);
  if (m > 1)
    for (int i = 0; i < 3; ++i) out[i] *= m;
  return status;
}

}  // extern "C"
