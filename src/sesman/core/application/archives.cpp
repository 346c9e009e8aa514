/*
** The application's archives: trees merged from numbered archive files
** ("%s%s%s%03d.kva" over an ordered table of base names), the defaults,
** templates, pre-defined and previews archives, and the "$Plug-ins"
** directory. Each archive is made under the system identity (user 2 in
** group 2); the caller's credentials come back on every way out. Also
** the start's two archive steps, as its flags ask.
**
** Runs on the thread that starts the session manager.
*/
#include <cstdio>

#include "ki/control.h"
#include "ki/entity_masks.h"
#include "ki/notify.h"
#include "ki/sesman_archives.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/archives/archive_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "system/kit/cells.h"

namespace {

// Base names in load order: a test entry first, the components, a test
// entry last.
constexpr const char *kBaseNames[] = {
    "kvtestfirst", "kvdirectories", "kvmaterials", "kvshaders",  "kvlights",   "kvlightstudios", "kvscenes",
    "kvsceneries", "kvtextures",    "kvenvironments", "kvbackgrounds", "kvforegrounds", "kvstyles",   "kvdecals",
    "kvradiosity", "kvtonemaps",    "kvpostprocess", "kvtestlast",
};
static_assert(sizeof kBaseNames / sizeof *kBaseNames == 18);

constexpr KtNat32 kRestoreFlags = 0x80000480u;
constexpr KtNat32 kMsgText = 54;  // the main catalogue's "%s": one text as it stands
constexpr KtNat32 kNameDefaults = 999, kNameTemplates = 998, kNamePreDefined = 1000, kNamePreviews = 992;
constexpr KtNat32 kNotMade = 2;

// The system identity for the life of the object; the caller's whole
// credentials word comes back, however it was set.
class SystemIdentity {
 public:
  explicit SystemIdentity(KvSnApplSlot *a) noexcept
      : a_(a), user_(a->current_user), group_(a->current_group), credentials_(kv_sn_vars()->credentials) {
    kv_sn_appl_set_identity(a, KV_SN_APPL_MANAGER, KV_SN_APPL_MANAGER);
  }
  ~SystemIdentity() {
    a_->current_user = user_;
    a_->current_group = group_;
    kv_sn_vars()->credentials = credentials_;
  }

 private:
  KvSnApplSlot *a_;
  KtNat32 user_, group_, credentials_;
};

void clear_archive_name(KtEntity archive) noexcept {
  KtData none = kv_cell_string(nullptr);
  kv_sn_entity_set_variable(archive, KI_ARCHIVE_VAR_NAME, &none);
}

// The merged tree of a folder made an archive named by message id.
KtStatus merged_archive(KvSnApplSlot *a, KtEntity &slot, const char *folder, KtNat32 name_id) noexcept {
  KtEntity root = nullptr;
  KtStatus status = sn_appl_create_merged_archive(folder, &root);
  if (!KI_FAILED(status) && root) {
    char name[256];
    if (kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, name_id, name, sizeof name) != KI_STATUS_OK)
      std::snprintf(name, sizeof name, "%s", folder);
    KtData cell = kv_cell_string(name);
    kv_sn_entity_set_variable(root, KI_ENTITY_VAR_NAME, &cell);
    slot = kv_sn_archive_create(name, nullptr, root);
    if (!slot) sn_archive_destroy_tree(root, 1);
  }
  if (slot) clear_archive_name(slot);
  (void)a;
  return slot ? KI_STATUS_OK : KtStatus(kNotMade);
}

}  // namespace

KtStatus sn_appl_create_merged_archive(const char *folder, KtEntity *out) noexcept {
  *out = nullptr;
  const char *separator = kv_sn_string_get_special(0);
  _KtMask *directories = kv_sn_mask(KI_ENTITY_TYPE_DIRECTORY);
  KtEntity root = nullptr;
  for (const char *base : kBaseNames) {
    for (int n = 1; n <= 998; ++n) {
      char file[1024];
      std::snprintf(file, sizeof file, "%s%s%s%03d.kva", folder, separator ? separator : "/", base, n);
      KtEntity tree = kv_sn_entity_restore(file, kRestoreFlags);
      if (!tree) break;  // the first missing number ends this base name
      if (!root) {
        root = tree;
        continue;
      }
      if (!kv_sn_entity_merge(root, tree, directories, 0)) {  // a merge that succeeds takes the tree
        sn_archive_destroy_tree(tree, 1);
        sn_archive_destroy_tree(root, 1);
        return KI_STATUS_INVALID;
      }
    }
  }
  *out = root;
  return KI_STATUS_OK;
}

extern "C" KtStatus kv_sn_appl_load_defaults_archive() noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  if (!a || a->archives[KV_SN_APPL_DEFAULTS]) return KI_STATUS_BAD_ARGUMENT;
  SystemIdentity system(a);
  return merged_archive(a, a->archives[KV_SN_APPL_DEFAULTS], "defaults", kNameDefaults);
}

