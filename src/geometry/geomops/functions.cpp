/*
** The module's functions as one table (function_list.inc, and the lists
** of the operations in sub-folders as they are built): each row answers
** its call-back id and registers the function with the bytecode machine
** under its own name. A call-back set request is refused; an id no row
** serves answers null and KI_STATUS_BAD_ARGUMENT.
**
** Bytecode is untrusted, so four rows are not the plain adapter:
**   - a meshing call-back set takes from bytecode only the built-in
**     default of the call's own id (or null): any other function would be
**     called by triangulation with the call's arguments;
**   - a refinement's call-back set (criterion 4) is a host record:
**     bytecode may clear it but not set it, and reads it as null;
**   - the module entry answers value queries only, never a function.
** Registration runs at each update until one pass succeeds.
*/
#include "geometry/geomops/geomops_private.h"
#include "ki/geomops.h"
#include "ki/geomops_intersect.h"
#include "ki/geomops_triangulate.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// The built-in default of a call id, or null for another id.
KtFunc default_call(KtNat32 id) noexcept {
  switch (id) {
    case KI_MESHING_CALL_INSERT_BRIDGE: return reinterpret_cast<KtFunc>(&KiMeshingInsertBridge);
    case KI_MESHING_CALL_EDGE_SPLIT: return reinterpret_cast<KtFunc>(&KiMeshingEdgeSplit);
    case KI_MESHING_CALL_EDGE_SWAP: return reinterpret_cast<KtFunc>(&KiMeshingEdgeSwap);
    case KI_MESHING_CALL_TRI_PROPERTIES: return reinterpret_cast<KtFunc>(&KiMeshingTriProperties);
    default: return nullptr;
  }
}

namespace stub {
void KiMeshingCallBacksSetCall(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  using Stub = KvVmStubFor<&::KiMeshingCallBacksSetCall, "KiMeshingCallBacksSetCall">;
  KvGuest *guest = kv_ss_vm_guest_current();
  if (guest && count >= 3 && cells[2].value.address) {
    void *f = guest->object_of(cells[2].value.address, KV_GUEST_KIND_FUNCTION);
    if (!f || reinterpret_cast<KtFunc>(f) != default_call(cells[1].value.n32)) {
      kv_bind_failure_value<KtStatus>(result, KI_STATUS_ACCESS_DENIED);
      guest->fault(KV_GUEST_FAULT_REFUSED, "KiMeshingCallBacksSetCall");
      return;
    }
  }
  Stub::call_vouched(cells, count, result);
}
}  // namespace stub

namespace shell {
KtStatus KiMeshingRefinementSetCriterion(KtMeshingRefinement *r, KiMeshingCriterion c, KtData *value) noexcept {
  if (c == KI_MESHING_CRITERION_CALL_BACKS && value && value->value.ptr) return KI_STATUS_ACCESS_DENIED;
  return ::KiMeshingRefinementSetCriterion(r, c, value);
}
KtStatus KiMeshingRefinementGetCriterion(KtMeshingRefinement *r, KiMeshingCriterion c, KtData *out) noexcept {
  const KtStatus status = ::KiMeshingRefinementGetCriterion(r, c, out);
  if (c == KI_MESHING_CRITERION_CALL_BACKS && out) out->value.ptr = nullptr;
  return status;
}
}  // namespace shell

// The entry as bytecode may ask it.
KtStatus entry_values(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(KiEntryGeometryOperators, query, answer);
}

#define KV_LISTED_STUBS stub
#define KV_LISTED_SHELLS shell
const KvFunctionRow kFunctions[] = {
#include "geometry/geomops/function_list.inc"
#if __has_include("geometry/geomops/triangulate/function_list.inc")
#include "geometry/geomops/triangulate/function_list.inc"
#endif
    KV_BYTECODE_ONLY(KiEntryGeometryOperators, entry_values, kCall),
};
#undef KV_LISTED_SHELLS
#undef KV_LISTED_STUBS

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

}  // namespace

std::span<const KvFunctionRow> kv_go_functions() noexcept { return kFunctions; }

KtStatus kv_go_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer_strict(kCallBacks, mode, id, cell);
}

KtStatus kv_go_register_vm_stubs() noexcept {
  KtGeopsVars *v = kv_go_vars();
  return v ? kv_functions_register_once(v->stubs_registered, kFunctions) : KI_STATUS_OK;
}
