/*
** Stored shader trees of materials (shader_trees.cpp) and the material
** comparison with its reflectance probe (material_compare.cpp), as the
** material class uses them. Included by src/kishader/model_state/ only.
*/
#ifndef KV_SI_MODEL_STATE_TREES_H
#define KV_SI_MODEL_STATE_TREES_H

#include "kishader/model_state/model_state_private.h"

// A node of a stored material's tree: its shader, the containers of its
// shader-valued arguments by material part, and bit 0x1 when a
// texture-space shader occurs below.
struct KtModelStateShaderContainer {
  KtShader shader;
  _gref *children[kKvSiMaterialParts];
  KtNat32 flags;
};
constexpr KtNat32 kKvSiBelowTextureSpace = 0x1;
constexpr KtNat32 kKvSiEveryId = 8191;  // 13 bits: every class id or ray kind

// The material part index of a shader class, -1 for other classes.
int kv_si_part_of_class(KtNat32 class_id) noexcept;

KtStatus si_material_recursively_store_shaders(KtModelStateMaterialRecord *record) noexcept;
KtStatus si_store_child_shader(KtModelStateShaderContainer *container, KtNat32 part, KtShader shader) noexcept;
KtStatus si_shader_recursively_store_shaders(KtModelStateShaderContainer *container) noexcept;
KtStatus si_recursively_destroy_shader_container(KtModelStateShaderContainer *container, bool release) noexcept;
KtStatus si_recursively_compare_materials(const KtModelStateMaterialRecord *left,
                                          const KtModelStateMaterialRecord *right, KtData *request,
                                          KtData *result) noexcept;
KtStatus si_recursively_compare_shader_lists(_gref *left, _gref *right, KtData *request, KtMaterial left_scratch,
                                             KtMaterial right_scratch, KtNat32 part, KtData *result) noexcept;
KtNat32 si_shader_lists_differ(_gref *left, _gref *right, bool count_only) noexcept;
KtStatus si_include_tspace_diffs(KtModelStateShaderContainer *left, KtModelStateShaderContainer *right,
                                 KtNat32 part, KtNat32 *mask) noexcept;

// The probe's answer: the id list in the module's list buffer, {16, buffer}.
KtStatus kv_si_write_id_list(KtNat32 mask, KtNat32 ids, KtData *result) noexcept;
// True for the list requests 0x50088-0x5008f; ray kinds for 0x5008c up.
bool kv_si_is_list_request(KtNat32 request) noexcept;
bool kv_si_is_ray_request(KtNat32 request) noexcept;

#endif
