/*
** The pattern-object colours' frame (see the header).
*/
#include "shaders/slate/shared/pattern_colour.h"

#include "ki/shader_globals.h"
#include "system/kit/cells.h"

namespace slate {

KtPattern *CreatePattern(KtShaderData &d, KtNat32 slot, KtInt32 kind) noexcept {
  KtPattern *p = KiPatternCreate();
  const KtData k = kv_cell_enum(static_cast<KtNat32>(kind));
  if (p && KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &k) != KI_STATUS_OK) {
    KiPatternDestroy(p);  // a pattern of another kind would take the arguments as its own
    p = nullptr;
  }
  // The slot is written on failure too: a null here is what later makes feeding, reading and
  // sampling skip this instance.
  d.uniforms[slot] = kv_cell_pointer(KI_TYPE_POINTER, p);
  return p;
}

void DestroyPattern(KtShaderData &d, KtNat32 slot) noexcept {
  if (KtPattern *p = PatternIn(d, slot)) KiPatternDestroy(p);
  d.uniforms[slot].value.ptr = nullptr;
}

bool FeedPattern(KtShaderData &d, KtNat32 slot, std::span<const FeedRow> rows) noexcept {
  KtPattern *p = PatternIn(d, slot);
  if (!p) return false;
  for (const FeedRow &r : rows) {
    KtData cell{};
    switch (r.from) {
      case FeedFrom::kFloatArg: cell = kv_cell_float(d.args[r.index].value.f32); break;
      case FeedFrom::kEnumArg: cell = kv_cell_enum(d.args[r.index].value.n32); break;
      case FeedFrom::kEnumValue: cell = kv_cell_enum(r.index); break;
      case FeedFrom::kColourSlot: {
        // The colour slot is read as it stands, so the uniforms entry must write it before feeding
        // the rows.
        const KtFloat *c = d.uniforms[r.index].value.f;
        cell = kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]);
        break;
      }
    }
    KiPatternSetArg(p, r.id, &cell);
  }
  // One reset after the last row serves the whole feed. ReadPattern belongs after this call, so
  // that it sees values belonging to the new arguments.
  KiPatternReset(p);
  return true;
}

void ReadPattern(KtShaderData &d, KtNat32 slot, std::span<const ReadRow> rows) noexcept {
  const KtPattern *p = PatternIn(d, slot);
  if (!p) return;
  for (const ReadRow &r : rows) {
    KtData cell{};
    // A value the pattern will not give leaves its slot component as it was, and the remaining
    // rows are still read.
    if (KiPatternGetArg(p, r.id, &cell) != KI_STATUS_OK) continue;
    KtData &to = d.uniforms[r.slot];
    // The cell's own type picks the member: an enumeration of 3 becomes 3.0f, whereas reading its
    // bits as a float would give a tiny, meaningless number.
    to.value.f[r.component] = cell.type == KI_TYPE_ENUM ? static_cast<KtFloat>(cell.value.n32) : cell.value.f32;
  }
}

KtStatus SamplePattern(void *globals, const KtShaderData *d, KtNat32 slot, bool area) noexcept {
  const KtPattern *p = d ? PatternIn(*d, slot) : nullptr;
  if (!p) return KI_STATUS_OK;
  KtFloat *co = static_cast<KtShaderGlobals *>(globals)->Co;
  return area ? KiPatternSampleArea(p, co) : KiPatternSamplePoint(p, co);
}

}  // namespace slate
