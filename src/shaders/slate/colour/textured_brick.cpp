/*
** "wrapped textured brick": courses of bricks on (s, t), every second
** course shifted by "offset", each brick tinted between two colours by a
** per-brick random value stirred by noise, the joints softened by "fuzz"
** and the layout wobbled by low-frequency noise. The preview samples the
** point; the full entry integrates the footprint analytically: the share
** of the footprint on each side of the nearest joint mixes two bricks, the
** hard joints' share (from rectangular-wave integrals) mixes the mortar,
** and narrow footprints blend back to the point colour. At most two brick
** colours, one point sample and five integrals per sample.
**
** The per-brick values are one table for every loaded instance (the first
** 127 draws after seed 23), held by each instance's brick block; the GPU
** reads the same values from a constant 32 x 1 RGBA texture.
** Arguments past the twelfth are older versions kept for stored data.
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD run where
** the instance changes (loads may overlap: the table has its own lock);
** shading on any render thread (reads the instance and the table only).
*/
#include <algorithm>
#include <array>
#include <cmath>

#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shader_kit_tables.h"
#include "ki/shading.h"
#include "ki/shading_antialias.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/shared/lookup_texture.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr KtInt32 kSeed = 23;
constexpr int kBricks = 127;

using BrickValues = std::array<KtFloat, kBricks>;
constinit SharedTable<BrickValues> indices;

// The same values as the GPU's texture data, its 128th texel channel 0.
constexpr std::array<KtFloat, 128> cg_ind_array = [] {
  std::array<KtFloat, 128> a{};
  const auto v = Drand48Table<kBricks>(kSeed);
  for (int i = 0; i < kBricks; ++i) a[i] = v[i];
  return a;
}();

bool draw_indices(BrickValues &t) noexcept {
  for (int i = 0; i < kBricks; ++i) t[i] = cg_ind_array[i];
  KvRandomInitialiseAndSkip(kSeed, kBricks);  // where drawing them from the shared generator leaves it
  return true;
}

// The derived values (uniform slots 0 to 22, the block's words 0 to 22).
enum D : int {
  kInvCell, kInvCourse, kCell, kCourse, kLeftLo, kLeftHi, kRightLo, kRightHi, kTopLo, kTopHi, kBottomLo, kBottomHi,
  kPairHeight, kInvPair, kRoughFrequency, kRoughAmplitude, kLowerThreshold, kUpperThreshold, kBlendSlope,
  kJointCells, kJointCourses, kLeastCells, kLeastCourses, kDerived
};

// The brick block: the derived values, the three colours and the offset,
// with the instance's hold on the shared values.
struct BrickBlock {
  KtFloat w[33];
  const BrickValues *values;
};
constexpr int kColour1 = 23, kColour2 = 26, kMortar = 29, kOffset = 32;

