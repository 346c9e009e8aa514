/*
** "bounce and gather": a GI controller (capability 303) that turns a
** lighting accuracy, five accuracies, a model size and a detail size into
** the settings of the radiosity and final-gather entities it drives, read
** off response curves and sent by shader-table index at every uniforms
** run, and switches bouncing and gathering on or off.
**
** The controllers come through the "radiosity controller" and "final
** gather controller" arguments: the first entity given to each moves into
** its uniform slot and stays; the argument always reads back null. With
** "advanced control method" 1 the lighting accuracy drives the five
** accuracies through their drag curves, and a change of one of them moves
** its drag curve so the next lighting accuracy passes through it.
**
** Registration: main thread, start-up (module 169's first update).
** Entries: the thread that changes the instance; no lock.
*/
#include "sesman/shaders/module169/bounce_and_gather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/shader_table_indices.h"
#include "sesman/shaders/arguments/entity_arguments.h"
#include "sesman/shaders/interface_common.h"
#include "system/kit/cells.h"

// The entries the description gives, defined below.
static KtStatus bounce_and_gather_interface_load(KtShaderData *d) noexcept;
static KtStatus bounce_and_gather_interface_uniforms(KtShaderData *d) noexcept;

namespace {

using namespace kv_sn_shaders;

// This version goes on the first "fg interp qual function" definition; the second definition of
// that name, at the end of kParams, carries kV708.
constexpr KtVersion kV80 = 0x8000300u;
// The two lengths declared with this flag, "detail size" and "model size", are multiplied by the
// unit factor before they are used.
constexpr KtNat32 kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
// The first capability is the one this controller offers through kFeatures; the other two are
// asked of the interfaces handed to its controller arguments.
constexpr KtNat32 kGiController = 303, kRadiosityController = 304, kFinalGatherController = 306;
constexpr KtNat32 kLoadedBit = 0x100u;  // fifth flag word, set by load

// The order must match kUniforms, since the static_assert compares only the counts. The first two
// slots hold entity pointers; the third keeps the last usable scene size, in scene units, from one
// run to the next.
enum class Slot : KtNat32 { radiosity, final_gather, scene_size, count };

// ---- parameters ----

constexpr KtNat32 kMethods[] = {0, 1};
constexpr KtNat32 kRadiosityCaps[] = {16, kControlInterface, kRadiosityController};
constexpr KtNat32 kFinalGatherCaps[] = {16, kControlInterface, kFinalGatherController};

constexpr LimitSpec kPercent = Limits(0, 100);
// Bounded below at 0 and open above. A model size of 0 can therefore reach the runs, and
// run_accuracy_method deals with it itself.
constexpr LimitSpec kLength = Limits(0, kUnbounded, true, false);

constexpr ParamSpec Accuracy(const char *name, KtNat32 uid, ParamHook hook) {
  return Local(kUser, name, Nat(10), kV708, uid).with_range(kPercent).with_hook(hook);
}
// A response curve: x and y share one range, the shape z runs from -10 to 10.
constexpr LimitSpec CurveLimits(double lo_x, double hi_x, double lo_y, double hi_y, bool hi_finite = true) {
  // One flag governs the upper ends of both x and y, so a curve is open above in both or in
  // neither; the shape stays bounded either way.
  return {3, {lo_x, hi_x, lo_y, hi_y, -10, 10}, {true, hi_finite, true, hi_finite, true, true}};
}
// Position matters in the three numbers: x and y are the values the curve runs between and z bends
// it. The range limits these coefficients, not the accuracy at which the curve is read.
constexpr ParamSpec Curve(const char *name, double x, double y, double z, KtNat32 uid, LimitSpec range,
                          KtVersion version = kV708) {
  return Local(kUser, name, Vector(x, y, z), version, uid).with_range(range);
}
constexpr LimitSpec kOpenCurve = CurveLimits(0, kUnbounded, 0, kUnbounded, false);
constexpr LimitSpec kPercentCurve = CurveLimits(0, 100, 0, 100);
// The default knee (10, 10) lies on the diagonal, so a lighting accuracy of 10 gives an accuracy
// of 10, which agrees with the defaults of all those parameters. Only x and y are read or moved
// here; the third number stays as it was set.
constexpr ParamSpec Drag(const char *name, KtNat32 uid) {
  return Local(kTracked, name, Vector(10, 10, 10), kV708, uid).with_range(Limits3(0, 100));
}

// One creator per constrained scalar or curve parameter, by position.
constexpr ParamSpec ki_create_parameter_0() {
  // The default of 1 selects run_accuracy_method; 0 selects run_product_method.
  return Local(kUser, "advanced control method", Enum(1), kV708, 58).with_enum({kMethods, {}});
}
constexpr ParamSpec ki_create_parameter_1() {
  // Under method 1 the callback rewrites all five accuracies at once. Under method 0 it does
  // nothing, and the value is read at the uniforms run instead.
  return Local(kUser, "lighting accuracy", Nat(10), kV708, 59).with_range(kPercent).with_hook(&ki_on_set_lighting_accuracy);
}
constexpr ParamSpec ki_create_parameter_2() {
  // Read by run_accuracy_method only, where it scales the gather radii and the detail setting.
  return Local(kDimension, "detail size", Float(0.0762), kV708, 60).with_range(kLength);
}
constexpr ParamSpec ki_create_parameter_3() {
  // Null has to stay acceptable here, because the callback empties the argument after each set.
  return ShaderArg(kListed, "radiosity controller", KI_TYPE_INTERFACE, kV708, 61, kRadiosityCaps)
      .with_hook(&ki_on_set_radiosity_control);
}
constexpr ParamSpec ki_create_parameter_4() {
  return ShaderArg(kListed, "final gather controller", KI_TYPE_INTERFACE, kV708, 62, kFinalGatherCaps)
      .with_hook(&ki_on_set_final_gather_control);
}
constexpr ParamSpec ki_create_parameter_5() { return Accuracy("bounce accuracy", 63, &ki_on_set_bounce_accuracy); }
constexpr ParamSpec ki_create_parameter_6() { return Accuracy("bounce completeness", 64, &ki_on_set_bounce_completeness); }
constexpr ParamSpec ki_create_parameter_7() { return Accuracy("cache accuracy", 65, &ki_on_set_cache_accuracy); }
constexpr ParamSpec ki_create_parameter_8() { return Accuracy("gather smoothness", 66, &ki_on_set_gather_smoothness); }
constexpr ParamSpec ki_create_parameter_9() { return Accuracy("gather accuracy", 67, &ki_on_set_gather_accuracy); }
constexpr ParamSpec ki_create_parameter_10() {
  // Scales the radiosity sizes in both methods, and in the product method the gather radii and
  // detail as well.
  return Local(kDimension, "model size", Float(10.0), kV708, 68).with_range(kLength);
}
constexpr ParamSpec ki_create_parameter_13() {
  return Curve("fg min radius factor function", 12.5, 1.0, -5, 71, kOpenCurve);
}
constexpr ParamSpec ki_create_parameter_14() {
  return Curve("fg max radius factor function", 37.5, 15.0, -5, 72, kOpenCurve);
}
constexpr ParamSpec ki_create_parameter_15() {
  return Curve("fg min distance function", 3.0, 1.0, 0, 73, CurveLimits(0.2, 20, 0.2, 20));
}
constexpr ParamSpec ki_create_parameter_16() {
  return Curve("fg num rays function", 500, 5000, 0, 74, CurveLimits(10, 10000, 10, 10000));
}
constexpr ParamSpec ki_create_parameter_17() {
  // Same name and defaults as the last entry of kParams, but y may go up to 4 here and only to 1
  // there. A change to one of them should be weighed against the other.
  return Curve("fg interp qual function", 0.7, 1.0, -5, 75, CurveLimits(0, 1, 0, 4), kV80);
}
constexpr ParamSpec ki_create_parameter_18() {
  return Curve("fg normal tolerance function", 45, 15, 5, 76, CurveLimits(1, 90, 1, 90));
}
constexpr ParamSpec ki_create_parameter_19() { return Curve("rad first phase function", 0, 0, 0, 77, kPercentCurve); }
constexpr ParamSpec ki_create_parameter_20() {
  return Curve("rad second phase function", 20, 99.9, -5, 78, kPercentCurve);
}
constexpr ParamSpec ki_create_parameter_21() { return Curve("rad time limit function", 0, 0, 0, 79, kOpenCurve); }
constexpr ParamSpec ki_create_parameter_22() {
  return Curve("rad min element size factor function", 0.08, 0.02, 0, 80, kOpenCurve);
}

// Creators 11 and 12 do not exist: those positions are the two enable switches, written in place.
// The rest of the file finds arguments by name through kArg, so renaming an entry means changing
// its lookups too.
constexpr ParamSpec kParams[] = {
    ki_create_parameter_0(), ki_create_parameter_1(), ki_create_parameter_2(), ki_create_parameter_3(),
    ki_create_parameter_4(), ki_create_parameter_5(), ki_create_parameter_6(), ki_create_parameter_7(),
    ki_create_parameter_8(), ki_create_parameter_9(), ki_create_parameter_10(),
    Local(kUser, "enable bouncing", Bool(true), kV708, 69),
    Local(kUser, "enable gathering", Bool(true), kV708, 70),
    ki_create_parameter_13(), ki_create_parameter_14(), ki_create_parameter_15(), ki_create_parameter_16(),
    ki_create_parameter_17(), ki_create_parameter_18(), ki_create_parameter_19(), ki_create_parameter_20(),
    ki_create_parameter_21(), ki_create_parameter_22(),
    Curve("rad min patch size factor function", 0.16, 0.04, 0, 81, kOpenCurve),
    Curve("rad max element size factor function", 0.32, 0.08, 0, 82, kOpenCurve),
    Curve("rad max patch size factor function", 0.64, 0.16, 0, 83, kOpenCurve),
    Curve("rad mesh accuracy function", 50, 80, 5, 84, kPercentCurve),
    Drag("drag bounce accuracy", 85),
    Drag("drag bounce completeness", 86),
    Drag("drag cache accuracy", 87),
    Drag("drag gather smoothness", 88),
    Drag("drag gather accuracy", 89),
    Curve("fg interp qual function", 0.7, 1.0, -5, 90, CurveLimits(0, 1, 0, 1)),
};
constexpr ParamIndices kArg{kParams};

// The two versions of "fg interp qual function", the current first.
constexpr KtNat32 kInterpQuality[] = {kArg("fg interp qual function"), kArg("fg interp qual function", 1)};
// Ties the two same-named definitions together as one history. The curve reads use the plain name,
// which is the index listed first.
constexpr HistorySpec kHistories[] = {{kInterpQuality}};

// The scene size starts at 0, which stands for "none kept yet": run_accuracy_method tests for a
// value above 0 before it falls back on it.
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR)),
                                     Internal(KI_TYPE_GENERIC_PTR, Null(KI_TYPE_GENERIC_PTR)),
                                     Internal(KI_TYPE_FLOAT, Float(0.0))};
