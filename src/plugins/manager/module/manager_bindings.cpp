/*
** The plug-ins manager's bytecode bindings, in their registration order,
** registered once from the module's update.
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

#define KV_PN_GUARDED(f, guard) \
  KvFunctionRow { 0, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&guard, #f>::call }
#define KV_PN_ACCESSOR(name, f) \
  KvFunctionRow { 0, name, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, name>::call }
#define KV_PN_ACCESSOR_REFUSED(name, f) \
  KvFunctionRow { 0, name, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, name>::refuse, true }

const KvFunctionRow kBindings[] = {
    KV_FUNCTION_REFUSED(0, KiPlugInsCommit),
    KV_FUNCTION_REFUSED(0, KiPlugInsTrustedSuppliersClear),
    KV_FUNCTION_REFUSED(0, KiPlugInsTrustedSupplierRemove),
    KV_FUNCTION(0, KiPlugInsGetTrustedSuppliers),
    KV_FUNCTION(0, KiPlugInsTrustedSupplierFind),
    KV_FUNCTION_REFUSED(0, KiPlugInsTrustedSupplierAdd),
    KV_PN_ACCESSOR("KiPlugInDescReferenceGetPlugInDesc", get_desc),
    KV_PN_ACCESSOR_REFUSED("KiPlugInDescReferenceSetPlugInDesc", set_desc),
    KV_PN_ACCESSOR("KiPlugInDescReferenceGetNext", get_next),
    KV_PN_ACCESSOR_REFUSED("KiPlugInDescReferenceSetNext", set_next),
    KV_FUNCTION(0, KiPlugInDescReferenceRemove),
    KV_PN_GUARDED(KiPlugInDescReferenceDestroy, list_destroy),
    KV_FUNCTION(0, KiPlugInDescReferenceCreate),
    KV_FUNCTION(0, KiPlugInDescReferenceAppend),
    KV_FUNCTION_REFUSED(0, KiPlugInDescSetPlugInArg),
    KV_PN_GUARDED(KiPlugInDescGetPlugInArg, get_arg),
    KV_FUNCTION(0, KiPlugInDescGetFileName),
    KV_FUNCTION(0, KiPlugInDescGetState),
    KV_FUNCTION(0, KiPlugInDescGetPlugIn),
    KV_FUNCTION_REFUSED(0, KiPlugInsDisablePlugIn),
    KV_FUNCTION_REFUSED(0, KiPlugInsEnablePlugIn),
    KV_FUNCTION_REFUSED(0, KiPlugInsRestorePlugIn),
    KV_FUNCTION_REFUSED(0, KiPlugInsRemovePlugIn),
    KV_FUNCTION_REFUSED(0, KiPlugInsInstallPlugIn),
    KV_FUNCTION_REFUSED(0, KiPlugInsInstallFromFile),
    KV_FUNCTION(0, KiPlugInsIsNewPlugIn),
    KV_FUNCTION(0, KiPlugInsFindPlugInDesc),
    KV_PN_GUARDED(KiPlugInsFind, find),
    KV_FUNCTION_REFUSED(0, KiPlugInsLoad),
    KV_FUNCTION_REFUSED(0, KiPlugInsListRebuild),
    KV_FUNCTION_REFUSED(0, KiPlugInsInitialise),
    KV_FUNCTION(0, KiEntryPlugInsManager),
};
static_assert(std::size(kBindings) == 32, "the manager binds 32 names");

}  // namespace

KtStatus kv_pn_register_vm_stubs(KvPnContext *c) noexcept {
  return kv_functions_register_once(c->bindings_registered, kBindings);
}
