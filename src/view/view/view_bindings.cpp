/*
** The views module's functions as one table (function_list.inc): each
** row answers its call-back id and, where it is bound, registers the
** function with the bytecode machine under its own name through the
** adapter generated from its C++ signature. Views travel as handles the
** machine checks; points, matrices and rectangles as guest regions of
** their full extent.
**
** Bytecode is untrusted, so four rows are not the plain adapter:
**   - the parameter getters answer pointers into live records: bytecode
**     gets a read-write region of exactly the item's size (callers may
**     write an evaluated value), never an address, and the kind that
**     names the view's whole record, which holds host pointers, is refused;
**     the region ends when the view's blocks are freed (view_config.cpp),
**     so a program that keeps it past a destroy or pop traps;
**   - the general clipping planes travel untyped, so their extent cannot
**     be checked: bound, but refused;
**   - the module entry would let a program start and stop the module:
**     bound, but refused;
**   - popping a view destroys the view it replaces: its handles go with it.
** Registration runs from the module's update once the call-backs are
** refreshed, until one pass succeeds.
*/
#include <cstring>

#include "ki/view.h"
#include "ki/view_ids.h"
#include "system/kit/function_table.h"
#include "view/view/project/view_geometry.h"
#include "view/view/view_private.h"

namespace {

KvGuestAddress word(const _data &cell) noexcept { return cell.value.address; }

// Fills the result with a status, or with the failure value and a fault.
void answer(_KtVMReturnValue *result, KtStatus status) noexcept {
  result->flag = KV_VM_RESULT_VALUE;
  result->value.n32 = status;
}
void give_up(KvGuest *guest, const char *name, KvGuestFault why, _KtVMReturnValue *result) noexcept {
  kv_bind_failure_value<KtStatus>(result, why == KV_GUEST_FAULT_REFUSED ? KI_STATUS_ACCESS_DENIED : KI_STATUS_BAD_ARGUMENT);
  if (guest) guest->fault(why, name);
}

// KiViewGetParameter (view, kind, cell) and KiViewParamGet (kind, cell):
// the cell comes back holding the item as a guest region of its size.
template <bool Current>
void parameter(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  const char *name = Current ? "KiViewParamGet" : "KiViewGetParameter";
  constexpr unsigned kCells = Current ? 2 : 3;
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest) return kv_bind_failure_value<KtStatus>(result, KI_STATUS_BAD_ARGUMENT);
  if (count < kCells || !kv_bind_code_is_word(cells[kCells - 2].type) ||
      !kv_bind_code_is_address(cells[kCells - 1].type) || (!Current && !kv_bind_code_is_address(cells[0].type)))
    return give_up(guest, name, KV_GUEST_FAULT_ARGUMENTS, result);
  KtView view = nullptr;
  if (!Current && word(cells[0])) {
    view = static_cast<KtView>(guest->object_of(word(cells[0]), kv_bind_kind<KtView>()));
    if (!view) return give_up(guest, name, KV_GUEST_FAULT_HANDLE, result);
  }
  const KtNat32 kind = cells[kCells - 2].value.n32;
  auto *out = static_cast<_data *>(guest->map(word(cells[kCells - 1]), sizeof(_data), KV_GUEST_READ_WRITE));
  if (!out) return give_up(guest, name, KV_GUEST_FAULT_ACCESS, result);
  KtData host;
  std::memset(&host, 0, sizeof host);
  const KtStatus status = Current ? KiViewParamGet(kind, &host) : KiViewGetParameter(view, kind, &host);
  *out = kv_guest_cell(KI_TYPE_NULL);
  if (status == KI_STATUS_OK) {
    const size_t bytes = kv_vc_param_bytes(kind);
    if (!bytes) return give_up(guest, name, KV_GUEST_FAULT_REFUSED, result);
    const KvGuestAddress at = guest->export_region(host.value.ptr, bytes, KV_GUEST_READ_WRITE);
    if (!at) return give_up(guest, name, KV_GUEST_FAULT_EXPORT, result);
    out->type = host.type;
    out->value.address = at;
  }
  answer(result, status);
}

namespace stub {
void KiViewParamGet(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  parameter<true>(cells, count, result);
}
void KiViewGetParameter(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  parameter<false>(cells, count, result);
}
}  // namespace stub

// The replaced view is destroyed unless it is the default view.
namespace shell {
KtStatus KiViewPop() noexcept {
  _view_context *c = kv_vc_context();
  _view_config *gone = c && c->stack && c->current != &c->default_view ? c->current : nullptr;
  const KtStatus status = ::KiViewPop();
  if (gone)
    if (KvGuest *guest = kv_ss_vm_guest_current()) guest->release(gone);
  return status;
}
}  // namespace shell

#define KV_LISTED_STUBS stub
#define KV_LISTED_SHELLS shell
const KvFunctionRow kFunctions[] = {
#include "view/view/function_list.inc"
};
#undef KV_LISTED_SHELLS
#undef KV_LISTED_STUBS

}  // namespace

std::span<const KvFunctionRow> kv_vc_functions() noexcept { return kFunctions; }

KtStatus kv_vc_register_vm_stubs() noexcept {
  _view_context *c = kv_vc_context();
  return c ? kv_functions_register_once(c->stubs_registered, kFunctions) : KI_STATUS_OK;
}
