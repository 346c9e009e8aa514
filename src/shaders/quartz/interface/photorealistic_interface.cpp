/*
** "photorealistic": the render style that runs the A-buffer renderer or a
** ray tracer, chosen at each prerender from its anti-aliasing options, its
** thread count and the modules its uniforms found initialised; it sets the
** ray limits, contributions, oversampling, threads, geometry contraction,
** transparent shadows, blurred-shader quality, analytic features and the
** shading method for that render and puts the controls back after it
** (the shading method stays until the next style sets it).
**
** The transparency-ray contribution (0xC001A) is written with the
** refraction one; it is saved in a slot of its own (the last), so the
** user's value comes back after the render rather than the refraction's.
**
** Registration: main thread, start-up. Entries on the thread that executes
** the style (render_style.h).
*/
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry_ids.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/parameter.h"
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

namespace {

using namespace kv_qz_style;

// Turns the style's arguments into control settings for one render. The uniforms entry records
// which modules are initialised; at prerender choose_renderer passes those slots to Choose and
// stores the picked renderer in kExecute, which the depth steps consult through X and the shade
// entry is bound to. The other kPrerender steps pair a control with the value wanted from the
// arguments, the old value going to a working slot and a restore bit marking a change. The
// kPostrender rows name the controls to put back, so a control added to one table needs a slot, a
// bit and a row in the other.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kTextureQualities[] = {0, 1};
constexpr LimitSpec kAtLeast0 = Limits(0, kUnbounded, true, false);
constexpr LimitSpec kPercent = Limits(0, 100);

// Rows are looked up by name through kArg, so a string changed here must change in the kArg calls
// too. The refraction contribution starts at 0.05 while the other two start at 5, on the same 0 to
// 100 range.
constexpr ParamSpec kParams[] = {
    Local(kLocal, "transparency", Bool(true), KI_VERSION_KERO70, 58),
    Local(kLocal, "reflections", Bool(true), KI_VERSION_KERO70, 59),
    Local(kLocal, "anti aliasing", Bool(false), KI_VERSION_KERO70, 60),
    Local(kLocal, "max ray bounces", Nat(6), KI_VERSION_KERO70, 61).with_range(kAtLeast0),
    Local(kLocal, "min ray contribution", Float(5), KI_VERSION_KERO70, 62).with_range(kPercent),
    Local(kLocal, "anti alias edges", Bool(false), KI_VERSION_KERO70, 63),
    Local(kLocal, "texture quality", Enum(0), KI_VERSION_KERO70, 64).with_enum({kTextureQualities, {}}),
    Local(kLocal, "anti alias reflections", Bool(false), KI_VERSION_KERO70, 65),
    Local(kLocal, "anti alias shadows", Bool(false), KI_VERSION_KERO70, 66),
    Local(kLocal, "override global bounces", Bool(false), KI_VERSION_KERO70, 67),
    Local(kLocal, "max reflections", Nat(3), KI_VERSION_KERO70, 68).with_range(kAtLeast0),
    Local(kLocal, "max refractions", Nat(3), KI_VERSION_KERO70, 69).with_range(kAtLeast0),
    Local(kLocal, "oversampling level", Nat(1), KI_VERSION_KERO70, 70).with_range(Limits(1, 16)),
    Local(kLocal, "override global contribution", Bool(false), KI_VERSION_KERO70, 71),
    Local(kLocal, "min reflection ray contribution", Float(5), KI_VERSION_KERO70, 72).with_range(kPercent),
    Local(kLocal, "min refraction ray contribution", Float(0.05), KI_VERSION_KERO70, 73).with_range(kPercent),
    Local(kLocal, "number of threads", Nat(0), KI_VERSION_KERO70, 74).with_range(kAtLeast0),
    Local(kLocal, "contract geometry", Bool(true), KI_VERSION_KERO70, 75),
    Local(kLocal, "blurred shader quality", Float(0), KI_VERSION_KERO79, 76)
        .with_range(Limits(0, 10))
        .with_hint(Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};

// The working slots; the last holds the transparency-ray contribution.
enum Slot : KtNat32 {
  // The order is shared with kUniforms below, which gives each slot its type by position.
  // Inserting a slot in the middle means inserting its type at the same place.
  kMask, kContract, kThreads, kRayContribution, kReflectContribution, kRefractContribution, kRayDepth,
  kTransparencyDepth, kRefractDepth, kReflectDepth, kFeatures, kOversampling, kTransparentShadows, kBlur,
  kFullTracer, kMultiThread, kFullTracerToo, kExecute, kTransparencyContribution, kSlotCount
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_INT32),  Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_NAT32),  Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),  Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN),
    Internal(KI_TYPE_BOOLEAN),  Internal(KI_TYPE_EXECUTE), Internal(KI_TYPE_FLOAT),
};
// Catches a missing or extra row, but not two rows in the wrong order: a float slot typed as a
// number would still pass.
static_assert(std::size(kUniforms) == kSlotCount);

