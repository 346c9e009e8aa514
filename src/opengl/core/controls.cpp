/*
** The renderer's controls as one table: a row per id naming its word(s)
** in kv_gl_vars, and the seventeen rules of the controls that do more
** than store, each a small function. A set reads the value only (the
** cell's type code is not checked); an id without a row answers 258.
** The defaults live in kv_gl_defaults, beside the table they belong to.
**
** The debug-file prefix is copied (the caller's text may go away), must
** be a plain name (no '/', no ".."), is taken only while debugging is
** allowed, and bytecode never sets it (a text row).
*/
#include <cmath>
#include <cstring>

#include "ki/shader.h"
#include "ki/version.h"
#include "opengl/core/gl_module.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"

namespace {

// Answers reads and writes of the renderer's controls through one table, kControls, whose rows
// point either at a member of KtGLModule or at small rule functions. A request enters at
// kv_gl_control_get or kv_gl_control_set, and where the row has a rule the module arrives there as
// an untyped record that rec() casts back. Several rules also raise settings_stamp, the module's
// shared count of settings changes. kv_gl_defaults writes the same members directly, past the
// rules, so values that a rule keeps in step must be kept in step there by hand.
constexpr double kDegree = 0.017453292519943295;

// The rules take void * so that they all fit the table's function type; the cast holds as long as
// the table's record is a KtGLModule.
KtGLModule *rec(void *r) noexcept { return static_cast<KtGLModule *>(r); }

// 1: geometry cache 2 drops the expanded primitives.
KtStatus set_geometry_cache(void *r, const KtData *c) noexcept {
  rec(r)->geometry_cache = c->value.n32;
  // A value of 2 gives keep_expanded 0, and any other value, such as 0 or 1, gives 1. The two
  // members must change together, which is why this control has a rule instead of a plain row.
  rec(r)->keep_expanded = c->value.n32 == 2 ? 0 : 1;
  return KI_STATUS_OK;
}
// 2: hold image and clear mask stay fixed while an image is open.
KtStatus set_hold_image(void *r, const KtData *c) noexcept {
  // The test comes before the store, so a refused set leaves the old value in place.
  if (rec(r)->image_open) return KI_STATUS_FAIL;
  rec(r)->hold_image = c->value.n32;
  return KI_STATUS_OK;
}
KtStatus set_clear_mask(void *r, const KtData *c) noexcept {
  if (rec(r)->image_open) return KI_STATUS_FAIL;
  rec(r)->clear_mask = c->value.n32;
  return KI_STATUS_OK;
}
// 4: the depths the current context supports; the shadow code that
// fills them is not built, so none.
KtStatus get_depths(const void *, KtData *c) noexcept {
  // The answer is an empty bit mask. Its row pairs this with set_refused, which makes the control
  // read-only.
  c->value.n32 = 0;
  return KI_STATUS_OK;
}
KtStatus set_refused(void *, const KtData *) noexcept { return KI_STATUS_FAIL; }
// 5: every set bumps.
KtStatus set_programmable(void *r, const KtData *c) noexcept {
  rec(r)->programmable_shading = c->value.n32;
  // The stamp rises even when the same value is set again, unlike in set_soft_shadows below.
  ++rec(r)->settings_stamp;
  return KI_STATUS_OK;
}
KtStatus set_bias(void *r, const KtData *c) noexcept {
  rec(r)->shadow_map_bias = c->value.f32;
  ++rec(r)->settings_stamp;
  return KI_STATUS_OK;
}
// 6: gamma above 0.001, with its reciprocal.
KtStatus set_gamma(void *r, const KtData *c) noexcept {
  const KtFloat g = c->value.f32;
  // Written as a negated "greater than" so that a NaN is refused too. The refusal comes before
  // either store, so gamma and its reciprocal stay a matching pair.
  if (!(double(g) > double(0.001f))) return KV_GL_GAMMA_REFUSED;  // the float limit itself is refused
  rec(r)->gamma = g;
  // A gamma of 2 stores 0.5 here. The limit above keeps the divisor away from zero, so the
  // reciprocal stays below about 1000.
  rec(r)->gamma_reciprocal = 1.0f / g;
  return KI_STATUS_OK;
}
// 7: bump when changed.
KtStatus set_soft_shadows(void *r, const KtData *c) noexcept {
  // Setting the value already held returns before the stamp, so whatever watches the stamp sees no
  // change.
  if (c->value.n32 == rec(r)->soft_shadows) return KI_STATUS_OK;
  rec(r)->soft_shadows = c->value.n32;
  ++rec(r)->settings_stamp;
  return KI_STATUS_OK;
}
KtStatus set_penumbra(void *r, const KtData *c) noexcept {
  if (c->value.n32 == rec(r)->penumbra_width) return KI_STATUS_OK;
  rec(r)->penumbra_width = c->value.n32;
  ++rec(r)->settings_stamp;
  return KI_STATUS_OK;
}
// 8: a filter of 0 is one of 1.
KtStatus set_filter(void *r, const KtData *c) noexcept {
  rec(r)->shadow_filter_size = c->value.n32 ? c->value.n32 : 1;
  return KI_STATUS_OK;
}
// 9, 11: an angle clamped to [0, limit], stored with a function of it.
template <KtFloat KtGLModule::*Angle, KtFloat KtGLModule::*Derived, double (*F)(double)>
KtStatus set_angle(void *r, const KtData *c, double limit) noexcept {
  // The float is widened first so that the clamp and the derived function both work in double
  // precision.
  const double v = c->value.f32;
  // With a limit of 90, -5 becomes 0 and 120 becomes 90. A NaN fails the first test, and fmin then
  // returns the limit, so the stored angle is still in range.
  const KtFloat a = v <= 0 ? 0.0f : KtFloat(std::fmin(v, limit));
  KtGLModule *g = rec(r);
  // The comparison uses the clamped angle: with 90 held and a limit of 90, a set of 120 changes
  // nothing and does not bump. Skipping the derived value is correct because it was stored with
  // the same angle, here or in kv_gl_defaults.
  if (a == g->*Angle) return KI_STATUS_OK;
  g->*Angle = a;
  // F takes radians, hence kDegree. An angle of 85 gives a tangent of about 11.43, and an angle of
  // 35 gives a one_minus_cos of about 0.181.
  g->*Derived = KtFloat(F(a * kDegree));
  ++g->settings_stamp;
  return KI_STATUS_OK;
}
// A named function with exactly one signature, so that its address can be a template argument of
// set_angle.
double tangent(double x) { return std::tan(x); }
// Runs from 0 at 0 degrees to 1 at 90 degrees, so it stays finite over the whole range that
// set_max_angle allows.
double one_minus_cos(double x) { return 1.0 - std::cos(x); }
KtStatus set_clamp(void *r, const KtData *c) noexcept {
  // The limit stops short of 90 because the tangent grows without bound there; at 89.99 degrees it
  // is about 5730.
  return set_angle<&KtGLModule::shadow_gradient_clamp, &KtGLModule::shadow_gradient_tangent, tangent>(r, c, 89.99);
}
KtStatus set_max_angle(void *r, const KtData *c) noexcept {
  return set_angle<&KtGLModule::environment_max_angle, &KtGLModule::environment_one_minus_cos, one_minus_cos>(r, c,
                                                                                                             90.0);
}
// 10: the environment light quality as sample counts.
constexpr KtNat32 kSamples[] = {25, 50, 75, 100, 150, 200, 300};
KtStatus set_quality(void *r, const KtData *c) noexcept {
  const KtNat32 q = c->value.n32;
  // The quality counts from 1 and the array from 0, so quality 4 stores kSamples[3], which is 100.
  // A quality of 0 or of 8 and above is not refused but stores 50, the count of quality 2.
  rec(r)->environment_samples = q >= 1 && q <= 7 ? kSamples[q - 1] : 50;
  return KI_STATUS_OK;
}
KtStatus get_quality(const void *r, KtData *c) noexcept {
  // The level itself is not stored, so it is found again from the sample count: 100 matches
  // kSamples[3] and answers 4. A count that is not in the table reads as 2, in line with the
  // fallback in set_quality.
  c->value.n32 = 2;
  for (KtNat32 i = 0; i < 7; ++i)
    if (static_cast<const KtGLModule *>(r)->environment_samples == kSamples[i]) c->value.n32 = i + 1;
  return KI_STATUS_OK;
}
// 12: no negative intensity; bump when changed.
KtStatus set_intensity(void *r, const KtData *c) noexcept {
  // A negative value is turned into 0 before the comparison, so -1 set over a held 0 counts as no
  // change.
  const KtFloat v = c->value.f32 < 0 ? 0.0f : c->value.f32;
  if (v == rec(r)->environment_intensity) return KI_STATUS_OK;
  rec(r)->environment_intensity = v;
  ++rec(r)->settings_stamp;
  return KI_STATUS_OK;
}
// 13: accepted and ignored.
KtStatus set_ignored(void *, const KtData *) noexcept { return KI_STATUS_OK; }
// Answers the reserved control, whose row pairs this with set_ignored: a set reports success, and
// a later read still gives null.
KtStatus get_null(const void *, KtData *c) noexcept {
  c->value.ptr = nullptr;
  return KI_STATUS_OK;
}
// 14: debugging only in a development build.
bool debug_allowed() noexcept { return (KiVersionCurrent() & 0xF00u) == 0; }
KtStatus set_debug(void *r, const KtData *c) noexcept {
  // Where debugging is not allowed the set still answers OK, so a caller finds out that it had no
  // effect by reading the control back.
  if (debug_allowed()) rec(r)->debug = c->value.n32;
  return KI_STATUS_OK;
}
KtStatus set_prefix(void *r, const KtData *c) noexcept {
  // This comes before the checks of the text, so outside a development build even a bad prefix is
  // answered with OK and dropped.
  if (!debug_allowed()) return KI_STATUS_OK;
  const char *text = c->value.str;
  KtGLModule *g = rec(r);
  // The null test must come first, because the string functions read through the pointer. A length
  // equal to the buffer size is refused as well, which leaves room for the terminating zero that
  // strcpy writes. A refused text leaves the old prefix in force.
  if (!text || !*text || std::strchr(text, '/') || std::strstr(text, "..") ||
      std::strlen(text) >= sizeof g->debug_prefix_text)
    return KI_STATUS_BAD_ARGUMENT;
  std::strcpy(g->debug_prefix_text, text);
  // The member that the table names is a pointer, so it has to be aimed at the module's own copy
  // and not at the caller's text.
  g->debug_prefix = g->debug_prefix_text;
  return KI_STATUS_OK;
}
// 15: counts kept as floats.
KtNat32 truncated(KtFloat f) noexcept {
  // Written so that a NaN, like zero and negative values, answers 0. Converting such values
  // straight to an unsigned integer is undefined for a NaN and for -1 or below.
  if (!(f > 0)) return 0;
  // 4294967296 is 2 to the power 32, one past the largest 32-bit count. A count of 4294967295
  // rounds up to it when stored as a float, so this line gives that count back unchanged.
  if (f >= 4294967296.0f) return 0xFFFFFFFFu;
  return KtNat32(f);
}
KtStatus set_steps(void *r, const KtData *c) noexcept {
  // A float holds whole numbers exactly up to 16777216; a larger count may read back slightly
  // different, for example 16777217 as 16777216.
  rec(r)->ao_custom_steps = KtFloat(c->value.n32);
  return KI_STATUS_OK;
}
KtStatus get_steps(const void *r, KtData *c) noexcept {
  // Goes through truncated() because the member is a float: a stored 6.0 answers 6, and a fraction
  // would be cut off.
  c->value.n32 = truncated(static_cast<const KtGLModule *>(r)->ao_custom_steps);
  return KI_STATUS_OK;
}
KtStatus set_directions(void *r, const KtData *c) noexcept {
  rec(r)->ao_custom_directions = KtFloat(c->value.n32);
  return KI_STATUS_OK;
}
KtStatus get_directions(const void *r, KtData *c) noexcept {
  c->value.n32 = truncated(static_cast<const KtGLModule *>(r)->ao_custom_directions);
  return KI_STATUS_OK;
}
// 16: the occlusion light, when made, follows its colour and intensity.
void ao_light_follows(KtGLModule *g, const char *argument, const KtData *c) noexcept {
  // Without a light there is nothing to pass on. The callers have already stored the value in the
  // module, so it is not lost, and the stamp stays as it was.
  if (!g->ao_light) return;
  // The argument is set before the reset at the end, so that the reset takes place with the new
  // value already on the shader.
  KiShaderSetArg(g->ao_light, argument, c);
  ++g->settings_stamp;
  KiShaderReset(g->ao_light);
}
KtStatus set_ao_colour(void *r, const KtData *c) noexcept {
  // The size comes from the module's member, so the copy cannot run past the end of that array. It
  // reads as many floats from the cell.
  std::memcpy(rec(r)->ao_light_colour, c->value.f, sizeof rec(r)->ao_light_colour);
  ao_light_follows(rec(r), "colour", c);
  return KI_STATUS_OK;
}
KtStatus set_ao_intensity(void *r, const KtData *c) noexcept {
  rec(r)->ao_light_intensity = c->value.f32;
  ao_light_follows(rec(r), "intensity", c);
  return KI_STATUS_OK;
}
// 17: the resolution shift within -4..4.
KtStatus set_shift(void *r, const KtData *c) noexcept {
  // Read as a signed number, since negative shifts are valid: -4 and 4 are accepted, while 5 is
  // refused and the old shift stays.
  if (c->value.i32 < -4 || c->value.i32 > 4) return KI_STATUS_ERROR_BAD_ARGUMENT;
  rec(r)->ao_custom_resolution_shift = c->value.i32;
  return KI_STATUS_OK;
}

using G = KtGLModule;
// A plain row: the id, its type code and the member, with no rule. This suits a control whose
// value may be stored just as it comes.
#define F(id, type, member) KV_CONTROL_FIELD(id, type, G, member)
// Names a member and also a function for the set. Use it when a write has to be checked, clamped
// or followed by other work.
#define R(id, type, member, rule) KV_CONTROL_RULE_SET(id, type, G, member, rule)
// Short names for the type codes, to keep each row on one line. The type must agree with the
// member, as a wrong one is not caught when a value is set.
constexpr KtNat32 E = KI_TYPE_ENUM, B = KI_TYPE_BOOLEAN, N = KI_TYPE_NAT32, BF = KI_TYPE_BITFIELD,
                  FL = KI_TYPE_FLOAT, D = KI_TYPE_DOUBLE, C = KI_TYPE_COLOUR, I = KI_TYPE_INT32;

// The KV_CONTROL_RULES rows name a get and a set function and no member. They serve controls
// without a word of their own, and those stored in another form than they are read, such as the
// quality level kept as a sample count or the counts kept as floats.
const KvControlRow kRows[] = {
    R(KI_CONTROL_OPENGL_GEOMETRY_CACHE, E, geometry_cache, set_geometry_cache),
    F(KI_CONTROL_OPENGL_DRAW_MODE, E, draw_mode),
    F(KI_CONTROL_OPENGL_FACETING_QUALITY, E, faceting_quality),
    F(KI_CONTROL_OPENGL_LIGHTING, E, lighting),
    F(KI_CONTROL_OPENGL_COLOUR_QUALITY, E, colour_quality),
    F(KI_CONTROL_OPENGL_TRANSPARENCY, E, transparency),
    F(KI_CONTROL_OPENGL_TEXTURE_QUALITY, E, texture_quality),
    KV_CONTROL_RULES(KI_CONTROL_OPENGL_RESERVED, KI_TYPE_GENERIC_PTR, get_null, set_ignored),
    F(KI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, N, low_polygon_threshold),
    F(KI_CONTROL_OPENGL_CLEAR_COLOUR, C, clear_colour),
    F(KI_CONTROL_OPENGL_TEXTURES, B, textures),
    F(KI_CONTROL_OPENGL_TEXTURE_COORDINATES, B, texture_coordinates),
    R(KI_CONTROL_OPENGL_HOLD_IMAGE, B, hold_image, set_hold_image),
    R(KI_CONTROL_OPENGL_CLEAR_MASK, BF, clear_mask, set_clear_mask),
    F(KI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, N, max_texture_size),
    F(KI_CONTROL_OPENGL_BACKGROUND_QUALITY, E, background_quality),
    F(KI_CONTROL_OPENGL_TEXTURE_QUALITY_LEVEL, E, texture_quality_level),
    F(KI_CONTROL_OPENGL_PRESERVE_ORIGINAL_GEOMETRY, B, preserve_original_geometry),
    F(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, E, lighting_accuracy),
    F(KI_CONTROL_OPENGL_SPARE_BOOLEAN, B, spare_boolean),
    F(KI_CONTROL_OPENGL_TONE_AUTOSETUP, B, tone_autosetup),
    F(KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR, E, fixed_edge_colour),
    F(KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR, C, default_edge_colour),
    F(KI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, N, max_background_texture_size),
    F(KI_CONTROL_OPENGL_SPARE_SWITCH, B, spare_switch),
    F(KI_CONTROL_OPENGL_SHADOWS, E, shadows),
    F(KI_CONTROL_OPENGL_SHADOW_DEPTH, E, shadow_depth),  // the shadow code's word until it lands
    KV_CONTROL_RULES(KI_CONTROL_OPENGL_SHADOW_DEPTHS_AVAILABLE, BF, get_depths, set_refused),
    F(KI_CONTROL_OPENGL_MIPMAPPING, B, mipmapping),
    F(KI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, B, clamp_image_textures),
    F(KI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, N, max_image_texture_size),
    R(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, B, programmable_shading, set_programmable),
    F(KI_CONTROL_OPENGL_GLSL_OVERRIDE, B, glsl_override),
    F(KI_CONTROL_OPENGL_EDGE_EXCLUDE_MASK, BF, edge_exclude_mask),
    F(KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK, BF, edge_include_mask),
    F(KI_CONTROL_OPENGL_PROGRAM_OPTIONS, BF, program_options),
    F(KI_CONTROL_OPENGL_PROGRAM_LANGUAGE, E, program_language),
    F(KI_CONTROL_OPENGL_SHADOW_TARGET_MASK, BF, shadow_target_mask),
    F(KI_CONTROL_OPENGL_PROGRAM_LIBRARY_MODE, E, program_library_mode),
    F(KI_CONTROL_OPENGL_MULTISAMPLE, B, multisample),
    F(KI_CONTROL_OPENGL_USER_CLIP_PLANES, B, user_clip_planes),
    F(KI_CONTROL_OPENGL_LINE_STIPPLE_MASK, BF, line_stipple_mask),
    F(KI_CONTROL_OPENGL_EXPANSION_MODE, E, expansion_mode),
    F(KI_CONTROL_OPENGL_GAMMA_CORRECTION, B, gamma_correction),
    R(KI_CONTROL_OPENGL_GAMMA, FL, gamma, set_gamma),
    R(KI_CONTROL_OPENGL_SOFT_SHADOWS, B, soft_shadows, set_soft_shadows),
    R(KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, N, shadow_filter_size, set_filter),
    R(KI_CONTROL_OPENGL_PENUMBRA_WIDTH, N, penumbra_width, set_penumbra),
    R(KI_CONTROL_OPENGL_SHADOW_MAP_BIAS, FL, shadow_map_bias, set_bias),
    R(KI_CONTROL_OPENGL_SHADOW_GRADIENT_CLAMP, FL, shadow_gradient_clamp, set_clamp),
    F(KI_CONTROL_OPENGL_AO_MODE, E, ao_mode),
    F(KI_CONTROL_OPENGL_AO_RADIUS, FL, ao_radius),
    F(KI_CONTROL_OPENGL_AO_DISPLAY, E, ao_display),
    F(KI_CONTROL_OPENGL_AO_CONTRAST, FL, ao_contrast),
    F(KI_CONTROL_OPENGL_AO_QUALITY, E, ao_quality),
    F(KI_CONTROL_OPENGL_AO_BLUR_RADIUS, FL, ao_blur_radius),
    F(KI_CONTROL_OPENGL_FACET_REFINEMENTS, B, facet_refinements),
    KV_CONTROL_RULES(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY, N, get_quality, set_quality),
    R(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_MAX_ANGLE, FL, environment_max_angle, set_max_angle),
    R(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY, FL, environment_intensity, set_intensity),
    F(KI_CONTROL_OPENGL_PROGRAM_ATTRIBUTE_OPTION, B, program_attribute_option),
    F(KI_CONTROL_OPENGL_ALWAYS_TEXTURE_COORDINATES, B, always_texture_coordinates),
    F(KI_CONTROL_OPENGL_AO_SMALL_PIECES, B, ao_small_pieces),
    F(KI_CONTROL_OPENGL_AO_TILE_BORDER, FL, ao_tile_border),
    F(KI_CONTROL_OPENGL_AO_BLUR_RADIUS_MODE, E, ao_blur_radius_mode),
    F(KI_CONTROL_OPENGL_STEREO_EYE, E, stereo_eye),
    F(KI_CONTROL_OPENGL_STEREO_DISTANCE_FACTOR, D, stereo_distance_factor),
    F(KI_CONTROL_OPENGL_STEREO_3D_FACTOR, D, stereo_3d_factor),
    F(KI_CONTROL_OPENGL_VIEWPORT_X, I, viewport_x),
    F(KI_CONTROL_OPENGL_VIEWPORT_Y, I, viewport_y),
    R(KI_CONTROL_OPENGL_SOURCE_OBFUSCATION, BF, source_obfuscation, set_ignored),
    F(KI_CONTROL_OPENGL_WRAPPED_TEXTURE_SCALE, FL, wrapped_texture_scale),
    R(KI_CONTROL_OPENGL_DEBUG, B, debug, set_debug),
    R(KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX, KI_TYPE_STRING, debug_prefix, set_prefix),
    F(KI_CONTROL_OPENGL_SPARE_FLOAT, FL, spare_float),
    F(KI_CONTROL_OPENGL_OVERLAY_OPTION, B, overlay_option),
    F(KI_CONTROL_OPENGL_POLYGON_OFFSET, E, polygon_offset),
    F(KI_CONTROL_OPENGL_PROGRAM_LIBRARIES, B, program_libraries),
    F(KI_CONTROL_OPENGL_GLSL_COMPILE_OPTION, B, glsl_compile_option),
    F(KI_CONTROL_OPENGL_MATERIAL_REUSE, B, material_reuse),
    F(KI_CONTROL_OPENGL_REFLECT_BACKGROUND, B, reflect_background),
    F(KI_CONTROL_OPENGL_TONE_OPTION, B, tone_option),
    F(KI_CONTROL_OPENGL_PROGRAM_VALIDITY_OPTION, B, program_validity_option),
    KV_CONTROL_RULES(KI_CONTROL_OPENGL_AO_CUSTOM_STEPS, N, get_steps, set_steps),
    KV_CONTROL_RULES(KI_CONTROL_OPENGL_AO_CUSTOM_DIRECTIONS, N, get_directions, set_directions),
    F(KI_CONTROL_OPENGL_AO_ANGLE_BIAS, FL, ao_angle_bias),
    F(KI_CONTROL_OPENGL_AO_ATTENUATION, FL, ao_attenuation),
    F(KI_CONTROL_OPENGL_AO_BLUR_SHARPNESS, FL, ao_blur_sharpness),
    R(KI_CONTROL_OPENGL_AO_LIGHT_COLOUR, C, ao_light_colour, set_ao_colour),
    R(KI_CONTROL_OPENGL_AO_LIGHT_INTENSITY, FL, ao_light_intensity, set_ao_intensity),
    F(KI_CONTROL_OPENGL_AO_DEPTH_BIAS, FL, ao_depth_bias),
    F(KI_CONTROL_OPENGL_AO_POWER_OF_TWO, B, ao_power_of_two),
    R(KI_CONTROL_OPENGL_AO_CUSTOM_RESOLUTION_SHIFT, I, ao_custom_resolution_shift, set_shift),
    F(KI_CONTROL_OPENGL_SHADOW_CASTERS_ONLY_OPTION, B, shadow_casters_only),
    F(KI_CONTROL_OPENGL_DISABLE_PROGRAMS, B, disable_programs),
    F(KI_CONTROL_OPENGL_AO_CUSTOM_TOLERANCE_TEST, B, ao_custom_tolerance_test),
    F(KI_CONTROL_OPENGL_AO_TOLERANCE_ANGLE, FL, ao_tolerance_angle),
    F(KI_CONTROL_OPENGL_AO_CUSTOM_TILE_LEVEL, N, ao_custom_tile_level),
    F(KI_CONTROL_OPENGL_TRIANGLE_MESHES, B, triangle_meshes),
    F(KI_CONTROL_OPENGL_STEREO_CONVERGENCE_DISTANCE, D, stereo_convergence),
    F(KI_CONTROL_OPENGL_STEREO_EYE_SEPARATION, D, stereo_separation),
};
#undef F
#undef R

// The rules cast their record to KtGLModule, so the record named here has to be that module.
// any_payload goes with the rules' habit of reading the value without looking at the cell's type.
const KvControlTable kControls = {
    .rows = kRows, .record = kv_gl_record, .unknown = KV_GL_UNKNOWN_CONTROL, .any_payload = true};

// In a 4 x 4 matrix held as 16 numbers the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
void identity(KtFloat m[16]) noexcept {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}
void identity(KtMatrix m) noexcept {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0 : 0.0;
}

}  // namespace

