/*
** The "radiosity" reflectance: a surface lit by what the radiosity solution
** left at the point. The incident colour the "Ci" global points to, plus an
** ambient colour under the global gamma, scales the surface colour "Co" by
** a brightness. The radiosity module keeps one instance of its own and
** refreshes its "ambient" from the solution.
**
** Registration: main thread, start-up. Uniforms run on the thread that
** changes the instance; shading on any render thread (it only reads).
*/
#include "ki/parameter.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/version.h"

namespace {

enum class Slot { ambient, count };

constexpr ParamSpec kParams[] = {
    ColourParam("ambient", Colour(0, 0, 0), KI_VERSION_KERO56, 58),
    FloatParam(KI_PARAM_TYPE_LOCAL, "brightness", 1, KI_VERSION_KERO56, 59, Limits(0, 1)),
    ReflectanceKd(),
    ReflectanceKt(),
};
constexpr ParamIndices kArg{kParams};

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

KtStatus radiosity_uniforms(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::ambient);
  cell.type = KI_TYPE_COLOUR;
  const KtFloat *a = ArgTriple(d, kArg("ambient"));
  for (int i = 0; i < 3; ++i) cell.value.f[i] = a[i];
  KiShadeApplyGlobalGamma(cell.value.f);
  return KI_STATUS_OK;
}

KtStatus radiosity_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtFloat *ambient = UniformTriple(c.data, Slot::ambient), b = ArgFloat(c.data, kArg("brightness"));
  static constexpr KtFloat kNone[3] = {0, 0, 0};
  const KtFloat *incident = g.Ci ? g.Ci : kNone;  // no solution at the point: ambient alone
  for (int i = 0; i < 3; ++i) g.Co[i] = (incident[i] + ambient[i]) * g.Co[i] * b;
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Ci", "Co"};

constexpr ShaderSpec kRadiosity =
    ShaderRow("radiosity", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {},
              kUniforms, kGlobals, Shading<radiosity_shade, radiosity_uniforms>());

}  // namespace

KV_SHADER_ENTRIES(radiosity_reflectance, kRadiosity)
KtStatus kvs_radiosity_reflectance() noexcept { return RegisterShader(KV_SHADER(radiosity_reflectance)); }
