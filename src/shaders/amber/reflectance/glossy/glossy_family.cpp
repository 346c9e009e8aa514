/*
** The glossy reflectances: "glossy metal", "glossy mirror", "glossy
** dielectric" and "glossy glass". One frame serves the four: each member is
** a row (name, release, tables, sample count, flag words, its arguments
** found by name and its slot positions) and a point routine; load, unload,
** uniforms and the preview/full routine are the frame's. How strongly and
** in which colour a point reflects (and transmits) is the lerp of a minimum
** and a maximum by the drop-off of the shading normal against a chosen
** axis; the reflection and refraction are the shading core's glossy term
** over the instance's glossy record (one perfect ray at blur quality 0).
**
** Registration: main thread, start-up. Load, unload and uniforms run
** outside rendering; shading on any render thread (see the glossy record
** in reflectance_private.h for the one thing it writes).
*/
#include <iterator>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_optics.h"
#include "ki/shading_utilities.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/reflectance/reflectance_private.h"

namespace {

// Larger than any argument index, so an args or uniforms lookup with it would land far outside the
// array. Fields that may hold it are read only under the matching kind or the transmissive flag.
constexpr KtNat32 kNone = ~0u;
constexpr KtNat32 kSettings[] = {0, 1, 2};
constexpr const char *kLibraries[] = {"KVD drop off"};

// For the mirror and transmission factors: bounded below by 0 but not above, so a lerped factor
// may exceed 1. The point routines therefore test only for greater than 0.
constexpr LimitSpec kOpen = Limits(0, kUnbounded, true, false);
constexpr LimitSpec kUnit = Limits(0, 1);

// ---- the members' tables ----

constexpr ParamSpec kMetalParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0.1), KI_VERSION_KERO79),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.1), KI_VERSION_KERO79),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.8), KI_VERSION_KERO79),
    FloatParam(KI_PARAM_TYPE_LOCAL, "min mirror factor", 0.8, KI_VERSION_KERO79, 61, kOpen, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "max mirror factor", 1.0, KI_VERSION_KERO79, 62, kOpen, kUnit),
    Local(KI_PARAM_TYPE_LOCAL, "min reflection colour", Colour(1, 1, 1), KI_VERSION_KERO79, 63),
    Local(KI_PARAM_TYPE_LOCAL, "max reflection colour", Colour(1, 1, 1), KI_VERSION_KERO79, 64),
    Standard(KI_PARAM_ROUGHNESS_ID, KI_VERSION_KERO60),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction red", 0.13764, KI_VERSION_KERO79, 66, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction green", 0.128079, KI_VERSION_KERO79, 67, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction blue", 0.156556, KI_VERSION_KERO79, 68, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption red", 3.75633, KI_VERSION_KERO79, 69, Limits(0.0001, 10)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption green", 4.37743, KI_VERSION_KERO79, 70, Limits(0.0001, 10)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption blue", 2.3437, KI_VERSION_KERO79, 71, Limits(0.0001, 10)),
    EnumParam("drop off type", 0, kv_am_drop_types, KI_VERSION_KERO79, 72),
    EnumParam("drop off direction", 2, kv_am_drop_directions, KI_VERSION_KERO79, 73),
    FloatParam(KI_PARAM_TYPE_LOCAL, "curve parameter", 0.5, KI_VERSION_KERO79, 74, kUnit, kUnit),
    Local(KI_PARAM_TYPE_LOCAL, "colour drop off reflections", Bool(true), KI_VERSION_KERO79, 75),
    FloatParam(KI_PARAM_TYPE_LOCAL, "blur quality", 0, KI_VERSION_KERO79, 76, Limits(0, 10), kUnit),
    EnumParam("blur quality settings", 0, kSettings, KI_VERSION_KERO79, 77),
    FloatParam(KI_PARAM_TYPE_LOCAL, "blur factor", 0, KI_VERSION_KERO79, 78, kUnit, kUnit),
    ReflectanceKd(KI_VERSION_KERO79),
    ReflectanceKt(KI_VERSION_KERO79),
};

// The first seven rows match the metal's, but without refraction and absorption the later ones
// move up: "drop off type" has number 66 here and 72 there. The frame finds arguments by name, so
// this shift does not reach it.
constexpr ParamSpec kMirrorParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0.1), KI_VERSION_KERO80),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.1), KI_VERSION_KERO80),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.8), KI_VERSION_KERO80),
    FloatParam(KI_PARAM_TYPE_LOCAL, "min mirror factor", 0.8, KI_VERSION_KERO80, 61, kOpen, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "max mirror factor", 1.0, KI_VERSION_KERO80, 62, kOpen, kUnit),
    Local(KI_PARAM_TYPE_LOCAL, "min reflection colour", Colour(1, 1, 1), KI_VERSION_KERO80, 63),
    Local(KI_PARAM_TYPE_LOCAL, "max reflection colour", Colour(1, 1, 1), KI_VERSION_KERO80, 64),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 65, Float(0.01), KI_VERSION_KERO80),
    EnumParam("drop off type", 0, kv_am_drop_types, KI_VERSION_KERO80, 66),
    EnumParam("drop off direction", 2, kv_am_drop_directions, KI_VERSION_KERO80, 67),
    FloatParam(KI_PARAM_TYPE_LOCAL, "curve parameter", 0.5, KI_VERSION_KERO80, 68, kUnit, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "blur quality", 0, KI_VERSION_KERO80, 69, Limits(0, 10), kUnit),
    EnumParam("blur quality settings", 0, kSettings, KI_VERSION_KERO80, 70),
    FloatParam(KI_PARAM_TYPE_LOCAL, "blur factor", 0, KI_VERSION_KERO80, 71, kUnit, kUnit),
    ReflectanceKd(KI_VERSION_KERO80),
    ReflectanceKt(KI_VERSION_KERO80),
};

