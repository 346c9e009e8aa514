/*
** The reliefs of the square patterns over (s, t): "wrapped checker" (odd
** squares raised, even ones sunk, by "checker displacement"), "wrapped
** diagonal" (raised stripes) and "wrapped grid" (cells against the lines,
** sunk by default). Each drives the colour of its own name in greys.
** The grid clamps its own "fuzz" after it has passed it on, so the colour
** sees a value out of range once, and the clamped one from the next reset.
**
** Registration: main thread, start-up. Load, uniforms and unload where the
** instance is created, reset and destroyed; shading on any render thread.
*/
#include "shaders/slate/displacement/colour_pattern/colour_pattern.h"

namespace {

using namespace slate_relief;

namespace checker {

constexpr ParamSpec kParams[] = {
    Amplitude(0.02),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kLocal, "checker displacement", 0.4, KI_VERSION_KERO76, 60, Signed()),
    FloatParam(kLocal, "fuzz", 0.075, KI_VERSION_KERO76, 61, Limits(0, 1)),
};
// Every argument is looked up through kArg by name or id, so a row of kParams can move without a
// change to derive or kForward.
constexpr ParamIndices kArg{kParams};
// The names are the colour's arguments and the indices are this shader's own. Both colours take
// the same "checker displacement" in opposite directions, so one number moves odd and even squares
// apart.
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Raised("odd colour", kArg("checker displacement")),
    Sunk("even colour", kArg("checker displacement")),
    Same("fuzz", KI_TYPE_FLOAT, kArg("fuzz")),
};
// Position of "Params" in kUniforms below, after the two Child() entries; a uniform inserted
// before it moves this number too.
constexpr KtNat32 kParamsSlot = 2;

// Works out the numbers the GPU text needs and writes them to one slot. Components 0 to 2 are set
// here, and component 3 is left as it is.
void derive(KtShaderData &d) noexcept {
  const KtFloat fuzz = ArgFloat(d, kArg("fuzz"));
  KtData &p = d.uniforms[kParamsSlot];
  p.type = KI_TYPE_HPOINT;
  p.value.f[0] = GuardedReciprocal(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), 1e-6, 1000000.0f);
  // Half the fuzz, with the argument held to 0..1: 0.075 gives 0.0375, and 3 gives 0.5. The
  // argument itself keeps its value, unlike in the grid.
  p.value.f[1] = fuzz < 0 ? 0.0f : fuzz > 1 ? 0.5f : fuzz * 0.5f;
  // Amplitude and displacement go over as one height, 0.02 * 0.4 = 0.008 by default. Scale is not
  // part of it, as it is for the stripes and the grid.
  p.value.f[2] = ArgFloat(d, kArg("displacement amplitude")) * ArgFloat(d, kArg("checker displacement"));
}

// Describe takes this as a template argument, so it and all it refers to must stay constant
// expressions.
constexpr ReliefSpec kRelief = {"wrapped checker", true, kArg("displacement amplitude"), kForward, kWrappedGpu, derive};
constexpr UniformSpec kUniforms[] = {Child(), Child(), Gpu(KI_TYPE_HPOINT, "Params")};

}  // namespace checker

namespace diagonal {

constexpr ParamSpec kParams[] = {
    Amplitude(0.04),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kLocal, "width", 0.2, KI_VERSION_KERO76, 60, Limits(0, 1)),
    FloatParam(kLocal, "stripe displacement", 0.5, KI_VERSION_KERO76, 61, Signed()),
    FloatParam(kLocal, "fuzz", 0.1, KI_VERSION_KERO76, 62, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};
// The background stays at mid grey and only the stripe follows its displacement, so a negative
// value sinks the stripes below a fixed ground.
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Same("width", KI_TYPE_FLOAT, kArg("width")),
    Grey("background colour", 0.5f),
    Raised("stripe colour", kArg("stripe displacement")),
    Same("fuzz", KI_TYPE_FLOAT, kArg("fuzz")),
};

void derive(KtShaderData &d) noexcept {
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  // The bound and its substitute belong together: 10000 is 1 / 1e-4. The height carries scale and
  // a half: 0.04 * 0.5 * 2 * 0.5 = 0.02 at scale 2.
  SetComponents(d, 2, KI_TYPE_HPOINT,
                {GuardedReciprocal(scale, 1e-4, 10000.0f), ArgFloat(d, kArg("fuzz")), ArgFloat(d, kArg("width")),
                 ArgFloat(d, kArg("displacement amplitude")) * ArgFloat(d, kArg("stripe displacement")) * scale * 0.5f});
}

constexpr ReliefSpec kRelief = {"wrapped diagonal", true, kArg("displacement amplitude"), kForward, kWrappedGpu, derive};
// SetComponents in derive writes "Params" by the literal slot 2, so the two Child() entries must
// stay in front of it.
constexpr UniformSpec kUniforms[] = {Child(), Child(), Gpu(KI_TYPE_HPOINT, "Params")};

}  // namespace diagonal

