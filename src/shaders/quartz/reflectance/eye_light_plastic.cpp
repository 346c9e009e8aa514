/*
** "eye light plastic" reflectance: a plastic-like surface lit by one light
** at the eye, whatever the scene's lights, plus the scene's ambient light:
** diffuse by the cosine between the normal and the eye direction, and a
** highlight where the eye direction mirrored about the normal looks back
** at the eye.
**
** Registration: main thread, start-up. Uniforms on the thread that
** changes the instance; shading on any render thread (it only reads it).
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_reflectance.h"
#include "ki_quartz_gpu_texts.h"
#include "shaders/quartz/reflectance/reflectance_frame.h"

namespace {

using namespace qz_reflectance;

constexpr ParamSpec kEyeParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(1), KI_VERSION_KERO76),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.75), KI_VERSION_KERO76),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.25), KI_VERSION_KERO76),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 61, Float(0.01), KI_VERSION_KERO76),
    SpecularColour(KI_VERSION_KERO76),
    StandardTemplate(KI_PARAM_LIGHT_INTENSITY_ID, 63, Float(1), KI_VERSION_KERO76),
    StandardTemplate(KI_PARAM_LIGHT_COLOUR_ID, 64, Colour(1, 1, 1), KI_VERSION_KERO76),
    ReflectanceKd(KI_VERSION_KERO76),
    ReflectanceKt(KI_VERSION_KERO76),
};
constexpr ParamIndices kArg{kEyeParams};
enum class Slot { exponent, diffuse_light, specular_light, params0, gpu_diffuse_light, gpu_specular_light, count };

void eye_derive(KtShaderData &d) noexcept {
  const KtFloat diffuse = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  SetFloat(ArgCell(d, kArg(kReflectanceKd)), diffuse);
  // No lower clamp: the standard range keeps roughness at 0.0001 or more.
  const KtFloat e = 1.0f / ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID));
  SetFloat(UniformCell(d, Slot::exponent), e);
  KtFloat L[3], C[3], lit[3], highlight[3];
  GammaColour(ArgCell(d, kArg(KI_PARAM_LIGHT_COLOUR_ID)), L);
  GammaColour(ArgCell(d, kArg("specular colour")), C);
  const KtFloat intensity = ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID)),
                specular = ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID));
  for (int i = 0; i < 3; ++i) {
    L[i] *= intensity;
    lit[i] = L[i] * diffuse;
    highlight[i] = specular * C[i] * L[i];
  }
  SetColour(UniformCell(d, Slot::diffuse_light), lit);
  SetColour(UniformCell(d, Slot::specular_light), highlight);
  SetColour(UniformCell(d, Slot::gpu_diffuse_light), lit);
  SetColour(UniformCell(d, Slot::gpu_specular_light), highlight);
  SetFactors(UniformCell(d, Slot::params0), ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), e);
}

constexpr Member kEyeMember{.loaded_flags = KI_QUARTZ_LOADED_EYE_LIGHT, .derive = eye_derive};

KtStatus eye_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat A[3] = {};
  KiAmbientTerm(A);
  const KtFloat d = -(g.unitI[0] * g.N[0] + g.unitI[1] * g.N[1] + g.unitI[2] * g.N[2]);
  const KtFloat NL = std::max(d, 0.0f);
  // The eye mirrored about the normal against the eye. A normal facing away
  // (d = -1) also gives RE = 1: the highlight shows on back faces, as kept.
  const auto RE = static_cast<KtFloat>(std::cos(2.0 * std::acos(std::clamp(static_cast<double>(d), -1.0, 1.0))));
  const double p = std::pow(static_cast<double>(std::max(RE, 0.0f)), static_cast<double>(UniformFloat(c.data, Slot::exponent)));
  const KtFloat ambient = ArgFloat(c.data, kArg(KI_PARAM_AMBIENT_FACTOR_ID));
  const KtFloat *lit = UniformTriple(c.data, Slot::diffuse_light), *highlight = UniformTriple(c.data, Slot::specular_light);
  for (int i = 0; i < 3; ++i)
    g.Co[i] = (ambient * A[i] + NL * lit[i]) * g.Co[i] + static_cast<KtFloat>(p * highlight[i]);
  return KI_STATUS_OK;
}

constexpr UniformSpec kEyeUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_HPOINT, "Params0", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "ScaledLightColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "SpecularReflLight", {}},
};
static_assert(ArgCount<Slot>() == std::size(kEyeUniforms));
constexpr const char *kEyeGlobals[] = {"Co", "N", "unitI"};

constexpr ShaderSpec kEyeLightPlastic =
    ShaderRow("eye light plastic", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO76, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
              kEyeParams, {}, kEyeUniforms, kEyeGlobals,
              {.shade = ShadeEntry<eye_shade>,
               .uniforms = DataEntry<Uniforms<kEyeMember>>,
               .load = DataEntry<Load<kEyeMember>>,
               .unload = NothingToDo},
              {GpuKind::kShader, cgki_shader_function_eye_light_plastic, openglki_shader_function_eye_light_plastic});

}  // namespace

KV_SHADER_ENTRIES(eye_light_plastic, kEyeLightPlastic)
KtStatus kvs_eye_light_plastic_reflectan() noexcept { return RegisterShader(KV_SHADER(eye_light_plastic)); }