// The transmissive members differ in release, specular default and roughness.
#define KV_AM_TRANSMISSIVE_PARAMS(V, specular, roughness)                                                           \
  {                                                                                                                 \
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0), V),                                                  \
        StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0), V),                                              \
        StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(specular), V),                                      \
        FloatParam(KI_PARAM_TYPE_LOCAL, "min transmission factor", 0.8, V, 61, kOpen, kUnit),                       \
        FloatParam(KI_PARAM_TYPE_LOCAL, "max transmission factor", 1.0, V, 62, kOpen, kUnit),                       \
        Local(KI_PARAM_TYPE_LOCAL, "min transmission colour", Colour(1, 1, 1), V, 63),                              \
        Local(KI_PARAM_TYPE_LOCAL, "max transmission colour", Colour(1, 1, 1), V, 64),                              \
        FloatParam(KI_PARAM_TYPE_LOCAL, "min mirror factor", 0.8, V, 65, kOpen, kUnit),                             \
        FloatParam(KI_PARAM_TYPE_LOCAL, "max mirror factor", 1.0, V, 66, kOpen, kUnit),                             \
        Local(KI_PARAM_TYPE_LOCAL, "min reflection colour", Colour(1, 1, 1), V, 67),                                \
        Local(KI_PARAM_TYPE_LOCAL, "max reflection colour", Colour(1, 1, 1), V, 68), roughness,                     \
        FloatParam(KI_PARAM_TYPE_LOCAL, "refraction", kv_am_default_index, V, 70, Limits(1, 4), Limits(1, 2.5)),    \
        EnumParam("drop off type", 0, kv_am_drop_types, V, 71),                                                     \
        EnumParam("drop off direction", 2, kv_am_drop_directions, V, 72),                                           \
        FloatParam(KI_PARAM_TYPE_LOCAL, "curve parameter", 0.5, V, 73, kUnit, kUnit),                               \
        FloatParam(KI_PARAM_TYPE_LOCAL, "blur quality", 0, V, 74, Limits(0, 10), kUnit),                            \
        EnumParam("blur quality settings", 0, kSettings, V, 75),                                                    \
        FloatParam(KI_PARAM_TYPE_LOCAL, "blur factor", 0, V, 76, kUnit, kUnit), ReflectanceKd(V), ReflectanceKt(V), \
  }
// The macro's own numbers run from 58 to 76 and leave out 69. The glass gives 69 to its roughness
// row, while the dielectric fills the same place with the standard roughness parameter.
constexpr ParamSpec kDielectricParams[] =
    KV_AM_TRANSMISSIVE_PARAMS(KI_VERSION_KERO79, 0.9, Standard(KI_PARAM_ROUGHNESS_ID, KI_VERSION_KERO60));
constexpr ParamSpec kGlassParams[] = KV_AM_TRANSMISSIVE_PARAMS(
    KI_VERSION_KERO80, 0.8, StandardTemplate(KI_PARAM_ROUGHNESS_ID, 69, Float(0.01), KI_VERSION_KERO80));
#undef KV_AM_TRANSMISSIVE_PARAMS

// Rows default to the common GPU flags and kind 0; SpecExp and NoRefract are the ones that pass a
// kind of their own.
constexpr UniformSpec Gpu(KtNat32 type, const char *name, KtNat32 flags = kv_am_gpu, KtNat32 kind = 0) {
  return {flags, type, name, {}, kind};
}

