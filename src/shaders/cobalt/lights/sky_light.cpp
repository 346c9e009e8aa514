/*
** "sky" light: daylight from the whole upper hemisphere under one of six
** CIE or IESNA sky luminance models, placed by the sun's altitude and
** azimuth over a horizon frame ("north", "up"), sampled adaptively over a
** hemisphere quadtree with shadow rays. The light shades nothing itself:
** its uniforms settle the frame and the shadow settings, its prerender
** builds the sky's render data into the light record it runs on, its
** postrender frees it, and its methods hand the lighting core's requests
** to the sky's sampling.
**
** Registration: main thread, start-up. Load, on-set, uniforms and the
** adaptors on the thread that changes, loads or resets the instance;
** prerender and postrender on the thread whose light record they are given
** (each render thread prepares its own), the methods on that thread.
*/
#include <cmath>
#include <cstring>

#include "ki/cobalt_ids.h"
#include "ki/ids.h"
#include "ki/cobalt_sky.h"
#include "ki/diagnostics.h"
#include "ki/light_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "shaders/cobalt/lights/lighting_components.h"
#include "system/kit/cells.h"

namespace {

// The "intensity units" row below accepts just these two codes, and its default of 7 is one of
// them.
constexpr KtNat32 kUnits[] = {0, 7};
// These codes are what sky_adaptor_60 writes as i + 1 when it turns an old string "type" into a
// number, so the order here and the order of its names belong together.
constexpr KtNat32 kModels[] = {1, 2, 3, 4, 5, 6};
constexpr KtNat32 kShadowRays = 2;

// Diagnostics of the sky light (module 76).
constexpr KtInt32 KV_CO_DIAG_SKY_NO_DATA = 1063;       // warning: the sky could not be prepared
constexpr KtInt32 KV_CO_DIAG_SKY_SHORT_VECTOR = 1457;  // warning: north or up too short, the default used
constexpr KtInt32 KV_CO_DIAG_SKY_PARALLEL = 1458;      // warning: north along up, both reset

// Declared ahead because the parameter table takes its address, while its body needs kComponents,
// which is worked out from that table. It shares its name with a function at global scope, hence
// the leading :: wherever the global one is called.
KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept;

namespace described {
using namespace light_params;
// Zero is the one hard limit, with nothing above it; lo and hi go into the hint. "error bound"
// uses the same shape as the two levels of detail.
constexpr ParamSpec Lod(const char *name, double fallback, KtNat32 uid, double lo, double hi) {
  return Local(kLocal, name, Float(fallback), KI_VERSION_KERO60, uid)
      .with_range(Limits(0, kUnbounded, true, false))
      .with_hint(Limits(lo, hi));
}
// Current rows come first (0 to 15) and older versions after them (16 to 22). The order carries
// meaning: kArg(name) finds the first row of a name and kArg(name, 1) the second, so an old "min
// lod" placed above the current one would swap the two in the adaptor and in the histories.
constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_LIGHT_INTENSITY_ID, 58, Float(0), KI_VERSION_KERO60),
    light_params::Colour(59),
    Local(kLocal, "colour temperature", Float(6500), KI_VERSION_KERO56, 60)
        .with_range(Limits(0, 50000))
        .with_hint(Limits(450, 50000)),
    Local(kLocal, "intensity units", Enum(7), KI_VERSION_KERO56, 61).with_enum(Values(kUnits)),
    Lod("min lod", 0.2, 62, 0.2, 0.6),
    Lod("max lod", 0.6, 63, 0.5, 1),
    Lod("error bound", 0.5, 64, 0.01, 2),
    Local(kLocal, "noise factor", Float(0), KI_VERSION_KERO60, 65).with_range(Limits(0, 1)),
    Standard(KI_PARAM_LIGHT_SHADOWS_ID, KI_VERSION_KERO60),
    ShadowTransparency(67),
    Local(kLocal, "sun altitude", Float(90), KI_VERSION_KERO56, 68).with_range(Limits(-90, 90)),
    Local(kLocal, "sun azimuth", Float(0), KI_VERSION_KERO56, 69).with_range(Limits(0, 360)),
    Local(kLocal, "type", Enum(1), KI_VERSION_KERO60, 70).with_enum(Values(kModels)),
    Local(kLocal, "north", Vector(0, 1, 0), KI_VERSION_KERO56, 71).with_range(Open3()).with_hint(Limits3(-1, 1)),
    Standard(KI_PARAM_Z_UP_ID, KI_VERSION_KERO60),
    cobalt_components::Definition(KI_VERSION_KERO79, 73, &ki_on_set_lighting_components),
    // Older versions, reached through the histories.
    OlderShadows(80),
    cobalt_components::Definition(KI_VERSION_KERO78, 74),
    cobalt_components::Definition(KI_VERSION_KERO76, 75),
    Local(kLocal, "intensity", Float(0), KI_VERSION_KERO56, 76).with_range(Limits(0, kUnbounded, true, false)),
    Local(kLocal, "min lod", Float(0), KI_VERSION_KERO56, 77).with_range(Limits(0, 1)).with_hint(Limits(0.2, 0.6)),
    Local(kLocal, "type", Text("CIE overcast"), KI_VERSION_KERO56, 78),
    Local(kLocal, "up", Vector(0, 0, 1), KI_VERSION_KERO56, 79).with_range(Open3()).with_hint(Limits3(-1, 1)),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};
