/*
** The reliefs of the dots and stripes: "wrapped polka" (its ground sunk
** about the dots on the GPU, the dots raised by "spot displacement" on the
** CPU), "solid polka" (balls in space), and the "wrapped s stripe" and
** "wrapped t stripe" (raised stripes). Each drives the colour of its own
** name in greys.
**
** Registration: main thread, start-up. Load, uniforms and unload where the
** instance is created, reset and destroyed; shading on any render thread.
*/
#include "shaders/slate/displacement/colour_pattern/colour_pattern.h"

namespace {

using namespace slate_relief;

// The polka arguments both forms share; they differ in two hints.
consteval std::array<ParamSpec, 6> PolkaParams(LimitSpec separation_hint, LimitSpec edge_hint) {
  // Both forms take their names, order and defaults from this one list, which is what lets
  // kPolkaArg, built from the wrapped form's array, index the solid form's arguments too. A row
  // added or moved for one form alone would break that.
  return {Amplitude(0.04),
          Standard(KI_PARAM_SCALE_ID, 0),
          FloatParam(kDimension, "separation", 1, KI_VERSION_KERO76, 60, FromZero(), separation_hint),
          FloatParam(kDimension, "radius", 0.4, KI_VERSION_KERO76, 61, FromZero(), Limits(0, 0.6)),
          FloatParam(kLocal, "edge softness", 0.1, KI_VERSION_KERO76, 62, Limits(0, 1), edge_hint),
          FloatParam(kLocal, "spot displacement", 0.5, KI_VERSION_KERO76, 63, Signed())};
}
// Only the two hints are chosen here; the ranges themselves stand in PolkaParams, so a separation
// other than 1 is still within range.
constexpr auto kWrappedPolkaParams = PolkaParams(Limits(1, 1), Limits(0, 0.2));
constexpr auto kSolidPolkaParams = PolkaParams(Limits(0, 1), {});
// The data indices are the same in both forms.
constexpr ParamIndices kPolkaArg{kWrappedPolkaParams};
// The ground is fixed at 0.5 and the spot gets 0.5 + 0.5 c, so c = 0.5 paints it 0.75, c = 0 makes
// it level with the ground and c = -1 paints it 0. The amplitude is not passed on: the colour only
// gets the pattern, not its height.
constexpr ReliefForward kPolkaForward[] = {
    Same("scale", KI_TYPE_FLOAT, kPolkaArg(KI_PARAM_SCALE_ID)),
    Same("separation", KI_TYPE_FLOAT, kPolkaArg("separation")),
    Same("radius", KI_TYPE_FLOAT, kPolkaArg("radius")),
    Same("edge softness", KI_TYPE_FLOAT, kPolkaArg("edge softness")),
    Grey("background colour", 0.5f),
    Raised("spot colour", kPolkaArg("spot displacement")),
};

// The lattice both forms' GPU texts read: (period, half period, squared
// radius, squared outer radius).
void polka_lattice(KtShaderData &d) noexcept {
  // Every length is multiplied by the scale before it is squared. With scale 2, separation 1,
  // radius 0.4 and softness 0.1 the period is 2, the half period 1, r 0.8 and the outer radius 1.
  const KtFloat S = ArgFloat(d, kPolkaArg(KI_PARAM_SCALE_ID)), period = S * ArgFloat(d, kPolkaArg("separation"));
  // The softness is a length added outside the radius, not a share of it, so the soft edge widens
  // the dot and leaves its core as it is.
  const KtFloat r = S * ArgFloat(d, kPolkaArg("radius")), outer = r + S * ArgFloat(d, kPolkaArg("edge softness"));
  // Slot 2 has to stay the first GPU uniform of both kWrappedPolkaUniforms and
  // kSolidPolkaUniforms, as this one function fills it for both. In the example above it holds (2,
  // 1, 0.64, 1).
  SetComponents(d, 2, KI_TYPE_HPOINT, {period, period * 0.5f, r * r, outer * outer});
}

void wrapped_polka_derive(KtShaderData &d) noexcept {
  polka_lattice(d);
  SetComponents(d, 3, KI_TYPE_FLOAT,
                {ArgFloat(d, kPolkaArg("spot displacement")) * ArgFloat(d, kPolkaArg("displacement amplitude")) *
                 ArgFloat(d, kPolkaArg(KI_PARAM_SCALE_ID)) * -0.5f});
}

// Unlike the wrapped form, this hands over the two greys and the scaled amplitude separately. With
// spot displacement 0.5, amplitude 0.04 and scale 2 slot 3 holds (0.5, 0.75, 0.08). The first
// value repeats the background grey of kPolkaForward, so the two must be changed together.
void solid_polka_derive(KtShaderData &d) noexcept {
  polka_lattice(d);
  SetComponents(d, 3, KI_TYPE_POINT,
                {0.5f, PatternGrey(ArgFloat(d, kPolkaArg("spot displacement"))),
                 ArgFloat(d, kPolkaArg("displacement amplitude")) * ArgFloat(d, kPolkaArg(KI_PARAM_SCALE_ID))});
}

constexpr KtNat32 kPolkaAmplitude = kPolkaArg("displacement amplitude");
constexpr ReliefSpec kWrappedPolka = {"wrapped polka", true, kPolkaAmplitude, kPolkaForward, kWrappedGpu,
                                      wrapped_polka_derive};
// The hook and the flag word both differ from the wrapped form's: kSolidGpu asks for N and P and
// carries no s and t.
constexpr ReliefSpec kSolidPolka = {"solid polka", false, kPolkaAmplitude, kPolkaForward, kSolidGpu,
                                    solid_polka_derive};
// The hooks address these rows by number, and SetComponents sets the type again at each call. A
// row put in before "Params" would therefore shift every value into the wrong uniform.
constexpr UniformSpec kWrappedPolkaUniforms[] = {Child(), Child(), Gpu(KI_TYPE_HPOINT, "Params"),
                                                 Gpu(KI_TYPE_FLOAT, "Amplitude")};
constexpr UniformSpec kSolidPolkaUniforms[] = {Child(), Child(), Gpu(KI_TYPE_HPOINT, "Params0"),
                                               Gpu(KI_TYPE_POINT, "Params1")};

// The s and t stripes: the same arguments and values, along s or along t.
constexpr ParamSpec kStripeParams[] = {
    Amplitude(0.04),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kLocal, "width", 0.2, KI_VERSION_KERO76, 60, Limits(0, 1), Limits(0, 1)),
    FloatParam(kLocal, "stripe displacement", 1.0, KI_VERSION_KERO76, 61, Signed()),
    FloatParam(kLocal, "fuzz", 0.1, KI_VERSION_KERO76, 62, Limits(0, 1), Limits(0, 0.5)),
};
constexpr ParamIndices kStripeArg{kStripeParams};
// The width and the fuzz go to the colour unchanged; stripe_derive reads the same arguments, so
// both see equal values. At the default stripe displacement of 1 the stripe is painted 1.0 on a
// ground of 0.5.
constexpr ReliefForward kStripeForward[] = {
    Same("scale", KI_TYPE_FLOAT, kStripeArg(KI_PARAM_SCALE_ID)),
    Same("width", KI_TYPE_FLOAT, kStripeArg("width")),
    Grey("background colour", 0.5f),
    Raised("stripe colour", kStripeArg("stripe displacement")),
    Same("fuzz", KI_TYPE_FLOAT, kStripeArg("fuzz")),
};

