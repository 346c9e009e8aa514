/*
** Managing installed plug-ins: deleting or archiving, restoring, enabling
** and disabling, each after the policy agreed (events 6 to 10). Files are
** never changed under a loaded plug-in: a deletion, and archiving a native
** plug-in, are recorded and carried out at the next start. Main thread only.
*/
#include "ki/memory.h"
#include "plugins/manager/manager_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtStatus kHandlerFailed = KI_STATUS_WARNING;  // a handler refused; the state says the rest

// The state word packs the disposition, the load state and the reason side by side, each under its
// own mask. The setters clear only their own bits, so a plug-in can be marked archived and still
// read as loaded; the value passed must lie within the mask.
KtNat32 disposition(KtPlugInDesc d) noexcept { return d->state & KI_PLUGIN_DESC_DISPOSITION_MASK; }
bool loaded(KtPlugInDesc d) noexcept { return (d->state & KI_PLUGIN_DESC_LOAD_MASK) == KI_PLUGIN_DESC_LOADED; }
void set_disposition(KtPlugInDesc d, KtNat32 disp) noexcept {
  d->state = (d->state & ~KI_PLUGIN_DESC_DISPOSITION_MASK) | disp;
}
void set_reason(KtPlugInDesc d, KtNat32 reason) noexcept {
  d->state = (d->state & ~KI_PLUGIN_DESC_REASON_MASK) | reason;
}

// The list when it holds the description, else null.
_KtPlugInsList *list_holding(KtPlugInDesc d) noexcept {
  KvPnContext *c = kv_pn_context();
  // The four public calls below go through this before they read the description, so one the list
  // does not hold is refused rather than followed.
  return c && d && kv_pn_plugins_list_find_plugin_desc(c->list, d) ? c->list : nullptr;
}

// An archived or archive-pending plug-in may still be deleted; only a second deletion is refused.
bool may_delete(KtPlugInDesc d) noexcept { return disposition(d) != KI_PLUGIN_DESC_REMOVED; }
bool may_archive(KtPlugInDesc d) noexcept {
  const KtNat32 disp = disposition(d);
  return disp != KI_PLUGIN_DESC_REMOVED && disp != KI_PLUGIN_DESC_ARCHIVED && disp != KI_PLUGIN_DESC_ARCHIVE_PENDING;
}

// Folds every handler failure into the one warning, so callers can tell it from a file or list
// error that stopped the operation before the state changed.
KtStatus handler_result(KtStatus s) noexcept { return KI_FAILED(s) ? kHandlerFailed : KI_STATUS_OK; }

}  // namespace

KtStatus kv_pn_plugin_desc_remove(KtPlugInDesc d, KtNat32 disp) noexcept {
  KtStatus s = KI_STATUS_OK;
  // A plug-in already archived, pending or removed was unloaded on that earlier step, so going
  // from archived to removed does not unload it twice. The load bits stay as they were, and
  // restoring relies on that.
  if (loaded(d) && may_archive(d)) s = handler_result(KvPlugInUnload(d->plugin));
  set_disposition(d, disp);
  return s;
}

KtStatus kv_pn_plugin_desc_restore(KtPlugInDesc d, KtNat32 disp) noexcept {
  set_disposition(d, disp);
  return KI_STATUS_OK;
}

KtStatus kv_pn_plugin_desc_enable(KtPlugInDesc d) noexcept {
  const KtNat32 disp = disposition(d);
  if (disp != KI_PLUGIN_DESC_DISABLED && disp != KI_PLUGIN_DESC_SUSPENDED) return KI_STATUS_OK;
  const KtStatus s = loaded(d) ? handler_result(KvPlugInEnable(d->plugin)) : KtStatus(KI_STATUS_OK);
  // Set even when the handler refused: the caller then gets the warning together with a
  // description marked enabled.
  set_disposition(d, KI_PLUGIN_DESC_ENABLED);
  return s;
}

KtStatus kv_pn_plugin_desc_disable(KtPlugInDesc d) noexcept {
  const KtStatus s = loaded(d) ? handler_result(KvPlugInDisable(d->plugin)) : KtStatus(KI_STATUS_OK);
  set_disposition(d, KI_PLUGIN_DESC_DISABLED);
  return s;
}

