/*
** The module's call-back answers: the slots other modules may set (in the
** calling thread's module context; some may not be read back, one may not
** be null) and the get-only rows of function_rows.cpp.
*/
#include <cstddef>

#include "kishader/shading_private.h"
#include "ki/status.h"
#include "system/kit/function_table.h"

namespace {

using C = KtShadingModuleContext;

// A settable slot: readable or not, and whether null is refused.
struct Slot {
  KtNat32 id;
  // Byte offset of a function-pointer member in the module context. kv_si_call_back reads and
  // writes that place as a KtFunc, so a row must not name any other kind of member.
  size_t offset;
  bool readable;
  bool refuses_null;
};
#define SLOT(id, member, readable, refuses_null) Slot{id, offsetof(C, member), readable, refuses_null}
// The six noise rows share one array and are write-only. Their ids still match here, so reading
// one is refused instead of falling through to the get-only rows.
const Slot kSlots[] = {
    SLOT(KI_CALL_BACK_SHADING_POLYGON_SETUP, polygon_setup, true, false),
    SLOT(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, rt_shade, true, false),
    SLOT(KI_CALL_BACK_SHADING_NOISE1, noise[0], false, false),
    SLOT(KI_CALL_BACK_SHADING_NOISE2, noise[1], false, false),
    SLOT(KI_CALL_BACK_SHADING_NOISE3, noise[2], false, false),
    SLOT(KI_CALL_BACK_SHADING_TURBULENCE1, noise[3], false, false),
    SLOT(KI_CALL_BACK_SHADING_TURBULENCE2, noise[4], false, false),
    SLOT(KI_CALL_BACK_SHADING_TURBULENCE3, noise[5], false, false),
    SLOT(KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER, connect_ray_tracer, true, false),
    SLOT(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE, empty_pixel_shade, true, true),
    SLOT(KI_CALL_BACK_SHADING_MATERIAL_NAME, material_name, true, false),
    SLOT(KI_CALL_BACK_SHADING_SHADOW_REGION_SAMPLER, shadow_region_sampler, true, false),
    SLOT(KI_CALL_BACK_SHADING_TEXTURE_REDUCE, texture_reduce, true, false),
    SLOT(KI_CALL_BACK_SHADING_TEXTURE_REDUCE_RELEASE, texture_reduce_release, true, false),
    SLOT(KI_CALL_BACK_SHADING_BUMP_DERIVATIVE, bump_derivative, true, false),
};
#undef SLOT

// Null means the id is no settable slot: a get then goes on to the function rows, and a set fails.
const Slot *find_slot(KtNat32 id) noexcept {
  for (const Slot &s : kSlots)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace

KtStatus kv_si_call_back(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  const Slot *slot = find_slot(id);
  KtShadingModuleContext *c = kv_si_context();
  // Slots live in the context and need one; this test does not hold back the get-only rows.
  if (slot && !c) return KI_STATUS_BAD_ARGUMENT;
  KtFunc *word = slot ? reinterpret_cast<KtFunc *>(reinterpret_cast<char *>(c) + slot->offset) : nullptr;
  if (set) {
    // Both refusals come before the store, so a failed set leaves the old function in place. A
    // get-only id ends here too.
    if (!slot || (slot->refuses_null && !cell->value.func)) return KI_STATUS_BAD_ARGUMENT;
    *word = cell->value.func;
    return KI_STATUS_OK;
  }
  if (slot) {
    if (!slot->readable) return KI_STATUS_BAD_ARGUMENT;
    cell->type = KI_TYPE_FUNC;
    cell->value.func = *word;
    return KI_STATUS_OK;
  }
  // Reached only by a get whose id is not in kSlots, so a slot would win over a row with the same
  // id.
  const KvFunctionRow *row = kv_function_find(kv_si_functions(), id);
  if (!row) return KI_STATUS_BAD_ARGUMENT;
  cell->type = KI_TYPE_FUNC;
  cell->value.ptr = row->function;
  return KI_STATUS_OK;
}
