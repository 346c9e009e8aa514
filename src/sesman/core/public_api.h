/*
** Private side of the public entity interface: the one guard wrapper every
** shell runs its body in, the shader-or-index rule, and the cores the
** shells call that later layers of the session manager complete (copy,
** exchange, destroy, search, read and write, user data, masks, archives,
** sessions, the shader table's lookups, the type creators not built yet).
** Until a layer arrives its cores answer a clear refusal from
** public_pending.cpp. C++ only; included by src/sesman/core's public and
** creator files.
*/
#ifndef KV_SN_PUBLIC_API_H
#define KV_SN_PUBLIC_API_H

#include <cstdint>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_reference.h"
#include "ki/entity_variables.h"
#include "ki/ids.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_descriptor.h"
#include "ki/shader_table_operations.h"
#include "ki/status.h"
#include "sesman/core/masks/masks.h"

// Messages the shells send or name.
constexpr KtNat32 KV_SN_MSG_ASSERT = 9;           // 0: text, entity, second text
constexpr KtNat32 KV_SN_MSG_MATERIAL_BASE = 899;  // + preset: a preset material's name

// Search lists of KiApplicationModifyPath.
constexpr KtNat32 KV_SN_PATHS_DATA = 0;
constexpr KtNat32 KV_SN_PATHS_APPLICATION = 2;

// Exchange flags of the shells: a session takes a view; a creator places
// a child made from its shader.
constexpr KtNat32 KI_ENTITY_EXCHANGE_SESSION_VIEW = 0x30000u;
constexpr KtNat32 KI_ENTITY_EXCHANGE_SHADER_CHILD = 0x40030000u;
// Destroy flags of a creator giving back the children it made.
constexpr KtNat32 KI_ENTITY_DESTROY_CHILDREN = 0x40000001u;

// Runs body inside module 23's interface guard (object: null, or the
// action id of KiEntityAction); refused when the guard refuses.
template <class R, class Body>
R kv_sn_api_call(R refused, Body &&body, uintptr_t object = 0) noexcept {
  KvSnGuardDescriptor *d = kv_sn_func_begin(KI_MODULE_SESMAN, object);
  if (!d) {
    kv_sn_func_end(nullptr);
    return refused;
  }
  R result = body();
  kv_sn_func_end(d);
  return result;
}

// A shader argument from 1 to KI_SHADER_INDEX_LAST is a table index.
inline bool kv_sn_is_shader_index(const void *shader) noexcept {
  const uintptr_t v = reinterpret_cast<uintptr_t>(shader);
  return v >= 1 && v <= KI_SHADER_INDEX_LAST;
}
inline KtNat32 kv_sn_shader_index(const void *shader) noexcept {
  return KtNat32(reinterpret_cast<uintptr_t>(shader));
}

// Null or empty text (as the generic-string service sees it) is absent.
const char *kv_sn_api_text(const char *text) noexcept;

// ---- cores of later layers (refused in public_pending.cpp until then) ----

KtStatus kv_sn_entity_destroy(KtEntity entity, KtNat32 flags) noexcept;
KtEntity kv_sn_entity_copy(KtEntity entity, const char *name, KtNat32 flags) noexcept;
KtStatus kv_sn_entity_assign(KtEntity target, KtEntity source, KtNat32 flags) noexcept;
KtEntity kv_sn_entity_merge(KtEntity target, KtEntity source, const _KtMask *types, KtNat32 flags) noexcept;
KtStatus kv_sn_entity_exchange(KtEntity entity, KtEntity parent, KtEntity neighbour, KtNat32 flags) noexcept;
// Destroys the entities of a list with the flags and frees its nodes
// (creators.cpp: a parentless entity as its handle, one in the tree
// through kv_sn_entity_destroy).
KtStatus kv_sn_entity_ref_destroy_entities(KtEntityRef list, KtNat32 flags) noexcept;
// An entity of the user class of that name wrapping the shader, or null.
KtEntity kv_sn_entity_create_user(const char *name, const char *class_name, KtShader shader) noexcept;
// Prints the entity (ignored: kept for the call's shape).
KtStatus kv_sn_entity_debug(KtEntity entity, void *ignored, KtNat32 flags) noexcept;
KtInt32 kv_sn_entity_expand(KtEntity entity, const _KtMask *mask, KtNat32 flags, KtEntityRef *list) noexcept;
KtInt32 kv_sn_entity_find(KtEntity root, const char *name, const _KtMask *mask, void *filter, KtInt32 depth,
                          KtNat32 flags, KtInt32 maximum, KtEntityRef *list) noexcept;
