/*
** The two render styles of the progressive renderers: "progressive" runs
** the progressive render (execute 0xAA0001) with a preview and a final
** render style, "progressive ray traced" the advanced progressive ray
** tracer (0xAA0002) with the ray-tracing, shading and threading controls
** it needs. A prerender sets only the controls whose values differ and
** records each old value in the instance's uniform block with a change
** flag; the postrender puts back exactly those, in a fixed order.
**
** Registration: main thread, start-up. Entries: the thread that executes
** the render style; no lock.
*/
#include <cmath>
#include <cstdint>
#include <iterator>

#include "ki/control.h"
#include "ki/interfaces_calls.h"
#include "ki/multi_thread_ids.h"
#include "ki/progressive_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/shader_kit.h"
#include "system/kit/cells.h"

namespace {

// Each render style is registered with its own version, and every parameter in its table carries
// the same one.
constexpr KtVersion kProgressiveVersion = 0x8000300u, kRayTracedVersion = 0x8020300u;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
// Both specs share this list, so a change here alters the features of both render styles.
constexpr KtNat32 kFeatures[] = {117, 260};  // render-style entity, progressive render style
constexpr KtNat32 kMegabyteShift = 20;

// A failed execute is reported twice: as the return value and through the interface table's
// set_global_status. That entry is tested first because it may be null, in which case the return
// value alone carries the status.
KtStatus execute(KtNat32 id) noexcept {
  const KtStatus s = KiExecute(id);
  if (s)  // so that the render style's caller sees it
    if (auto set = KvInterfaceCalls::fetch().set_global_status) set(s);
  return s;
}

bool differs(const KtData &current, const KtData &wanted) noexcept {
  if (wanted.type == KI_TYPE_FLOAT) {
    const double c = current.value.f32, w = wanted.value.f32;
    return std::fabs(c - w) >= 1e-6 * (std::fabs(c) + std::fabs(w) + 1);
  }
  return current.value.n32 != wanted.value.n32;
}

// ---- "progressive" ----

constexpr KtNat32 kRatios[] = {1, 2, 4, 8, 16, 32};
// Both style parameters, "preview render" and "final render", take their allowed values from this
// list.
constexpr KtNat32 kStyleCapabilities[] = {16, 117, 261};
// An enumeration's hint range is its end values.
constexpr KtNat32 kHint8To16[] = {8, 16}, kHint2To4[] = {2, 4}, kHint1To4[] = {1, 4};

// The prerender finds these parameters by name through kProgressiveArg, so a renamed parameter
// must be renamed there too. The two styles default to null; the ratios default to 8 and 2, both
// members of kRatios.
constexpr ParamSpec kProgressiveParams[] = {
    Local(kLocal, "preview render", Null(KI_TYPE_INTERFACE), kProgressiveVersion, 58)
        .with_enum({kStyleCapabilities, {}}),
    Local(kLocal, "final render", Null(KI_TYPE_INTERFACE), kProgressiveVersion, 59).with_enum({kStyleCapabilities, {}}),
    Local(kLocal, "start ratio", Enum(8), kProgressiveVersion, 60)
        .with_enum({kRatios, {}})
        .with_hint_enum({kHint8To16, {}}),
    Local(kLocal, "end ratio", Enum(2), kProgressiveVersion, 61)
        .with_enum({kRatios, {}})
        .with_hint_enum({kHint2To4, {}}),
};
constexpr ParamIndices kProgressiveArg{kProgressiveParams};

// The order must follow kProgressiveUniforms, since a slot's number is its position in the uniform
// block. count is not a slot, it only gives the number of them for the static_assert.
enum class PSlot { start_ratio, end_ratio, flags, count };
// One bit per ratio in the flags slot; a set bit means that the matching slot holds an old value
// which the postrender must write back.
constexpr KtNat32 kStartChanged = 0x1, kEndChanged = 0x2;

}  // namespace

// The arguments are unused: the render takes its settings from the controls, so the prerender must
// have set them before this runs.
static KtStatus progressive_interface_shade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  return execute(KI_EXECUTE_PROGRESSIVE);
}