// Writes just the members named here and leaves the others as they are, so the record should be
// zeroed beforehand.
void kv_gl_defaults(KtGLModule *g) noexcept {
  g->draw_mode = 1, g->lighting = 2, g->colour_quality = 5, g->faceting_quality = 1, g->texture_quality = 1;
  g->background_quality = 4, g->transparency = 4, g->texture_quality_level = 1, g->fixed_edge_colour = 1;
  g->shadow_depth = 2, g->shadow_target_mask = 7, g->shadow_filter_size = 5, g->penumbra_width = 5;
  g->shadow_map_bias = 0.005f, g->shadow_gradient_clamp = 85.0f;
  // Must use the same angle as shadow_gradient_clamp above. If the two differed, set_angle would
  // find the angle unchanged on a set of 85 and leave the wrong tangent in place.
  g->shadow_gradient_tangent = KtFloat(std::tan(85.0 * kDegree));
  g->ao_custom_steps = 6, g->ao_custom_directions = 8, g->ao_radius = 0.2f, g->ao_angle_bias = 10;
  g->ao_attenuation = 1, g->ao_contrast = 1.25f, g->ao_blur_radius = 7, g->ao_blur_sharpness = 16;
  g->ao_depth_bias = 0.1f, g->ao_display = 1, g->ao_custom_resolution_shift = -1, g->ao_quality = 1;
  g->ao_tolerance_angle = 1.5f, g->ao_custom_tile_level = 1, g->ao_tile_border = 0.25f;
  // 50 samples is quality 2 for get_quality. The angle of 35 has its derived value on the next
  // line, and the two must be changed together.
  g->environment_samples = 50, g->environment_max_angle = 35;
  g->environment_one_minus_cos = KtFloat(1.0 - std::cos(35.0 * kDegree)), g->environment_intensity = 1;
  g->reflect_background = 1, g->reflection_strength = 1;
  g->stereo_convergence = -1, g->stereo_separation = -1, g->stereo_distance_factor = 1, g->stereo_3d_factor = 1;
  g->spare_float = 0.5f;
  g->cache_dirty = 0xFFFFFFFFu;
  g->default_context = -1;
  g->clear_alpha = 1;
  g->textures = 1, g->texture_coordinates = 1, g->spare_switch = 1, g->tone_autosetup = 1;
  // Single components are written, so view_direction is (0, 0, -1) and up is (0, 1, 0) on
  // condition that the rest was zero before.
  g->view_direction[2] = -1, g->eye[3] = 1, g->up[1] = 1, g->projection = 2;
  identity(g->model), identity(g->inverse_model), identity(g->rotation), identity(g->inverse_rotation);
  identity(g->model_matrix), identity(g->inverse_model_matrix);
  g->near_distance = 1, g->far_distance = 1000;
  g->max_texture_size = 128, g->max_background_texture_size = 256, g->max_image_texture_size = 64;
  g->low_polygon_threshold = 20;
  // Matches a geometry_cache other than 2, as set_geometry_cache would have it.
  g->keep_expanded = 1;
  g->ao_light_colour[0] = g->ao_light_colour[1] = g->ao_light_colour[2] = 1, g->ao_light_intensity = 0.3f;
  std::strcpy(g->debug_prefix_text, "glsl_shader");
  // Points into the module itself. A bytewise copy of the module would still refer to the text in
  // the original.
  g->debug_prefix = g->debug_prefix_text;
  g->clear_mask = 3, g->current_context_id = -1;
  g->default_edge_colour[0] = g->default_edge_colour[1] = g->default_edge_colour[2] = 1, g->default_edge_alpha = 1;
  g->wrapped_texture_scale = 1, g->source_obfuscation = 0x3C, g->program_libraries = 1;
  g->expansion_mode = 1, g->stipple_factor = 1, g->stipple_pattern = 0x0F0F;
  g->instance_scale[0] = g->instance_scale[1] = g->instance_scale[2] = 1;
  // A pair as in set_gamma: the reciprocal has to be changed along with the gamma.
  g->gamma = 1, g->gamma_reciprocal = 1;
  identity(g->world), identity(g->inverse_world);
  g->triangle_meshes = 1;
}

KtStatus kv_gl_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_answer(kControls, id, cell); }
KtStatus kv_gl_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kControls, id, cell); }
// One entry for both directions: a set of 0 reads the control into the cell, and any other value
// writes the control from it.
KtStatus kv_gl_control_variable(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  return set ? kv_gl_control_set(id, cell) : kv_gl_control_get(id, cell);
}
