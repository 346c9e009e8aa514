/*
** The start-up list of the session manager's interface and texture-space
** shaders: one row per shader, in the order the start registers them. The
** list is data so that the start and the tests read the same order; a new
** shader of the session manager is one more row.
**
** Main thread, during KiSessionManagerInitialise.
*/
#include "sesman/shaders/sesman_shaders.h"

#include <iterator>

namespace {

constexpr KvSnShaderRegistration kRegistrations[] = {
    {"uv layout", &kvs_uv_layout_texture_space},
    {"st layout", &kvs_st_layout_texture_space},
    {"concatenate", &kvs_concatenate_texture_space},
    {"light studio", &kvs_light_studio_interface},
    {"scene", &kvs_scene_interface},
    {"material", &kvs_material_interface},
    {"scenery", &kvs_scenery_interface},
    {"GI controller", &kvs_GI_controller_interface},
    {"rendering controller", &kvs_rendering_controller_interf},
    {"post process controller", &kvs_post_process_controller_int},
    {"radiosity controller", &kvs_radiosity_controller_interf},
    {"render controller", &kvs_render_controller_interface},
    {"tone map controller", &kvs_tone_map_controller_interfa},
    {"primitive attributes", &kvs_primitive_attributes_interf},
    {"primitive flags", &kvs_primitive_flags_interface},
};

}  // namespace

const KvSnShaderRegistration *kv_sn_shader_registrations(KtNat32 *count) noexcept {
  if (count) *count = static_cast<KtNat32>(std::size(kRegistrations));
  return kRegistrations;
}

void kv_sn_register_interface_shaders() noexcept {
  for (const KvSnShaderRegistration &r : kRegistrations) r.run();
}
