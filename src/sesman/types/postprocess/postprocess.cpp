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

// The rest of the type's callbacks are the shared ones,
// named here so that the type description lists each.
constexpr auto sn_postprocess_destroy = kv_sn_shader_backed_destroy<kType>;
constexpr auto sn_postprocess_copy = kv_sn_shader_backed_copy<kType>;
constexpr auto sn_postprocess_exchange = kv_sn_shader_backed_exchange;
constexpr auto sn_postprocess_expand = kv_sn_shader_backed_expand;
constexpr auto sn_postprocess_action = kv_sn_shader_backed_action;
constexpr auto sn_postprocess_update = kv_sn_shader_backed_update;
constexpr auto sn_postprocess_debug = kv_sn_shader_backed_debug;
constexpr auto sn_post_kva_read = kv_sn_shader_backed_kva_read<kType>;
constexpr auto sn_postprocess_kva_write = kv_sn_shader_backed_kva_write<kType>;
constexpr auto sn_post_kva_destructor = kv_sn_shader_backed_kva_destructor<kType>;
constexpr auto sn_post_kva_handle_unknown = kv_sn_shader_backed_kva_handle_unknown;

// Type data around a descriptor (taken), or null.
void *sn_postprocess_data_create(KtEntityClassRecord *entity_class, KtShaderDescriptor *descriptor) noexcept {
  return kv_sn_shader_backed_data_create(entity_class, descriptor);
}

}  // namespace

const TypeModuleSpec kv_sn_postprocess_type{
    .class_name = "post-process",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_POSTPROCESS_ENTITY, .name = "PostprocessEntity", .version = 0x07050000u,
                .read = sn_post_kva_read, .write = sn_postprocess_kva_write, .destructor = sn_post_kva_destructor,
                .unknown = sn_post_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_POSTPROCESSES,
    .data_size = sizeof(KvSnShaderBackedData),
    // No purge: the working shader stays until the entity goes.
    .callbacks = {.destroy = sn_postprocess_destroy,
                  .copy = sn_postprocess_copy,
                  .exchange = sn_postprocess_exchange,
                  .expand = sn_postprocess_expand,
                  .set_var = sn_postprocess_set_var,
                  .get_var = sn_postprocess_get_var,
                  .update = sn_postprocess_update,
                  .action = sn_postprocess_action,
                  .save = sn_postprocess_save,
                  .restore = sn_postprocess_restore,
                  .debug = sn_postprocess_debug},
    .shared = &kv_sn_shader_backed_set_kept<kType>};

KtEntity kv_sn_postprocess_create(const char *name, KtShader shader) noexcept {
  return kv_sn_shader_backed_entity_create(kv_sn_entity_type_get_class(kType), name, shader,
                                           sn_postprocess_data_create);
}
