/*
** The blurred reflectances: "blurred conductor", "blurred mirror",
** "blurred dielectric" and "blurred glass". One frame serves the four: each
** member is a row (name, release, tables, sample count, flag words, its
** arguments found by name and its slot positions) and a point routine. Each adds ambient,
** diffuse and specular light to a reflection (and, for the dielectric and
** the glass, a refraction) that the shading core's glossy term blurs over
** the instance's glossy record: one perfect ray at blur quality 0, else
** rays in a Phong lobe of the "blur factor". The conductor weights its
** rays by the exact Fresnel reflectance of its complex index; the mirror
** without its environment is a reflection catcher over the background.
**
** Registration: main thread, start-up. Load, unload and uniforms run
** outside rendering; shading on any render thread (see the glossy record
** in reflectance_private.h for the one thing it writes).
*/
#include <iterator>

#include "ki/control.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_optics.h"
#include "ki/standard_renderer_ids.h"
#include "ki/wireframe_ids.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/reflectance/reflectance_private.h"

namespace {

// Stands for an argument or slot that a kind lacks. F() turns it into 0, so shared code may read
// such an argument without a test; the other readers index with it directly and must be given a
// real position.
constexpr KtNat32 kNone = ~0u;
constexpr KtNat32 kSettings[] = {0, 1, 2};
constexpr LimitSpec kUnit = Limits(0, 1);

// The uid is a parameter because the members number their arguments separately: quality is 69 in
// the conductor's list but 63 in the mirror's.
constexpr ParamSpec Quality(KtVersion v, KtNat32 uid) {
  return FloatParam(KI_PARAM_TYPE_LOCAL, "quality", 0, v, uid, Limits(0, 10), kUnit);
}
constexpr ParamSpec Settings(KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "blur quality settings", Enum(0), v, uid).with_enum({kSettings, {}});
}
constexpr ParamSpec Blur(KtVersion v, KtNat32 uid) {
  return FloatParam(KI_PARAM_TYPE_LOCAL, "blur factor", 0, v, uid, kUnit, kUnit);
}
constexpr ParamSpec Refraction(KtVersion v, KtNat32 uid) {
  return FloatParam(KI_PARAM_TYPE_LOCAL, "refraction", kv_am_default_index, v, uid, Limits(1, 4), Limits(1, 2.5));
}

// The five lighting roles of the opaque members, from the dictionary.
#define KV_AM_LIGHTING(V)                                                   \
  StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0.1), V),          \
      StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.1), V),      \
      StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.5), V),     \
      StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 61, Float(0.8), V),       \
      StandardTemplate(KI_PARAM_ROUGHNESS_ID, 62, Float(0.01), V)

// Rows are found by name or uid, so they may move, except that red, green and blue must follow one
// another within refraction and within absorption. The layout keeps just the position of red, here
// 5 and 8, and the code adds 0, 1 and 2 to it.
constexpr ParamSpec kConductorParams[] = {
    KV_AM_LIGHTING(KI_VERSION_KERO80),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction red", 0.13764, KI_VERSION_KERO80, 63, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction green", 0.128079, KI_VERSION_KERO80, 64, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction blue", 0.156556, KI_VERSION_KERO80, 65, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption red", 3.75633, KI_VERSION_KERO80, 66, Limits(0.0001, 10)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption green", 4.37743, KI_VERSION_KERO80, 67, Limits(0.0001, 10)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption blue", 2.3437, KI_VERSION_KERO80, 68, Limits(0.0001, 10)),
    Quality(KI_VERSION_KERO80, 69),
    Settings(KI_VERSION_KERO80, 70),
    Blur(KI_VERSION_KERO80, 71),
    ReflectanceKd(KI_VERSION_KERO80),
    ReflectanceKt(KI_VERSION_KERO80),
};

constexpr ParamSpec kMirrorParams[] = {
    KV_AM_LIGHTING(KI_VERSION_KERO79),
    Quality(KI_VERSION_KERO79, 63),
    Settings(KI_VERSION_KERO79, 64),
    Blur(KI_VERSION_KERO79, 65),
    Local(KI_PARAM_TYPE_LOCAL, "reflect environment", Bool(true), KI_VERSION_KERO82, 66),
    ReflectanceKd(KI_VERSION_KERO79),
    ReflectanceKt(KI_VERSION_KERO79),
};
#undef KV_AM_LIGHTING