// The controls, with their saved slots and restore bits.
constexpr Control kContractC{KI_CONTROL_CONTRACT_GEOMETRY, KI_TYPE_BOOLEAN, kContract, 0x1};
constexpr Control kThreadsC{KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32, kThreads, 0x2};
constexpr Control kRayContributionC{KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_TYPE_FLOAT, kRayContribution, 0x4,
                                    true};
constexpr Control kReflectContributionC{KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, KI_TYPE_FLOAT,
                                        kReflectContribution, 0x8, true};
constexpr Control kRefractContributionC{KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_TYPE_FLOAT,
                                        kRefractContribution, 0x10, true};
// Shares bit 0x10 with the refraction contribution, because refract_contribution writes the two
// together: one mark covers both, while the separate slots keep their old values apart.
constexpr Control kTransparencyContributionC{KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, KI_TYPE_FLOAT,
                                             kTransparencyContribution, 0x10, true};
constexpr Control kTransparencyDepthC{KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, KI_TYPE_NAT32,
                                      kTransparencyDepth, 0x20};
constexpr Control kRefractDepthC{KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, KI_TYPE_NAT32, kRefractDepth, 0x40};
constexpr Control kReflectDepthC{KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, KI_TYPE_NAT32, kReflectDepth, 0x80};
constexpr Control kRayDepthC{KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, KI_TYPE_NAT32, kRayDepth, 0x100};
constexpr Control kFeaturesC{KI_CONTROL_SHADING_AA_MODE, KI_TYPE_BITFIELD, kFeatures, 0x200};
constexpr Control kOversamplingC{KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, kOversampling, 0x400};
constexpr Control kShadowsC{KI_CONTROL_SHADING_TRANSPARENT_SHADOW, KI_TYPE_BITFIELD, kTransparentShadows, 0x800};
constexpr Control kBlurC{KI_CONTROL_SHADING_GLOSSY_QUALITY, KI_TYPE_FLOAT, kBlur, 0x1000};

// Shares no bit with kEyeFeatures, so the two groups can be switched separately and joined with a
// plain OR: 0x754 | 0xB is 0x75F.
constexpr KtNat32 kSecondaryFeatures = 0x754u;  // image/analytic secondary and shadow areas, off render
constexpr KtNat32 kEyeFeatures = 0xBu;          // the summed-area table and the eye areas
constexpr KtNat32 kStyleFlagsWord = 6, kFullPostProcess = 4, kPreviewPostProcess = 2;

bool Initialised(KtNat32 module) { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }
// The upper 16 bits of an execute id are compared with the module number, so different renders of
// the advanced renderer all pass, whatever their lower 16 bits.
bool ABuffer(KtNat32 execute) { return (execute >> 16) == KI_MODULE_ADVANCED_RENDERER; }

KtStatus photorealistic_uniforms(KtShaderData &d) noexcept {
  // Asked once here and kept in slots, which Choose and the threads hook read at prerender. A
  // module initialised afterwards is not noticed until the uniforms run again.
  const bool full = Initialised(KI_MODULE_FULL_TRACER);
  SetSlot(d, kMultiThread, KI_TYPE_BOOLEAN, Initialised(KI_MODULE_MULTI_THREAD));
  SetSlot(d, kFullTracer, KI_TYPE_BOOLEAN, full);
  SetSlot(d, kFullTracerToo, KI_TYPE_BOOLEAN, full);
  // A reference into the instance's own flags, so the assignments below change them in place.
  KtNat32 &flags = d.flags[kStyleFlagsWord];
  // Each branch sets one post-process bit and clears the other, leaving the rest of the word
  // alone: 0x12 becomes 0x14 on the full path. Anti-aliasing asked for without the full tracer
  // still takes the preview bit.
  if (ArgBool(d, kArg("anti aliasing")) && full)
    flags = (flags | kFullPostProcess) & ~kPreviewPostProcess;
  else
    flags = (flags | kPreviewPostProcess) & ~kFullPostProcess;
  return KI_STATUS_OK;
}

