// C++ only.
/*
** The standard-library bindings of the bytecode machine: 45 functions of
** strings, memory blocks, standard streams and floating point, bound by
** their own names. The machine registers them first, right after it makes
** its stub table, so no module's binding shadows them. Streams reach
** bytecode only as FILE handles the host hands out; closing, re-buffering,
** removing and renaming are refused to bytecode. Included by the machine's
** initialise and by tests.
*/
#ifndef KV_VM_STDLIB_H
#define KV_VM_STDLIB_H

#include "ki/api.h"
#include "system/kit/vm_binding.h"

KI_BEGIN_DECLS
// Registers the 45 stubs in their fixed order through `register_stub`
// (the machine's registration); 0, whatever the registrations answer.
KI_API KtStatus kv_vm_default_stubs_register(KvVmRegisterStub register_stub) KI_NOEXCEPT;
KI_END_DECLS

#endif
