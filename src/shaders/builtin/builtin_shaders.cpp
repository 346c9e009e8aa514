/*
** KiInitialiseShaders: one call per built-in shader, in the order of
** shader_list.h. A row this build lacks is skipped, so the order stays
** the same whichever shaders a build has; its function is declared but never called (a
** discarded statement), so it needs no definition. The statuses of all but
** the last registration are not looked at (a shader that failed is simply
** absent); the last one's is the answer.
**
** Called by the interfaces module's initialise, on the main thread.
*/
#include "ki/builtin_shaders.h"
#include "ki/status.h"
#include "shaders/builtin/shader_list.h"

#define KV_BUILTIN_DECLARE(library, present, function) KtStatus function() noexcept;
KV_BUILTIN_SHADERS(KV_BUILTIN_DECLARE)
#undef KV_BUILTIN_DECLARE

extern "C" KtStatus KiInitialiseShaders(void) noexcept {
  KtStatus status = KI_STATUS_OK;
#define KV_BUILTIN_CALL(library, present, function) \
  if constexpr (present) status = function();
  KV_BUILTIN_SHADERS(KV_BUILTIN_CALL)
#undef KV_BUILTIN_CALL
  return status;
}