// Ratios are changed only when they differ, while the two render styles are handed over on every
// call. Any nonzero answer means that at least one step failed; since statuses are or-ed together,
// it need not be a single known code.
static KtStatus progressive_interface_prerender(KtShaderData *d) noexcept {
  if (!d || d->uniform_count < 3 || d->arg_count < std::size(kProgressiveParams)) return KI_STATUS_BAD_ARGUMENT;
  // A reference into the uniform block, cleared before anything can fail, so that flags left from
  // an earlier render never make the postrender write back stale values.
  KtNat32 &flags = UniformCell(*d, PSlot::flags).value.n32;
  flags = 0;
  KtStatus status = KI_STATUS_OK;
  const struct {
    KtNat32 control;
    PSlot slot;
    KtNat32 arg;
    KtNat32 flag;
  } ratios[] = {{KI_CONTROL_PROGRESSIVE_FIRST_RATIO, PSlot::start_ratio, kProgressiveArg("start ratio"), kStartChanged},
                {KI_CONTROL_PROGRESSIVE_LAST_RATIO, PSlot::end_ratio, kProgressiveArg("end ratio"), kEndChanged}};
  // With the control at 16 and the argument at 8, 16 goes to the slot, 8 to the control, and the
  // flag is raised. A failed read ends the loop, so a failure on the first ratio leaves the last
  // one untouched. A refused set raises no flag and is not reported.
  for (const auto &r : ratios) {
    if (status) break;
    KtData &saved = UniformCell(*d, r.slot);
    status = KiControlGet(r.control, &saved);
    if (status) break;
    KtData wanted = kv_cell_nat32(ArgNat(*d, r.arg));
    if (differs(saved, wanted) && KiControlSet(r.control, &wanted) == KI_STATUS_OK) flags |= r.flag;
  }
  // The parameter is declared as an interface, but the control is given a cell typed as a shader.
  // No old value is kept for these two controls; the postrender sets them to null instead.
  KtData preview = kv_cell_pointer(KI_TYPE_SHADER, ArgPointer<void>(*d, kProgressiveArg("preview render")));
  KtData final = kv_cell_pointer(KI_TYPE_SHADER, ArgPointer<void>(*d, kProgressiveArg("final render")));
  // The bitwise or evaluates both calls, so the styles are handed over even when a ratio could not
  // be read.
  return status | KiControlSet(KI_CONTROL_PROGRESSIVE_PREVIEW_INTERFACE, &preview) |
         KiControlSet(KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE, &final);
}

// Depends on the flags and slots left by the prerender in the same uniform block. Statuses of the
// writes are dropped, so one refused control doesn't keep the others from being put back.
static KtStatus progressive_interface_postrender(KtShaderData *d) noexcept {
  if (!d || d->uniform_count < 3) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 flags = UniformCell(*d, PSlot::flags).value.n32;
  if (flags & kStartChanged) KiControlSet(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, &UniformCell(*d, PSlot::start_ratio));
  if (flags & kEndChanged) KiControlSet(KI_CONTROL_PROGRESSIVE_LAST_RATIO, &UniformCell(*d, PSlot::end_ratio));
  // Cleared without a flag, because the prerender sets both controls unconditionally; afterwards
  // they no longer point at this instance's styles.
  KtData none = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
  KiControlSet(KI_CONTROL_PROGRESSIVE_PREVIEW_INTERFACE, &none);
  KiControlSet(KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE, &none);
  return KI_STATUS_OK;
}

namespace {



// Positions follow PSlot: the two saved ratios, then the change flags.
constexpr UniformSpec kProgressiveUniforms[] = {Internal(KI_TYPE_NAT32), Internal(KI_TYPE_NAT32),
                                                Internal(KI_TYPE_BITFIELD)};
// Catches a slot added to only one of PSlot and kProgressiveUniforms; it compares the counts, not
// the order or the types.
static_assert(static_cast<size_t>(PSlot::count) == std::size(kProgressiveUniforms));

// The uniforms entry does nothing because the prerender fills the uniform block itself, just
// before the render.
constexpr ShaderSpec kProgressiveSpec = {
    .user_name = "progressive",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kProgressiveVersion,
    .params = kProgressiveParams,
    .uniforms = kProgressiveUniforms,
    .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = progressive_interface_shade,
                .uniforms = NothingToDo,
                .prerender = progressive_interface_prerender,
                .postrender = progressive_interface_postrender},
    .features = kFeatures,
};

// ---- "progressive ray traced" ----