enum class Uni {
  derived_last = kDerived - 1,
  block,
  colour1,
  colour2,
  mortar,
  cg_table,
  glsl_table,
  gpu_set1,
  gpu_lr,
  gpu_bt,
  gpu_offset,
  gpu_mortar,
  gpu_colour1,
  gpu_colour2,
  count
};
constexpr KtNat32 kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
constexpr std::array<UniformSpec, 36> kUniforms = [] {
  std::array<UniformSpec, 36> u{};
  for (int i = 0; i < kDerived; ++i) u[i] = Internal(KI_TYPE_FLOAT);
  u[23] = Internal(KI_TYPE_POINTER);
  u[24] = u[25] = u[26] = Internal(KI_TYPE_COLOUR);
  u[27] = {kCgTexture, KI_TYPE_POINTER, "indices_LUT", {}};
  u[28] = {kGlslTexture, KI_TYPE_POINTER, "glsl_indices_LUT", {}};
  u[29] = {kGpuUniform, KI_TYPE_HPOINT, "data_set1", {}};
  u[30] = {kGpuUniform, KI_TYPE_HPOINT, "data_lr", {}};
  u[31] = {kGpuUniform, KI_TYPE_HPOINT, "data_bt", {}};
  u[32] = {kGpuUniform, KI_TYPE_FLOAT, "data_offset", {}};
  u[33] = {kGpuUniform, KI_TYPE_COLOUR, "data_mortar_colour", {}};
  u[34] = {kGpuUniform, KI_TYPE_COLOUR, "data_brick_colour_1", {}};
  u[35] = {kGpuUniform, KI_TYPE_COLOUR, "data_brick_colour_2", {}};
  return u;
}();
static_assert(ArgCount<Uni>() == kUniforms.size() && DataIndex(Uni::block) == 23);

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kDimension, "brick width", 1.0, KI_VERSION_KERO72, 59, Limits(0, 1), Limits(0.7, 1)),
    FloatParam(kDimension, "brick height", 0.5, KI_VERSION_KERO72, 60, Limits(0, 1), Limits(0.3, 0.5)),
    FloatParam(kDimension, "mortar size", 0.1, KI_VERSION_KERO72, 61, Limits(0, 0.5), Limits(0.1, 0.3)),
    ColourParam("brick colour 1", Colour(0.5, 0.1, 0), KI_VERSION_KERO56, 62),
    ColourParam("brick colour 2", Colour(0.7, 0.2, 0), KI_VERSION_KERO56, 63),
    ColourParam("mortar colour", Colour(0.3, 0.3, 0.3), KI_VERSION_KERO56, 64),
    FloatParam(kLocal, "rough scale", 1.0, KI_VERSION_KERO56, 65, Limits(0, 1), Limits(0.2, 0.5)),
    FloatParam(kLocal, "rough amplitude", 1.0, KI_VERSION_KERO56, 66, Limits(0, 1), Limits(0.5, 0.8)),
    FloatParam(kLocal, "offset", 0.5, KI_VERSION_KERO56, 67, Limits(0, 0.5)),
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO76, 68, Limits(0, 1)),
    Local(kPredef, "texture map max s", Float(0), KI_VERSION_KERO56, 27),
    Local(kPredef, "texture map max t", Float(0), KI_VERSION_KERO56, 28),
    // Older versions.
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO56, 69, LimitSpec{}),
    FloatParam(kLocal, "brick width", 1.0, KI_VERSION_KERO56, 70, Limits(0, 1), Limits(0.7, 1)),
    FloatParam(kLocal, "brick height", 0.5, KI_VERSION_KERO56, 71, Limits(0, 1), Limits(0.3, 0.5)),
    FloatParam(kLocal, "mortar size", 0.1, KI_VERSION_KERO56, 72, Limits(0, 0.5), Limits(0.1, 0.3)),
    FloatParam(kLocal, "scale", 1.0, KI_VERSION_KERO56, 73, FromZero()),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleVersions[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr KtNat32 kWidthVersions[] = {kArg("brick width"), kArg("brick width", 1)};
constexpr KtNat32 kHeightVersions[] = {kArg("brick height"), kArg("brick height", 1)};
constexpr KtNat32 kMortarVersions[] = {kArg("mortar size"), kArg("mortar size", 1)};
constexpr KtNat32 kFuzzVersions[] = {kArg("fuzz"), kArg("fuzz", 1)};
constexpr HistorySpec kHistories[] = {
    {kScaleVersions}, {kWidthVersions}, {kHeightVersions}, {kMortarVersions}, {kFuzzVersions}};

BrickBlock *block_of(const KtShaderData &d) noexcept { return UniformPointer<BrickBlock>(d, Uni::block); }

void set_pointer(KtShaderData &d, Uni slot, void *p) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = KI_TYPE_POINTER;
  c.value.ptr = p;
}

