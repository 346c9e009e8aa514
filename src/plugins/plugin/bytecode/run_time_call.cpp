/*
** KiRunTimeInterpCallFunction: the one call through which the shader
** database (and bytecode itself) runs a bytecode shader method. Each kind
** becomes a call of a reserved function of the instance's program, with
** the instance's flag words, arguments and uniforms passed to and copied
** back from the program's variables.
**
** Locks: every kind that runs the program or touches its variables holds
** the instance's lock (the method table's) from the first variable set to
** the end of the copy-back, so one instance shaded by several render
** threads at once runs one call at a time; the machine keeps
** "$shader_globals" and "$vertex" per thread, and a shading call puts back
** what they held before it. Initialise and terminate run
** while nothing else uses the instance.
**
** The nine reserved functions that a conforming program has at fixed ids
** are invoked through the method table, so a program whose function at such
** an index is another one skips the entry instead of running that function
** with the wrong arguments; for a conforming program both are the same id.
*/
#include <cassert>
#include <mutex>
#include <optional>

#include "ki/plugin.h"
#include "plugins/plugin/bytecode/bytecode_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kKinds = 21;

struct Call {
  const KvPlVm &vm;
  const KvPlInstance &in;
  KtData *cells;
  KtData *result;
};

// Invokes reserved function m with the cells; an absent function answers 0.
KtStatus invoke(const Call &c, KtNat32 m, KtData *cells, KtNat32 count, KtData *result) noexcept {
  assert(m < KV_PL_METHODS);
  const KtInt32 id = c.in.methods ? c.in.methods->words[m] : static_cast<KtInt32>(m);
  if (id == KV_PL_METHOD_ABSENT) return KI_STATUS_OK;
  return c.vm.invoke_by_id(c.in.program, id, cells, count, result);
}

KtStatus copy_back_all(const Call &c) noexcept {
  return kv_pl_copy_back(c.vm, c.in, true) | kv_pl_copy_back(c.vm, c.in, false);
}

// A built-in lent the caller's pointer for one call: what it held before
// goes back afterwards, so no later run of the program (an unload at the
// instance's teardown) exports a block the caller has since freed, and a
// nested shading call leaves the outer call's blocks in place.
struct LentBuiltIn {
  KtByteCodeVariable *variable = nullptr;
  KtData was{};
  KtStatus lend(const Call &c, KtNat32 id, void *pointer) noexcept {
    KtStatus status = c.vm.uniform_by_id(c.in.program, id, &variable);
    if (status == KI_STATUS_OK) status = c.vm.get_value(variable, &was);
    if (status != KI_STATUS_OK) return variable = nullptr, status;
    const KtData value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, pointer);
    return c.vm.set_value(variable, &value);
  }
  void give_back(const Call &c) noexcept {
    if (variable) c.vm.set_value(variable, &was);
  }
};

// Kinds 0 and 1: (first argument, shading globals, data, vertex).
KtStatus shade(const Call &c, bool preview) noexcept {
  KtStatus status = KI_STATUS_OK;
  LentBuiltIn vertex, globals;
  if (c.cells[3].value.ptr) status |= vertex.lend(c, KI_VM_UNIFORM_VERTEX, c.cells[3].value.ptr);
  status |= globals.lend(c, KI_VM_UNIFORM_SHADER_GLOBALS, c.cells[1].value.ptr);
  const bool has_preview = c.in.methods ? c.in.methods->words[KV_PL_M_SHADER_PREVIEW] != KV_PL_METHOD_ABSENT
                                        : c.vm.defined_by_id(c.in.program, KV_PL_M_SHADER_PREVIEW);
  status |= invoke(c, preview && has_preview ? KV_PL_M_SHADER_PREVIEW : KV_PL_M_SHADER_FULL, c.cells, 4, nullptr);
  globals.give_back(c);
  vertex.give_back(c);
  return status | kv_pl_copy_back(c.vm, c.in, false);
}