// Row order is a contract: slot 0 is the exponent, 1 and 2 are n and k, 3 the blur quality, 4 the
// glossy record, and 5 to 12 are filled by number in the uniforms routine. Inserting a row means
// changing those numbers and the triple given to LayoutOf.
constexpr UniformSpec kMetalUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINTER),
    Gpu(KI_TYPE_HPOINT, "Params0"), Gpu(KI_TYPE_COLOUR, "Fresnel"), Gpu(KI_TYPE_HPOINT, "DropOff"),
    Gpu(KI_TYPE_FLOAT, "SpecExp", kv_am_gpu, kv_am_kind_spec_exp),
    Gpu(KI_TYPE_COLOUR, "MinReflColour"), Gpu(KI_TYPE_COLOUR, "MaxReflColour"),
    Gpu(KI_TYPE_FLOAT, "KmMin"), Gpu(KI_TYPE_FLOAT, "KmMax"),
};
// Slots 0 to 2 are the exponent, the glossy record and the quality. Both mirror factors share the
// one cell "Km" in slot 8, where the metal spends two float slots on them.
constexpr UniformSpec kMirrorUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),
    Gpu(KI_TYPE_HPOINT, "Params0"), Gpu(KI_TYPE_HPOINT, "DropOff"),
    Gpu(KI_TYPE_FLOAT, "SpecExp", kv_am_gpu, kv_am_kind_spec_exp),
    Gpu(KI_TYPE_COLOUR, "MinReflColour"), Gpu(KI_TYPE_COLOUR, "MaxReflColour"), Gpu(KI_TYPE_HPOINT, "Km"),
};
// Slot 0 is the exponent, 1 the index, 2 the glossy record and 3 the quality. Slots 4 to 7 hold
// the gamma-corrected colours that shading reads, in the order reflection min, max, transmission
// min, max; slots 12 to 15 repeat them in that order for the GPU.
constexpr UniformSpec kTransmissiveUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    Gpu(KI_TYPE_HPOINT, "Params0"), Gpu(KI_TYPE_HPOINT, "Params1"), Gpu(KI_TYPE_HPOINT, "DropOff"),
    Gpu(KI_TYPE_FLOAT, "SpecExp", kv_am_gpu_ext, kv_am_kind_spec_exp),
    Gpu(KI_TYPE_COLOUR, "MinReflColour"), Gpu(KI_TYPE_COLOUR, "MaxReflColour"),
    Gpu(KI_TYPE_COLOUR, "MinTransColour"), Gpu(KI_TYPE_COLOUR, "MaxTransColour"),
    Gpu(KI_TYPE_FLOAT, "NoRefract", kv_am_gpu_ext, kv_am_kind_no_refract),
};

constexpr const char *kOpaqueGlobals[] = {"Co", "Pw", "Ng", "N", "unitI"};
// inside_solid is added because both transmissive point routines choose their reflection by it.
constexpr const char *kTransmissiveGlobals[] = {"Co", "Pw", "Ng", "N", "unitI", "inside_solid"};

// ---- the frame ----

enum class Kind { metal, mirror, dielectric, glass };

// Where a member keeps what the frame reads; kNone where it has none.
struct Layout {
  // LayoutOf fills this struct by position and every field has the same type, so reordering fields
  // without reordering that initialiser compiles and silently swaps arguments.
  KtNat32 ambient, diffuse, specular, km_min, km_max, rc_min, rc_max, roughness, drop_type, drop_dir, curve,
      quality, settings, blur, kd;
  KtNat32 kt_min, kt_max, tc_min, tc_max, refraction;  // transmissive members
  // The green and blue channels are reached as n + 1, n + 2 and k + 1, k + 2.
  KtNat32 n, k, colour_drop;                           // the metal: first channel of each
  KtNat32 s_exponent, s_glossy, s_quality;             // slots
};

// A member's layout: its arguments found by name in its own list (the
// standard ones by uid), its slots by position; what a kind lacks stays kNone.
struct Slots {
  // The order is that of the braced triples below: {0, 4, 3} for the metal means exponent in slot
  // 0, record in slot 4, quality in slot 3.
  KtNat32 exponent, glossy, quality;
};
// Being consteval, this runs wholly at compile time: reaching a throw is not a constant
// expression, so a table that breaks a rule stops the build instead of failing at start-up.
consteval Layout LayoutOf(std::span<const ParamSpec> list, std::span<const UniformSpec> uniforms, Kind kind,
                          Slots s) {
  // The frame keeps the glossy record in its slot and reads the others as floats.
  const auto holds = [uniforms](KtNat32 slot, KtNat32 type) {
    // The size test comes first so that a slot beyond the table yields false rather than an
    // out-of-range read.
    return slot < uniforms.size() && uniforms[slot].type == type;
  };
  // Only the types are compared. Exponent and quality are both floats, so exchanging those two
  // numbers would still pass.
  if (!holds(s.glossy, KI_TYPE_POINTER) || !holds(s.exponent, KI_TYPE_FLOAT) || !holds(s.quality, KI_TYPE_FLOAT))
    throw "a slot of the layout is not the member's";
  // Generic so that one call form takes either a standard parameter id or a name string.
  const auto index = [list](auto key) { return FindParam(list, key); };
  Layout at = {index(KI_PARAM_AMBIENT_FACTOR_ID),
               index(KI_PARAM_DIFFUSE_FACTOR_ID),
               index(KI_PARAM_SPECULAR_FACTOR_ID),
               index("min mirror factor"),
               index("max mirror factor"),
               index("min reflection colour"),
               index("max reflection colour"),
               index(KI_PARAM_ROUGHNESS_ID),
               index("drop off type"),
               index("drop off direction"),
               index("curve parameter"),
               index("blur quality"),
               index("blur quality settings"),
               index("blur factor"),
               index(kReflectanceKd),
               kNone, kNone, kNone, kNone, kNone,
               kNone, kNone, kNone,
               s.exponent, s.glossy, s.quality};
  // The opaque members have no such rows, so these lookups must stay behind the test on kind.
  if (kind == Kind::dielectric || kind == Kind::glass) {
    at.kt_min = index("min transmission factor"), at.kt_max = index("max transmission factor");
    at.tc_min = index("min transmission colour"), at.tc_max = index("max transmission colour");
    at.refraction = index("refraction");
  }
  if (kind == Kind::metal) {
    // Counting rows of kMetalParams from 0, "refraction red" is 8 and "absorption red" is 11, so
    // the channels are 8 to 10 and 11 to 13.
    at.n = index("refraction red"), at.k = index("absorption red"), at.colour_drop = index("colour drop off reflections");
    // The frame reads the three channels of each from the first on.
    if (index("refraction green") != at.n + 1 || index("refraction blue") != at.n + 2 ||
        index("absorption green") != at.k + 1 || index("absorption blue") != at.k + 2)
      throw "the metal's channels stand apart";
  }
  return at;
}