// Catches a slot added to one list and not to the other; it cannot catch two slots swapped or
// given the wrong type.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kFeatures[] = {kControlInterface, kGiController};

// Holds views only. The arrays behind them have static storage, so kSpec can take a span from a
// temporary of this type without it dangling.
struct KvSnGatherParameters {
  std::span<const ParamSpec> params;
  std::span<const HistorySpec> histories;
};

// The parameter definitions and their histories.
constexpr KvSnGatherParameters ki_create_parameters() { return {kParams, kHistories}; }

// All the work hangs on the uniforms entry and the parameter callbacks. Unload releases nothing,
// as the slots hold plain entity pointers.
constexpr ShaderSpec kSpec = {
    .user_name = "bounce and gather",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV708,
    .params = ki_create_parameters().params,
    .histories = ki_create_parameters().histories,
    .uniforms = kUniforms,
    .default_flags = kFlagsLoaded,
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = shade_nothing,
                .uniforms = bounce_and_gather_interface_uniforms,
                .load = bounce_and_gather_interface_load,
                .unload = data_nothing},
    .features = kFeatures,
};

// ---- reading the arguments ----

bool advanced(const KtShaderData &d) noexcept { return ArgNat(d, kArg("advanced control method")) == 1; }

struct CurveValue {
  double x, y, z;
};
// Copies the three floats into doubles, so the interpolation that follows runs in double
// precision.
CurveValue curve(const KtShaderData &d, KtNat32 a) noexcept {
  const KtFloat *v = ArgTriple(d, a);
  return {v[0], v[1], v[2]};
}

