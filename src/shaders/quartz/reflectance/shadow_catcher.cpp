/*
** "shadow catcher" reflectance: a surface that shows the image's
** background behind the point, darkened where the chosen lights are
** blocked, so a model's shadows fall on a photographed ground. A nested
** reflectance may run on top in reflection-catcher mode (internal global
** 263 set), to catch reflections on the same surface; it runs one level
** deep only, so a catcher nested in a catcher (or holding itself through
** stored data) cannot recurse.
**
** Registration: main thread, start-up. Uniforms on the thread that
** changes the instance; shading on any render thread, on the point's own
** globals (it only reads the instance).
*/
#include <algorithm>
#include <iterator>

#include "ki/control.h"
#include "ki/shader.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_reflectance.h"
#include "ki/standard_renderer_ids.h"
#include "ki/wireframe_ids.h"
#include "ki_quartz_gpu_texts.h"
#include "shaders/quartz/reflectance/reflectance_frame.h"

namespace {

using namespace qz_reflectance;

constexpr KtNat32 kCatchValues[] = {0, 1, 2};
constexpr KtNat32 kReflectanceCapability[] = {1};
// Every light type but ambient.
constexpr KtNat32 kCaughtLights = KI_LIGHT_TYPE_POINT | KI_LIGHT_TYPE_DISTANT | KI_LIGHT_TYPE_SPOT |
                                  KI_LIGHT_TYPE_EYE | KI_LIGHT_TYPE_AREA | KI_LIGHT_TYPE_ENVIRONMENT;
static_assert(kCaughtLights == 0x7e0u);
constexpr KtNat32 kLightBits[] = {kCaughtLights};
constexpr KtNat32 kStateFlags = 0x40u;  // flag word 4, set by every uniforms pass

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "catch", Enum(1), KI_VERSION_KERO56, 58).with_enum({kCatchValues, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "shadow brightness", Float(0), KI_VERSION_KERO56, 59)
        .with_range(Limits(0, 1))
        .with_hint(Limits(0.2, 0.8)),
    Local(KI_PARAM_TYPE_LOCAL, "shadow colour", Colour(1, 1, 1), KI_VERSION_KERO56, 60)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "reflectance", Null(KI_TYPE_SHADER), KI_VERSION_KERO60, 61)
        .with_enum({kReflectanceCapability, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "light types", {KI_TYPE_BITFIELD, {double(kCaughtLights), 0, 0}, nullptr},
          KI_VERSION_KERO82, 62)
        .with_enum({kLightBits, {}}),
    ReflectanceKd(),
    ReflectanceKt(),
    // The first definition, reached through the history.
    Local(KI_PARAM_TYPE_LOCAL, "reflectance", Null(KI_TYPE_SHADER), KI_VERSION_KERO56, 63),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kReflectanceVersions[] = {kArg("reflectance", 1), kArg("reflectance")};
constexpr HistorySpec kHistories[] = {{kReflectanceVersions}};

enum class Slot { shadow_colour, filter, threshold, catch_mode, light_types, count };

// Execute ids under which the background is not run: the wireframe
// renderer's and the standard scan-line renderer's three.
bool background_skipped(KtNat32 execute) noexcept {
  return execute == KI_EXECUTE_WIREFRAME ||
         (execute >= KI_EXECUTE_STANDARD_RENDER_FIRST && execute <= KI_EXECUTE_STANDARD_RENDER_LAST);
}

KtStatus catcher_load(KtShaderData &d) noexcept {
  d.flags[7] |= KI_QUARTZ_LOADED_SHADOW_CATCHER;
  return KI_STATUS_OK;
}

KtStatus catcher_uniforms(KtShaderData &d) noexcept {
  d.flags[4] |= kStateFlags;
  KtData &brightness = ArgCell(d, kArg("shadow brightness"));
  if (!(brightness.value.f32 >= 0.0f && brightness.value.f32 <= 1.0f)) SetFloat(brightness, 0.0f);
  // No lights to catch: catch nothing.
  if (ArgNat(d, kArg("light types")) == 0) {
    KtData &mode = ArgCell(d, kArg("catch"));
    mode.type = KI_TYPE_ENUM;
    mode.value.n32 = 0;
  }
  KtFloat colour[3];
  GammaColour(ArgCell(d, kArg("shadow colour")), colour);
  SetColour(UniformCell(d, Slot::shadow_colour), colour);
  SetColour(UniformCell(d, Slot::filter), colour);
  SetFloat(UniformCell(d, Slot::threshold), ArgFloat(d, kArg("shadow brightness")));
  SetFloat(UniformCell(d, Slot::light_types), static_cast<KtFloat>(ArgNat(d, kArg("light types"))));
  const KtNat32 mode = ArgNat(d, kArg("catch"));
  SetFloat(UniformCell(d, Slot::catch_mode), mode <= 2 ? static_cast<KtFloat>(mode) : -1.0f);
  return KI_STATUS_OK;
}

// The nested reflectance, when it is one (the setter refuses other
// classes; stored data may still hold one, which is not run).
KtShader nested_reflectance(const KtShaderData &d) noexcept {
  auto s = static_cast<KtShader>(d.args[kArg("reflectance")].value.ptr);
  KtNat32 class_id = 0;
  if (!s) return nullptr;
  if (KiShaderEnquire(s, &class_id, nullptr, nullptr, nullptr) != KI_STATUS_OK) return nullptr;
  return class_id == KI_SHADER_CLASS_REFLECTANCE ? s : nullptr;
}

KtStatus catcher_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtStatus status = KI_STATUS_OK;
  KtNat32 execute = 0;
  KiExecuteGet(&execute);
  g.alpha = 1.0f;
  const bool use_background = !background_skipped(execute);
  if (use_background) {
    // The background leaves its colour in "Cb"; the surface colour is kept.
    const KtFloat surface[3] = {g.Co[0], g.Co[1], g.Co[2]};
    if (KtShader background = KiBackgroundGet()) status |= KiShaderExecute(background);
    std::copy(std::begin(surface), std::end(surface), g.Co);
  }
  const KtNat32 mode = ArgNat(d, kArg("catch"));
  if (mode != 0) {
    KtFloat S[3] = {1, 1, 1};
    KiShadowTerm(S, static_cast<KtInt32>(mode), ArgFloat(d, kArg("shadow brightness")), ArgNat(d, kArg("light types")));
    if (std::max({S[0], S[1], S[2]}) < 1.0f) {
      KtFloat A[3] = {};
      KiAmbientTerm(A);
      const KtFloat *filter = UniformTriple(d, Slot::shadow_colour);
      for (int i = 0; i < 3; ++i) S[i] = std::min((S[i] + A[i]) * filter[i], 1.0f);
    }
    for (int i = 0; i < 3; ++i) g.Co[i] *= use_background ? g.Cb[i] * S[i] : S[i];
  } else if (use_background) {
    std::copy(std::begin(g.Cb), std::end(g.Cb), g.Co);
  }
  // Reflection-catcher mode one level deep: a nested run does not nest again.
  if (KtShader nested = g.nested == 1 ? nullptr : nested_reflectance(d)) {
    const KtNat32 saved = g.nested;
    g.nested = 1;
    status |= KiShaderExecute(nested);
    g.nested = saved;
  }
  return status;
}

constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_COLOUR, "Filter", {}},
    {kGpuUniform, KI_TYPE_FLOAT, "Threshold", {}},
    {kGpuUniform, KI_TYPE_FLOAT, "Catch", {}},
    {kGpuUniform | KI_PARAM_TYPE_EXTENDED, KI_TYPE_FLOAT, "LightTypes", {}, 18},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));
constexpr const char *kGlobals[] = {"Co", "Cb", "alpha"};

constexpr ShaderSpec kShadowCatcher =
    ShaderRow("shadow catcher", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {0, 1, 4, 35, 16, 0, 0, 0, 0, 0},
              kParams, kHistories, kUniforms, kGlobals,
              {.shade = ShadeEntry<catcher_shade>,
               .uniforms = DataEntry<catcher_uniforms>,
               .load = DataEntry<catcher_load>,
               .unload = NothingToDo},
              {GpuKind::kShader, cgki_shader_function_shadow_catcher, openglki_shader_function_shadow_catcher});

}  // namespace

KV_SHADER_ENTRIES(shadow_catcher, kShadowCatcher)
KtStatus kvs_shadow_catcher_reflectance() noexcept { return RegisterShader(KV_SHADER(shadow_catcher)); }