constexpr ParamSpec kDielectricParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0), KI_VERSION_KERO80),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0), KI_VERSION_KERO80),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.9), KI_VERSION_KERO80),
    Standard(KI_PARAM_TRANSMIT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 62, Float(0.9), KI_VERSION_KERO80),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 63, Float(0.01), KI_VERSION_KERO80),
    Refraction(KI_VERSION_KERO80, 64),
    Quality(KI_VERSION_KERO80, 65),
    Settings(KI_VERSION_KERO80, 66),
    Blur(KI_VERSION_KERO80, 67),
    ReflectanceKd(KI_VERSION_KERO80),
    ReflectanceKt(KI_VERSION_KERO80),
};

// There is no ambient or diffuse row here, so LayoutOf must not search for them for this kind, and
// the uniforms routine derives the diffuse share from the specular factor instead.
constexpr ParamSpec kGlassParams[] = {
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 58, Float(0.8), KI_VERSION_KERO79),
    Standard(KI_PARAM_TRANSMIT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 60, Float(0.1), KI_VERSION_KERO79),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 61, Float(0.01), KI_VERSION_KERO79),
    Refraction(KI_VERSION_KERO79, 62),
    Quality(KI_VERSION_KERO79, 63),
    Settings(KI_VERSION_KERO79, 64),
    Blur(KI_VERSION_KERO79, 65),
    ReflectanceKd(KI_VERSION_KERO79),
    ReflectanceKt(KI_VERSION_KERO79),
};

// Describes a slot filled for the GPU shader. The point routines below read none of these; they
// use the Internal slots and the arguments. That is why one value can sit in two slots, as the
// exponent does in slots 0 and 7 of the conductor.
constexpr UniformSpec Gpu(KtNat32 type, const char *name, KtNat32 flags = kv_am_gpu, KtNat32 kind = 0) {
  return {flags, type, name, {}, kind};
}
// The order is part of the contract: exponent, n, k, quality, glossy record, then the GPU slots
// from 5 on. The uniforms routine writes 1, 2, 5, 6 and 7 by number and reaches the other three
// through the layout.
constexpr UniformSpec kConductorUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER), Gpu(KI_TYPE_HPOINT, "Params0"), Gpu(KI_TYPE_COLOUR, "Fresnel"),
    Gpu(KI_TYPE_FLOAT, "SpecExp", kv_am_gpu, kv_am_kind_spec_exp),
};
constexpr UniformSpec kMirrorUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT), Gpu(KI_TYPE_HPOINT, "Params0"),
    Gpu(KI_TYPE_FLOAT, "SpecExp", kv_am_gpu_ext, kv_am_kind_spec_exp), Gpu(KI_TYPE_FLOAT, "ReflectEnv"),
};
// Slot 1 holds the index as a single float, which the conductor keeps as two colours instead. The
// glass repeats slots 0 to 3 in the same order, so both transmissive kinds share one set of
// positions.
constexpr UniformSpec kDielectricUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),
    Gpu(KI_TYPE_HPOINT, "Params0"), Gpu(KI_TYPE_HPOINT, "Params1"),
    Gpu(KI_TYPE_FLOAT, "SpecExp", kv_am_gpu_ext, kv_am_kind_spec_exp),
    Gpu(KI_TYPE_FLOAT, "NoRefract", kv_am_gpu_ext, kv_am_kind_no_refract),
};
constexpr UniformSpec kGlassUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),
    Gpu(KI_TYPE_HPOINT, "Params0"), Gpu(KI_TYPE_FLOAT, "SpecExp", kv_am_gpu_ext, kv_am_kind_spec_exp),
    Gpu(KI_TYPE_FLOAT, "NoRefract", kv_am_gpu_ext, kv_am_kind_no_refract),
};

