/*
** "scan line": the render style that runs the A-buffer renderer in its
** preview or full mode, chosen by its uniforms (the full mode only with
** anti-aliasing and the full ray tracer initialised). Its prerender sets
** the analytic anti-aliasing controls, the shading method, oversampling,
** geometry contraction, the sample method, the inside test, the four
** contributions and depth limits, the octree limits and the blurred-shader
** quality, and with "filtering" installs its own filters for the chosen
** material components; its postrender restores all of it.
**
** It holds four "generic filter" instances from load to unload. The
** filter module stands beside this library, so its installation functions
** are reached by their call-back ids.
**
** Registration: main thread, start-up. Entries on the thread that executes
** the style (render_style.h); load and unload where the instance is made
** and destroyed.
*/
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/handles.h"
#include "ki/filter_ids.h"
#include "ki/geometry_ids.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/ray_core_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "shaders/quartz/interface/render_style.h"
#include "shaders/quartz/interface/render_style_params.h"

namespace {

using namespace kv_qz_style;

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
// Closed at 0 and open above: the two flags say which of the limits holds.
constexpr LimitSpec kAtLeast0 = Limits(0, kUnbounded, true, false);

// A single mask of four bits, named from the lowest up: 0x1 is Displacement, 0x2 Colour, 0x4
// Reflectance and 0x8 Transparency. The arg_bit values in kComponents have to agree with this
// order.
constexpr KtNat32 kComponentMask[] = {0xF};
constexpr const char *kComponentNames[] = {"Displacement", "Colour", "Reflectance", "Transparency"};
constexpr KtNat32 kPulses[] = {0, 1};
constexpr const char *kPulseNames[] = {"Lattice", "Adaptive"};
// These start at 1 and the reconstructors below at 16, so the stored number is not an index into
// the names. The filter receives the number itself.
constexpr KtNat32 kMaps[] = {1, 2, 3};
constexpr const char *kMapNames[] = {"Screen", "World", "Texture"};
constexpr KtNat32 kReconstructors[] = {16, 17, 18};
constexpr const char *kReconstructorNames[] = {"Box", "Triangle", "Gaussian"};
constexpr KtNat32 kSampleMethods[] = {0, 1, 2};
constexpr const char *kSampleMethodNames[] = {"Edge", "Interior", "Shader"};

// The shared form of the four depth limits: default 6, no upper limit, with 0 to 16 only as the
// hint.
constexpr ParamSpec Depth(const char *name, KtVersion v, KtNat32 uid) {
  return Local(kLocal, name, Nat(6), v, uid).with_range(kAtLeast0).with_hint(Limits(0, 16));
}
// In percent: the default 5 reaches the control as 0.05. The steps that use these arguments rely
// on Control::percent for the conversion.
constexpr ParamSpec Contribution(const char *name, KtVersion v, KtNat32 uid) {
  return Local(kLocal, name, Float(5), v, uid).with_range(Limits(0, 100)).with_hint(Limits(0, 10));
}

// Code below finds a parameter by its name through kArg, so a renamed entry needs the same change
// at each kArg call. The numbers at the ends of the rows run from 58 to 89, one for each
// parameter.
constexpr ParamSpec kParams[] = {
    Local(kLocal, "transparency", Bool(true), KI_VERSION_KERO76, 58),
    Local(kLocal, "reflections", Bool(true), KI_VERSION_KERO76, 59),
    Local(kLocal, "anti aliasing", Bool(false), KI_VERSION_KERO76, 60),
    ShaderQuality(KI_VERSION_KERO76, 61),
    Local(kLocal, "analytic anti aliasing", Bool(false), KI_VERSION_KERO76, 62),
    AnalyticFeatures(KI_VERSION_KERO76, 63),
    WrappedImageQuality(KI_VERSION_KERO76, 64),
    Local(kLocal, "filtering", Bool(false), KI_VERSION_KERO76, 65),
    Local(kLocal, "filter material components", {KI_TYPE_BITFIELD, {0xF, 0, 0}, nullptr}, KI_VERSION_KERO76, 66)
        .with_enum({kComponentMask, {}})
        .with_bit_names(kComponentNames),
    Local(kLocal, "filter pulse generator", Enum(0), KI_VERSION_KERO76, 67).with_enum({kPulses, kPulseNames}),
    Local(kLocal, "filter map", Enum(1), KI_VERSION_KERO76, 68).with_enum({kMaps, kMapNames}),
    Local(kLocal, "filter reconstructor", Enum(16), KI_VERSION_KERO76, 69)
        .with_enum({kReconstructors, kReconstructorNames}),
    Local(kLocal, "filter width", Int(2), KI_VERSION_KERO76, 70).with_range(kAtLeast0).with_hint(Limits(2, 5)),
    Local(kLocal, "filter height", Int(2), KI_VERSION_KERO76, 71).with_range(kAtLeast0).with_hint(Limits(2, 5)),
    Local(kLocal, "filter adaptive level", Int(2), KI_VERSION_KERO76, 72)
        .with_range(Limits(1, kUnbounded, true, false))
        .with_hint(Limits(2, 6)),
    Local(kLocal, "filter adaptive threshold", Float(0.1), KI_VERSION_KERO76, 73)
        .with_range(kAtLeast0)
        .with_hint(Limits(0, 1)),
    Oversampling(KI_VERSION_KERO76, 74),
    Depth("max render depth", KI_VERSION_KERO76, 75),
    Depth("max reflection render depth", KI_VERSION_KERO76, 76),
    Depth("max transmission render depth", KI_VERSION_KERO76, 77),
    Depth("max alpha render depth", KI_VERSION_KERO77, 78),
    Contribution("min render contribution", KI_VERSION_KERO76, 79),
    Contribution("min reflection render contribution", KI_VERSION_KERO76, 80),
    Contribution("min transmission render contribution", KI_VERSION_KERO76, 81),
    Contribution("min alpha render contribution", KI_VERSION_KERO77, 82),
    OctreeMebibytes(KI_VERSION_KERO76, 83),
    Local(kLocal, "max octtree depth", Nat(8), KI_VERSION_KERO76, 84).with_range(kAtLeast0),
    Local(kLocal, "min octtree occupancy", Nat(8), KI_VERSION_KERO76, 85).with_range(kAtLeast0),
    InsideSolidTest(KI_VERSION_KERO76, 86),
    Local(kLocal, "contract geometry", Bool(true), KI_VERSION_KERO76, 87),
    Local(kLocal, "sample method", Enum(2), KI_VERSION_KERO76, 88).with_enum({kSampleMethods, kSampleMethodNames}),
    Local(kLocal, "blurred shader quality", Float(0), KI_VERSION_KERO79, 89)
        .with_range(Limits(0, 10))
        .with_hint(Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};

// The order is shared with kUniforms, which gives each slot its type by position. The kSaved slots
// hold the filters found at prerender, the kOwn slots the instances made at load; kExecute is the
// choice that the shading entry runs.
enum Slot : KtNat32 {
  kExecute, kMask, kAnalytic, kFeatures, kWrapped, kOversampling, kContract, kSampleMethod, kInside,
  kRayContribution, kReflectContribution, kRefractContribution, kAlphaContribution, kOctreeBytes, kOctreeDepth,
  kOctreeOccupancy, kRayDepth, kReflectDepth, kRefractDepth, kAlphaDepth, kTransparentShadows, kSavedColour,
  kSavedReflectance, kSavedDisplacement, kSavedTransparency, kBlur, kFiltersMade, kOwnColour, kOwnReflectance,
  kOwnDisplacement, kOwnTransparency, kSlotCount
};
// One row per Slot enumerator, in the same order. A slot inserted in the enumeration needs its
// type at the same place here, or all later slots get the type of a neighbour.
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_EXECUTE), Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BITFIELD),
    Internal(KI_TYPE_ENUM),    Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_ENUM),
    Internal(KI_TYPE_ENUM),    Internal(KI_TYPE_FLOAT),    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_SHADER),  Internal(KI_TYPE_SHADER),  Internal(KI_TYPE_SHADER),
    Internal(KI_TYPE_SHADER),  Internal(KI_TYPE_FLOAT),    Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_SHADER),
    Internal(KI_TYPE_SHADER),  Internal(KI_TYPE_SHADER),   Internal(KI_TYPE_SHADER),
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kUniforms) == kSlotCount);

