/*
** The plug-ins module's bytecode bindings (plugin_bindings.h), in their
** registration order. Bytecode may not create, register or destroy class
** handlers nor initialise a plug-in (each would let a program choose
** functions the host calls later): those rows are bound but refused, and
** the two argument setters refuse function-valued keys. The four list
** accessors have no function of their own: they are the generic
** reference's item and next accessors of module 1 under this module's
** names. Functions of topics not linked in are left out.
*/
#include "plugins/plugin/module/plugin_bindings.h"

#include <cstring>
#include <iterator>

#include "system/bindings/vm_stubs.h"
#include "system/kit/function_table.h"

namespace {

#define KV_PL_GUARDED(f, guard) \
  KvFunctionRow { 0, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&guard, #f>::call }
#define KV_PL_ALIAS(name) \
  KvFunctionRow { 0, name, nullptr, nullptr }

const KvFunctionRow kBindings[] = {
    KV_FUNCTION(0, KiPlugInShaderUnload),
    KV_FUNCTION(0, KiPlugInShaderDisable),
    KV_FUNCTION(0, KiPlugInShaderEnable),
    KV_FUNCTION(0, KiPlugInClassEnable),
    KV_FUNCTION(0, KiPlugInHandlerGet),
    KV_FUNCTION_REFUSED(0, KiPlugInHandlerSet),
    KV_FUNCTION(0, KiPlugInHandlerGetArg),
    KV_PL_GUARDED(KiPlugInHandlerSetArg, kv_pl_bytecode_handler_set_arg),
    KV_FUNCTION_REFUSED(0, KiPlugInHandlerDestroy),
    KV_FUNCTION_REFUSED(0, KiPlugInHandlerCreate),
    KV_FUNCTION(0, KiRunTimeInterpCallFunction),
    KV_PL_ALIAS("KiPlugInReferenceGetPlugIn"),
    KV_PL_ALIAS("KiPlugInReferenceSetPlugIn"),
    KV_PL_ALIAS("KiPlugInReferenceGetNext"),
    KV_PL_ALIAS("KiPlugInReferenceSetNext"),
    KV_FUNCTION(0, KiPlugInReferenceRemove),
    KV_FUNCTION(0, KiPlugInReferenceAppend),
    KV_FUNCTION(0, KiPlugInReferenceDestroy),
    KV_FUNCTION(0, KiPlugInReferenceCreate),
    KV_FUNCTION(0, KiPlugInValidate),
    KV_PL_GUARDED(KiPlugInSetArg, kv_pl_bytecode_set_arg),
    KV_FUNCTION(0, KiPlugInGetArg),
    KV_FUNCTION(0, KiPlugInTerminate),
    KV_FUNCTION_REFUSED(0, KiPlugInInitialise),
    KV_FUNCTION(0, KiPlugInDestroy),
    KV_FUNCTION(0, KiPlugInCreate),
    KV_FUNCTION(0, KiEntryPlugIn),
};
static_assert(std::size(kBindings) == 27, "the module binds 27 names");

// The list accessors and the module-1 bindings they are.
struct Alias {
  const char *name;
  const char *as;
};
constexpr Alias kAliases[] = {
    {"KiPlugInReferenceGetPlugIn", "KiGenericReferenceGetItem"},
    {"KiPlugInReferenceSetPlugIn", "KiGenericReferenceSetItem"},
    {"KiPlugInReferenceGetNext", "KiGenericReferenceGetNext"},
    {"KiPlugInReferenceSetNext", "KiGenericReferenceSetNext"},
};

KvVmStub alias_stub(const char *name) noexcept {
  for (const Alias &a : kAliases)
    if (std::strcmp(a.name, name) == 0)
      for (const KvFunctionRow &row : kv_ss_vm_stub_rows())
        if (std::strcmp(row.name, a.as) == 0) return row.stub;
  return nullptr;
}

}  // namespace

KtStatus kv_pl_register_vm_stubs(KvPlContext *c) noexcept {
  if (c->stubs_registered) return KI_STATUS_OK;
  auto reg = reinterpret_cast<KvVmRegisterStub>(KiCallBackGet(KV_VM_CALL_BACK_REGISTER_STUB));
  if (!reg) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (const KvFunctionRow &row : kBindings) {
    const KvVmStub stub = row.stub ? row.stub : alias_stub(row.name);
    if (!stub || (row.stub && !row.function)) continue;  // a topic that is not linked in
    status |= reg(row.name, stub);
  }
  if (status == KI_STATUS_OK) c->stubs_registered = 1;
  return status;
}
