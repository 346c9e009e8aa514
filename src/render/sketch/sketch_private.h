/*
** The sketch module's own header (130, "kisketch", kv_sk_): its variables
** record, made at initialise and freed at terminate and reached through
** kv_sk_vars(), and the steps of a sketch render. One record per process;
** a sketch render runs on one thread from its preparation to its
** restoration, and two never overlap. C++ only; included by
** src/render/sketch/ and its tests.
*/
#ifndef KV_SK_SKETCH_PRIVATE_H
#define KV_SK_SKETCH_PRIVATE_H

#include "ki/screen_buffer.h"
#include "ki/sketch.h"
#include "ki/status.h"
#include "ki/types.h"

struct kv_sk_vars_t {
  KtShader current_style;  // holds a use of the shader, or null
  KtInt32 buffer_created;
  KtInt32 alpha_allocated;
  KtScreenBuffer screen_buffer;
  KtData saved_output_switch;
  KtNat32 saved_geometry_context;
  KtNat32 saved_image_quantisation;
  KtInt32 execute_render_flag;
  KtInt32 executing;
  KtInt32 bindings_registered;
};

// Diagnostic numbers.
constexpr KtInt32 KV_SK_MSG_NO_SHADER = 1;  // a style's shader is not in the library: its name
constexpr KtInt32 KV_SK_MSG_NO_STYLE = 2;   // a render whose style its factory could not make: its name

// The module record; null while the module is down.
KI_API kv_sk_vars_t *kv_sk_vars() noexcept;

KtStatus kv_sk_vars_init() noexcept;
KtStatus kv_sk_vars_term() noexcept;
KtStatus kv_sk_vars_update() noexcept;
KtStatus kv_sk_exec_postprocess(KtNat32 execute_id) noexcept;
KtStatus kv_sk_register_vm_stubs() noexcept;

// The thirteen interface shaders in the module's registration order.
struct kv_sk_interface_registration {
  const char *name;
  KtStatus (*function)() noexcept;
};
constexpr KtNat32 kv_sk_interface_count = 13;
KI_API extern const kv_sk_interface_registration kv_sk_interfaces[kv_sk_interface_count];

#endif
