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

// Libraries in this build: KV_BUILTIN_IN_<library>(function, text) keeps the
// text for a library that is built and drops it for one that is not. A
// library that lands row by row keeps the text of the rows it names with
// KV_BUILTIN_ROW_<function> (defined as `~, 1`) and drops the rest.
#define KV_BUILTIN_IN_DATABASE(function, text) text
#define KV_BUILTIN_IN_QUARTZ(function, text) KV_BUILTIN_IF_ROW(function, text)
#define KV_BUILTIN_IN_AMBER(function, text)
#define KV_BUILTIN_IN_SLATE(function, text)
#define KV_BUILTIN_IN_COBALT(function, text)
#define KV_BUILTIN_IN_SHADING(function, text) text
#define KV_BUILTIN_IN_GEOMETRY(function, text)
#define KV_BUILTIN_IN_RENDER(function, text)
#define KV_BUILTIN_IN_IMAGING(function, text) text
#define KV_BUILTIN_IN_OPENGL(function, text)
#define KV_BUILTIN_IN_SESSION(function, text)

// The Quartz rows turned on so far.
#define KV_BUILTIN_ROW_kvs_plain_colour ~, 1
#define KV_BUILTIN_ROW_kvs_plain_transparency ~, 1
#define KV_BUILTIN_ROW_kvs_matte_reflectance ~, 1
#define KV_BUILTIN_ROW_kvs_metal_reflectance ~, 1
#define KV_BUILTIN_ROW_kvs_plain_background ~, 1
#define KV_BUILTIN_ROW_kvs_point_light ~, 1
#define KV_BUILTIN_ROW_kvs_horizon_background ~, 1

// 1 when KV_BUILTIN_ROW_<function> is defined, else 0.
#define KV_BUILTIN_SECOND(a, b, ...) b
#define KV_BUILTIN_PROBE(...) KV_BUILTIN_SECOND(__VA_ARGS__, 0, ~)
#define KV_BUILTIN_JOIN(a, b) KV_BUILTIN_JOIN_(a, b)
#define KV_BUILTIN_JOIN_(a, b) a##b
#define KV_BUILTIN_IF_0(text)
#define KV_BUILTIN_IF_1(text) text
#define KV_BUILTIN_IF_ROW(function, text) \
  KV_BUILTIN_JOIN(KV_BUILTIN_IF_, KV_BUILTIN_PROBE(KV_BUILTIN_ROW_##function))(text)

#define KV_BUILTIN_DECLARE(library, function) KV_BUILTIN_IN_##library(function, KtStatus function() noexcept;)
KV_BUILTIN_SHADERS(KV_BUILTIN_DECLARE)
#undef KV_BUILTIN_DECLARE

extern "C" KtStatus KiInitialiseShaders(void) noexcept {
  KtStatus status = KI_STATUS_OK;
#define KV_BUILTIN_CALL(library, function) KV_BUILTIN_IN_##library(function, status = function();)
  KV_BUILTIN_SHADERS(KV_BUILTIN_CALL)
#undef KV_BUILTIN_CALL
  return status;
}
