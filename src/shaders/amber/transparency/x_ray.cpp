/*
** "x ray" transparency: the coverage runs from "min coverage" to "max
** coverage" by the drop-off of the normal against a chosen direction, so
** with the defaults surfaces facing the eye are clear and those seen
** edge-on opaque. The shading core's diffuse analysis reads the two
** coverages by name. No per-instance state.
**
** Registration: main thread, start-up. Load and uniforms outside
** rendering; shading on any render thread (only the thread's "alpha" is
** written).
*/
#include <iterator>

#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_utilities.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/reflectance/reflectance_private.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "min coverage", 0, KI_VERSION_KERO79, 58, Limits(0, 1)),
    FloatParam(kLocal, "max coverage", 1, KI_VERSION_KERO79, 59, Limits(0, 1)),
    FloatParam(kLocal, "curve parameter", 0.5, KI_VERSION_KERO79, 60, Limits(0, 1), Limits(0, 1)),
    EnumParam("drop off type", 0, kv_am_drop_types, KI_VERSION_KERO79, 61),
    EnumParam("drop off direction", 2, kv_am_drop_directions, KI_VERSION_KERO79, 62),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { coverage, drop_off, count };
constexpr UniformSpec kUniforms[] = {
    {kv_am_gpu, KI_TYPE_HPOINT, "Coverage", {}},
    {kv_am_gpu, KI_TYPE_HPOINT, "DropOff", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kUsesAlpha = 64;  // the GPU-globals word: the text writes "Alpha"

KtStatus x_ray_load(KtShaderData &d) noexcept {
  d.flags[7] = kUsesAlpha;
  return KI_STATUS_OK;
}

KtStatus x_ray_uniforms(KtShaderData &d) noexcept {
  KtFloat *coverage = UniformCell(d, Slot::coverage).value.f;
  coverage[0] = ArgFloat(d, kArg("min coverage")), coverage[1] = ArgFloat(d, kArg("max coverage"));
  kv_am_drop_off_uniform(UniformCell(d, Slot::drop_off), ArgNat(d, kArg("drop off type")),
                         ArgFloat(d, kArg("curve parameter")));
  return KI_STATUS_OK;
}

KtStatus x_ray_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtFloat x = kv_am_drop_off(ArgInt(d, kArg("drop off type")), ArgInt(d, kArg("drop off direction")),
                                   ArgFloat(d, kArg("curve parameter")));
  g.alpha = (1 - x) * ArgFloat(d, kArg("min coverage")) + x * ArgFloat(d, kArg("max coverage"));
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"alpha"};
constexpr const char *kLibraries[] = {"KVD drop off"};

const ShaderSpec kXRay = ShaderRow("x ray", KI_SHADER_CLASS_TRANSPARENCY, KI_VERSION_KERO79,
                                   {0, 1, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                   {.shade = ShadeEntry<x_ray_shade>,
                                    .uniforms = DataEntry<x_ray_uniforms>,
                                    .load = DataEntry<x_ray_load>,
                                    .unload = NothingToDo},
                                   {GpuKind::kShader, cgki_shader_function_x_ray_transparency,
                                    openglki_shader_function_x_ray_transparency, kLibraries});

}  // namespace

KV_SHADER_ENTRIES(x_ray_transparency, kXRay)
KtStatus kvs_x_ray_transparency() noexcept { return RegisterShader(KV_SHADER(x_ray_transparency)); }
