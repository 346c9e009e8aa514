// C++ only.
/*
** Bytecode shader methods of the plug-ins module (148): the records a
** bytecode shader instance keeps in its internal cells (the binding table
** and the method table with the instance's lock) and the steps the run-time
** call is built from. Private to src/plugins/plugin/bytecode/.
**
** The machine is reached only through the module's late-bound slots, so
** every step first takes a KvPlVm and tests it. One instance may be shaded
** by several render threads at once: every call that runs its program or
** touches its variables holds the method table's lock (recursive, because
** a program may call the run-time call for its own instance).
*/
#ifndef KV_PL_BYTECODE_PRIVATE_H
#define KV_PL_BYTECODE_PRIVATE_H

#include <cstddef>
#include <mutex>

#include "ki/shader.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/vm.h"

// A method-table word of a reserved function the program does not define.
constexpr KtInt32 KV_PL_METHOD_ABSENT = 0x8000;
// Reserved functions; the method-table index is the function id the
// fixed-id calls assume.
constexpr KtNat32 KV_PL_METHODS = 15;
enum KvPlMethod : KtNat32 {
  KV_PL_M_SHADER_FULL, KV_PL_M_SHADER_PREVIEW, KV_PL_M_LOAD, KV_PL_M_UNIFORMS, KV_PL_M_PRERENDER,
  KV_PL_M_POSTRENDER, KV_PL_M_UNLOAD, KV_PL_M_INVERSE, KV_PL_M_AUTOSETUP, KV_PL_M_BOUND,
  KV_PL_M_PRESCATTER, KV_PL_M_SCATTER, KV_PL_M_POSTSCATTER, KV_PL_M_ADAPTOR, KV_PL_M_SCATTER_INTEGRAL,
};
extern const char *const kv_pl_method_names[KV_PL_METHODS];

// Internal cells of a bytecode shader instance (KI_SHADER_DATA_EXTERNAL).
enum KvPlInternalCell : KtNat32 { KV_PL_CELL_PROGRAM, KV_PL_CELL_PROTOTYPE, KV_PL_CELL_BINDINGS, KV_PL_CELL_METHODS };

// The method table: its 15 words first, as the instance's cell shows them,
// then the lock of the instance's program.
struct KvPlMethodTable {
  KtInt32 words[KV_PL_METHODS];
  std::recursive_mutex lock;
};
static_assert(offsetof(KvPlMethodTable, words) == 0, "the method table starts with its words");

// Binding table: words[0] = P parameters, words[1] = U uniforms, then P and
// U uniform ids of the bound program variables, -1 where none is bound.
constexpr KtInt32 KV_PL_UNBOUND = -1;

// The machine's functions, fetched once per call from the module's slots.
struct KvPlVm {
  decltype(&KvByteCodeProgramCreate) create;
  decltype(&KvByteCodeProgramDestroy) destroy;
  decltype(&KvByteCodeProgramInvokeFunctionByID) invoke_by_id;
  decltype(&KvByteCodeProgramFunctionDefinedByID) defined_by_id;
  decltype(&KvByteCodeProgramGetFunctionID) function_id;
  decltype(&KvByteCodeProgramGetUniformID) uniform_id;
  decltype(&KvByteCodeProgramGetUniformByID) uniform_by_id;
  decltype(&KvByteCodeProgramInvoke) invoke;
  decltype(&KvByteCodeProgramGetUniform) uniform;
  decltype(&KvByteCodeVariableSetValue) set_value;
  decltype(&KvByteCodeVariableGetValue) get_value;
};
// True when bytecode is available (the late-bound program create is set);
// then every slot of *vm is filled (a slot the machine lacks stays null and
// its use answers KI_STATUS_BAD_ARGUMENT).
bool kv_pl_vm(KvPlVm *vm) noexcept;

// What the run-time call reads from an instance's internal cells.
struct KvPlInstance {
  KtShaderData *data;
  KtByteCodeProgram *program;
  KtInt32 *bindings;
  KvPlMethodTable *methods;
};
// Reads the program, binding table and method table of the data; the
// read's status as the database answers it.
KtStatus kv_pl_instance_read(KtShaderData *data, KvPlInstance *instance) noexcept;

// The bytecode name of a definition: its name with every character other
// than 0-9, A-Z, a-z made "_", then its uid in decimal (null when memory
// runs out; free with KiDeallocate). with_uid false leaves the uid out.
char *kv_pl_bytecode_name(const char *name, KtNat32 uid, bool with_uid) noexcept;

// Kind 2: creates the program from the image and the two tables; cells of
// the three results as the database stores them. A failure releases all it
// made and hands back three null pointers.
KtStatus kv_pl_instance_initialise(const KvPlVm &vm, void *image, KtShaderPrototype prototype,
                                   KtData results[3]) noexcept;
// Kind 5: frees the tables, runs "$terminate" and destroys the program.
KtStatus kv_pl_instance_terminate(const KvPlVm &vm, const KvPlInstance &instance) noexcept;

// Copies the bound program variables back into the instance's arguments
// (uniforms false) or uniforms (true); stops at the first failing read.
KtStatus kv_pl_copy_back(const KvPlVm &vm, const KvPlInstance &instance, bool uniforms) noexcept;

#endif
