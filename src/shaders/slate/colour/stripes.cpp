/*
** "wrapped s stripe" and "wrapped t stripe": one stripe per period of the
** scaled s (or t) coordinate, rising over [0, fuzz], full to "width",
** falling over [width, width + fuzz], background after. One template on the
** axis serves both; "size" is the older form of "scale", kept for stored
** data and never read.
**
** Registration: main thread, start-up. UNIFORMS and LOAD run where the
** instance changes; shading on any render thread (reads the instance only).
*/
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/colour/stripe_band.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "width", 0.2, KI_VERSION_KERO56, 59, Limits(0, 1), Limits(0, 1)),
    ColourParam("background colour", Colour(1, 1, 1), KI_VERSION_KERO56, 60),
    ColourParam("stripe colour", Colour(1, 0, 0), KI_VERSION_KERO56, 61),
    FloatParam(kLocal, "fuzz", 0.1, KI_VERSION_KERO56, 62, Limits(0, 1), Limits(0, 0.5)),
    FloatParam(kLocal, "size", 1.0, KI_VERSION_KERO56, 63, Limits(0, 1), Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};

constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("size")};  // "size" is the older "scale"
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

// Axis 0 stripes along s, 1 along t.
template <int Axis>
KtStatus shade_stripe(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat a = (Axis == 0 ? g.s : g.t) * UniformFloat(d, BandUni::inverse_scale);
  BandColour<kArg>(g, d, static_cast<KtFloat>(Frac(a)));
  return KI_STATUS_OK;
}

constexpr const char *kSGlobals[] = {"Co", "s"};
constexpr const char *kTGlobals[] = {"Co", "t"};

constexpr ShaderSpec StripeSpec(const char *name, std::span<const char *const> globals, ShadeFn shade,
                                const char *cg, const char *glsl) {
  return {
      .user_name = name,
      .class_id = KI_SHADER_CLASS_COLOUR,
      .version = KI_VERSION_KERO56,
      .params = kParams,
      .histories = kHistories,
      .uniforms = kBandUniforms,
      .globals = globals,
      .default_flags = {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
      .entries = {.shade = shade,
                  .uniforms = DataEntry<BandUniforms<kArg>>,
                  .load = DataEntry<StoreGpuGlobals<kUsesCo | kUsesST>>,
                  .unload = NothingToDo},
      .gpu = {GpuKind::kShader, cg, glsl},
  };
}

constexpr ShaderSpec kSStripe =
    StripeSpec("wrapped s stripe", kSGlobals, ShadeEntry<shade_stripe<0>>, cgki_shader_function_wrapped_s_stripe_colour,
               openglki_shader_function_wrapped_s_stripe_colour);
constexpr ShaderSpec kTStripe =
    StripeSpec("wrapped t stripe", kTGlobals, ShadeEntry<shade_stripe<1>>, cgki_shader_function_wrapped_t_stripe_colour,
               openglki_shader_function_wrapped_t_stripe_colour);

}  // namespace

KV_SHADER_ENTRIES(wrapped_s_stripe_colour, kSStripe)
KtStatus kvs_wrapped_s_stripe_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_s_stripe_colour)); }
KV_SHADER_ENTRIES(wrapped_t_stripe_colour, kTStripe)
KtStatus kvs_wrapped_t_stripe_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_t_stripe_colour)); }
