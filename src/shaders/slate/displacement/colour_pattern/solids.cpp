/*
** The reliefs of the solid patterns, sampled in space: "marble" (raised
** veins), "blue marble" (the heights of its colour's own blues, with no
** GPU text), "solid clouds" (raised clouds) and "simple wood" (raised
** rings about an axis). Each drives the colour of its own name.
**
** Registration: main thread, start-up. Load, uniforms and unload where the
** instance is created, reset and destroyed; shading on any render thread.
*/
#include "shaders/slate/displacement/colour_pattern/colour_pattern.h"

namespace {

using namespace slate_relief;

// The marble and the blue marble share this row, and its number 60 with it, so the marble's own
// rows go on from 61. The clouds use 60 for their displacement and therefore write out their own
// "detail" row.
constexpr ParamSpec Detail(KtInt32 fallback, LimitSpec range) {
  return RangedParam(kLocal, "detail", Int(fallback), KI_VERSION_KERO76, 60, range, Limits(2, 8));
}

namespace marble {

constexpr ParamSpec kParams[] = {
    Amplitude(0.01),
    Standard(KI_PARAM_SCALE_ID, 0),
    Detail(4, Limits(0, 16)),
    FloatParam(kLocal, "vein displacement", 0.5, KI_VERSION_KERO76, 61, Signed()),
    FloatParam(kLocal, "vein contrast", 1, KI_VERSION_KERO76, 62, Limits(0, 1), Limits(0.25, 1)),
    FloatParam(kLocal, "grain", 1, KI_VERSION_KERO76, 63, Limits(0, 3), Limits(0, 0.7)),
    FloatParam(kLocal, "grain scale", 1, KI_VERSION_KERO76, 64, Limits(0, 5), Limits(0.2, 1)),
};
constexpr ParamIndices kArg{kParams};
// The detail is declared with Int and so goes on as an INT32; the other arguments taken as they
// are here are floats. The vein is painted 0.5 + 0.5 c against a ground of 0.5, so a negative vein
// displacement cuts the veins in.
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Same("detail", KI_TYPE_INT32, kArg("detail")),
    Grey("ground colour", 0.5f),
    Raised("vein colour", kArg("vein displacement")),
    Same("vein contrast", KI_TYPE_FLOAT, kArg("vein contrast")),
    Same("grain", KI_TYPE_FLOAT, kArg("grain")),
    Same("grain scale", KI_TYPE_FLOAT, kArg("grain scale")),
};
// The spec ends after the forward rows: the marble names no GPU flag word and no hook, and its
// Describe call below passes no GPU texts.
constexpr ReliefSpec kRelief = {"marble", false, kArg("displacement amplitude"), kForward};

}  // namespace marble

namespace blue_marble {

constexpr ParamSpec kParams[] = {Amplitude(0.02), Standard(KI_PARAM_SCALE_ID, 0), Detail(3, Limits(1, 16))};
constexpr ParamIndices kArg{kParams};
// No grey is sent, so the colour keeps its own colours. The amplitude is the one parameter of the
// three that is not passed on.
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Same("detail", KI_TYPE_INT32, kArg("detail")),
};
constexpr ReliefSpec kRelief = {"blue marble", false, kArg("displacement amplitude"), kForward};

}  // namespace blue_marble

namespace clouds {

constexpr ParamSpec kParams[] = {
    Amplitude(0.03),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kLocal, "clouds displacement", 1.0, KI_VERSION_KERO76, 60, Signed()),
    RangedParam(kLocal, "detail", Int(2), KI_VERSION_KERO76, 61, Limits(1, 10), Limits(1, 5)),
};
constexpr ParamIndices kArg{kParams};
// At the default clouds displacement of 1 the clouds are painted 1.0 on a ground of 0.5; at 0 both
// are 0.5 and the relief is flat.
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Grey("background colour", 0.5f),
    Raised("clouds colour", kArg("clouds displacement")),
    Same("detail", KI_TYPE_INT32, kArg("detail")),
};