using T = TracerControls<Slot>;
// The style's own bits lie above the shared ones, which end at 0x40000. Filters take 0x200000 to
// 0x1000000, between this one and the blur's.
constexpr Control kSampleMethodC{KI_CONTROL_SHADING_SCAN_SAMPLE_METHOD, KI_TYPE_ENUM, kSampleMethod, 0x100000};
constexpr Control kBlurC{KI_CONTROL_SHADING_GLOSSY_QUALITY, KI_TYPE_FLOAT, kBlur, 0x2000000};

// A material component's filter: the component's bit in "filter material
// components", its class, the saved and own slots and the restore bit.
struct Component {
  // arg_bit is tested against the user's argument, while bit goes into the restore mask; the two
  // number the components differently. Colour, for example, is 0x2 in the argument and 0x200000 in
  // the mask.
  KtNat32 arg_bit, class_id, saved, own, bit;
};
// In the order they are installed and restored.
constexpr Component kComponents[] = {
    {0x2, KI_SHADER_CLASS_COLOUR, kSavedColour, kOwnColour, 0x200000},
    {0x4, KI_SHADER_CLASS_REFLECTANCE, kSavedReflectance, kOwnReflectance, 0x400000},
    {0x1, KI_SHADER_CLASS_DISPLACEMENT, kSavedDisplacement, kOwnDisplacement, 0x800000},
    {0x8, KI_SHADER_CLASS_TRANSPARENCY, kSavedTransparency, kOwnTransparency, 0x1000000},
};

