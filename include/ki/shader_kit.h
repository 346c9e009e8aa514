// C++ only.
/*
** The shape every built-in shader takes: one constexpr ShaderSpec holding
** what the shader is (identity, parameters, histories, uniforms, globals,
** default flags, light data, mode, entries, adaptors, GPU code and
** capabilities) and RegisterShader, which turns it into a registered
** prototype through the database's registration protocol in its one fixed
** order. A shader file is then its entry functions, its description
** (the entries given through the adapters below), one line naming them
** and its registration:
**
**   KV_SHADER_ENTRIES(x, kSpec)
**   KtStatus kvs_x() noexcept { return RegisterShader(KV_SHADER(x)); }
**
** Also here: the data index of each parameter, found at compile time by its
** name in the description's own list (so each parameter is named once),
** typed access to an instance's argument and uniform cells by data index,
** adapters that lift typed entries to the C entry signatures, what a
** pixel's footprint reads of the current view, and the helper a light's load
** entry uses to install its light methods.
**
** Registration runs on the main thread during start-up, one shader at a time
** (the database keeps one current prototype). Included by the shader files of
** the engine's libraries, by module 155's own placeholders and by tests.
*/
#ifndef KI_SHADER_KIT_H
#define KI_SHADER_KIT_H

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/version.h"
#include "ki/view_calls.h"

// ---- release words ----

// The release words a description and its definitions carry are the named
// versions (KI_VERSION_KERO56 ...); these two releases stamp definitions
// but are no named version, so the version texts do not name them.
#define KI_VERSION_KERO79 KI_VERSION_MAKE(7, 9, 0, KI_VERSION_KIND_RELEASE, 0)
#define KI_VERSION_KERO82 KI_VERSION_MAKE(8, 2, 0, KI_VERSION_KIND_RELEASE, 0)
static_assert(KI_VERSION_KERO79 == 0x7090300u && KI_VERSION_KERO82 == 0x8020300u);

// ---- values a description writes down ----

// A default value, a limit pair list or an enumeration value in a form a
// constant expression can hold; RegisterShader makes the cells.
struct ValueSpec {
  KtNat32 type = KI_TYPE_NULL;  // KI_TYPE_NULL: no default
  double v[3] = {0, 0, 0};      // numeric components in the cell's order
  const char *text = nullptr;   // KI_TYPE_STRING
};

constexpr ValueSpec NoValue() { return {}; }
constexpr ValueSpec Float(double x) { return {KI_TYPE_FLOAT, {x, 0, 0}, nullptr}; }
constexpr ValueSpec Double(double x) { return {KI_TYPE_DOUBLE, {x, 0, 0}, nullptr}; }
constexpr ValueSpec Int(KtInt32 x) { return {KI_TYPE_INT32, {double(x), 0, 0}, nullptr}; }
constexpr ValueSpec Nat(KtNat32 x) { return {KI_TYPE_NAT32, {double(x), 0, 0}, nullptr}; }
constexpr ValueSpec Enum(KtNat32 x) { return {KI_TYPE_ENUM, {double(x), 0, 0}, nullptr}; }
constexpr ValueSpec Bool(bool x) { return {KI_TYPE_BOOLEAN, {x ? 1.0 : 0.0, 0, 0}, nullptr}; }
constexpr ValueSpec Colour(double r, double g, double b) { return {KI_TYPE_COLOUR, {r, g, b}, nullptr}; }
constexpr ValueSpec Vector(double x, double y, double z) { return {KI_TYPE_VECTOR, {x, y, z}, nullptr}; }
constexpr ValueSpec Point(double x, double y, double z) { return {KI_TYPE_POINT, {x, y, z}, nullptr}; }
constexpr ValueSpec Text(const char *t) { return {KI_TYPE_STRING, {0, 0, 0}, t}; }
// A null value of a pointer-like type (shader, generic pointer).
constexpr ValueSpec Null(KtNat32 type) { return {type, {0, 0, 0}, nullptr}; }

// An unbounded upper limit.
constexpr double kUnbounded = 1e20;

// A range or hint constraint: per component (lower, upper) and whether each
// is enforced; count 0 means none.
struct LimitSpec {
  KtNat32 count = 0;
  double limits[6] = {};
  KtBoolean finite[6] = {};
};

constexpr LimitSpec Limits(double lo, double hi, bool lo_finite = true, bool hi_finite = true) {
  return {1, {lo, hi}, {lo_finite, hi_finite}};
}
// The same pair for each of three components.
constexpr LimitSpec Limits3(double lo, double hi, bool lo_finite = true, bool hi_finite = true) {
  return {3, {lo, hi, lo, hi, lo, hi}, {lo_finite, hi_finite, lo_finite, hi_finite, lo_finite, hi_finite}};
}

