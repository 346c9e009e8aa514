/*
** The "IIR" render style: a session view renders through the incremental
** re-shader with it. The prerender pushes the user's settings into the
** renderer's controls and the current IIR object, saving each value it
** changes with a bit of the changed-settings word, and chooses a cache
** render or, for the object of the previous render whose cache still
** holds, a regeneration; the shading entry executes the choice; the
** postrender puts back exactly what was changed. Contributions are
** percentages here and fractions in the renderer's controls.
**
** The previous object is kept as its pointer and its generation, so a new
** object made at a destroyed one's address is not taken for it.
** Registration: main thread, start-up. Entries: the thread that executes
** the render style; no lock.
*/
#include <cmath>
#include <cstring>
#include <iterator>

#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/iir.h"
#include "ki/incremental_ids.h"
#include "ki/interfaces_calls.h"
#include "ki/module.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "render/iir/iir_private.h"
#include "system/kit/cells.h"

namespace {

// Runs a frame as prerender, shade and postrender, which hand results to one another through
// uniform slots. The prerender clears the changed word, saves old values into their slots and
// leaves the chosen command in kExecute; the shade runs that command; the postrender uses the
// changed word to know which slots to write back. kPrevious and kInterruptedCache carry over to
// the next prerender, which reads them to decide whether the cache may be regenerated. A new saved
// setting needs a slot, a type at the same position in kUniformSpecs, an unused bit, and matching
// calls in prerender and postrender.
constexpr KtVersion kV = 0x7000300u;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kFullTracerModule = 137;
constexpr KtNat32 kInterrupted = 0x40u;
constexpr KtNat32 kAntiAliasMode = 11;

constexpr LimitSpec kCount = Limits(0, 10000000, true, false);
constexpr LimitSpec kPercent = Limits(0, 100);
// For "regenerate cache", 0 regenerates when the basic preconditions hold, 1 always makes a new
// cache, and 2 regenerates without asking for the preconditions. For "texture quality", 1 selects
// shading method 3, and that happens only when the full tracer module is up.
constexpr KtNat32 kRegenerateValues[] = {0, 1, 2}, kTextureValues[] = {0, 1}, kFlagBits[] = {7};
constexpr KtNat32 kFeatures[] = {117, 215, 214, 218};

constexpr ParamSpec kParams[] = {
    Local(kLocal, "transparency", Bool(true), kV, 58),
    Local(kLocal, "reflections", Bool(true), kV, 59),
    Local(kLocal, "regenerate cache", Enum(0), kV, 60).with_enum({kRegenerateValues, {}}),
    Local(kLocal, "max ray bounces", Nat(5), kV, 61).with_range(kCount),
    Local(kLocal, "min ray contribution", Float(5.0), kV, 62).with_range(kPercent),
    Local(kLocal, "IIR ray tracing", Bool(true), kV, 63),
    Local(kLocal, "use light groups", Bool(true), kV, 64),
    Local(kLocal, "use geometry groups", Bool(true), kV, 65),
    Local(kLocal, "texture quality", Enum(0), kV, 66).with_enum({kTextureValues, {}}),
    Local(kLocal, "IIR memory limit", Nat(0), kV, 67).with_range(kCount),
    Local(kLocal, "override global bounces", Bool(false), kV, 68),
    Local(kLocal, "max reflections", Nat(3), kV, 69).with_range(kCount),
    Local(kLocal, "max refractions", Nat(3), kV, 70).with_range(kCount),
    Local(kLocal, "override global contribution", Bool(false), kV, 71),
    Local(kLocal, "min reflection ray contribution", Float(5.0), kV, 72).with_range(kPercent),
    Local(kLocal, "min refraction ray contribution", Float(0.05), kV, 73).with_range(kPercent),
    Local(kLocal, "interrupt frequency", Nat(5), kV, 74).with_range(kCount),
    Local(kLocal, "initial interrupt", Nat(1), kV, 75).with_range(kCount),
    Local(kLocal, "progress frequency", Nat(20), kV, 76).with_range(kCount),
    Local(kLocal, "initial progress", Nat(1), kV, 77).with_range(kCount),
    Local(kLocal, "contract geometry", Bool(true), kV, 78),
    Local(kLocal, "regenerate flags", ValueSpec{KI_TYPE_BITFIELD, {0, 0, 0}, nullptr}, kV, 79)
        .with_enum({kFlagBits, {}}),
};
constexpr ParamIndices kArg{kParams};

// Uniform slots, in the table's order.
enum U : KtNat32 {
  // The order is binding: kUniformSpecs gives the slot types by position, so an enumerator
  // inserted here needs its type inserted at the same place there. kUniforms comes last and is
  // therefore the slot count, which the entries compare with uniform_count before they touch a
  // slot.
  kExecute, kModule, kPrevious, kCurrent, kChanged, kFullTracer, kAlwaysRebuild, kAutomatic, kInterruptedCache,
  kTwoPasses, kRefract3, kRefract2, kReflect, kObjMemory, kObjNoRayTracing, kObjGroups, kGeometryGroups,
  kContract, kInitialProgress, kProgressFrequency, kInitialInterrupt, kInterruptFrequency, kObjBounces,
  kContribution, kReflectContribution, kRefractContribution, kAntiAlias, kTransparentShadow, kRegenerateFlags,
  kUniforms
};

// Does no range check; the entries test uniform_count first.
KtData &U_(KtShaderData &d, KtNat32 slot) noexcept { return d.uniforms[slot]; }
KtNat32 &flags_of(KtShaderData &d) noexcept { return d.uniforms[kChanged].value.n32; }

// The tolerance grows with the operands, and the added 1 keeps it above zero when both are near 0.
// For 5 and 5.000005 the difference of 0.000005 is within 1e-6 * 11 = 0.000011, so they count as
// equal and the control is left alone.
bool near(KtFloat a, KtFloat b) noexcept { return std::fabs(a - b) <= 1e-6f * (std::fabs(a) + std::fabs(b) + 1); }

// Reads control id into its slot; when the value differs from wanted (or
// when forced) sets it and records the bit. A failed read skips it all.
bool transfer(KtShaderData &d, KtNat32 id, KtNat32 slot, KtData wanted, KtNat32 bit, bool force = false) noexcept {
  KtData &saved = U_(d, slot);
  // With the bit left clear, the postrender will not write this slot back, so a slot whose read
  // failed never reaches the control.
  if (KiControlGet(id, &saved) != KI_STATUS_OK) return false;
  saved.type = wanted.type;
  // Everything but a float is compared as its 32-bit word, so wanted must be a type that lives in
  // n32 or a boolean cell.
  const bool differs = wanted.type == KI_TYPE_FLOAT ? !near(saved.value.f32, wanted.value.f32)
                                                    : saved.value.n32 != wanted.value.n32;
  // The bit is recorded only after the set has succeeded, so it stands for a value that really
  // replaced the saved one. With force the bit is recorded even for an equal value, and the
  // postrender then writes that value back.
  if ((force || differs) && KiControlSet(id, &wanted) == KI_STATUS_OK) flags_of(d) |= bit;
  return true;
}

// A contribution control: the slot holds its value x 100, the control the fraction.
void contribution(KtShaderData &d, std::initializer_list<KtNat32> ids, KtNat32 slot, KtFloat percent,
                  KtNat32 bit) noexcept {
  // A control at 0.05 is saved as 5.0. If the parameter is also 5.0 nothing is written; if it is
  // 10.0 the control becomes 0.1 and the bit is set, and the postrender later turns the saved 5.0
  // back into 0.05.
  KtData now{};
  if (KiControlGet(*ids.begin(), &now) != KI_STATUS_OK) return;
  U_(d, slot) = kv_cell_float(now.value.f32 * 100.0f);
  // Compared as percentages, the unit of both the slot and the parameter, so the tolerance applies
  // at that scale.
  if (near(now.value.f32 * 100.0f, percent)) return;
  KtData fraction = kv_cell_float(percent * 0.01f);
  bool set = true;
  for (KtNat32 id : ids) set &= KiControlSet(id, &fraction) == KI_STATUS_OK;
  if (set) flags_of(d) |= bit;
}

// The counterpart of transfer for settings held by the IIR object itself. The comparison is on the
// 32-bit word, so it serves the booleans and counts passed to it but would not apply a float
// tolerance.
void object_transfer(KtShaderData &d, KtIIRObject *o, KtNat32 control, KtNat32 slot, KtData wanted,
                     KtNat32 bit) noexcept {
  KtData &saved = U_(d, slot);
  if (KiIIRObjectGetControl(o, control, &saved) != KI_STATUS_OK) return;
  if (saved.value.n32 != wanted.value.n32 && KiIIRObjectSetControl(o, control, &wanted) == KI_STATUS_OK)
    flags_of(d) |= bit;
}

// The previous object: its pointer and, in the cell's second word pair, its generation.
void remember(KtShaderData &d, KtIIRObject *o) noexcept {
  KtData &cell = U_(d, kPrevious);
  // This assignment replaces the whole cell, so it must come before the generation is copied in
  // behind the pointer. A null object is stored with generation 0.
  cell = kv_cell_pointer(KI_TYPE_POINTER, o);
  const std::uint64_t g = o ? o->generation : 0;
  std::memcpy(&cell.value.words[2], &g, sizeof g);
}
bool is_previous(const KtShaderData &d, const KtIIRObject *o) noexcept {
  const KtData &cell = d.uniforms[kPrevious];
  std::uint64_t g = 0;
  std::memcpy(&g, &cell.value.words[2], sizeof g);
  // The null test and the pointer comparison come first, so the generation is read only from an
  // object whose address matches. A null object is never the previous one, even when the cell
  // holds null.
  return o && cell.value.ptr == o && g == o->generation;
}

bool module_up() noexcept { return KiModuleIsInitialised(KI_MODULE_INCREMENTAL, 0) == KI_STATUS_OK; }

}  // namespace