// The filter module's installation functions, as its call-backs answer them.
using FilterGet = KtShader (*)(KtNat32 class_id) noexcept;
using FilterSet = KtStatus (*)(KtNat32 class_id, KtShader filter) noexcept;

// Reads any shader slot, the saved ones as well as the style's own, and passes no ownership to the
// caller.
KtShader Own(const KtShaderData &d, KtNat32 slot) { return static_cast<KtShader>(d.uniforms[slot].value.ptr); }
// SetSlot carries only a 32-bit word, so pointers need this variant. The cell is cleared first so
// that nothing of its former value stays behind.
void SetShaderSlot(KtShaderData &d, KtNat32 slot, KtShader shader) {
  d.uniforms[slot] = KtData{};
  d.uniforms[slot].type = KI_TYPE_SHADER;
  d.uniforms[slot].value.ptr = shader;
}

KtStatus scan_line_load(KtShaderData &d) noexcept {
  // Cleared before anything is created, and set again only after the loop has tried all four.
  SetSlot(d, kFiltersMade, KI_TYPE_BOOLEAN, 0);
  bool all = true;
  // The loop goes on after a failed creation and stores the null, so each own slot has a defined
  // value for unload to test.
  for (KtNat32 slot : {kOwnColour, kOwnReflectance, kOwnDisplacement, kOwnTransparency}) {
    KtShader filter = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
    SetShaderSlot(d, slot, filter);
    all = all && filter;
  }
  // True only if all four exist. One failure turns filtering off as a whole, since install_filters
  // sets arguments on all four instances; load still returns KI_STATUS_OK and the style renders
  // without its filters.
  SetSlot(d, kFiltersMade, KI_TYPE_BOOLEAN, all);
  return KI_STATUS_OK;
}

KtStatus scan_line_unload(KtShaderData &d) noexcept {
  for (KtNat32 slot : {kOwnColour, kOwnReflectance, kOwnTransparency, kOwnDisplacement})
    if (KtShader filter = Own(d, slot)) {
      // Null slots are passed over, so a load that made only some of the filters is undone
      // correctly too.
      KiShaderDestroy(filter);
      // Emptied at once, so that a second unload finds nothing to destroy and no slot keeps a
      // dangling pointer.
      SetShaderSlot(d, slot, nullptr);
    }
  SetSlot(d, kFiltersMade, KI_TYPE_BOOLEAN, 0);
  return KI_STATUS_OK;
}

KtStatus scan_line_uniforms(KtShaderData &d) noexcept {
  // The preview is what remains when neither condition below holds.
  KtNat32 execute = KI_EXECUTE_ADVANCED_PREVIEW;
  // Full needs both the initialised tracer and anti-aliasing. If either is missing, transparency
  // decides: with anti-aliasing on, no tracer and transparency on, the choice is INTERMEDIATE;
  // with transparency off as well it is PREVIEW.
  if (KiModuleIsInitialised(KI_MODULE_FULL_TRACER, 0) == KI_STATUS_OK && ArgBool(d, kArg("anti aliasing")))
    execute = KI_EXECUTE_ADVANCED_FULL;
  else if (ArgBool(d, kArg("transparency")))
    execute = KI_EXECUTE_ADVANCED_INTERMEDIATE;
  // StyleShade reads this slot and executes what it finds, so this entry has to run before the
  // shading and again when the arguments change.
  SetSlot(d, kExecute, KI_TYPE_EXECUTE, execute);
  return KI_STATUS_OK;
}