namespace grid {

constexpr ParamSpec kParams[] = {
    Amplitude(0.02),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kDimension, "width", 0.8, KI_VERSION_KERO76, 60, FromZero(), Limits(0, 1)),
    FloatParam(kDimension, "height", 0.8, KI_VERSION_KERO76, 61, FromZero(), Limits(0, 1)),
    Standard(KI_PARAM_GRID_SIZE_ID, 0),
    FloatParam(kLocal, "grid displacement", -0.5, KI_VERSION_KERO76, 63, Signed()),
    FloatParam(kLocal, "fuzz", 0, KI_VERSION_KERO76, 64, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};
// The lines are the fixed mid grey here, and the cells, "background colour" to the colour shader,
// carry the displacement.
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Same("width", KI_TYPE_FLOAT, kArg("width")),
    Same("height", KI_TYPE_FLOAT, kArg("height")),
    Same("grid size", KI_TYPE_FLOAT, kArg(KI_PARAM_GRID_SIZE_ID)),
    Grey("grid colour", 0.5f),
    Raised("background colour", kArg("grid displacement")),
    Same("fuzz", KI_TYPE_FLOAT, kArg("fuzz")),  // before the clamp below
};

// A cell size of 0 is 1.
KtFloat cell(KtFloat size) noexcept { return size == 0 ? 1.0f : size; }

// Turns sizes into fractions of one period (a cell plus a line), so the GPU text gets its edges
// ready divided.
void derive(KtShaderData &d) noexcept {
  const KtFloat S = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), G = ArgFloat(d, kArg(KI_PARAM_GRID_SIZE_ID)),
                W = ArgFloat(d, kArg("width")), H = ArgFloat(d, kArg("height"));
  // The periods are divisors below, so an exact 0 has to become 1 first. With scale 0 the height
  // is 0 as well, and the relief is flat.
  const KtFloat Px = cell(std::fabs((G + W) * S)), Py = cell(std::fabs((G + H) * S));
  const KtFloat fuzz = ClampInPlace(d, kArg("fuzz"));
  // Absolute values make a negative scale lay out the same pattern: G 0.2, W 0.8 and S -2 give Gs
  // 0.4, Ws 1.6 and Px 2.
  const KtFloat Gs = std::fabs(S * G), Ws = std::fabs(S * W), Hs = std::fabs(S * H);
  const KtFloat a = LowerEdge(fuzz, Gs), b = UpperEdge(fuzz, Gs);
  SetComponents(d, 2, KI_TYPE_HPOINT, {Px, Py, 1 / Px, 1 / Py});
  SetComponents(d, 3, KI_TYPE_HPOINT, {a / Px, a / Py, b / Px, b / Py});
  // The far pair of edges is the near pair moved on by the cell's width or height. With the sizes
  // above the shift in s is 1.6 / 2 = 0.8 of a period.
  SetComponents(d, 4, KI_TYPE_HPOINT, {(Ws + a) / Px, (Hs + a) / Py, (Ws + b) / Px, (Hs + b) / Py});
  // S keeps its sign here, so a negative scale turns the relief over. The defaults at scale 1 give
  // -0.5 * 0.02 * 0.5 = -0.005, cells below the lines.
  SetComponents(d, 5, KI_TYPE_FLOAT,
                {ArgFloat(d, kArg("grid displacement")) * ArgFloat(d, kArg("displacement amplitude")) * S * 0.5f});
}

constexpr ReliefSpec kRelief = {"wrapped grid", true, kArg("displacement amplitude"), kForward, kWrappedGpu, derive};
// Slots 2 to 5 in the order derive fills them; the types must agree with its calls, the last being
// a single float.
constexpr UniformSpec kUniforms[] = {Child(), Child(), Gpu(KI_TYPE_HPOINT, "Params0"), Gpu(KI_TYPE_HPOINT, "Params1"),
                                     Gpu(KI_TYPE_HPOINT, "Params2"), Gpu(KI_TYPE_FLOAT, "Params3")};

}  // namespace grid

const ShaderSpec kChecker = Describe<checker::kRelief>(
    "wrapped checker", checker::kParams, checker::kUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_checker_displacement,
     cgki_shader_function_wrapped_checker_displacement, kDisplacementLibrary,
     cg_utilski_shader_function_wrapped_checker_displacement,
     opengl_utilski_shader_function_wrapped_checker_displacement});
const ShaderSpec kDiagonal = Describe<diagonal::kRelief>(
    "wrapped diagonal", diagonal::kParams, diagonal::kUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_diagonal_displacement,
     cgki_shader_function_wrapped_diagonal_displacement, kDisplacementLibrary,
     cg_utilski_shader_function_wrapped_diagonal_displacement,
     opengl_utilski_shader_function_wrapped_diagonal_displacement});
const ShaderSpec kGrid = Describe<grid::kRelief>(
    "wrapped grid", grid::kParams, grid::kUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_grid_displacement, openglki_shader_function_wrapped_grid_displacement,
     kDisplacementLibrary, cg_utilski_shader_function_wrapped_grid_displacement,
     opengl_utilski_shader_function_wrapped_grid_displacement});

}  // namespace

// The registering function's name stops at 31 characters, hence "displacemen"; its callers must
// use the short form, while the macros take the full name.
KV_SHADER_ENTRIES(wrapped_checker_displacement, kChecker)
KtStatus kvs_wrapped_checker_displacemen() noexcept { return RegisterShader(KV_SHADER(wrapped_checker_displacement)); }
KV_SHADER_ENTRIES(wrapped_diagonal_displacement, kDiagonal)
KtStatus kvs_wrapped_diagonal_displaceme() noexcept { return RegisterShader(KV_SHADER(wrapped_diagonal_displacement)); }
// This name has 29 characters and so stands in full.
KV_SHADER_ENTRIES(wrapped_grid_displacement, kGrid)
KtStatus kvs_wrapped_grid_displacement() noexcept { return RegisterShader(KV_SHADER(wrapped_grid_displacement)); }