KtStatus brick_load(KtShaderData &d) noexcept {
  auto *b = static_cast<BrickBlock *>(KiAllocate(sizeof(BrickBlock)));
  if (b) {
    b->values = indices.Hold(draw_indices);
    for (KtFloat &w : b->w) w = 0;
  }
  set_pointer(d, Uni::block, b);
  d.flags[7] = kUsesCo | kUsesST;
  SetLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table), cg_ind_array.data(), kLayoutRGBA, 32, 1,
                    kTexture2D);
  return KI_STATUS_OK;
}

KtStatus brick_unload(KtShaderData &d) noexcept {
  if (BrickBlock *b = block_of(d)) {
    if (b->values) indices.Release();
    KiDeallocate(b);
  }
  set_pointer(d, Uni::block, nullptr);
  ReleaseLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table));
  return KI_STATUS_OK;
}

KtFloat raised(KtFloat v) noexcept { return static_cast<double>(v) < 1e-4 ? 1e-4f : v; }

KtStatus brick_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("brick colour 1"), Uni::colour1);
  SetCorrectedColour(d, kArg("brick colour 2"), Uni::colour2);
  SetCorrectedColour(d, kArg("mortar colour"), Uni::mortar);
  d.flags[4] = 1;
  const KtFloat sigma = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), W = ArgFloat(d, kArg("brick width")),
                H = ArgFloat(d, kArg("brick height")), Mz = ArgFloat(d, kArg("mortar size")),
                R = ArgFloat(d, kArg("rough scale")), A = ArgFloat(d, kArg("rough amplitude")),
                O = ArgFloat(d, kArg("offset"));
  const KtFloat S = raised(std::fabs((W + Mz) * sigma)), T = raised(std::fabs((H + Mz) * sigma));
  KtFloat &fuzz = ArgCell(d, kArg("fuzz")).value.f32;  // clamped in place; a NaN stays
  if (fuzz < 0) fuzz = 0;
  if (fuzz > 1) fuzz = 1;
  const KtFloat F = fuzz;
  const KtFloat Ml = std::fabs(sigma * Mz), Wl = std::fabs(sigma * W), Hl = std::fabs(sigma * H);
  const KtFloat m = static_cast<KtFloat>((1.0 - F) * 0.5) * Ml, e = static_cast<KtFloat>((1.0 + F) * 0.5) * Ml;

  KtFloat v[kDerived];
  v[kInvCell] = 1 / S, v[kInvCourse] = 1 / T, v[kCell] = S, v[kCourse] = T;
  v[kLeftLo] = m / S, v[kLeftHi] = e / S, v[kRightLo] = (Wl + m) / S, v[kRightHi] = (Wl + e) / S;
  v[kTopLo] = (Hl + m) / T, v[kTopHi] = (Hl + e) / T, v[kBottomLo] = m / T, v[kBottomHi] = e / T;
  v[kPairHeight] = 2 * T, v[kInvPair] = v[kInvCourse] * 0.5f;
  v[kRoughFrequency] = std::fabs(static_cast<double>(R)) < 1e-4 ? 100000.0f : (1 / R) * 10;
  v[kRoughAmplitude] = A * 0.05f;
  v[kJointCells] = Ml / S, v[kJointCourses] = Ml / T;
  const KtFloat L = std::max(v[kJointCells] * F, v[kJointCourses] * F);
  v[kLowerThreshold] = 0.5f * L;
  v[kUpperThreshold] = static_cast<KtFloat>(L * 0.8);
  const KtFloat gap = v[kUpperThreshold] - v[kLowerThreshold];
  v[kBlendSlope] = gap > 0 ? 1 / gap : 0;
  v[kLeastCells] = static_cast<KtFloat>(F * 0.375 * v[kJointCells]);
  v[kLeastCourses] = static_cast<KtFloat>(F * 0.375 * v[kJointCourses]);
  for (int i = 0; i < kDerived; ++i) SetUniformFloat(d, i, v[i]);

  BrickBlock *b = block_of(d);
  if (!b) return KI_STATUS_OK;
  for (int i = 0; i < kDerived; ++i) b->w[i] = v[i];
  for (int i = 0; i < 3; ++i) {
    b->w[kColour1 + i] = UniformTriple(d, Uni::colour1)[i];
    b->w[kColour2 + i] = UniformTriple(d, Uni::colour2)[i];
    b->w[kMortar + i] = UniformTriple(d, Uni::mortar)[i];
  }
  b->w[kOffset] = O;
  SetHPoint(d, Uni::gpu_set1, v[kInvCell], v[kInvPair], v[kRoughAmplitude], v[kRoughFrequency]);
  SetHPoint(d, Uni::gpu_lr, v[kLeftLo], v[kLeftHi], v[kRightLo], v[kRightHi]);
  SetHPoint(d, Uni::gpu_bt, v[kBottomLo], v[kBottomHi], v[kTopLo], v[kTopHi]);
  SetUniformFloat(d, Uni::gpu_offset, O);
  SetColour(d, Uni::gpu_mortar, b->w + kMortar);
  SetColour(d, Uni::gpu_colour1, b->w + kColour1);
  SetColour(d, Uni::gpu_colour2, b->w + kColour2);
  // The real-time renderer's repeat: one cell by one pair of courses, unscaled.
  for (auto [arg, extent] : {std::pair{kArg("texture map max s"), W + Mz}, std::pair{kArg("texture map max t"), (H + Mz) * 2}}) {
    ArgCell(d, arg).type = KI_TYPE_FLOAT;
    ArgCell(d, arg).value.f32 = extent;
  }
  return KI_STATUS_OK;
}