// The values of an enumeration parameter and their names (names may be empty).
struct EnumSpec {
  std::span<const KtNat32> values;
  std::span<const char *const> names;
};

// ---- parameters ----

enum class ParamKind : KtNat8 {
  kStandard,  // the dictionary's definition, cloned when older than the use
  kTemplate,  // always a clone of the dictionary's, with a new default and a local uid
  kLocal,     // the shader's own
};

using ParamHook = KtShaderEntryFunc;  // runs after the argument changed, with the load record

struct ParamSpec {
  ParamKind kind = ParamKind::kLocal;
  KtNat32 uid = 0;      // local uid; for kStandard the standard uid
  KtNat32 std_uid = 0;  // kTemplate: the dictionary uid it derives from
  KtNat32 flags = 0;    // kLocal
  KtNat32 type = 0;     // kLocal: data-type code
  const char *name = nullptr;
  ValueSpec fallback{};  // the default (kLocal, kTemplate)
  KtVersion version = 0;
  LimitSpec range{};
  LimitSpec hint{};
  EnumSpec enumeration{};
  EnumSpec hint_enumeration{};  // a value list as the hint (capabilities of a shader argument)
  // A bitfield's bit names, bit 0 first, for the default locale
  // ("KVD:bitfield names"); a reader gets them by that key or enquiry item.
  std::span<const char *const> bit_names{};
  ParamHook hook = nullptr;
  KtNat32 link = ~0u;  // the index of the parameter this one is linked to ("KVD:linked param")

  constexpr ParamSpec with_link(KtNat32 other) const { ParamSpec p = *this; p.link = other; return p; }
  constexpr ParamSpec with_range(LimitSpec l) const { ParamSpec p = *this; p.range = l; return p; }
  constexpr ParamSpec with_hint(LimitSpec l) const { ParamSpec p = *this; p.hint = l; return p; }
  constexpr ParamSpec with_enum(EnumSpec e) const { ParamSpec p = *this; p.enumeration = e; return p; }
  constexpr ParamSpec with_hint_enum(EnumSpec e) const { ParamSpec p = *this; p.hint_enumeration = e; return p; }
  constexpr ParamSpec with_bit_names(std::span<const char *const> n) const { ParamSpec p = *this; p.bit_names = n; return p; }
  constexpr ParamSpec with_hook(ParamHook h) const { ParamSpec p = *this; p.hook = h; return p; }
  // A template's own name in place of the dictionary's.
  constexpr ParamSpec with_name(const char *n) const { ParamSpec p = *this; p.name = n; return p; }
};

// A standard parameter taken at version `since`.
constexpr ParamSpec Standard(KtNat32 std_uid, KtVersion since) {
  ParamSpec p;
  p.kind = ParamKind::kStandard;
  p.uid = std_uid;
  p.version = since;
  return p;
}
// A standard parameter as template: a new default under a local uid.
constexpr ParamSpec StandardTemplate(KtNat32 std_uid, KtNat32 uid, ValueSpec fallback, KtVersion since) {
  ParamSpec p;
  p.kind = ParamKind::kTemplate;
  p.uid = uid;
  p.std_uid = std_uid;
  p.fallback = fallback;
  p.version = since;
  return p;
}
// A local parameter; the type is the default's unless given.
constexpr ParamSpec Local(KtNat32 flags, const char *name, ValueSpec fallback, KtVersion version, KtNat32 uid,
                          KtNat32 type = KI_TYPE_NULL) {
  ParamSpec p;
  p.kind = ParamKind::kLocal;
  p.flags = flags;
  p.name = name;
  p.fallback = fallback;
  p.version = version;
  p.uid = uid;
  p.type = type != KI_TYPE_NULL ? type : fallback.type;
  return p;
}

// The predefined outputs a reflectance writes for the material queries
// (ki/shading_material.h): "reflectance kd" and "reflectance kt", floats
// under the predefined uids 5 and 6, of the release that brought them;
// the entries find and write them by these names.
constexpr const char *kReflectanceKd = "reflectance kd";
constexpr const char *kReflectanceKt = "reflectance kt";
constexpr ParamSpec ReflectanceKd(KtVersion v = KI_VERSION_KERO56) {
  return Local(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, kReflectanceKd, Float(0), v, 5);
}
constexpr ParamSpec ReflectanceKt(KtVersion v = KI_VERSION_KERO56) {
  return Local(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, kReflectanceKt, Float(0), v, 6);
}

// Makes one definition with its hook and constraints, a standard one by the
// standard-parameter protocol; *owned tells whether it was made here (a
// standard definition used as it is stays the dictionary's). On failure
// nothing made here is left and *out is null.
KtStatus BuildDefinition(const ParamSpec &ps, KtParameterDef *out, bool *owned) noexcept;