// What the choice table gives: the renderer, the analytic features (none:
// untouched) and the shading method.
struct Choice {
  KtNat32 execute;
  // Separate from the features because 0 is a real request: true with 0 switches the analytic
  // features off, while false leaves the control as it was found.
  bool set_features;
  KtNat32 features;
  KtNat32 method;
};

// The tests run from the widest case to the narrowest, and the first match wins. It reads the
// module slots, so the uniforms entry must have run before it.
Choice Choose(const KtShaderData &d) noexcept {
  // A bounded count of 0 is not above 1, so it follows the single-thread branches here, although
  // the threads hook later writes it as kOnePerProcessor.
  const KtInt32 threads = BoundedThreads(ArgNat(d, kArg("number of threads")));
  const bool full = d.uniforms[kFullTracer].value.boolean, multi = d.uniforms[kMultiThread].value.boolean;
  const bool transparency = ArgBool(d, kArg("transparency"));
  const KtNat32 preview = transparency ? KI_EXECUTE_ADVANCED_INTERMEDIATE : KI_EXECUTE_ADVANCED_PREVIEW;
  // Without anti-aliasing the module slots play no part: 4 threads give the ray core's preview,
  // and 1 thread gives the advanced preview or, with transparency on, the advanced intermediate
  // render.
  if (!ArgBool(d, kArg("anti aliasing"))) return {threads > 1 ? KI_EXECUTE_RAY_CORE_PREVIEW : preview, false, 0, 0};
  // Tested before the shadow, reflection and edge options, so with several threads those options
  // change neither the features nor the method.
  if (threads > 1 && full && multi) return {KI_EXECUTE_FULL_TRACER, false, 0, 0};
  // From here on the full tracer is known to be initialised, which the shadow case below relies on
  // when it picks that renderer.
  if (!full) return {KI_EXECUTE_ADVANCED_INTERMEDIATE, false, 0, KI_SHADING_METHOD_PREVIEW};
  // Shadows outrank the edge option and take all the features, 0x75F, even on a single thread.
  if (ArgBool(d, kArg("anti alias shadows")))
    return {KI_EXECUTE_FULL_TRACER, true, kEyeFeatures | kSecondaryFeatures, KI_SHADING_METHOD_FULL};
  // Texture quality 1 alone gives 0xB, reflections alone 0x754, both 0x75F, and neither 0.
  const KtNat32 w = (ArgNat(d, kArg("texture quality")) == 1 ? kEyeFeatures : 0) |
                    (ArgBool(d, kArg("anti alias reflections")) ? kSecondaryFeatures : 0);
  const KtNat32 method = w ? KI_SHADING_METHOD_FULL : KI_SHADING_METHOD_PREVIEW;
  // An empty w is passed on with set_features true, so features left on by an earlier setting are
  // cleared for this render. The edge option picks the renderer alone and has no effect on w or
  // the method.
  return {ArgBool(d, kArg("anti alias edges")) ? KI_EXECUTE_ADVANCED_FULL : preview, true, w, method};
}

