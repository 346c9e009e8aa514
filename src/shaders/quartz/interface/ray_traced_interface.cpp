/*
** "ray traced": the render style that runs the ray-trace core's preview
** tracer, the full ray tracer or the feature-following render, chosen by
** its uniforms from its two anti-aliasing options and whether the full
** ray tracer is initialised (the choice stands until an argument changes).
** Its prerender sets the analytic anti-aliasing controls, the shading
** method, the full tracer's edge controls (only while that module runs),
** oversampling, threads, geometry contraction, the inside test, the four
** contributions and depth limits, the octree limits and the blurred-shader
** quality; its postrender restores every one of them.
**
** Registration: main thread, start-up. Entries on the thread that executes
** the style (render_style.h).
*/
#include "ki/full_tracer_ids.h"
#include "ki/geometry_ids.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/parameter.h"
#include "ki/postprocess_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "shaders/quartz/interface/render_style.h"
#include "shaders/quartz/interface/render_style_params.h"

namespace {

using namespace kv_qz_style;

// Picks a tracer when the arguments change and sets the controls around each render. The uniforms
// entry stores the pick in kExecute, the slot the shade entry is bound to, so prerender takes no
// part in that choice. The kPrerender rows turn arguments into a wanted value or a skip for one
// control each, with hooks where a row does more than that. Most controls come from the shared
// TracerControls, and the few declared here add their own slots and bits. kPostrender is joined
// from shared and local rows and has to cover what the prerender rows write.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr LimitSpec kAtLeast0 = Limits(0, kUnbounded, true, false);
// Narrower than the range it goes with: a depth of 40 is within kAtLeast0 though past this hint's
// 16.
constexpr LimitSpec kDepthHint = Limits(0, 16);

// The four depth arguments are built here so that their default of 6, range and hint stay alike; a
// change here reaches them all.
constexpr ParamSpec Depth(const char *name, KtVersion v, KtNat32 uid) {
  return Local(kLocal, name, Nat(6), v, uid).with_range(kAtLeast0).with_hint(kDepthHint);
}
// The hint covers the low end of the range: 25 is a valid contribution although the hint stops at
// 10.
constexpr ParamSpec Contribution(const char *name, KtVersion v, KtNat32 uid) {
  return Local(kLocal, name, Float(5), v, uid).with_range(Limits(0, 100)).with_hint(Limits(0, 10));
}

// Some rows come from shared helpers, so names such as "oversampling level" and "max octtree
// bytes" are not spelled out here, yet kArg looks them up below. The spelling "octtree" is part of
// the argument names and must match in both places.
constexpr ParamSpec kParams[] = {
    Local(kLocal, "transparency", Bool(true), KI_VERSION_KERO76, 58),
    Local(kLocal, "reflections", Bool(true), KI_VERSION_KERO76, 59),
    Local(kLocal, "anti aliasing", Bool(false), KI_VERSION_KERO76, 60),
    ShaderQuality(KI_VERSION_KERO76, 61),
    Local(kLocal, "feature following anti aliasing", Bool(false), KI_VERSION_KERO77, 62),
    Local(kLocal, "analytic anti aliasing", Bool(false), KI_VERSION_KERO76, 63),
    AnalyticFeatures(KI_VERSION_KERO76, 64),
    WrappedImageQuality(KI_VERSION_KERO76, 65),
    Local(kLocal, "anti alias alpha", Bool(false), KI_VERSION_KERO76, 66),
    Local(kLocal, "pixel threshold", Float(0.1), KI_VERSION_KERO76, 67).with_range(Limits(0, 1)),
    Oversampling(KI_VERSION_KERO76, 68),
    Depth("max ray bounces", KI_VERSION_KERO76, 69),
    Depth("max reflection bounces", KI_VERSION_KERO76, 70),
    Depth("max transmission bounces", KI_VERSION_KERO76, 71),
    Depth("max alpha bounces", KI_VERSION_KERO77, 72),
    Contribution("min ray contribution", KI_VERSION_KERO76, 73),
    Contribution("min reflection ray contribution", KI_VERSION_KERO76, 74),
    Contribution("min transmission ray contribution", KI_VERSION_KERO76, 75),
    Contribution("min alpha ray contribution", KI_VERSION_KERO77, 76),
    Local(kLocal, "multi threading", Bool(false), KI_VERSION_KERO76, 77),
    Local(kLocal, "number of threads", Nat(0), KI_VERSION_KERO76, 78).with_range(kAtLeast0).with_hint(Limits(0, 4)),
    OctreeMebibytes(KI_VERSION_KERO76, 79),
    Local(kLocal, "max octtree depth", Nat(8), KI_VERSION_KERO76, 80).with_range(kAtLeast0),
    Local(kLocal, "min octtree occupancy", Nat(8), KI_VERSION_KERO76, 81).with_range(kAtLeast0),
    InsideSolidTest(KI_VERSION_KERO76, 82),
    Local(kLocal, "contract geometry", Bool(true), KI_VERSION_KERO76, 83),
    Local(kLocal, "blurred shader quality", Float(0), KI_VERSION_KERO79, 84)
        .with_range(Limits(0, 10))
        .with_hint(Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};

enum Slot : KtNat32 {
  // Position ties each slot to its type in kUniforms. These names are also handed to
  // TracerControls through the enum, so renaming or removing one can reach beyond this table.
  kExecute, kMask, kAnalytic, kFeatures, kWrapped, kAlpha, kThreshold, kOversampling, kThreads, kContract, kInside,
  kRayContribution, kReflectContribution, kRefractContribution, kAlphaContribution, kOctreeBytes, kOctreeDepth,
  kOctreeOccupancy, kRayDepth, kReflectDepth, kRefractDepth, kAlphaDepth, kTransparentShadows, kBlur, kSlotCount
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_EXECUTE), Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BITFIELD),
    Internal(KI_TYPE_ENUM),    Internal(KI_TYPE_BOOLEAN),  Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_INT32),   Internal(KI_TYPE_BOOLEAN),  Internal(KI_TYPE_ENUM),    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_FLOAT),
};
// Compares the lengths only; swapping two slots without swapping their types would go unnoticed.
static_assert(std::size(kUniforms) == kSlotCount);

