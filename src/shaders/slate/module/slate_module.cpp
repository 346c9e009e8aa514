/*
** The Slate shader library module (74, "kishslat"): an entry that makes
** the library an installed module with its id, name and version. It states
** the 8.3.8 (release, build 1) version it last changed in. Its initialise
** and update steps do nothing; it has no terminate, controls, call-backs or
** execute ids, so nothing of it outlives a start.
*/
#include "ki/ids.h"
#include "ki/slate_shaders.h"
#include "ki/status.h"
#include "system/kit/module_descriptor.h"

namespace {

KtStatus ba_entry_update() noexcept { return KI_STATUS_OK; }

const KtModuleDescriptor kSlateModule = {
    .id = KI_MODULE_SLATE, .name = "kishslat",
    .banner = KV_SS_BANNER_8_3_8_1,
    .version = KV_SS_VERSION_8_3_8_1, .build_time = 0x4F26DE11u,
    .initialise = KiInitialiseSlateShaders, .update = ba_entry_update,
};

}  // namespace

KtStatus KiInitialiseSlateShaders(void) noexcept { return KI_STATUS_OK; }

KtStatus KiEntrySlateShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kSlateModule, query, answer);
}