// Intensity, shadows and up are looked up by id, because their current rows are declared by id
// while older rows carry the plain names "intensity", "shadows" and "up".
constexpr KtNat32 kIntensity = kArg(KI_PARAM_LIGHT_INTENSITY_ID), kShadows = kArg(KI_PARAM_LIGHT_SHADOWS_ID),
                  kUp = kArg(KI_PARAM_Z_UP_ID), kComponents = kArg("lighting components");
// Pins the row numbers at compile time. A row inserted above any of these shifts them and stops
// the build here instead of silently reading another argument.
static_assert(kIntensity == 0 && kShadows == 8 && kUp == 14 && kComponents == 15 && kArg("up") == 22);

// The order has to match kUniforms: one colour, then two vectors. The last entry is there for the
// count and owns no cell.
enum class Slot { colour, up, north, count };


// Callers pass the vector that replaces the rejected one, so the warning shows the value now in
// use.
void warn_vector(KtInt32 number, const char *name, const KtFloat v[3]) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, number, KI_MODULE_COBALT);
  KiDiagnosticString(name);
  for (int i = 0; i < 3; ++i) KiDiagnosticDouble(v[i]);
  KiDiagnosticEnd();
}

// v made unit, or the default with diagnostic 1457 when too short to tell.
void normalise(KtFloat v[3], const KtFloat (&fallback)[3], const char *name) noexcept {
  // Summed in double, so the squares of very large or very small floats neither overflow nor
  // vanish.
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  // A vector that is unit to within about three millionths is left bit for bit as it was. A length
  // of 1.000002 passes, since 0.000002 is below 0.000003.
  if (std::fabs(1 - l) < (2 + l) * 0.000001) return;
  // (0, 0, 2) becomes (0, 0, 1) here. A length that is not a number fails this test and the one
  // above, and so takes the default too.
  if (l > 0.000001) {
    for (int i = 0; i < 3; ++i) v[i] = KtFloat(v[i] / l);
    return;
  }
  // The parameter is a reference to an array of three, so sizeof covers all three floats; declared
  // as a plain pointer it would give the size of a pointer.
  std::memcpy(v, fallback, sizeof fallback);
  warn_vector(KV_CO_DIAG_SKY_SHORT_VECTOR, name, fallback);
}

// The three results are held in locals before out is written, so out may be the same array as a or
// b.
void cross(const KtFloat a[3], const KtFloat b[3], KtFloat out[3]) noexcept {
  const KtFloat x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}