// A prototype's identity: a new history holding one versioned element {id,
// a copy of name, version}. On failure *identity may hold an empty history;
// DestroyIdentity takes either.
KtStatus BuildIdentity(KtNat32 id, const char *name, KtVersion version, KtHistory *identity) noexcept;
void DestroyIdentity(KtHistory identity) noexcept;
// A collection's destroy call-back for definitions it owns.
KtStatus DestroyDefinition(void *element, KtNat32 flags) noexcept;

// The definitions of one parameter in its several versions, by position in
// the description's parameter list, oldest first.
struct HistorySpec {
  std::span<const KtNat32> versions;
};

// One uniform slot; its uid is its slot index and its version 0.
struct UniformSpec {
  KtNat32 flags = KI_PARAM_TYPE_UNIFORM;
  KtNat32 type = KI_TYPE_NULL;
  const char *name = "Unnamed";
  ValueSpec fallback{};
  KtNat32 kind = 0;  // the extended parameter kind (the renderer state a KI_PARAM_TYPE_EXTENDED slot takes)
};

// An internal slot with no default unless one is given.
constexpr UniformSpec Internal(KtNat32 type, ValueSpec fallback = {}) {
  return {KI_PARAM_TYPE_UNIFORM, type, "Unnamed", fallback};
}

// ---- entries ----

using ShadeFn = KtShaderShadingFunc;
using DataFn = KtShaderEntryFunc;
using ScatterFn = KtStatus (*)(void *globals, void *data, void *scattering, KtNat32 selector, KtFloat *incoming,
                               KtFloat *outgoing, KtNat32 *flags, KtFloat *colour);
using ScatterIntegralFn = KtStatus (*)(void *globals, void *data, KtNat32 selector, KtFloat *vector,
                                       KtFloat *result);

// Which shading slots a shader sets.
enum class ShadingSlots : KtNat8 {
  kBoth,         // PREVIEW and FULL: the one shading function, or the pair
  kNone,         // lights, GPU library and GPU-only shaders
  kFullOnly,     // the filters
  kEnvironment,  // environment interfaces: no shading, but ONSETARG
};

struct EntryTable {
  ShadeFn shade = nullptr;    // set in both shading slots ...
  ShadeFn preview = nullptr;  // ... unless the pair is given
  ShadeFn full = nullptr;
  DataFn inverse = nullptr;
  DataFn autosetup = nullptr;
  DataFn uniforms = nullptr;
  DataFn prerender = nullptr;
  DataFn postrender = nullptr;
  DataFn prescatter = nullptr;
  ScatterIntegralFn scatter_integral = nullptr;
  ScatterFn scatter = nullptr;
  DataFn postscatter = nullptr;
  DataFn load = nullptr;
  DataFn bounds = nullptr;
  DataFn onsetarg = nullptr;
  DataFn unload = nullptr;
};

// Brings values written by an older version into the current form.
struct AdaptorSpec {
  DataFn adaptor = nullptr;
  KtVersion version = 0;
};

// ---- GPU code ----

// Texts come from the engine-wide tables the build generates from readable
// .cg and .glsl files, in hexadecimal form.
enum class GpuKind : KtNat8 {
  kNone,
  kShader,   // a Cg and a GLSL text, with the libraries each calls
  kLibrary,  // a GPU library shader: one library text per language
};

struct GpuCode {
  GpuKind kind = GpuKind::kNone;
  const char *cg = nullptr;    // hexadecimal
  const char *glsl = nullptr;  // hexadecimal
  std::span<const char *const> libraries{};  // names of the GPU library shaders the texts call
  // A shader's utility texts (the functions its main texts call), hexadecimal
  // or null: word 0 of the code info after the main text of the same language.
  const char *cg_utility = nullptr;
  const char *glsl_utility = nullptr;
  // The Cg text's own library list where it calls others than the GLSL
  // text (empty: `libraries` serves both).
  std::span<const char *const> cg_libraries{};
};

// ---- the description ----

using DefaultFlagWords = std::array<KtNat32, KI_SHADER_FLAG_WORDS>;
using LightDataWords = std::array<KtNat32, 3>;