static KtStatus iir_interface_uniforms(KtShaderData *d) noexcept {
  // Both counts are checked because the code below indexes uniforms by slot and arguments by their
  // place in kParams.
  if (!d || d->uniform_count < kUniforms || d->arg_count < std::size(kParams)) return KI_STATUS_BAD_ARGUMENT;
  U_(*d, kModule) = kv_cell_boolean(module_up());
  U_(*d, kFullTracer) = kv_cell_boolean(KiModuleIsInitialised(kFullTracerModule, 0) == KI_STATUS_OK);
  // A "regenerate cache" of 2 leaves both this flag and kAutomatic false; the prerender tests for
  // it separately.
  U_(*d, kAlwaysRebuild) = kv_cell_boolean(ArgNat(*d, kArg("regenerate cache")) == 1);
  U_(*d, kAutomatic) = kv_cell_boolean(ArgNat(*d, kArg("regenerate cache")) == 0);
  // Both bits of the mask 6 must be set: flags of 7 or 6 ask for two passes, while 2, 4 or 3 do
  // not.
  U_(*d, kTwoPasses) = kv_cell_boolean((ArgNat(*d, kArg("regenerate flags")) & 6u) == 6u);
  return KI_STATUS_OK;
}

static KtStatus iir_interface_prerender(KtShaderData *d) noexcept {
  if (!d || d->uniform_count < kUniforms || d->arg_count < std::size(kParams)) return KI_STATUS_BAD_ARGUMENT;
  // Refreshes the module and mode slots first, since the decisions below read them and a module
  // may have come up or gone since the last frame.
  iir_interface_uniforms(d);
  KtShaderData &s = *d;
  // Cleared before any setting is saved, so that an early return leaves the postrender nothing to
  // restore and no bit survives from the frame before.
  U_(s, kChanged) = kv_cell_word(KI_TYPE_BITFIELD, 0);
  const KtStatus method = KiShadingSetMethod(0);
  // Without the incremental module there is nothing to set up. The shade tests the same slot and
  // does nothing either.
  if (!U_(s, kModule).value.boolean) return method;
  KtIIRObject *o = KiIIRObjectGet();
  U_(s, kCurrent) = kv_cell_pointer(KI_TYPE_POINTER, o);
  if (!o) {
    // A null previous object makes the shade return at once, and it keeps whichever object appears
    // next from being taken for a known one, so that one starts with a cache render.
    remember(s, nullptr);
    return KI_STATUS_OK;
  }
  const bool override_bounces = ArgBool(s, kArg("override global bounces")),
             override_contribution = ArgBool(s, kArg("override global contribution"));
  const KtNat32 bounces = ArgNat(s, kArg("max ray bounces"));
  // Reflections off means a depth of 1, forced so that the bit is recorded even when the depth was
  // 1 already. Otherwise the depth is "max reflections" if the global bounces are overridden, else
  // "max ray bounces": with the defaults that is 5, and with the override switched on it is 3.
  if (!ArgBool(s, kArg("reflections")))
    transfer(s, KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, kReflect, kv_cell_nat32(1), 0x4, true);
  else
    transfer(s, KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, kReflect,
             kv_cell_nat32(override_bounces ? ArgNat(s, kArg("max reflections")) : bounces), 0x4);
  const KtFloat general = ArgFloat(s, kArg("min ray contribution"));
  contribution(s, {KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD}, kContribution, general, 0x2000);
  contribution(s, {KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD}, kReflectContribution,
               override_contribution ? ArgFloat(s, kArg("min reflection ray contribution")) : general, 0x4000);
  // One percentage drives two controls. With the defaults the general 5.0 is used and both get
  // 0.05; with the override on, the default of 0.05 percent gives 0.0005.
  contribution(s, {KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD},
               kRefractContribution,
               override_contribution ? ArgFloat(s, kArg("min refraction ray contribution")) : general, 0x8000);
  // A probe: both depths must be readable before either is changed. The values read here are not
  // used further, as transfer reads and saves them again.
  KtData d3{}, d2{};
  if (KiControlGet(KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, &d3) == KI_STATUS_OK &&
      KiControlGet(KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, &d2) == KI_STATUS_OK) {
    if (!ArgBool(s, kArg("transparency"))) {
      transfer(s, KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, kRefract2, kv_cell_nat32(1), 0x2, true);
      transfer(s, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, kRefract3, kv_cell_nat32(1), 0x1, true);
      KtData shadow{};
      if (KiControlGet(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, &shadow) == KI_STATUS_OK) {
        U_(s, kTransparentShadow) = kv_cell_word(KI_TYPE_BITFIELD, shadow.value.n32);
        KtData off = kv_cell_word(KI_TYPE_BITFIELD, 0);
        // Zeroed only when it was not zero already, so the bit is set just when there is a word to
        // put back.
        if (shadow.value.n32 && KiControlSet(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, &off) == KI_STATUS_OK)
          flags_of(s) |= 0x20000;
      }
    } else {
      // Refraction and transparency depth share one target, chosen by the same override as the
      // reflection depth.
      const KtNat32 target = override_bounces ? ArgNat(s, kArg("max refractions")) : bounces;
      transfer(s, KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, kRefract2, kv_cell_nat32(target), 0x2);
      transfer(s, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, kRefract3, kv_cell_nat32(target), 0x1);
    }
  }
  transfer(s, KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, kGeometryGroups,
           kv_cell_boolean(ArgBool(s, kArg("use geometry groups"))), 0x40);
  transfer(s, KI_CONTROL_CONTRACT_GEOMETRY, kContract, kv_cell_boolean(ArgBool(s, kArg("contract geometry"))), 0x100);
  // The shade relies on this control when it makes two passes: it narrows the flags for the second
  // and then writes the full parameter value again.
  transfer(s, KI_CONTROL_INCREMENTAL_REGENERATE, kRegenerateFlags,
           kv_cell_word(KI_TYPE_BITFIELD, ArgNat(s, kArg("regenerate flags"))), 0x40000);
  transfer(s, KI_CONTROL_INCREMENTAL_INITIAL_PROGRESS, kInitialProgress,
           kv_cell_nat32(ArgNat(s, kArg("initial progress"))), 0x200);
  transfer(s, KI_CONTROL_INCREMENTAL_PROGRESS_FREQUENCY, kProgressFrequency,
           kv_cell_nat32(ArgNat(s, kArg("progress frequency"))), 0x800);
  transfer(s, KI_CONTROL_INCREMENTAL_INITIAL_INTERRUPT, kInitialInterrupt,
           kv_cell_nat32(ArgNat(s, kArg("initial interrupt"))), 0x400);
  transfer(s, KI_CONTROL_INCREMENTAL_INTERRUPT_FREQUENCY, kInterruptFrequency,
           kv_cell_nat32(ArgNat(s, kArg("interrupt frequency"))), 0x1000);
  object_transfer(s, o, 2, kObjBounces, kv_cell_nat32(bounces), 0x10);
  // The object's control 1 has the opposite sense to the parameter, hence the negation: ray
  // tracing on is stored as false.
  object_transfer(s, o, 1, kObjNoRayTracing, kv_cell_boolean(!ArgBool(s, kArg("IIR ray tracing"))), 0x80);
  object_transfer(s, o, 3, kObjGroups, kv_cell_boolean(ArgBool(s, kArg("use light groups"))), 0x20);
  object_transfer(s, o, 5, kObjMemory, kv_cell_nat32(ArgNat(s, kArg("IIR memory limit"))), 0x8);
  // Starts from a cache render, whose command depends on whether transparency is wanted. The test
  // below can only replace it with the regeneration command.
  KtNat32 execute = ArgBool(s, kArg("transparency")) ? KI_EXECUTE_INCREMENTAL_5 : KI_EXECUTE_INCREMENTAL_1;
  // Regeneration needs a cache worth reusing: the user has not asked for constant rebuilding, the
  // last cache render was not interrupted, and the object is the one rendered before.
  if (!U_(s, kAlwaysRebuild).value.boolean && !U_(s, kInterruptedCache).value.boolean && is_previous(s, o)) {
    if (U_(s, kAutomatic).value.boolean) {
      if (KvIIRCheckBasicPreConditions(o) == KI_STATUS_OK) execute = KI_EXECUTE_INCREMENTAL_4;
    } else if (ArgNat(s, kArg("regenerate cache")) == 2) {
      execute = KI_EXECUTE_INCREMENTAL_4;
    }
  }
  U_(s, kExecute) = kv_cell_word(KI_TYPE_EXECUTE, execute);
  // Must follow the is_previous test above; done earlier, the current object would match itself
  // and a new one would be regenerated without a cache render.
  remember(s, o);
  // What follows concerns the full tracer module only. The command and the saved settings are
  // complete by now, so returning here still gives a full render.
  if (!U_(s, kFullTracer).value.boolean) return KI_STATUS_OK;
  if (ArgNat(s, kArg("texture quality")) == 1) KiShadingSetMethod(3);
  KtData aa{};
  const KtStatus read = KiControlGet(KI_CONTROL_SHADING_AA_MODE, &aa);
  if (read) {
    U_(s, kAntiAlias) = kv_cell_word(KI_TYPE_BITFIELD, 0);
    return read;
  }
  U_(s, kAntiAlias) = kv_cell_word(KI_TYPE_BITFIELD, aa.value.n32);
  KtData eleven = kv_cell_word(KI_TYPE_BITFIELD, kAntiAliasMode);
  const KtStatus set = KiControlSet(KI_CONTROL_SHADING_AA_MODE, &eleven);
  // The mode is set even when it was 11 already, but the bit is recorded only for a real change
  // that succeeded.
  if (aa.value.n32 != kAntiAliasMode && !set) flags_of(s) |= 0x10000;
  return set;
}