constexpr KtVersion kV = kRayTracedVersion;
// Used beyond the bounces: the thread count, octree depth and octree occupancy parameters take the
// same range, so a new upper limit here reaches them as well.
constexpr LimitSpec kBounces = Limits(0, 10000000, true, false);
// The contribution parameters are percentages, while their controls hold fractions; the scale of
// 100 in kSaved converts between the two.
constexpr LimitSpec kPercent = Limits(0, 100);
// Values pair with kShaderQualityNames by position. The prerender tests for 1 and 2 directly, so
// renumbering here needs a change there.
constexpr KtNat32 kShaderQualities[] = {0, 1, 2};
constexpr const char *kShaderQualityNames[] = {"Auto", "Low", "High"};
// The mask 0xF7F leaves out bit 7. It is also the default of "material anti aliasing features",
// written out again in the parameter table, so the two should change together.
constexpr KtNat32 kFeatureBits[] = {0xF7F};  // the bits that may be set
// The values skip 3, so a name is found by position and not by value: the default 2 is "Fair", and
// 4 is "Good".
constexpr KtNat32 kWrappedQualities[] = {1, 2, 4, 5};
constexpr const char *kWrappedNames[] = {"Draft", "Fair", "Good", "Superb"};
constexpr KtNat32 kInsideTests[] = {0, 1};
constexpr const char *kInsideNames[] = {"Normal", "Intersect"};

// The values are in the user's units: contributions in percent, the octree budget in megabytes,
// and 0 threads meaning that the count is left open. The prerender converts each of them before it
// reaches a control. It finds them by these exact names, spelling included.
constexpr ParamSpec kRayTracedParams[] = {
    Local(kLocal, "transparency", Bool(true), kV, 58),
    Local(kLocal, "reflections", Bool(true), kV, 59),
    Local(kLocal, "start ratio", Enum(1), kV, 60).with_enum({kRatios, {}}).with_hint_enum({kHint1To4, {}}),
    Local(kLocal, "adaptive anti aliasing", Bool(true), kV, 61),
    Local(kLocal, "quality", Nat(0), kV, 62).with_range(Limits(0, 10)).with_hint(Limits(0, 6)),
    Local(kLocal, "softness", Float(0.5), kV, 63).with_range(Limits(0, 1)).with_hint(Limits(0.3, 0.8)),
    Local(kLocal, "single pass", Bool(false), kV, 64),
    Local(kLocal, "workload per pass", Float(0.5), kV, 65).with_range(Limits(0, 1)).with_hint(Limits(0.25, 1)),
    Local(kLocal, "shader quality", Enum(0), kV, 66).with_enum({kShaderQualities, kShaderQualityNames}),
    Local(kLocal, "material anti aliasing", Bool(true), kV, 67),
    Local(kLocal, "material anti aliasing features", ValueSpec{KI_TYPE_BITFIELD, {0xF7F, 0, 0}, nullptr}, kV, 68)
        .with_enum({kFeatureBits, {}})
        .with_bit_names(kKiShadingAAModeBitNames),
    Local(kLocal, "wrapped image quality", Enum(2), kV, 69).with_enum({kWrappedQualities, kWrappedNames}),
    Local(kLocal, "oversampling level", Nat(1), kV, 70).with_range(Limits(1, 16)).with_hint(Limits(1, 4)),
    Local(kLocal, "max ray bounces", Nat(6), kV, 71).with_range(kBounces).with_hint(Limits(0, 16)),
    Local(kLocal, "max reflection bounces", Nat(6), kV, 72).with_range(kBounces).with_hint(Limits(0, 16)),
    Local(kLocal, "max transmission bounces", Nat(6), kV, 73).with_range(kBounces).with_hint(Limits(0, 16)),
    Local(kLocal, "max alpha bounces", Nat(6), kV, 74).with_range(kBounces).with_hint(Limits(0, 16)),
    Local(kLocal, "min ray contribution", Float(5.0), kV, 75).with_range(kPercent).with_hint(Limits(0, 10)),
    Local(kLocal, "min reflection ray contribution", Float(5.0), kV, 76).with_range(kPercent).with_hint(Limits(0, 10)),
    Local(kLocal, "min transmission ray contribution", Float(5.0), kV, 77)
        .with_range(kPercent)
        .with_hint(Limits(0, 10)),
    Local(kLocal, "min alpha ray contribution", Float(5.0), kV, 78).with_range(kPercent).with_hint(Limits(0, 10)),
    Local(kLocal, "multi threading", Bool(true), kV, 79),
    Local(kLocal, "number of threads", Nat(0), kV, 80).with_range(kBounces).with_hint(Limits(0, 4)),
    Local(kLocal, "max octtree bytes", Nat(256), kV, 81).with_range(Limits(1, 4096)),
    Local(kLocal, "max octtree depth", Nat(8), kV, 82).with_range(kBounces),
    Local(kLocal, "min octtree occupancy", Nat(8), kV, 83).with_range(kBounces),
    Local(kLocal, "inside solid test", Enum(0), kV, 84).with_enum({kInsideTests, kInsideNames}),
    Local(kLocal, "contract geometry", Bool(true), kV, 85),
    Local(kLocal, "blurred shader quality", Float(0), kV, 86).with_range(Limits(0, 10)).with_hint(Limits(0, 1)),
};
// Turns a parameter name into its argument index, which keeps the prerender independent of the
// table's order.
constexpr ParamIndices kRayTracedArg{kRayTracedParams};