struct ShaderSpec {
  const char *user_name = nullptr;  // "wrapped brick"
  KtNat32 class_id = 0;
  KtVersion version = 0;  // the identity's release word
  std::span<const ParamSpec> params{};
  std::span<const HistorySpec> histories{};
  std::span<const UniformSpec> uniforms{};
  std::span<const char *const> globals{};  // in the shader's own order
  DefaultFlagWords default_flags{};
  // "raytrace" declared right after the default flags (the prototype needs
  // the ray tracer), where the shaders that trace rays declare it.
  bool raytrace = false;
  std::optional<LightDataWords> light_data{};  // light shaders
  std::optional<KtInt32> mode{};               // post-processes
  ShadingSlots shading = ShadingSlots::kBoth;
  EntryTable entries{};
  std::span<const AdaptorSpec> adaptors{};
  GpuCode gpu{};
  std::span<const KtNat32> features{};  // capabilities after the class ordinal
};

// The capability a class's shaders carry first: its ordinal; ~0u for a
// class without one.
constexpr KtNat32 ShaderClassOrdinal(KtNat32 class_id) {
  switch (class_id) {
    case KI_SHADER_CLASS_INTERFACE: return 16;
    case KI_SHADER_CLASS_POSTPROCESS: return 15;
    case KI_SHADER_CLASS_REALTIME_LIBS: return 17;
    default: break;
  }
  const KtNat32 n = class_id & 0xffffu;
  if ((class_id >> 16) == (KI_SHADER_CLASS_COLOUR >> 16) && n >= 1 && n <= 15 && class_id != KI_SHADER_CLASS_DICTIONARY)
    return n - 1;
  return ~0u;
}
static_assert(ShaderClassOrdinal(KI_SHADER_CLASS_COLOUR) == KI_SHADER_CAPABILITY_COLOUR &&
                  ShaderClassOrdinal(KI_SHADER_CLASS_BACKGROUND) == KI_SHADER_CAPABILITY_BACKGROUND &&
                  ShaderClassOrdinal(KI_SHADER_CLASS_TONE) == KI_SHADER_CAPABILITY_TONE &&
                  ShaderClassOrdinal(KI_SHADER_CLASS_VERTEX) == KI_SHADER_CAPABILITY_VERTEX &&
                  ShaderClassOrdinal(KI_SHADER_CLASS_POSTPROCESS) == KI_SHADER_CAPABILITY_POSTPROCESS &&
                  ShaderClassOrdinal(KI_SHADER_CLASS_INTERFACE) == KI_SHADER_CAPABILITY_INTERFACE &&
                  ShaderClassOrdinal(KI_SHADER_CLASS_REALTIME_LIBS) == KI_SHADER_CAPABILITY_REALTIME_LIBS,
              "a class's ordinal is its capability number");

// ---- the named entries ----

// The description as the database registers it: each entry the description
// gives replaced by the shader's entry of that slot under its own name.
constexpr ShaderSpec WithNamedEntries(const ShaderSpec &spec, const EntryTable &named) {
  ShaderSpec s = spec;
  const EntryTable &e = spec.entries;
  EntryTable &n = s.entries;
  n.shade = e.shade ? named.shade : nullptr;
  n.preview = e.preview ? named.preview : nullptr;
  n.full = e.full ? named.full : nullptr;
  n.inverse = e.inverse ? named.inverse : nullptr;
  n.autosetup = e.autosetup ? named.autosetup : nullptr;
  n.uniforms = e.uniforms ? named.uniforms : nullptr;
  n.prerender = e.prerender ? named.prerender : nullptr;
  n.postrender = e.postrender ? named.postrender : nullptr;
  n.prescatter = e.prescatter ? named.prescatter : nullptr;
  n.scatter_integral = e.scatter_integral ? named.scatter_integral : nullptr;
  n.scatter = e.scatter ? named.scatter : nullptr;
  n.postscatter = e.postscatter ? named.postscatter : nullptr;
  n.load = e.load ? named.load : nullptr;
  n.bounds = e.bounds ? named.bounds : nullptr;
  n.onsetarg = e.onsetarg ? named.onsetarg : nullptr;
  n.unload = e.unload ? named.unload : nullptr;
  return s;
}

// KV_SHADER_ENTRIES(name, kSpec), at file scope after the description:
// makes the shader's entries under their own names, ki_<entry>_function_<name>
// (prevki_/fullki_shader_function_<name> for a shading pair), each calling
// the description's entry of that slot, and KV_SHADER(name), the
// description holding them, which the registration function passes to
// RegisterShader. The entries are inline, so only those the description
// gives are emitted; another file reaches them through the registered
// prototype, not by name.
// The description is const, not constexpr: g++'s null-pointer sanitizer
// makes a test of a function's address no constant expression, and the
// compilers fold it all the same.
#define KV_SE_DATA(slot, prefix, name, spec)                                                      \
  inline KtStatus prefix##name(KtShaderData *d) noexcept {                                        \
    return spec.entries.slot ? spec.entries.slot(d) : KI_STATUS_OK;                               \
  }
