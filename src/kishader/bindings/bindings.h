// C++ only.
/*
** The shading module's bytecode bindings (bindings.cpp): registration from
** the module's update. Private to the shading module.
*/
#ifndef KV_SI_BINDINGS_H
#define KV_SI_BINDINGS_H

#include "ki/status.h"

// Registers the generated bindings (and the globals' rows) unless a pass
// has succeeded; 0 without a machine, else the OR of the registrations.
KtStatus kv_si_register_vm_stubs() noexcept;
// The same and then the second-tier bindings: the update's last step.
KtStatus kv_si_register_all_vm_stubs() noexcept;

#endif