// "Params": (inverse scale, fuzz, width, GPU amplitude).
void stripe_derive(KtShaderData &d) noexcept {
  const KtFloat scale = ArgFloat(d, kStripeArg(KI_PARAM_SCALE_ID));
  // The limit 1e-4 and the value 10000 are each other's reciprocals and belong together. The last
  // component is positive, as here the stripe is raised and not the ground sunk: amplitude 0.04,
  // displacement 1 and scale 2 give 0.04 x 1 x 2 x 0.5 = 0.04.
  SetComponents(d, 2, KI_TYPE_HPOINT,
                {GuardedReciprocal(scale, 1e-4, 10000.0f), ArgFloat(d, kStripeArg("fuzz")),
                 ArgFloat(d, kStripeArg("width")),
                 ArgFloat(d, kStripeArg("displacement amplitude")) * ArgFloat(d, kStripeArg("stripe displacement")) *
                     scale * 0.5f});
}

constexpr KtNat32 kStripeAmplitude = kStripeArg("displacement amplitude");
// The two stripe specs differ in the name of the colour they drive. They still have to be two
// objects, because Describe takes the spec as a template argument and makes the entries from it.
constexpr ReliefSpec kSStripe = {"wrapped s stripe", true, kStripeAmplitude, kStripeForward, kWrappedGpu,
                                 stripe_derive};