static KtStatus iir_interface_shade(KtShaderPrototype, void *, KtShaderData *d, void *) noexcept {
  if (!d || d->uniform_count < kUniforms) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  // Cleared before the early return, so the flag describes this run alone and an old interruption
  // does not force another cache render.
  U_(s, kInterruptedCache) = kv_cell_boolean(0);
  if (!U_(s, kModule).value.boolean || !U_(s, kPrevious).value.ptr) return KI_STATUS_OK;
  const KtNat32 execute = U_(s, kExecute).value.n32;
  const KtStatus status = KiExecute(execute);
  const bool cache = execute == KI_EXECUTE_INCREMENTAL_5 || execute == KI_EXECUTE_INCREMENTAL_1;
  // An interrupted cache render leaves an incomplete cache, so the next prerender must not
  // regenerate from it. An interrupted regeneration does not set the flag, because the cache was
  // completed earlier.
  if (cache && (status & kInterrupted)) U_(s, kInterruptedCache) = kv_cell_boolean(1);
  // Failures are also passed to the global status, if the interface table provides that call.
  if (status)
    if (auto set = KvInterfaceCalls::fetch().set_global_status) set(status);
  // The second pass runs only after a clean first regeneration. It drops the bits of the mask 6,
  // so flags of 7 become 1 and 6 become 0, then the full flags go back into the control. The
  // status returned is that of the first pass.
  if (execute == KI_EXECUTE_INCREMENTAL_4 && status == KI_STATUS_OK && U_(s, kTwoPasses).value.boolean) {
    const KtNat32 flags = ArgNat(s, kArg("regenerate flags"));
    KtData second = kv_cell_word(KI_TYPE_BITFIELD, flags & ~6u), back = kv_cell_word(KI_TYPE_BITFIELD, flags);
    KiControlSet(KI_CONTROL_INCREMENTAL_REGENERATE, &second);
    KiExecute(execute);
    KiControlSet(KI_CONTROL_INCREMENTAL_REGENERATE, &back);
  }
  return status;
}

