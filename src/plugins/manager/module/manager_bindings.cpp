/*
** The plug-ins manager's functions as one table: its call-backs and its
** bytecode bindings in their registration order, registered once from the
** module's update.
**
** Bytecode may find descriptions and read them, never change what is
** installed: the start-up passes, installs, removals, restores, enabling,
** disabling, commits, the trusted suppliers' setters, setting a plug-in's
** arguments through its description and writing a node's links are bound
** but refused, and stop the program. A find from bytecode takes no filter
** (a function the host would call) and never frees the list it is handed;
** reading an argument answers the description's own fields only (the
** plug-in's go through the plug-ins module's guarded binding); destroying
** a list frees its nodes only.
*/
#include <iterator>

#include "plugins/manager/manager_private.h"
#include "system/kit/function_table.h"

namespace {

KtInt32 find(KtNat32 mask, const char *supplier, KtNat32 plugin_class, const char *name, KtVersion version,
             KtPlugInDescFilter filter, _KtPlugInDescRef **out) noexcept {
  if (filter) return 0;
  _KtPlugInDescRef *fresh = nullptr;
  const KtInt32 n = KiPlugInsFind(mask, supplier, plugin_class, name, version, nullptr, out ? &fresh : nullptr);
  if (out) *out = fresh;
  return n;
}

KtStatus get_arg(KtPlugInDesc desc, const char *key, const KtData *in, KtData *out) noexcept {
  if (!desc) return KI_STATUS_BAD_ARGUMENT;
  KtPlugIn held = desc->plugin;
  desc->plugin = nullptr;  // the description's own fields
  const KtStatus s = KiPlugInDescGetPlugInArg(desc, key, in, out);
  desc->plugin = held;
  return s;
}

KtStatus list_destroy(_KtPlugInDescRef *list, KtBoolean destroy) noexcept {
  const KtStatus s = KiPlugInDescReferenceDestroy(list, KI_FALSE);
  return destroy ? s | KI_STATUS_ACCESS_DENIED : s;
}

KtPlugInDesc get_desc(_KtPlugInDescRef *node) noexcept { return node ? node->desc : nullptr; }
void set_desc(_KtPlugInDescRef *node, KtPlugInDesc desc) noexcept {  // refused: never runs for bytecode
  if (node) node->desc = desc;
}
_KtPlugInDescRef *get_next(_KtPlugInDescRef *node) noexcept { return node ? node->next : nullptr; }
void set_next(_KtPlugInDescRef *node, _KtPlugInDescRef *next) noexcept {  // refused: never runs for bytecode
  if (node && next) node->next = next;
}

// One row a function: its call-back id (0 for none) and how bytecode
// reaches it (guarded rows call their shell above in its place).
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_COMMIT, KiPlugInsCommit),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIERS_CLEAR, KiPlugInsTrustedSuppliersClear),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIER_REMOVE, KiPlugInsTrustedSupplierRemove),
    KV_FUNCTION(KI_CALL_BACK_PLUGINS_GET_TRUSTED_SUPPLIERS, KiPlugInsGetTrustedSuppliers),
    KV_FUNCTION(KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIER_FIND, KiPlugInsTrustedSupplierFind),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIER_ADD, KiPlugInsTrustedSupplierAdd),
    KV_BYTECODE_ONLY(KiPlugInDescReferenceGetPlugInDesc, get_desc, kCall),
    KV_BYTECODE_ONLY(KiPlugInDescReferenceSetPlugInDesc, set_desc, kRefused),
    KV_BYTECODE_ONLY(KiPlugInDescReferenceGetNext, get_next, kCall),
    KV_BYTECODE_ONLY(KiPlugInDescReferenceSetNext, set_next, kRefused),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_DESC_REFERENCE_REMOVE, KiPlugInDescReferenceRemove),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_PLUGIN_DESC_REFERENCE_DESTROY, KiPlugInDescReferenceDestroy, list_destroy, kCall),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_DESC_REFERENCE_CREATE, KiPlugInDescReferenceCreate),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_DESC_REFERENCE_APPEND, KiPlugInDescReferenceAppend),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGIN_DESC_SET_PLUGIN_ARG, KiPlugInDescSetPlugInArg),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_PLUGIN_DESC_GET_PLUGIN_ARG, KiPlugInDescGetPlugInArg, get_arg, kCall),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_DESC_GET_FILE_NAME, KiPlugInDescGetFileName),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_DESC_GET_STATE, KiPlugInDescGetState),
    KV_FUNCTION(KI_CALL_BACK_PLUGIN_DESC_GET_PLUGIN, KiPlugInDescGetPlugIn),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_DISABLE_PLUGIN, KiPlugInsDisablePlugIn),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_ENABLE_PLUGIN, KiPlugInsEnablePlugIn),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_RESTORE_PLUGIN, KiPlugInsRestorePlugIn),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_REMOVE_PLUGIN, KiPlugInsRemovePlugIn),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_INSTALL_PLUGIN, KiPlugInsInstallPlugIn),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_INSTALL_FROM_FILE, KiPlugInsInstallFromFile),
    KV_FUNCTION(KI_CALL_BACK_PLUGINS_IS_NEW_PLUGIN, KiPlugInsIsNewPlugIn),
    KV_FUNCTION(KI_CALL_BACK_PLUGINS_FIND_PLUGIN_DESC, KiPlugInsFindPlugInDesc),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_PLUGINS_FIND, KiPlugInsFind, find, kCall),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_LOAD, KiPlugInsLoad),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_LIST_REBUILD, KiPlugInsListRebuild),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_PLUGINS_INITIALISE, KiPlugInsInitialise),
    KV_FUNCTION(0, KiEntryPlugInsManager),
};
static_assert(std::size(kFunctions) == 32, "the manager binds 32 names");

}  // namespace

std::span<const KvFunctionRow> kv_pn_functions() noexcept { return kFunctions; }

KtStatus kv_pn_register_vm_stubs(KvPnContext *c) noexcept {
  return kv_functions_register_once(c->bindings_registered, kFunctions);
}