// Each accuracy and its drag curve.
struct Dragged {
  KtNat32 accuracy, drag;
};
// Used in both directions: drag_to writes the drag curve from the accuracy, and
// ki_on_set_lighting_accuracy writes the accuracy from the drag curve. A further accuracy needs a
// row here as well as its own callback.
constexpr Dragged kDragged[] = {
    {kArg("bounce accuracy"), kArg("drag bounce accuracy")},
    {kArg("bounce completeness"), kArg("drag bounce completeness")},
    {kArg("cache accuracy"), kArg("drag cache accuracy")},
    {kArg("gather smoothness"), kArg("drag gather smoothness")},
    {kArg("gather accuracy"), kArg("drag gather accuracy")},
};

// The new value of an accuracy moves its drag curve under the lighting accuracy.
template <KtNat32 A>
KtStatus drag_to(KtShaderData *d) noexcept {
  // Only arguments are touched, so the uniform count is not tested. Under method 0 the drag curves
  // stay as they are, because the accuracies are then independent of the lighting accuracy.
  if (!d || d->arg_count < std::size(kParams) || !advanced(*d)) return KI_STATUS_OK;
  for (const Dragged &g : kDragged)
    if (g.accuracy == A) {
      // The knee moves to (lighting accuracy, new accuracy). With lighting accuracy 10 and an
      // accuracy set to 40 it becomes (10, 40); a later lighting accuracy of 55 is halfway from 10
      // to 100 and so gives 40 + 0.5 * 60 = 70.
      KtData &drag = ArgCell(*d, g.drag);
      drag.value.f[0] = static_cast<KtFloat>(ArgNat(*d, kArg("lighting accuracy")));
      drag.value.f[1] = static_cast<KtFloat>(ArgNat(*d, A));
    }
  return KI_STATUS_OK;
}