// The colour of the brick holding (u, v) (cells, pairs of courses); u and
// v become the position inside its cell and course.
void brick_colour(const BrickBlock &b, KtFloat &u, KtFloat &v, KtFloat out[3]) noexcept {
  const double fv = Frac(v);
  const bool first = fv < 0.5;  // a NaN takes the second course
  const KtFloat shifted = first ? u : u - b.w[kOffset];
  const double row = Floor(v) * 460 + (first ? 0 : 230);
  const int i = TableIndex(row + Floor(shifted), kBricks);
  KtFloat value = (*b.values)[i] + (KiNoise2(shifted * 5.0f, v * 5.0f) - 0.5f) * 0.75f;
  value = value < 0 ? 0 : std::min(1.0f, value);
  for (int c = 0; c < 3; ++c)
    out[c] = b.w[kColour2 + c] + (b.w[kColour1 + c] - b.w[kColour2 + c]) * value;
  u = static_cast<KtFloat>(Frac(shifted));
  v = static_cast<KtFloat>(first ? fv * 2 : (fv - 0.5) * 2);
}

void point_sample(const BrickBlock &b, KtFloat out[3], KtFloat s, KtFloat t) noexcept {
  KtFloat u = s * b.w[kInvCell], v = t * b.w[kInvPair];
  const KtFloat f = b.w[kRoughFrequency];
  const KtFloat wobble = (KiNoise2(u * f, v * f) - 0.5f) * b.w[kRoughAmplitude];
  u += wobble, v += wobble;
  KtFloat c[3];
  brick_colour(b, u, v, c);
  const KtFloat h = KiSmoothStep(b.w[kLeftLo], b.w[kLeftHi], u) * (1 - KiSmoothStep(b.w[kRightLo], b.w[kRightHi], u)) *
                    KiSmoothStep(b.w[kBottomLo], b.w[kBottomHi], v) * (1 - KiSmoothStep(b.w[kTopLo], b.w[kTopHi], v));
  const KtFloat *mortar = b.w + kMortar;
  if (h == 0) {
    for (int i = 0; i < 3; ++i) out[i] = mortar[i];
  } else if (h < 1) {
    Blend(out, mortar, c, h);
  } else {
    for (int i = 0; i < 3; ++i) out[i] = c[i];
  }
}

