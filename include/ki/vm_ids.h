/*
** Ids of the bytecode machine (module 154, "kivm"): its call-backs (the
** only way other modules reach it; the registration of bytecode stubs among
** them), its frame free list, the ids of its built-in program variables and
** its statuses. Constants only; compiles alone as C.
*/
#ifndef KI_VM_IDS_H
#define KI_VM_IDS_H

#include "ki/ids.h"

/* Call-backs of module 154 (KiCallBackGet, get only); each answers the
   function of that name (ki/vm.h). */
#define KI_CALL_BACK_VM_COMPILE 0x9A0001u
#define KI_CALL_BACK_VM_DESTROY 0x9A0002u
#define KI_CALL_BACK_VM_PROGRAM_CREATE 0x9A0003u
#define KI_CALL_BACK_VM_PROGRAM_DESTROY 0x9A0004u
#define KI_CALL_BACK_VM_PROGRAM_INVOKE 0x9A0005u
#define KI_CALL_BACK_VM_PROGRAM_GET_FUNCTION_ID 0x9A0006u
#define KI_CALL_BACK_VM_PROGRAM_INVOKE_BY_ID 0x9A0007u
#define KI_CALL_BACK_VM_PROGRAM_ENUMERATE_FUNCTIONS 0x9A0008u
#define KI_CALL_BACK_VM_PROGRAM_ENUMERATE_UNIFORMS 0x9A0009u
#define KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM 0x9A000Au
#define KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM_ID 0x9A000Bu
#define KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM_BY_ID 0x9A000Cu
#define KI_CALL_BACK_VM_VARIABLE_GET_NAME 0x9A000Du
#define KI_CALL_BACK_VM_VARIABLE_SET_NAME 0x9A000Eu
#define KI_CALL_BACK_VM_VARIABLE_GET_VALUE 0x9A000Fu
#define KI_CALL_BACK_VM_VARIABLE_SET_VALUE 0x9A0010u
#define KI_CALL_BACK_VM_PROGRAM_FUNCTION_DEFINED 0x9A0011u
#define KI_CALL_BACK_VM_PROGRAM_FUNCTION_DEFINED_BY_ID 0x9A0012u
#define KI_CALL_BACK_VM_GET_BYTECODE_LENGTH 0x9A0013u
#define KI_CALL_BACK_VM_REGISTER_STUB 0x9A0014u  /* (name, stub) -> status */
#define KI_CALL_BACK_VM_UNREGISTER_STUB 0x9A0015u
#define KI_CALL_BACK_VM_FIND_STUB 0x9A0016u

/* Free list of frame records, one per thread's machine. */
#define KI_FREE_LIST_VM_FRAMES 0x9A0008u

/* Ids of the two built-in program variables (KvByteCodeProgramGetUniformID). */
#define KI_VM_UNIFORM_SHADER_GLOBALS 0x1000001u  /* "$shader_globals" */
#define KI_VM_UNIFORM_VERTEX 0x1000002u          /* "$vertex" */

/* Statuses of the machine beyond those of ki/status.h. */
#define KI_STATUS_VM_FAILED 0x40000022u    /* refused image, bad invocation, or a run stopped by a fault */
#define KI_STATUS_VM_BAD_CELL 0x40000100u  /* an argument cell the machine cannot pass (a function) */
#define KI_STATUS_VM_NO_TABLE 0x6u         /* the stub table cannot grow */

#ifdef __cplusplus
static_assert(KI_CALL_BACK_VM_REGISTER_STUB == KI_ID(KI_MODULE_VM, 0x14), "bytecode call-backs");
static_assert(KI_CALL_BACK_VM_FIND_STUB == KI_ID(KI_MODULE_VM, 0x16), "bytecode call-backs");
static_assert(KI_FREE_LIST_VM_FRAMES == KI_ID(KI_MODULE_VM, 0x8), "frame free list");
#endif

#endif
