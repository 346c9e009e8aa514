/*
** The module's 62 controls as one table over the calling thread's module
** context: plain fields, and the rules of the controls that convert,
** clamp, copy or install something when set.
**
** Every set checks the value's type code against the control's kind
** before it reads the payload (the word kinds integer, enumeration,
** boolean and bit field are interchangeable; three-float kinds likewise):
** each row takes the types of its kind, so an integer given to a string
** control is refused with KI_STATUS_BAD_ARGUMENT and never read as a
** pointer. The type-tested controls take every type and keep their own
** side effects on a wrong one.
*/
#include <cstring>

#include "kishader/shading_private.h"
#include "kishader/noise/noise_private.h"
#include "kishader/pipeline/pipeline_private.h"
#include "kishader/shadows/shadows_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "system/kit/control_table.h"

namespace {

using C = KtShadingModuleContext;

// The kit hands every rule an untyped record pointer; this cast is the one place that gives it
// back its type. It rests on the table's record function returning the module context and nothing
// else.
C *ctx(void *record) noexcept { return static_cast<C *>(record); }
// The const overload serves the get rules, so a read that tried to write to the context would fail
// to compile.
const C *ctx(const void *record) noexcept { return static_cast<const C *>(record); }

// The types a control of type `type` takes: values of one kind share a payload.
constexpr std::uint64_t kind_of(KtNat32 type) noexcept {
  // These types all arrive as one 32-bit word, which is why a rule may read n32 or boolean
  // whichever of the five the caller named.
  constexpr std::uint64_t words =
      kv_control_types({KI_TYPE_INT32, KI_TYPE_NAT32, KI_TYPE_ENUM, KI_TYPE_BOOLEAN, KI_TYPE_BITFIELD});
  constexpr std::uint64_t floats3 = kv_control_types({KI_TYPE_COLOUR, KI_TYPE_VECTOR, KI_TYPE_POINT});
  const std::uint64_t bit = kv_control_type_bit(type);
  // A type outside both groups stands alone. KI_TYPE_ENUM gives the five word types and
  // KI_TYPE_COLOUR the three float triples, while KI_TYPE_STRING gives just its own bit, so a
  // pointer payload is not mixed with a number.
  return (words & bit) ? words : (floats3 & bit) ? floats3 : bit;
}

// Widens a row from its declared type to the whole kind of that type; the declared type itself
// stays in the row.
constexpr KvControlRow by_kind(KvControlRow row) noexcept { return kv_control_accepting(row, kind_of(row.type)); }

// A control whose rule looks at the type code itself.
constexpr KvControlRow type_tested(KvControlRow row) noexcept {
  // The rule behind such a row must test cell->type before it reads the payload, since the table
  // no longer filters the types for it.
  return kv_control_accepting(row, KV_CONTROL_ANY_TYPE);
}

// ---- the default material's shaders (0x50001-0x50004) ----

template <KtNat32 Id>
KtStatus get_default(const void *, KtData *cell) noexcept {
  // A rule receives no control id, so the id is a template argument: each instantiation is a
  // separate function whose address can stand in a row, and the id tells the shared getter which
  // component is meant.
  return kv_si_get_default_component(Id, cell);
}

// The record is left unused because the component is chosen by Id alone. The callee's status goes
// back unchanged, so a refusal there is a refusal of the set.
template <KtNat32 Id>
KtStatus set_default(void *, const KtData *cell) noexcept {
  return kv_si_set_default_component(Id, cell);
}

// ---- rules ----

// The noise method and impulses are process-wide (noise_private.h).
KtStatus get_noise_method(const void *, KtData *cell) noexcept {
  // The getter returns a plain value with no status, so this rule reports success itself. It fills
  // the payload and leaves the cell's type code alone.
  cell->value.n32 = kv_si_get_noise_method();
  return KI_STATUS_OK;
}
// The range of accepted methods is decided by the callee; its status is the answer to the set.
KtStatus set_noise_method(void *, const KtData *cell) noexcept { return kv_si_set_noise_method(cell->value.n32); }
KtStatus get_impulses(const void *, KtData *cell) noexcept {
  cell->value.n32 = kv_si_get_num_impulses();
  return KI_STATUS_OK;
}

// Tiles of 8-bit sums at most 4096 a side: 4096² × 255 stays below 2^32.
KtStatus set_sat_tile_side_8bit(void *record, const KtData *cell) noexcept {
  // A larger side is lowered without an error: 5000 is stored as 4096 and the set still returns
  // KI_STATUS_OK, so a caller has to read the control back to learn the side in force. Values
  // below 4096 are stored as given.
  ctx(record)->sat_tile_side_8bit = cell->value.n32 < 4096 ? cell->value.n32 : 4096;
  return KI_STATUS_OK;
}

// The counterpart of get_impulses: both go through the noise functions and neither touches the
// context record.
KtStatus set_impulses(void *, const KtData *cell) noexcept { return kv_si_set_num_impulses(cell->value.n32); }

KtStatus get_softness(const void *, KtData *cell) noexcept {
  // The softness is read through its accessor and not from a context member, so the row needs a
  // rule for the get as well as for the set.
  cell->value.f32 = kv_si_get_wrapped_softness();
  return KI_STATUS_OK;
}
// The row's type is KI_TYPE_FLOAT, which shares its payload with no other type in kind_of, so f32
// is the member the caller filled.
KtStatus set_softness(void *, const KtData *cell) noexcept { return kv_si_set_wrapped_softness(cell->value.f32); }

// The context keeps the opposite of what the control shows: a stored 0 reads as 1, and any other
// stored value reads as 0. Code that reads solid_inside_negated directly must allow for the
// inversion.
KtStatus get_solid_inside(const void *record, KtData *cell) noexcept {
  cell->value.n32 = ctx(record)->solid_inside_negated ? 0u : 1u;
  return KI_STATUS_OK;
}

// Must stay the mirror of get_solid_inside. Every non-zero value counts as on: setting 5 stores 0,
// which then reads back as 1, not 5.
KtStatus set_solid_inside(void *record, const KtData *cell) noexcept {
  ctx(record)->solid_inside_negated = cell->value.n32 ? 0u : 1u;
  return KI_STATUS_OK;
}

// Both texture path controls share this rule and Id tells them apart. Their rows read
// texture_path[0] and texture_path[1] directly, so only the set passes through here.
template <KtNat32 Id>
KtStatus set_path(void *, const KtData *cell) noexcept {
  // The string member may be read because the string kind admits no other type; a number in its
  // place would be taken for an address.
  return kv_si_set_path(Id, cell->value.str);
}

// The row reads aa_mode straight from the context, but a new value has to go through the module's
// setter, which also decides the status.
KtStatus set_aa_mode(void *, const KtData *cell) noexcept { return kv_si_set_antialiasing_mode(cell->value.n32); }

// Unlike the anti-aliasing mode, the quality goes through functions in both directions, so its row
// names no context member.
KtStatus get_quality(const void *, KtData *cell) noexcept {
  cell->value.n32 = kv_si_get_wrapped_image_quality();
  return KI_STATUS_OK;
}

KtStatus set_quality(void *, const KtData *cell) noexcept {
  // The value is passed on unclamped, and the callee's status is returned as the answer.
  return kv_si_set_wrapped_image_quality(cell->value.n32);
}

// The boolean member is read even when the caller's cell is typed as an integer or an enumeration,
// which by_kind allows because the word types share one payload.
KtStatus set_detach(void *, const KtData *cell) noexcept { return kv_si_set_detach_textures(cell->value.boolean); }

// The row pairs this setter with a direct read of protruded_bump, so the two agree only as long as
// the setter keeps that member up to date.
KtStatus set_protruded(void *, const KtData *cell) noexcept { return kv_si_set_protruded_bump(cell->value.boolean); }

// The pointer is cast without a test here. That relies on the row: a shader's kind holds
// KI_TYPE_SHADER alone, so a cell of another type is refused before this rule runs.
KtStatus set_pipeline(void *, const KtData *cell) noexcept {
  return kv_si_set_shading_pipeline(static_cast<KtShader>(cell->value.ptr));
}

// Follows the same contract as set_pipeline but installs into the separate vertex pipeline, whose
// value is read back from vertex_pipeline.
KtStatus set_vertex_pipeline(void *, const KtData *cell) noexcept {
  return kv_si_set_vertex_pipeline(static_cast<KtShader>(cell->value.ptr));
}

// The strictest of the type-tested rules: even an integer, which an ordinary boolean row would
// take, is turned away. The stored flag then keeps its value, whereas set_tone_option and
// set_light_components clear theirs.
KtStatus set_ignore_sub_images(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_BOOLEAN) return KI_STATUS_ERROR_BAD_ARGUMENT;
  ctx(record)->ignore_sub_images = cell->value.boolean;
  return KI_STATUS_OK;
}