const BrickBlock *ready_block(const KtShaderData &d) noexcept {
  const BrickBlock *b = block_of(d);
  return b && b->values ? b : nullptr;
}

KtStatus brick_preview(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  if (const BrickBlock *b = ready_block(c.data)) point_sample(*b, g.Co, g.s, g.t);
  return KI_STATUS_OK;
}

// v mod 2 in [0, 2).
double mod2(double v) noexcept {
  const double p = std::fmod(v, 2.0);
  return p < 0 ? p + 2 : p;
}

// The hard joints' share of the footprint [ua, ub] x [va, vb] (cells,
// courses): bed joints across every course, head joints of each course's
// bricks, the second course's shifted by the offset.
double mortar_share(const BrickBlock &b, double ua, double ub, double va, double vb) noexcept {
  double Lu = ub - ua, Lv = vb - va;
  const KtFloat mu = b.w[kJointCells], mv = b.w[kJointCourses], O = b.w[kOffset];
  const KtFloat xa = static_cast<KtFloat>(ua + mu / 2), xb = static_cast<KtFloat>(ub + mu / 2);
  const KtFloat ya = static_cast<KtFloat>(va + mv / 2), yb = static_cast<KtFloat>(vb + mv / 2);
  double fm, f1, f2;
  if (Lv > 1e-6) {
    fm = KiRectWaveIntegration(ya, yb, mv);
    f1 = 2 * KiRectWaveIntegration((ya - mv) * 0.5f, (yb - mv) * 0.5f, (1 - mv) * 0.5f);
    f2 = Lv - fm - f1;
    f2 = f2 < 0 ? 0 : std::min(f2, Lv);
  } else {
    Lv = 1;
    const bool joint = Frac(ya) < mv, first = mod2(ya) < 1;
    fm = joint ? 1 : 0, f1 = !joint && first ? 1 : 0, f2 = !joint && !first ? 1 : 0;
  }
  const bool wide = Lu > 1e-6;
  auto heads = [&](KtFloat a, KtFloat z) -> double {
    return wide ? KiRectWaveIntegration(a, z, mu) : (mu > Frac(a) ? 1 : 0);
  };
  const double g1 = f1 > 0 ? heads(xa, xb) : 0, g2 = f2 > 0 ? heads(xa - O, xb - O) : 0;
  if (!wide) Lu = 1;
  return (fm * Lu + f1 * g1 + f2 * g2) / (Lv * Lu);
}

// An interval of width w about its midpoint when w is the larger.
void at_least(double &lo, double &hi, double least, double &half, double &width) noexcept {
  if (least > hi - lo) {
    const double mid = (lo + hi) * 0.5;
    lo = mid - least / 2, hi = mid + least / 2;
    half = least / 2, width = least;
  } else {
    half = (hi - lo) / 2, width = hi - lo;
  }
}

