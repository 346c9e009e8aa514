/*
** The services of later layers that the module's start and controls call,
** one entry each; an entry stays null until its layer is built, and the
** callers then skip that step.
*/
#include "ki/sesman_files.h"
#include "sesman/core/sesman_private.h"

namespace {

KtStatus progress_begin(KtNat32 key, KtNat32 message, KtNat32 flags) noexcept {
  return kv_sn_progress_begin(nullptr, key, flags, message);
}
KtStatus progress_end(KtNat32 key) noexcept { return kv_sn_progress_end(nullptr, key); }
KtStatus search_path_add(KtNat32 list, const char *path) noexcept {
  return kv_sn_file_context_modify_path(list, path, 1, nullptr);  // appended
}

}  // namespace

const KvSnServices kv_sn_services = {
    .search_path_add = search_path_add,
    .file_push = kv_sn_kero_file_push,
    .file_pop = kv_sn_kero_file_pop,
    .appl_update = nullptr,
    .notify_update = kv_sn_notify_start,
    .messages_load = nullptr,
    .progress_begin = progress_begin,
    .progress_end = progress_end,
    .utils_update = kv_sn_utils_update,
    .drivers_update = kv_sn_utils_update_drivers,
};