// Stores the colour with its negative channels raised to zero, and keeps no_addition in step with
// it. A colour of (0.5, -1, 0) is stored as (0.5, 0, 0) with no_addition 0. A cell of another type
// is refused, yet it still resets the colour to black and no_addition to 1.
KtStatus set_reflectance_addition(void *record, const KtData *cell) noexcept {
  C *c = ctx(record);
  const bool colour = cell->type == KI_TYPE_COLOUR;
  // Starts from "nothing to add"; the loop withdraws that at the first channel above zero. Setting
  // it after the loop would wipe out the result.
  c->no_addition = 1;
  for (int i = 0; i < 3; ++i) {
    // The float payload is read only for a colour. For any other type zeros are used, so the bits
    // of an unrelated payload do not reach the context.
    const KtFloat v = colour ? cell->value.f[i] : 0.0f;
    c->reflectance_addition[i] = v < 0.0f ? 0.0f : v;
    if (c->reflectance_addition[i] > 0.0f) c->no_addition = 0;
  }
  return colour ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus get_gamma(const void *record, KtData *cell) noexcept {
  // The control carries the gamma as a float, so the context's value is converted on the way out.
  cell->value.f32 = static_cast<KtFloat>(ctx(record)->gamma);
  return KI_STATUS_OK;
}

// The shaders' uniforms hold colours made with the gamma in force when
// they ran: a change to it puts every instance out of date.
KtStatus set_gamma_on(void *record, const KtData *cell) noexcept {
  // The comparison has to come before the store, or old and new would be equal and no instance
  // would be marked. Setting the value already in force leaves the instances valid.
  if (ctx(record)->gamma_on != cell->value.boolean) KvShaderMarkAllInvalid();
  ctx(record)->gamma_on = cell->value.boolean;
  return KI_STATUS_OK;
}

// Changes the gamma together with its reciprocal. A refused value returns before anything is
// written, so the previous pair stays in force.
KtStatus set_gamma(void *record, const KtData *cell) noexcept {
  const KtFloat g = cell->value.f32;
  // Written as a negated comparison so that NaN is refused too, since every comparison with NaN is
  // false. Zero, negative values and 0.001f itself are refused as well, which keeps the division
  // below away from zero.
  if (!(g > 0.001f)) return KI_STATUS_BAD_ARGUMENT;
  // As in set_gamma_on, the old value must still be in place here, and an unchanged gamma
  // invalidates nothing.
  if (ctx(record)->gamma != g) KvShaderMarkAllInvalid();
  ctx(record)->gamma = g;
  // Derived from gamma and kept beside it: a gamma of 2 stores 0.5. Any other code that writes
  // gamma must refresh this too, or the two would describe different curves.
  ctx(record)->gamma_reciprocal = 1.0 / g;
  return KI_STATUS_OK;
}

// A cell that is not a boolean has two effects: the set is refused and the option is switched off.
// A caller that ignores the status therefore still changes the state.
KtStatus set_tone_option(void *record, const KtData *cell) noexcept {
  const bool ok = cell->type == KI_TYPE_BOOLEAN;
  ctx(record)->tone_option = ok ? cell->value.boolean : 0;
  return ok ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

// Clamps to the range 0.000001 to 1 and reports success, where set_gamma refuses: 0 becomes
// 0.000001 and 3 becomes 1. The stored sampling is thus always above zero.
KtStatus set_shadow_map_sampling(void *record, const KtData *cell) noexcept {
  KtFloat v = cell->value.f32;
  if (!(v >= 0.000001f)) v = 0.000001f;  // NaN too
  // Comes after the lower bound, which has already replaced NaN; this test alone would let NaN
  // through, because NaN > 1 is false.
  if (v > 1.0f) v = 1.0f;
  ctx(record)->shadow_map_sampling = v;
  return KI_STATUS_OK;
}

// Stores a normalised form of the bit field, so a read can differ from what was set. For example
// 0x10003 is reported, loses 0x10000 to become 0x3, and is stored as 0x271.
KtStatus set_light_components(void *record, const KtData *cell) noexcept {
  C *c = ctx(record);
  // The exact type is required: an integer holding the same bits is refused, and the stored
  // components are cleared to 0 as well.
  if (cell->type != KI_TYPE_BITFIELD) {
    c->light_components = 0;
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtNat32 v = cell->value.n32;
  // The message is informational and does not stop the set. It is issued before the bit is
  // removed, so it shows the value as the caller passed it.
  if (v & 0x10000u) {
    KiDiagnosticBegin(KI_STATUS_INFO, KV_SI_MSG_LIGHT_COMPONENTS, KI_MODULE_SHADING);
    KiDiagnosticNat32(v);
    KiDiagnosticEnd();
  }
  // From here on the bit is gone, so a later read of the control does not show it.
  v &= ~0x10000u;
  // Bit 0x2 is shorthand: it is replaced by the bits of 0x270 and is not stored itself. Bits of
  // that group already present stay set, and a value without 0x2 passes unchanged, so setting a
  // stored value again gives the same result.
  if (v & 0x2u) v = (v & ~0x2u) | 0x270u;
  c->light_components = v;
  return KI_STATUS_OK;
}

// Looks the context up afresh at each call, which is how one constant table can serve every thread
// with that thread's own state.
void *record() noexcept { return kv_si_context(); }

// A row without a rule: get and set both work on the named member of the context. The declared
// type must fit the member's own layout, because no conversion takes place in between.
#define FIELD(id, type, member) by_kind(KV_CONTROL_FIELD(id, type, C, member))
// Reads take the member directly while writes go through the rule. It suits a control whose stored
// form is also the form it shows; where the two differ, as for the gamma or the solid-inside test,
// the row uses KV_CONTROL_RULES with its own get.
#define RULE(id, type, member, rule) by_kind(KV_CONTROL_RULE_SET(id, type, C, member, rule))

// The one list of the module's controls.
const KvControlRow kRows[] = {
    KV_CONTROL_RULES(KI_CONTROL_SHADING_DEFAULT_COLOUR, KI_TYPE_STRING, get_default<KI_CONTROL_SHADING_DEFAULT_COLOUR>,
                     set_default<KI_CONTROL_SHADING_DEFAULT_COLOUR>),
    KV_CONTROL_RULES(KI_CONTROL_SHADING_DEFAULT_REFLECTANCE, KI_TYPE_STRING, get_default<KI_CONTROL_SHADING_DEFAULT_REFLECTANCE>,
                     set_default<KI_CONTROL_SHADING_DEFAULT_REFLECTANCE>),
    KV_CONTROL_RULES(KI_CONTROL_SHADING_DEFAULT_DISPLACEMENT, KI_TYPE_STRING,
                     get_default<KI_CONTROL_SHADING_DEFAULT_DISPLACEMENT>, set_default<KI_CONTROL_SHADING_DEFAULT_DISPLACEMENT>),
    KV_CONTROL_RULES(KI_CONTROL_SHADING_DEFAULT_TRANSPARENCY, KI_TYPE_STRING,
                     get_default<KI_CONTROL_SHADING_DEFAULT_TRANSPARENCY>, set_default<KI_CONTROL_SHADING_DEFAULT_TRANSPARENCY>),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_SHADOWS, KI_TYPE_BOOLEAN, kv_si_get_shadow_status,
                             kv_si_set_shadow_status)),
    FIELD(KI_CONTROL_SHADING_RAY_TRACE_SUPPORT, KI_TYPE_BOOLEAN, ray_trace_support),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, KI_TYPE_BITFIELD, kv_si_get_transparent_shadow,
                             kv_si_set_transparent_shadow)),
    FIELD(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, KI_TYPE_BOOLEAN, clamp_vertex_shade),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, get_noise_method, set_noise_method)),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_NOISE_IMPULSES, KI_TYPE_NAT32, get_impulses, set_impulses)),
    FIELD(KI_CONTROL_SHADING_CLAMP_VERTEX_MAX, KI_TYPE_DOUBLE, clamp_vertex_max),
    FIELD(KI_CONTROL_SHADING_BACKGROUND_SCALE, KI_TYPE_DOUBLE, background_scale),
    FIELD(KI_CONTROL_SHADING_FOREGROUND_SCALE, KI_TYPE_DOUBLE, foreground_scale),
    FIELD(KI_CONTROL_SHADING_TONE_BACKGROUND, KI_TYPE_ENUM, tone_background),
    FIELD(KI_CONTROL_SHADING_TONE_FOREGROUND, KI_TYPE_ENUM, tone_foreground),
    FIELD(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, KI_TYPE_BOOLEAN, pixel_primitive_queries),
    FIELD(KI_CONTROL_SHADING_SCAN_SAMPLE_METHOD, KI_TYPE_ENUM, scan_sample_method),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_WRAPPED_SOFTNESS, KI_TYPE_FLOAT, get_softness, set_softness)),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_SOLID_INSIDE_TEST, KI_TYPE_ENUM, get_solid_inside, set_solid_inside)),
    // Texture folders: a session file may carry them.
    kv_control_document(RULE(KI_CONTROL_SHADING_TEXTURE_PATH, KI_TYPE_STRING, texture_path[0],
                             set_path<KI_CONTROL_SHADING_TEXTURE_PATH>)),
    kv_control_document(RULE(KI_CONTROL_SHADING_TEXTURE_PATH_2, KI_TYPE_STRING, texture_path[1],
                             set_path<KI_CONTROL_SHADING_TEXTURE_PATH_2>)),
    FIELD(KI_CONTROL_SHADING_AUTO_SATURATION, KI_TYPE_BOOLEAN, auto_saturation),
    FIELD(KI_CONTROL_SHADING_SATURATION_VALUE, KI_TYPE_COLOUR, saturation),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_WRAPPED_QUALITY, KI_TYPE_ENUM, get_quality, set_quality)),
    RULE(KI_CONTROL_SHADING_AA_MODE, KI_TYPE_BITFIELD, aa_mode, set_aa_mode),
    RULE(KI_CONTROL_SHADING_DETACH_TEXTURES, KI_TYPE_BOOLEAN, detach_textures, set_detach),
    RULE(KI_CONTROL_SHADING_PIPELINE, KI_TYPE_SHADER, pipeline, set_pipeline),
    RULE(KI_CONTROL_SHADING_VERTEX_PIPELINE, KI_TYPE_SHADER, vertex_pipeline, set_vertex_pipeline),
    type_tested(
        RULE(KI_CONTROL_SHADING_TONE_IGNORE_SUB_IMAGES, KI_TYPE_BOOLEAN, ignore_sub_images, set_ignore_sub_images)),
    type_tested(
        RULE(KI_CONTROL_SHADING_REFLECTANCE_ADDITION, KI_TYPE_COLOUR, reflectance_addition, set_reflectance_addition)),
    FIELD(KI_CONTROL_SHADING_SAT_TILE_ALL, KI_TYPE_BOOLEAN, sat_tile_all),
    FIELD(KI_CONTROL_SHADING_SAT_FLOAT_KIND, KI_TYPE_BOOLEAN, sat_float_kind),
    FIELD(KI_CONTROL_SHADING_SAT_TILE_ABOVE_8BIT, KI_TYPE_NAT32, sat_tile_above_8bit),
    FIELD(KI_CONTROL_SHADING_SAT_TILE_ABOVE_FLOAT, KI_TYPE_NAT32, sat_tile_above_float),
    RULE(KI_CONTROL_SHADING_SAT_TILE_SIDE_8BIT, KI_TYPE_NAT32, sat_tile_side_8bit, set_sat_tile_side_8bit),
    FIELD(KI_CONTROL_SHADING_SAT_TILE_SIDE_FLOAT_1, KI_TYPE_NAT32, sat_tile_side_float[0]),
    FIELD(KI_CONTROL_SHADING_SAT_TILE_SIDE_FLOAT_2, KI_TYPE_NAT32, sat_tile_side_float[1]),
    FIELD(KI_CONTROL_SHADING_SAT_TEXTURE_OPTION, KI_TYPE_BOOLEAN, sat_texture_option),
    FIELD(KI_CONTROL_SHADING_TEXTURE_CREATE_OPTION, KI_TYPE_BOOLEAN, texture_create_option),
    FIELD(KI_CONTROL_SHADING_TEXTURE_PURGE_THRESHOLD, KI_TYPE_NAT32, texture_purge_threshold),
    FIELD(KI_CONTROL_SHADING_TEXTURE_MAX_SIDE, KI_TYPE_NAT32, texture_max_side),
    RULE(KI_CONTROL_SHADING_PROTRUDED_BUMP, KI_TYPE_BOOLEAN, protruded_bump, set_protruded),
    RULE(KI_CONTROL_SHADING_GAMMA_ON, KI_TYPE_BOOLEAN, gamma_on, set_gamma_on),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_GAMMA, KI_TYPE_FLOAT, get_gamma, set_gamma)),
    FIELD(KI_CONTROL_SHADING_TONE_CLAMP, KI_TYPE_BOOLEAN, tone_clamp_wanted),
    FIELD(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, KI_TYPE_ENUM, background_tone_mode),
    type_tested(RULE(KI_CONTROL_SHADING_TONE_OPTION, KI_TYPE_BOOLEAN, tone_option, set_tone_option)),
    FIELD(KI_CONTROL_SHADING_GLOSSY_QUALITY, KI_TYPE_FLOAT, glossy_quality),
    FIELD(KI_CONTROL_SHADING_TONE_AUTO_OPTION, KI_TYPE_BOOLEAN, tone_auto_option),
    RULE(KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, KI_TYPE_FLOAT, shadow_map_sampling, set_shadow_map_sampling),
    FIELD(KI_CONTROL_SHADING_TONE_POLYNOMIAL_OPTION, KI_TYPE_BOOLEAN, tone_polynomial_option),
    FIELD(KI_CONTROL_SHADING_BUMP_DISPLACEMENT_OPTION, KI_TYPE_BOOLEAN, bump_displacement_option),
    FIELD(KI_CONTROL_SHADING_PERCEPTUAL_TONE_OPTION, KI_TYPE_BOOLEAN, perceptual_tone_option),
    FIELD(KI_CONTROL_SHADING_GLOSSY_OPTION, KI_TYPE_BOOLEAN, glossy_option),
    FIELD(KI_CONTROL_SHADING_RAY_PATH_OPTION, KI_TYPE_ENUM, ray_path_option),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_SHADOW_MAP_MODE, KI_TYPE_BITFIELD, kv_si_get_shadow_map_mode,
                             kv_si_set_shadow_map_mode)),
    by_kind(KV_CONTROL_RULES(KI_CONTROL_SHADING_SHADOW_ALPHA_THRESHOLD, KI_TYPE_FLOAT, kv_si_get_alpha_threshold,
                             kv_si_set_alpha_threshold)),
    type_tested(RULE(KI_CONTROL_SHADING_LIGHT_COMPONENTS, KI_TYPE_BITFIELD, light_components, set_light_components)),
    FIELD(KI_CONTROL_SHADING_TEXTURE_TO_IMAGE, KI_TYPE_HPOINT, texture_to_image),
    FIELD(KI_CONTROL_SHADING_TEXTURE_IMAGE_SIZE, KI_TYPE_NAT32, texture_image_size),
    FIELD(KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER, KI_TYPE_BOOLEAN, glossy_shadow_catcher),
    FIELD(KI_CONTROL_SHADING_REFLECTANCE_SHADOW_OPTION, KI_TYPE_BOOLEAN, reflectance_shadow_option),
    FIELD(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, KI_TYPE_BOOLEAN, trusted_texture_names),
};
static_assert(std::size(kRows) == 63);

#undef FIELD
#undef RULE

// Holds the address of the record function, not a context pointer: a pointer stored here would tie
// all threads to a single context.
const KvControlTable kTable = {.rows = kRows, .record = record};

}  // namespace

// The get and the set entry point share kTable, so a control added to kRows can be reached through
// both without further code.
KtStatus kv_si_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_answer(kTable, id, cell); }

// The cell is not const here, although the rules it reaches receive it as const and so cannot
// alter the caller's value.
KtStatus kv_si_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kTable, id, cell); }
