/*
** The reliefs of the brickwork over (s, t): "wrapped textured brick"
** (roughened bricks, every second row shifted by "offset"), "wrapped brick"
** (rows shifted by half a brick) and "wrapped brick bonds" (six bonds).
** Each raises the bricks of the colour of its own name above the mortar by
** "brick displacement". The two plain bricks clamp their own "fuzz" after
** passing it on (the colour sees a value out of range once). The bonds'
** GPU uniforms are the derived values of the pattern object its colour
** child keeps, read back after the child's reset; the child owns it.
**
** Registration: main thread, start-up. Load, uniforms and unload where the
** instance is created, reset and destroyed; shading on any render thread.
*/
#include "ki/shading_patterns.h"
#include "shaders/slate/displacement/colour_pattern/colour_pattern.h"

namespace {

using namespace slate_relief;

constexpr UniformSpec kBrickUniforms[] = {Child(),
                                          Child(),
                                          Gpu(KI_TYPE_HPOINT, "Param0"),
                                          Gpu(KI_TYPE_HPOINT, "Param1"),
                                          Gpu(KI_TYPE_HPOINT, "Param2"),
                                          Gpu(KI_TYPE_HPOINT, "Param3")};

// What both plain bricks derive, in their order: the periods along s and t,
// |(mortar + width) x scale| and |(mortar + height) x scale| (each below
// 0.0001 counts as 0.0001 and is marked small), then "fuzz" clamped in
// place, then the mortar's edges u and v (the fuzz wide about its middle).
// Both members' arguments 1 to 4 are "scale", "brick width", "brick
// height" and "mortar size".
struct Extents {
  KtFloat S, period[2];
  bool small[2];
  KtFloat u, v, size[2];  // the scaled brick width and height
};
Extents brick_extents(KtShaderData &d, KtNat32 fuzz) noexcept {
  Extents e{};
  e.S = ArgFloat(d, 1);
  const KtFloat W = ArgFloat(d, 2), H = ArgFloat(d, 3), M = ArgFloat(d, 4);
  const KtFloat period[2] = {std::fabs((M + W) * e.S), std::fabs((M + H) * e.S)};
  for (int i = 0; i < 2; ++i) {
    e.small[i] = double(period[i]) < 0.0001;
    e.period[i] = e.small[i] ? 0.0001f : period[i];
  }
  const KtFloat f = ClampInPlace(d, fuzz), Ms = std::fabs(e.S * M);
  e.u = LowerEdge(f, Ms), e.v = UpperEdge(f, Ms);
  e.size[0] = std::fabs(e.S * W), e.size[1] = std::fabs(e.S * H);
  return e;
}
// The edges of a brick across its period along s (0) or t (1): where the
// mortar gives way to the brick, and back.
void brick_edges(KtShaderData &d, KtNat32 slot, const Extents &e, int along) noexcept {
  const KtFloat D = e.period[along], B = e.size[along];
  SetComponents(d, slot, KI_TYPE_HPOINT, {e.u / D, e.v / D, (B + e.u) / D, (B + e.v) / D});
}

namespace textured {

constexpr ParamSpec kParams[] = {
    Amplitude(0.04),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kDimension, "brick width", 1.0, KI_VERSION_KERO76, 60, Limits(0, 1), Limits(0.7, 1)),
    FloatParam(kDimension, "brick height", 0.5, KI_VERSION_KERO76, 61, Limits(0, 1), Limits(0.3, 0.5)),
    FloatParam(kDimension, "mortar size", 0.1, KI_VERSION_KERO76, 62, Limits(0, 0.5), Limits(0.1, 0.3)),
    FloatParam(kLocal, "brick displacement", 0.5, KI_VERSION_KERO76, 63, Signed()),
    FloatParam(kLocal, "rough scale", 1.0, KI_VERSION_KERO76, 64, Limits(0, 1), Limits(0.2, 0.5)),
    FloatParam(kLocal, "rough amplitude", 1.0, KI_VERSION_KERO76, 65, Limits(0, 1), Limits(0.5, 0.8)),
    FloatParam(kLocal, "offset", 0.5, KI_VERSION_KERO76, 66, Limits(0, 0.5)),
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO76, 67, LimitSpec{}),
};
constexpr ParamIndices kArg{kParams};
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Same("brick width", KI_TYPE_FLOAT, kArg("brick width")),
    Same("brick height", KI_TYPE_FLOAT, kArg("brick height")),
    Same("mortar size", KI_TYPE_FLOAT, kArg("mortar size")),
    Raised("brick colour 1", kArg("brick displacement")),
    Raised("brick colour 2", kArg("brick displacement")),
    Grey("mortar colour", 0.5f),
    Same("rough scale", KI_TYPE_FLOAT, kArg("rough scale")),
    Same("rough amplitude", KI_TYPE_FLOAT, kArg("rough amplitude")),
    Same("offset", KI_TYPE_FLOAT, kArg("offset")),
    Same("fuzz", KI_TYPE_FLOAT, kArg("fuzz")),  // before the clamp below
};