#define KV_SE_SHADE(slot, prefix, name, spec)                                                     \
  inline KtStatus prefix##name(KtShaderPrototype p, void *g, KtShaderData *d, void *x) noexcept { \
    return spec.entries.slot ? spec.entries.slot(p, g, d, x) : KI_STATUS_OK;                      \
  }
#define KV_SHADER_ENTRIES(name, spec)                                                                              \
  KV_SE_SHADE(shade, ki_shader_function_, name, spec)                                                              \
  KV_SE_SHADE(preview, prevki_shader_function_, name, spec)                                                        \
  KV_SE_SHADE(full, fullki_shader_function_, name, spec)                                                           \
  KV_SE_DATA(inverse, ki_inverse_function_, name, spec)                                                            \
  KV_SE_DATA(autosetup, ki_autosetup_function_, name, spec)                                                        \
  KV_SE_DATA(uniforms, ki_uniforms_function_, name, spec)                                                          \
  KV_SE_DATA(prerender, ki_prerender_function_, name, spec)                                                        \
  KV_SE_DATA(postrender, ki_postrender_function_, name, spec)                                                      \
  KV_SE_DATA(prescatter, ki_prescatter_function_, name, spec)                                                      \
  inline KtStatus ki_scatter_integral_function_##name(void *g, void *d, KtNat32 s, KtFloat *v, KtFloat *r) noexcept { \
    return spec.entries.scatter_integral ? spec.entries.scatter_integral(g, d, s, v, r) : KI_STATUS_OK;           \
  }                                                                                                                \
  inline KtStatus ki_scatter_function_##name(void *g, void *d, void *sc, KtNat32 s, KtFloat *in, KtFloat *out,     \
                                             KtNat32 *f, KtFloat *c) noexcept {                                    \
    return spec.entries.scatter ? spec.entries.scatter(g, d, sc, s, in, out, f, c) : KI_STATUS_OK;                \
  }                                                                                                                \
  KV_SE_DATA(postscatter, ki_postscatter_function_, name, spec)                                                    \
  KV_SE_DATA(load, ki_load_function_, name, spec)                                                                  \
  KV_SE_DATA(bounds, ki_bounds_function_, name, spec)                                                              \
  KV_SE_DATA(onsetarg, ki_onsetarg_function_, name, spec)                                                          \
  KV_SE_DATA(unload, ki_unload_function_, name, spec)                                                              \
  const ShaderSpec kv_shader_##name = WithNamedEntries(                                                             \
      spec, EntryTable{.shade = ki_shader_function_##name,                                                         \
                       .preview = prevki_shader_function_##name,                                                   \
                       .full = fullki_shader_function_##name,                                                      \
                       .inverse = ki_inverse_function_##name,                                                      \
                       .autosetup = ki_autosetup_function_##name,                                                  \
                       .uniforms = ki_uniforms_function_##name,                                                    \
                       .prerender = ki_prerender_function_##name,                                                  \
                       .postrender = ki_postrender_function_##name,                                                \
                       .prescatter = ki_prescatter_function_##name,                                                \
                       .scatter_integral = ki_scatter_integral_function_##name,                                    \
                       .scatter = ki_scatter_function_##name,                                                      \
                       .postscatter = ki_postscatter_function_##name,                                              \
                       .load = ki_load_function_##name,                                                            \
                       .bounds = ki_bounds_function_##name,                                                        \
                       .onsetarg = ki_onsetarg_function_##name,                                                    \
                       .unload = ki_unload_function_##name});
#define KV_SHADER(name) kv_shader_##name

// Registers the description's prototype with the database in the protocol's order
// and answers the commit's status (0: registered). A registration that fails
// before the prototype exists destroys what it built.
KtStatus RegisterShader(const ShaderSpec &spec) noexcept;

// ---- the GPU turbulence ----

// The weights of the "KVD turbulence" library's at most four octaves for a
// CPU octave count: 1 octave (1), 2 (0.66, 0.33), 3 (0.571, 0.286, 0.143),
// any more the four of (0.533, 0.267, 0.133, 0.067).
constexpr std::array<KtFloat, 4> GpuTurbulenceWeights(KtInt32 octaves) {
  switch (octaves) {
    case 1: return {1, 0, 0, 0};
    case 2: return {0.66f, 0.33f, 0, 0};
    case 3: return {0.571f, 0.286f, 0.143f, 0};
    default: return {0.533f, 0.267f, 0.133f, 0.067f};
  }
}

// ---- the tones' automatic set-up ----

// KI_STATUS_NO_MEMORY when the status says memory ran out, else 0: what of
// a step's failure a set-up that goes on past it still answers.
constexpr KtStatus KvMemoryPart(KtStatus s) noexcept {
  return (s & KI_REASON_NO_MEMORY) == KI_REASON_NO_MEMORY ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}

// Runs a measuring post-process once over the current set-up render and
// reads each named value through its "tone parameter get" into values[i];
// answers the bits (1 << i) of the values read. The measuring shader is
// `given` when set (left alone), else a post-process made by `shader_name`
// and destroyed after. With `strict`, a failed set-up of the measuring
// shader stops the run and the buffer is reset only when it was set;
// otherwise the run goes on past that failure and the buffer is reset in
// every case. Memory running out on the way (the measuring shader made by
// name, its set-up, the buffer, the run) is told through *ran_out when
// given: KI_STATUS_NO_MEMORY, else 0.
KtNat32 MeasureThroughPostProcess(KtShader given, const char *shader_name, std::span<const char *const> value_names,
                                  KtData *values, bool strict, KtStatus *ran_out = nullptr) noexcept;

// A value handed to the post-process before its run, by argument name.
struct ToneValue {
  const char *name;
  KtData value;
};
// MeasureThroughPostProcess with `handed` set first through the
// post-process's "tone parameter set" (skipped when it has none); the run
// and the read-back are the same. No post-process: nothing runs, 0.
KtNat32 SetUpThroughPostProcess(KtShader given, const char *shader_name, std::span<const ToneValue> handed,
                                std::span<const char *const> value_names, KtData *values, bool strict, KtStatus *ran_out = nullptr) noexcept;

// ---- the tones' descriptions ----

// The globals a tone maps: the colour.
inline constexpr const char *kToneGlobals[] = {"Co"};

// The set-up's measuring shader as a tone names it: "auto setup shader
// name" (the one made by name, by default `fallback`) and "auto setup
// shader" (one given, of the capabilities `caps`; a null one passes the
// capability check, flag 0x8000), and the older "auto setup shader" of
// release 5.6 with none.
constexpr KtNat32 kToneNullAllowed = 0x8000u;
constexpr ParamSpec ToneSetupShaderName(const char *fallback, KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "auto setup shader name", Text(fallback), v, uid);
}
constexpr ParamSpec ToneSetupShader(std::span<const KtNat32> caps, KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL | kToneNullAllowed, "auto setup shader", Null(KI_TYPE_SHADER), v, uid)
      .with_enum({caps, {}});
}
constexpr ParamSpec OlderToneSetupShader(KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "auto setup shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO56, uid);
}