using T = TracerControls<Slot>;
// The four controls declared here use bits 0x100000 to 0x800000, one each. They share the kMask
// word with the bits of TracerControls, so a new control needs a bit that neither set uses.
constexpr Control kAlphaC{KI_CONTROL_FULL_TRACER_ALPHA_EDGES, KI_TYPE_BOOLEAN, kAlpha, 0x100000};
constexpr Control kThresholdC{KI_CONTROL_FULL_TRACER_THRESHOLD, KI_TYPE_FLOAT, kThreshold, 0x200000};
constexpr Control kThreadsC{KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32, kThreads, 0x400000};
constexpr Control kBlurC{KI_CONTROL_SHADING_GLOSSY_QUALITY, KI_TYPE_FLOAT, kBlur, 0x800000};

// Asks the module each time and keeps nothing, so the uniforms and the prerender rows each see the
// state at the moment they run.
bool FullTracer() { return KiModuleIsInitialised(KI_MODULE_FULL_TRACER, 0) == KI_STATUS_OK; }

KtStatus ray_traced_uniforms(KtShaderData &d) noexcept {
  // The answer when the full tracer is not initialised, whatever the two anti-aliasing options
  // say, and also when both are off.
  KtNat32 execute = KI_EXECUTE_RAY_CORE_PREVIEW;
  if (FullTracer()) {
    // Tested first, so feature following wins when both options are on, and it does not need "anti
    // aliasing" to be set.
    if (ArgBool(d, kArg("feature following anti aliasing")))
      execute = KI_EXECUTE_POSTPROCESS_RAY_TRACED;
    else if (ArgBool(d, kArg("anti aliasing")))
      execute = KI_EXECUTE_FULL_TRACER;
  }
  // Stored on every path, so the slot always names a renderer once the uniforms have run.
  SetSlot(d, kExecute, KI_TYPE_EXECUTE, execute);
  return KI_STATUS_OK;
}

// Guards the three analytic rows: with anti-aliasing off they skip, leaving those controls at the
// user's values instead of forcing them off. The value is worked out by the caller either way and
// simply dropped.
Wanted IfAntiAliasing(const KtShaderData &d, double v) { return ArgBool(d, kArg("anti aliasing")) ? Value(v) : Skip(); }
// The full tracer's controls cannot be read without it: skipped, quietly.
Wanted IfFullTracer(double v) { return FullTracer() ? Value(v) : Skip(); }

// Once, after the first transmission limit written while "transparency" is off.
void probe(Bracket &b) noexcept {
  // Both the transmission and the alpha depth rows name this hook, since either can be the first
  // one written. With transparency on it does nothing.
  if (!ArgBool(b.d, kArg("transparency"))) ProbeTransparentShadows(b, T::kShadowsC);
}