static KtStatus iir_interface_postrender(KtShaderData *d) noexcept {
  if (!d || d->uniform_count < kUniforms) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  // The word is read but not cleared here; the next prerender resets it.
  const KtNat32 flags = U_(s, kChanged).value.n32;
  // Writes a slot back only if its bit says the prerender replaced the value. It works on a copy,
  // stamped with the type the control takes, so the slot itself stays as saved.
  auto put = [&](KtNat32 bit, KtNat32 id, KtNat32 slot, KtNat32 type) {
    if (!(flags & bit)) return;
    KtData v = U_(s, slot);
    v.type = type;
    KiControlSet(id, &v);
  };
  // The reverse of contribution: the saved percentage becomes a fraction again, 5.0 giving 0.05,
  // and goes to the listed controls.
  auto fraction = [&](KtNat32 bit, std::initializer_list<KtNat32> ids, KtNat32 slot) {
    if (!(flags & bit)) return;
    KtData v = kv_cell_float(U_(s, slot).value.f32 * 0.01f);
    for (KtNat32 id : ids) KiControlSet(id, &v);
  };
  put(0x4, KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, kReflect, KI_TYPE_NAT32);
  put(0x2, KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, kRefract2, KI_TYPE_NAT32);
  put(0x1, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, kRefract3, KI_TYPE_NAT32);
  put(0x100, KI_CONTROL_CONTRACT_GEOMETRY, kContract, KI_TYPE_BOOLEAN);
  fraction(0x2000, {KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD}, kContribution);
  fraction(0x4000, {KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD}, kReflectContribution);
  fraction(0x8000, {KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD},
           kRefractContribution);
  put(0x40, KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, kGeometryGroups, KI_TYPE_BOOLEAN);
  put(0x200, KI_CONTROL_INCREMENTAL_INITIAL_PROGRESS, kInitialProgress, KI_TYPE_NAT32);
  put(0x800, KI_CONTROL_INCREMENTAL_PROGRESS_FREQUENCY, kProgressFrequency, KI_TYPE_NAT32);
  put(0x400, KI_CONTROL_INCREMENTAL_INITIAL_INTERRUPT, kInitialInterrupt, KI_TYPE_NAT32);
  put(0x1000, KI_CONTROL_INCREMENTAL_INTERRUPT_FREQUENCY, kInterruptFrequency, KI_TYPE_NAT32);
  put(0x10000, KI_CONTROL_SHADING_AA_MODE, kAntiAlias, KI_TYPE_BITFIELD);
  put(0x20000, KI_CONTROL_SHADING_TRANSPARENT_SHADOW, kTransparentShadow, KI_TYPE_BITFIELD);
  put(0x40000, KI_CONTROL_INCREMENTAL_REGENERATE, kRegenerateFlags, KI_TYPE_BITFIELD);
  // The object's own, only while it is the one the settings were pushed into.
  auto *o = static_cast<KtIIRObject *>(U_(s, kPrevious).value.ptr);
  if (!is_previous(s, o) || !kv_ir_object_live(o)) return KI_STATUS_OK;
  // A setting that was not changed counts as success without a call to the object.
  auto object = [&](KtNat32 bit, KtNat32 control, KtData v) {
    return flags & bit ? KiIIRObjectSetControl(o, control, &v) : KI_STATUS_OK;
  };
  object(0x10, 2, kv_cell_nat32(U_(s, kObjBounces).value.n32));
  object(0x8, 5, kv_cell_nat32(U_(s, kObjMemory).value.n32));
  object(0x80, 1, kv_cell_boolean(U_(s, kObjNoRayTracing).value.n32 != 0));
  return object(0x20, 3, kv_cell_boolean(U_(s, kObjGroups).value.n32 != 0));
}