KtStatus kv_pn_plugins_list_archive_plugin(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  if (d->type == KI_PLUGIN_TYPE_ARCHIVE) {
    // The move comes first, so a failed one leaves the description and the loaded plug-in
    // untouched.
    const KtStatus moved = kv_pn_move_desc_file(d, true);
    if (moved != KI_STATUS_OK) return moved;
    const KtStatus s = kv_pn_plugin_desc_remove(d, KI_PLUGIN_DESC_ARCHIVED);
    const KtNat32 reason = d->state & KI_PLUGIN_DESC_REASON_MASK;
    // Fills in a reason only where there is none, so an earlier cause for not loading is kept.
    if (!loaded(d) && (reason == 0 || reason == KI_PLUGIN_REASON_NONE)) set_reason(d, KI_PLUGIN_REASON_ARCHIVED);
    return s;
  }
  if (d->type != KI_PLUGIN_TYPE_NATIVE) return KI_STATUS_OK;
  if (!list->archiving && !(list->archiving = kv_pn_string_list_create())) return KI_STATUS_NO_MEMORY;
  // Queued before the state changes, so running out of memory leaves the plug-in as it was. The
  // file itself stays in place until the next start.
  KtStatus s = kv_pn_string_list_add(list->archiving, d->file_name, false);
  if (s != KI_STATUS_OK) return s;
  s = kv_pn_plugin_desc_remove(d, KI_PLUGIN_DESC_ARCHIVE_PENDING);
  if (!loaded(d)) set_reason(d, KI_PLUGIN_REASON_ARCHIVE_PENDING);
  return s;
}

KtStatus kv_pn_plugins_list_remove_plugin(_KtPlugInsList *list, KtPlugInDesc d) noexcept {
  char *path = kv_pn_desc_get_full_file_path(d);
  KtStatus s = KI_STATUS_OK;
  // Without a path there is nothing to queue, and the description is still marked removed.
  if (path) {
    if (!list->removal && !(list->removal = kv_pn_string_list_create())) s = KI_STATUS_NO_MEMORY;
    else s = kv_pn_string_list_add(list->removal, path, false);
    KiDeallocate(path);
  }
  if (s != KI_STATUS_OK) return s;
  // A file now due for deletion must not also be moved at the next start.
  kv_pn_string_list_remove(list->archiving, d->file_name);
  // Must run before the disposition is overwritten below, which would lose the fact that the file
  // lies in the archived folder.
  if (disposition(d) == KI_PLUGIN_DESC_ARCHIVED) d->state |= KI_PLUGIN_DESC_IN_ARCHIVED_FOLDER;
  return kv_pn_plugin_desc_remove(d, KI_PLUGIN_DESC_REMOVED);
}

KtStatus kv_pn_plugins_list_restore_plugin(_KtPlugInsList *list, KtPlugInDesc d, KtNat32 disp) noexcept {
  KtStatus s = KI_STATUS_OK;
  // A pending plug-in's file never moved, so taking its name off the queue is enough; an archived
  // one has to be moved back.
  if (disposition(d) == KI_PLUGIN_DESC_ARCHIVE_PENDING) s = kv_pn_string_list_remove(list->archiving, d->file_name);
  else s = kv_pn_move_desc_file(d, false);
  if (s != KI_STATUS_OK) return s;
  kv_pn_plugin_desc_restore(d, disp);
  return kv_pn_config_save();
}

