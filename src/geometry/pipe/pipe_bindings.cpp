/*
** The pipes module's bytecode bindings: every row of its function list
** (function_list.inc) bound through the adapter generated from its
** signature, registered from the module's update, on the thread that runs
** it, until one pass of the whole list succeeds.
*/
#include "geometry/pipe/pipe_private.h"
#include "system/kit/function_table.h"

KtStatus kv_pe_register_vm_stubs() noexcept {
  kv_pe_vars *v = kv_pe_module();
  return v ? kv_functions_register_once(v->stubs_registered, kv_pe_functions()) : KI_STATUS_OK;
}