// "Params": (frequency, octave normalisation, 0.5, g); "Amplitude".
void derive(KtShaderData &d) noexcept {
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  // Ten over the scale, so scale 2 gives 5. Below 1e-6 in size the scale counts as 1e-6, and 10 /
  // 1e-6 is the 10000000 used instead, which keeps the value from jumping at the limit and a zero
  // scale from dividing. A negative scale above the limit in size keeps its sign.
  const KtFloat frequency = std::fabs(double(scale)) < 1e-6 ? 10000000.0f : 10 / scale;
  // The last two components are the greys of the ground and of the clouds, the same ones kForward
  // sends to the colour. If the background grey there changes, the 0.5 here has to follow.
  SetComponents(d, 2, KI_TYPE_HPOINT,
                {frequency, FirstOctaveWeight(ArgInt(d, kArg("detail"))), 0.5f,
                 PatternGrey(ArgFloat(d, kArg("clouds displacement")))});
  // The height grows with the scale, as the pattern does: amplitude 0.03 at scale 2 gives 0.06.
  SetComponents(d, 3, KI_TYPE_FLOAT, {ArgFloat(d, kArg("displacement amplitude")) * scale});
}

constexpr ReliefSpec kRelief = {"solid clouds", false, kArg("displacement amplitude"), kForward, kSolidGpu, derive};
constexpr UniformSpec kUniforms[] = {Child(), Child(), Gpu(KI_TYPE_HPOINT, "Params"), Gpu(KI_TYPE_FLOAT, "Amplitude")};
// The wood's description uses this list as well, so a library removed here is lost to both.
constexpr const char *kLibraries[] = {"KVD noise", "KVD displacement"};

}  // namespace clouds

namespace wood {

constexpr ParamSpec kParams[] = {
    Amplitude(0.1),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kLocal, "ring displacement", 0.5, KI_VERSION_KERO76, 60, Signed()),
    RangedParam(kLocal, "point on axis", Point(0, 0, 0), KI_VERSION_KERO76, 61,
                Limits3(-kUnbounded, kUnbounded, false, false)),
    RangedParam(kLocal, "axis direction", Vector(1, 0, 0), KI_VERSION_KERO76, 62,
                Limits3(-kUnbounded, kUnbounded, false, false), Limits3(0, 1)),
    FloatParam(kLocal, "noise", 0.5, KI_VERSION_KERO76, 63, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Raised("light wood colour", kArg("ring displacement")),
    Grey("dark wood colour", 0.5f),
    Same("point on axis", KI_TYPE_POINT, kArg("point on axis")),
    Same("axis direction", KI_TYPE_VECTOR, kArg("axis direction")),  // not normalised
    Same("noise", KI_TYPE_FLOAT, kArg("noise")),
};
// The order has to follow kUniforms row by row, as the hook turns these names into slot numbers.
// The first two are the children's slots, which the hook leaves alone.
enum class Uni { colour, relief, axis_point, axis, param, grey, count };

// Fills the four GPU uniforms from the arguments. The axis is normalised for the GPU only: the
// result goes into the uniform, and the argument stays as the user gave it.
void derive(KtShaderData &d) noexcept {
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  const KtFloat *a = ArgTriple(d, kArg("axis direction")), *p = ArgTriple(d, kArg("point on axis"));
  // The squares are summed in single precision and only the root and the division are done in
  // double. Keep that split if the results must stay the same to the last bit.
  const KtFloat sum = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  const double length = std::sqrt(double(sum));
  // Used when the direction is too short to normalise, such as (0, 0, 0). It is the z axis and not
  // the parameter's default, which is (1, 0, 0).
  KtFloat axis[3] = {0, 0, 1};
  // For (3, 0, 4) the sum is 25, the length 5 and the axis (0.6, 0, 0.8). Written as length >=
  // 0.001 the test would fail for a NaN and leave the z axis in place instead of passing the NaN
  // on.
  if (!(length < 0.001))  // a NaN length divides
    for (int i = 0; i < 3; ++i) axis[i] = static_cast<KtFloat>(double(a[i]) * (1.0 / length));
  SetComponents(d, DataIndex(Uni::axis_point), KI_TYPE_POINT, {p[0], p[1], p[2]});
  SetComponents(d, DataIndex(Uni::axis), KI_TYPE_POINT, {axis[0], axis[1], axis[2]});
  // Holds the noise, the inverse scale and the scaled amplitude: noise 0.5, scale 2 and amplitude
  // 0.1 give (0.5, 0.5, 0.2). The limit 1e-6 and the value 1000000 are reciprocals and belong
  // together.
  SetComponents(d, DataIndex(Uni::param), KI_TYPE_POINT,
                {ArgFloat(d, kArg("noise")), GuardedReciprocal(scale, 1e-6, 1000000.0f),
                 ArgFloat(d, kArg("displacement amplitude")) * scale});
  // The dark wood's grey comes first and the light wood's second, the reverse of their order in
  // kForward. The third component is not written.
  SetComponents(d, DataIndex(Uni::grey), KI_TYPE_POINT, {0.5f, PatternGrey(ArgFloat(d, kArg("ring displacement")))});
}

constexpr ReliefSpec kRelief = {"simple wood", false, kArg("displacement amplitude"), kForward, kSolidGpu, derive};
constexpr UniformSpec kUniforms[] = {Child(),
                                     Child(),
                                     Gpu(KI_TYPE_POINT, "cg_axis_point"),
                                     Gpu(KI_TYPE_POINT, "cg_actual_axis"),
                                     Gpu(KI_TYPE_POINT, "Param"),
                                     Gpu(KI_TYPE_POINT, "cg_colour")};
// This compares the counts only; two rows swapped in one of the lists would still compile and send
// values to the wrong uniform.
static_assert(ArgCount<Uni>() == std::size(kUniforms));

}  // namespace wood

