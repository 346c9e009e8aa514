/*
** The post-process entity type: the shared four-word callbacks under the
** type's own variable numbers, no purge (the working shader stays until
** the entity goes), and save and restore that store nothing: a session
** stream brings back an empty entity, the shader travels in archives.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/postprocess/postprocess.h"

#include "ki/sesman_ids.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_POST_PROCESS;

// What differs from the shared four-word callbacks: the type's own
// variable numbers, and session streams that store nothing.
constexpr auto sn_postprocess_set_var = kv_sn_shader_backed_own_set_var<kType>;
constexpr auto sn_postprocess_get_var = kv_sn_shader_backed_own_get_var<kType>;
constexpr auto sn_postprocess_save = kv_sn_shader_backed_save_nothing;
constexpr auto sn_postprocess_restore = kv_sn_shader_backed_restore_nothing;

}  // namespace

const TypeModuleSpec kv_sn_postprocess_type{
    .class_name = "post-process",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_POSTPROCESS_ENTITY, .name = "PostprocessEntity", .version = 0x07050000u},
    .free_list = KI_FREE_LIST_SESMAN_POSTPROCESSES,
    .data_size = sizeof(KvSnShaderBackedData),
    .callbacks = {.set_var = sn_postprocess_set_var,
                  .get_var = sn_postprocess_get_var,
                  .save = sn_postprocess_save,
                  .restore = sn_postprocess_restore},
    .shared = &kv_sn_shader_backed_set_kept<kType>};

KtEntity kv_sn_postprocess_create(const char *name, KtShader shader) noexcept {
  return kv_sn_shader_backed_entity_create(kv_sn_entity_type_get_class(kType), name, shader);
}
