/*
** The plug-ins module's bytecode bindings (plugin_bindings.h), in their
** registration order, and what bytecode may not do through them.
**
** Bytecode may not create, register or destroy class handlers, initialise
** a plug-in, write a list's next link or run a shader method: those rows
** are bound but refused, and stop the program. Creating or destroying
** handlers and initialising would let a program choose functions the host
** calls later; a written link can leave a list that is no ring, or two
** lists sharing nodes, which every walk and destroy then follows into freed
** memory; the run-time call reads as many cells as its kind needs (the
** binding maps one) and takes any untyped handle for a method. The argument
** setters refuse keys whose value the host later calls, frees or
** dispatches on. Destroying a list from bytecode frees its nodes only:
** with the destroy flag set it still answers KI_STATUS_ACCESS_DENIED and
** leaves the plug-ins, since a list may hold one plug-in twice and the
** program's handles of its plug-ins would outlive them; a program destroys
** its plug-ins one by one, each handle going with its plug-in.
**
** Plug-in lists reach bytecode under a handle kind of their own, apart
** from generic references: a generic list's items may be any object, so a
** node of one must never pass for a node whose item is a plug-in, nor may a
** generic setter put a foreign item into a plug-in list. The list functions
** are bound through typed shells for that, and the four accessors, which
** have no public function, read and write a node's fields the same way.
** Functions of topics not linked in are left out.
*/
#include "plugins/plugin/module/plugin_bindings.h"

#include <iterator>

#include "system/kit/function_table.h"

// A plug-in list node as bytecode holds it; never defined, only its
// handle kind matters.
struct KvPlList;

namespace {

_gref *nodes(KvPlList *list) noexcept { return reinterpret_cast<_gref *>(list); }
KvPlList *list_of(_gref *nodes) noexcept { return reinterpret_cast<KvPlList *>(nodes); }

KvPlList *list_create(KtPlugIn plugin) noexcept { return list_of(KiPlugInReferenceCreate(plugin)); }

KvPlList *list_append(KvPlList *list, KvPlList *other) noexcept {
  return list_of(KiPlugInReferenceAppend(nodes(list), nodes(other)));
}

KvPlList *list_remove(KvPlList *list, KvPlList **node) noexcept {
  _gref *removed = nullptr;
  _gref *rest = KiPlugInReferenceRemove(nodes(list), node ? &removed : nullptr);
  if (node) *node = list_of(removed);
  return list_of(rest);
}

KtStatus list_destroy(KvPlList *list, KtBoolean destroy) noexcept {
  const KtStatus status = KiPlugInReferenceDestroy(nodes(list), KI_FALSE);
  return destroy ? status | KI_STATUS_ACCESS_DENIED : status;
}

KtPlugIn list_get_plugin(KvPlList *node) noexcept { return node ? static_cast<KtPlugIn>(nodes(node)->item) : nullptr; }

void list_set_plugin(KvPlList *node, KtPlugIn plugin) noexcept {
  if (node) nodes(node)->item = plugin;
}

KvPlList *list_get_next(KvPlList *node) noexcept { return node ? list_of(nodes(node)->next) : nullptr; }

void list_set_next(KvPlList *node, KvPlList *next) noexcept {  // refused: never runs for bytecode
  if (node && next) nodes(node)->next = nodes(next);
}

// A row whose stub calls `guard` in place of the function.
#define KV_PL_GUARDED(f, guard) \
  KvFunctionRow { 0, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&guard, #f>::call }
// A row with no public function behind it.
#define KV_PL_ACCESSOR(name, f) \
  KvFunctionRow { 0, name, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, name>::call }
#define KV_PL_ACCESSOR_REFUSED(name, f) \
  KvFunctionRow { 0, name, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, name>::refuse, true }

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
    KV_FUNCTION_REFUSED(0, KiRunTimeInterpCallFunction),
    KV_PL_ACCESSOR("KiPlugInReferenceGetPlugIn", list_get_plugin),
    KV_PL_ACCESSOR("KiPlugInReferenceSetPlugIn", list_set_plugin),
    KV_PL_ACCESSOR("KiPlugInReferenceGetNext", list_get_next),
    KV_PL_ACCESSOR_REFUSED("KiPlugInReferenceSetNext", list_set_next),
    KV_PL_GUARDED(KiPlugInReferenceRemove, list_remove),
    KV_PL_GUARDED(KiPlugInReferenceAppend, list_append),
    KV_PL_GUARDED(KiPlugInReferenceDestroy, list_destroy),
    KV_PL_GUARDED(KiPlugInReferenceCreate, list_create),
    KV_FUNCTION(0, KiPlugInValidate),
    KV_PL_GUARDED(KiPlugInSetArg, kv_pl_bytecode_set_arg),
    KV_PL_GUARDED(KiPlugInGetArg, kv_pl_bytecode_get_arg),
    KV_FUNCTION(0, KiPlugInTerminate),
    KV_FUNCTION_REFUSED(0, KiPlugInInitialise),
    KV_FUNCTION(0, KiPlugInDestroy),
    KV_FUNCTION(0, KiPlugInCreate),
    KV_FUNCTION(0, KiEntryPlugIn),
};
static_assert(std::size(kBindings) == 27, "the module binds 27 names");

}  // namespace

KtStatus kv_pl_register_vm_stubs(KvPlContext *c) noexcept {
  if (c->stubs_registered) return KI_STATUS_OK;
  auto reg = reinterpret_cast<KvVmRegisterStub>(KiCallBackGet(KV_VM_CALL_BACK_REGISTER_STUB));
  if (!reg) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (const KvFunctionRow &row : kBindings)
    if (row.function) status |= reg(row.name, row.stub);  // null: a topic that is not linked in
  if (status == KI_STATUS_OK) c->stubs_registered = 1;
  return status;
}
