/*
** "depth cue" foreground: the point's colour fades linearly towards the
** background colour with the length of the ray that reached it, untouched
** up to "near" and all background from "far" on. A far distance at or
** before the near one fades over one unit from near, so the shading never
** divides by zero. The background colour is gamma-corrected at reset; a
** gamma that cannot be applied leaves it as given.
**
** Registration: main thread, start-up. Uniforms outside rendering;
** shading on any render thread (it writes only the thread's "Co").
*/
#include "ki/shading.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "near", 0, KI_VERSION_KERO56, 58, FromZero()),
    FloatParam(kLocal, "far", 1000, KI_VERSION_KERO56, 59, FromZero()),
    ColourParam("background colour", Colour(0, 0, 0), KI_VERSION_KERO56, 60),
};
constexpr ParamIndices kArg{kParams};

enum class Uni { length, start, colour, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

KtStatus depth_cue_uniforms(KtShaderData &d) noexcept {
  d.flags[4] = 2;
  const KtFloat near_distance = ArgFloat(d, kArg("near")), far_distance = ArgFloat(d, kArg("far"));
  const KtFloat start = near_distance > 0 ? near_distance : 0;  // a negative or NaN near acts as 0
  SetUniformFloat(d, Uni::start, start);
  SetUniformFloat(d, Uni::length, far_distance > start ? far_distance - start : 1);
  SetCorrectedColour(d, kArg("background colour"), Uni::colour);
  return KI_STATUS_OK;  // a failed gamma leaves the colour as given; reset goes on
}

KtStatus shade_depth_cue(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat f = (g.modI - UniformFloat(d, Uni::start)) / UniformFloat(d, Uni::length);
  const KtFloat k = f < 0 ? 0 : (f < 1 ? f : 1);
  const KtFloat *bg = UniformTriple(d, Uni::colour);
  for (int i = 0; i < 3; ++i) g.Co[i] = g.Co[i] + (bg[i] - g.Co[i]) * k;
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "modI"};

constexpr ShaderSpec kDepthCue =
    SlateShader("depth cue", KI_SHADER_CLASS_FOREGROUND, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms,
                kGlobals, Shading<shade_depth_cue, depth_cue_uniforms>(), {});

}  // namespace

KV_SHADER_ENTRIES(depth_cue_foreground, kDepthCue)
KtStatus kvs_depth_cue_foreground() noexcept { return RegisterShader(KV_SHADER(depth_cue_foreground)); }
