/*
** The plug-ins module's functions as one table (plugin_bindings.h): its
** call-backs and its bytecode bindings in their registration order, and
** what bytecode may not do through them.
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

// One row a function: its call-back id (0 for none) and how bytecode
// reaches it (guarded rows call their shell above in its place).
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_SHADER_UNLOAD, KiPlugInShaderUnload),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_SHADER_DISABLE, KiPlugInShaderDisable),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_SHADER_ENABLE, KiPlugInShaderEnable),
    KV_FUNCTION(0, KiPlugInClassEnable),
    KV_FUNCTION(0, KiPlugInHandlerGet),
    KV_FUNCTION_REFUSED(0, KiPlugInHandlerSet),
    KV_FUNCTION(0, KiPlugInHandlerGetArg),
    KV_FUNCTION_THROUGH(0, KiPlugInHandlerSetArg, kv_pl_bytecode_handler_set_arg, kCall),
    KV_FUNCTION_REFUSED(0, KiPlugInHandlerDestroy),
    KV_FUNCTION_REFUSED(0, KiPlugInHandlerCreate),
    KV_FUNCTION_REFUSED(0, KiRunTimeInterpCallFunction),
    KV_BYTECODE_ONLY(KiPlugInReferenceGetPlugIn, list_get_plugin, kCall),
    KV_BYTECODE_ONLY(KiPlugInReferenceSetPlugIn, list_set_plugin, kCall),
    KV_BYTECODE_ONLY(KiPlugInReferenceGetNext, list_get_next, kCall),
    KV_BYTECODE_ONLY(KiPlugInReferenceSetNext, list_set_next, kRefused),
    KV_FUNCTION_THROUGH(0, KiPlugInReferenceRemove, list_remove, kCall),
    KV_FUNCTION_THROUGH(0, KiPlugInReferenceAppend, list_append, kCall),
    KV_FUNCTION_THROUGH(0, KiPlugInReferenceDestroy, list_destroy, kCall),
    KV_FUNCTION_THROUGH(0, KiPlugInReferenceCreate, list_create, kCall),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_VALIDATE, KiPlugInValidate),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_PLUGIN_SET_ARG, KiPlugInSetArg, kv_pl_bytecode_set_arg, kCall),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_PLUGIN_GET_ARG, KiPlugInGetArg, kv_pl_bytecode_get_arg, kCall),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_TERMINATE, KiPlugInTerminate),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGIN_INITIALISE, KiPlugInInitialise),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_DESTROY, KiPlugInDestroy),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_CREATE, KiPlugInCreate),
    KV_FUNCTION(0, KiEntryPlugIn),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_PLUGIN_SHADER_INITIALISE, KiPlugInShaderInitialise),
};
static_assert(std::size(kFunctions) == 28, "the module binds 27 names, and one call-back bytecode does not see");

}  // namespace

std::span<const KvFunctionRow> kv_pl_functions() noexcept { return kFunctions; }

KtStatus kv_pl_register_vm_stubs(KvPlContext *c) noexcept {
  if (c->stubs_registered) return KI_STATUS_OK;
  auto reg = reinterpret_cast<KvVmRegisterStub>(KiCallBackGet(KV_VM_CALL_BACK_REGISTER_STUB));
  if (!reg) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (const KvFunctionRow &row : kFunctions)
    if (row.function && row.stub) status |= reg(row.name, row.stub);  // null function: a topic not linked in
  if (status == KI_STATUS_OK) c->stubs_registered = 1;
  return status;
}
