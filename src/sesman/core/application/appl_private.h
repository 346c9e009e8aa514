/*
** Private side of the application object (sub-module appl): its slot
** behind the module record and the calls the start and the archive
** sub-module make. The module record keeps the locale and the credentials
** word, which the access rights read; everything else lives here. C++
** only; included by src/sesman/core/application and the module start.
*/
#ifndef KV_SN_APPL_PRIVATE_H
#define KV_SN_APPL_PRIVATE_H

#include "ki/sesman_application.h"
#include "ki/sesman_messages.h"
#include "ki/view.h"
#include "sesman/core/sesman_private.h"

// Markers of the saved diagnostic handler word.
constexpr uintptr_t KV_SN_APPL_HANDLER_NOT_CAPTURED = 1;
constexpr uintptr_t KV_SN_APPL_HANDLER_LEFT_ALONE = 2;

struct KvSnApplSlot {
  uintptr_t saved_handler;  // a marker above, or the engine's handler
  KtNat32 user_count, user_capacity;
  KtApplUser *users;
  KtNat32 group_count, group_capacity;
  KtApplGroup *groups;
  KtEntity archives[5];  // KV_SN_APPL_PRE_DEFINED .. KV_SN_APPL_PREVIEWS
  KtNat32 customised_group;
  KtMessageCatalogue *catalogue;
  KtNat32 current_user, current_group;
  KtView default_view;
  KtNat32 update_pending;
};

// The slot, null outside initialise .. terminate.
inline KvSnApplSlot *kv_sn_appl() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KvSnApplSlot *>(v->appl) : nullptr;
}

// Sub-module operations.
KtStatus kv_sn_appl_initialise() noexcept;
KtStatus kv_sn_appl_purge() noexcept;
KtStatus kv_sn_appl_terminate() noexcept;
// The start's update, after applying start flag 0x100.
KtStatus kv_sn_appl_update(KtNat32 start_flags) noexcept;
KtStatus sn_appl_reset_locale(KvSnApplSlot *app, const char *name) noexcept;

// Installed as the engine's diagnostic handler by the update.
void sn_appl_kero_diagnostic_handler(KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count,
                                     const KtData *cells) noexcept;

// The start's archive steps (see KvSnApplication).
KtStatus kv_sn_appl_load_early_archives(KtNat32 flags) noexcept;
KtStatus kv_sn_appl_load_late_archives(KtNat32 flags) noexcept;

// Builds the merged tree of a folder ("archives", "templates", "defaults");
// 0 with the root, or with null when no file was found.
KtStatus sn_appl_create_merged_archive(const char *folder, KtEntity *root) noexcept;
// Sets the credentials word and the current user and group.
void kv_sn_appl_set_identity(KvSnApplSlot *app, KtNat32 user, KtNat32 group) noexcept;

#endif
