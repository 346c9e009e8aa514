// C++ only.
/*
** System services' bytecode bindings: the 340 functions module 1 offers to
** bytecode, registered once per initialise from module 1's update. Private
** to module 1.
*/
#ifndef KV_SS_VM_STUBS_H
#define KV_SS_VM_STUBS_H

#include <span>

#include "ki/status.h"
#include "system/kit/function_table.h"

// Registers every binding unless the guard of the variables record says a
// pass has succeeded; 0 without a machine (the next update asks again),
// else the OR of the registrations.
KtStatus kv_ss_register_vm_stubs() noexcept;

// The guard in module 1's variables record; null before it exists.
KtNat32 *kv_ss_vm_stubs_guard() noexcept;

// The rows, in registration order.
std::span<const KvFunctionRow> kv_ss_vm_stub_rows() noexcept;

#endif