// One control the prerender may change: its uniform slot, change flag,
// type and the factor between the slot's value and the control's.
struct Saved {
  // The slot is an index into the uniform block and starts at 1, since slot 0 holds the flags. The
  // type is stamped on the cells that pass between slot and control.
  KtNat32 slot, flag, control, type;
  // Applied to float controls only; for the other types it is 1 and is not read.
  float scale;  // slot = scale x control (the contribution percentages)
};
// The order of the rows is the order in which the postrender restores. A new row needs a free
// slot, an unused flag other than 0x8, a larger kSlotCount and an entry of the same type in
// kRayTracedUniforms. The row with flag 0x10 also marks when the shading method is reset, so it
// must keep its flag and its place.
constexpr Saved kSaved[] = {
    {1, 0x1, KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, KI_TYPE_BOOLEAN, 1},
    {2, 0x2, KI_CONTROL_SHADING_AA_MODE, KI_TYPE_BITFIELD, 1},
    {3, 0x4, KI_CONTROL_SHADING_WRAPPED_QUALITY, KI_TYPE_ENUM, 1},
    {4, 0x10, KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, 1},
    {5, 0x80000, KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32, 1},
    {6, 0x20, KI_CONTROL_PROGRESSIVE_CONTRACT_GEOMETRY, KI_TYPE_BOOLEAN, 1},
    {7, 0x40, KI_CONTROL_SHADING_SOLID_INSIDE_TEST, KI_TYPE_ENUM, 1},
    {8, 0x80, KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_TYPE_FLOAT, 100},
    {9, 0x100, KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, KI_TYPE_FLOAT, 100},
    {10, 0x200, KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_TYPE_FLOAT, 100},
    {11, 0x20000, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, KI_TYPE_FLOAT, 100},
    {12, 0x400, KI_CONTROL_RAY_CORE_MEMORY_BUDGET, KI_TYPE_NAT32, 1},
    {13, 0x1000, KI_CONTROL_RAY_CORE_DEPTH, KI_TYPE_NAT32, 1},
    {14, 0x800, KI_CONTROL_RAY_CORE_LEAF_LIMIT, KI_TYPE_NAT32, 1},
    {15, 0x2000, KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, KI_TYPE_NAT32, 1},
    {16, 0x4000, KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, KI_TYPE_NAT32, 1},
    {17, 0x8000, KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, KI_TYPE_NAT32, 1},
    {18, 0x40000, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, KI_TYPE_NAT32, 1},
    {19, 0x10000, KI_CONTROL_SHADING_TRANSPARENT_SHADOW, KI_TYPE_BITFIELD, 1},
    {20, 0x100000, KI_CONTROL_SHADING_GLOSSY_QUALITY, KI_TYPE_FLOAT, 1},
    {21, 0x200000, KI_CONTROL_PROGRESSIVE_FIRST_RATIO, KI_TYPE_NAT32, 1},
    {22, 0x400000, KI_CONTROL_PROGRESSIVE_ADAPTIVE_AA, KI_TYPE_BOOLEAN, 1},
    {23, 0x800000, KI_CONTROL_PROGRESSIVE_QUALITY, KI_TYPE_NAT32, 1},
    {24, 0x1000000, KI_CONTROL_PROGRESSIVE_SOFTNESS, KI_TYPE_FLOAT, 1},
    {25, 0x2000000, KI_CONTROL_PROGRESSIVE_SINGLE_PASS, KI_TYPE_BOOLEAN, 1},
    {26, 0x4000000, KI_CONTROL_PROGRESSIVE_WORKLOAD_PER_PASS, KI_TYPE_FLOAT, 1},
};
// Has no row in kSaved because the shading method is set by a call of its own and not through a
// control, and so has no slot either.
constexpr KtNat32 kMethodOverride = 0x8;
// The flags word in slot 0 plus the 26 rows of kSaved.
constexpr KtNat32 kSlotCount = 27;

