/*
** The per-instance records of bytecode shader methods: the program made
** from the entry's image at instance initialisation, the binding table
** that ties the prototype's parameter and uniform definitions to program
** variables by name, the method table of the reserved functions, the
** copy-back of bound variables into the instance and the release of all
** of it at terminate.
**
** Called by the run-time call (run_time_call.cpp) only. Initialise and
** terminate run while no other thread uses the instance; the copy-back
** runs under the instance's lock, which its caller holds.
*/
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "ki/collection.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "plugins/plugin/bytecode/bytecode_private.h"
#include "plugins/plugin/plugin_private.h"
#include "system/kit/cells.h"

// Initialisation creates the program, allocates a binding table of two counts followed by one slot
// per definition, fills it by name lookup, records the reserved functions' ids and then runs
// "$initialise". The three pointers that result go to the caller's cells, and kv_pl_instance_read
// later takes them back out of the instance for the copy-back and for terminate. All of it goes
// through the function pointers that kv_pl_vm fills, so that call must have succeeded first. The
// order of the names below is the method numbering: name i fills word i of the method table.
const char *const kv_pl_method_names[KV_PL_METHODS] = {
    "$shader_full", "$shader_preview", "$load",          "$uniforms",      "$prerender",
    "$postrender",  "$unload",         "$inverse",       "$autosetup",     "$kibound",
    "$kiprescatter", "$kiscatter",     "$kipostscatter", "$adaptor_dispatch", "$kiscatter_integral",
};

