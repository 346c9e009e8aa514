/*
** The trees module's bytecode bindings: every row of its function list
** (function_list.inc) bound through the adapter generated from its
** signature, registered from the module's update, on the thread that runs
** it, until one pass of the whole list succeeds.
*/
#include "geometry/tree/tree_private.h"
#include "system/kit/function_table.h"

KtStatus kv_tr_register_vm_stubs() noexcept {
  kv_tr_vars *v = kv_tr_module();
  return v ? kv_functions_register_once(v->stubs_registered, kv_tr_functions()) : KI_STATUS_OK;
}