constexpr Layout kMetalLayout = LayoutOf(kMetalParams, kMetalUniforms, Kind::metal, {0, 4, 3});
constexpr Layout kMirrorLayout = LayoutOf(kMirrorParams, kMirrorUniforms, Kind::mirror, {0, 1, 2});
constexpr Layout kDielectricLayout = LayoutOf(kDielectricParams, kTransmissiveUniforms, Kind::dielectric, {0, 2, 3});
constexpr Layout kGlassLayout = LayoutOf(kGlassParams, kTransmissiveUniforms, Kind::glass, {0, 2, 3});

// Passed by reference as a template argument, so each object must have static storage. Its values
// are constants in every instantiation, which lets kind and transmissive select code at compile
// time.
struct Member {
  Kind kind;
  const Layout &at;
  KtNat32 second_count;  // the glossy record's second sample count
  // Has to agree with kind: shade reads the transmission arguments under this flag, while LayoutOf
  // fills their indices by kind. Set for a metal or mirror, it would index args with kNone.
  bool transmissive;
};

constexpr Member kMetal = {Kind::metal, kMetalLayout, 40, false};
constexpr Member kMirror = {Kind::mirror, kMirrorLayout, 40, false};
constexpr Member kDielectric = {Kind::dielectric, kDielectricLayout, 80, true};
constexpr Member kGlass = {Kind::glass, kGlassLayout, 40, true};

// This and the next two accessors read the cell's union without checking its type or the index, so
// the caller must pass an index whose row has that type.
KtFloat F(const KtShaderData &d, KtNat32 i) noexcept { return d.args[i].value.f32; }
KtInt32 I(const KtShaderData &d, KtNat32 i) noexcept { return d.args[i].value.i32; }
const KtFloat *C3(const KtShaderData &d, KtNat32 i) noexcept { return d.args[i].value.f; }
// The result can be null as far as shade is concerned: it tests the pointer before using it.
GlossyRecord *record_of(const KtShaderData &d, const Layout &at) noexcept { return kv_am_glossy_of(d, at.s_glossy); }
// Writes three floats and leaves the rest of the cell as it was.
void put_colour(KtData &cell, const KtFloat c[3]) noexcept {
  for (int i = 0; i < 3; ++i) cell.value.f[i] = c[i];
}
// A colour argument through the global gamma.
void gamma_colour(const KtShaderData &d, KtNat32 arg, KtFloat out[3]) noexcept {
  // The copy comes first because the gamma works in place; the user's argument must stay
  // uncorrected, or each call would correct it again.
  for (int i = 0; i < 3; ++i) out[i] = C3(d, arg)[i];
  KiShadeApplyGlobalGamma(out);
}
// Common form of the "DropOff" cell: two numbers derived from the type, then the curve parameter.
// The drop-off direction is not packed here.
void drop_off_cell(KtData &cell, const KtShaderData &d, const Layout &at) noexcept {
  KtFloat ab[2];
  kv_am_drop_off_code(static_cast<KtNat32>(I(d, at.drop_type)), ab);
  cell.value.f[0] = ab[0], cell.value.f[1] = ab[1], cell.value.f[2] = F(d, at.curve);
}

// Sets the flag words, then attaches the glossy record to its slot. The status is always OK, and
// shade copes with a null record.
template <const Member &M>
KtStatus load(KtShaderData &d) noexcept {
  if (M.transmissive) d.flags[4] |= 0x600u;
  d.flags[7] = M.transmissive ? kv_am_load_transparent : kv_am_load_opaque;
  kv_am_glossy_attach(d, M.at.s_glossy, M.second_count);
  return KI_STATUS_OK;
}

template <const Member &M>
KtStatus unload(KtShaderData &d) noexcept {
  // Must name the same slot as load, since that is where the record was attached.
  kv_am_glossy_detach(d, M.at.s_glossy);
  return KI_STATUS_OK;
}

