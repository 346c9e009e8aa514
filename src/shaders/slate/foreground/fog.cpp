/*
** "fog" foreground: a uniform fog. The share of the point's colour that
** survives is exp(-d / "distance"), never below 1 - "max density", where d
** is the larger of the ray's length and the path distance of the rays that
** continued straight through transparent surfaces before it; the rest is
** the gamma-corrected fog colour. With "ignore background" set, points
** beyond the view's far clipping distance (at least 100000, read at every
** reset, as is the gamma of the colour) are left alone. A "distance" of 0 or less fogs at the rate of 1.
**
** Registration: main thread, start-up. Uniforms outside rendering;
** shading on any render thread (it writes only the thread's "Co").
*/
#include <cmath>

#include "ki/shading.h"
#include "ki/view.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr KtFloat kLeastCutOff = 100000;

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "distance", 1000, KI_VERSION_KERO56, 58, FromZero()),
    ColourParam("fog colour", Colour(1, 1, 1), KI_VERSION_KERO56, 59),
    FloatParam(kLocal, "max density", 1, KI_VERSION_KERO56, 60, Limits(0, 1)),
    Local(kLocal, "ignore background", Bool(true), KI_VERSION_KERO56, 61),
};
constexpr ParamIndices kArg{kParams};

enum class Uni { rate, cut_off, least_kept, colour, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
                                     Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// The current view's far clipping distance in single precision, raised to
// the least cut-off; the least when the view cannot say.
KtFloat background_cut_off() noexcept {
  KtDouble near_distance = 0, far_distance = 0;
  if (KiViewGetClipping(nullptr, &near_distance, &far_distance) != KI_STATUS_OK) return kLeastCutOff;
  const KtFloat f = KtFloat(far_distance);
  return f < kLeastCutOff ? kLeastCutOff : f;
}

KtStatus fog_uniforms(KtShaderData &d) noexcept {
  d.flags[4] = 2;
  SetCorrectedColour(d, kArg("fog colour"), Uni::colour);
  const KtFloat distance = ArgFloat(d, kArg("distance"));
  SetUniformFloat(d, Uni::rate, distance > 0 ? -1 / distance : -1.0f);
  SetUniformFloat(d, Uni::cut_off, background_cut_off());
  const KtFloat m = ArgFloat(d, kArg("max density"));
  SetUniformFloat(d, Uni::least_kept, m < 0 ? 1.0f : m > 1 ? 0.0f : 1 - m);
  // The cut-off and the corrected colour follow the view and the gamma, not
  // only the arguments: every reset runs these uniforms again.
  return KvShaderDataMarkInvalid(&d);
}

KtStatus shade_fog(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat p = g.ray_length_book, m = g.modI;  // the path distance: global 262
  if (ArgBool(d, kArg("ignore background")) && m > UniformFloat(d, Uni::cut_off)) return KI_STATUS_OK;
  const KtFloat dist = m > p ? m : p;
  const KtFloat e = std::exp(dist * UniformFloat(d, Uni::rate));
  const KtFloat least = UniformFloat(d, Uni::least_kept);
  const KtFloat k = least > e ? least : e;
  const KtFloat *fog = UniformTriple(d, Uni::colour);
  for (int i = 0; i < 3; ++i) g.Co[i] = fog[i] + (g.Co[i] - fog[i]) * k;
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "modI"};

constexpr ShaderSpec kFog = SlateShader("fog", KI_SHADER_CLASS_FOREGROUND, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {},
                                        kUniforms, kGlobals, Shading<shade_fog, fog_uniforms>(), {});

}  // namespace

KV_SHADER_ENTRIES(fog_foreground, kFog)
KtStatus kvs_fog_foreground() noexcept { return RegisterShader(KV_SHADER(fog_foreground)); }
