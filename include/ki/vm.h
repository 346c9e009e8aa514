/*
** The bytecode machine (module 154, "kivm"): pre-compiled bytecode program
** images are decoded and checked once (KvByteCodeProgramCreate), their
** functions run on the calling thread in a sandboxed 32-bit guest address
** space, and engine functions are offered to them by name through native
** stubs (KvVirtualMachineRegisterStub).
**
** A program touches only memory it was given: its thread's stack, dynamic
** area and argument cells, its own constants, uniforms and heap, and what
** the machine exports for one invocation. Any other access, a stack
** overflow or an unknown handle stops the run with KI_STATUS_VM_FAILED and
** a diagnostic of module 154. Several threads may run the same program at
** once, each in its own machine state; programs are created and destroyed
** while no thread runs them, and stubs are registered while the engine
** starts. Other modules reach these functions through the call-backs of
** ki/vm_ids.h, so the engine runs without the machine installed.
*/
#ifndef KI_VM_H
#define KI_VM_H

#include <stdio.h>

#include "ki/api.h"
#include "ki/types.h"
#include "ki/vm_ids.h"

KI_BEGIN_DECLS

typedef struct _KtByteCodeProgram KtByteCodeProgram;
typedef struct _KtByteCodeVariable KtByteCodeVariable;

/* A native stub: the call's argument cells as the guest lays them out, their
   number and the result record to fill (system/kit/vm_guest.h). */
struct _data;
struct _KtVMReturnValue;
typedef void (*KtVMStub)(struct _data *args, unsigned count, struct _KtVMReturnValue *result);

/* The module's entry (protocol 4). */
KI_API KtStatus KiEntryVirtualMachine(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* There is no compiler: always null. */
KI_API void *KvByteCodeCompile(void) KI_NOEXCEPT;
/* Frees an image block made with KiAllocate; 0. */
KI_API KtStatus KvByteCodeDestroy(void *image) KI_NOEXCEPT;
/* The total length an image states (its first word); 0 for null. */
KI_API KtNat32 KvVirtualMachineGetBytecodeLength(const void *image) KI_NOEXCEPT;

/* Decodes and checks an image whose buffer holds the length the image
   states; 0, or KI_STATUS_VM_FAILED and no program. */
KI_API KtStatus KvByteCodeProgramCreate(const void *image, KtByteCodeProgram **program) KI_NOEXCEPT;
/* The same for a buffer of `size` bytes: nothing past min(size, stated
   length) is read. */
KI_API KtStatus KvByteCodeProgramCreateFromBuffer(const void *image, size_t size,
                                                  KtByteCodeProgram **program) KI_NOEXCEPT;
/* Frees the program and everything it owns; no thread may run it. */
KI_API KtStatus KvByteCodeProgramDestroy(KtByteCodeProgram *program) KI_NOEXCEPT;

/* Runs function `index` with `count` argument cells; its result, converted
   by the function's return type, goes to *result when given. */
KI_API KtStatus KvByteCodeProgramInvokeFunctionByID(KtByteCodeProgram *program, KtInt32 index, KtData *args,
                                                    KtNat32 count, KtData *result) KI_NOEXCEPT;
/* The same by name; 2 when no function has it. */
KI_API KtStatus KvByteCodeProgramInvoke(KtByteCodeProgram *program, const char *name, KtData *args,
                                        KtNat32 count, KtData *result) KI_NOEXCEPT;

/* Index of the first function of that exact name; 2 when none. */
KI_API KtStatus KvByteCodeProgramGetFunctionID(KtByteCodeProgram *program, const char *name,
                                               KtInt32 *index) KI_NOEXCEPT;
/* 1 when a function of that name exists, else 0. */
KI_API KtInt32 KvByteCodeProgramFunctionDefined(KtByteCodeProgram *program, const char *name) KI_NOEXCEPT;
/* 1 when function `index` exists and has instructions, else 0. */
KI_API KtInt32 KvByteCodeProgramFunctionDefinedByID(KtByteCodeProgram *program, KtInt32 index) KI_NOEXCEPT;
/* New copies of the function names (free each and the array with KiDeallocate). */
KI_API KtStatus KvByteCodeProgramEnumerateFunctions(KtByteCodeProgram *program, KtNat32 *count,
                                                    char ***names) KI_NOEXCEPT;
/* The same for the uniforms. */
KI_API KtStatus KvByteCodeProgramEnumerateUniforms(KtByteCodeProgram *program, KtNat32 *count,
                                                   char ***names) KI_NOEXCEPT;
/* KI_VM_UNIFORM_SHADER_GLOBALS, KI_VM_UNIFORM_VERTEX, or the index of the
   first uniform of that name; 2 when none. */
KI_API KtStatus KvByteCodeProgramGetUniformID(KtByteCodeProgram *program, const char *name,
                                              KtNat32 *id) KI_NOEXCEPT;
/* The variable of an id; KI_STATUS_BAD_ARGUMENT for any other id. The two
   built-in variables are the calling thread's own. */
KI_API KtStatus KvByteCodeProgramGetUniformByID(KtByteCodeProgram *program, KtNat32 id,
                                                KtByteCodeVariable **variable) KI_NOEXCEPT;
KI_API KtStatus KvByteCodeProgramGetUniform(KtByteCodeProgram *program, const char *name,
                                            KtByteCodeVariable **variable) KI_NOEXCEPT;

/* A new copy of the name (free it with KiDeallocate) and its length. */
KI_API KtStatus KvByteCodeVariableGetName(KtByteCodeVariable *variable, char **name, KtNat32 *length) KI_NOEXCEPT;
KI_API KtStatus KvByteCodeVariableSetName(KtByteCodeVariable *variable, const char *name) KI_NOEXCEPT;
/* The value as the host sees it: strings and arrays point into the program,
   valid until the next set or the program's end. */
KI_API KtStatus KvByteCodeVariableGetValue(KtByteCodeVariable *variable, KtData *value) KI_NOEXCEPT;
/* Copies the value, strings and arrays included, into the program; the
   caller keeps what it passed. */
KI_API KtStatus KvByteCodeVariableSetValue(KtByteCodeVariable *variable, const KtData *value) KI_NOEXCEPT;

/* The stub registry: first registration of a name wins; names are not
   copied and must outlive their registration. */
KI_API KtStatus KvVirtualMachineRegisterStub(const char *name, KtVMStub stub) KI_NOEXCEPT;
KI_API KtStatus KvVirtualMachineUnregisterStub(const char *name) KI_NOEXCEPT;
KI_API KtVMStub KvVirtualMachineFindStub(const char *name) KI_NOEXCEPT;
/* Enumeration of the registered names (the cursor is the thread's). */
KI_API KtStatus KvVirtualMachineGetFirstStubName(const char **name) KI_NOEXCEPT;
KI_API KtStatus KvVirtualMachineGetNextStubName(const char **name) KI_NOEXCEPT;
/* Writes every registered name and "\n" in table order. */
KI_API KtStatus KvVirtualMachineExportStubNames(FILE *stream) KI_NOEXCEPT;

KI_END_DECLS

#endif
