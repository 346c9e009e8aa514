// The utilities sub-module's life: its record behind the module record's
// utilities slot, with the standard-input text file, the five file
// contexts, the engine file-context stack and the utilities lock.
//
// Initialise and terminate run on the thread that starts the session
// manager; update re-reads the engine's file call-backs and, once, fills the
// contexts' dialog filters from the catalogue.
#include <cstring>
#include <new>

#include "ki/control.h"
#include "ki/file.h"
#include "ki/gstring.h"
#include "ki/memory.h"
#include "ki/sesman_threads.h"
#include "ki/status.h"
#include "sesman/core/sesman_files.h"
#include "sesman/core/sesman_messages.h"
#include "sesman/core/sesman_private.h"

namespace {

// Dialog titles and filter messages of contexts 0 to 4.
constexpr KtNat32 kTitles[KV_SN_FILE_CONTEXTS] = {110, 109, 202, 304, 305};
constexpr KtNat32 kFilters[KV_SN_FILE_CONTEXTS] = {407, 411, 0, 414, 415};

void Free(KtSnUtils *u) {
  if (u->lock) kv_sn_lock_destroy(u->lock);
  while (u->stack_count > 0) kv_sn_file_pop(u->stack_owner);
  KiDeallocate(u->standard_input.line);
  kv_sn_variable_array_resize(&u->engine_stack, 0, nullptr);
  for (KtFileContext &c : u->contexts) {
    kv_sn_variable_array_resize(&c.paths, 0, nullptr);
    if (c.filter) KvGStringDealloc(c.filter);
  }
  KiDeallocate(u->image_filter);
  kv_sn_variable_array_resize(&u->drivers, 0, nullptr);
  KiDeallocate(u);
}

}  // namespace

KtSnUtils *kv_sn_utils() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KtSnUtils *>(v->utils) : nullptr;
}

KtStatus kv_sn_utils_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->utils) return KI_STATUS_BAD_ARGUMENT;
  auto *u = kv_sn_record_new<KtSnUtils>();
  if (!u) return KI_STATUS_NO_MEMORY;
  u->standard_input.file = stdin;
  u->standard_input.line = static_cast<char *>(KiAllocate(KV_SN_FILE_LINE_BYTES));
  u->image_filter = static_cast<char *>(KiAllocate(KV_SN_FILE_LINE_BYTES));
  u->lock = kv_sn_lock_create(KI_SESMAN_LOCK_PLAIN);
  u->current = &u->standard_input;
  u->file_mode = 0x3;
  u->dialog_state = KV_SN_DIALOG_ASK;
  u->engine_stack = kv_sn_variable_array_make(sizeof(KtNat32), 4, nullptr, nullptr);
  for (KtNat32 i = 0; i < KV_SN_FILE_CONTEXTS; ++i) {
    u->contexts[i].title = kTitles[i];
    u->contexts[i].paths = kv_sn_file_context_paths_make();
  }
  KtStatus slots = kv_sn_utils_drivers_make(u);
  if (!u->standard_input.line || !u->image_filter || !u->lock || slots != KI_STATUS_OK) {
    Free(u);
    return KI_STATUS_NO_MEMORY;
  }
  u->standard_input.line[0] = u->image_filter[0] = '\0';
  u->saved_open = KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_OPEN);
  u->saved_close = KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_CLOSE);
  u->saved_search = KiCallBackGet(KI_CALL_BACK_SYSTEM_FILE_SEARCH);
  v->utils = u;
  return KI_STATUS_OK;
}

KtStatus kv_sn_utils_update() noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_utils_refresh_file_call_backs();
  if (u->filters_made) return s;
  u->filters_made = 1;
  for (KtNat32 i = 0; i < KV_SN_FILE_CONTEXTS; ++i) {
    char text[KV_SN_FILE_LINE_BYTES];
    if (!kFilters[i] || kv_sn_message_lookup_ascii(kFilters[i], text, sizeof text) != KI_STATUS_OK) continue;
    if (KtGString copy = KvGStringNew(text)) {
      if (u->contexts[i].filter) KvGStringDealloc(u->contexts[i].filter);
      u->contexts[i].filter = copy;
    } else
      s |= KI_STATUS_NO_MEMORY;
  }
  return s;
}

KtStatus kv_sn_utils_purge() noexcept { return kv_sn_utils() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_utils_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KtSnUtils *u = kv_sn_utils();
  if (!u) return KI_STATUS_BAD_ARGUMENT;
  while (u->engine_stack.count > 0) kv_sn_kero_file_pop();  // the engine gets its call-backs back
  Free(u);
  v->utils = nullptr;
  return KI_STATUS_OK;
}