void derive(KtShaderData &d) noexcept {
  const Extents e = brick_extents(d, kArg("fuzz"));
  const KtFloat rough = ArgFloat(d, kArg("rough scale"));
  SetComponents(d, 2, KI_TYPE_HPOINT,
                {e.small[0] ? 10000.0f : 1 / e.period[0],
                 e.small[1] ? 5000.0f : 0.5f / e.period[1],  // one unit of t covers two rows
                 ArgFloat(d, kArg("rough amplitude")) * 0.05f,
                 std::fabs(double(rough)) < 0.0001 ? 100000.0f : 10 / rough});
  brick_edges(d, 3, e, 0);
  brick_edges(d, 4, e, 1);
  SetComponents(d, 5, KI_TYPE_HPOINT,
                {ArgFloat(d, kArg("offset")), ArgFloat(d, kArg("displacement amplitude")) * e.S, 0.5f,
                 PatternGrey(ArgFloat(d, kArg("brick displacement")))});
}

static_assert(kArg(KI_PARAM_SCALE_ID) == 1 && kArg("brick width") == 2 && kArg("brick height") == 3 &&
              kArg("mortar size") == 4);
constexpr ReliefSpec kRelief = {"wrapped textured brick", true, kArg("displacement amplitude"), kForward, kWrappedGpu,
                                derive};
constexpr const char *kLibraries[] = {"KVD displacement", "KVD simple noise2"};

}  // namespace textured

namespace plain {

constexpr ParamSpec kParams[] = {
    Amplitude(0.04),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kDimension, "brick width", 1.0, KI_VERSION_KERO76, 60, FromZero()),
    FloatParam(kDimension, "brick height", 0.5, KI_VERSION_KERO76, 61, FromZero()),
    FloatParam(kDimension, "mortar size", 0.1, KI_VERSION_KERO76, 62, FromZero()),
    FloatParam(kLocal, "brick displacement", 0.5, KI_VERSION_KERO76, 63, Signed()),
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO76, 64, LimitSpec{}),
};
constexpr ParamIndices kArg{kParams};
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Same("brick width", KI_TYPE_FLOAT, kArg("brick width")),
    Same("brick height", KI_TYPE_FLOAT, kArg("brick height")),
    Same("mortar size", KI_TYPE_FLOAT, kArg("mortar size")),
    Raised("brick colour", kArg("brick displacement")),
    Grey("mortar colour", 0.5f),
    Same("fuzz", KI_TYPE_FLOAT, kArg("fuzz")),  // before the clamp below
};

void derive(KtShaderData &d) noexcept {
  const Extents e = brick_extents(d, kArg("fuzz"));
  SetComponents(d, 2, KI_TYPE_HPOINT,
                {e.period[0], e.small[1] ? 0.0002f : 2 * e.period[1],  // the period of two rows
                 e.small[0] ? 10000.0f : 1 / e.period[0], e.small[1] ? 5000.0f : 0.5f / e.period[1]});
  brick_edges(d, 3, e, 0);
  brick_edges(d, 4, e, 1);
  SetComponents(d, 5, KI_TYPE_HPOINT,
                {PatternGrey(ArgFloat(d, kArg("brick displacement"))), 0.5f,
                 ArgFloat(d, kArg("displacement amplitude")) * e.S});  // the fourth component stays
}