// Kind 3: the flag words meet "$flags", then "$load".
KtStatus load(const Call &c) noexcept {
  KtNat32 words[KI_SHADER_FLAG_WORDS];
  for (KtNat32 i = 0; i < KI_SHADER_FLAG_WORDS; ++i) {
    KtData word{};
    if (const KtStatus status = KvShaderDataGetArg(c.in.data, KI_SHADER_DATA_FLAG_WORD, i, &word)) return status;
    words[i] = word.value.n32;
  }
  KtByteCodeVariable *flags = nullptr;
  if (const KtStatus status = c.vm.uniform(c.in.program, "$flags", &flags)) return status;
  KtData value{};
  KtStatus status = c.vm.get_value(flags, &value);
  KtNat32 type = KI_TYPE_NAT32_ARRAY;
  if (status == KI_STATUS_OK && value.value.array.data) {
    type = value.type;
    const auto *given = static_cast<const KtNat32 *>(value.value.array.data);
    const KtNat32 n = value.value.array.count < KI_SHADER_FLAG_WORDS ? value.value.array.count : KI_SHADER_FLAG_WORDS;
    for (KtNat32 i = 0; i < n; ++i) {
      words[i] = given[i];
      const KtData word = kv_cell_word(KI_TYPE_BITFIELD, given[i]);
      KvShaderDataSetArg(c.in.data, KI_SHADER_DATA_FLAG_WORD, i, &word);
    }
  }
  const KtData all = kv_cell_array(type, KI_SHADER_FLAG_WORDS, words);
  status |= c.vm.set_value(flags, &all);
  if (status != KI_STATUS_OK) return status;
  if ((status = invoke(c, KV_PL_M_LOAD, c.cells, 1, nullptr))) return status;
  return copy_back_all(c);
}

// Kind 6: (data, set flag, word index, pointer to the word).
KtStatus flag_word(KtData *cells) noexcept {
  const KtNat32 index = cells[2].value.n32;
  auto *word = static_cast<KtNat32 *>(cells[3].value.ptr);
  auto *data = static_cast<KtShaderData *>(cells[0].value.ptr);
  if (index >= KI_SHADER_FLAG_WORDS || !word) return KI_STATUS_BAD_ARGUMENT;
  if (cells[1].value.n32) {
    const KtData value = kv_cell_word(KI_TYPE_BITFIELD, *word);
    return KvShaderDataSetArg(data, KI_SHADER_DATA_FLAG_WORD, index, &value);
  }
  KtData value{};
  const KtStatus status = KvShaderDataGetArg(data, KI_SHADER_DATA_FLAG_WORD, index, &value);
  if (status == KI_STATUS_OK) *word = value.value.n32;
  return status;
}

// Kind 9: the instance's argument, and the bound variable, take the value.
KtStatus set_argument(KtData *cells, const KvPlVm *vm) noexcept {
  auto *data = static_cast<KtShaderData *>(cells[0].value.ptr);
  const KtNat32 index = cells[1].value.n32;
  const auto *value = static_cast<const KtData *>(cells[2].value.ptr);
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  KvPlInstance in{};
  KtStatus status = KvShaderDataSetArg(data, KI_SHADER_DATA_ARG, index, value);
  const KtStatus read = kv_pl_instance_read(data, &in);
  if ((status | read) || !vm || !in.bindings || !in.program || index >= static_cast<KtNat32>(in.bindings[0]))
    return status | read;
  const KtInt32 id = in.bindings[2 + index];
  if (id == KV_PL_UNBOUND) return KI_STATUS_OK;
  std::optional<std::lock_guard<std::recursive_mutex>> hold;
  if (in.methods) hold.emplace(in.methods->lock);
  KtByteCodeVariable *variable = nullptr;
  if (vm->uniform_by_id(in.program, static_cast<KtNat32>(id), &variable) == KI_STATUS_OK)
    status = vm->set_value(variable, value);  // the machine keeps its own copy
  return status;
}

// The instance data of a call, by kind.
KtShaderData *data_of(KtNat32 kind, KtData *cells) noexcept {
  const int at = kind == 0 || kind == 1 ? 2 : kind == 16 || kind == 20 ? 1 : 0;
  return static_cast<KtShaderData *>(cells[at].value.ptr);
}

// The scatter family: (kind, method-table word, cells).
KtStatus scatter(const Call &c, KvPlMethod m, KtNat32 count) noexcept {
  if (!c.in.data || !c.in.methods) return KI_STATUS_BAD_ARGUMENT;
  return invoke(c, m, c.cells, count, c.result);
}