// MeasureThroughPostProcess with the measuring shader the instance names:
// its "auto setup shader" argument (data index `given`), else one made by
// its "auto setup shader name" (data index `named`).
inline KtNat32 MeasureWithSetupShader(const KtShaderData &d, KtNat32 given, KtNat32 named,
                                      std::span<const char *const> value_names, KtData *values, bool strict,
                                      KtStatus *ran_out) noexcept {
  return MeasureThroughPostProcess(static_cast<KtShader>(d.args[given].value.ptr), d.args[named].value.str,
                                   value_names, values, strict, ran_out);
}

// ---- data indices by name ----

// A parameter's data index is its row in the description's list, found at
// compile time by what names the row: a local parameter by its name, a
// standard or template one by its standard uid. The first row that answers
// is taken, so a list puts each current definition before its older ones.
// A standard parameter has no name in the list: ask for it by its uid, since
// its name would find an older local definition of the same name, if any.
// An older definition of a name is its next row of that name: kArg(name, 1)
// the second, and so on (histories name their rows so). A name the list
// lacks is no constant expression: the build fails there.
//   constexpr ParamIndices kArg{kParams};
//   ... ArgFloat(d, kArg("fall off")), ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID))
constexpr bool SameParamName(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The search itself, for a consteval builder of index tables (a frame's
// layout of its members); elsewhere ParamIndex, which cannot run late.
constexpr KtNat32 FindParam(std::span<const ParamSpec> params, const char *name, KtNat32 nth = 0) {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].name && SameParamName(params[i].name, name) && nth-- == 0) return static_cast<KtNat32>(i);
  throw "the parameter list has no parameter of this name";
}
constexpr KtNat32 FindParam(std::span<const ParamSpec> params, KtNat32 std_uid) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParamSpec &p = params[i];
    if ((p.kind == ParamKind::kStandard && p.uid == std_uid) ||
        (p.kind == ParamKind::kTemplate && p.std_uid == std_uid))
      return static_cast<KtNat32>(i);
  }
  throw "the parameter list takes no parameter of this standard uid";
}

consteval KtNat32 ParamIndex(std::span<const ParamSpec> params, const char *name, KtNat32 nth = 0) {
  return FindParam(params, name, nth);
}
consteval KtNat32 ParamIndex(std::span<const ParamSpec> params, KtNat32 std_uid) {
  return FindParam(params, std_uid);
}