namespace {

// These two functions are invoked by name, so they have no word in the method table.
constexpr const char kInitialise[] = "$initialise";
constexpr const char kTerminate[] = "$terminate";

// The definitions of one of the prototype's collections, in collection order.
struct Definitions {
  // A null collection with count 0 stands for a prototype that has no such definitions; the
  // binding loops then do nothing.
  KtCollection collection = nullptr;
  KtNat32 count = 0;
  KtParameterDef at(KtNat32 i) const noexcept {
    // Starts null, so a lookup that writes nothing yields a null definition and not an
    // indeterminate pointer.
    void *e = nullptr;
    KiCollectionGetElement(collection, KI_INDEX_INSERTION, i, &e);
    return static_cast<KtParameterDef>(e);
  }
};

// An absent collection is success with count 0; a failed enquiry returns before *out is touched.
KtStatus read_definitions(KtShaderPrototype p, const char *key, Definitions *out) noexcept {
  KtData cell{};
  KtStatus status = KiShaderPrototypeGetArg(p, key, nullptr, &cell);
  if (status != KI_STATUS_OK) return status;
  out->collection = static_cast<KtCollection>(cell.value.ptr);
  return out->collection ? KiCollectionGetCount(out->collection, KI_INDEX_INSERTION, &out->count) : KI_STATUS_OK;
}

// A failed enquiry gives uid 0, so look_up would then try "std0".
KtNat32 definition_uid(KtParameterDef d) noexcept {
  KtData uid{};
  return KiParameterEnquire(d, KI_PARAM_ITEM_UID, &uid) == KI_STATUS_OK ? uid.value.n32 : 0;
}
// Null when the enquiry fails; kv_pl_bytecode_name treats that as an empty name.
const char *definition_name(KtParameterDef d) noexcept {
  KtData name{};
  return KiParameterEnquire(d, KI_PARAM_ITEM_NAME, &name) == KI_STATUS_OK ? name.value.str : nullptr;
}

// The uniform of the program a definition binds to, in lookup order: its
// bytecode name, "std" and its uid, its bytecode name without the uid.
// *found false when none names a uniform; KI_STATUS_NO_MEMORY when a name
// cannot be built.
KtStatus look_up(const KvPlVm &vm, KtByteCodeProgram *program, KtParameterDef d, KtNat32 *id,
                 bool *found) noexcept {
  *found = false;
  if (!vm.uniform_id) return KI_STATUS_BAD_ARGUMENT;
  const char *name = definition_name(d);
  const KtNat32 uid = definition_uid(d);
  // "std", ten digits at most and the terminator take 14 characters, so no uid is cut short.
  char standard[16];
  std::snprintf(standard, sizeof standard, "std%" PRIu32, uid);
  // For the name "my colour" and uid 7 the attempts are "my_colour7", "std7" and "my_colour". The
  // first hit ends the loop, so the form with the uid wins over the plain name.
  for (int attempt = 0; attempt < 3 && !*found; ++attempt) {
    char *made = attempt == 1 ? nullptr : kv_pl_bytecode_name(name, uid, attempt == 0);
    // The second attempt uses the stack buffer, so a null pointer means exhausted memory on the
    // other two only.
    if (attempt != 1 && !made) return KI_STATUS_NO_MEMORY;
    *found = vm.uniform_id(program, attempt == 1 ? standard : made, id) == KI_STATUS_OK;
    KiDeallocate(made);
  }
  // Success says that the lookup ran; whether a uniform was found is told by *found alone.
  return KI_STATUS_OK;
}

// Step 4a: parameters, given their defaults; obsolete ones stay unbound.
KtStatus bind_parameters(const KvPlVm &vm, KtByteCodeProgram *program, const Definitions &params,
                         KtInt32 *slots) noexcept {
  // The slots arrive filled with KV_PL_UNBOUND, so skipping a definition is enough to leave it
  // unbound.
  for (KtNat32 k = 0; k < params.count; ++k) {
    KtParameterDef d = params.at(k);
    KtData flags{};
    // A failed flags enquiry does not count as obsolete; such a parameter still goes on to the
    // lookup.
    if (KiParameterEnquire(d, KI_PARAM_ITEM_FLAGS, &flags) == KI_STATUS_OK &&
        (flags.value.n32 & KI_PARAM_TYPE_OBSOLETE))
      continue;
    KtNat32 id = 0;
    bool found = false;
    KtStatus status = look_up(vm, program, d, &id, &found);
    if (status != KI_STATUS_OK) return status;
    if (!found) continue;
    KtData value{};
    KtByteCodeVariable *variable = nullptr;
    status = KiParameterEnquire(d, KI_PARAM_ITEM_DEFAULT, &value);
    if (status == KI_STATUS_OK) status = vm.uniform_by_id(program, id, &variable);
    if (status == KI_STATUS_OK) status = vm.set_value(variable, &value);
    if (status != KI_STATUS_OK) return status;
    // Written last, so a slot holds an id only after the variable has taken its default.
    slots[k] = static_cast<KtInt32>(id);
  }
  return KI_STATUS_OK;
}

// Step 4b: uniforms, without defaults.
KtStatus bind_uniforms(const KvPlVm &vm, KtByteCodeProgram *program, const Definitions &uniforms,
                       KtInt32 *slots) noexcept {
  // Here a match records the id alone; the program's variable keeps the value it has.
  for (KtNat32 j = 0; j < uniforms.count; ++j) {
    KtNat32 id = 0;
    bool found = false;
    const KtStatus status = look_up(vm, program, uniforms.at(j), &id, &found);
    if (status != KI_STATUS_OK) return status;
    if (found) slots[j] = static_cast<KtInt32>(id);
  }
  return KI_STATUS_OK;
}

// With 3 parameters and 2 uniforms the table has 7 words: the counts 3 and 2, parameter slots at
// words 2 to 4 and uniform slots at words 5 and 6.
KtInt32 *make_bindings(KtNat32 p, KtNat32 u) noexcept {
  // Added as size_t, so on a 64-bit platform two large 32-bit counts cannot wrap.
  const size_t words = 2 + size_t{p} + u;
  auto *table = static_cast<KtInt32 *>(KiAllocate(words * sizeof(KtInt32)));
  if (!table) return nullptr;
  for (size_t i = 0; i < words; ++i) table[i] = KV_PL_UNBOUND;
  table[0] = static_cast<KtInt32>(p);
  table[1] = static_cast<KtInt32>(u);
  return table;
}

// Resolving the names once lets later calls go by id, and a word of KV_PL_METHOD_ABSENT lets them
// skip a function the program lacks.
KvPlMethodTable *make_methods(const KvPlVm &vm, KtByteCodeProgram *program) noexcept {
  void *block = KiAllocate(sizeof(KvPlMethodTable));
  if (!block) return nullptr;
  // The table contains a mutex, so the raw block needs a constructor call, matched by the explicit
  // destructor call in free_methods.
  auto *table = new (block) KvPlMethodTable{};
  for (KtNat32 i = 0; i < KV_PL_METHODS; ++i) {
    KtInt32 id = 0;
    // Both tests must pass: a name that has an id but no definition behind it is recorded as
    // absent.
    const bool defined = vm.function_id && vm.defined_by_id &&
                         vm.function_id(program, kv_pl_method_names[i], &id) == KI_STATUS_OK &&
                         vm.defined_by_id(program, id);
    table->words[i] = defined ? id : KV_PL_METHOD_ABSENT;
  }
  return table;
}

// Nobody may hold the table's lock here, since destroying a locked mutex is undefined behaviour.
void free_methods(KvPlMethodTable *table) noexcept {
  if (!table) return;
  table->~KvPlMethodTable();
  KiDeallocate(table);
}

}  // namespace