constexpr ReliefSpec kTStripe = {"wrapped t stripe", true, kStripeAmplitude, kStripeForward, kWrappedGpu,
                                 stripe_derive};
// One GPU uniform is enough, as the amplitude travels as the fourth component of "Params".
constexpr UniformSpec kStripeUniforms[] = {Child(), Child(), Gpu(KI_TYPE_HPOINT, "Params")};

const ShaderSpec kWrappedPolkaSpec = Describe<kWrappedPolka>(
    "wrapped polka", kWrappedPolkaParams, kWrappedPolkaUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_polka_displacement,
     openglki_shader_function_wrapped_polka_displacement, kDisplacementLibrary,
     cg_utilski_shader_function_wrapped_polka_displacement, opengl_utilski_shader_function_wrapped_polka_displacement});
const ShaderSpec kSolidPolkaSpec = Describe<kSolidPolka>(
    "solid polka", kSolidPolkaParams, kSolidPolkaUniforms,
    {GpuKind::kShader, cgki_shader_function_solid_polka_displacement, openglki_shader_function_solid_polka_displacement,
     kDisplacementLibrary, cg_utilski_shader_function_solid_polka_displacement,
     opengl_utilski_shader_function_solid_polka_displacement});
// Both stripes give the same main text for both languages; only the utility texts come one for
// each.
const ShaderSpec kSStripeSpec = Describe<kSStripe>(
    "wrapped s stripe", kStripeParams, kStripeUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_s_stripe_displacement,
     cgki_shader_function_wrapped_s_stripe_displacement, kDisplacementLibrary,
     cg_utilski_shader_function_wrapped_s_stripe_displacement,
     opengl_utilski_shader_function_wrapped_s_stripe_displacement});
const ShaderSpec kTStripeSpec = Describe<kTStripe>(
    "wrapped t stripe", kStripeParams, kStripeUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_t_stripe_displacement,
     cgki_shader_function_wrapped_t_stripe_displacement, kDisplacementLibrary,
     cg_utilski_shader_function_wrapped_t_stripe_displacement,
     opengl_utilski_shader_function_wrapped_t_stripe_displacement});

}  // namespace

KV_SHADER_ENTRIES(wrapped_polka_displacement, kWrappedPolkaSpec)
KtStatus kvs_wrapped_polka_displacement() noexcept { return RegisterShader(KV_SHADER(wrapped_polka_displacement)); }
KV_SHADER_ENTRIES(solid_polka_displacement, kSolidPolkaSpec)
KtStatus kvs_solid_polka_displacement() noexcept { return RegisterShader(KV_SHADER(solid_polka_displacement)); }
// The function's name is cut to 31 characters, while the name given to the two macros stays whole
// and must be the same in both.
KV_SHADER_ENTRIES(wrapped_s_stripe_displacement, kSStripeSpec)
KtStatus kvs_wrapped_s_stripe_displaceme() noexcept { return RegisterShader(KV_SHADER(wrapped_s_stripe_displacement)); }
KV_SHADER_ENTRIES(wrapped_t_stripe_displacement, kTStripeSpec)
KtStatus kvs_wrapped_t_stripe_displaceme() noexcept { return RegisterShader(KV_SHADER(wrapped_t_stripe_displacement)); }