KtStatus adaptor(const Call &c) noexcept {
  if (!c.in.data || !c.in.bindings || !c.in.methods) return KI_STATUS_BAD_ARGUMENT;
  if (c.in.methods->words[KV_PL_M_ADAPTOR] == KV_PL_METHOD_ABSENT) return KI_STATUS_OK;
  const KtStatus status = invoke(c, KV_PL_M_ADAPTOR, &c.cells[1], 1, c.result);
  if (status != KI_STATUS_OK) return status;
  return (c.result ? c.result->value.n32 : KI_STATUS_OK) | kv_pl_copy_back(c.vm, c.in, false);
}

KtStatus bounds(const Call &c) noexcept {
  KtStatus status = KI_STATUS_BAD_ARGUMENT;
  if (c.in.methods) status = invoke(c, KV_PL_M_BOUND, c.cells, 1, nullptr);
  return status | kv_pl_copy_back(c.vm, c.in, false);
}

// The kinds that run the program, under the instance's lock.
KtStatus run(KtNat32 kind, const Call &c) noexcept {
  std::optional<std::lock_guard<std::recursive_mutex>> hold;
  if (c.in.methods) hold.emplace(c.in.methods->lock);
  KtStatus status;
  switch (kind) {
    case 0: return shade(c, false);
    case 1: return shade(c, true);
    case 3: return load(c);
    case 4: return invoke(c, KV_PL_M_UNLOAD, c.cells, 1, nullptr) | copy_back_all(c);
    case 7:
      if ((status = invoke(c, KV_PL_M_UNIFORMS, c.cells, 1, nullptr))) return status;
      return copy_back_all(c);
    case 10: return invoke(c, KV_PL_M_PRERENDER, c.cells, 1, nullptr);
    case 11: return invoke(c, KV_PL_M_POSTRENDER, c.cells, 1, nullptr);
    case 12: return invoke(c, KV_PL_M_INVERSE, c.cells, 1, nullptr);
    case 13:
      if ((status = invoke(c, KV_PL_M_AUTOSETUP, c.cells, 1, nullptr))) return status;
      return kv_pl_copy_back(c.vm, c.in, false);
    case 14: return bounds(c);
    case 15: return scatter(c, KV_PL_M_PRESCATTER, 1);
    case 16: return scatter(c, KV_PL_M_SCATTER, 8);
    case 17: return scatter(c, KV_PL_M_POSTSCATTER, 1);
    case 19: return adaptor(c);
    case 20: return scatter(c, KV_PL_M_SCATTER_INTEGRAL, 5);
    default:
      // Kinds 2, 5, 6, 8 and 9 are answered before the program runs, 18 and
      // any kind from 21 on are refused before that.
      assert(false && "a kind the call answers itself");
      return KI_STATUS_BAD_ARGUMENT;
  }
}

}  // namespace

extern "C" KtStatus KiRunTimeInterpCallFunction(void *method, KtNat32 kind, KtData *cells,
                                                KtData *result) noexcept {
  // Kind 18, the on-set-argument hook, has no reserved function.
  if (!method || kind >= kKinds || kind == 18) return KI_STATUS_BAD_ARGUMENT;
  if (kind == 14 && !cells) return KI_STATUS_OK;
  if (!cells) return KI_STATUS_BAD_ARGUMENT;
  KvPlVm vm;
  const bool available = kv_pl_vm(&vm);
  if (kind == 8)  // reads the instance alone
    return KvShaderDataGetArg(static_cast<KtShaderData *>(cells[0].value.ptr), KI_SHADER_DATA_ARG, cells[1].value.n32,
                              static_cast<KtData *>(cells[2].value.ptr));
  if (kind == 9) return set_argument(cells, available ? &vm : nullptr);
  if (!available) return kind == 14 ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
  if (kind == 2) {
    if (!result || !cells[0].value.ptr) return KI_STATUS_BAD_ARGUMENT;
    return kv_pl_instance_initialise(vm, method, static_cast<KtShaderPrototype>(cells[0].value.ptr), result);
  }
  if (kind == 6) return flag_word(cells);
  KvPlInstance in{};
  KtShaderData *data = data_of(kind, cells);
  if (!data && kind >= 15) return KI_STATUS_BAD_ARGUMENT;
  if (const KtStatus status = kv_pl_instance_read(data, &in)) return status;
  if (kind == 5) return kv_pl_instance_terminate(vm, in);
  if (!in.program && kind != 14) return KI_STATUS_BAD_ARGUMENT;  // a failed initialise left none
  return run(kind, Call{vm, in, cells, result});
}
