/*
** Light colours from a colour, an intensity, a colour temperature and the
** intensity's unit: the black-body colour of the temperature filtered by
** the colour (the colour itself where no handle is made), then the unit's
** rule, photometric units through the photometry module's conversion.
** Pure apart from the handle's free list; any thread.
*/
#include "ki/photo.h"
#include "ki/shading_lights.h"
#include "ki/status.h"

namespace {

enum class Kind { Point, Distant };

// The unit's photometric value (in *value) or, for unit 0, none; false for
// a unit the kind of light refuses.
bool photometric(Kind kind, KtNat32 unit, KtFloat intensity, KtFloat solid_angle, KtFloat *value) noexcept {
  const bool point = kind == Kind::Point;
  switch (unit) {
    case KI_LIGHT_UNIT_PLAIN: return true;
    case KI_LIGHT_UNIT_CANDELA: *value = intensity; return point;
    case KI_LIGHT_UNIT_KILOCANDELA: *value = KtFloat(double(intensity) * 1000.0); return point;
    case KI_LIGHT_UNIT_LUMEN: *value = intensity / solid_angle; return point;
    case KI_LIGHT_UNIT_KILOLUMEN: *value = KtFloat(double(intensity) * 1000.0 / double(solid_angle)); return point;
    case KI_LIGHT_UNIT_LUX: *value = intensity; return !point;
    case KI_LIGHT_UNIT_KILOLUX: *value = KtFloat(double(intensity) * 1000.0); return !point;
    case KI_LIGHT_UNIT_FOOT_CANDLE: *value = intensity * 10.76391f; return !point;
    default: return false;
  }
}

KtStatus evaluate(Kind kind, const KtFloat *colour, KtFloat intensity, KtFloat temperature, KtFloat solid_angle,
                  KtNat32 unit, KtFloat *out) noexcept {
  if (!colour || !out) return KI_STATUS_BAD_ARGUMENT;
  KtFloat value = 0;
  if (!photometric(kind, unit, intensity, solid_angle, &value)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  KtFloat c[3] = {colour[0], colour[1], colour[2]};
  if (KtPhotoColourHandle h = KiPhotoColourHandle(temperature, colour)) {
    c[0] = h[0], c[1] = h[1], c[2] = h[2];
    status |= KiPhotoFreeColourHandle(h);
  }
  if (unit == KI_LIGHT_UNIT_PLAIN) {
    for (int i = 0; i < 3; ++i) out[i] = c[i] * intensity;
    return status;
  }
  return status | KiPhotoConvertToRadio(value, c, out);
}

}  // namespace

extern "C" {

KtStatus KiLightDistantEvaluateColour(const KtFloat *colour, KtFloat intensity, KtFloat temperature, KtNat32 unit,
                                      KtFloat *out) noexcept {
  return evaluate(Kind::Distant, colour, intensity, temperature, 0.0f, unit, out);
}

KtStatus KiLightPointEvaluateColour(const KtFloat *colour, KtFloat intensity, KtFloat temperature, KtFloat solid_angle,
                                    KtNat32 unit, KtFloat *out) noexcept {
  return evaluate(Kind::Point, colour, intensity, temperature, solid_angle, unit, out);
}

}  // extern "C"
