/*
** Ids of the bytecode machine (module 154) that other modules use before
** the machine itself is part of the build: the call-back through which a
** module registers the stubs of the functions it offers to bytecode.
** Constants only; compiles alone as C.
*/
#ifndef KI_VM_IDS_H
#define KI_VM_IDS_H

#include "ki/ids.h"

/* Call-backs of module 154 (KiCallBackGet, get only). */
#define KI_CALL_BACK_VM_REGISTER_STUB 0x9A0014u  /* (name, stub) -> status */

#ifdef __cplusplus
static_assert(KI_CALL_BACK_VM_REGISTER_STUB == KI_ID(KI_MODULE_VM, 0x14), "bytecode call-backs");
#endif

#endif