// Callers must go by the return value: after a partial set some pointers in *vm are filled
// although the answer is false.
bool kv_pl_vm(KvPlVm *vm) noexcept {
  KvPlContext *c = kv_pl_context();
  *vm = {};
  // The create slot is tested here, which is why the final check does not name it.
  if (!c || !c->vm[KV_PL_VM_PROGRAM_CREATE]) return false;
  auto slot = [c](KvPlVmSlot s) { return c->vm[s]; };
  // The slots are untyped, so each cast takes its signature from the member it fills. A slot
  // paired with the wrong member would still compile.
  vm->create = reinterpret_cast<decltype(vm->create)>(slot(KV_PL_VM_PROGRAM_CREATE));
  vm->destroy = reinterpret_cast<decltype(vm->destroy)>(slot(KV_PL_VM_PROGRAM_DESTROY));
  vm->invoke_by_id = reinterpret_cast<decltype(vm->invoke_by_id)>(slot(KV_PL_VM_PROGRAM_INVOKE_BY_ID));
  vm->defined_by_id = reinterpret_cast<decltype(vm->defined_by_id)>(slot(KV_PL_VM_PROGRAM_FUNCTION_DEFINED_BY_ID));
  vm->function_id = reinterpret_cast<decltype(vm->function_id)>(slot(KV_PL_VM_PROGRAM_GET_FUNCTION_ID));
  vm->uniform_id = reinterpret_cast<decltype(vm->uniform_id)>(slot(KV_PL_VM_PROGRAM_GET_UNIFORM_ID));
  vm->uniform_by_id = reinterpret_cast<decltype(vm->uniform_by_id)>(slot(KV_PL_VM_PROGRAM_GET_UNIFORM_BY_ID));
  vm->invoke = reinterpret_cast<decltype(vm->invoke)>(slot(KV_PL_VM_PROGRAM_INVOKE));
  vm->uniform = reinterpret_cast<decltype(vm->uniform)>(slot(KV_PL_VM_PROGRAM_GET_UNIFORM));
  vm->set_value = reinterpret_cast<decltype(vm->set_value)>(slot(KV_PL_VM_VARIABLE_SET_VALUE));
  vm->get_value = reinterpret_cast<decltype(vm->get_value)>(slot(KV_PL_VM_VARIABLE_GET_VALUE));
  // The machine publishes all of them or none; a partial set counts as none.
  return vm->destroy && vm->invoke_by_id && vm->defined_by_id && vm->function_id && vm->uniform_id &&
         vm->uniform_by_id && vm->invoke && vm->uniform && vm->set_value && vm->get_value;
}

// The record borrows the three pointers; the instance goes on owning them until terminate. They
// are assigned after all the reads succeed, so a failed read leaves them null.
KtStatus kv_pl_instance_read(KtShaderData *data, KvPlInstance *instance) noexcept {
  *instance = {data, nullptr, nullptr, nullptr};
  // Indexed by the KV_PL_CELL_ numbers themselves, which must therefore stay below 4.
  KtData cells[4]{};
  for (KtNat32 i : {KV_PL_CELL_PROGRAM, KV_PL_CELL_BINDINGS, KV_PL_CELL_METHODS})
    if (const KtStatus status = KvShaderDataGetArg(data, KI_SHADER_DATA_EXTERNAL, i, &cells[i])) return status;
  instance->program = static_cast<KtByteCodeProgram *>(cells[KV_PL_CELL_PROGRAM].value.ptr);
  instance->bindings = static_cast<KtInt32 *>(cells[KV_PL_CELL_BINDINGS].value.ptr);
  instance->methods = static_cast<KvPlMethodTable *>(cells[KV_PL_CELL_METHODS].value.ptr);
  return KI_STATUS_OK;
}

// Makes "base_color42" from "base-color" and uid 42, or "base_color" without the uid. The caller
// releases the result with KiDeallocate.
char *kv_pl_bytecode_name(const char *name, KtNat32 uid, bool with_uid) noexcept {
  const size_t n = name ? std::strlen(name) : 0;
  auto *out = static_cast<char *>(KiAllocate(n + 12));  // ten digits at most, and the end
  if (!out) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    // Plain ASCII ranges, independent of the locale; a two-byte UTF-8 letter becomes two
    // underscores. Different names can meet in one result, as "a-b" and "a b" do, and the uid is
    // what tells them apart.
    const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    out[i] = kept ? c : '_';
  }
  out[n] = '\0';
  if (with_uid) std::snprintf(out + n, 12, "%" PRIu32, uid);
  return out;
}

