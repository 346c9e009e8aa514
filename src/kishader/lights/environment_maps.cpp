/*
** Environment map records: creation numbered from the module context's
** counter and destruction. Records are heap blocks of the engine's
** allocator; a map holds no images yet, so destroying it frees the record
** alone.
**
** Called by the environment interface shaders' load and unload entries,
** on the thread that creates or destroys an instance; no lock.
*/
#include "kishader/lights/environment_map.h"

#include "ki/memory.h"
#include "ki/status.h"
#include "kishader/shading_private.h"

extern "C" {

KtEnvironment KvEnvironmentCreate(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return nullptr;
  auto *e = static_cast<KtEnvironment>(KiAllocate(sizeof(_KtEnvironment)));
  if (!e) return nullptr;
  *e = _KtEnvironment{c->environment_word++, 0};
  return e;
}

KtStatus KiEnvironmentDestroy(KtEnvironment environment) noexcept {
  if (!environment) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(environment);
  return KI_STATUS_OK;
}

}  // extern "C"