// The first controller given stays in its slot, as its entity; the argument reads back null.
template <KtNat32 A, Slot S>
KtStatus take_controller(KtShaderData *d) noexcept {
  if (!d || d->arg_count < std::size(kParams) || d->uniform_count < ArgCount<Slot>()) return KI_STATUS_OK;
  KtData &arg = ArgCell(*d, A);
  KtData &slot = UniformCell(*d, S);
  // Fills the slot once. A second controller is ignored, and setting the argument to null does not
  // detach the first. Should the entity lookup give null, the slot stays open for the next one.
  if (!slot.value.ptr && arg.value.ptr) slot.value.ptr = KvShaderGetEntity(static_cast<KtShader>(arg.value.ptr));
  // Cleared whether or not the slot took the entity, so the slot is the one place that remembers
  // the controller.
  arg.value.ptr = nullptr;
  return KI_STATUS_OK;
}

// The model size is printed as the argument holds it, while the kept size is already in scene
// units: with a factor of 1000, a size kept from a model size of 10 prints as 10000.
void report_scene_size(KtFloat model, KtFloat kept, bool keeping) noexcept {
  char text[256];
  int n = std::snprintf(text, sizeof text, "scene size: value %f is unusable: ", double(model));
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, which can exceed the buffer. The clamp keeps the second
  // write inside the array, at worst on the terminator; a failed first write counts as length 0
  // and is overwritten.
  const size_t at = std::min(static_cast<size_t>(n), sizeof text - 1);
  if (keeping) std::snprintf(text + at, sizeof text - at, "sticking with %f.\n", double(kept));
  else std::snprintf(text + at, sizeof text - at, "setting to 10.\n");
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_SQ_MSG_SCENE_SIZE, KI_MODULE_KISMIFAC);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