// Settles what sky_prerender later reads from the uniforms: the colour after gamma, and north and
// up as unit vectors at right angles. It then writes the shadow settings into the light record and
// finishes with the lighting components, whose status it returns. Without shader data there is
// nothing to do, which counts as success.
KtStatus sky_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtFloat *colour = kv_si_triple_cell(UniformCell(d, Slot::colour), KI_TYPE_COLOUR);
  // Gamma is applied to this copy, not to the argument. Running the uniforms again therefore
  // starts from the untouched colour and never applies gamma twice.
  std::memcpy(colour, ArgTriple(d, kArg("colour")), 3 * sizeof(KtFloat));
  KiShadeApplyGlobalGamma(colour);

  static constexpr KtFloat kNorth[3] = {0, 1, 0}, kZenith[3] = {0, 0, 1};
  KtFloat *north = kv_si_triple_cell(UniformCell(d, Slot::north), KI_TYPE_VECTOR);
  KtFloat *up = kv_si_triple_cell(UniformCell(d, Slot::up), KI_TYPE_VECTOR);
  std::memcpy(north, ArgTriple(d, kArg("north")), 3 * sizeof(KtFloat));
  std::memcpy(up, ArgTriple(d, kUp), 3 * sizeof(KtFloat));
  normalise(north, kNorth, "north");
  normalise(up, kZenith, "up");
  // Both vectors are unit by now, so this is the cosine of the angle between them; the tests below
  // rely on that.
  const KtFloat c = north[0] * up[0] + north[1] * up[1] + north[2] * up[2];
  // 0.9999 is reached when the two lie within about 0.8 degrees of one line, in the same or in
  // opposite directions. Both are reset, because one default alone could still clash with the
  // other vector: an up of (0, 1, 0) lies along the default north.
  if (std::fabs(c) >= 0.9999f) {
    std::memcpy(up, kZenith, sizeof kZenith);
    std::memcpy(north, kNorth, sizeof kNorth);
    warn_vector(KV_CO_DIAG_SKY_PARALLEL, "up", kZenith);
    warn_vector(KV_CO_DIAG_SKY_PARALLEL, "north", kNorth);
  } else if (std::fabs(c) >= (std::fabs(c) + 1) * 0.000001f) {  // keep only north's part across up
    // With north (0, 0.8, 0.6) and up (0, 0, 1), c is 0.6, side is (0.8, 0, 0) and becomes (1, 0,
    // 0), and up cross side gives north (0, 1, 0). When c is already almost zero this step is
    // skipped and north stays as given.
    KtFloat side[3];
    cross(north, up, side);
    const double l = std::sqrt(double(side[0]) * side[0] + double(side[1]) * side[1] + double(side[2]) * side[2]);
    // The length cannot be zero here: the parallel case was taken above, which leaves a sine of at
    // least about 0.014.
    for (int i = 0; i < 3; ++i) side[i] = KtFloat(side[i] / l);
    // up and side are unit and perpendicular, so the product is unit as well and needs no second
    // normalising.
    cross(up, side, north);
  }

  light.shadows_on = ArgBool(d, kShadows);
  light.shadow_type = kShadowRays;
  light.transparent_shadow = ArgNat(d, kArg("shadow transparency"));
  light.shadow_flags = 0;
  light.fall_off_type = 1;
  // Clears this one bit and leaves the record's other flags alone.
  light.flags &= ~kLightScattering;
  return ::ki_on_set_lighting_components(light, kComponents);
}

// A missing light and a light whose sky was not prepared both come out as null, so callers have
// one case to test.
KtLightSkyRenderData *data_of(const KtGenericLight *light) noexcept {
  return light ? static_cast<KtLightSkyRenderData *>(light->render_data) : nullptr;
}

void report_unprepared(const KtGenericLight &light) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_CO_DIAG_SKY_NO_DATA, KI_MODULE_COBALT);
  KiDiagnosticGenericPtr(light.shader);
  KiDiagnosticEnd();
}

// Builds the sky's data from the arguments and the settled uniforms, so sky_uniforms has to run
// first. On success the light record holds the data until sky_postrender frees it, and the two are
// to be called in pairs. On failure the record is left without data, a warning is given and the
// entry still returns OK, so the failure is not passed on as an error.
KtStatus sky_prerender(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  const KtShaderData &d = *light.shader_data;
  KtLightSkyRenderData *data = KiLightSkyRenderDataCreate();
  KtStatus s = data ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  if (data) {
    // Holds a reference, not a copy, so a row is good only while the instance's cells stay where
    // they are; the table does not outlive this call.
    struct Row {
      KtNat32 number;
      const KtData &cell;
    };
    // Colour, north and up come from the uniforms, where gamma and the frame are settled. The
    // other values are handed over straight from the arguments.
    const Row rows[] = {
        {KI_SKY_ARG_COLOUR, d.uniforms[DataIndex(Slot::colour)]},
        {KI_SKY_ARG_TEMPERATURE, d.args[kArg("colour temperature")]},
        {KI_SKY_ARG_INTENSITY, d.args[kIntensity]},
        {KI_SKY_ARG_UNITS, d.args[kArg("intensity units")]},
        {KI_SKY_ARG_MIN_LOD, d.args[kArg("min lod")]},
        {KI_SKY_ARG_MAX_LOD, d.args[kArg("max lod")]},
        {KI_SKY_ARG_ERROR_BOUND, d.args[kArg("error bound")]},
        {KI_SKY_ARG_NOISE, d.args[kArg("noise factor")]},
        {KI_SKY_ARG_SHADOWS, d.args[kShadows]},
        {KI_SKY_ARG_TRANSPARENCY, d.args[kArg("shadow transparency")]},
        {KI_SKY_ARG_ALTITUDE, d.args[kArg("sun altitude")]},
        {KI_SKY_ARG_AZIMUTH, d.args[kArg("sun azimuth")]},
        {KI_SKY_ARG_MODEL, d.args[kArg("type")]},
        {KI_SKY_ARG_NORTH, d.uniforms[DataIndex(Slot::north)]},
        {KI_SKY_ARG_UP, d.uniforms[DataIndex(Slot::up)]},
    };
    // Status bits are gathered, so every row is offered even after one is refused, and a single
    // refusal is enough to skip the prerender below.
    for (const Row &r : rows) s |= KiLightSkyRenderDataSetArg(data, r.number, &r.cell);
    if (!s) s = KiLightSkyRenderDataPrerender(data, &light);
  }
  if (s) {
    KiLightSkyRenderDataDestroy(data);
    // With the pointer cleared, sky_create_context reports a bad argument and sky_postrender finds
    // nothing to free.
    light.render_data = nullptr;
    report_unprepared(light);
    return KI_STATUS_OK;
  }
  light.render_data = data;
  return KI_STATUS_OK;
}