constexpr const char *kConductorGlobals[] = {"Co", "Pw", "Ng", "N", "unitI"};
constexpr const char *kTransmissiveGlobals[] = {"Co", "Pw", "Ng", "N", "unitI", "inside_solid"};
// "Cb" is listed for reflection_catcher, which takes the background's colour from it.
constexpr const char *kMirrorGlobals[] = {"Co", "Cb", "Pw", "Ng", "N", "unitI"};

// ---- the frame ----

enum class Kind { conductor, mirror, dielectric, glass };

// The first fifteen fields are positions in the argument list, the four with s_ are positions in
// the uniform list. LayoutOf fills them by order, and since all share one type, a field added in
// the middle without its initialiser at the same place would shift the later ones without a type
// error.
struct Layout {
  KtNat32 ambient, diffuse, specular, transmission, mirror, roughness, refraction, n, k, quality, settings, blur,
      reflect_env, kd, kt;
  KtNat32 s_exponent, s_index, s_glossy, s_quality;
};

// A member's layout: its arguments found by name in its own list (the
// standard ones by uid), its slots by position; what a kind lacks stays kNone.
struct Slots {
  KtNat32 exponent, index, glossy, quality;
};
// Being consteval, this runs while compiling, so a throw here is a build error and never happens
// at run time.
consteval Layout LayoutOf(std::span<const ParamSpec> list, std::span<const UniformSpec> uniforms, Kind kind,
                          Slots s) {
  // The frame keeps the glossy record in its slot and reads the others as floats.
  const auto holds = [uniforms](KtNat32 slot, KtNat32 type) {
    // The bound is tested first, so a position past the list, kNone included, yields false instead
    // of an out-of-range read.
    return slot < uniforms.size() && uniforms[slot].type == type;
  };
  // Only the index may be absent, since the conductor and the mirror have no single float index.
  // The types catch a swap of the record with a float slot, but not a swap of two float slots such
  // as exponent and quality.
  if (!holds(s.glossy, KI_TYPE_POINTER) || !holds(s.exponent, KI_TYPE_FLOAT) || !holds(s.quality, KI_TYPE_FLOAT) ||
      (s.index != kNone && !holds(s.index, KI_TYPE_FLOAT)))
    throw "a slot of the layout is not the member's";
  const auto index = [list](auto key) { return FindParam(list, key); };
  const bool transmissive = kind == Kind::dielectric || kind == Kind::glass;
  // The conditional operator evaluates just the chosen side, so an argument that the kind lacks is
  // never searched for.
  Layout at = {kind == Kind::glass ? kNone : index(KI_PARAM_AMBIENT_FACTOR_ID),
               kind == Kind::glass ? kNone : index(KI_PARAM_DIFFUSE_FACTOR_ID),
               index(KI_PARAM_SPECULAR_FACTOR_ID),
               transmissive ? index(KI_PARAM_TRANSMIT_FACTOR_ID) : kNone,
               index(KI_PARAM_MIRROR_FACTOR_ID),
               index(KI_PARAM_ROUGHNESS_ID),
               transmissive ? index("refraction") : kNone,
               kNone,
               kNone,
               index("quality"),
               index("blur quality settings"),
               index("blur factor"),
               kind == Kind::mirror ? index("reflect environment") : kNone,
               index(kReflectanceKd),
               index(kReflectanceKt),
               s.exponent, s.index, s.glossy, s.quality};
  if (kind == Kind::conductor) {
    at.n = index("refraction red"), at.k = index("absorption red");
    // The frame reads the three channels of each from the first on.
    if (index("refraction green") != at.n + 1 || index("refraction blue") != at.n + 2 ||
        index("absorption green") != at.k + 1 || index("absorption blue") != at.k + 2)
      throw "the conductor's channels stand apart";
  }
  return at;
}

// The four numbers are exponent, index, glossy record and quality. The conductor has its quality
// in front of its record, hence 4, 3 where the mirror has 1, 2.
constexpr Layout kConductorLayout = LayoutOf(kConductorParams, kConductorUniforms, Kind::conductor, {0, kNone, 4, 3});
constexpr Layout kMirrorLayout = LayoutOf(kMirrorParams, kMirrorUniforms, Kind::mirror, {0, kNone, 1, 2});
constexpr Layout kDielectricLayout = LayoutOf(kDielectricParams, kDielectricUniforms, Kind::dielectric, {0, 1, 2, 3});
constexpr Layout kGlassLayout = LayoutOf(kGlassParams, kGlassUniforms, Kind::glass, {0, 1, 2, 3});