KtStatus kv_sn_entity_search(KtEntity root, KtEntitySearch *search, KtInt32 *count, KtEntityRef *list) noexcept;
KtStatus kv_sn_entity_get_user_data(KtEntity entity, const void *key, KtNat32 flags, KtData *value) noexcept;
KtStatus kv_sn_entity_set_user_data(KtEntity entity, const void *key, KtNat32 flags, KtData *value) noexcept;
KtEntity kv_sn_entity_read(FILE *stream, KtEntityStreamFunc read, KtNat32 flags) noexcept;
KtStatus kv_sn_entity_write(KtEntity entity, FILE *stream, KtEntityStreamFunc write, KtNat32 flags) noexcept;
KtEntity kv_sn_entity_restore(const char *file, KtNat32 options) noexcept;
// Saves to the open file, else to the named one (read whole first).
KtStatus kv_sn_entity_save(KtEntity entity, const char *file, FILE *open) noexcept;
KtStatus kv_sn_archive_save(KtEntity entity, const char *file) noexcept;
KtEntity kv_sn_archive_create(const char *name, const char *file, KtEntity root) noexcept;

KtEntity kv_sn_session_get_current() noexcept;
KtStatus kv_sn_session_set(KtEntity session) noexcept;
KtEntity kv_sn_session_lookup(const char *name) noexcept;
KtEntity kv_sn_session_create(const char *name, const char *file) noexcept;
KtEntity kv_sn_session_view_create(const char *name, uintptr_t session, void *driver, void *device,
                                   void *view) noexcept;
KtStatus kv_sn_session_view_set_session(KtEntity view, KtEntity session) noexcept;
KtStatus kv_sn_render_queue_action(KtNat32 action, void *argument) noexcept;

const char *kv_sn_shade_get_string(KtNat32 index) noexcept;
const char *kv_sn_shade_get_help_string(KtNat32 index) noexcept;
// The sub-indices widened to 32-bit words for KiShaderEnumGetIndices
// (src/sesman/table/arguments; ki/shader_table_arguments.h has the table's own form).
KtStatus kv_sn_string_index_get_sub_indices(KtNat32 index, KtInt32 *count, KtNat32 **indices) noexcept;
// The plug-in entities of the application (made once) and the library
// directory of an entity type and capability list (null when none).
KtStatus kv_sn_appl_create_plugins() noexcept;
KtEntity kv_sn_session_get_directory(KtEntity session, KtNat32 kind, KtNat32 type, KtNat32 count,
                                     const KtNat32 *types, KtNat32 flags) noexcept;

KtEntity kv_sn_scenery_create(const char *name, KtNat32 flags) noexcept;
KtEntity kv_sn_scheme_create(const char *name, void *first, void *second) noexcept;
KtEntity kv_sn_plugin_create(const char *name, void *plug_in, void *arguments) noexcept;
KtEntity kv_sn_primitive_create(const char *name, KtNat32 kind, void *primitives) noexcept;
KtEntity kv_sn_decal_create(const char *name, KtEntity e1, KtEntity e2, KtEntity e3, KtEntity e4) noexcept;
KtStatus kv_sn_decal_destroy(KtEntity decal) noexcept;
KtEntity kv_sn_primitive_get_entity(KtPrim primitive, KtNat32 type) noexcept;
KtStatus kv_sn_primitive_set_entity(KtPrim primitive, KtNat32 type, KtEntity entity) noexcept;

// ---- the entity-paths primitive property (primitive_entities.cpp) ----

// The fixed property id the session manager asks the geometry model for,
// and the property's size: two texts of 256 bytes.
constexpr KtNat32 KV_SN_ENTITY_PATHS = 355;
constexpr KtNat32 KV_SN_ENTITY_PATHS_BYTES = 512;
// Declares the property with its call-backs unless it is already; 0, or
// KI_STATUS_BAD_ARGUMENT without the geometry model or when the id is taken.
KI_API KtStatus kv_sn_entity_paths_declare() noexcept;

// ---- entity creators of the shader-backed types (creators_types.cpp) ----

// An entity of the built-in type that takes over the shader (its type data
// holds it and gives it back when the item goes), or null.
KtEntity kv_sn_shader_backed_create(KtNat32 type, const char *name, KtShader shader) noexcept;
// An entity of a user class wrapping the shader the same way, or null.
KtEntity kv_sn_shader_desc_entity_create(KtEntityClassRecord *entity_class, const char *name,
                                         KtShader shader) noexcept;
// The shader of a shader-backed entity's item, or null.
KtShader kv_sn_shader_backed_get(KtEntity entity) noexcept;
// A material entity of the material (a new default one for null), or null.
KtEntity kv_sn_material_create(const char *name, KtMaterial material) noexcept;
// A view entity wrapping the view, or null.
KtEntity kv_sn_view_create(const char *name, KtView view) noexcept;
// A device for a session view's driver made by the application's
// call-back, or null; its destroy (KI_STATUS_BAD_ARGUMENT without a call-back).
void *kv_sn_session_create_device(KtEntity session, KtEntity view, KtDriver driver, KtNat32 width,
                                  KtNat32 height) noexcept;
KtStatus kv_sn_session_destroy_device(KtEntity session, KtEntity view, KtDriver driver, void *device) noexcept;

// Makes the child entities of the shader's shader arguments for an
// existing entity and places them under it.
KtStatus kv_sn_api_shader_create_child_entities(KtEntity entity, KtShader shader) noexcept;

#endif
