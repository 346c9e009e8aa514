/*
** The ray-trace reflectance shaders module (139, "kishray"): its entry and
** an initialise that registers the two shaders. Nothing else: no
** controls, update or call-backs, and a terminate with nothing to undo (the
** shader database owns the prototypes). Main thread, start-up.
*/
#include "ki/ray_shaders.h"
#include "render/raytrace/reflectance/ray_shaders_private.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB846Eu;

KtStatus terminate() noexcept { return KI_STATUS_OK; }

const KtModuleDescriptor kRayShadersModule = {
    .id = KI_MODULE_RAY_SHADERS, .name = "kishray", .build_time = kBuildTime,
    .initialise = KiInitialiseRayTraceShaders, .terminate = terminate,
};

}  // namespace

extern "C" {

KtStatus KiInitialiseRayTraceShaders(void) noexcept {
  kvs_glass_reflectance();  // a failed shader is absent; its commit reported why
  kvs_mirror_reflectance();
  return KI_STATUS_OK;
}

KtStatus KiEntryRayTraceShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kRayShadersModule, query, answer);
}

}  // extern "C"
