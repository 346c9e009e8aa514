/*
** "lighting environment" background: behind the scene, what the extended
** lights of the active light list (the environment, simple environment,
** simple sky, sky and area-type lights) look like from the eye, the sum
** of their appearances along the view ray times pi, so that the visible
** background matches the light the environment-type lights cast.
**
** Registration: main thread, start-up. The uniforms entry on the thread
** that resets the instance; shading on any render thread, reading the
** thread's own light list and writing only its globals' "Cb".
*/
#include <cmath>

#include "ki/cobalt_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kToneMethods[] = {0, 1};
constexpr KtFloat kPi = 3.1415927f;

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "tone method", Enum(0), KI_VERSION_KERO78, 58).with_enum({kToneMethods, {}}),
};
constexpr ParamIndices kArg{kParams};

KtStatus background_uniforms(KtShaderData &d) noexcept {
  (void)KiShaderGetGlobals();  // as every uniforms entry of the library, though unused here
  SetBackgroundToneBits(d, ArgNat(d, kArg("tone method")) != 0);
  return KI_STATUS_OK;
}

KtStatus background_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  // The length in double from the single-precision components.
  const double l = std::sqrt(double(g.unitI[0]) * g.unitI[0] + double(g.unitI[1]) * g.unitI[1] +
                             double(g.unitI[2]) * g.unitI[2]);
  KtFloat d[3];
  for (int i = 0; i < 3; ++i) d[i] = KtFloat(double(g.unitI[i]) / l);
  KtFloat seen[3] = {0, 0, 0};
  const KtStatus status = KvShadingSampleExtendedLightRadiance(d, 0, 0, g.owner, seen);
  for (int i = 0; i < 3; ++i) g.Cb[i] = KI_FAILED(status) ? 0.0f : seen[i] * kPi;
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Cb", "unitI"};

constexpr ShaderSpec kLightingEnvironmentBackground =
    ShaderRow("lighting environment", KI_SHADER_CLASS_BACKGROUND, KI_VERSION_KERO76, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
              kParams, {}, {}, kGlobals, Shading<background_shade, background_uniforms>());

}  // namespace

KV_SHADER_ENTRIES(lighting_environment_background, kLightingEnvironmentBackground)
KtStatus kvs_lighting_environment_backgr() noexcept {
  return RegisterShader(KV_SHADER(lighting_environment_background));
}