static_assert(kArg(KI_PARAM_SCALE_ID) == 1 && kArg("brick width") == 2 && kArg("brick height") == 3 &&
              kArg("mortar size") == 4);
constexpr ReliefSpec kRelief = {"wrapped brick", true, kArg("displacement amplitude"), kForward, kWrappedGpu, derive};

}  // namespace plain

namespace bonds {

constexpr KtNat32 kBonds[] = {1, 2, 3, 4, 5, 6};
constexpr const char *kBondNames[] = {"Stretcher", "Common", "Flemish", "English", "Stack", "Rowlock"};

constexpr ParamSpec kParams[] = {
    Amplitude(0.04),
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kDimension, "brick width", 1, KI_VERSION_KERO76, 60, FromZero()),
    FloatParam(kDimension, "brick height", 0.5, KI_VERSION_KERO76, 61, FromZero()),
    FloatParam(kDimension, "brick depth", 0.7, KI_VERSION_KERO76, 62, FromZero()),
    FloatParam(kDimension, "mortar size", 0.1, KI_VERSION_KERO76, 63, FromZero()),
    FloatParam(kLocal, "brick displacement", 0.5, KI_VERSION_KERO76, 64, Signed()),
    FloatParam(kLocal, "rough scale", 1, KI_VERSION_KERO76, 65, Limits(0.00001, kUnbounded, true, false)),
    FloatParam(kLocal, "rough amplitude", 1, KI_VERSION_KERO76, 66, FromZero()),
    Local(kLocal, "bond", Enum(1), KI_VERSION_KERO76, 67).with_enum({kBonds, kBondNames}),
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO76, 68, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};
constexpr ReliefForward kForward[] = {
    Same("scale", KI_TYPE_FLOAT, kArg(KI_PARAM_SCALE_ID)),
    Same("brick width", KI_TYPE_FLOAT, kArg("brick width")),
    Same("brick height", KI_TYPE_FLOAT, kArg("brick height")),
    Same("brick depth", KI_TYPE_FLOAT, kArg("brick depth")),
    Same("mortar size", KI_TYPE_FLOAT, kArg("mortar size")),
    Raised("brick side colour 1", kArg("brick displacement")),
    Raised("brick side colour 2", kArg("brick displacement")),
    Raised("brick end colour 1", kArg("brick displacement")),
    Raised("brick end colour 2", kArg("brick displacement")),
    Grey("mortar colour", 0.5f),
    Same("rough scale", KI_TYPE_FLOAT, kArg("rough scale")),
    Same("rough amplitude", KI_TYPE_FLOAT, kArg("rough amplitude")),
    Same("bond", KI_TYPE_ENUM, kArg("bond")),
    Same("fuzz", KI_TYPE_FLOAT, kArg("fuzz")),
};

enum class Uni { colour, relief, pattern, param0, param1, param2, param3, param4, param5, bond, count };
constexpr UniformSpec kUniforms[] = {Child(),
                                     Child(),
                                     Internal(KI_TYPE_GENERIC_PTR),
                                     Gpu(KI_TYPE_HPOINT, "Param0"),
                                     Gpu(KI_TYPE_HPOINT, "Param1"),
                                     Gpu(KI_TYPE_HPOINT, "Param2"),
                                     Gpu(KI_TYPE_HPOINT, "Param3"),
                                     Gpu(KI_TYPE_HPOINT, "Param4"),
                                     Gpu(KI_TYPE_HPOINT, "Param5"),
                                     {kGpuUniform | 0x2000, KI_TYPE_FLOAT, "GLBrickBond", {}}};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// "Param0" (but its x) to "Param5": the pattern values they hold.
constexpr KtInt32 kReadIds[6][4] = {{0, 60, 57, 61}, {62, 59, 66, 67}, {63, 65, 58, 64},
                                    {68, 69, 70, 71}, {72, 73, 74, 75}, {77, 76, 79, 78}};
// The GPU layout of each bond 0 to 6: Stretcher and Stack share one, and
// Rowlock the Flemish one.
constexpr KtFloat kBondCode[7] = {0, 0, 2, 5, 3, 1, 4};

