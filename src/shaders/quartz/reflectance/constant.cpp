/*
** "constant" reflectance: the surface colour unlit, times "brightness".
** It tells the rest of the engine its diffuse coefficient is 1 through
** "reflectance kd", written by every uniforms pass.
**
** Registration: main thread, start-up. Uniforms on the thread that
** changes the instance; shading on any render thread (it only reads it).
*/
#include "ki/quartz_ids.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki_quartz_gpu_texts.h"
#include "shaders/quartz/reflectance/reflectance_frame.h"

namespace {

using namespace qz_reflectance;

constexpr KtNat32 kConstantLoaded = 0x20u;  // set in flag word 7

constexpr ParamSpec kConstantParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "brightness", Float(1), KI_VERSION_KERO77, 58)
        .with_range(Limits(0, kUnbounded, true, false)),
    ReflectanceKd(),
    ReflectanceKt(),
};
constexpr ParamIndices kArg{kConstantParams};
enum class Slot { brightness, count };

KtStatus constant_load(KtShaderData &d) noexcept {
  d.flags[7] |= kConstantLoaded;
  return KI_STATUS_OK;
}

KtStatus constant_uniforms(KtShaderData &d) noexcept {
  SetFloat(UniformCell(d, Slot::brightness), ArgFloat(d, kArg("brightness")));
  SetFloat(ArgCell(d, kArg(kReflectanceKd)), 1.0f);
  return KI_STATUS_OK;
}

KtStatus constant_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtFloat b = ArgFloat(c.data, kArg("brightness"));
  for (KtFloat &v : g.Co) v *= b;
  return KI_STATUS_OK;
}

constexpr UniformSpec kConstantUniforms[] = {{kGpuUniform, KI_TYPE_FLOAT, "brightness", {}}};
static_assert(ArgCount<Slot>() == std::size(kConstantUniforms));
constexpr const char *kConstantGlobals[] = {"Co"};

constexpr ShaderSpec kConstant = ShaderRow(
    "constant", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kConstantParams, {},
    kConstantUniforms, kConstantGlobals,
    {.shade = ShadeEntry<constant_shade>,
     .uniforms = DataEntry<constant_uniforms>,
     .load = DataEntry<constant_load>,
     .unload = NothingToDo},
    {GpuKind::kShader, cgki_shader_function_constant_reflectance, openglki_shader_function_constant_reflectance});

}  // namespace

KV_SHADER_ENTRIES(constant_reflectance, kConstant)
KtStatus kvs_constant_reflectance() noexcept { return RegisterShader(KV_SHADER(constant_reflectance)); }