struct ParamIndices {
  std::span<const ParamSpec> params;
  consteval KtNat32 operator()(const char *name, KtNat32 nth = 0) const { return ParamIndex(params, name, nth); }
  consteval KtNat32 operator()(KtNat32 std_uid) const { return ParamIndex(params, std_uid); }
};

// An obsolete definition (KI_PARAM_TYPE_OBSOLETE) has no argument cell, so
// the rows after one sit a cell lower: the cell of a row. A list whose
// obsolete rows come last (most) has cells where its rows are; one with an
// obsolete row among the others names its cells through ArgCells.
constexpr KtNat32 CellOfRow(std::span<const ParamSpec> params, KtNat32 row) {
  KtNat32 cell = row;
  for (KtNat32 i = 0; i < row; ++i)
    if (params[i].kind == ParamKind::kLocal && (params[i].flags & KI_PARAM_TYPE_OBSOLETE)) --cell;
  return cell;
}
struct ArgCells {
  std::span<const ParamSpec> params;
  consteval KtNat32 operator()(const char *name, KtNat32 nth = 0) const {
    return CellOfRow(params, ParamIndex(params, name, nth));
  }
  consteval KtNat32 operator()(KtNat32 std_uid) const { return CellOfRow(params, ParamIndex(params, std_uid)); }
};

// ---- typed argument access ----

// A shader's data indices are found in its parameter list by name (above);
// its uniform slots, which have no names, are an enum class ending in
// `count`, checked against its list with
//   static_assert(ArgCount<Slot>() == std::size(kUniforms));
template <class E>
constexpr std::size_t ArgCount() {
  return static_cast<std::size_t>(E::count);
}

template <class E>
constexpr KtNat32 DataIndex(E e) {
  return static_cast<KtNat32>(e);
}

template <class E>
KtData &ArgCell(KtShaderData &d, E e) noexcept {
  return d.args[DataIndex(e)];
}
template <class E>
KtData &UniformCell(KtShaderData &d, E e) noexcept {
  return d.uniforms[DataIndex(e)];
}

// A load entry's own record of R in a pointer uniform, zero-filled, so an
// instance shaded before its first uniforms reads zeros; null when memory
// runs out (the shader then does without). FreeRecord is its unload.
template <class R, class E>
void MakeRecord(KtShaderData &d, E slot) noexcept {
  KtData &cell = UniformCell(d, slot);
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = KiAllocate(sizeof(R));
  if (cell.value.ptr) std::memset(cell.value.ptr, 0, sizeof(R));
}
template <class E>
void FreeRecord(KtShaderData &d, E slot) noexcept {
  KtData &cell = UniformCell(d, slot);
  KiDeallocate(cell.value.ptr);
  cell.value.ptr = nullptr;
}

template <class E>
KtFloat ArgFloat(const KtShaderData &d, E e) noexcept { return d.args[DataIndex(e)].value.f32; }
template <class E>
KtInt32 ArgInt(const KtShaderData &d, E e) noexcept { return d.args[DataIndex(e)].value.i32; }
template <class E>
KtNat32 ArgNat(const KtShaderData &d, E e) noexcept { return d.args[DataIndex(e)].value.n32; }
template <class E>
bool ArgBool(const KtShaderData &d, E e) noexcept { return d.args[DataIndex(e)].value.boolean != 0; }
template <class E>
const KtFloat *ArgTriple(const KtShaderData &d, E e) noexcept { return d.args[DataIndex(e)].value.f; }
template <class T, class E>
T *ArgPointer(const KtShaderData &d, E e) noexcept { return static_cast<T *>(d.args[DataIndex(e)].value.ptr); }

template <class E>
KtFloat UniformFloat(const KtShaderData &d, E e) noexcept { return d.uniforms[DataIndex(e)].value.f32; }
template <class E>
bool UniformBool(const KtShaderData &d, E e) noexcept { return d.uniforms[DataIndex(e)].value.boolean != 0; }
template <class E>
const KtFloat *UniformTriple(const KtShaderData &d, E e) noexcept { return d.uniforms[DataIndex(e)].value.f; }
template <class T, class E>
T *UniformPointer(const KtShaderData &d, E e) noexcept { return static_cast<T *>(d.uniforms[DataIndex(e)].value.ptr); }

// ---- typed cell writers ----

// A float written into an argument or uniform cell with its type, the rest
// of the cell as it was: the one writer every library's entries use.
inline void SetFloat(KtData &cell, KtFloat v) noexcept {
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = v;
}
template <class E>
void SetArgFloat(KtShaderData &d, E e, KtFloat v) noexcept {
  SetFloat(ArgCell(d, e), v);
}
template <class E>
void SetUniformFloat(KtShaderData &d, E e, KtFloat v) noexcept {
  SetFloat(UniformCell(d, e), v);
}

