/*
** Photometric values of colours and back, black-body colour handles and
** the goniometric calls that were replaced. Conversions are pure; handles
** come from the module's free list (which locks). Any thread.
*/
#include <cmath>

#include "ki/colour.h"
#include "ki/diagnostics.h"
#include "ki/status.h"
#include "photo/photo_private.h"

namespace {

// Turns RGB colours into photometric values through the Y of their XYZ form, and scales colours
// back to a wanted value. Colour handles are three-float cells from the module's list, filled from
// a temperature and an optional filter, so they exist only between initialise and terminate. The
// goniometric calls read none of their inputs: each reports its replacement and returns a refusal
// status or zero.
constexpr double kLumensPerWatt = 179.0;

void replaced(const char *call, const char *replacement) noexcept {
  KiDiagnosticBegin(KI_PHOTO_REPLACED_SEVERITY, KI_PHOTO_MSG_REPLACED_CALL, KI_MODULE_PHOTO);
  KiDiagnosticString(call);
  KiDiagnosticString(replacement);
  KiDiagnosticEnd();
}

void clear3(KtFloat *v) noexcept {
  if (v) v[0] = v[1] = v[2] = 0.0f;
}

}  // namespace

extern "C" {

KtFloat KiPhotoConvertToPhoto(const KtFloat colour[3]) noexcept {
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(colour, xyz);
  return KtFloat(kLumensPerWatt * xyz[1]);
}

// Keeps the ratios of colour and scales it until KiPhotoConvertToPhoto would give value. If white
// has a Y of 1, value 358 with a null colour gives y = 179, s = 2 and out = (2, 2, 2).
KtStatus KiPhotoConvertToRadio(KtFloat value, const KtFloat *colour, KtFloat out[3]) noexcept {
  clear3(out);
  if (!out || value <= 0) return KI_STATUS_OK;  // a NaN counts as above 0
  static const KtFloat kWhite[3] = {1, 1, 1};
  if (!colour) colour = kWhite;
  if (colour[0] < 0 || colour[1] < 0 || colour[2] < 0) return KI_STATUS_PHOTO_BAD_ARGUMENT;
  const KtFloat y = KiPhotoConvertToPhoto(colour);
  // Stops the division for a black colour, and written this way it also catches a NaN y; out stays
  // black.
  if (!(y > 0)) return KI_STATUS_OK;
  const double s = double(value) / double(y);
  for (int i = 0; i < 3; ++i) out[i] = KtFloat(double(colour[i]) * s);
  return KI_STATUS_OK;
}

KtPhotoColourHandle KiPhotoColourHandle(KtFloat temperature, const KtFloat *filter) noexcept {
  // Checked before a cell is taken, so a refusal has nothing to give back. The negated form also
  // refuses a NaN.
  if (filter)
    for (int i = 0; i < 3; ++i)
      if (!(filter[i] >= 0 && filter[i] <= 1)) return nullptr;
  KvPhotoModule *m = kv_ph_module();
  auto *h = m ? static_cast<KtFloat *>(KiFreeListAllocate(m->colours)) : nullptr;
  if (!h) return nullptr;
  // Below the black-body minimum the base stays white, so the handle ends up as the filter alone,
  // or as plain white without one.
  h[0] = h[1] = h[2] = 1.0f;
  if (!(temperature < KI_PHOTO_BLACK_BODY_MIN)) {  // a NaN takes this way
    double t = temperature;
    if (t > KI_PHOTO_BLACK_BODY_MAX) {
      KiDiagnosticBegin(KI_SEVERITY_WARNING, KI_PHOTO_MSG_TEMPERATURE_CLAMPED, KI_MODULE_PHOTO);
      KiDiagnosticDouble(t);
      KiDiagnosticDouble(KI_PHOTO_BLACK_BODY_MAX);
      KiDiagnosticEnd();
      t = KI_PHOTO_BLACK_BODY_MAX;
    }
    KtFloat xyz[3];
    KiColourTemperatureToXYZ(t, xyz);
    KiColourXYZToRGBFloatClampFull(xyz, h);
  }
  if (filter)
    for (int i = 0; i < 3; ++i) h[i] *= filter[i];
  return h;
}

// Handles must come back before terminate, which destroys their list; with the module down this
// answers a bad argument.
KtStatus KiPhotoFreeColourHandle(KtPhotoColourHandle handle) noexcept {
  KvPhotoModule *m = kv_ph_module();
  if (!handle || !m) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListDeallocate(m->colours, handle);
}

KtStatus KiPhotoSetGonioEquator(void *, const KtFloat *) noexcept {
  replaced("KiPhotoSetGonioEquator", "KiGonioSetArg");
  return KI_STATUS_PHOTO_REPLACED;
}

KtStatus KiPhotoSetGonioDirection(void *, const KtFloat *) noexcept {
  replaced("KiPhotoSetGonioDirection", "KiGonioSetArg");
  return KI_STATUS_PHOTO_REPLACED;
}

KtStatus KiPhotoSetGonioTemperature(void *, KtFloat) noexcept {
  replaced("KiPhotoSetGonioTemperature", "KiGonioSetArg");
  return KI_STATUS_PHOTO_REPLACED;
}

KtStatus KiPhotoGetGonioEquator(void *, KtFloat *vector) noexcept {
  replaced("KiPhotoGetGonioEquator", "KiGonioGetArg");
  // Zeroed so that a caller who ignores the status does not read an unset vector.
  clear3(vector);
  return KI_STATUS_PHOTO_REPLACED;
}

KtStatus KiPhotoGetGonioDirection(void *, KtFloat *vector) noexcept {
  replaced("KiPhotoGetGonioDirection", "KiGonioGetArg");
  clear3(vector);
  return KI_STATUS_PHOTO_REPLACED;
}

// There is no status to return here, so the diagnostic is the only sign that the 0 is not a real
// temperature.
KtFloat KiPhotoGetGonioTemperature(void *) noexcept {
  replaced("KiPhotoGetGonioTemperature", "KiGonioGetArg");
  return 0.0f;
}

KtFloat KiPhotoGetGonioRadIntensity(void *, const KtFloat *) noexcept {
  replaced("KiPhotoGetGonioRadIntensity", "KiGonioRadiantIntensity");
  return 0.0f;
}

KtFloat KiPhotoGetGonioIntensity(void *, const KtFloat *) noexcept {
  replaced("KiPhotoGetGonioIntensity", "KiGonioRadiantIntensity");
  return 0.0f;
}

}  // extern "C"
