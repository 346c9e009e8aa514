/*
** KiInitialiseShaders: one call per built-in shader, in the order of
** shader_list.h. A row whose library is not in this build is skipped, so
** the order stays fixed while libraries land: a library that lands turns its
** switch below on. The statuses of all but the last registration are not
** looked at (a shader that failed is simply absent); the last one's is the
** answer.
**
** Called by the interfaces module's initialise, on the main thread.
*/
#include "ki/builtin_shaders.h"
#include "ki/status.h"
#include "shaders/builtin/shader_list.h"

// Libraries in this build: KV_BUILTIN_IN_<library>(text) keeps the text for
// a library that is built and drops it for one that is not.
#define KV_BUILTIN_IN_DATABASE(text) text
#define KV_BUILTIN_IN_QUARTZ(text)
#define KV_BUILTIN_IN_AMBER(text)
#define KV_BUILTIN_IN_SLATE(text)
#define KV_BUILTIN_IN_COBALT(text)
#define KV_BUILTIN_IN_SHADING(text) text
#define KV_BUILTIN_IN_GEOMETRY(text)
#define KV_BUILTIN_IN_RENDER(text)
#define KV_BUILTIN_IN_IMAGING(text) text
#define KV_BUILTIN_IN_OPENGL(text)
#define KV_BUILTIN_IN_SESSION(text)

#define KV_BUILTIN_DECLARE(library, function) KV_BUILTIN_IN_##library(KtStatus function() noexcept;)
KV_BUILTIN_SHADERS(KV_BUILTIN_DECLARE)
#undef KV_BUILTIN_DECLARE

extern "C" KtStatus KiInitialiseShaders(void) noexcept {
  KtStatus status = KI_STATUS_OK;
#define KV_BUILTIN_CALL(library, function) KV_BUILTIN_IN_##library(status = function();)
  KV_BUILTIN_SHADERS(KV_BUILTIN_CALL)
#undef KV_BUILTIN_CALL
  return status;
}