// The rows serve as template arguments by reference, so they must be constants with static
// storage. The kind is then known at compile time in each instantiation, and the layout is shared,
// not copied.
struct Member {
  Kind kind;
  const Layout &at;
  KtNat32 second_count;
  KtNat32 word4;  // OR-ed into flag word 4 by load
  // Assigned by load, not OR-ed: it replaces the whole of flag word 7, unlike word4, which leaves
  // the bits already set.
  KtNat32 word7;
};

constexpr Member kConductor = {Kind::conductor, kConductorLayout, 40, 0, kv_am_load_opaque};
constexpr Member kMirror = {Kind::mirror, kMirrorLayout, 80, 0, kv_am_load_opaque};
constexpr Member kDielectric = {Kind::dielectric, kDielectricLayout, 40, 0x400u, kv_am_load_transparent};
constexpr Member kGlass = {Kind::glass, kGlassLayout, 80, 0, kv_am_load_transparent};

constexpr bool Transmissive(const Member &m) { return m.kind == Kind::dielectric || m.kind == Kind::glass; }

// Has the guard for kNone that I() lacks. I() is used for the blur quality settings alone, which
// all four members have.
KtFloat F(const KtShaderData &d, KtNat32 i) noexcept { return i == kNone ? 0.0f : d.args[i].value.f32; }
KtInt32 I(const KtShaderData &d, KtNat32 i) noexcept { return d.args[i].value.i32; }
GlossyRecord *record_of(const KtShaderData &d, const Layout &at) noexcept { return kv_am_glossy_of(d, at.s_glossy); }

// Attaches the glossy record that the uniforms routine and shade later find through the same slot,
// and that unload detaches. It reports success in every case; shade tests the record for null
// itself.
template <const Member &M>
KtStatus load(KtShaderData &d) noexcept {
  d.flags[4] |= M.word4;
  d.flags[7] = M.word7;
  kv_am_glossy_attach(d, M.at.s_glossy, M.second_count);
  return KI_STATUS_OK;
}

template <const Member &M>
KtStatus unload(KtShaderData &d) noexcept {
  kv_am_glossy_detach(d, M.at.s_glossy);
  return KI_STATUS_OK;
}

void put4(KtData &cell, KtFloat x, KtFloat y, KtFloat z, KtFloat w) noexcept {
  KtFloat *p = cell.value.f;
  p[0] = x, p[1] = y, p[2] = z, p[3] = w;
}

