/*
** The one place where the module's start reaches the application object:
** its update, the message files (a start whose main catalogue fails to
** load ends there) and its archives. Other services are called directly;
** plug-ins are reached through their call-backs. Also the search-path
** helper of the data-directory controls.
*/
#include "ki/sesman_files.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/sesman_private.h"

const KvSnApplication kv_sn_application = {
    .update = kv_sn_appl_update,
    .load_messages = kv_sn_appl_load_messages,
    .load_early_archives = kv_sn_appl_load_early_archives,
    .load_late_archives = kv_sn_appl_load_late_archives,
};

KtStatus kv_sn_search_path_add(KtNat32 list, const char *path) noexcept {
  return kv_sn_file_context_modify_path(list, path, 1, nullptr);  // appended
}