// A control without a row would end up on the first one and change the pixel primitive queries
// instead, so add the row before adding a transfer.
const Saved &saved(KtNat32 control) noexcept {
  for (const Saved &s : kSaved)
    if (s.control == control) return s;
  return kSaved[0];  // every caller names a control of the table
}

// Changes the tag and leaves the value's bits alone, so a cell built by word() can serve as a
// boolean, an enumeration or a bit field.
KtData cell_of(KtNat32 type, KtData v) noexcept {
  v.type = type;
  return v;
}

// One transfer of the prerender: the control read into its slot (scaled),
// then set to wanted when it differs or when forced. Answers the failure.
struct Transfer {
  KtShaderData &d;
  // Refers to slot 0 of the same uniform block, so every flag raised here is at once visible to
  // the postrender.
  KtNat32 &flags;
  // While false, failed reads and writes are passed over: the control keeps its value, no flag is
  // raised and failures stays OK.
  bool stop_on_failure = false;  // the progressive controls: a failure ends the changes
  // Once true it stays true for this prerender, and set() does nothing more, not even when forced.
  bool stopped = false;
  KtStatus failures = KI_STATUS_OK;

  // A failed read answers false and leaves the slot as it was; the caller must then not call
  // set(), which compares against the slot.
  bool read(const Saved &s) noexcept {
    KtData current{};
    const KtStatus r = KiControlGet(s.control, &current);
    if (r) {
      if (stop_on_failure) failures |= r, stopped = true;
      return false;
    }
    KtData &slot = d.uniforms[s.slot];
    slot = cell_of(s.type, current);
    // A control at 0.05 is kept as 5.0, in the same percent unit as the parameter, so the two can
    // be compared directly. This must follow the copy above, which stores the unscaled value.
    if (s.type == KI_TYPE_FLOAT) slot.value.f32 = current.value.f32 * s.scale;
    return true;
  }
  // Needs a slot filled by read() just before. The wanted value is in the parameter's unit.
  void set(const Saved &s, KtData wanted, bool force = false) noexcept {
    if (stopped) return;
    const KtData &slot = d.uniforms[s.slot];
    // The comparison is made in the slot's unit, before the scaling: 5.0 wanted against 5.0 in the
    // slot leaves the control alone.
    if (!force && !differs(slot, cell_of(s.type, wanted))) return;
    KtData value = cell_of(s.type, wanted);
    // Back to the control's unit: 5.0 percent is written as 0.05.
    if (s.type == KI_TYPE_FLOAT) value.value.f32 = wanted.value.f32 / s.scale;
    const KtStatus r = KiControlSet(s.control, &value);
    // The flag is raised only after the control took the value, so the postrender never restores a
    // control that was not changed.
    if (!r) flags |= s.flag;
    else if (stop_on_failure) failures |= r, stopped = true;
  }
  // Without a successful read there would be no old value to put back, so the control is then left
  // alone, forced or not.
  void operator()(KtNat32 control, KtData wanted, bool force = false) noexcept {
    const Saved &s = saved(control);
    if (read(s)) set(s, wanted, force);
  }
};

KtData word(KtNat32 v) noexcept { return kv_cell_nat32(v); }
KtData real(KtFloat v) noexcept { return kv_cell_float(v); }

}  // namespace

// Like the other style's shade, this ignores its arguments and relies on the controls set by its
// prerender.
static KtStatus progressive_ray_traced_interface_shade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  return execute(KI_EXECUTE_PROGRESSIVE_RAY_TRACED);
}