// Turns the arguments into what shading and the GPU read: first the derived Kd and Kt arguments,
// then the exponent and the kind's own slots, and last the blur quality, which goes to both its
// slot and the glossy record.
template <const Member &M>
KtStatus uniforms(KtShaderData &d) noexcept {
  const Layout &at = M.at;
  KtData *u = d.uniforms;
  // The glass has no diffuse factor, so what its specular factor leaves over is used: the default
  // 0.8 gives 0.2.
  d.args[at.kd].value.f32 = M.kind == Kind::glass ? 1 - F(d, at.specular) : F(d, at.diffuse);
  // The opaque members leave their Kt argument as it was.
  if (Transmissive(M)) d.args[at.kt].value.f32 = F(d, at.transmission);
  // Roughness shapes the specular highlight alone; the spread of the reflected and refracted rays
  // comes from the blur factor, handed to the record below.
  const KtFloat e = kv_am_exponent(F(d, at.roughness));
  u[at.s_exponent].value.f32 = e;
  switch (M.kind) {
    case Kind::conductor: {
      KtFloat n[3], k[3];
      for (int i = 0; i < 3; ++i) n[i] = F(d, at.n + i), k[i] = F(d, at.k + i);
      for (int i = 0; i < 3; ++i) u[1].value.f[i] = n[i], u[2].value.f[i] = k[i];
      put4(u[5], F(d, at.ambient), F(d, at.diffuse), F(d, at.specular), F(d, at.mirror));
      // The GPU gets one colour worked out here from n and k, whereas conductor_point passes n and
      // k themselves on to its terms.
      CheapFresnel(u[6].value.f, n, k);
      u[7].value.f32 = e;
      break;
    }
    case Kind::mirror:
      put4(u[3], F(d, at.ambient), F(d, at.diffuse), F(d, at.specular), F(d, at.mirror));
      u[4].value.f32 = e;
      u[5].value.f32 = d.args[at.reflect_env].value.boolean ? 1.0f : 0.0f;
      break;
    case Kind::dielectric: {
      const KtFloat index = kv_am_index(F(d, at.refraction));
      u[1].value.f32 = index;
      put4(u[4], F(d, at.ambient), F(d, at.diffuse), F(d, at.specular), F(d, at.mirror));
      // Two of the four components are set: the transmission and the reciprocal index, about 0.667
      // for an index of 1.5.
      u[5].value.f[0] = F(d, at.transmission), u[5].value.f[1] = 1 / index;
      u[6].value.f32 = e;
      break;
    }
    case Kind::glass:
      u[1].value.f32 = kv_am_index(F(d, at.refraction));
      // The order differs from the other members' Params0: with no ambient or diffuse to pass,
      // specular comes first and the last place holds a reciprocal of the refraction.
      put4(u[4], F(d, at.specular), F(d, at.mirror), F(d, at.transmission), 1 / F(d, at.refraction));
      u[5].value.f32 = e;
      break;
  }
  KtData &q = u[at.s_quality];
  // The slot is input as well as output: its previous value is the last argument, so clearing it
  // beforehand would change what the function works from.
  q.value.f32 = kv_am_blur_quality(I(d, at.settings), F(d, at.quality), F(d, at.blur), q.value.f32);
  kv_am_glossy_set(record_of(d, at), F(d, at.blur), q.value.f32);
  return KI_STATUS_OK;
}

// What one shading call hands to its point routine. It refers to objects in shade's frame and to
// the globals, so it must not outlive that call.
struct Point {
  KtShaderGlobals &g;
  const KtShaderData &d;
  const Layout &at;
  // The surface colour, copied from "Co" on entry. The routines build their result in res and
  // multiply by this copy; shade stores res into "Co" after they return.
  KtFloat C[3];
  KtFloat exponent;
  // Null when no snapshot could be had; the glossy terms receive the null as it is.
  const GlossySnapshot *snap;
};

// Sums three terms: ambient and diffuse light on the surface colour, a highlight weighted by n and
// k, and the blurred reflection. A factor of 0 skips the highlight or the rays altogether.
void conductor_point(Point &p, KtFloat res[3]) noexcept {
  const KtShaderData &d = p.d;
  const Layout &at = p.at;
  KtFloat n[3], k[3], S[3], G[3];
  for (int i = 0; i < 3; ++i) n[i] = d.uniforms[1].value.f[i], k[i] = d.uniforms[2].value.f[i];
  kv_am_lit(res, F(d, at.ambient), F(d, at.diffuse), p.C);
  // S is not initialised, so it may be added only after the call has reported success; on failure
  // the highlight is left out.
  if (F(d, at.specular) > 0 && KiSpecularFresnelTerm(S, n, k, p.exponent) == KI_STATUS_OK)
    kv_am_add_scaled(res, F(d, at.specular), S);
  if (F(d, at.mirror) > 0) {
    ConductorRecord r = kv_am_conductor_record(n, k, true, true);
    kv_am_glossy_term(G, &r.base, p.snap, F(d, at.mirror));  // the rays carry the weight
    // Scaled by 1 because G already contains the mirror factor. Applying the default 0.8 again
    // would give 0.64.
    kv_am_add_scaled(res, 1, G);
  }
}