extern "C" {

KtStatus KiPlugInsRemovePlugIn(KtPlugInDesc desc, KtBoolean archive) noexcept {
  _KtPlugInsList *list = list_holding(desc);
  if (!list || !(archive ? may_archive(desc) : may_delete(desc))) return KI_STATUS_BAD_ARGUMENT;
  KtData answer = kv_cell_enum(0);
  if (!kv_pn_policy_call(archive ? KI_PLUGINS_EVENT_ARCHIVE : KI_PLUGINS_EVENT_DELETE, desc, nullptr, &answer))
    return KI_STATUS_FAIL;
  if (answer.value.n32 == KI_PLUGINS_REMOVE_DELETE) archive = KI_FALSE;
  else if (answer.value.n32 == KI_PLUGINS_REMOVE_ARCHIVE) archive = KI_TRUE;
  // The answer may have switched the operation, so the check is repeated. For example, deleting an
  // archive-pending plug-in passes the first check, but if the policy answers archive, it is
  // refused here.
  if (!(archive ? may_archive(desc) : may_delete(desc))) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s =
      archive ? kv_pn_plugins_list_archive_plugin(list, desc) : kv_pn_plugins_list_remove_plugin(list, desc);
  // A refusing handler does not stop the save, because the disposition has changed by then; other
  // errors return without saving.
  if (s != KI_STATUS_OK && s != kHandlerFailed) return s;
  return s | kv_pn_config_save();
}

KtStatus KiPlugInsRestorePlugIn(KtPlugInDesc desc, void *load_now) noexcept {
  _KtPlugInsList *list = list_holding(desc);
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 disp = disposition(desc);
  if (disp != KI_PLUGIN_DESC_ARCHIVED && disp != KI_PLUGIN_DESC_ARCHIVE_PENDING) return KI_STATUS_BAD_ARGUMENT;
  const bool was_loaded = loaded(desc);
  KtData answer = kv_cell_enum(0);
  if (!kv_pn_policy_call(KI_PLUGINS_EVENT_RESTORE, desc, nullptr, &answer)) return KI_STATUS_FAIL;
  const KtNat32 said = answer.value.n32;
  // Every answer but suspended restores the plug-in as enabled, including the one that only
  // forbids loading it now.
  KtStatus s = kv_pn_plugins_list_restore_plugin(
      list, desc, said == KI_PLUGINS_RESTORE_SUSPENDED ? KI_PLUGIN_DESC_SUSPENDED : KI_PLUGIN_DESC_ENABLED);
  if (s != KI_STATUS_OK || !load_now || said == KI_PLUGINS_RESTORE_SUSPENDED || said == KI_PLUGINS_RESTORE_NO_LOAD)
    return s;
  // Archiving unloaded the plug-in but left its load bits set. The old object is dropped and the
  // bits reset so that the load below starts afresh from the restored file.
  if (was_loaded && kv_pn_plugin_desc_destroy_plugin_object(desc) == KI_STATUS_OK)
    desc->state = (desc->state & ~KI_PLUGIN_DESC_LOAD_MASK) | KI_PLUGIN_DESC_NOT_LOADED;
  return s | kv_pn_plugins_list_load_plugin(list, desc);
}

KtStatus KiPlugInsEnablePlugIn(KtPlugInDesc desc, void *load_now) noexcept {
  _KtPlugInsList *list = list_holding(desc);
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 disp = disposition(desc);
  // A suspected plug-in may have an enabled disposition and still not be loaded. It is let through
  // here; the enable step then changes nothing and the load does the work.
  const bool suspected = !loaded(desc) && (desc->state & KI_PLUGIN_DESC_REASON_MASK) == KI_PLUGIN_REASON_SUSPECTED;
  if (disp != KI_PLUGIN_DESC_DISABLED && disp != KI_PLUGIN_DESC_SUSPENDED && !suspected) return KI_STATUS_BAD_ARGUMENT;
  KtData answer = kv_cell_enum(0);
  if (!kv_pn_policy_call(KI_PLUGINS_EVENT_ENABLE, desc, nullptr, &answer)) return KI_STATUS_FAIL;
  const bool was_loaded = loaded(desc);
  const KtStatus s = kv_pn_plugin_desc_enable(desc);
  // A plug-in that was loaded has just been enabled through its handler, so it needs no load.
  if (was_loaded || !load_now || answer.value.n32 == KI_PLUGINS_ENABLE_NO_LOAD) return s;
  return s | kv_pn_plugins_list_load_plugin(list, desc);
}

KtStatus KiPlugInsDisablePlugIn(KtPlugInDesc desc) noexcept {
  // Only an enabled plug-in can be disabled; a suspended, archived or removed one is refused
  // before the policy is asked.
  if (!list_holding(desc) || disposition(desc) != KI_PLUGIN_DESC_ENABLED) return KI_STATUS_BAD_ARGUMENT;
  if (!kv_pn_policy_call(KI_PLUGINS_EVENT_DISABLE, desc, nullptr, nullptr)) return KI_STATUS_FAIL;
  return kv_pn_plugin_desc_disable(desc);
}

}  // extern "C"
