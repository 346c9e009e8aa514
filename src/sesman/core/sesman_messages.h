// Private side of the session manager's message catalogue (sub-module
// msgs): its slot with the table of standard names, and its life-cycle
// operations. The calls are declared in
// ki/sesman_messages.h. Included by sesman_private.h; C++ only.
#ifndef KV_SN_MESSAGES_H
#define KV_SN_MESSAGES_H

#include "ki/sesman_messages.h"

#include "ki/free_list.h"
#include "ki/sesman_threads.h"

// One name that an English built-in name and its translation share.
struct KtStandardName {
  const char *text;       // or null: the class name of entity type id
  KtNat32 id;             // below 30 an entity type index, else a message id
  KtGString name;         // filled at the first update
  KtGString translation;  // or null
};
constexpr KtNat32 KV_SN_STANDARD_NAMES = 45;

// The messages slot, behind the module record.
struct KtSnMessages {
  const char *folders[KV_SN_CATALOGUE_FILES];  // folder of each file of the catalogue being loaded
  KtNat32 current_file;
  const char *current_folder;
  KtFreeList catalogues;
  KtMessageCatalogue *head;
  KtSesmanLock *lock;
  KtStandardName names[KV_SN_STANDARD_NAMES];
  bool names_filled;
  struct KvSnFileBytes *file_bytes;  // owned: each message file's bytes, read at its first text
};

// The standard names table: set to its texts, filled at an update after a
// load of the main catalogue, freed.
void kv_sn_messages_names_reset(KtSnMessages *m) noexcept;
KtStatus kv_sn_messages_names_fill(KtSnMessages *m) noexcept;
void kv_sn_messages_names_free(KtSnMessages *m) noexcept;

// Sub-module operations (KI_STATUS_BAD_ARGUMENT in the wrong state).
KtStatus kv_sn_msgs_initialise() noexcept;
KtStatus kv_sn_msgs_purge() noexcept;
KtStatus kv_sn_msgs_terminate() noexcept;
KtStatus kv_sn_msgs_update() noexcept;

#endif