void derive(KtShaderData &d) noexcept {
  KtShader colour = ReliefChild(d, kReliefColourSlot);
  KtNat32 word = 0;
  if (colour && ReliefChild(d, kReliefDisplacementSlot) && KiShaderGetFlags(colour, 0, &word) == KI_STATUS_OK)
    d.flags[0] = word;
  // A missing child is reported by the database on every reset.
  KtData held{};
  KtBoolean present = KI_FALSE;
  if (KiShaderGetPredefinedArg(colour, "shader private data", &held, &present) != KI_STATUS_OK || !present) return;
  const auto *pattern = static_cast<const KtPattern *>(held.value.ptr);
  KtData &slot = UniformCell(d, Uni::pattern);
  slot.type = KI_TYPE_GENERIC_PTR;
  slot.value.ptr = held.value.ptr;  // the colour child's; never freed here
  if (!pattern) return;
  for (KtNat32 p = 0; p < 6; ++p) {
    KtData &cell = d.uniforms[DataIndex(Uni::param0) + p];
    cell.type = KI_TYPE_HPOINT;
    for (KtNat32 c = p == 0 ? 1 : 0; c < 4; ++c) {
      KtData value{};
      KiPatternGetArg(pattern, kReadIds[p][c], &value);
      cell.value.f[c] = value.value.f32;
    }
  }
  UniformCell(d, Uni::param0).value.f[0] = ArgFloat(d, kArg("displacement amplitude")) * ArgFloat(d, kArg("brick displacement"));
  KtData bond{};
  KiPatternGetArg(pattern, 55, &bond);
  SetUniformFloat(d, Uni::bond, bond.value.n32 <= 6 ? kBondCode[bond.value.n32] : 0.0f);
}

constexpr ReliefSpec kRelief = {"wrapped brick bonds", true, kArg("displacement amplitude"), kForward, kWrappedGpu,
                                derive};
constexpr const char *kLibraries[] = {"KVD simple noise2", "KVD displacement"};

}  // namespace bonds

const ShaderSpec kTexturedBrick = Describe<textured::kRelief>(
    "wrapped textured brick", textured::kParams, kBrickUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_textured_brick_displacement,
     openglki_shader_function_wrapped_textured_brick_displacement, textured::kLibraries,
     cg_utilski_shader_function_wrapped_textured_brick_displacement,
     opengl_utilski_shader_function_wrapped_textured_brick_displacement});
// The plain brick shares the textured brick's main texts.
const ShaderSpec kBrick = Describe<plain::kRelief>(
    "wrapped brick", plain::kParams, kBrickUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_textured_brick_displacement,
     openglki_shader_function_wrapped_textured_brick_displacement, kDisplacementLibrary,
     cg_utilski_shader_function_wrapped_brick_displacement, opengl_utilski_shader_function_wrapped_brick_displacement});
const ShaderSpec kBrickBonds = Describe<bonds::kRelief>(
    "wrapped brick bonds", bonds::kParams, bonds::kUniforms,
    {GpuKind::kShader, cgki_shader_function_wrapped_brick_bonds_displacement,
     openglki_shader_function_wrapped_brick_bonds_displacement, bonds::kLibraries,
     cg_utilski_shader_function_wrapped_brick_bonds_displacement,
     opengl_utilski_shader_function_wrapped_brick_bonds_displacement});

}  // namespace

KV_SHADER_ENTRIES(wrapped_textured_brick_displacement, kTexturedBrick)
KtStatus kvs_wrapped_textured_brick_disp() noexcept {
  return RegisterShader(KV_SHADER(wrapped_textured_brick_displacement));
}
KV_SHADER_ENTRIES(wrapped_brick_displacement, kBrick)
KtStatus kvs_wrapped_brick_displacement() noexcept { return RegisterShader(KV_SHADER(wrapped_brick_displacement)); }
KV_SHADER_ENTRIES(wrapped_brick_bonds_displacement, kBrickBonds)
KtStatus kvs_wrapped_brick_bonds_displac() noexcept { return RegisterShader(KV_SHADER(wrapped_brick_bonds_displacement)); }
