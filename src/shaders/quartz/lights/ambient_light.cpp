/*
** "ambient" light: a constant light reaching every point from no
** direction. It has no methods: the shading core adds its colour, times
** its light group's, into each shading thread's ambient total.
**
** Registration: main thread, start-up. The uniforms entry runs on the
** thread that resets the instance.
*/
#include <cstring>

#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_quartz_gpu_texts.h"
#include "shaders/quartz/lights/light_contract.h"

namespace {

namespace described {
using namespace quartz_params;
constexpr ParamSpec kParams[] = {
    quartz_params::Colour(58),
    StandardTemplate(KI_PARAM_LIGHT_INTENSITY_ID, 59, Float(0.1), KI_VERSION_KERO60),
    Local(kLocal, "intensity", Float(0.1), KI_VERSION_KERO56, 60).with_hint(Limits(0, 10)),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};

enum class Slot { colour, count };

// The gamma-corrected colour times the intensity, into the record and "Colour".
KtStatus ambient_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  kv_qz_plain_colour(light, kArg("colour"), kArg(KI_PARAM_LIGHT_INTENSITY_ID), DataIndex(Slot::colour));
  light.shader_data->flags[7] |= kQuartzAmbientSet;
  return KI_STATUS_OK;
}

}  // namespace

namespace {

using namespace quartz_params;

constexpr HistorySpec kHistories[] = {{LightHistories<kParams>::intensity}};

constexpr UniformSpec kUniforms[] = {{kLightGpuUniform, KI_TYPE_COLOUR, "Colour", {}}};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// One text serves both languages.
constexpr ShaderSpec kAmbientLight = LightRow(
    "ambient", KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, {KI_LIGHT_KIND_AMBIENT, KI_LIGHT_TYPE_AMBIENT, 1},
    kParams, kHistories, kUniforms, {}, {.uniforms = LightEntry<ambient_uniforms>},
    {GpuKind::kShader, openglki_shader_function_ambient_light, openglki_shader_function_ambient_light});

}  // namespace

KV_SHADER_ENTRIES(ambient_light, kAmbientLight)
KtStatus kvs_ambient_light() noexcept { return RegisterShader(KV_SHADER(ambient_light)); }
