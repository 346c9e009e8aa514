// C++ only.
/*
** The wood shaders' uniforms as a recipe: a list of steps, run in order
** over one instance's data, that copy colours through the global gamma,
** validate arguments into uniform slots (a bad value brings in the
** species' fall-back and a shading-module warning; the argument keeps the
** user's value, so every run validates afresh), feed the instance's
** pattern (and the plank floors' texture space), reset it and read its
** derived values back into the GPU uniforms. A value that is not a number
** fails no check.
**
** Runs in the uniforms entry, outside rendering, on one instance at a
** time. An instance whose pattern or space could not be made (a null
** slot) still gets its validated slots; that object's steps skip it.
** Included by the wood shaders and their tests.
*/
#ifndef KV_AM_WOOD_RECIPE_H
#define KV_AM_WOOD_RECIPE_H

#include <span>

#include "ki/handles.h"
#include "ki/types.h"

enum class KvAmStepOp : KtNat8 {
  kGamma,        // slot := argument colour through the global gamma
  kFlagWord,     // flags[a] := b
  kDirection,    // slot := the normalised argument vector, or (1, 0, 0) and the diagnostic
  kCheck,        // slot := argument, or the fall-back and the diagnostic when the test fails
  kFuzzSum,      // (slot a + slot b) / 2 + slot c above 1: all three take their fall-backs
  kPatternSet,   // pattern number := the cell of the source (an argument, a slot or a constant)
  kPatternReset, // a refusal raises the diagnostic
  kPatternGet,   // slot component(s) := the pattern number's first word(s)
  kCopy,         // slot := slot
  kPut,          // slot component b := argument or slot a (a float, or an unsigned word when `word`)
};

// Which object the pattern steps act on.
enum class KvAmObject : KtNat8 { kPattern, kSpace };

// What a check refuses.
enum class KvAmTest : KtNat8 {
  kBelow,       // x < bound
  kAtOrBelow,   // x <= bound
  kOutsideUnit, // x < 0 or x > 1
};

enum class KvAmSource : KtNat8 { kArg, kSlot, kConstant };

struct KvAmStep {
  KvAmStepOp op;
  KtNat32 a = 0;        // argument index, flag word, pattern number
  KtNat32 slot = 0;     // the uniform slot written or read
  KtNat32 diag = 0;     // diagnostic number, 0: none
  KvAmTest test = KvAmTest::kBelow;
  KtFloat bound = 0;
  KtFloat fallback[3] = {0, 0, 0};  // kCheck: [0]; kFuzzSum: for slots a, b, slot; kDirection: the axis
  KtNat32 b = 0;        // kFlagWord: value; kFuzzSum: second slot; kPatternSet: cell type; kPatternGet: component
  KtNat32 count = 1;    // kPatternGet: words read
  KvAmSource source = KvAmSource::kArg;
  KvAmObject object = KvAmObject::kPattern;
  bool word = false;  // kPut: the source holds an unsigned word
};

// Runs the steps over d; pattern_slot holds the instance's KtPattern,
// space_slot its KtTextureSpace2D (none: ~0u).
void kv_am_run_wood_recipe(std::span<const KvAmStep> steps, KtShaderData &d, KtNat32 pattern_slot,
                           KtNat32 space_slot = ~0u) noexcept;

// Raises a wood diagnostic: a warning of the shading module without arguments.
void kv_am_wood_warning(KtNat32 number) noexcept;

#endif
