/*
** The plug-ins manager (module 164, "kiplgman"): the plug-ins folder and
** its configuration archive "config.kpm", one description per plug-in it
** has installed (identity, file, state word), and the operations through
** which an application installs, removes, restores, enables and disables
** plug-ins, each asking the application's policy first.
**
** Native code is opened only when the configuration already lists it, when
** the application installed a policy call-back (asked event 2 for it), or
** through KiPlugInsInstallFromFile. Trusted suppliers are stored only:
** nothing grants trust by a supplier's name. Bytecode may find and read,
** never change. Main thread only; nothing here locks.
*/
#ifndef KI_PLUGINS_MANAGER_H
#define KI_PLUGINS_MANAGER_H

#include "ki/plugin.h"
#include "ki/plugin_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtPlugInDesc *KtPlugInDesc;

/* One node of a circular list of descriptions (the layout of _gref). */
typedef struct _KtPlugInDescRef {
  struct _KtPlugInDescRef *next;
  KtPlugInDesc desc;
} _KtPlugInDescRef;

/* The application's say: (user data, event, description or null, list or
   null, answer cell preset to enumeration 0); 0 refuses the event. */
typedef KtInt32 (*KtPlugInsPolicy)(void *user, KtNat32 event, KtPlugInDesc desc, _KtPlugInDescRef *list,
                                   KtData *answer);
/* A search filter: non-zero keeps the description. */
typedef KtInt32 (*KtPlugInDescFilter)(KtPlugInDesc desc);

/* The module's entry (protocol 4). */
KI_API KtStatus KiEntryPlugInsManager(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- Start-up and upkeep ---- */

/* Reads the configuration (or scans a first time) and runs the start passes; once per run. */
KI_API KtStatus KiPlugInsInitialise(void) KI_NOEXCEPT;
/* Drops descriptions whose files vanished and loads the enabled plug-ins. */
KI_API KtStatus KiPlugInsLoad(void) KI_NOEXCEPT;
/* Sweeps, scans without asking and saves the configuration. */
KI_API KtStatus KiPlugInsListRebuild(void) KI_NOEXCEPT;
/* Marks every loaded plug-in committed and saves the configuration. */
KI_API KtStatus KiPlugInsCommit(void) KI_NOEXCEPT;

/* ---- Descriptions ---- */

/* Appends the matching installed descriptions to *out (cleared first) and answers their number. */
KI_API KtInt32 KiPlugInsFind(KtNat32 state_mask, const char *supplier, KtNat32 plugin_class, const char *name,
                             KtVersion version, KtPlugInDescFilter filter, _KtPlugInDescRef **out) KI_NOEXCEPT;
/* The installed description holding this plug-in object, or null. */
KI_API KtPlugInDesc KiPlugInsFindPlugInDesc(KtPlugIn plugin) KI_NOEXCEPT;
/* 1 when no installed description has this name and supplier; *version the highest installed. */
KI_API KtInt32 KiPlugInsIsNewPlugIn(const char *supplier, const char *name, KtVersion *version) KI_NOEXCEPT;
KI_API KtPlugIn KiPlugInDescGetPlugIn(KtPlugInDesc desc) KI_NOEXCEPT;
KI_API KtNat32 KiPlugInDescGetState(KtPlugInDesc desc) KI_NOEXCEPT;
KI_API const char *KiPlugInDescGetFileName(KtPlugInDesc desc) KI_NOEXCEPT;
/* The plug-in's argument, or without a plug-in object the description's own "KVD:" fields. */
KI_API KtStatus KiPlugInDescGetPlugInArg(KtPlugInDesc desc, const char *key, const KtData *in,
                                         KtData *out) KI_NOEXCEPT;
/* KiPlugInSetArg on the description's plug-in; 2 without one. */
KI_API KtStatus KiPlugInDescSetPlugInArg(KtPlugInDesc desc, const char *key, const KtData *in,
                                         const KtData *value) KI_NOEXCEPT;
KI_API _KtPlugInDescRef *KiPlugInDescReferenceCreate(KtPlugInDesc desc) KI_NOEXCEPT;
KI_API _KtPlugInDescRef *KiPlugInDescReferenceAppend(_KtPlugInDescRef *list, _KtPlugInDescRef *other) KI_NOEXCEPT;
/* Detaches the first node into *node and answers the rest. */
KI_API _KtPlugInDescRef *KiPlugInDescReferenceRemove(_KtPlugInDescRef *list, _KtPlugInDescRef **node) KI_NOEXCEPT;
/* Frees the nodes; a non-zero destroy also destroys the descriptions. */
KI_API KtStatus KiPlugInDescReferenceDestroy(_KtPlugInDescRef *list, KtBoolean destroy) KI_NOEXCEPT;

/* ---- Installing and managing ---- */

/* Installs the plug-ins of a file: kind 0 by extension, 1 native bundle, 2 or 3 archive file. */
KI_API KtStatus KiPlugInsInstallFromFile(const char *path, KtNat32 kind, _KtPlugInDescRef **out) KI_NOEXCEPT;
/* Installs an archive plug-in object the engine holds. */
KI_API KtStatus KiPlugInsInstallPlugIn(KtPlugIn plugin, KtPlugInDesc *out) KI_NOEXCEPT;
/* Deletes (archive 0) or archives an installed plug-in. */
KI_API KtStatus KiPlugInsRemovePlugIn(KtPlugInDesc desc, KtBoolean archive) KI_NOEXCEPT;
/* Brings an archived plug-in back; loads it when load_now is not null. */
KI_API KtStatus KiPlugInsRestorePlugIn(KtPlugInDesc desc, void *load_now) KI_NOEXCEPT;
KI_API KtStatus KiPlugInsEnablePlugIn(KtPlugInDesc desc, void *load_now) KI_NOEXCEPT;
KI_API KtStatus KiPlugInsDisablePlugIn(KtPlugInDesc desc) KI_NOEXCEPT;

/* ---- Trusted suppliers (stored and answered; never consulted) ---- */

KI_API KtStatus KiPlugInsTrustedSupplierAdd(const char *name) KI_NOEXCEPT;
KI_API KtInt32 KiPlugInsTrustedSupplierFind(const char *name) KI_NOEXCEPT;
KI_API KtStatus KiPlugInsTrustedSupplierRemove(const char *name) KI_NOEXCEPT;
KI_API KtStatus KiPlugInsTrustedSuppliersClear(void) KI_NOEXCEPT;
/* The names sorted by bytes; the array stays the manager's until the suppliers change. */
KI_API KtStatus KiPlugInsGetTrustedSuppliers(KtNat32 *count, char ***array) KI_NOEXCEPT;

KI_END_DECLS

#endif