// Own filters on the chosen components, then the filter arguments on all four.
void install_filters(Bracket &b) noexcept {
  KtShaderData &d = b.d;
  // The flag guards the argument loop at the end, which uses all four own filters without testing
  // for null.
  if (!ArgBool(d, kArg("filtering")) || !d.uniforms[kFiltersMade].value.boolean) return;
  const auto get = KvCallBackAs<FilterGet>(KI_CALL_BACK_FILTER_GET);
  const auto set = KvCallBackAs<FilterSet>(KI_CALL_BACK_FILTER_SET);
  if (!get || !set) return;  // no filter module: nothing to filter with
  // With 0x6, for example, only colour and reflectance are replaced, and 0x200000 and 0x400000 are
  // marked.
  const KtNat32 m = ArgNat(d, kArg("filter material components"));
  for (const Component &c : kComponents) {
    // A component that was not chosen keeps its current filter, and its saved slot is neither
    // written nor restored.
    if (!(m & c.arg_bit)) continue;
    // The current filter must be read before the own one is set; in the other order the style
    // would save its own filter and postrender would leave it installed.
    SetShaderSlot(d, c.saved, get(c.class_id));
    set(c.class_id, Own(d, c.own));
    // Marked whatever status the set call returned, as for the controls: the saved filter goes
    // back either way.
    b.mark(c.bit);
  }
  // Pairs an argument name of "generic filter" with the type to send and the position of this
  // style's argument that supplies the value.
  struct FilterArg {
    const char *name;
    KtNat32 type, arg;
  };
  const FilterArg args[] = {
      {"pulse generator", KI_TYPE_ENUM, kArg("filter pulse generator")},
      {"map", KI_TYPE_ENUM, kArg("filter map")},
      {"reconstruction filter", KI_TYPE_ENUM, kArg("filter reconstructor")},
      {"width", KI_TYPE_INT32, kArg("filter width")},
      {"height", KI_TYPE_INT32, kArg("filter height")},
      {"adaptive level", KI_TYPE_INT32, kArg("filter adaptive level")},
      {"adaptive threshold", KI_TYPE_FLOAT, kArg("filter adaptive threshold")},
  };
  // Components left out above get the arguments too. This sets up the style's own instances only
  // and does not touch the filters that stay installed for those components.
  for (KtNat32 slot : {kOwnColour, kOwnReflectance, kOwnDisplacement, kOwnTransparency})
    for (const FilterArg &a : args) {
      KtData cell = d.args[a.arg];
      // The copy is tagged with the row's type, so the call does not depend on what tag the
      // argument cell carries; d.args itself stays unchanged.
      cell.type = a.type;
      KiShaderSetArg(Own(d, slot), a.name, &cell);  // not looked at
    }
}

// A HookFn is a plain function pointer with no room for data, so the component's index is a
// template argument and each row gets its own function.
template <KtNat32 Index>
void restore_filter(Bracket &b) noexcept {
  const Component &c = kComponents[Index];
  // Hands back whatever was saved, a null included. The call-back is asked for again rather than
  // kept from prerender; if it no longer answers, nothing is restored.
  if (const auto set = KvCallBackAs<FilterSet>(KI_CALL_BACK_FILTER_SET)) set(c.class_id, Own(b.d, c.saved));
}

// Hangs on both the refraction and the alpha depth steps. With transparency off both want Always,
// so each write that succeeds leads here; the second call is stopped by b.probed. If the first
// depth write is refused, the second step still gives the probe its chance.
void probe(Bracket &b) noexcept {
  if (!ArgBool(b.d, kArg("transparency"))) ProbeTransparentShadows(b, T::kShadowsC);
}

