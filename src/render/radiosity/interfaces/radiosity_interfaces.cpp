/*
** The two interface shaders of the radiosity module: "radiosity control"
** (the settings a radiosity view turns into controls and run phases) and
** "radiosity refinement" (the criteria of a refinement, its areas given as
** edge sizes too). They shade nothing; their uniforms functions keep the
** arguments consistent: the phase thresholds ascending, the areas ordered
** and made from the sizes by s * (s * sqrt(3)/4) in single precision. An
** adaptor gives instances older than 0x7050300 the sizes they lacked.
** Registered once at the module's initialise; entries run on the thread
** that resets the instance.
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/parameter.h"
#include "ki/shader_kit.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

// Each parameter below carries one of these versions as its fourth argument, and kHistories pairs
// definitions of one name across them. kIdentity, the version of both shader specs, equals k70.
constexpr KtVersion kIdentity = KI_RADIOSITY_VERSION_7_0, k70 = KI_RADIOSITY_VERSION_7_0, k71 = KI_RADIOSITY_VERSION_7_1;
constexpr KtVersion k75 = KI_RADIOSITY_VERSION_7_5, k78 = KI_RADIOSITY_VERSION_7_8;
constexpr KtNat32 kL = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kScaled = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr LimitSpec kLower = Limits(0, kUnbounded, true, false);
constexpr LimitSpec kPercent = Limits(0, 100);
// An equilateral triangle of edge s has the area s * s * sqrt(3)/4, so this factor turns an edge
// size into an area.
constexpr KtFloat kSqrt3By4 = 0.4330127f;  // sqrt(3)/4 in single precision

// The mask travels as a double in the first value slot; small masks such as 5 or 0 are held there
// exactly.
constexpr ValueSpec Bits(KtNat32 x) { return {KI_TYPE_BITFIELD, {double(x), 0, 0}, nullptr}; }

// ---- "radiosity control" ----

constexpr KtNat32 kFlagMask[] = {0xf};
// Code finds these by name through kCArg, so a renamed parameter must be renamed in
// control_uniforms too.
constexpr ParamSpec kControlParams[] = {
    Local(kL, "enabled", Bool(true), k70, 58),
    Local(kL, "continue after interrupt", Bool(true), k70, 59),
    Local(kL, "first phase convergence", Float(6), k70, 60).with_range(kPercent),
    Local(kL, "second phase convergence", Float(18), k70, 61).with_range(kPercent),
    Local(kL, "third phase convergence", Float(20), k70, 62).with_range(kPercent),
    Local(kL, "time limit", Float(0), k75, 63).with_range(kLower),
    Local(kL, "max number of bounces", Nat(0), k75, 64).with_range(Limits(0, 255)),
    Local(kScaled, "bounds", Null(KI_TYPE_BOUNDS), k75, 65),
    Local(kL, "overshoot tolerance", Float(0), k75, 66).with_range(Limits(0, 2)),
    Local(kL, "min transfer ratio", Float(0), k75, 67).with_range(Limits(0, 1)),
    Local(kL, "ambient", Bool(false), k70, 68),
    Local(kL, "point hybrid rendering", Bool(true), k70, 69),
    Local(kL, "extended hybrid rendering", Bool(false), k70, 70),
    Local(kL, "render during primaries", Bool(true), k70, 71),
    Local(kL, "render during secondaries", Bool(true), k70, 72),
    Local(kL, "update interval", Float(10), k70, 73).with_range(Limits(1, kUnbounded, true, false)),
    Local(kL, "highlight flags", Bits(0), k75, 74).with_enum({kFlagMask, {}}),
    Local(kL, "highlight colour", Colour(1, 0, 1), k75, 75),
};
constexpr ParamIndices kCArg{kControlParams};

// Works on references into the instance's own argument cells, so each assignment below changes the
// stored argument.
KtStatus control_uniforms(KtShaderData *d) noexcept {
  KtFloat &first = ArgCell(*d, kCArg("first phase convergence")).value.f32,
          &second = ArgCell(*d, kCArg("second phase convergence")).value.f32;
  KtFloat &third = ArgCell(*d, kCArg("third phase convergence")).value.f32;
  // The pairs are taken from the front so that a raise carries through: 30, 18, 20 becomes 30, 30,
  // 20 here and 30, 30, 30 on the next line. Values are raised to the earlier phase, not lowered
  // to the later one.
  if (first > second) second = first;
  if (second > third) third = second;
  // Extended hybrid rendering is kept only together with point hybrid rendering; with the latter
  // off it is switched off here.
  if (!ArgBool(*d, kCArg("point hybrid rendering")) && ArgBool(*d, kCArg("extended hybrid rendering")))
    ArgCell(*d, kCArg("extended hybrid rendering")).value.boolean = KI_FALSE;
  return KI_STATUS_OK;
}

constexpr KtNat32 kControlFeatures[] = {222};
constexpr ShaderSpec kControlSpec = {
    .user_name = "radiosity control",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kIdentity,
    .params = kControlParams,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = NothingToShade, .uniforms = control_uniforms},
    .features = kControlFeatures,
};

// ---- "radiosity refinement" ----

constexpr KtNat32 kMeshBitsMask[] = {0xf};
// "set criteria" has four definitions, one for each of these versions, and each takes the mask of
// its own version as its permitted bits.
constexpr KtNat32 kSet78[] = {KI_RADIOSITY_SET_CRITERIA_7_8}, kSet70[] = {KI_RADIOSITY_SET_CRITERIA_7_0};
constexpr KtNat32 kSet75[] = {KI_RADIOSITY_SET_CRITERIA_7_5}, kSet71[] = {KI_RADIOSITY_SET_CRITERIA_7_1};
constexpr KtNat32 kFf[] = {0, 1, 2};
constexpr KtNat32 kModes[] = {0, 1, 2, 3, 4, 5};
// Shared by the three count parameters: initial elements, num patches and maximum elements.
constexpr LimitSpec kCount = Limits(0, 10000000, true, false);
// One creator per constrained definition: ki_create_parameter_ and its number.
constexpr ParamSpec ki_create_parameter_1() {
  return Local(kScaled, "minimum patch size", Float(0), k75, 59).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_2() {
  // The default agrees with the default "maximum area": 2.71 * 2.71 * 0.4330127 is about 3.18.
  // Change one and the other should follow.
  return Local(kScaled, "maximum patch size", Float(2.71), k75, 60).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_3() {
  // An edge of 0.15 gives an area of about 0.0097, close to the 0.01 that "minimum area" starts
  // with.
  return Local(kScaled, "minimum element size", Float(0.15), k75, 61).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_4() {
  return Local(kScaled, "maximum element size", Float(2.71), k75, 62).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_7() {
  return Local(kScaled, "minimum bounds size", Float(0), k78, 65).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_12() {
  return Local(kL, "mesh accuracy", Float(30), k70, 70).with_range(kPercent);
}
constexpr ParamSpec ki_create_parameter_15() {
  // The default 5 sets bits 0 and 2. The patch count rule in refinement_uniforms asks for bits 1
  // and 3, so it does not apply to a default instance.
  return Local(kL, "mesh bits", Bits(5), k70, 73).with_enum({kMeshBitsMask, {}});
}
constexpr ParamSpec ki_create_parameter_16() {
  return Local(kL, "initial elements", Nat(0), k70, 74).with_range(kCount);
}
constexpr ParamSpec ki_create_parameter_17() { return Local(kL, "num patches", Nat(0), k70, 75).with_range(kCount); }
constexpr ParamSpec ki_create_parameter_18() {
  return Local(kL, "maximum elements", Nat(0), k70, 76).with_range(kCount);
}
constexpr ParamSpec ki_create_parameter_19() {
  // Has the same 1 to 64 range as "maximum samples", so refinement_uniforms can copy a valid
  // minimum into the maximum without leaving that range.
  return Local(kL, "minimum samples", Nat(1), k70, 77).with_range(Limits(1, 64));
}
constexpr ParamSpec ki_create_parameter_20() {
  return Local(kL, "maximum samples", Nat(1), k70, 78).with_range(Limits(1, 64));
}
constexpr ParamSpec ki_create_parameter_21() { return Local(kL, "FF accuracy", Enum(0), k70, 79).with_enum({kFf, {}}); }
constexpr ParamSpec ki_create_parameter_22() {
  // The newest of the four "set criteria" definitions and the first in the table. Its default of 0
  // marks no criterion as set, so the set-dependent rules in refinement_uniforms leave a default
  // instance as it is.
  return Local(kL, "set criteria", Bits(0), k78, 80).with_enum({kSet78, {}});
}
constexpr ParamSpec ki_create_parameter_23() { return Local(kL, "mode", Enum(0), k70, 81).with_enum({kModes, {}}); }
constexpr ParamSpec ki_create_parameter_24() { return Local(kL, "quality", Nat(0), k70, 82).with_range(Limits(0, 10)); }
constexpr ParamSpec ki_create_parameter_25() {
  return Local(kL, "accuracy", Nat(0), k70, 83).with_range(Limits(0, 10));
}
constexpr ParamSpec ki_create_parameter_26() {
  // The current "minimum area": a dimension with no upper limit. The older definition of the same
  // name, number 32, is a per-cent value from 0 to 100.
  return Local(kScaled, "minimum area", Float(0.01), k75, 84).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_27() {
  return Local(kScaled, "maximum element area", Float(3.18), k75, 85).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_28() {
  return Local(kScaled, "minimum patch area", Float(0), k75, 86).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_29() {
  return Local(kScaled, "maximum area", Float(3.18), k75, 87).with_range(kLower);
}
constexpr ParamSpec ki_create_parameter_30() {
  return Local(kL, "set criteria", Bits(0), k70, 93).with_enum({kSet70, {}});
}
constexpr ParamSpec ki_create_parameter_31() {
  return Local(kL, "set criteria", Bits(0), k75, 88).with_enum({kSet75, {}});
}
constexpr ParamSpec ki_create_parameter_32() {
  // Numbers 32 to 34 are the per-cent areas of k70. They stay in the table because the adaptor
  // reads them to work out the edge sizes.
  return Local(kL, "minimum area", Float(0.01), k70, 89).with_range(kPercent);
}
constexpr ParamSpec ki_create_parameter_33() {
  return Local(kL, "maximum area", Float(3.18), k70, 90).with_range(kPercent);
}
constexpr ParamSpec ki_create_parameter_34() {
  return Local(kL, "maximum element area", Float(3.18), k70, 91).with_range(kPercent);
}
constexpr ParamSpec ki_create_parameter_35() {
  return Local(kL, "set criteria", Bits(0), k71, 92).with_enum({kSet71, {}});
}

// The order is part of the data: the number in a creator's name is its zero-based place here
// (ki_create_parameter_7 stands at index 7), and the history lists below use the same places.
// Inserting an entry in the middle would shift both.
constexpr ParamSpec kRefinementParams[] = {
    Local(kL, "absolute size settings", Bool(false), k75, 58),
    ki_create_parameter_1(),
    ki_create_parameter_2(),
    ki_create_parameter_3(),
    ki_create_parameter_4(),
    Local(kL, "receive radiosity", Bool(true), k70, 63),
    Local(kL, "bounce radiosity", Bool(true), k70, 64),
    ki_create_parameter_7(),
    Local(kL, "direct occluder", Bool(true), k75, 66),
    Local(kL, "indirect occluder", Bool(true), k75, 67),
    Local(kL, "adaptive meshing", Bool(true), k70, 68),
    Local(kL, "keep edges", Bool(false), k70, 69),
    ki_create_parameter_12(),
    Local(kL, "remove area direct", Bool(false), k71, 71),
    Local(kL, "double sided", Bool(false), k70, 72),
    ki_create_parameter_15(),
    ki_create_parameter_16(),
    ki_create_parameter_17(),
    ki_create_parameter_18(),
    ki_create_parameter_19(),
    ki_create_parameter_20(),
    ki_create_parameter_21(),
    ki_create_parameter_22(),
    ki_create_parameter_23(),
    ki_create_parameter_24(),
    ki_create_parameter_25(),
    ki_create_parameter_26(),
    ki_create_parameter_27(),
    ki_create_parameter_28(),
    ki_create_parameter_29(),
    ki_create_parameter_30(),
    ki_create_parameter_31(),
    ki_create_parameter_32(),
    ki_create_parameter_33(),
    ki_create_parameter_34(),
    ki_create_parameter_35(),
};
// Some names occur more than once in the table. A second argument picks the occurrence, so
// ("maximum area", 1) means the older definition at 33, while the plain name means the one at 29.
constexpr ParamIndices kRArg{kRefinementParams};

// Oldest first.
constexpr KtNat32 kSetHistory[] = {30, 35, 31, 22}, kMinAreaHistory[] = {32, 26};
constexpr KtNat32 kMaxEltAreaHistory[] = {34, 27}, kMaxAreaHistory[] = {33, 29};
// Each chain ends at the definition the plain name stands for: 22, 26, 27 and 29. A new definition
// of one of these names has to be added at the end of its chain and placed before the older ones
// in the table.
constexpr HistorySpec kHistories[] = {{kSetHistory}, {kMinAreaHistory}, {kMaxEltAreaHistory}, {kMaxAreaHistory}};

// The grouping matters for the last bit: s is multiplied by the constant first and then by s
// again, rounding in single precision at each step. For example, 2.71 gives about 3.18.
KtFloat area_of(KtFloat s) noexcept { return s * (s * kSqrt3By4); }

// Runs in a fixed order: cap the relative values, make areas from sizes, then put the areas in
// order. Ordering before the sizes were turned into areas would sort values that are about to be
// replaced.
KtStatus refinement_uniforms(KtShaderData *d) noexcept {
  // Returns a reference, so f(x) can stand on the left of an assignment and write the argument
  // cell.
  auto f = [d](KtNat32 a) -> KtFloat & { return ArgCell(*d, a).value.f32; };
  // Without absolute sizes the values are held to at most 100, so 250 becomes 100. This comes
  // before the areas are made, so they are computed from the capped sizes.
  if (!ArgBool(*d, kRArg("absolute size settings")))
    for (KtNat32 a : {kRArg("minimum patch size"), kRArg("maximum patch size"), kRArg("minimum element size"),
                      kRArg("maximum element size"), kRArg("maximum element area"), kRArg("minimum area"),
                      kRArg("minimum patch area"), kRArg("maximum area")})
      f(a) = std::min(f(a), 100.0f);
  // The bits tell which criteria are in force. Those used here are 0x8 for minimum area, 0x10 for
  // maximum area, 0x2000 for maximum element area, 0x200000 for minimum patch area, and 0x100 with
  // 0x200 for the sample counts.
  const KtNat32 set = ArgNat(*d, kRArg("set criteria"));
  // A size of 0 means that no size was given, and the area entered directly is kept. The next two
  // rules work alike.
  if ((set & 0x8) && f(kRArg("minimum element size")) > 0)
    f(kRArg("minimum area")) = area_of(f(kRArg("minimum element size")));
  if ((set & 0x2000) && f(kRArg("maximum element size")) > 0)
    f(kRArg("maximum element area")) = area_of(f(kRArg("maximum element size")));
  if ((set & 0x10) && f(kRArg("maximum patch size")) > 0)
    f(kRArg("maximum area")) = area_of(f(kRArg("maximum patch size")));
  // There is no test for a positive size here: a minimum patch size of 0 gives an area of 0, which
  // replaces the stored one.
  if (set & 0x200000) f(kRArg("minimum patch area")) = area_of(f(kRArg("minimum patch size")));
  KtNat32 &min_s = ArgCell(*d, kRArg("minimum samples")).value.n32,
          &max_s = ArgCell(*d, kRArg("maximum samples")).value.n32;
  // Compared only when both criteria are set. The minimum wins: 8 and 4 become 8 and 8.
  if ((set & 0x100) && (set & 0x200) && min_s > max_s) max_s = min_s;
  // Only criteria that are set take part in the ordering; an area whose bit is clear keeps its
  // value, even when it lies out of order.
  const bool A = set & 0x8, E = set & 0x2000, M = set & 0x10;
  // These are references to the cells, so the sort and the swaps below write straight into the
  // arguments.
  KtFloat &a = f(kRArg("minimum area")), &e = f(kRArg("maximum element area")), &m = f(kRArg("maximum area"));
  // Values change places and none is lost: minimum 5, element maximum 3 and maximum 4 become 3, 4
  // and 5.
  if (A && E && M) {
    KtFloat v[3] = {a, e, m};
    std::sort(v, v + 3);
    a = v[0], e = v[1], m = v[2];
  } else if (A && E) {
    if (a > e) std::swap(a, e);
  } else if (A && M) {
    if (a > m) std::swap(a, m);
  } else if (E && M) {
    if (e > m) std::swap(e, m);
  }
  // Both bits 1 and 3 must be set. With those and 0x10000 in the criteria, 500 initial elements
  // raise 200 patches to 500; a larger patch count is left alone.
  const KtNat32 bits = ArgNat(*d, kRArg("mesh bits"));
  KtNat32 &patches = ArgCell(*d, kRArg("num patches")).value.n32;
  if ((set & 0x10000) && (bits & 0xA) == 0xA && ArgNat(*d, kRArg("initial elements")) > patches)
    patches = ArgNat(*d, kRArg("initial elements"));
  return KI_STATUS_OK;
}

// Instances saved before the sizes were arguments get them from the
// per-cent areas of their time.
KtStatus ki_adaptor_function_radiosity_refinement_interface_75r(KtShaderData *d) noexcept {
  auto edge = [d](KtNat32 area) {
    // The root is taken in double precision and narrowed once at the end.
    return static_cast<KtFloat>(std::sqrt(static_cast<double>(ArgFloat(*d, area)) * KV_RP_EDGE_FACTOR));
  };
  // The index 1 selects the older per-cent definition as the source. "minimum patch size" is not
  // filled in, since the table has no per-cent area of k70 to derive it from.
  ArgCell(*d, kRArg("maximum patch size")).value.f32 = edge(kRArg("maximum area", 1));
  ArgCell(*d, kRArg("minimum element size")).value.f32 = edge(kRArg("minimum area", 1));
  ArgCell(*d, kRArg("maximum element size")).value.f32 = edge(kRArg("maximum element area", 1));
  return KI_STATUS_OK;
}
// Tied to k75, the version carried by the size parameters that the adaptor fills.
constexpr AdaptorSpec kAdaptors[] = {{ki_adaptor_function_radiosity_refinement_interface_75r, k75}};

constexpr KtNat32 kRefinementFeatures[] = {116};
constexpr ShaderSpec kRefinementSpec = {
    .user_name = "radiosity refinement",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kIdentity,
    .params = kRefinementParams,
    .histories = kHistories,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = NothingToShade, .uniforms = refinement_uniforms},
    .adaptors = kAdaptors,
    .features = kRefinementFeatures,
};

}  // namespace

// Makes ki_shader_function_radiosity_control_interface (shades nothing) and
// ki_uniforms_function_radiosity_control_interface (control_uniforms).
KV_SHADER_ENTRIES(radiosity_control_interface, kControlSpec)
// Makes ki_shader_function_radiosity_refinement_interface (shades nothing) and
// ki_uniforms_function_radiosity_refinement_interface (refinement_uniforms).
KV_SHADER_ENTRIES(radiosity_refinement_interface, kRefinementSpec)

KtStatus kvs_radiosity_refinement_interf() noexcept { return RegisterShader(KV_SHADER(radiosity_refinement_interface)); }
KtStatus kvs_radiosity_control_interface() noexcept { return RegisterShader(KV_SHADER(radiosity_control_interface)); }
