/*
** "environment" background: every ray that leaves the scene sees the
** environment along its direction, the shading module's global map or the
** map of an environment interface given as argument, averaged over a small
** angle and scaled by an intensity. Two tone bits of the state word tell
** the shading module's tone handling whether to tone the background.
**
** Registration: main thread, start-up. Uniforms outside rendering;
** shading on any render thread (it reads the instance, writes "Cb").
*/
#include <algorithm>
#include <cmath>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "shaders/amber/environment/environment_private.h"

namespace {

constexpr KtNat32 kEnvironmentCapabilities[] = {16, 114}, kToneMethods[] = {0, 1};

constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_LIGHT_INTENSITY_ID, 58, NoValue(), KI_VERSION_KERO60).with_hint(Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "angle", 0, KI_VERSION_KERO56, 60, Limits(0, 0.0872), Limits(0, 0.0174)),
    Local(KI_PARAM_TYPE_LOCAL, "use global environment", Bool(true), KI_VERSION_KERO75, 61),
    Local(KI_PARAM_TYPE_LOCAL, "environment", Null(KI_TYPE_INTERFACE), KI_VERSION_KERO75, 62)
        .with_enum({kEnvironmentCapabilities, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "tone method", Enum(0), KI_VERSION_KERO78, 63).with_enum({kToneMethods, {}}),
    // The first release's intensity, for the history only.
    FloatParam(KI_PARAM_TYPE_LOCAL, "intensity", 1, KI_VERSION_KERO56, 59, Limits(0, 1), Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { intensity, map, stamp, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
    Internal(KI_TYPE_NAT32, Nat(0)),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

KtStatus background_uniforms(KtShaderData &d) noexcept {
  kv_am_refresh_environment(d, kArg("environment"), DataIndex(Slot::map), DataIndex(Slot::stamp));
  kv_am_set_tone_bits(d, ArgNat(d, kArg("tone method")) != 0);
  const KtFloat intensity = ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID));
  UniformCell(d, Slot::intensity).value.f32 = std::isnan(intensity) ? intensity : std::max(0.0f, intensity);
  kv_am_follow_global(d, ArgBool(d, kArg("use global environment")));
  return KI_STATUS_OK;
}

KtStatus background_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtFloat k = UniformFloat(d, Slot::intensity);
  if (!(k > 0)) return KI_STATUS_OK;
  KtFloat colour[3] = {0, 0, 0};
  const KtDouble angle = ArgFloat(d, kArg("angle"));
  if (ArgBool(d, kArg("use global environment")))
    KvBackgroundSampleEnvironment(colour, nullptr, g.E, g.unitI, angle);
  else if (KtEnvironment e = kv_am_environment_of(d.uniforms[DataIndex(Slot::map)]))
    KvBackgroundSampleEnvironment(colour, e, g.E, g.unitI, angle);
  for (int i = 0; i < 3; ++i) g.Cb[i] = k * colour[i];
  return KI_STATUS_OK;
}

KtStatus nothing(KtShaderData &) noexcept { return KI_STATUS_OK; }

constexpr KtNat32 kIntensities[] = {0, 5};
constexpr HistorySpec kHistories[] = {{kIntensities}};
constexpr const char *kGlobals[] = {"Cb", "E", "unitI"};

const ShaderSpec kEnvironmentBackground =
    ShaderRow("environment", KI_SHADER_CLASS_BACKGROUND, KI_VERSION_KERO56, {3, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams,
              kHistories, kUniforms, kGlobals,
              {.shade = ShadeEntry<background_shade>,
               .uniforms = DataEntry<background_uniforms>,
               .load = DataEntry<nothing>,
               .unload = DataEntry<nothing>});

}  // namespace

KV_SHADER_ENTRIES(environment_background, kEnvironmentBackground)
KtStatus kvs_environment_background() noexcept { return RegisterShader(KV_SHADER(environment_background)); }