// Derives once per update what would otherwise be computed at each point, and fills the GPU cells.
// The exponent, the index and the transmissive colours are read back from these slots while
// shading, so this has to run before the first point is shaded.
template <const Member &M>
KtStatus uniforms(KtShaderData &d) noexcept {
  const Layout &at = M.at;
  // The Kd argument is an output here: whatever it held is replaced by the diffuse factor.
  SetFloat(d.args[at.kd], F(d, at.diffuse));
  const KtFloat e = kv_am_exponent(F(d, at.roughness));
  SetFloat(d.uniforms[at.s_exponent], e);
  KtData &q = d.uniforms[at.s_quality];
  // The slot's old value is the last input, so the result may depend on the previous call; the
  // slot must not be cleared beforehand.
  q.value.f32 = kv_am_blur_quality(I(d, at.settings), F(d, at.quality), F(d, at.blur), q.value.f32);
  // Comes after the line above because the record takes the freshly computed quality.
  kv_am_glossy_set(record_of(d, at), F(d, at.blur), q.value.f32);
  // Index 0 is the minimum colour, 1 the maximum, both after gamma. The metal and mirror point
  // routines repeat this correction from the arguments, so a change here must be made there too.
  KtFloat rc[2][3];
  gamma_colour(d, at.rc_min, rc[0]);
  gamma_colour(d, at.rc_max, rc[1]);
  KtData *u = d.uniforms;
  switch (M.kind) {
    case Kind::metal: {
      KtFloat n[3], k[3], fresnel[3];
      // Relies on the three channels of each lying next to one another, which LayoutOf has
      // checked.
      for (int i = 0; i < 3; ++i) n[i] = F(d, at.n + i), k[i] = F(d, at.k + i);
      put_colour(u[1], n);
      put_colour(u[2], k);
      KtFloat *p = u[5].value.f;
      p[0] = F(d, at.ambient), p[1] = F(d, at.diffuse), p[2] = F(d, at.specular);
      // Turns n and k into one colour for the "Fresnel" cell; the full-precision shading works
      // from n and k themselves.
      CheapFresnel(fresnel, n, k);
      put_colour(u[6], fresnel);
      drop_off_cell(u[7], d, at);
      SetFloat(u[8], e);
      put_colour(u[9], rc[0]);
      put_colour(u[10], rc[1]);
      SetFloat(u[11], F(d, at.km_min));
      SetFloat(u[12], F(d, at.km_max));
      break;
    }
    case Kind::mirror: {
      KtFloat *p = u[3].value.f;
      p[0] = F(d, at.ambient), p[1] = F(d, at.diffuse), p[2] = F(d, at.specular);
      drop_off_cell(u[4], d, at);
      SetFloat(u[5], e);
      put_colour(u[6], rc[0]);
      put_colour(u[7], rc[1]);
      // Minimum in the first component, maximum in the second.
      u[8].value.f[0] = F(d, at.km_min), u[8].value.f[1] = F(d, at.km_max);
      break;
    }
    case Kind::dielectric:
    case Kind::glass: {
      // The index goes into slot 1, where both transmissive point routines fetch it; the GPU cell
      // gets its reciprocal, so an index of 1.5 is stored there as about 0.667.
      const KtFloat index = kv_am_index(F(d, at.refraction));
      SetFloat(u[1], index);
      KtFloat tc[2][3];
      gamma_colour(d, at.tc_min, tc[0]);
      gamma_colour(d, at.tc_max, tc[1]);
      // Shade lerps directly between 4 and 5 for reflection and between 6 and 7 for transmission,
      // with no further gamma.
      put_colour(u[4], rc[0]), put_colour(u[5], rc[1]), put_colour(u[6], tc[0]), put_colour(u[7], tc[1]);
      KtFloat *p = u[8].value.f;
      // The two members pack the same four values in different orders. With the default factors
      // and an index of 1.5 the dielectric's cell is (0, 0, 0.9, 0.667) and the glass's is (0.8,
      // 0.667, 0, 0), so the branches cannot be merged without changing the GPU side.
      if (M.kind == Kind::dielectric)
        p[0] = F(d, at.ambient), p[1] = F(d, at.diffuse), p[2] = F(d, at.specular), p[3] = 1 / index;
      else
        p[0] = F(d, at.specular), p[1] = 1 / index, p[2] = F(d, at.ambient), p[3] = F(d, at.diffuse);
      KtFloat *p1 = u[9].value.f;
      p1[0] = F(d, at.km_min), p1[1] = F(d, at.km_max), p1[2] = F(d, at.kt_min), p1[3] = F(d, at.kt_max);
      drop_off_cell(u[10], d, at);
      SetFloat(u[11], e);
      // Copies slots 4 to 7 into 12 to 15, so it has to follow the line that fills them.
      for (int i = 0; i < 4; ++i) put_colour(u[12 + i], u[4 + i].value.f);
      break;
    }
  }
  return KI_STATUS_OK;
}

// What a point routine works with.
struct Point {
  KtShaderGlobals &g;
  const KtShaderData &d;
  const Layout &at;
  // A copy, because shade overwrites g.Co with the result.
  KtFloat C[3];         // the incoming "Co"
  KtFloat exponent;
  // Filled by shade for the transmissive members; the metal and mirror leave it 0 and compute
  // their own drop-off only once a reflection is needed.
  KtFloat d_value;      // the drop-off
  KtFloat km, kt;       // lerped factors (transmissive members)
  KtFloat rc[3], tc[3]; // reflection and transmission colours
  // Points to a local of shade and is valid only during the point routine; null when no snapshot
  // was obtained.
  const GlossySnapshot *snap;
};

// ---- the metal ----