// Walked from top to bottom. Contributions compare with kNear because scaling the control's
// fraction by 100 in float can round away from the argument; the other steps compare exactly. The
// filters come last and need no control, so they are a hook. kTables keeps a span over this array,
// which therefore needs static storage.
const Step kPrerender[] = {
    {T::kAnalyticC, [](const KtShaderData &d) { return Value(ArgBool(d, kArg("analytic anti aliasing"))); }},
    {.hook = [](Bracket &b) { SetShaderQuality(b, ArgNat(b.d, kArg("shader quality")), T::kMethodBit); }},
    {T::kFeaturesC,
     [](const KtShaderData &d) {
       // Without anti-aliasing the step is skipped before its control is read: nothing is saved,
       // written or marked, and the engine's current features stay in force.
       return ArgBool(d, kArg("anti aliasing")) ? Value(ArgNat(d, kArg("analytic anti aliasing features"))) : Skip();
     }},
    {T::kWrappedC,
     [](const KtShaderData &d) {
       // Tied to anti-aliasing in the same way; with it off, the engine's own quality applies
       // whatever this argument says.
       return ArgBool(d, kArg("anti aliasing")) ? Value(ArgNat(d, kArg("wrapped image quality"))) : Skip();
     }},
    {T::kOversamplingC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("oversampling level"))); }},
    {T::kContractC, [](const KtShaderData &d) { return Value(ArgBool(d, kArg("contract geometry"))); }},
    {kSampleMethodC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("sample method"))); }},
    {T::kInsideC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("inside solid test"))); }},
    {T::kRayContributionC, [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min render contribution"))); },
     Compare::kNear},
    {T::kReflectContributionC,
     [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min reflection render contribution"))); },
     Compare::kNear},
    {T::kRefractContributionC,
     [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min transmission render contribution"))); },
     Compare::kNear},
    {T::kAlphaContributionC,
     [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min alpha render contribution"))); }, Compare::kNear},
    {T::kOctreeDepthC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("max octtree depth"))); }},
    {T::kOctreeOccupancyC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("min octtree occupancy"))); }},
    {T::kOctreeBytesC, [](const KtShaderData &d) { return Value(OctreeBytes(ArgNat(d, kArg("max octtree bytes")))); }},
    {T::kRayDepthC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("max render depth"))); }},
    {T::kReflectDepthC,
     [](const KtShaderData &d) { return Limit(d, kArg("reflections"), kArg("max reflection render depth"), 1); }},
    {T::kRefractDepthC,
     [](const KtShaderData &d) { return Limit(d, kArg("transparency"), kArg("max transmission render depth"), 1); },
     Compare::kExact, nullptr, probe},
    {T::kAlphaDepthC,
     [](const KtShaderData &d) { return Limit(d, kArg("transparency"), kArg("max alpha render depth"), 1); },
     Compare::kExact, nullptr, probe},
    {kBlurC, [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("blurred shader quality"))); }},
    {.hook = install_filters},
};

// Restores that belong to this style alone, placed between the two shared runs.
constexpr Restore kOwnRestores[] = {{T::kOversamplingC}, {T::kContractC}, {kSampleMethodC}};
// The filter rows repeat the bits that install_filters marks, in the order of kComponents. A hook
// row is tested by this bit and not by its empty control.
constexpr Restore kLastRestores[] = {
    {{}, restore_filter<0>, nullptr, kComponents[0].bit},
    {{}, restore_filter<1>, nullptr, kComponents[1].bit},
    {{}, restore_filter<2>, nullptr, kComponents[2].bit},
    {{}, restore_filter<3>, nullptr, kComponents[3].bit},
    {kBlurC},
};
// Gives 4 + 3 + 13 + 5 = 25 rows. Each bit that a prerender step or hook can mark needs a row
// here, or its change would outlast the render.
constexpr auto kPostrender = JoinRows(T::kFirstRestores, kOwnRestores, T::kTracerRestores, kLastRestores);

// Used as a template argument by reference in the entries below, so it must be an object with
// static storage. kMask names the slot that collects the restore bits.
constexpr StyleTables kTables{kMask, kPrerender, kPostrender};

constexpr KtNat32 kFeaturesList[] = {117, 261};

// Ties the pieces together: load makes the filters, uniforms chooses the renderer, prerender and
// postrender bracket the shading, and unload destroys the filters. The two walks and the shading
// are the shared templates, given this style's tables and its kExecute slot.
const ShaderSpec kScanLine = ShaderRow("scan line", KI_SHADER_CLASS_INTERFACE, KI_VERSION_KERO76,
                                       {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, {},
                                       {.shade = ShadeEntry<StyleShade<kExecute>>,
                                        .uniforms = DataEntry<scan_line_uniforms>,
                                        .prerender = DataEntry<StylePrerender<kTables>>,
                                        .postrender = DataEntry<StylePostrender<kTables>>,
                                        .load = DataEntry<scan_line_load>,
                                        .unload = DataEntry<scan_line_unload>},
                                       {}, kFeaturesList);

}  // namespace

KV_SHADER_ENTRIES(scan_line_interface, kScanLine)
KtStatus kvs_scan_line_interface() noexcept { return RegisterShader(KV_SHADER(scan_line_interface)); }
