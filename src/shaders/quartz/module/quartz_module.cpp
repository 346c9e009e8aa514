/*
** The Quartz shader library module (73, "kishqrtz"): an entry that makes
** the library an installed module with its id, name and version. Its
** initialise and update steps do nothing; it has no terminate, controls,
** call-backs or execute ids, so nothing of it outlives a start.
*/
#include "ki/ids.h"
#include "ki/quartz_shaders.h"
#include "ki/status.h"
#include "system/kit/module_descriptor.h"

namespace {

KtStatus st_entry_update() noexcept { return KI_STATUS_OK; }

const KtModuleDescriptor kQuartzModule = {
    .id = KI_MODULE_QUARTZ, .name = "kishqrtz", .build_time = 0x50AB84BAu,
    .initialise = KiInitialiseQuartzShaders, .update = st_entry_update,
};

}  // namespace

KtStatus KiInitialiseQuartzShaders(void) noexcept { return KI_STATUS_OK; }

KtStatus KiEntryQuartzShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kQuartzModule, query, answer);
}