extern "C" KtStatus kv_sn_appl_load_templates_archive() noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  if (!a || a->archives[KV_SN_APPL_TEMPLATES]) return KI_STATUS_BAD_ARGUMENT;
  SystemIdentity system(a);
  const KtStatus status = merged_archive(a, a->archives[KV_SN_APPL_TEMPLATES], "templates", kNameTemplates);
  KtEntity templates = a->archives[KV_SN_APPL_TEMPLATES], plugins = a->archives[KV_SN_APPL_PLUGINS];
  if (templates && plugins) kv_sn_entity_merge(templates, plugins, kv_sn_mask(KI_ENTITY_TYPE_DIRECTORY), 1);
  return status;
}

extern "C" KtStatus kv_sn_appl_load_pre_defined_archive(KtNat32 flags) noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  flags &= 0x12u;
  if (!a || a->archives[KV_SN_APPL_PRE_DEFINED] || !(flags & 0x2u)) return KI_STATUS_BAD_ARGUMENT;
  SystemIdentity system(a);
  KtEntity &slot = a->archives[KV_SN_APPL_PRE_DEFINED];
  if (!(flags & 0x10u)) {
    char name[256];
    if (kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, kNamePreDefined, name, sizeof name) != KI_STATUS_OK)
      std::snprintf(name, sizeof name, "pre-defined");
    slot = kv_sn_archive_create(name, "kvpda.kva", nullptr);
    if (slot) {
      clear_archive_name(slot);
      return KI_STATUS_OK;
    }
  }
  const KtStatus status = merged_archive(a, slot, "archives", kNamePreDefined);
  if (KI_FAILED(status)) {  // the start fails: say what it looked for, and where
    KtData root{};
    KiControlGet(KI_CONTROL_SESMAN_ROOT, &root);
    char text[1200];
    std::snprintf(text, sizeof text,
                  "Error: no pre-defined archive: neither \"kvpda.kva\" nor numbered archives in \"archives\" "
                  "are in the data folder \"%s\"\n",
                  root.value.str ? root.value.str : "");
    kv_sn_entity_notify(KI_NOTIFY_ERROR, kMsgText, text);
  }
  return status;
}

extern "C" KtStatus kv_sn_appl_load_previews_archive() noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  if (!a || a->archives[KV_SN_APPL_PREVIEWS]) return KI_STATUS_BAD_ARGUMENT;
  SystemIdentity system(a);
  const char *separator = kv_sn_string_get_special(0);
  char file[1024];
  std::snprintf(file, sizeof file, "%s%s%s", "archives", separator ? separator : "/", "kvpreviews.kva");
  KtData deferred{};
  const bool readable = KiControlGet(KI_CONTROL_SESMAN_DEFERRED_READ, &deferred) == KI_STATUS_OK;
  if (readable) {
    KtData off = kv_cell_boolean(0);
    KiControlSet(KI_CONTROL_SESMAN_DEFERRED_READ, &off);
  }
  char name[256];
  if (kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, kNamePreviews, name, sizeof name) != KI_STATUS_OK)
    std::snprintf(name, sizeof name, "previews");
  KtEntity e = kv_sn_archive_create(name, file, nullptr);
  if (e) {
    kv_sn_entity_update_state(e, 0, nullptr);
    KtData ask = kv_cell_word(KI_TYPE_BITFIELD, 0x80000001u & 0xFFFFFFu);
    kv_sn_entity_set_variable(e, KI_ARCHIVE_VAR_FLAGS, &ask);
    clear_archive_name(e);
    a->archives[KV_SN_APPL_PREVIEWS] = e;
  }
  if (readable) KiControlSet(KI_CONTROL_SESMAN_DEFERRED_READ, &deferred);
  return e ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_appl_create_plugins() noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  if (!a) return KI_STATUS_NO_MEMORY;
  if (a->archives[KV_SN_APPL_PLUGINS]) return KI_STATUS_OK;
  a->archives[KV_SN_APPL_PLUGINS] = kv_sn_directory_create("$Plug-ins", reinterpret_cast<void *>(KI_ENTITY_MASK_ALL));
  return a->archives[KV_SN_APPL_PLUGINS] ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_sn_appl_load_early_archives(KtNat32 flags) noexcept {
  if (flags & 0x800u) kv_sn_appl_load_defaults_archive();
  if (flags & 0x400u) kv_sn_appl_load_templates_archive();
  return KI_STATUS_OK;
}

KtStatus kv_sn_appl_load_late_archives(KtNat32 flags) noexcept {
  const KtStatus status = (flags & 0x2u) ? kv_sn_appl_load_pre_defined_archive(flags & 0x12u) : KI_STATUS_OK;
  if (flags & 0x20u) kv_sn_appl_load_previews_archive();
  kv_sn_appl_load_entity_class_images();  // a missing file is only a warning
  return status;
}

extern "C" KtEntity kv_sn_appl_get_archive(KtNat32 which) noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  return a && which < 5 ? a->archives[which] : nullptr;
}