void mirror_point(Point &p, KtFloat res[3]) noexcept {
  const KtShaderData &d = p.d;
  const Layout &at = p.at;
  KtFloat S[3], G[3];
  kv_am_lit(res, F(d, at.ambient), F(d, at.diffuse), p.C);
  if (F(d, at.specular) > 0 && KiSpecularTerm(S, p.exponent) == KI_STATUS_OK)
    kv_am_add_scaled(res, F(d, at.specular), S);
  if (const KtFloat m = F(d, at.mirror); m > 0) {
    ReflectionRecord r = kv_am_reflection_record();
    kv_am_glossy_term(G, &r.base, p.snap, m);
    // Unlike the conductor's, this term comes back without the factor: m goes into the call as the
    // rays' weight and is applied to the result here.
    kv_am_add_scaled(res, m, G);
  }
}

// The standard scan-line and wireframe renders show no background.
bool background_hidden() noexcept {
  KtNat32 id = 0;
  KiExecuteGet(&id);
  return id == KI_EXECUTE_WIREFRAME || (id >= KI_EXECUTE_STANDARD_RENDER_FIRST && id <= KI_EXECUTE_STANDARD_RENDER_LAST);
}

// "reflect environment" off: the background (or what the enclosing
// reflectance made) with only the scene's reflections blended over it.
void reflection_catcher(Point &p, KtFloat res[3]) noexcept {
  const KtFloat m = F(p.d, p.at.mirror);
  KtFloat base[3] = {0, 0, 0};
  if (p.g.nested) {
    for (int i = 0; i < 3; ++i) base[i] = p.C[i];
  } else if (!background_hidden()) {
    // "Cb" is read only after the background shader has run with success. With no background, a
    // failed run or a hidden background, the base stays black.
    if (KtShader background = KiBackgroundGet(); background && KiShaderExecute(background) == KI_STATUS_OK)
      for (int i = 0; i < 3; ++i) base[i] = p.g.Cb[i];
  }
  if (m > 0) {
    ReflectionRecord r = kv_am_reflection_record();
    KtFloat R[3], h = 0;
    kv_am_catcher_term(R, &r.base, p.snap, m, &h);
    // h is the share of reflection to blend in, and R is uninitialised, so R is read only above
    // the threshold. A base of 0.2, R of 1, h of 0.5 and m of 0.8 give 0.2 + 0.4 * 0.8 = 0.52.
    if (h > 0.000001f)
      for (int i = 0; i < 3; ++i) base[i] += h * m * (R[i] - base[i]);
  }
  for (int i = 0; i < 3; ++i) res[i] = base[i];
}

void reflect_into(Point &p, KtFloat w, KtFloat res[3]) noexcept {
  // Written as a negated test so that a NaN weight is turned away along with zero and negative
  // ones, before a ray is traced.
  if (!(w > 0)) return;
  ReflectionRecord r = kv_am_reflection_record();
  KtFloat G[3];
  kv_am_glossy_term(G, &r.base, p.snap, w);
  kv_am_add_scaled(res, w, G);
}

// The scalar weight goes to the rays, while W scales the result per channel and must already
// include that weight. They are separate because the surface colour tints the light that passes.
void refract_into(Point &p, const KtFloat T[3], KtFloat weight, const KtFloat W[3], KtFloat res[3]) noexcept {
  KtFloat G[3];
  kv_am_refracted_term(G, T, p.g.N, p.snap, weight);
  for (int i = 0; i < 3; ++i) res[i] += W[i] * G[i];
}

// Splits the light by the Fresnel reflectance Kr: 1 - Kr of it, times the transmission, is
// refracted and tinted, and Kr scales the mirror factor. With Kr 0.04, transmission 0.9 and mirror
// factor 0.9, refraction weighs 0.864 and reflection 0.036.
void dielectric_point(Point &p, KtFloat res[3]) noexcept {
  const KtShaderData &d = p.d;
  const Layout &at = p.at;
  const bool inside = p.g.inside_solid != 0;
  const KtFloat index = d.uniforms[1].value.f32, t = F(d, at.transmission);
  kv_am_lit(res, F(d, at.ambient), F(d, at.diffuse), p.C);
  KtFloat S[3];
  if (F(d, at.specular) > 0 && KiSpecularSolidFresnelTerm(S, index, p.exponent) == KI_STATUS_OK)
    kv_am_add_scaled(res, F(d, at.specular) * (inside ? t : 1.0f), S);
  KtFloat Kr = 1, R[3], T[3], wr = F(d, at.mirror);
  // When this returns false no refracted ray is traced and wr keeps the full mirror factor, inside
  // the solid too.
  if (KiFresnelSolidReflect(&Kr, R, T, index)) {
    const KtFloat wt = (1 - Kr) * t;
    if (wt > 0) {
      const KtFloat W[3] = {wt * p.C[0], wt * p.C[1], wt * p.C[2]};
      refract_into(p, T, wt, W, res);
    }
    // Inside, once a refracted direction exists, the reflection is dropped; outside, it is reduced
    // to its Fresnel share.
    wr = inside ? 0 : wr * Kr;
  }
  reflect_into(p, wr, res);
}

