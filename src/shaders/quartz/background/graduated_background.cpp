/*
** "graduated" and "graduated three colour" backgrounds: a vertical
** gradient over the image, from the top colour at yi = 0 to the bottom
** colour at yi = 1, through a middle colour at yi = 0.5 for the second.
** Neither clamps yi nor the result, so samples outside the image
** extrapolate. The uniforms are the colour backgrounds' own (corrected
** colours, state flag, Cb at the top colour).
**
** Registration: main thread, start-up. UNIFORMS on the thread that resets
** the instance; shading on any render thread (read only).
*/
#include "ki/parameter.h"
#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/shader_kit.h"
#include "shaders/quartz/background/background_frame.h"

namespace {

using kv_quartz_background::CorrectedColours;
using kv_quartz_background::ImageY;
using kv_quartz_background::Paint;

constexpr DefaultFlagWords kFlags = {1, 0, 3, 35, 0, 0, 0, 0, 0, 0};
constexpr const char *kGlobals[] = {"Cb", "yi"};

constexpr ParamSpec kTwoParams[] = {Paint("top colour", Colour(0, 0, 0), KI_VERSION_KERO56, 58),
                                    Paint("bottom colour", Colour(1, 1, 1), KI_VERSION_KERO56, 59)};
constexpr ParamSpec kThreeParams[] = {Paint("top colour", Colour(1, 0, 0), KI_VERSION_KERO77, 58),
                                      Paint("middle colour", Colour(0.5, 0.5, 0.5), KI_VERSION_KERO77, 59),
                                      Paint("bottom colour", Colour(0, 1, 0), KI_VERSION_KERO77, 60)};
constexpr UniformSpec kTwoSlots[] = {Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR)};
constexpr UniformSpec kThreeSlots[] = {Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR)};

// Cb = from + (to - from) f, per component.
void lerp_into(KtFloat *Cb, const KtFloat *from, const KtFloat *to, float f) noexcept {
  for (int i = 0; i < 3; ++i) Cb[i] = from[i] + (to[i] - from[i]) * f;
}

template <KtNat32 N>
KtStatus gradient_uniforms(KtShaderData &d) noexcept {
  return CorrectedColours(d, N);
}

KtStatus two_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  lerp_into(g.Cb, d.uniforms[0].value.f, d.uniforms[1].value.f, ImageY(g));
  return KI_STATUS_OK;
}

KtStatus three_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const float y = ImageY(g);
  const KtFloat *T = d.uniforms[0].value.f, *M = d.uniforms[1].value.f, *B = d.uniforms[2].value.f;
  if (y > 0.5f) lerp_into(g.Cb, M, B, (y - 0.5f) * 2);
  else lerp_into(g.Cb, T, M, y * 2);  // 0.5 itself is the middle colour exactly
  return KI_STATUS_OK;
}

template <std::size_t N>
constexpr ShaderSpec Gradient(const char *name, KtVersion version, const ParamSpec (&params)[N],
                              const UniformSpec (&slots)[N], ShadeFn shade) {
  return {.user_name = name,
          .class_id = KI_SHADER_CLASS_BACKGROUND,
          .version = version,
          .params = params,
          .uniforms = slots,
          .globals = kGlobals,
          .default_flags = kFlags,
          .entries = {.shade = shade, .uniforms = DataEntry<gradient_uniforms<N>>}};
}

constexpr ShaderSpec kGraduated =
    Gradient("graduated", KI_VERSION_KERO56, kTwoParams, kTwoSlots, ShadeEntry<two_shade>);
constexpr ShaderSpec kGraduatedThree =
    Gradient("graduated three colour", KI_VERSION_KERO77, kThreeParams, kThreeSlots, ShadeEntry<three_shade>);

}  // namespace

KV_SHADER_ENTRIES(graduated_background, kGraduated)
KtStatus kvs_graduated_background() noexcept { return RegisterShader(KV_SHADER(graduated_background)); }
KV_SHADER_ENTRIES(graduated_three_colour_background, kGraduatedThree)
KtStatus kvs_graduated_three_colour_back() noexcept {
  return RegisterShader(KV_SHADER(graduated_three_colour_background));
}