// Works through the controls in two groups. In the first, a control that fails is skipped; after
// stop_on_failure is set, the first failure ends the changes and becomes the answer. Flags already
// raised remain, so the postrender can still undo what was done.
static KtStatus progressive_ray_traced_interface_prerender(KtShaderData *d) noexcept {
  // The transfers write slots up to 26 without checks of their own, so the block must hold all
  // kSlotCount cells.
  if (!d || d->uniform_count < kSlotCount || d->arg_count < std::size(kRayTracedParams)) return KI_STATUS_BAD_ARGUMENT;
  // Cleared first, so a flag from an earlier render can't restore an outdated slot.
  KtNat32 &flags = d->uniforms[0].value.n32;
  d->uniforms[0].type = KI_TYPE_BITFIELD;
  flags = 0;
  Transfer t{*d, flags};
  t(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, word(ArgBool(*d, kRayTracedArg("material anti aliasing"))));
  t(KI_CONTROL_SHADING_AA_MODE, word(ArgNat(*d, kRayTracedArg("material anti aliasing features"))));
  t(KI_CONTROL_SHADING_WRAPPED_QUALITY, word(ArgNat(*d, kRayTracedArg("wrapped image quality"))));
  const KtNat32 quality = ArgNat(*d, kRayTracedArg("shader quality"));
  if (quality == 1 || quality == 2) {  // "Low", "High"; "Auto" leaves the method alone
    // The parameter's 1 and 2 become methods 2 and 3. The flag tells the postrender to set method
    // 0 again; no earlier method is read or kept.
    KiShadingSetMethod(quality == 1 ? 2 : 3);
    flags |= kMethodOverride;
  }
  t(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, word(ArgNat(*d, kRayTracedArg("oversampling level"))));
  // Multi threading off gives -2, on with a count of 0 gives -1, and a count of 8 gives 8. The cap
  // keeps a large count from turning negative in the signed control, where it could be mistaken
  // for one of the two special values.
  const KtInt32 threads =
      !ArgBool(*d, kRayTracedArg("multi threading")) ? -2
      : ArgNat(*d, kRayTracedArg("number of threads")) == 0
          ? -1
          : static_cast<KtInt32>(std::min<KtNat32>(ArgNat(*d, kRayTracedArg("number of threads")), INT32_MAX));
  t(KI_CONTROL_MULTI_THREAD_THREADS, kv_cell_int32(threads));
  t(KI_CONTROL_PROGRESSIVE_CONTRACT_GEOMETRY, word(ArgBool(*d, kRayTracedArg("contract geometry"))));
  t(KI_CONTROL_SHADING_SOLID_INSIDE_TEST, word(ArgNat(*d, kRayTracedArg("inside solid test"))));
  // The four thresholds are passed in percent; Transfer divides by 100 when it writes them.
  t(KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, real(ArgFloat(*d, kRayTracedArg("min ray contribution"))));
  t(KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD,
    real(ArgFloat(*d, kRayTracedArg("min reflection ray contribution"))));
  t(KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD,
    real(ArgFloat(*d, kRayTracedArg("min transmission ray contribution"))));
  t(KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD,
    real(ArgFloat(*d, kRayTracedArg("min alpha ray contribution"))));
  t(KI_CONTROL_RAY_CORE_DEPTH,
    word(ArgNat(*d, kRayTracedArg("max octtree depth"))));  // the core keeps it to its own limit
  t(KI_CONTROL_RAY_CORE_LEAF_LIMIT, word(ArgNat(*d, kRayTracedArg("min octtree occupancy"))));
  // Megabytes to bytes in 64 bits: 4096 MB would wrap to a budget of 0.
  const uint64_t bytes = uint64_t(ArgNat(*d, kRayTracedArg("max octtree bytes"))) << kMegabyteShift;
  // The default 256 becomes 268435456 bytes. The maximum 4096 gives 4294967296, one more than the
  // 32-bit control can hold, and is cut to 4294967295.
  t(KI_CONTROL_RAY_CORE_MEMORY_BUDGET, word(static_cast<KtNat32>(std::min<uint64_t>(bytes, 0xFFFFFFFFu))));
  t(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, word(ArgNat(*d, kRayTracedArg("max ray bounces"))));
  const bool reflections = ArgBool(*d, kRayTracedArg("reflections")),
             transparency = ArgBool(*d, kRayTracedArg("transparency"));
  // With reflections off the bounce parameter is ignored and a depth of 0 is written even if the
  // control already holds 0. The flag is then raised as well, so the old depth is put back
  // afterwards.
  t(KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH,
    word(reflections ? ArgNat(*d, kRayTracedArg("max reflection bounces")) : 0), !reflections);
  // One switch governs both this depth and the transparency depth below, each forced to 0 when
  // transparency is off.
  t(KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH,
    word(transparency ? ArgNat(*d, kRayTracedArg("max transmission bounces")) : 0), !transparency);
  t(KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH,
    word(transparency ? ArgNat(*d, kRayTracedArg("max alpha bounces")) : 0), !transparency);
  // Transparent shadows are only ever switched off here. With transparency on, the control is
  // neither read nor changed, and a control already at 0 is left alone.
  if (!transparency) {
    const Saved &shadow = saved(KI_CONTROL_SHADING_TRANSPARENT_SHADOW);
    if (t.read(shadow) && d->uniforms[shadow.slot].value.n32) t.set(shadow, word(0));
  }
  // From here on a failure counts. If the start ratio fails, for example, the settings after it
  // are not written, and its status is returned.
  t.stop_on_failure = true;
  t(KI_CONTROL_SHADING_GLOSSY_QUALITY, real(ArgFloat(*d, kRayTracedArg("blurred shader quality"))));
  t(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, word(ArgNat(*d, kRayTracedArg("start ratio"))));
  t(KI_CONTROL_PROGRESSIVE_ADAPTIVE_AA, word(ArgBool(*d, kRayTracedArg("adaptive anti aliasing"))));
  t(KI_CONTROL_PROGRESSIVE_QUALITY, word(ArgNat(*d, kRayTracedArg("quality"))));
  t(KI_CONTROL_PROGRESSIVE_SOFTNESS, real(ArgFloat(*d, kRayTracedArg("softness"))));
  t(KI_CONTROL_PROGRESSIVE_SINGLE_PASS, word(ArgBool(*d, kRayTracedArg("single pass"))));
  t(KI_CONTROL_PROGRESSIVE_WORKLOAD_PER_PASS, real(ArgFloat(*d, kRayTracedArg("workload per pass"))));
  // Holds failures of the second group only; those of the earlier controls have not been recorded.
  return t.failures;
}