// The entities a run drives; each may be absent.
struct Targets {
  // r and f0 are the controllers from the slots. rc and rr are entities that r refers to, fg is
  // one that f0 refers to, and fgs is one that fg refers to.
  KtEntity r, f0, rc, rr, fg, fgs;
};

// Resolved afresh at every run, so a controller whose arguments now name another entity is
// followed. The order counts: fgs is looked up through fg. Nothing is tested for null, so the
// lookups and the later sets must accept a null entity.
Targets targets(const KtShaderData &d) noexcept {
  Targets t{};
  t.r = UniformPointer<_KtEntity>(d, Slot::radiosity);
  t.f0 = UniformPointer<_KtEntity>(d, Slot::final_gather);
  t.rc = kv_sn_argument_entity(t.r, KI_SHADER_INDEX_RADIOSITY_CONTROLLER_CONTROL);
  t.rr = kv_sn_argument_entity(t.r, KI_SHADER_INDEX_RADIOSITY_CONTROLLER_REFINEMENT);
  t.fg = kv_sn_argument_entity(t.f0, KI_SHADER_INDEX_FG_GATHER);
  t.fgs = kv_sn_argument_entity(t.fg, KI_SHADER_INDEX_FG_SAMPLING);
  return t;
}

void send(KtEntity e, KtNat32 index, double v) noexcept { kv_sn_argument_set_float(e, index, static_cast<KtFloat>(v)); }

