/*
** "multilayer paint": a clear dielectric lacquer over a mix of metallic
** flakes and a base coat. The lacquer's Fresnel reflectance splits the
** light into a traced mirror part and a transmitted part; the transmitted
** part lights the metal layer (a bumped conductor of one of three metals,
** or any reflectance given as "metallic shader") and the base coat, mixed
** by the metallic layer factor; the lacquer's highlight goes on top.
** Sampled light transport draws glossy events from the lacquer (selector
** 1) or the metal (selector 4).
**
** The metallic shader the record keeps holds a use of its own, so it
** stays valid after the argument changed or its last other user let it
** go; a shader whose arguments lead back to this paint is refused (its
** reset and execution would never end), and a depth guard stops a chain
** of paints nested deeper than any sane material.
**
** Registration: main thread, start-up. Load, uniforms and unload outside
** rendering; shading and scatter on any render thread (they read the
** record; shading bends the thread's "N" and restores it, and runs the
** metallic shader between a push and a pop of the thread's globals).
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_utilities.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/composite/shader_nesting.h"
#include "shaders/cobalt/reflectance/lit_family.h"
#include "shaders/cobalt/support/cobalt_private.h"

// The instance's record, made by load and rewritten by every uniforms run
// (the metal tables excepted).
struct KtMultilayerPaintData {
  // The lacquer values are copied from the arguments as they stand; the index that shading uses is
  // kept apart in lacquer_index.
  KtFloat lacquer_specular, lacquer_transmission, lacquer_mirror, lacquer_roughness, lacquer_refraction;
  // metal_weight is clamped to 0..1. The ambient, diffuse, specular and mirror factors of the
  // metal are constants set by paint_uniforms, with no argument behind them.
  KtFloat metal_weight, metal_ambient, metal_diffuse, metal_specular, metal_mirror, metal_roughness;
  // The optical constants per colour component, copied from the table row that metal_index
  // selects.
  KtFloat metal_n[3], metal_k[3];
  KtFloat metal_scale, metal_amplitude;
  // Detail and sharpness are kept unbounded here; co_rough_P limits them when it loops.
  KtInt32 metal_detail, metal_sharpness, metal_index;
  KtShader metallic_shader;  // holds one use while set
  KtFloat base_weight, base_ambient, base_diffuse;
  // Values derived from the roughnesses, the scale and the refraction, kept so that shading need
  // not compute them at each point.
  KtFloat lacquer_exponent, metal_exponent, metal_frequency, lacquer_index;
  // Filled once by load and then only read, which is why a uniforms run must not clear the whole
  // record.
  KtFloat k_table[3][3], n_table[3][3];
};

namespace {

using namespace kv_co_lit;

constexpr KtNat32 kReflectance[] = {KI_SHADER_CAPABILITY_REFLECTANCE};
constexpr KtNat32 kMetals[] = {0, 1, 2};
constexpr LimitSpec kUnit = Limits(0, 1);
// Serves both as the argument's default and as the replacement for a refraction below 1.
constexpr KtFloat kDefaultIndex = 1.59144f;
// One row per metal and one column per colour component. The rows of kK follow the same order,
// since a single index picks from both tables.
constexpr KtFloat kN[3][3] = {{1.44955f, 1.06063f, 0.821856f}, {0.197957f, 0.174719f, 0.161444f},
                              {0.321011f, 0.709687f, 1.4925f}};
constexpr KtFloat kK[3][3] = {{5.584f, 3.55415f, 2.42014f}, {3.82834f, 3.14067f, 2.27324f},
                              {3.49822f, 2.11088f, 1.76885f}};
// Paints nested deeper than this in one shading call are not shaded.
constexpr int kMostNesting = cobalt_nesting::kMostNesting;

// Several names occur twice, the current row and an older local one. kArg tells them apart by its
// second argument, so the order of rows that share a name matters.
constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "lacquer specular factor", 0.3, KI_VERSION_KERO56, 58, kUnit),
    FloatParam(kLocal, "lacquer transmission factor", 0.9, KI_VERSION_KERO56, 59, kUnit),
    StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 60, Float(0.2), KI_VERSION_KERO60).with_name("lacquer mirror factor"),
    FloatParam(kLocal, "lacquer roughness", 0.1, KI_VERSION_KERO56, 61, kUnit),
    FloatParam(kLocal, "lacquer refraction", kDefaultIndex, KI_VERSION_KERO56, 62, Limits(0, 2)),
    Standard(KI_PARAM_METAL_LAYER_FACTOR_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "metallic roughness", 0.1, KI_VERSION_KERO56, 64, kUnit),
    Local(kLocal, "metallic flakes", Enum(0), KI_VERSION_KERO56, 65)
        .with_enum({kMetals, {}})
        .with_hint_enum({kMetals, {}}),
    Local(kLocal, "metallic shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO60, 66).with_enum({kReflectance, {}}),
    FloatParam(kLocal | KI_PARAM_TYPE_SCALE, "metallic scale", 1, KI_VERSION_KERO71, 67,
               Limits(0, kUnbounded, true, false), Limits(0, 10)),
    FloatParam(kLocal, "metallic amplitude", 0.1, KI_VERSION_KERO71, 69, Limits(-kUnbounded, kUnbounded, false, false),
               kUnit),
    RangedParam(kLocal, "metallic detail", Int(3), KI_VERSION_KERO56, 71, Limits(0, 10)),
    RangedParam(kLocal, "metallic sharpness", Int(1), KI_VERSION_KERO56, 72, Limits(0, 10)),
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 73, Float(0.2), KI_VERSION_KERO60).with_name("base ambient factor"),
    FloatParam(kLocal, "base diffuse factor", 0.7, KI_VERSION_KERO56, 74, kUnit),
    ReflectanceKd(KI_VERSION_KERO56),
    ReflectanceKt(KI_VERSION_KERO56),
    Local(kLocal | KI_PARAM_TYPE_PREDEF, "scatter data", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 14),
    FloatParam(kLocal, "metallic scale", 1, KI_VERSION_KERO56, 68, Limits(0, 10)),
    FloatParam(kLocal, "metallic amplitude", 0.1, KI_VERSION_KERO56, 70, kUnit),
    FloatParam(kLocal, "lacquer mirror factor", 0.2, KI_VERSION_KERO56, 75, kUnit),
    FloatParam(kLocal, "metallic layer factor", 0, KI_VERSION_KERO56, 76, kUnit),
    Local(kLocal, "metallic shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO56, 77),
    FloatParam(kLocal, "base ambient factor", 0.2, KI_VERSION_KERO56, 78, kUnit),
};
constexpr ParamIndices kArg{kParams};

// Each list pairs a current parameter with its older row, current one first. paint_uniforms reads
// the current rows.
constexpr KtNat32 kMirrorVersions[] = {kArg("lacquer mirror factor"), kArg("lacquer mirror factor", 1)};
constexpr KtNat32 kLayerVersions[] = {kArg(KI_PARAM_METAL_LAYER_FACTOR_ID), kArg("metallic layer factor")};
constexpr KtNat32 kShaderVersions[] = {kArg("metallic shader"), kArg("metallic shader", 1)};
constexpr KtNat32 kScaleVersions[] = {kArg("metallic scale"), kArg("metallic scale", 1)};
constexpr KtNat32 kAmplitudeVersions[] = {kArg("metallic amplitude"), kArg("metallic amplitude", 1)};
constexpr KtNat32 kAmbientVersions[] = {kArg("base ambient factor"), kArg("base ambient factor", 1)};
constexpr HistorySpec kHistories[] = {{kMirrorVersions}, {kLayerVersions},     {kShaderVersions},
                                      {kScaleVersions},  {kAmplitudeVersions}, {kAmbientVersions}};

// Indexes kUniforms, so both must keep the same order.
enum class Slot { record, lacquer, mix, metal, passes, power, metal_n, metal_k, spec_exp, specular_colour, count };
constexpr KtNat32 kGpuCount = kGpuUniform | 0x2000u;  // a count the GPU reads as a float
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    Gpu(KI_TYPE_HPOINT, "LacqueParams"),
    Gpu(KI_TYPE_HPOINT, "MixParams"),
    Gpu(KI_TYPE_HPOINT, "MetalParams"),
    {kGpuCount, KI_TYPE_FLOAT, "local_mt_passes", {}},
    {kGpuCount, KI_TYPE_FLOAT, "local_mt_power", {}},
    Gpu(KI_TYPE_COLOUR, "local_mt_refraction_Co"),
    Gpu(KI_TYPE_COLOUR, "local_mt_absorption_Co"),
    SpecExp(),
    Gpu(KI_TYPE_COLOUR, "SpecularColour"),
};
// Guards the number of rows, not their order.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The real-time requirements: Pw, N, Co, E, UnitI, the light sums with
// "SpecExp", EyeVec, the global environment map, and the bit that sets the
// text aside under one of the renderer's options.
constexpr KtNat32 kLoadedFlags = KI_COBALT_MULTILAYER_LOADED_FLAGS;

// The result is null when load could not allocate the record and again after unload, so each entry
// tests it before use.
KtMultilayerPaintData *record_of(const KtShaderData &d) noexcept { return UniformPointer<KtMultilayerPaintData>(d, Slot::record); }

// Takes the new use before giving up the old one, so a shader that is kept alive through the old
// one cannot vanish in between. Passing null just releases. Setting the same shader again changes
// nothing, so repeated uniforms runs do not pile up uses.
void set_metallic(KtMultilayerPaintData &m, KtShader s) noexcept {
  if (s == m.metallic_shader) return;
  if (s) KiShaderIncrementReferenceCount(s);
  if (m.metallic_shader) KiShaderDestroy(m.metallic_shader);
  m.metallic_shader = s;
}

KtStatus paint_load(KtShaderData &d) noexcept {
  auto *m = static_cast<KtMultilayerPaintData *>(KiAllocate(sizeof(KtMultilayerPaintData)));
  KtData &cell = UniformCell(d, Slot::record);
  // The pointer is stored before the test for null, so after a failed allocation the slot holds
  // null and the other entries can recognise it.
  cell.type = KI_TYPE_POINTER, cell.value.ptr = m;
  d.flags[7] = kLoadedFlags;
  if (!m) return KI_STATUS_NO_MEMORY;
  *m = KtMultilayerPaintData{};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) m->n_table[i][c] = kN[i][c], m->k_table[i][c] = kK[i][c];
  return KI_STATUS_OK;
}

KtStatus paint_unload(KtShaderData &d) noexcept {
  if (auto *m = record_of(d)) {
    // The use on the metallic shader has to be released while the record still exists, since the
    // record holds the only pointer to it here.
    set_metallic(*m, nullptr);
    KiDeallocate(m);
  }
  // With the slot cleared, a second unload finds no record and frees nothing.
  UniformCell(d, Slot::record).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// The refusal of a metallic shader: `what` it is.
void refuse(KtStatus status, const char *what) noexcept {
  KiDiagnosticBegin(status, KV_CO_DIAG_BAD_METALLIC, KI_MODULE_COBALT);
  KiDiagnosticString(what);
  KiDiagnosticString("metallic shader");
  KiDiagnosticString("mulitlayer paint");
  KiDiagnosticEnd();
}

// Rewrites the record from the arguments, then builds the GPU values from the record. The metallic
// shader is checked in between, and whatever the outcome the remaining fields are still filled in.
KtStatus paint_uniforms(KtShaderData &d) noexcept {
  // Done before the record is tested, so the predefined reflectance is right even without a
  // record.
  SetArgFloat(d, kArg(kReflectanceKd), ArgFloat(d, kArg("base diffuse factor")));
  KtMultilayerPaintData *m = record_of(d);
  if (!m) return KI_STATUS_OK;
  m->lacquer_specular = ArgFloat(d, kArg("lacquer specular factor"));
  m->lacquer_transmission = ArgFloat(d, kArg("lacquer transmission factor"));
  m->lacquer_mirror = ArgFloat(d, kArg("lacquer mirror factor"));
  m->lacquer_roughness = ArgFloat(d, kArg("lacquer roughness"));
  m->lacquer_refraction = ArgFloat(d, kArg("lacquer refraction"));
  m->lacquer_exponent = RoughnessExponent(m->lacquer_roughness).e;
  // A refraction of 0.5 is replaced by 1.59144, while 1.3 is kept.
  m->lacquer_index = m->lacquer_refraction >= 1 ? m->lacquer_refraction : kDefaultIndex;
  // The clamp keeps base_weight, computed below as 1 minus this, within 0..1 as well.
  m->metal_weight = std::clamp(ArgFloat(d, kArg(KI_PARAM_METAL_LAYER_FACTOR_ID)), 0.0f, 1.0f);
  m->metal_ambient = m->metal_diffuse = 0.1f;
  m->metal_specular = m->metal_mirror = 0.8f;
  m->metal_roughness = ArgFloat(d, kArg("metallic roughness"));
  m->metal_exponent = RoughnessExponent(m->metal_roughness).e;
  m->metal_index = static_cast<KtInt32>(ArgNat(d, kArg("metallic flakes")));
  // Any index other than 0 or 1 selects the last row, so an out-of-range choice cannot read past
  // the tables.
  const int metal = m->metal_index == 0 || m->metal_index == 1 ? m->metal_index : 2;
  for (int c = 0; c < 3; ++c) m->metal_n[c] = m->n_table[metal][c], m->metal_k[c] = m->k_table[metal][c];

  KtStatus status = KI_STATUS_OK;
  auto *metallic = ArgPointer<struct _KtShader>(d, kArg("metallic shader"));
  if (!metallic) {
    set_metallic(*m, nullptr);
  } else {
    KtNat32 class_id = 0;
    // A status other than OK from this query also keeps the shader from being adopted below.
    status = KiShaderEnquire(metallic, &class_id, nullptr, nullptr, nullptr);
    if (class_id != KI_SHADER_CLASS_REFLECTANCE) {
      status |= KI_SEVERITY_ERROR | KI_STATUS_FAIL;
      // set_metallic is not called after a refusal, so the record goes on using the shader it held
      // before, if there was one.
      refuse(status, "non-reflectance shader");
    } else if (cobalt_nesting::LeadsTo(metallic, d.owner)) {
      status |= KI_SEVERITY_ERROR | KI_STATUS_FAIL;
      refuse(status, "cyclic shader");
    }
    if (status == KI_STATUS_OK) set_metallic(*m, metallic);
  }
  // Runs on every pass, also when the pointer is the same as last time, so a changed metallic
  // shader is brought up to date along with the paint.
  if (m->metallic_shader) KiShaderReset(m->metallic_shader);

  m->metal_scale = ArgFloat(d, kArg("metallic scale"));
  m->metal_amplitude = ArgFloat(d, kArg("metallic amplitude"));
  m->metal_detail = ArgInt(d, kArg("metallic detail"));
  m->metal_sharpness = ArgInt(d, kArg("metallic sharpness"));
  // Borrows the roughness rule for its reciprocal: scale 0.5 gives frequency 2, and a scale of 0
  // gives 10000 where a plain division would fail.
  m->metal_frequency = RoughnessExponent(m->metal_scale).e;
  // The two layers share the transmitted light: metal 0.3 leaves 0.7 for the base coat.
  m->base_weight = 1 - m->metal_weight;
  m->base_ambient = ArgFloat(d, kArg("base ambient factor"));
  m->base_diffuse = ArgFloat(d, kArg("base diffuse factor"));
  SetFlag8(d, kHasSpecular, true);

  // The real-time exponent is held at 1 or more; the CPU highlight uses lacquer_exponent without
  // this floor.
  SetUniformFloat(d, Slot::spec_exp, std::max(m->lacquer_exponent, 1.0f));
  // White goes through the gamma first and is scaled by the specular factor afterwards, so the
  // factor itself is not bent by the gamma.
  KtFloat white[3] = {1, 1, 1};
  KiShadeApplyGlobalGamma(white);
  for (KtFloat &v : white) v *= m->lacquer_specular;
  PutColour(UniformCell(d, Slot::specular_colour), white);
  // Packs four numbers into one GPU cell. The order of the arguments is what the GPU text
  // receives, so it cannot be rearranged on this side alone.
  const auto hpoint = [&](Slot s, KtFloat x, KtFloat y, KtFloat z, KtFloat w) {
    KtData &c = UniformCell(d, s);
    c.type = KI_TYPE_HPOINT, c.value.f[0] = x, c.value.f[1] = y, c.value.f[2] = z, c.value.f[3] = w;
  };
  // Sends the refraction as given, not the corrected lacquer_index.
  hpoint(Slot::lacquer, m->lacquer_mirror, m->lacquer_specular, m->lacquer_transmission, m->lacquer_refraction);
  hpoint(Slot::mix, m->lacquer_roughness, m->base_weight, m->base_ambient, m->base_diffuse);
  hpoint(Slot::metal, m->metal_amplitude, m->metal_weight, m->metal_roughness, m->metal_scale);
  SetUniformFloat(d, Slot::passes, static_cast<KtFloat>(m->metal_detail));
  SetUniformFloat(d, Slot::power, static_cast<KtFloat>(m->metal_sharpness));
  PutColour(UniformCell(d, Slot::metal_n), m->metal_n);
  PutColour(UniformCell(d, Slot::metal_k), m->metal_k);
  return KI_STATUS_OK;  // a refused shader is reported, and the entry carries on
}

}  // namespace

// The metal's bumps: amplitude x (sum of |0.5 - noise| over the octaves)
// raised to the sharpness.
static KtFloat co_rough_P(const KtFloat *point, void *user) noexcept {
  // Called back by KiCalculateNormal3D, which hands over the paint's record as the user pointer.
  // The record is only read, so render threads can share it.
  const auto &m = *static_cast<const KtMultilayerPaintData *>(user);
  // Stored values bound the loops: past 16 octaves a float adds nothing, and
  // an unchecked count from a file or a program would hang the render.
  constexpr KtInt32 kMostOctaves = 16, kMostSharpness = 10;
  KtFloat sum = 0, weight = 1, p[3] = {point[0], point[1], point[2]};
  // Each octave doubles the frequency and halves the weight. If the noise were 0.25 at all of
  // three octaves, the sum would be 0.25 x (1 + 0.5 + 0.25) = 0.4375. A detail of 0 or less skips
  // the loop and gives a flat surface.
  for (KtInt32 i = 0; i < std::min(m.metal_detail, kMostOctaves); ++i) {
    sum += std::fabs(0.5f - KiNoise3(p)) * weight;
    for (KtFloat &v : p) v *= 2;
    weight *= 0.5f;
  }
  // The first power of the sum is already in h, so the loop starts at 1. With sum 0.4375 and
  // amplitude 0.1, sharpness 1 gives 0.04375 and sharpness 2 about 0.0191; sharpness 0 acts like
  // 1.
  KtFloat h = sum * m.metal_amplitude;
  for (KtInt32 i = 1; i < std::min(m.metal_sharpness, kMostSharpness); ++i) h *= sum;
  return h;
}

namespace {

thread_local int t_nesting = 0;  // paints being shaded on this thread, one inside another

// The built-in metal at the bent normal.
void builtin_metal(const KtMultilayerPaintData &m, KtShaderGlobals &g, const KtFloat A[3], const KtFloat C[3],
                   const KtFloat unbent[3], KtFloat Mc[3]) noexcept {
  KtFloat term[3];
  // The ambient light is the value the caller looked up before the bump, whereas the diffuse term
  // below is taken afresh at the bent normal.
  for (int i = 0; i < 3; ++i) Mc[i] = m.metal_ambient > 0 ? m.metal_ambient * A[i] : 0;
  if (m.metal_diffuse > 0 && KiDiffuseTermWithNormal(term, g.N) == KI_STATUS_OK) AddScaled(Mc, m.metal_diffuse, term);
  // The surface colour tints the ambient and diffuse light. The highlight and the mirror part come
  // after this line and get their colour from the metal's n and k.
  for (int i = 0; i < 3; ++i) Mc[i] *= C[i];
  if (m.metal_specular > 0 && KiSpecularFresnelTerm(term, m.metal_n, m.metal_k, m.metal_exponent) == KI_STATUS_OK)
    AddScaled(Mc, m.metal_specular, term);
  if (!(m.metal_mirror > 0)) return;
  KtFloat Fm[3], Rm[3];
  KiFresnelReflect(Fm, Rm, m.metal_n, m.metal_k);
  // The mirror direction comes from the bent normal and can dip under the real surface. Its cosine
  // with the unbent normal must exceed 0.1, or the ray is dropped. Negating the test also drops a
  // NaN.
  const double up = static_cast<double>(Rm[0]) * unbent[0] + static_cast<double>(Rm[1]) * unbent[1] +
                    static_cast<double>(Rm[2]) * unbent[2];
  if (!(up > 0.1)) return;
  for (KtFloat &f : Fm) f *= m.metal_mirror;
  KtFloat Rc[3] = {0, 0, 0};
  // The ray takes one weight, so the strongest of the three reflectances is passed; the full
  // colour is applied to the result afterwards.
  KiRayTraceReflected(Rc, Rm, g.Pw, std::max({Fm[0], Fm[1], Fm[2]}));
  for (int i = 0; i < 3; ++i) Mc[i] += Rc[i] * Fm[i];
}

// The lacquer's highlight is added first, then the light let through to the metal and the base
// coat, and last the mirror reflection. Each part goes into a local sum that replaces Co at the
// end.
KtStatus paint_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtMultilayerPaintData *mp = record_of(c.data);
  // Without a record, or with too many paints nested on this thread, Co is left as it came and the
  // call still succeeds.
  if (!mp || t_nesting >= kMostNesting) return KI_STATUS_OK;
  const KtMultilayerPaintData &m = *mp;
  KiClampNormal(g.N, g.unitI, g.Ng);
  const KtFloat C[3] = {g.Co[0], g.Co[1], g.Co[2]};
  KtFloat out[3] = {0, 0, 0}, A[3] = {0, 0, 0}, D[3] = {0, 0, 0};
  // Ambient and diffuse are looked up once, before the metal bends the normal, so the base coat is
  // lit by the smooth surface.
  KiAmbientTerm(A);
  KiDiffuseTerm(D);
  if (m.lacquer_specular != 0) {
    KtFloat S[3] = {0, 0, 0};
    KiSpecularTerm(S, m.lacquer_exponent);
    // The highlight takes the surface colour when g.reverse is set and stays uncoloured otherwise.
    for (int i = 0; i < 3; ++i) out[i] += S[i] * m.lacquer_specular * (g.reverse ? C[i] : 1.0f);
  }
  KtFloat F = 0, R[3] = {0, 0, 0};
  // A return of 0 goes to the last branch, where the mirror ray gets full weight and neither the
  // metal nor the base coat is lit.
  if (KiFresnelSolidReflect(&F, R, nullptr, m.lacquer_index) != 0) {
    // The light that reaches the lower layers. With F 0.04 and transmission 0.9, t is 0.864; a
    // metal weight of 0.25 then gives the metal 0.216 and the base coat 0.648.
    const KtFloat t = (1 - F) * m.lacquer_transmission;
    if (m.metal_weight > 0) {
      // A copy of the normal from before the bump, needed by the metal's mirror test and to put N
      // back afterwards.
      const KtFloat unbent[3] = {g.N[0], g.N[1], g.N[2]};
      // The bump function sees the point multiplied by the frequency, so doubling the metallic
      // scale doubles the size of the bumps.
      const KtFloat Q[3] = {m.metal_frequency * g.P[0], m.metal_frequency * g.P[1], m.metal_frequency * g.P[2]};
      // The cast removes const just to fit the user pointer; co_rough_P reads the record as const.
      KiCalculateNormal3D(g.N, Q, co_rough_P, const_cast<KtMultilayerPaintData *>(&m));
      KtFloat Mc[3] = {0, 0, 0};
      if (m.metallic_shader) {
        for (int i = 0; i < 3; ++i) g.Co[i] = out[i];
        // The count must go up before the nested execution, which may reach another paint on this
        // thread, and down again after it. Leaving early between the two would use up the depth
        // allowed for good.
        ++t_nesting;
        KiShaderPushEnvironment();
        KiShaderExecute(m.metallic_shader);
        // The result must be read before the pop, as the globals are asked for again while the
        // pushed ones are current. Should there be none, the metal layer is black.
        KtShaderGlobals *now = KiShaderGetGlobals();
        for (int i = 0; i < 3; ++i) Mc[i] = now ? now->Co[i] : 0;
        KiShaderPopEnvironment();
        --t_nesting;
      } else {
        builtin_metal(m, g, A, C, unbent, Mc);
      }
      // The base coat, the mirror ray and whatever runs after this shader expect the smooth normal
      // back.
      for (int i = 0; i < 3; ++i) g.N[i] = unbent[i];
      AddScaled(out, t * m.metal_weight, Mc);
    }
    for (int i = 0; i < 3; ++i) out[i] += (m.base_ambient * A[i] + m.base_diffuse * D[i]) * C[i] * (t * m.base_weight);
    if (F > 0) {
      KtFloat Rc[3] = {0, 0, 0};
      // F is given to the trace as the ray's weight; the colour that comes back is then scaled by
      // F and the lacquer mirror factor. With F 0.04 and factor 0.2 that is 0.008.
      KiRayTraceReflected(Rc, R, g.Pw, F);
      AddScaled(out, F * m.lacquer_mirror, Rc);
    }
  } else {
    KtFloat Rc[3] = {0, 0, 0};
    KiRayTraceReflected(Rc, R, g.Pw, 1);
    AddScaled(out, m.lacquer_mirror, Rc);
  }
  for (int i = 0; i < 3; ++i) g.Co[i] = out[i];
  return KI_STATUS_OK;
}

}  // namespace

// The selector picks the layer to sample. Both layers are sampled about the clamped normal as it
// stands, without the bump that shading gives the metal, and a selector other than 1 or 4 returns
// an error status and leaves the event word unchanged.
static KtStatus paint_scatter(void *globals, void *data, void *, KtNat32 selector, KtFloat *incident, KtFloat *out,
                              KtNat32 *event, KtFloat *colour) noexcept {
  auto *d = static_cast<const KtShaderData *>(data);
  if (!globals || !d || !event || !incident || !out) return KI_STATUS_BAD_ARGUMENT;
  const KtMultilayerPaintData *m = record_of(*d);
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  if (!m || !g.N) return KI_STATUS_BAD_ARGUMENT;
  KiClampNormal(g.N, incident, g.Ng);
  constexpr KtNat32 kAsk = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION | KI_SCATTER_GLOSSY_ONLY;
  // All three bits are required here, the transmission one included; a request that lacks any of
  // them gets event 0 and an OK status.
  if ((*event & kAsk) != kAsk) {
    *event = 0;
    return KI_STATUS_OK;
  }
  switch (selector) {
    case 1:
      *event = KI_SCATTER_SPECULAR_REFLECTION;
      return KiSpecularScatter(g.N, m->lacquer_exponent, incident, out, nullptr);
    case 4: {
      // The metal's sample carries a weight per colour component, flagged in the event. A caller
      // that passes no colour pointer still gets the direction.
      KtFloat weight[3] = {0, 0, 0};
      *event = KI_SCATTER_SPECULAR_REFLECTION | KI_SCATTER_FRESNEL_WEIGHT;
      const KtStatus s = KiSpecularFresnelScatter(g.N, m->metal_n, m->metal_k, m->metal_exponent, incident, out, weight);
      if (colour)
        for (int i = 0; i < 3; ++i) colour[i] = weight[i];
      return s;
    }
    default: return KI_STATUS_NOT_SUPPORTED;
  }
}

// Always uses the lacquer's exponent, since no selector is looked at. The normal is clamped just
// when both it and an incident direction are present.
static KtStatus paint_scatter_integral(void *globals, void *data, KtNat32, KtFloat *incident, KtFloat *out) noexcept {
  auto *d = static_cast<const KtShaderData *>(data);
  if (!globals || !d || !out) return KI_STATUS_BAD_ARGUMENT;
  const KtMultilayerPaintData *m = record_of(*d);
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (incident && g.N) KiClampNormal(g.N, incident, g.Ng);
  return KvSpecularScatterIntegral(g.N, g.Ng, incident, m->lacquer_exponent, out);
}

namespace {

// The globals the shading uses; unlike car paint's list it needs "reverse", for the tint of the
// highlight.
constexpr const char *kGlobals[] = {"Co", "Pw", "P", "Ng", "N", "unitI", "reverse"};
constexpr const char *kLibraries[] = {"KVD noise"};

// Load and unload are a pair here: the first allocates the record, and the second gives back both
// the record and its use of the metallic shader.
constexpr ShaderSpec kPaint = {
    .user_name = "multilayer paint",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO56,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = {3, 0, 4, 35, 16, 1, 0, 0, 0, 0},
    .raytrace = true,
    .entries = {.shade = ShadeEntry<paint_shade>,
                .uniforms = DataEntry<paint_uniforms>,
                .prescatter = NothingToDo,
                .scatter_integral = paint_scatter_integral,
                .scatter = paint_scatter,
                .postscatter = NothingToDo,
                .load = DataEntry<paint_load>,
                .unload = DataEntry<paint_unload>},
    .gpu = {GpuKind::kShader, cgki_shader_function_multilayer_paint_reflectance,
            openglki_shader_function_multilayer_paint_reflectance, kLibraries,
            cg_utilski_shader_function_multilayer_paint_reflectance,
            opengl_utilski_shader_function_multilayer_paint_reflectance},
};

}  // namespace

KV_SHADER_ENTRIES(multilayer_paint_reflectance, kPaint)
KtStatus kvs_multilayer_paint_reflectanc() noexcept { return RegisterShader(KV_SHADER(multilayer_paint_reflectance)); }
