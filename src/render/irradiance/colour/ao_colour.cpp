/*
** The ambient-occlusion colour handler: the colour occlusion adds (a
** distant light's colour from colour, intensity, temperature and units)
** and the darkening factor of an occluder distance, along a drop-off
** curve from 1 - contrast at distance 0 to 1 at the shadow factor. The
** "ambient occlusion" interface configures one between images; render
** threads only read it during one. Out-of-range settings and null
** handlers are reported (diagnostic 106) and leave the handler as it was.
*/
#include <cmath>
#include <new>
#include <string>

#include "ki/colour_ids.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/irradiance.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "render/irradiance/irradiance_private.h"

using KvIcSaturateFunc = KtStatus (*)(const KtFloat rgb[3], KtFloat amount, KtFloat out[3]);

// Settings sit beside the state process derives from them: combined, saturate and the
// interpolator. A setter changes only its own field, so the derived members keep their old values
// until KvColourHandlerProcess runs again. The interpolator is owned by the handler and is null
// after a refused allocation.
struct aoColourHandler {
  KtFloat intensity = 1;
  KtNat32 units = 0;
  KtFloat colour[3] = {1, 1, 1};
  KtFloat temperature = 0;
  KtFloat saturation = 0;
  KtFloat drop_off = 0.5f;
  KtFloat contrast = 1;
  KtFloat shadow_factor = 0.5f;
  KtFloat bump = 0;
  KtFloat combined[3] = {1, 1, 1};
  KvIcSaturateFunc saturate = nullptr;
  KcInterpolator *interpolator = nullptr;
};

namespace {

void report(const char *text, const char *name) noexcept {
  const std::string message = std::string(text) + name;
  KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_IC_MSG_COLOUR_HANDLER, KI_MODULE_FINAL_GATHER);
  KiDiagnosticString(message.c_str());
  KiDiagnosticEnd();
}

// Stores value in the handler's field when `ok`; else reports the setter.
template <class T>
void set(aoColourHandler *h, const char *function, const char *setter, bool ok, T aoColourHandler::*field,
         T value) noexcept {
  if (!h) return report("NULL ColourHandler in ", function);
  // Callers phrase `ok` positively, as v >= 0 or through in(), so a NaN makes it false and never
  // reaches the field.
  if (!ok) return report("input out of range in aoColourHandler::", setter);
  h->*field = value;
}

bool in(float v, float lo, float hi) noexcept { return v >= lo && v <= hi; }  // false for NaN

// Can be run again after any change of settings: an existing interpolator is retuned in place, not
// replaced. It rewrites members that render threads read without a lock, so it must not run during
// an image.
void process(aoColourHandler &h) noexcept {
  KtFloat c[3];
  // Evaluated into a local first: if the evaluation fails, combined keeps its last good colour,
  // which is white for a new handler.
  if (KiLightDistantEvaluateColour(h.colour, h.intensity, h.temperature, h.units, c) == KI_STATUS_OK) {
    KiShadeApplyGlobalGamma(c);
    h.combined[0] = c[0], h.combined[1] = c[1], h.combined[2] = c[2];
  }
  // A saturation within 1e-4 of zero leaves the pointer null, and KvColourHandlerModify then
  // returns the colour unchanged. The same happens when no call-back is registered.
  h.saturate = h.saturation > 1e-4f || h.saturation < -1e-4f
                   ? reinterpret_cast<KvIcSaturateFunc>(KiCallBackGet(KI_CALL_BACK_COLOUR_SATURATE))
                   : nullptr;
  // Maps a drop-off of 0 to 1 onto a flatness of 0.05 to 0.95, away from both extremes; the
  // default 0.5 stays 0.5.
  const float flatness = 0.9f * h.drop_off + 0.05f;
  if (h.interpolator) h.interpolator->SetCurveFlatness(flatness);
  else h.interpolator = new (std::nothrow) KcInterpolator(flatness);
  if (!h.interpolator) return;
  h.interpolator->SetInRange(h.shadow_factor);
  // A contrast of 1 darkens down to 0, one of 0.25 only down to 0.75; the far end is 1 either way.
  h.interpolator->SetOutRange(1 - h.contrast, 1);
}

}  // namespace

// The handler is borrowed from the shader's argument and must not be destroyed through this
// pointer. Null can also mean that the argument exists but holds nothing.
aoColourHandler *kv_ic_AO_initialise(KtShader shader, KtNat32 components) noexcept {
  KtData d{};
  if (!shader || !(components & 0x80u) || KiShaderGetArg(shader, "interface data", &d) != KI_STATUS_OK) return nullptr;
  return static_cast<aoColourHandler *>(d.value.ptr);
}