// "advanced control method" 1: every curve read at its accuracy.
void run_accuracy_method(KtShaderData &d, const Targets &t) noexcept {
  // The unit is read at each run, so a change of display unit takes effect at the next one.
  const double factor = kv_sq_gather_unit_factor(kv_sq_gather_unit());
  const KtFloat model = ArgFloat(d, kArg("model size"));
  KtData &scene = UniformCell(d, Slot::scene_size);
  // Zero, negative and not-a-number sizes all fail this test and take the fallback.
  if (model > 0) {
    scene.value.f32 = static_cast<KtFloat>(model * factor);
  } else {
    // The last good size wins over the default. With a factor of 1, a model size of 25 followed by
    // 0 leaves 25; a first run with 0 stores 10. The kept value is not multiplied by the factor
    // again, and the report is made on every such run.
    const bool keeping = scene.value.f32 > 0;
    if (!keeping) scene.value.f32 = static_cast<KtFloat>(10 * factor);
    report_scene_size(model, scene.value.f32, keeping);
  }
  const double S = scene.value.f32;
  const double D = ArgFloat(d, kArg("detail size")) * factor;
  // Takes the accuracy's index first and the curve's second. Both are plain numbers, so swapped
  // indices would still compile.
  auto at = [&d](KtNat32 accuracy, KtNat32 a) {
    const CurveValue c = curve(d, a);
    return double(bag_get_value(ArgNat(d, accuracy), c.x, c.y, c.z));
  };

  const KtNat32 bounce = kArg("bounce accuracy");
  // The minimum patch size is left as a bare factor here and multiplied by S where it is sent; the
  // other three sizes already include S.
  const double mp = at(bounce, kArg("rad min patch size factor function")),
               Mp = at(bounce, kArg("rad max patch size factor function")) * S;
  double me = at(bounce, kArg("rad min element size factor function")) * S,
         Me = at(bounce, kArg("rad max element size factor function")) * S;
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MESH_ACCURACY, at(bounce, kArg("rad mesh accuracy function")));
  // The maximum element size is cut first and the minimum then cut to the result. With a maximum
  // patch of 3, a maximum element of 5 and a minimum element of 4, both element sizes end at 3; in
  // the reverse order the minimum would stay at 4, above its maximum.
  Me = std::min(Mp, Me);
  me = std::min(Me, me);
  // The sizes sent here have already been multiplied by the scene size, so they are lengths in
  // scene units and not fractions of the scene.
  kv_sn_argument_set_boolean(t.rr, KI_SHADER_INDEX_RADIOSITY_ABSOLUTE_SIZES, true);
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA, mp * S);
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MINIMUM_BOUNDS_SIZE, mp * S);
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MAXIMUM_AREA, Mp);
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MINIMUM_AREA, me);
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MAXIMUM_ELEMENT_AREA, Me);

  const KtNat32 complete = kArg("bounce completeness");
  const double p1 = at(complete, kArg("rad first phase function")),
               p2 = at(complete, kArg("rad second phase function"));
  // Keeps the first phase from passing the second when the two curves cross: values of 60 and 45
  // are sent as 45 and 45.
  send(t.rc, KI_SHADER_INDEX_RC_FIRST_PHASE, std::min(p2, p1));
  send(t.rc, KI_SHADER_INDEX_RC_SECOND_PHASE, p2);
  send(t.rc, KI_SHADER_INDEX_RC_THIRD_PHASE, p2);
  send(t.rc, KI_SHADER_INDEX_RC_TIME_LIMIT, at(complete, kArg("rad time limit function")));
  // With no gather entity, or with gathering switched off, the bounces flag is sent as true;
  // otherwise as false.
  const bool gathering = t.fg && ArgBool(d, kArg("enable gathering"));
  kv_sn_argument_set_boolean(t.rc, KI_SHADER_INDEX_RC_BOUNCES, !gathering);
  kv_sn_argument_set_boolean(t.rc, KI_SHADER_INDEX_RC_OVERSHOOT, false);

  // The default detail size of 0.0762 with a unit factor of 1 is sent as 7.62.
  send(t.fg, KI_SHADER_INDEX_FG_DETAIL, D * 100);
  const KtNat32 cache = kArg("cache accuracy"), smooth = kArg("gather smoothness"), rays = kArg("gather accuracy");
  // The gather radii are multiples of the detail size, not of the scene size: a curve value of 15
  // with a detail of 0.0762 gives 1.143.
  send(t.fg, KI_SHADER_INDEX_FG_MAX_RADIUS, at(cache, kArg("fg max radius factor function")) * D);
  // Linear, with no curve of its own: accuracies from 0 to 100 give 0 to 0.7, and the default of
  // 10 gives 0.07.
  send(t.fg, KI_SHADER_INDEX_FG_CACHE_ACCURACY, ArgNat(d, cache) * 0.007);
  send(t.fg, KI_SHADER_INDEX_FG_MIN_RADIUS, at(cache, kArg("fg min radius factor function")) * D);
  send(t.fg, KI_SHADER_INDEX_FG_INTERP_QUALITY, at(smooth, kArg("fg interp qual function")));
  send(t.fg, KI_SHADER_INDEX_FG_NORMAL_TOLERANCE, at(smooth, kArg("fg normal tolerance function")));
  // The ray count is an integer argument, so it bypasses send. The conversion drops the fraction,
  // so 612.8 becomes 612.
  kv_sn_argument_set(t.fg, KI_SHADER_INDEX_FG_NUM_RAYS,
                     kv_cell_nat32(kv_sq_gather_nat32(at(rays, kArg("fg num rays function")))));
  send(t.fgs, KI_SHADER_INDEX_FG_MIN_DISTANCE, at(rays, kArg("fg min distance function")));

  // An accuracy of 0 switches its controller off even when its enable switch is on. The lighting
  // accuracy is not tested here, since under this method it acts through the accuracies it has
  // set.
  kv_sn_argument_enable(t.r, ArgNat(d, bounce) != 0 && ArgBool(d, kArg("enable bouncing")));
  kv_sn_argument_enable(t.f0, ArgNat(d, cache) != 0 && ArgBool(d, kArg("enable gathering")));
}