// With no GPU uniforms to fill, the two marbles take the kit's kReliefChildSlots in place of a
// uniform list of their own.
const ShaderSpec kMarble = Describe<marble::kRelief>("marble", marble::kParams, kReliefChildSlots);
const ShaderSpec kBlueMarble = Describe<blue_marble::kRelief>("blue marble", blue_marble::kParams, kReliefChildSlots);
const ShaderSpec kClouds = Describe<clouds::kRelief>(
    "solid clouds", clouds::kParams, clouds::kUniforms,
    {GpuKind::kShader, cgki_shader_function_solid_clouds_displacement, openglki_shader_function_solid_clouds_displacement,
     clouds::kLibraries, cg_utilski_shader_function_solid_clouds_displacement,
     opengl_utilski_shader_function_solid_clouds_displacement});
const ShaderSpec kWood = Describe<wood::kRelief>(
    "simple wood", wood::kParams, wood::kUniforms,
    {GpuKind::kShader, cgki_shader_function_simple_wood_displacement, openglki_shader_function_simple_wood_displacement,
     clouds::kLibraries, cg_utilski_shader_function_simple_wood_displacement,
     opengl_utilski_shader_function_simple_wood_displacement});

}  // namespace

KV_SHADER_ENTRIES(marble_displacement, kMarble)
KtStatus kvs_marble_displacement() noexcept { return RegisterShader(KV_SHADER(marble_displacement)); }
KV_SHADER_ENTRIES(blue_marble_displacement, kBlueMarble)
KtStatus kvs_blue_marble_displacement() noexcept { return RegisterShader(KV_SHADER(blue_marble_displacement)); }
KV_SHADER_ENTRIES(solid_clouds_displacement, kClouds)
KtStatus kvs_solid_clouds_displacement() noexcept { return RegisterShader(KV_SHADER(solid_clouds_displacement)); }
KV_SHADER_ENTRIES(simple_wood_displacement, kWood)
KtStatus kvs_simple_wood_displacement() noexcept { return RegisterShader(KV_SHADER(simple_wood_displacement)); }
