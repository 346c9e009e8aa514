/*
** "base": the three pass-through shaders of the first material slots. The
** colour hands on the incoming colour under the global gamma, the
** reflectance scales the output colour by the incoming one, and the
** transparency hands on the incoming transparency. Vertex shading and the
** OpenGL material conversion create them by name. The reflectance carries
** "reflectance kd" and "reflectance kt" for the material queries and never
** reads them.
**
** Registration: main thread, start-up. The colour's uniforms runs where an
** instance is reset; shading on any render thread, touching only that
** thread's globals. A global the renderer left unset leaves the output as
** it was.
*/
#include <cstring>

#include "ki/shading.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

KtStatus shade_base_colour(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  if (!g.Ci) return KI_STATUS_OK;
  KtFloat colour[3];
  std::memcpy(colour, g.Ci, sizeof colour);
  KiShadeApplyGlobalGamma(colour);  // gamma off or refused: the colour as it came
  std::memcpy(g.Co, colour, sizeof colour);
  return KI_STATUS_OK;
}

// Word 7: the GPU text reads Ci and writes Co.
KtStatus base_colour_uniforms(KtShaderData &d) noexcept {
  (void)KiShaderGetGlobals();
  d.flags[7] |= 0x10 | kUsesCo;
  return KI_STATUS_OK;
}

KtStatus shade_base_reflectance(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  if (!g.Ci) return KI_STATUS_OK;
  for (int i = 0; i < 3; ++i) g.Co[i] *= g.Ci[i];
  return KI_STATUS_OK;
}

KtStatus shade_base_transparency(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  if (g.Ti) std::memcpy(g.To, g.Ti, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

constexpr ParamSpec kReflectanceParams[] = {
    ReflectanceKd(),
    ReflectanceKt(),
};

constexpr const char *kColourGlobals[] = {"Ci", "Co"};
constexpr const char *kTransparencyGlobals[] = {"Ti", "To"};

constexpr ShaderSpec kBaseColour =
    SlateShader("base", KI_SHADER_CLASS_COLOUR, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, {}, {}, {}, kColourGlobals,
                Shading<shade_base_colour, base_colour_uniforms>(), KV_GPU(base_colour));

constexpr ShaderSpec kBaseReflectance =
    SlateShader("base", KI_SHADER_CLASS_REFLECTANCE, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kReflectanceParams, {}, {},
                kColourGlobals, {.shade = ShadeEntry<shade_base_reflectance>, .uniforms = NothingToDo}, {});

constexpr ShaderSpec kBaseTransparency =
    SlateShader("base", KI_SHADER_CLASS_TRANSPARENCY, {0, 2, 4, 35, 0, 0, 0, 0, 0, 0}, {}, {}, {}, kTransparencyGlobals,
                {.shade = ShadeEntry<shade_base_transparency>, .uniforms = NothingToDo}, {});

}  // namespace

KV_SHADER_ENTRIES(base_colour, kBaseColour)
KtStatus kvs_base_colour() noexcept { return RegisterShader(KV_SHADER(base_colour)); }
KV_SHADER_ENTRIES(base_reflectance, kBaseReflectance)
KtStatus kvs_base_reflectance() noexcept { return RegisterShader(KV_SHADER(base_reflectance)); }
KV_SHADER_ENTRIES(base_transparency, kBaseTransparency)
KtStatus kvs_base_transparency() noexcept { return RegisterShader(KV_SHADER(base_transparency)); }