// Any other method: every curve read at the product of the lighting accuracy and its accuracy.
void run_product_method(KtShaderData &d, const Targets &t) noexcept {
  // The model size is used as given: this method neither reads nor writes the kept scene size and
  // reports nothing.
  const double M = ArgFloat(d, kArg("model size")) * kv_sq_gather_unit_factor(kv_sq_gather_unit());
  const double L = ArgNat(d, kArg("lighting accuracy"));
  // A lighting accuracy of 50 with an accuracy of 40 reads the curve at 50 * 0.4 = 20. The curve
  // comes first in this call and the accuracies last, the reverse of bag_get_value.
  auto at = [&d, L](KtNat32 accuracy, KtNat32 a) {
    const CurveValue c = curve(d, a);
    return double(bgi_get_value(c.x, c.y, c.z, L, 0.01 * ArgNat(d, accuracy)));
  };
  const KtNat32 bounce = kArg("bounce accuracy");
  // Fewer settings are sent than in the other method: absolute sizes, minimum bounds size, time
  // limit, bounces, overshoot and cache accuracy are left as they stand. The element sizes are not
  // limited by the patch sizes either.
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MESH_ACCURACY, at(bounce, kArg("rad mesh accuracy function")));
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA, at(bounce, kArg("rad min patch size factor function")) * M);
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MAXIMUM_AREA, at(bounce, kArg("rad max patch size factor function")) * M);
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MINIMUM_AREA, at(bounce, kArg("rad min element size factor function")) * M);
  send(t.rr, KI_SHADER_INDEX_RADIOSITY_MAXIMUM_ELEMENT_AREA,
       at(bounce, kArg("rad max element size factor function")) * M);

  const KtNat32 complete = kArg("bounce completeness");
  const double p1 = at(complete, kArg("rad first phase function")),
               p2 = at(complete, kArg("rad second phase function"));
  send(t.rc, KI_SHADER_INDEX_RC_FIRST_PHASE, std::min(p2, p1));
  send(t.rc, KI_SHADER_INDEX_RC_SECOND_PHASE, p2);
  send(t.rc, KI_SHADER_INDEX_RC_THIRD_PHASE, p2);

  // Detail and both radii scale with the model size here; "detail size" plays no part.
  send(t.fg, KI_SHADER_INDEX_FG_DETAIL, M);
  const KtNat32 cache = kArg("cache accuracy"), smooth = kArg("gather smoothness"), rays = kArg("gather accuracy");
  send(t.fg, KI_SHADER_INDEX_FG_MAX_RADIUS, at(cache, kArg("fg max radius factor function")) * M);
  send(t.fg, KI_SHADER_INDEX_FG_MIN_RADIUS, at(cache, kArg("fg min radius factor function")) * M);
  send(t.fg, KI_SHADER_INDEX_FG_INTERP_QUALITY, at(smooth, kArg("fg interp qual function")));
  send(t.fg, KI_SHADER_INDEX_FG_NORMAL_TOLERANCE, at(smooth, kArg("fg normal tolerance function")));
  kv_sn_argument_set(t.fg, KI_SHADER_INDEX_FG_NUM_RAYS,
                     kv_cell_nat32(kv_sq_gather_nat32(at(rays, kArg("fg num rays function")))));
  send(t.fgs, KI_SHADER_INDEX_FG_MIN_DISTANCE, at(rays, kArg("fg min distance function")));

  // A lighting accuracy of 0 makes every product 0, so both controllers are switched off whatever
  // their own accuracies say.
  const bool lit = L != 0;
  kv_sn_argument_enable(t.r, ArgBool(d, kArg("enable bouncing")) && lit && ArgNat(d, bounce) != 0);
  kv_sn_argument_enable(t.f0, ArgBool(d, kArg("enable gathering")) && lit && ArgNat(d, cache) != 0);
}