void metal_point(Point &p, KtFloat res[3]) noexcept {
  const KtShaderData &d = p.d;
  const Layout &at = p.at;
  KtFloat n[3], k[3];
  for (int i = 0; i < 3; ++i) n[i] = F(d, at.n + i), k[i] = F(d, at.k + i);
  // Built afresh for each point, since the drop-off is written into it further down and render
  // threads must not share it.
  ConductorRecord r = kv_am_conductor_record(n, k, d.args[at.colour_drop].value.boolean != 0, false);
  kv_am_lit(res, F(d, at.ambient), F(d, at.diffuse), p.C);
  KtFloat S[3];
  // The factor is tested first so that a zero specular skips the light loop, and S is used only on
  // success because it is otherwise uninitialised. Unlike the mirror's, this highlight is tinted
  // by the incoming colour.
  if (F(d, at.specular) > 0 && KiSpecularFresnelTerm(S, r.n, r.k, p.exponent) == KI_STATUS_OK)
    for (int i = 0; i < 3; ++i) res[i] += p.C[i] * F(d, at.specular) * S[i];
  const KtFloat lo = F(d, at.km_min), hi = F(d, at.km_max);
  // Written as a negated comparison so that NaN also counts as no reflection. One positive end is
  // enough to go on: with factors 0 and 1 the term is still evaluated where the drop-off is 0.
  if (!(lo > 0) && !(hi > 0)) return;
  // Starting from 0 means that a drop-off call which writes nothing selects the minimum factor and
  // colour.
  KtFloat dv = 0;
  KiDropOff(I(d, at.drop_type), I(d, at.drop_dir), F(d, at.curve), &dv);
  // Must be set before the glossy term, which receives the record through its base.
  r.d = dv;
  KtFloat G[3], rc[3], rc0[3], rc1[3];
  kv_am_glossy_term(G, &r.base, p.snap, kv_am_lerp(lo, hi, dv));
  gamma_colour(d, at.rc_min, rc0);
  gamma_colour(d, at.rc_max, rc1);
  // Gamma is applied to the two end colours and the lerp follows. The order matters, as correcting
  // the lerped colour would generally give another result; the transmissive members keep the same
  // order through their slots.
  kv_am_lerp3(rc, rc0, rc1, dv);
  for (int i = 0; i < 3; ++i) res[i] += G[i] * rc[i];
}

// ---- the mirror ----

void mirror_point(Point &p, KtFloat res[3]) noexcept {
  const KtShaderData &d = p.d;
  const Layout &at = p.at;
  kv_am_lit(res, F(d, at.ambient), F(d, at.diffuse), p.C);
  KtFloat S[3];
  // The highlight is added without the incoming colour.
  if (F(d, at.specular) > 0 && KiSpecularTerm(S, p.exponent) == KI_STATUS_OK)
    kv_am_add_scaled(res, F(d, at.specular), S);
  const KtFloat lo = F(d, at.km_min), hi = F(d, at.km_max);
  if (!(lo > 0) && !(hi > 0)) return;
  KtFloat dv = 0;
  KiDropOff(I(d, at.drop_type), I(d, at.drop_dir), F(d, at.curve), &dv);
  // With the default factors 0.8 and 1.0, a drop-off of 0.25 gives 0.85.
  const KtFloat km = kv_am_lerp(lo, hi, dv);
  ReflectionRecord r = kv_am_reflection_record();
  KtFloat G[3], rc[3], rc0[3], rc1[3];
  kv_am_glossy_term(G, &r.base, p.snap, km);
  gamma_colour(d, at.rc_min, rc0);
  gamma_colour(d, at.rc_max, rc1);
  kv_am_lerp3(rc, rc0, rc1, dv);
  // The factor counts here as well as in the weight above: with white colours and km 0.85, a
  // reflected value of 1 adds 0.85.
  for (int i = 0; i < 3; ++i) res[i] += G[i] * km * rc[i];
}

// ---- the dielectric and the glass ----

void reflect_into(Point &p, KtFloat km, KtFloat res[3]) noexcept {
  // Callers switch reflection off by passing 0, so this test is what keeps them from spawning a
  // ray; negative and NaN factors stop here too.
  if (!(km > 0)) return;
  ReflectionRecord r = kv_am_reflection_record();
  KtFloat G[3];
  kv_am_glossy_term(G, &r.base, p.snap, km);
  for (int i = 0; i < 3; ++i) res[i] += G[i] * km * p.rc[i];
}

// The scalar weight goes to the refracted term, while W scales its result by channel. W already
// contains the transmission factor and the incoming colour, so only the transmission colour is
// applied here. Nothing tests the weight; callers enter only with a positive transmission factor.
void refract_into(Point &p, const KtFloat T[3], KtFloat weight, const KtFloat W[3], KtFloat res[3]) noexcept {
  KtFloat G[3];
  kv_am_refracted_term(G, T, p.g.N, p.snap, weight);
  for (int i = 0; i < 3; ++i) res[i] += G[i] * W[i] * p.tc[i];
}