// Uses the factors as they are, with no Fresnel split between reflection and refraction. Inside
// the solid the mirror factor is ignored, and a reflection is traced there only when refraction
// fails.
void glass_point(Point &p, KtFloat res[3]) noexcept {
  const KtShaderData &d = p.d;
  const Layout &at = p.at;
  const bool inside = p.g.inside_solid != 0;
  const KtFloat index = d.uniforms[1].value.f32, t = F(d, at.transmission);
  // Zeroed because the status of the next call is not tested: if it writes nothing, the highlight
  // adds nothing.
  KtFloat S[3] = {0, 0, 0};
  KiSpecularSolidTerm(S, index, p.exponent);
  for (int i = 0; i < 3; ++i) res[i] = F(d, at.specular) * S[i] * (inside ? p.C[i] : 1.0f);
  KtFloat wr = inside ? 0 : F(d, at.mirror);
  if (t > 0) {
    KtFloat T[3];
    if (KiRefract(T, p.g.unitI, p.g.N, index)) {
      const KtFloat W[3] = {t * p.C[0], t * p.C[1], t * p.C[2]};
      // The rays' weight is the strongest channel of W: transmission 0.9 on a colour of 1, 0.5,
      // 0.2 gives 0.9. The dielectric passes its weight without the colour.
      refract_into(p, T, kv_am_max3(W), W, res);
    } else {
      wr = t;  // total internal reflection: what would pass is reflected
    }
  }
  reflect_into(p, wr, res);
}

// The frame around the four point routines: it prepares the normal, brings the glossy record up to
// date, takes a snapshot of it, runs the member's routine and stores the result. Preview matters
// only to the snapshot.
template <const Member &M, bool Preview>
KtStatus shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtShaderData &d = c.data;
  const Layout &at = M.at;
  KiClampNormal(g.N, g.unitI, g.Ng);
  // Must be paired with a second call before leaving, as both exits below do; a new return in
  // between would leave the globals' normals reversed.
  if (Transmissive(M)) KiReverseNormals();
  // The answer goes into the weight and "Co" stays untouched, with no light or ray evaluated. The
  // absolute cosine makes the side that the normal faces irrelevant.
  if (M.kind == Kind::dielectric && g.weight_only) {  // the core asks for the transmission of a shadow ray
    const KtFloat cosine = std::fabs(g.N[0] * g.unitI[0] + g.N[1] * g.unitI[1] + g.N[2] * g.unitI[2]);
    g.weight = kv_am_shadow_transmission(F(d, at.transmission), cosine);
    KiReverseNormals();
    return KI_STATUS_OK;
  }
  GlossyRecord *record = record_of(d, at);
  if (record) {
    // Repeats the uniforms routine's computation for this point, but starts from the quality the
    // record holds now. The load is atomic because several render threads can shade the same
    // instance at once.
    const KtFloat q = kv_am_blur_quality(I(d, at.settings), F(d, at.quality), F(d, at.blur),
                                         record->quality.load(std::memory_order_acquire));
    kv_am_glossy_refresh(record, q, &d.uniforms[at.s_quality].value.f32);
  }
  GlossySnapshot snap;
  Point p{g, d, at, {g.Co[0], g.Co[1], g.Co[2]}, d.uniforms[at.s_exponent].value.f32, nullptr};
  // Taken after the refresh, so that it reflects the quality just settled. The snapshot is a local
  // that p points to, and it has to live as long as p is used.
  if (kv_am_glossy_snapshot(record, Preview, snap)) p.snap = &snap;
  KtFloat res[3] = {0, 0, 0};
  switch (M.kind) {
    case Kind::conductor: conductor_point(p, res); break;
    case Kind::mirror:
      // Chosen per call from the argument, so the two mirror modes share one entry, one layout and
      // one registration.
      if (d.args[at.reflect_env].value.boolean)
        mirror_point(p, res);
      else
        reflection_catcher(p, res);
      break;
    case Kind::dielectric: dielectric_point(p, res); break;
    case Kind::glass: glass_point(p, res); break;
  }
  for (int i = 0; i < 3; ++i) g.Co[i] = res[i];
  if (Transmissive(M)) KiReverseNormals();
  return KI_STATUS_OK;
}