// ---- the current view ----

// What a pixel's footprint at a point takes from the current view: its
// resolution, its view angle (kind 24, radians; an orthographic view's
// width) and its projection (kind 11, KI_VIEW_PROJECTION_...). The views
// module lies above the database, so its functions come by call-back.
struct ViewFrame {
  KtNat32 width = 0, height = 0;
  double angle = 0, projection = 0;
};

// A quantity of the current view (a pointer into its record), whatever the
// width it is kept in; false where the view has none.
inline bool ViewNumber(KtNat32 kind, double *out) noexcept {
  const auto get = KvCallFetch<kv_view_call::GetParameter>();
  KtData cell{};
  if (!get || get(nullptr, kind, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  switch (cell.type) {
    case KI_TYPE_NAT32_PTR: *out = *static_cast<const KtNat32 *>(cell.value.ptr); return true;
    case KI_TYPE_FLOAT_PTR: *out = *static_cast<const KtFloat *>(cell.value.ptr); return true;
    case KI_TYPE_DOUBLE_PTR: *out = *static_cast<const KtDouble *>(cell.value.ptr); return true;
    case KI_TYPE_ENUM_PTR: *out = *static_cast<const KtEnum *>(cell.value.ptr); return true;
    default: return false;
  }
}

// The current view's frame; false (and *out untouched) where a part is missing.
inline bool CurrentViewFrame(ViewFrame *out) noexcept {
  const auto resolution = KvCallFetch<kv_view_call::GetResolution>();
  ViewFrame v;
  KtDouble aspect = 0;
  if (!resolution || resolution(nullptr, &v.width, &v.height, &aspect) != KI_STATUS_OK || !ViewNumber(24, &v.angle) ||
      !ViewNumber(11, &v.projection))
    return false;
  *out = v;
  return true;
}

// ---- adapters ----

// What a shading function sees.
struct ShadeContext {
  KtShaderPrototype prototype;
  void *globals;  // the point's shading globals
  KtShaderData &data;
};

// Lifts `KtStatus f(ShadeContext &)` to the shading slot's signature; an
// instance without data shades nothing.
template <KtStatus (*F)(ShadeContext &)>
KtStatus ShadeEntry(KtShaderPrototype prototype, void *globals, KtShaderData *data, void *) noexcept {
  if (!data) return KI_STATUS_OK;
  ShadeContext c{prototype, globals, *data};
  return F(c);
}

// Lifts `KtStatus f(KtShaderData &)` to a data entry's signature.
template <KtStatus (*F)(KtShaderData &)>
KtStatus DataEntry(KtShaderData *data) noexcept {
  return data ? F(*data) : KI_STATUS_OK;
}

// An entry that is given but has nothing to do.
inline KtStatus NothingToDo(KtShaderData *) noexcept { return KI_STATUS_OK; }
inline KtStatus NothingToShade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { return KI_STATUS_OK; }

// A background's tone bits in its state word (default-flags word 4): 0x4
// when it is not toned with the scene (tone method 1), 0x2 when it is; the
// other bits kept.
inline void SetBackgroundToneBits(KtShaderData &d, bool untoned) noexcept {
  KtNat32 &w = d.flags[4];
  w = (w & ~0x6u) | (untoned ? 0x4u : 0x2u);
}

// A light instance's data field as stored: the shading module's generic
// light (ki/shading_lights.h), which a light shader file includes.
typedef struct _KtGenericLight KtGenericLight;

// A light's load, unload and uniforms entries receive its generic light
// (the instance's data field as stored) through the data signature.
template <KtStatus (*F)(KtGenericLight &)>
KtStatus LightEntry(KtShaderData *data) noexcept {
  auto *light = reinterpret_cast<KtGenericLight *>(data);
  return light ? F(*light) : KI_STATUS_OK;
}

// ---- light methods ----

// The methods a light's load entry installs; null ones are left as they are.
struct LightMethods {
  KtFunc create_context = nullptr;
  KtFunc evaluate_power = nullptr;
  KtFunc create_shadow_map = nullptr;
  KtFunc destroy_shadow_map = nullptr;
  KtFunc illuminate_ray = nullptr;
  KtFunc create_ray_data = nullptr;
  KtFunc destroy_ray_data = nullptr;
};

// Installs the methods with KiLightSetMethod, the shading module's (by its
// call-back number); the first refusal's status, or
// KI_STATUS_MODULE_NOT_INITIALISED without the module.
KtStatus InstallLightMethods(KtGenericLight *light, const LightMethods &methods) noexcept;

#endif