// Steps 1-4: the shading method cleared, the renderer chosen with its
// features and method, and oversampling when anti-aliasing asks for it.
void choose_renderer(Bracket &b) noexcept {
  KtShaderData &d = b.d;
  // Cleared before the choice is made, so a choice that brings no method does not inherit the one
  // left by the previous style.
  KiShadingSetMethod(KI_SHADING_METHOD_NONE);
  KtData features{};
  KtStatus s = KiControlGet(KI_CONTROL_SHADING_AA_MODE, &features);
  // A failed read is stored as 0 and does not end the hook, since the renderer must still be
  // chosen and kExecute filled. The comparison further down then runs against 0.
  SetSlot(d, kFeatures, KI_TYPE_NAT32, s == KI_STATUS_OK ? features.value.n32 : 0);
  const Choice c = Choose(d);
  // Must be stored before the depth steps run: they call X, which reads this slot.
  SetSlot(d, kExecute, KI_TYPE_EXECUTE, c.execute);
  // Writing and marking only on a difference means a render that already has the wanted features
  // leaves nothing to put back.
  if (c.set_features && c.features != d.uniforms[kFeatures].value.n32) {
    s = WriteValue(kFeaturesC, c.features);
    b.mark(kFeaturesC.bit);
  }
  if (c.method != KI_SHADING_METHOD_NONE) KiShadingSetMethod(c.method);
  // s holds the status of the latest access to the features control, so a failed write, or a
  // failed read with no write after it, leaves oversampling alone. ReadSaved comes last, so
  // nothing is read when anti-aliasing is off.
  if (!ArgBool(d, kArg("anti aliasing")) || s != KI_STATUS_OK || !ReadSaved(d, kOversamplingC)) return;
  const KtNat32 level = ArgNat(d, kArg("oversampling level"));
  // The full tracer keeps the oversampling it finds, whatever level is asked for; no bit is marked
  // for it then.
  if (level != d.uniforms[kOversampling].value.n32 && c.execute != KI_EXECUTE_FULL_TRACER) {
    WriteValue(kOversamplingC, level);
    b.mark(kOversamplingC.bit);
  }
}

// The thread count is compared before 0 becomes "one per processor".
void threads(Bracket &b) noexcept {
  // Without the multi-thread module the control is neither read nor written; the matching row in
  // kPostrender carries the same test.
  if (!b.d.uniforms[kMultiThread].value.boolean || !ReadSaved(b.d, kThreadsC)) return;
  const KtInt32 t = BoundedThreads(ArgNat(b.d, kArg("number of threads")));
  // With 4 saved and 4 asked for the hook stops here. With 4 saved and 0 asked for, it writes
  // kOnePerProcessor and marks the bit, and 4 comes back after the render.
  if (!Differs(SavedValue(b.d, kThreadsC), t, Compare::kExact)) return;
  WriteValue(kThreadsC, t == 0 ? kOnePerProcessor : t);
  b.mark(kThreadsC.bit);
}

// The override switches to the refraction argument of its own. With the defaults, turning it on
// takes the contribution from 5 to 0.05, not to an equal value.
double RefractContribution(const KtShaderData &d) {
  return ArgFloat(d, ArgBool(d, kArg("override global contribution")) ? kArg("min refraction ray contribution")
                                                                 : kArg("min ray contribution"));
}

// The refraction contribution, written to the transparency rays too; each
// keeps its own saved value.
void refract_contribution(Bracket &b) noexcept {
  if (!ReadSaved(b.d, kRefractContributionC)) return;
  // If the transparency value cannot be read, the refraction's saved cell stands in for it, so the
  // slot holds something definite when the shared bit brings both controls back.
  if (!ReadSaved(b.d, kTransparencyContributionC)) b.d.uniforms[kTransparencyContribution] = b.d.uniforms[kRefractContribution];
  // Narrowed to KtFloat because the compare below is exact and the control holds a float: 0.05 as
  // a double is not the same number as 0.05 as a float, and would count as a change.
  const double want = static_cast<KtFloat>(RefractContribution(b.d));
  if (!Differs(SavedValue(b.d, kRefractContributionC), want, Compare::kExact)) return;
  // Both values were saved above, before either write, and the single mark below stands for the
  // pair.
  WriteValue(kRefractContributionC, want);
  WriteValue(kTransparencyContributionC, want);
  b.mark(kRefractContributionC.bit);
}

// The depth that stands for "off": 1 when the chosen renderer is the advanced one, 0 for the
// tracers. It is used for reflections, refraction and transparency alike.
KtNat32 X(const KtShaderData &d) { return ABuffer(d.uniforms[kExecute].value.n32) ? 1 : 0; }