KtStatus brick_full(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const BrickBlock *bp = ready_block(d);
  if (!bp) return KI_STATUS_OK;
  const BrickBlock &b = *bp;
  KtDouble range[4];
  if (KiShadingSTRange(range) != KI_STATUS_OK) {
    point_sample(b, g.Co, g.s, g.t);
    return KI_STATUS_OK;
  }
  const KtFloat *v = b.w;
  const double U0 = range[0] * v[kInvCell], U1 = range[1] * v[kInvCell];
  const double V0 = range[2] * v[kInvCourse], V1 = range[3] * v[kInvCourse];
  double du = U1 - U0, dv = V1 - V0, uc = (U0 + U1) * 0.5, vc = (V0 + V1) * 0.5;
  const KtFloat f = v[kRoughFrequency];
  const double wobble =
      (KiNoise2(f * uc, vc * f * 0.5) - 0.5) * v[kRoughAmplitude];  // as the point sample's, in pairs of courses
  uc += wobble, vc += 2 * wobble;
  double ua, ub, va, vb;
  if (du > 0.15) {
    du = du * 4 - 0.45, ua = uc - du / 2, ub = uc + du / 2;
  } else {
    ua = U0 + wobble, ub = U1 + wobble;
  }
  if (dv > 0.15) {
    dv = dv * 4 - 0.45, va = vc - dv / 2, vb = vc + dv / 2;
  } else {
    va = V0 + 2 * wobble, vb = V1 + 2 * wobble;
  }
  const double w = std::max(du, dv);
  KtFloat area[3] = {0, 0, 0};
  if (w > v[kLowerThreshold]) {
    double hu, wu, hv, wv;
    at_least(ua, ub, v[kLeastCells], hu, wu);
    at_least(va, vb, v[kLeastCourses], hv, wv);
    // The nearest joint line: which side of it the centre's brick has.
    const double p = mod2(vc);
    const double O = ArgFloat(d, kArg("offset"));
    double pv, fu;
    if (!(p < 1)) {
      pv = p > 1 ? p - 1 : 1;
      fu = Frac(uc - O);
    } else {
      pv = p, fu = Frac(uc);
    }
    double r = 1, shift = 0;
    bool head = false;
    if (hv > pv) shift = -hv, r = (pv + hv) / wv;
    if (pv > 1 - hv && (1 - pv + hv) / wv < r) r = (1 - pv + hv) / wv, shift = hv;
    if (hu > fu && (hu + fu) / wu < r) r = (hu + fu) / wu, shift = -hu, head = true;
    if (fu > 1 - hu && (1 - fu + hu) / wu < r) r = (1 - fu + hu) / wu, shift = hu, head = true;

    const double Ms = mortar_share(b, ua, ub, va, vb);
    const KtFloat *mortar = UniformTriple(d, Uni::mortar);
    if (Ms >= 1) {
      for (int i = 0; i < 3; ++i) area[i] = mortar[i];
    } else {
      KtFloat u1 = static_cast<KtFloat>(uc), v1 = static_cast<KtFloat>(vc * 0.5), c1[3];
      brick_colour(b, u1, v1, c1);
      if (r < 1) {
        KtFloat u2 = static_cast<KtFloat>(head ? uc + shift : uc);
        KtFloat v2 = static_cast<KtFloat>((head ? vc : vc + shift) * 0.5), c2[3];
        brick_colour(b, u2, v2, c2);
        Blend(c1, c2, c1, static_cast<KtFloat>(r));
      }
      Blend(area, c1, mortar, static_cast<KtFloat>(Ms));
    }
  }
  if (w > v[kUpperThreshold]) {
    for (int i = 0; i < 3; ++i) g.Co[i] = area[i];
    return KI_STATUS_OK;
  }
  KtFloat point[3];
  point_sample(b, point, static_cast<KtFloat>((range[0] + range[1]) * 0.5),
               static_cast<KtFloat>((range[2] + range[3]) * 0.5));
  if (w <= v[kLowerThreshold]) {
    for (int i = 0; i < 3; ++i) g.Co[i] = point[i];
  } else {
    Blend(g.Co, point, area, static_cast<KtFloat>((w - v[kLowerThreshold]) * v[kBlendSlope]));
  }
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "s", "t"};
constexpr const char *kLibraries[] = {"KVD simple noise2"};

constexpr ShaderSpec kTexturedBrick = SlateShader(
    "wrapped textured brick", KI_SHADER_CLASS_COLOUR, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms,
    kGlobals, PreviewAndFull<brick_preview, brick_full, brick_uniforms, brick_load, brick_unload>(),
    KV_GPU_UTILITY(wrapped_textured_brick_colour, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(wrapped_textured_brick_colour, kTexturedBrick)
KtStatus kvs_wrapped_textured_brick_colo() noexcept { return RegisterShader(KV_SHADER(wrapped_textured_brick_colour)); }