KtStatus kv_pl_instance_initialise(const KvPlVm &vm, void *image, KtShaderPrototype prototype,
                                   KtData results[3]) noexcept {
  // Set before anything can fail, so every early return leaves three null cells.
  for (int i = 0; i < 3; ++i) results[i] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  KtByteCodeProgram *program = nullptr;
  KtStatus status = vm.create(image, &program);
  // A create that reports success without giving a program is turned into an error here.
  if (status != KI_STATUS_OK || !program) return status ? status : KI_STATUS_BAD_ARGUMENT;

  Definitions params, uniforms;
  // The operator | evaluates both reads even if one fails, in no fixed order; that is harmless as
  // each fills its own record.
  const KtStatus counted = read_definitions(prototype, "KVD:parameters", &params) |
                           read_definitions(prototype, "KVD:uniforms", &uniforms);
  status = counted;
  KtInt32 *bindings = nullptr;
  // With no definitions at all the bindings stay null, which copy-back and terminate take as
  // nothing to do.
  if (params.count + uniforms.count > 0) {
    bindings = make_bindings(params.count, uniforms.count);
    if (!bindings) status |= KI_STATUS_NO_MEMORY;  // an instance without bindings would lose its parameters
    else if (counted == KI_STATUS_OK) {
      KtStatus bound = bind_parameters(vm, program, params, bindings + 2);
      // Uniform slots follow the parameter slots: with 3 parameters they start at word 5.
      if (bound == KI_STATUS_OK) bound = bind_uniforms(vm, program, uniforms, bindings + 2 + params.count);
      status |= bound;
    }
  }
  KvPlMethodTable *methods = make_methods(vm, program);
  if (!methods) status |= KI_STATUS_NO_MEMORY;
  // Runs after the binding, so "$initialise" finds the parameters' defaults already in their
  // variables. Statuses are ORed, so an earlier failure still leads to the clean-up below.
  status |= vm.invoke(program, kInitialise, nullptr, 0, nullptr);

  if (status != KI_STATUS_OK) {
    // Nothing made here outlives a failed initialise: the instance keeps
    // three null pointers and nothing else refers to these.
    free_methods(methods);
    KiDeallocate(bindings);
    vm.destroy(program);
    return status;
  }
  // From here the blocks belong to whoever stores the cells. The order is program, bindings,
  // methods.
  results[0] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, program);
  results[1] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, bindings);
  results[2] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, methods);
  return KI_STATUS_OK;
}

// Works from pointers read earlier, so the caller's record is stale afterwards. A cell is set to
// null after its block is released, so a later read of the instance finds nothing to free again.
KtStatus kv_pl_instance_terminate(const KvPlVm &vm, const KvPlInstance &in) noexcept {
  const KtData null_cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  KtStatus status = KI_STATUS_OK;
  if (in.bindings) {
    KiDeallocate(in.bindings);
    status = KvShaderDataSetArg(in.data, KI_SHADER_DATA_EXTERNAL, KV_PL_CELL_BINDINGS, &null_cell);
    if (status != KI_STATUS_OK) return status;
  }
  if (in.methods) {
    // The instance's lock goes with the table, which is why this function must be called without
    // holding it.
    free_methods(in.methods);
    status = KvShaderDataSetArg(in.data, KI_SHADER_DATA_EXTERNAL, KV_PL_CELL_METHODS, &null_cell);
    if (status != KI_STATUS_OK) return status;
  }
  // A failed initialise left no program, and terminating such an instance succeeds.
  if (!in.program) return KI_STATUS_OK;
  // "$terminate" needs a live program, so it runs before the destroy; the destroy follows even if
  // the function fails.
  status = vm.invoke(in.program, kTerminate, nullptr, 0, nullptr);
  status |= vm.destroy(in.program);
  return status | KvShaderDataSetArg(in.data, KI_SHADER_DATA_EXTERNAL, KV_PL_CELL_PROGRAM, &null_cell);
}

// Stops at the first variable that cannot be read, leaving the later ones as they were. An
// instance without bindings or program has nothing to copy and succeeds.
KtStatus kv_pl_copy_back(const KvPlVm &vm, const KvPlInstance &in, bool uniforms) noexcept {
  if (!in.bindings || !in.program) return KI_STATUS_OK;
  const KtNat32 p = static_cast<KtNat32>(in.bindings[0]), u = static_cast<KtNat32>(in.bindings[1]);
  // With counts 3 and 2, the uniforms are read from word 5 on and the parameters from word 2.
  // Slots follow definition order, so i is also the index of the value in the instance.
  const KtInt32 *slots = in.bindings + 2 + (uniforms ? p : 0);
  const KtNat32 n = uniforms ? u : p;
  for (KtNat32 i = 0; i < n; ++i) {
    if (slots[i] == KV_PL_UNBOUND) continue;
    KtByteCodeVariable *variable = nullptr;
    KtData value{};
    KtStatus status = vm.uniform_by_id(in.program, static_cast<KtNat32>(slots[i]), &variable);
    if (status == KI_STATUS_OK) status = vm.get_value(variable, &value);
    if (status != KI_STATUS_OK) return status;
    KvShaderDataSetArg(in.data, uniforms ? KI_SHADER_DATA_UNIFORM : KI_SHADER_DATA_ARG, i, &value);
  }
  return KI_STATUS_OK;
}
