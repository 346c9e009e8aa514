// C++ only.
/*
** The session manager's own interface and texture-space shaders: their
** registration functions (one per shader, each answering the status of
** its prototype's commit) and the one list that registers them in start-up
** order. The session manager's start runs the list once, main thread,
** before it loads the shader table; tests register single shaders through
** the same functions. Entry functions stay private to each shader's file.
*/
#ifndef KV_SN_SESMAN_SHADERS_H
#define KV_SN_SESMAN_SHADERS_H

#include "ki/status.h"
#include "ki/types.h"

// Texture spaces.
KtStatus kvs_uv_layout_texture_space() noexcept;
KtStatus kvs_st_layout_texture_space() noexcept;
KtStatus kvs_concatenate_texture_space() noexcept;
// Scene content.
KtStatus kvs_light_studio_interface() noexcept;
KtStatus kvs_scene_interface() noexcept;
KtStatus kvs_material_interface() noexcept;
KtStatus kvs_scenery_interface() noexcept;
// Controllers (names limited to 31 characters).
KtStatus kvs_GI_controller_interface() noexcept;
KtStatus kvs_rendering_controller_interf() noexcept;
KtStatus kvs_post_process_controller_int() noexcept;
KtStatus kvs_radiosity_controller_interf() noexcept;
KtStatus kvs_render_controller_interface() noexcept;
KtStatus kvs_tone_map_controller_interfa() noexcept;
// Per-primitive settings.
KtStatus kvs_primitive_attributes_interf() noexcept;
KtStatus kvs_primitive_flags_interface() noexcept;

// One registration of the start-up list.
struct KvSnShaderRegistration {
  const char *name;  // the shader's user name
  KtStatus (*run)() noexcept;
};

// The start-up list in its order; *count its length.
const KvSnShaderRegistration *kv_sn_shader_registrations(KtNat32 *count) noexcept;

// Registers every shader of the list in order; the statuses are not used
// by the start (a failed registration discards only its own prototype).
void kv_sn_register_interface_shaders() noexcept;

#endif
