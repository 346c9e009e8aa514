/*
** The transforms module's functions as one table (function_list.inc):
** each row answers its call-back id and, where it is bound, registers
** the function with the bytecode machine under its own name through the
** adapter generated from its C++ signature. Transforms and classes
** travel as handles the machine checks; points, vectors, planes, bounds
** and matrices as guest regions of their full extent.
**
** Bytecode is untrusted, so three rows are not the plain adapter:
**   - installing a class call-back takes only a host function the program
**     was handed and that some registered class already holds in the same
**     slot, so its signature and role fit; any other word (a guest
**     address, a forged handle) is refused;
**   - an assignment through a cell would take a guest word for a
**     transform whose use it gives up: bound, but refused;
**   - the module entry would let a program start and stop the module:
**     bound, but refused.
** Registration is the last step of the module's update, once the earlier
** steps succeeded, until one pass succeeds.
*/
#include "ki/transform.h"
#include "ki/ids.h"
#include "system/kit/function_table.h"
#include "view/transform/transform_private.h"

namespace {

namespace stub {
// A function handle fitting the slot, or none (clearing); else refused.
void KiTransformClassSetCallBack(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  using Stub = KvVmStubFor<&::KiTransformClassSetCallBack, "KiTransformClassSetCallBack">;
  KvGuest *guest = kv_ss_vm_guest_current();
  if (guest && count >= 3 && cells[2].value.address) {
    void *f = guest->object_of(cells[2].value.address, KV_GUEST_KIND_FUNCTION);
    if (!f || !kv_xf_call_back_held(cells[1].value.n32, reinterpret_cast<KtFunc>(f))) {
      kv_bind_failure_value<KtStatus>(result, KI_STATUS_ACCESS_DENIED);
      guest->fault(KV_GUEST_FAULT_REFUSED, "KiTransformClassSetCallBack");
      return;
    }
  }
  Stub::call_vouched(cells, count, result);
}
}  // namespace stub

#define KV_LISTED_STUBS stub
const KvFunctionRow kFunctions[] = {
#include "view/transform/function_list.inc"
};
#undef KV_LISTED_STUBS

}  // namespace

std::span<const KvFunctionRow> kv_xf_functions() noexcept { return kFunctions; }

KtStatus kv_xf_register_vm_stubs() noexcept {
  KvTransformVariables *v = kv_xf_variables();
  return v ? kv_functions_register_once(v->registered, kFunctions) : KI_STATUS_OK;
}
