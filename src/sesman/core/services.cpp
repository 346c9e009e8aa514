/*
** The one place where the module's start reaches a layer of the session
** manager that is not built yet: the application object, whose update and
** message loading the start skips while its entries are null. Services
** that exist are called directly; plug-ins are reached through their
** call-backs. Also the search-path helper of the data-directory controls.
*/
#include "ki/sesman_files.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/sesman_private.h"

const KvSnApplication kv_sn_application = {
    .update = kv_sn_appl_update,
    .load_messages = nullptr,  // not yet: a start without message files would fail
    .load_early_archives = kv_sn_appl_load_early_archives,
    .load_late_archives = kv_sn_appl_load_late_archives,
};

KtStatus kv_sn_search_path_add(KtNat32 list, const char *path) noexcept {
  return kv_sn_file_context_modify_path(list, path, 1, nullptr);  // appended
}
