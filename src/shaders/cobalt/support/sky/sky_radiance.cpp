/*
** The radiance of a sky light shader toward a sun-relative direction given
** by altitude and azimuth, for callers outside a render (scripts, a
** viewer's sky readout). A light record without render data is prepared
** for the call and freed again, on the caller's thread.
*/
#include <cmath>

#include "ki/diagnostics.h"
#include "ki/photo.h"
#include "ki/shader.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"
#include "shaders/cobalt/support/sky/sky_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void warn(KtInt32 number, double value) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, number, KI_MODULE_COBALT);
  KiDiagnosticDouble(value);
  KiDiagnosticEnd();
}

}  // namespace

KtStatus KiSkyRadiance(KtShader shader, KtDouble altitude, KtDouble azimuth, KtFloat colour[3]) noexcept {
  if (!shader) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus s = KiShaderReset(shader)) return s | KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!colour) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (altitude < 0 || altitude > kPi / 2) {
    altitude = altitude < 0 ? 0 : kPi / 2;
    warn(KV_CO_DIAG_SKY_RADIANCE_ALTITUDE, altitude);
  }
  if (azimuth < 0 || azimuth > 2 * kPi) {
    const double k = std::trunc(azimuth / (2 * kPi));
    azimuth = azimuth < 0 ? azimuth + (1 - k) * 2 * kPi : azimuth - k * 2 * kPi;
    warn(KV_CO_DIAG_SKY_RADIANCE_AZIMUTH, azimuth);
  }
  colour[0] = colour[1] = colour[2] = 0;
  KtGenericLight *light = KiLightAliasGetLight(shader);
  if (!light) return KV_CO_ERROR_FAILED;
  bool prepared = false;
  if (!light->render_data) {
    KiShaderAliasPrerender(shader, light);
    prepared = true;
  }
  auto *data = static_cast<KtLightSkyRenderData *>(light->render_data);
  KtStatus s = KV_CO_ERROR_FAILED;
  if (data && data->sky_model) {
    const double t = kPi / 2 - altitude;
    KtFloat d[3];
    for (int i = 0; i < 3; ++i)
      d[i] = KtFloat(data->up[i] * std::cos(t) + data->north[i] * (std::cos(azimuth) * std::sin(t)) +
                     data->east[i] * (std::sin(azimuth) * std::sin(t)));
    s = KiPhotoConvertToRadio(KtFloat(co_sky_luminance(data, d)), data->colour_handle, colour);
  }
  if (prepared) KiShaderAliasPostrender(shader, light);
  return s;
}