template <const Member &M>
constexpr EntryTable Entries() {
  // The preview routine comes first, the full one second; both use the same uniforms, load and
  // unload, so one record and one set of slots serve them.
  return PreviewAndFull<shade<M, true>, shade<M, false>, uniforms<M>, load<M>, unload<M>>();
}

// The list, the slots and the entries must belong to the same member: the entries index both lists
// through their own layout, so a mixed set would compile and read the wrong arguments.
const ShaderSpec kConductorSpec =
    kv_am_describe("blurred conductor", KI_VERSION_KERO80, kConductorParams, kConductorUniforms, kConductorGlobals,
                   Entries<kConductor>(), cgki_shader_function_blurred_conductor_reflectance,
                   openglki_shader_function_blurred_conductor_reflectance);
const ShaderSpec kMirrorSpec = kv_am_describe(
    "blurred mirror", KI_VERSION_KERO79, kMirrorParams, kMirrorUniforms, kMirrorGlobals, Entries<kMirror>(),
    cgki_shader_function_blurred_mirror_reflectance, openglki_shader_function_blurred_mirror_reflectance);
const ShaderSpec kDielectricSpec =
    kv_am_describe("blurred dielectric", KI_VERSION_KERO80, kDielectricParams, kDielectricUniforms,
                   kTransmissiveGlobals, Entries<kDielectric>(), cgki_shader_function_blurred_dielectric_reflectance,
                   openglki_shader_function_blurred_dielectric_reflectance);
const ShaderSpec kGlassSpec = kv_am_describe(
    "blurred glass", KI_VERSION_KERO79, kGlassParams, kGlassUniforms, kTransmissiveGlobals, Entries<kGlass>(),
    cgki_shader_function_blurred_glass_reflectance, openglki_shader_function_blurred_glass_reflectance);

// The slots the layouts and the uniforms routine name by position.
static_assert(std::size(kConductorUniforms) == 8 && std::size(kMirrorUniforms) == 6 &&
              std::size(kDielectricUniforms) == 8 && std::size(kGlassUniforms) == 7);

}  // namespace

// Each member ends with such a pair. The token in both macros must be the same, and the function
// returns the status of RegisterShader, so its caller learns of a failed registration.
KV_SHADER_ENTRIES(blurred_conductor_reflectance, kConductorSpec)
KtStatus kvs_blurred_conductor_reflectan() noexcept {
  return RegisterShader(KV_SHADER(blurred_conductor_reflectance));
}
KV_SHADER_ENTRIES(blurred_mirror_reflectance, kMirrorSpec)
KtStatus kvs_blurred_mirror_reflectance() noexcept { return RegisterShader(KV_SHADER(blurred_mirror_reflectance)); }
KV_SHADER_ENTRIES(blurred_dielectric_reflectance, kDielectricSpec)
KtStatus kvs_blurred_dielectric_reflecta() noexcept {
  return RegisterShader(KV_SHADER(blurred_dielectric_reflectance));
}
KV_SHADER_ENTRIES(blurred_glass_reflectance, kGlassSpec)
KtStatus kvs_blurred_glass_reflectance() noexcept { return RegisterShader(KV_SHADER(blurred_glass_reflectance)); }