// Walks kSaved from the top and writes back the flagged slots. Statuses are dropped so that one
// refused control doesn't stop the rest.
static KtStatus progressive_ray_traced_interface_postrender(KtShaderData *d) noexcept {
  if (!d || d->uniform_count < kSlotCount) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 flags = d->uniforms[0].value.n32;
  for (const Saved &s : kSaved) {
    // Tested before the flag check below, so the method is reset even when the oversampling
    // control of this row was not changed.
    if (s.flag == 0x10 && (flags & kMethodOverride)) KiShadingSetMethod(0);  // its turn: after 0x4, before 0x10
    if (!(flags & s.flag)) continue;
    KtData value = cell_of(s.type, d->uniforms[s.slot]);
    // The slot holds percent for the thresholds, so 5.0 goes back as 0.05, the inverse of the
    // scaling in read().
    if (s.type == KI_TYPE_FLOAT) value.value.f32 = d->uniforms[s.slot].value.f32 / s.scale;
    KiControlSet(s.control, &value);
  }
  return KI_STATUS_OK;
}

namespace {

// The position is the slot number used in kSaved, and the types agree with its rows. Slot 5 is
// signed because the thread control takes -1 and -2.
constexpr UniformSpec kRayTracedUniforms[kSlotCount] = {
    Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_ENUM),
    Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_INT32),   Internal(KI_TYPE_BOOLEAN),  Internal(KI_TYPE_ENUM),
    Internal(KI_TYPE_FLOAT),    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),    Internal(KI_TYPE_BITFIELD),
    Internal(KI_TYPE_FLOAT),    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_BOOLEAN),  Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_FLOAT),    Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_FLOAT),
};

// As with the first style, uniforms has nothing to do, because the prerender fills all the slots
// it needs.
constexpr ShaderSpec kRayTracedSpec = {
    .user_name = "progressive ray traced",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kRayTracedVersion,
    .params = kRayTracedParams,
    .uniforms = kRayTracedUniforms,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = progressive_ray_traced_interface_shade,
                .uniforms = NothingToDo,
                .prerender = progressive_ray_traced_interface_prerender,
                .postrender = progressive_ray_traced_interface_postrender},
    .features = kFeatures,
};

}  // namespace

// The name given here must be the one passed to KV_SHADER in the registration function that
// follows.
KV_SHADER_ENTRIES(progressive_interface, kProgressiveSpec)
KtStatus kvs_progressive_interface() noexcept { return RegisterShader(KV_SHADER(progressive_interface)); }
KV_SHADER_ENTRIES(progressive_ray_traced_interface, kRayTracedSpec)
KtStatus kvs_progressive_ray_traced_inte() noexcept { return RegisterShader(KV_SHADER(progressive_ray_traced_interface)); }