KtStatus sky_postrender(KtGenericLight &light) noexcept {
  KtLightSkyRenderData *data = data_of(&light);
  // The field is cleared before the data is destroyed, so the record never points at freed data
  // and a second postrender does nothing.
  light.render_data = nullptr;
  return data ? KiLightSkyRenderDataDestroy(data) : KI_STATUS_OK;
}

// The methods have the lighting core's method types exactly (no noexcept),
// so they are called through the types they are stored under.
KtStatus sky_power(KtGenericLight *light, KtFloat colour[3], KtNat32 *flag) {
  // Set before the light is tested, so the caller gets it on the null path as well.
  if (flag) *flag = 1;
  if (!light) {
    if (colour) colour[0] = colour[1] = colour[2] = 0;
    return 0x10;
  }
  KiLightSkyEvaluatePower(light, colour);
  return KI_STATUS_OK;
}

// cell works both ways: the caller puts a context into *cell, and this method marks it for
// refinement and has the sky's samples set up in it. If the context or the sky's data is missing,
// *cell is set to null, so the caller must not count on its old pointer after an error.
KtStatus sky_create_context(KtGenericLight *light, KtLightContext **cell) {
  if (!cell) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtLightSkyRenderData *data = data_of(light);
  if (!data || !*cell) {
    *cell = nullptr;
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  (*cell)->refinement = KI_LIGHT_CONTEXT_REFINE;
  return KiLightSkySamplesInitialise(*cell, cell, data);
}

KtStatus sky_refine(KtLightContext *context, KtFloat a, KtFloat b, KtFloat c, KtInt32 zero, KtInt32 *more,
                    void *word) {
  return KiLightSkyRefineSolution(context, a, b, c, zero, more, word);
}

KtStatus sky_appearance(KtGenericLight *light, KtNat32, const KtFloat *direction, KtFloat colour[3]) {
  if (!colour) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Black is written before the remaining arguments are checked, so a rejected request still
  // leaves a defined colour.
  colour[0] = colour[1] = colour[2] = 0;
  if (!light || !direction) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiLightSkyAppearance(data_of(light), direction, colour);
}

KtStatus sky_load(KtGenericLight &light) noexcept {
  struct Method {
    KtNat32 id;
    KtFunc function;
  };
  const Method methods[] = {
      {KI_LIGHT_METHOD_EVALUATE_POWER, LightMethod(&sky_power)},
      {KI_LIGHT_METHOD_CREATE_CONTEXT, LightMethod(&sky_create_context)},
      {KI_LIGHT_METHOD_REFINE, LightMethod(&sky_refine)},
      {KI_LIGHT_METHOD_APPEARANCE, LightMethod(&sky_appearance)},
  };
  // Storing a method drops its type, and calling a function through a different type is undefined.
  // These checks turn a drifted signature into a build error.
  static_assert(std::is_same_v<decltype(&sky_power), KtLightPowerFunc> &&
                std::is_same_v<decltype(&sky_create_context), KtLightCreateContextFunc> &&
                std::is_same_v<decltype(&sky_refine), KtLightRefineFunc> &&
                std::is_same_v<decltype(&sky_appearance), KtLightAppearanceFunc>);
  KtStatus s = KI_STATUS_OK;
  // Errors are collected, so one method that cannot be set neither stops the others nor keeps the
  // components from being settled.
  for (const Method &m : methods) s |= KiLightSetMethod(&light, m.id, m.function);
  return s | ::ki_on_set_lighting_components(light, kComponents);
}

KtStatus on_set_components(KtGenericLight &light) noexcept { return ::ki_on_set_lighting_components(light, kComponents); }
KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

// Instances stored before 6.0: both levels of detail from the old "min
// lod", the model code from the old string "type".
KtStatus sky_adaptor_60(KtShaderData *d) noexcept {
  if (!d) return KI_STATUS_OK;
  const KtFloat lod = d->args[kArg("min lod", 1)].value.f32;
  d->args[kArg("min lod")].value.f32 = lod;
  d->args[kArg("max lod")].value.f32 = lod;
  static constexpr const char *kNames[] = {"CIE overcast", "CIE intermediate", "CIE clear",
                                           "IESNA overcast", "IESNA intermediate", "IESNA clear"};
  const KtData &old = d->args[kArg("type", 1)];
  // value.str is read only when the cell really holds a string; otherwise name stays null and the
  // loop below ends at its first test.
  const char *name = old.type == KI_TYPE_STRING ? old.value.str : nullptr;
  for (KtNat32 i = 0; name && i < 6; ++i)
    if (std::strcmp(name, kNames[i]) == 0) {
      // Codes start at 1 and the names at index 0, so "CIE clear" at index 2 becomes 3.
      d->args[kArg("type")].value.n32 = i + 1;
      return KI_STATUS_OK;
    }
  // An unknown name still leaves a valid model in the row, and the status tells the caller that
  // the stored text was not understood.
  d->args[kArg("type")].value.n32 = KI_SKY_CIE_OVERCAST;
  return KI_STATUS_BAD_ARGUMENT;
}

// Each of these lists ties the rows of one parameter together, the current row first and older
// ones after it. For the components that means rows 15, 17 and 18.
constexpr KtNat32 kIntensityVersions[] = {kIntensity, kArg("intensity")};
constexpr KtNat32 kLodVersions[] = {kArg("min lod"), kArg("min lod", 1)};
constexpr KtNat32 kShadowVersions[] = {kShadows, kArg("shadows")};
constexpr KtNat32 kTypeVersions[] = {kArg("type"), kArg("type", 1)};
constexpr KtNat32 kUpVersions[] = {kUp, kArg("up")};
constexpr KtNat32 kComponentVersions[] = {kComponents, kArg("lighting components", 1), kArg("lighting components", 2)};
constexpr HistorySpec kHistories[] = {{kIntensityVersions}, {kLodVersions}, {kShadowVersions},
                                      {kTypeVersions},      {kUpVersions},  {kComponentVersions}};

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR)};
// Compares only the number of entries; the matching order of types is left to whoever edits either
// list.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// Oldest step first. The components row that the second adaptor names last is the one the third
// names first, so the steps form a chain.
constexpr AdaptorSpec kAdaptors[] = {
    {kv_co_light_adaptor<sky_adaptor_60>, KI_VERSION_KERO60},
    {kv_co_light_adaptor<
         ki_adaptor_lighting_components_78r<kArg("lighting components", 2), kArg("lighting components", 1)>>,
     KI_VERSION_KERO78},
    {kv_co_light_adaptor<ki_adaptor_lighting_components_79r<kArg("lighting components", 1), kComponents>>,
     KI_VERSION_KERO79},
};
constexpr KtNat32 kFeatures[] = {225};  // sky

// Unload has nothing to do because the render data, the one thing this light allocates, belongs to
// the prerender and postrender pair.
constexpr ShaderSpec kSkyLight =
    LightRow("sky", KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
             {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_ENVIRONMENT, 2}, kParams, kHistories, kUniforms, {},
             {.uniforms = LightEntry<sky_uniforms>,
              .prerender = LightEntry<sky_prerender>,
              .postrender = LightEntry<sky_postrender>,
              .load = LightEntry<sky_load>,
              .unload = NothingToDo},
             {}, kAdaptors, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(sky_light, kSkyLight)
KtStatus kvs_sky_light() noexcept { return RegisterShader(KV_SHADER(sky_light)); }