// Each row works from the arguments, and the full-tracer rows also ask for the module. The shader
// quality is a hook because it sets the shading method, which goes through a call of its own with
// T::kMethodBit as its restore bit. The transmission and alpha depth rows spell out their compare
// and a null field merely to reach the last one, where probe goes.
const Step kPrerender[] = {
    {T::kAnalyticC, [](const KtShaderData &d) { return IfAntiAliasing(d, ArgBool(d, kArg("analytic anti aliasing"))); }},
    {T::kFeaturesC,
     [](const KtShaderData &d) { return IfAntiAliasing(d, ArgNat(d, kArg("analytic anti aliasing features"))); }},
    {T::kWrappedC, [](const KtShaderData &d) { return IfAntiAliasing(d, ArgNat(d, kArg("wrapped image quality"))); }},
    {.hook = [](Bracket &b) { SetShaderQuality(b, ArgNat(b.d, kArg("shader quality")), T::kMethodBit); }},
    {kAlphaC, [](const KtShaderData &d) { return IfFullTracer(ArgBool(d, kArg("anti alias alpha"))); }},
    {kThresholdC, [](const KtShaderData &d) { return IfFullTracer(ArgFloat(d, kArg("pixel threshold"))); },
     Compare::kNear},
    {T::kOversamplingC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("oversampling level"))); }},
    {kThreadsC,
     [](const KtShaderData &d) {
       // The switch outranks the count: with "multi threading" off, a count of 8 still gives
       // kNoWorkers.
       if (!ArgBool(d, kArg("multi threading"))) return Value(kNoWorkers);
       // Bounded before the test for 0, so the special meaning of 0 is decided on the count that
       // would really be used.
       const KtInt32 t = BoundedThreads(ArgNat(d, kArg("number of threads")));
       // 0 is turned into kOnePerProcessor inside the row, so the compare sees the final value: a
       // control already at kOnePerProcessor matches a count of 0.
       return Value(t == 0 ? kOnePerProcessor : t);
     }},
    {T::kContractC, [](const KtShaderData &d) { return Value(ArgBool(d, kArg("contract geometry"))); }},
    {T::kInsideC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("inside solid test"))); }},
    {T::kRayContributionC, [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min ray contribution"))); },
     Compare::kNear},
    {T::kReflectContributionC,
     [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min reflection ray contribution"))); }, Compare::kNear},
    {T::kRefractContributionC,
     [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min transmission ray contribution"))); },
     Compare::kNear},
    {T::kAlphaContributionC, [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min alpha ray contribution"))); },
     Compare::kNear},
    {T::kOctreeDepthC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("max octtree depth"))); }},
    {T::kOctreeOccupancyC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("min octtree occupancy"))); }},
    {T::kOctreeBytesC, [](const KtShaderData &d) { return Value(OctreeBytes(ArgNat(d, kArg("max octtree bytes")))); }},
    {T::kRayDepthC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("max ray bounces"))); }},
    {T::kReflectDepthC, [](const KtShaderData &d) { return Limit(d, kArg("reflections"), kArg("max reflection bounces"), 0); }},
    {T::kRefractDepthC, [](const KtShaderData &d) { return Limit(d, kArg("transparency"), kArg("max transmission bounces"), 0); },
     Compare::kExact, nullptr, probe},
    {T::kAlphaDepthC, [](const KtShaderData &d) { return Limit(d, kArg("transparency"), kArg("max alpha bounces"), 0); },
     Compare::kExact, nullptr, probe},
    {kBlurC, [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("blurred shader quality"))); }},
};

// Holds the local controls and the two shared ones, oversampling and geometry contraction, that
// are restored at this point in the sequence. The blurred-shader control is local too but sits in
// the last list.
constexpr Restore kOwnRestores[] = {{kAlphaC}, {kThresholdC}, {T::kOversamplingC}, {kThreadsC}, {T::kContractC}};
constexpr Restore kLastRestores[] = {{kBlurC}};
// Joined at compile time into one table. A control added to kPrerender needs its row in one of
// these four lists, or its old value would not come back after the render.
constexpr auto kPostrender = JoinRows(T::kFirstRestores, kOwnRestores, T::kTracerRestores, kLastRestores);

// Being a template argument of both entries below, it is fixed at compile time; kMask names the
// slot that carries the restore bits from prerender to postrender.
constexpr StyleTables kTables{kMask, kPrerender, kPostrender};

constexpr KtNat32 kFeaturesList[] = {117, 261};

// The uniforms entry must have filled kExecute before shade can use it; prerender and postrender
// share one kTables, so they agree on the mask slot.
const ShaderSpec kRayTraced = ShaderRow("ray traced", KI_SHADER_CLASS_INTERFACE, KI_VERSION_KERO76,
                                        {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, {},
                                        {.shade = ShadeEntry<StyleShade<kExecute>>,
                                         .uniforms = DataEntry<ray_traced_uniforms>,
                                         .prerender = DataEntry<StylePrerender<kTables>>,
                                         .postrender = DataEntry<StylePostrender<kTables>>},
                                        {}, kFeaturesList);

}  // namespace

// The token here and the one in KV_SHADER below must stay the same, as it links the entries to the
// registration call.
KV_SHADER_ENTRIES(ray_traced_interface, kRayTraced)
KtStatus kvs_ray_traced_interface() noexcept { return RegisterShader(KV_SHADER(ray_traced_interface)); }