extern "C" {

aoColourHandler *KvColourHandlerCreate(void) noexcept {
  auto *h = new (std::nothrow) aoColourHandler;
  // Derives the state at once, so a handler is usable with its defaults before any setter is
  // called.
  if (h) process(*h);
  return h;
}

void KvColourHandlerDestroy(aoColourHandler *h) noexcept {
  // Unlike the other entries, a null handler is accepted here without a report.
  if (!h) return;
  delete h->interpolator;
  delete h;
}

void KvColourHandlerProcess(aoColourHandler *h) noexcept {
  if (!h) return report("NULL ColourHandler in ", "KvColourHandlerProcess");
  process(*h);
}

void KvColourHandlerSetIntensity(aoColourHandler *h, KtFloat v) noexcept {
  set(h, "KvColourHandlerSetIntensity", "SetIntensity", v >= 0, &aoColourHandler::intensity, v);
}
void KvColourHandlerSetIntensityUnits(aoColourHandler *h, KtNat32 u) noexcept {
  set(h, "KvColourHandlerSetIntensityUnits", "SetIntensityUnits", u == 0 || u == 5 || u == 6 || u == 8,
      &aoColourHandler::units, u);
}
void KvColourHandlerSetColour(aoColourHandler *h, const KtFloat c[3]) noexcept {
  if (!h) return report("NULL ColourHandler in ", "KvColourHandlerSetColour");
  // The negated test also catches NaN, and all three channels are checked before the first is
  // stored, so a refused colour is never half written.
  if (!c || !(c[0] >= 0 && c[1] >= 0 && c[2] >= 0))
    return report("input out of range in aoColourHandler::", "SetColour");
  h->colour[0] = c[0], h->colour[1] = c[1], h->colour[2] = c[2];
}
void KvColourHandlerSetColourTemperature(aoColourHandler *h, KtFloat k) noexcept {
  set(h, "KvColourHandlerSetColourTemperature", "SetColourTemperature", k == 0 || in(k, 450, 50000),
      &aoColourHandler::temperature, k);
}
void KvColourHandlerSetOutputSaturate(aoColourHandler *h, KtFloat v) noexcept {
  set(h, "KvColourHandlerSetOutputSaturate", "SetOutputSaturation", in(v, -1, 1), &aoColourHandler::saturation, v);
}
void KvColourHandlerSetDropOff(aoColourHandler *h, KtFloat v) noexcept {
  set(h, "KvColourHandlerSetDropOff", "SetDropOff", in(v, 0, 1), &aoColourHandler::drop_off, v);
}
// The lower bound keeps the curve's near end at 0.99 or less, so some darkening remains.
void KvColourHandlerSetContrast(aoColourHandler *h, KtFloat v) noexcept {
  set(h, "KvColourHandlerSetContrast", "SetContrast", in(v, 0.01f, 1), &aoColourHandler::contrast, v);
}
// The lower bound keeps the curve's input range from shrinking to nothing.
void KvColourHandlerSetShadowFactor(aoColourHandler *h, KtFloat v) noexcept {
  set(h, "KvColourHandlerSetShadowFactor", "SetShadowFactor", in(v, 0.001f, 1), &aoColourHandler::shadow_factor, v);
}
void KvColourHandlerSetBumpFactor(aoColourHandler *h, KtFloat v) noexcept {
  set(h, "KvColourHandlerSetBumpFactor", "SetBumpFactor", in(v, 0, 1), &aoColourHandler::bump, v);
}

void KvColourHandlerGetBumpFactor(aoColourHandler *h, KtFloat *out) noexcept {
  if (!h) return report("NULL ColourHandler in ", "KvColourHandlerGetBumpFactor");
  if (out) *out = h->bump;
}
void KvColourHandlerGetCombined(aoColourHandler *h, KtFloat out[3]) noexcept {
  if (!h) return report("NULL ColourHandler in ", "KvColourHandlerGetCombined");
  if (out) out[0] = h->combined[0], out[1] = h->combined[1], out[2] = h->combined[2];
}

KtFloat KvColourHandlerScaleFactor(aoColourHandler *h, KtFloat x) noexcept {
  // The fallbacks differ: without a handler the factor is 1, which darkens nothing; without a
  // curve the input itself comes back.
  if (!h) {
    report("NULL ColourHandler in ", "KvColourHandlerScaleFactor");
    return 1.0f;
  }
  if (!h->interpolator) {
    report("NULL interpolator in aoColourHandler::", "ScaleFactor");
    return x;
  }
  return h->interpolator->LookUp(x);
}

KtStatus KvColourHandlerModify(aoColourHandler *h, KtFloat colour[3]) noexcept {
  if (!h) {
    report("NULL ColourHandler in ", "KvColourHandlerModify");
    return KI_STATUS_OK;
  }
  if (!colour) return KI_STATUS_BAD_ARGUMENT;
  // The colour is both input and output, so the call-back must bear being run in place.
  return h->saturate ? h->saturate(colour, h->saturation, colour) : KI_STATUS_OK;
}

}  // extern "C"