// Splits the energy by the Fresnel reflectance: Fr goes to the reflection and 1 - Fr to the
// refraction, each scaled by its own lerped factor.
void dielectric_point(Point &p, KtFloat res[3]) noexcept {
  const KtShaderData &d = p.d;
  const Layout &at = p.at;
  const bool inside = p.g.inside_solid != 0;
  const KtFloat index = d.uniforms[1].value.f32;
  kv_am_lit(res, F(d, at.ambient), F(d, at.diffuse), p.C);
  KtFloat S[3];
  if (F(d, at.specular) > 0 && KiSpecularSolidFresnelTerm(S, index, p.exponent) == KI_STATUS_OK)
    kv_am_add_scaled(res, F(d, at.specular), S);
  KtFloat Fr = 1, R[3], T[3];
  KtFloat km = p.km;
  if (KiFresnelSolidReflect(&Fr, R, T, index)) {
    // For example, with Fr 0.04 and both factors 0.9, the refraction gets 0.96 * 0.9 = 0.864 and,
    // from outside, the reflection gets 0.04 * 0.9 = 0.036.
    const KtFloat kt = (1 - Fr) * p.kt;
    if (kt > 0) {
      const KtFloat W[3] = {kt * p.C[0], kt * p.C[1], kt * p.C[2]};
      refract_into(p, T, kt, W, res);
    }
    // Where light can leave the solid, the inner surface reflects nothing; inside, reflection rays
    // arise only from total internal reflection.
    if (inside) km = 0;
  } else {  // total internal reflection: what would pass is reflected
    // The transmission factor replaces the mirror factor and Fr is 1, so a factor of 0.9 is
    // reflected whole. The colour applied is still the reflection colour.
    km = p.kt;
    Fr = 1;
  }
  reflect_into(p, km * Fr, res);
}

// Unlike the dielectric, this has no Fresnel split: seen from outside, the reflection and the
// refraction each take their full lerped factor.
void glass_point(Point &p, KtFloat res[3]) noexcept {
  const KtShaderData &d = p.d;
  const Layout &at = p.at;
  const bool inside = p.g.inside_solid != 0;
  const KtFloat index = d.uniforms[1].value.f32;
  // Zeroed because the status of the next call is ignored; if it writes nothing, the highlight is
  // black.
  KtFloat S[3] = {0, 0, 0};
  KiSpecularSolidTerm(S, index, p.exponent);
  // Assigns rather than adds, so it must stay ahead of the ambient and diffuse terms. The incoming
  // colour tints the highlight only inside the solid.
  for (int i = 0; i < 3; ++i) res[i] = F(d, at.specular) * S[i] * (inside ? p.C[i] : 1.0f);
  KtFloat term[3];
  if (F(d, at.ambient) > 0 && KiAmbientTerm(term) == KI_STATUS_OK) kv_am_add_scaled(res, F(d, at.ambient), term);
  if (F(d, at.diffuse) > 0 && KiDiffuseTerm(term) == KI_STATUS_OK) kv_am_add_scaled(res, F(d, at.diffuse), term);
  KtFloat km = p.km;
  if (p.kt > 0) {
    KtFloat T[3];
    if (KiRefract(T, p.g.unitI, p.g.N, index)) {
      const KtFloat W[3] = {p.C[0] * p.kt, p.C[1] * p.kt, p.C[2] * p.kt};
      // The weight is the strongest channel of W: a factor of 0.9 with colour (0.5, 1, 0.2) gives
      // W (0.45, 0.9, 0.18) and weight 0.9.
      refract_into(p, T, kv_am_max3(W), W, res);
      if (inside) km = 0;
    } else {
      // Refraction is impossible at this angle, so the transmission factor is spent on the
      // reflection instead.
      km = p.kt;
    }
  } else if (inside) {
    // With no transmission the refraction is never tried, so total internal reflection is not
    // detected and the inside reflects nothing.
    km = 0;
  }
  reflect_into(p, km, res);
}

// The routine for both preview and full quality; the flag only reaches the snapshot. Control runs
// from the normal clamp through the drop-off and the glossy snapshot to the member's point
// routine, whose result replaces Co.
template <const Member &M, bool Preview>
KtStatus shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtShaderData &d = c.data;
  const Layout &at = M.at;
  // Comes first because the drop-off, the light terms and the rays all use the shading normal.
  KiClampNormal(g.N, g.unitI, g.Ng);
  Point p{g, d, at, {g.Co[0], g.Co[1], g.Co[2]}, d.uniforms[at.s_exponent].value.f32, 0, 0, 0, {}, {}, nullptr};
  if (M.transmissive) {
    // Changes shared state that has to be undone by a second call. Both ways out of the
    // transmissive path do so; a new early return after this line would need it as well.
    KiReverseNormals();
    KiDropOff(I(d, at.drop_type), I(d, at.drop_dir), F(d, at.curve), &p.d_value);
    p.km = kv_am_lerp(F(d, at.km_min), F(d, at.km_max), p.d_value);
    p.kt = kv_am_lerp(F(d, at.kt_min), F(d, at.kt_max), p.d_value);
    // Returns before the glossy record is touched: a shadow ray needs only a weight, and Co is
    // left unchanged.
    if (g.weight_only) {  // the core asks for the transmission of a shadow ray
      const KtFloat *N = g.N;
      // The absolute value makes the cosine the same from either side: a dot product of -0.5 gives
      // 0.5.
      const KtFloat cosine = std::fabs(N[0] * g.unitI[0] + N[1] * g.unitI[1] + N[2] * g.unitI[2]);
      g.weight = kv_am_shadow_transmission(p.kt, cosine);
      KiReverseNormals();
      return KI_STATUS_OK;
    }
    kv_am_lerp3(p.rc, d.uniforms[4].value.f, d.uniforms[5].value.f, p.d_value);
    kv_am_lerp3(p.tc, d.uniforms[6].value.f, d.uniforms[7].value.f, p.d_value);
  }
  GlossyRecord *record = record_of(d, at);
  if (record) {
    // Recomputed at shading time from the current arguments, with the record's own quality as the
    // previous value. That value is loaded atomically because other render threads may be using
    // the same record.
    const KtFloat q = kv_am_blur_quality(I(d, at.settings), F(d, at.quality), F(d, at.blur),
                                         record->quality.load(std::memory_order_acquire));
    kv_am_glossy_refresh(record, q, &d.uniforms[at.s_quality].value.f32);
  }
  // Each call takes its own snapshot on the stack, so the point routine works from one fixed
  // state. The call is made even for a null record; if it reports failure, p.snap stays null and
  // is handed on as such.
  GlossySnapshot snap;
  if (kv_am_glossy_snapshot(record, Preview, snap)) p.snap = &snap;
  // Starts black because the point routines add their terms to it.
  KtFloat res[3] = {0, 0, 0};
  switch (M.kind) {
    case Kind::metal: metal_point(p, res); break;
    case Kind::mirror: mirror_point(p, res); break;
    case Kind::dielectric: dielectric_point(p, res); break;
    case Kind::glass: glass_point(p, res); break;
  }
  // Written only now, after every term that reads the incoming colour has finished.
  for (int i = 0; i < 3; ++i) g.Co[i] = res[i];
  if (M.transmissive) KiReverseNormals();
  return KI_STATUS_OK;
}