// The refracted and transparency limits, read together.
void transmission_depths(Bracket &b) noexcept {
  KtShaderData &d = b.d;
  // Both limits are read before either is changed, and if one read fails neither is applied, so
  // the two cannot end up following different settings.
  if (!ReadSaved(d, kTransparencyDepthC) || !ReadSaved(d, kRefractDepthC)) return;
  // Switched off, the rays get the depth from X and the bounce arguments are ignored. The shadow
  // probe belongs to this branch alone.
  if (!ArgBool(d, kArg("transparency"))) {
    Apply(b, kRefractDepthC, Always(X(d)), Compare::kExact);
    Apply(b, kTransparencyDepthC, Always(X(d)), Compare::kExact);
    ProbeTransparentShadows(b, kShadowsC);
    return;
  }
  // With the defaults this is 6, or 3 once the global bounces are overridden; refraction and
  // transparency share the one number.
  const KtNat32 v = ArgNat(d, ArgBool(d, kArg("override global bounces")) ? kArg("max refractions") : kArg("max ray bounces"));
  Apply(b, kRefractDepthC, Value(v), Compare::kExact);
  Apply(b, kTransparencyDepthC, Value(v), Compare::kExact);
}

// choose_renderer has to stay first: the reflection row and transmission_depths depend on the
// renderer it stores.
const Step kPrerender[] = {
    {.hook = choose_renderer},
    {kContractC, [](const KtShaderData &d) { return Value(ArgBool(d, kArg("contract geometry"))); }},
    {.hook = threads},
    {kRayContributionC, [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("min ray contribution"))); }},
    {kReflectContributionC,
     [](const KtShaderData &d) {
       // Follows the same override switch as RefractContribution, so one argument frees both
       // contributions from the general one.
       return Value(ArgFloat(d, ArgBool(d, kArg("override global contribution")) ? kArg("min reflection ray contribution")
                                                                           : kArg("min ray contribution")));
     }},
    {.hook = refract_contribution},
    {kRayDepthC, [](const KtShaderData &d) { return Value(ArgNat(d, kArg("max ray bounces"))); }},
    {kReflectDepthC,
     [](const KtShaderData &d) {
       // Tested before the override, so "max reflections" has no effect while reflections are off.
       if (!ArgBool(d, kArg("reflections"))) return Always(X(d));
       return Value(ArgNat(d, ArgBool(d, kArg("override global bounces")) ? kArg("max reflections") : kArg("max ray bounces")));
     }},
    {.hook = transmission_depths},
    {kBlurC, [](const KtShaderData &d) { return Value(ArgFloat(d, kArg("blurred shader quality"))); }},
};

// The two contributions that share bit 0x10 have a row each, because their saved values may
// differ. The shading method has no row, as it has no saved slot.
const Restore kPostrender[] = {
    {kContractC},
    {kThreadsC, nullptr, [](const KtShaderData &d) { return d.uniforms[kMultiThread].value.boolean != 0; }},
    {kReflectContributionC},
    {kRefractContributionC},
    {kTransparencyContributionC},
    {kRayContributionC},
    {kReflectDepthC},
    {kRefractDepthC},
    {kTransparencyDepthC},
    {kRayDepthC},
    {kFeaturesC},
    {kOversamplingC},
    {kShadowsC},
    {kBlurC},
};

// Used as a template argument by the entries below, so it must be a constant expression; the
// tables it refers to need static storage for that, which namespace scope gives them.
constexpr StyleTables kTables{kMask, kPrerender, kPostrender};

constexpr KtNat32 kFeaturesList[] = {117, 261};

const ShaderSpec kPhotorealistic = ShaderRow("photorealistic", KI_SHADER_CLASS_INTERFACE, KI_VERSION_KERO70,
                                             {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, {},
                                             {.shade = ShadeEntry<StyleShade<kExecute>>,
                                              .uniforms = DataEntry<photorealistic_uniforms>,
                                              .prerender = DataEntry<StylePrerender<kTables>>,
                                              .postrender = DataEntry<StylePostrender<kTables>>},
                                             {}, kFeaturesList);

}  // namespace

// The name given here is the one KV_SHADER takes in the registration function below, so the two
// change together. Callers get RegisterShader's status back unchanged.
KV_SHADER_ENTRIES(photorealistic_interface, kPhotorealistic)
KtStatus kvs_photorealistic_interface() noexcept { return RegisterShader(KV_SHADER(photorealistic_interface)); }