namespace {

// Positional, in the order of enum U: the tenth slot, kTwoPasses, is a boolean and the eleventh,
// kRefract3, a count. The array is sized by kUniforms, so an extra entry does not compile, but two
// entries swapped would go unnoticed.
constexpr UniformSpec kUniformSpecs[kUniforms] = {
    Internal(KI_TYPE_EXECUTE), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN),
    Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_NAT32), Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_NAT32), Internal(KI_TYPE_NAT32), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN),
    Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_NAT32), Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_NAT32), Internal(KI_TYPE_NAT32), Internal(KI_TYPE_NAT32), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_BITFIELD), Internal(KI_TYPE_BITFIELD),
    Internal(KI_TYPE_BITFIELD),
};

// Ties the parameters, the slot types and the four entries together for registration. The same
// kParams array feeds kArg, so argument positions and names come from one source.
constexpr ShaderSpec kSpec = {
    .user_name = "IIR",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kParams,
    .uniforms = kUniformSpecs,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = iir_interface_shade,
                .uniforms = iir_interface_uniforms,
                .prerender = iir_interface_prerender,
                .postrender = iir_interface_postrender},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(IIR_interface, kSpec)
KtStatus kvs_IIR_interface() noexcept { return RegisterShader(KV_SHADER(IIR_interface)); }