template <const Member &M>
constexpr EntryTable Entries() {
  // The preview instantiation comes first, as PreviewAndFull's name and argument order have it;
  // swapping the two compiles just as well.
  return PreviewAndFull<shade<M, true>, shade<M, false>, uniforms<M>, load<M>, unload<M>>();
}

// Adds what the four have in common, the "KVD drop off" library list, so that a spec names only
// its differences.
constexpr ShaderSpec Describe(const char *name, KtVersion v, std::span<const ParamSpec> params,
                              std::span<const UniformSpec> slots, std::span<const char *const> globals,
                              const EntryTable &entries, const char *cg, const char *glsl) {
  return kv_am_describe(name, v, params, slots, globals, entries, cg, glsl, kLibraries);
}

// Each spec must get the same parameter and uniform tables its layout was built from.
// Entries<kMetal> indexes args through kMetalLayout, so another table here would make it read the
// wrong cells.
const ShaderSpec kMetalSpec =
    Describe("glossy metal", KI_VERSION_KERO79, kMetalParams, kMetalUniforms, kOpaqueGlobals, Entries<kMetal>(),
             cgki_shader_function_glossy_metal_reflectance, openglki_shader_function_glossy_metal_reflectance);
const ShaderSpec kMirrorSpec =
    Describe("glossy mirror", KI_VERSION_KERO80, kMirrorParams, kMirrorUniforms, kOpaqueGlobals, Entries<kMirror>(),
             cgki_shader_function_glossy_mirror_reflectance, openglki_shader_function_glossy_mirror_reflectance);
const ShaderSpec kDielectricSpec =
    Describe("glossy dielectric", KI_VERSION_KERO79, kDielectricParams, kTransmissiveUniforms, kTransmissiveGlobals,
             Entries<kDielectric>(), cgki_shader_function_glossy_dielectric_reflectance,
             openglki_shader_function_glossy_dielectric_reflectance);
const ShaderSpec kGlassSpec = Describe(
    "glossy glass", KI_VERSION_KERO80, kGlassParams, kTransmissiveUniforms, kTransmissiveGlobals, Entries<kGlass>(),
    cgki_shader_function_glossy_glass_reflectance, openglki_shader_function_glossy_glass_reflectance);

// The slots the layouts and the uniforms routine name by position.
static_assert(std::size(kMetalUniforms) == 13 && std::size(kMirrorUniforms) == 9 &&
              std::size(kTransmissiveUniforms) == 17);

}  // namespace

// The first name is the token that KV_SHADER uses to find these entries, so it must be spelled
// alike in both places.
KV_SHADER_ENTRIES(glossy_metal_reflectance, kMetalSpec)
KtStatus kvs_glossy_metal_reflectance() noexcept { return RegisterShader(KV_SHADER(glossy_metal_reflectance)); }
KV_SHADER_ENTRIES(glossy_mirror_reflectance, kMirrorSpec)
KtStatus kvs_glossy_mirror_reflectance() noexcept { return RegisterShader(KV_SHADER(glossy_mirror_reflectance)); }
// The registration function below has a shorter ending than this token. The two need not match,
// but the token and the one inside KV_SHADER must.
KV_SHADER_ENTRIES(glossy_dielectric_reflectance, kDielectricSpec)
KtStatus kvs_glossy_dielectric_reflectan() noexcept {
  return RegisterShader(KV_SHADER(glossy_dielectric_reflectance));
}
KV_SHADER_ENTRIES(glossy_glass_reflectance, kGlassSpec)
KtStatus kvs_glossy_glass_reflectance() noexcept { return RegisterShader(KV_SHADER(glossy_glass_reflectance)); }
