// C++ only.
/*
** The frame of the Slate colours that a procedural pattern object paints
** (roof tiles, brick bonds): the load entry creates the pattern of its
** kind into a uniform slot, the uniforms entry feeds it rows of arguments
** (a float or enumeration argument, or a gamma-corrected colour slot, to a
** pattern argument), resets it and reads rows of its values back into GPU
** slot components, and the shading entries let it sample the point or its
** footprint into "Co". An instance whose pattern could not be created
** feeds nothing, reads nothing and leaves "Co" as it is.
**
** Included by the library's shader files; load, uniforms and unload run
** outside shading, the shading entries on any render thread (the pattern
** only reads itself while sampling).
*/
#ifndef KV_BA_PATTERN_COLOUR_H
#define KV_BA_PATTERN_COLOUR_H

#include <span>

#include "ki/shader_kit.h"
#include "ki/shading_patterns.h"

namespace slate {

// What a fed pattern argument is made from.
enum class FeedFrom : KtNat8 {
  kFloatArg,     // a float argument
  kEnumArg,      // an enumeration argument
  kColourSlot,   // a colour uniform slot (the argument after the global gamma)
  kEnumValue,    // the constant `index`
};

struct FeedRow {
  KtInt32 id;  // the pattern argument
  FeedFrom from;
  KtNat32 index;  // argument or slot index, or the value
};

// A pattern value read into component `component` of uniform slot `slot`
// (an enumeration is read as its number).
struct ReadRow {
  KtInt32 id;
  KtNat32 slot, component;
};

// The instance's pattern (null when it could not be made).
inline KtPattern *PatternIn(const KtShaderData &d, KtNat32 slot) noexcept {
  return static_cast<KtPattern *>(d.uniforms[slot].value.ptr);
}

// Creates a pattern of `kind` into uniform slot `slot`; null when it
// cannot be made (or its kind cannot be set: it is then destroyed).
KtPattern *CreatePattern(KtShaderData &d, KtNat32 slot, KtInt32 kind) noexcept;
// Destroys the slot's pattern and empties the slot.
void DestroyPattern(KtShaderData &d, KtNat32 slot) noexcept;

// Feeds the rows in order (statuses ignored: a refused value leaves the
// pattern's own), then resets the pattern; false without a pattern.
bool FeedPattern(KtShaderData &d, KtNat32 slot, std::span<const FeedRow> rows) noexcept;
// Reads the rows back into their slots' components.
void ReadPattern(KtShaderData &d, KtNat32 slot, std::span<const ReadRow> rows) noexcept;

// The shading entries: the pattern's point sample or footprint sample into
// "Co", and its status; nothing without a pattern.
template <KtNat32 Slot>
KtStatus SamplePatternPoint(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept;
template <KtNat32 Slot>
KtStatus SamplePatternArea(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept;

KtStatus SamplePattern(void *globals, const KtShaderData *d, KtNat32 slot, bool area) noexcept;

template <KtNat32 Slot>
KtStatus SamplePatternPoint(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  return SamplePattern(globals, d, Slot, false);
}
template <KtNat32 Slot>
KtStatus SamplePatternArea(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  return SamplePattern(globals, d, Slot, true);
}

}  // namespace slate

#endif