// Must hold before any argument or slot is indexed. An instance with too few cells is passed over
// with an OK status, not reported as an error.
bool complete(const KtShaderData *d) noexcept {
  return d && d->arg_count >= std::size(kParams) && d->uniform_count >= ArgCount<Slot>();
}

}  // namespace

KV_SHADER_ENTRIES(bounce_and_gather_interface, kSpec)
KtStatus kvs_bounce_and_gather_interface() noexcept { return RegisterShader(KV_SHADER(bounce_and_gather_interface)); }

static KtStatus bounce_and_gather_interface_load(KtShaderData *d) noexcept {
  if (!d) return KI_STATUS_OK;
  // Swaps one bit for another and leaves the rest of the word alone: the 0x10 from the default
  // flags becomes 0x100.
  clear_loaded_bit(*d);
  d->flags[4] |= kLoadedBit;
  return KI_STATUS_OK;
}

static KtStatus bounce_and_gather_interface_uniforms(KtShaderData *d) noexcept {
  if (!complete(d)) return KI_STATUS_OK;
  const Targets t = targets(*d);
  // The method is looked up at each run, so a change of it needs no callback of its own.
  if (advanced(*d)) run_accuracy_method(*d, t);
  else run_product_method(*d, t);
  return KI_STATUS_OK;
}

KtStatus ki_on_set_lighting_accuracy(KtShaderData *d) noexcept {
  if (!complete(d) || !advanced(*d)) return KI_STATUS_OK;
  const double L = ArgNat(*d, kArg("lighting accuracy"));
  for (const Dragged &g : kDragged) {
    const KtFloat *drag = ArgTriple(*d, g.drag);
    // A callback here would end in drag_to and move each knee to the point just read, bending the
    // curve the user had set. With a knee at (10, 40), a lighting accuracy of 5 gives 20 and the
    // knee stays where it is.
    ArgCell(*d, g.accuracy).value.n32 = bag_PWlinear(L, drag[0], drag[1]);  // stored as it is: no callback runs
  }
  return KI_STATUS_OK;
}

// The index is a template argument, so a misspelt parameter name cannot pass as a run-time miss:
// the lookup has to succeed as a constant expression.
KtStatus ki_on_set_bounce_accuracy(KtShaderData *d) noexcept { return drag_to<kArg("bounce accuracy")>(d); }
KtStatus ki_on_set_bounce_completeness(KtShaderData *d) noexcept { return drag_to<kArg("bounce completeness")>(d); }
KtStatus ki_on_set_cache_accuracy(KtShaderData *d) noexcept { return drag_to<kArg("cache accuracy")>(d); }
KtStatus ki_on_set_gather_smoothness(KtShaderData *d) noexcept { return drag_to<kArg("gather smoothness")>(d); }
KtStatus ki_on_set_gather_accuracy(KtShaderData *d) noexcept { return drag_to<kArg("gather accuracy")>(d); }
// The argument and slot are paired by hand here and must belong together, as targets looks up
// different arguments on each of the two entities.
KtStatus ki_on_set_radiosity_control(KtShaderData *d) noexcept {
  return take_controller<kArg("radiosity controller"), Slot::radiosity>(d);
}
KtStatus ki_on_set_final_gather_control(KtShaderData *d) noexcept {
  return take_controller<kArg("final gather controller"), Slot::final_gather>(d);
}
