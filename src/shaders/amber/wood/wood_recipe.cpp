/*
** The recipe runner of wood_recipe.h: one switch over the step kinds. The
** checks compare in single precision, as the slots hold the values, and in
** the sense each test states, so that a NaN passes them all.
*/
#include "shaders/amber/wood/wood_recipe.h"

#include <cmath>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/shading_patterns.h"
#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

// Interprets a list of steps over one instance's arguments, uniform slots and flags, in list order
// and without stopping at a failure. Later steps read slots that earlier ones wrote, so the list's
// author is responsible for the order. Arguments are only read; results go to uniforms, flags and
// the pattern or texture space, and problems are raised as warnings through this function while
// the run goes on.
void kv_am_wood_warning(KtNat32 number) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, static_cast<KtInt32>(number), KI_MODULE_SHADING);
  KiDiagnosticEnd();
}

namespace {

// True means refuse. The unit test ignores the bound and accepts both 0 and 1.
bool fails(const KvAmStep &s, KtFloat x) noexcept {
  switch (s.test) {
    case KvAmTest::kBelow: return x < s.bound;
    case KvAmTest::kAtOrBelow: return x <= s.bound;
    case KvAmTest::kOutsideUnit: return x < 0 || x > 1;
  }
  return false;
}

void direction(const KvAmStep &s, const KtShaderData &d, KtData &out) noexcept {
  const KtFloat *v = d.args[s.a].value.f;
  // The squares are summed in the components' own type and only then widened for the root. (0, 0,
  // 2) has length 2 and becomes (0, 0, 1); (0.0005, 0, 0) falls under 0.001 and takes the fallback
  // axis.
  const double length = std::sqrt(double(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  if (!(length < 0.001)) {  // a NaN length is used as it is
    const double r = 1 / length;
    for (int i = 0; i < 3; ++i) out.value.f[i] = static_cast<KtFloat>(v[i] * r);
  } else {
    kv_am_wood_warning(s.diag);
    for (int i = 0; i < 3; ++i) out.value.f[i] = s.fallback[i];
  }
}

// Builds a temporary cell whose type comes from the step, not from the source, so the step must
// name the type its source really holds.
KtData source_cell(const KvAmStep &s, const KtShaderData &d) noexcept {
  KtData c{};
  switch (s.source) {
    case KvAmSource::kArg: c.value = d.args[s.slot].value; break;
    case KvAmSource::kSlot: c.value = d.uniforms[s.slot].value; break;
    // The constant travels in the float bound, so it must be a whole number that a float holds
    // exactly.
    case KvAmSource::kConstant: c.value.n32 = static_cast<KtNat32>(s.bound); break;
  }
  c.type = s.b;
  return c;
}

// The pattern or the space, behind one set of calls.
struct Target {
  // The runner fills at most one of the two. With a null pattern the calls go to the space, so
  // test the object before calling set, reset or get.
  KtPattern *pattern;
  KtTextureSpace2D *space;
  explicit operator bool() const noexcept { return pattern || space; }
  KtStatus set(KtNat32 id, const KtData &c) const noexcept {
    return pattern ? KiPatternSetArg(pattern, static_cast<KtInt32>(id), &c) : KiTextureSpace2DSetArg(space, id, &c);
  }
  KtStatus reset() const noexcept { return pattern ? KiPatternReset(pattern) : KiTextureSpace2DReset(space); }
  KtStatus get(KtNat32 id, KtData &c) const noexcept {
    return pattern ? KiPatternGetArg(pattern, static_cast<KtInt32>(id), &c) : KiTextureSpace2DGetArg(space, id, &c);
  }
};

}  // namespace

void kv_am_run_wood_recipe(std::span<const KvAmStep> steps, KtShaderData &d, KtNat32 pattern_slot,
                           KtNat32 space_slot) noexcept {
  // Fetched once before the loop, so a step that wrote the pattern's slot would not redirect later
  // steps.
  auto *pattern = static_cast<KtPattern *>(d.uniforms[pattern_slot].value.ptr);
  // The ~0u marker has to be tested before it is used as an index.
  auto *space = space_slot == ~0u ? nullptr : static_cast<KtTextureSpace2D *>(d.uniforms[space_slot].value.ptr);
  for (const KvAmStep &s : steps) {
    const Target on = s.object == KvAmObject::kPattern ? Target{pattern, nullptr} : Target{nullptr, space};
    // Bound for every kind of step, so s.slot must be a valid uniform index even where it names an
    // argument. No index is range-checked.
    KtData &slot = d.uniforms[s.slot];
    switch (s.op) {
      case KvAmStepOp::kGamma:
        // Gamma is applied in place to this copy; applied to the argument itself, it would
        // compound with every run.
        for (int i = 0; i < 3; ++i) slot.value.f[i] = d.args[s.a].value.f[i];
        KiShadeApplyGlobalGamma(slot.value.f);
        break;
      case KvAmStepOp::kFlagWord: d.flags[s.a] = s.b; break;
      case KvAmStepOp::kDirection: direction(s, d, slot); break;
      case KvAmStepOp::kCheck: {
        const KtFloat x = d.args[s.a].value.f32;
        if (fails(s, x)) {
          kv_am_wood_warning(s.diag);
          slot.value.f32 = s.fallback[0];
        } else {
          slot.value.f32 = x;
        }
        break;
      }
      case KvAmStepOp::kFuzzSum: {
        KtData &in = d.uniforms[s.a], &out = d.uniforms[s.b];
        // Exactly 1 is accepted. All three are replaced together, because one fallback among the
        // user's values could still exceed the limit.
        if ((in.value.f32 + out.value.f32) * 0.5f + slot.value.f32 > 1) {
          kv_am_wood_warning(s.diag);
          in.value.f32 = s.fallback[0], out.value.f32 = s.fallback[1], slot.value.f32 = s.fallback[2];
        }
        break;
      }
      case KvAmStepOp::kPatternSet:
        if (on) on.set(s.a, source_cell(s, d));  // refusals are the reset's to judge
        break;
      case KvAmStepOp::kPatternReset:
        if (on && on.reset() != KI_STATUS_OK) kv_am_wood_warning(s.diag);
        break;
      case KvAmStepOp::kPatternGet:
        if (on) {
          KtData c{};
          // On failure the slot keeps its previous contents. A count of 3 from component 0 fills
          // f[0] to f[2].
          if (on.get(s.a, c) == KI_STATUS_OK)
            for (KtNat32 i = 0; i < s.count; ++i) slot.value.f[s.b + i] = c.value.f[i];
        }
        break;
      case KvAmStepOp::kCopy: slot.value = d.uniforms[s.a].value; break;
      case KvAmStepOp::kPut: {
        // Here a is the source index and slot the destination, and any source other than kArg
        // reads a uniform.
        const KtData &from = s.source == KvAmSource::kArg ? d.args[s.a] : d.uniforms[s.a];
        // A word is converted by value, not reinterpreted: 3 becomes 3.0f.
        slot.value.f[s.b] = s.word ? static_cast<KtFloat>(from.value.n32) : from.value.f32;
        break;
      }
    }
  }
}
