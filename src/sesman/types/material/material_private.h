/*
** What the files of the material type share: its class, the record of an
** entity, the component rules and the steps that several callbacks take
** (update, component creation, the base material, the scale written into
** the interface). C++ only; included by src/sesman/types/material.
*/
#ifndef KV_SN_MATERIAL_PRIVATE_H
#define KV_SN_MATERIAL_PRIVATE_H

#include <initializer_list>
#include <utility>

#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/types/material/material.h"

constexpr KtNat32 KV_SN_MAT_TYPE = KI_ENTITY_TYPE_MATERIAL;
// The shader class of component i.
constexpr KtNat32 kv_sn_mat_class(int i) noexcept { return KI_SHADER_CLASS_COLOUR + KtNat32(i); }

inline KvSnMaterialData *kv_sn_mat_of(void *data) noexcept { return static_cast<KvSnMaterialData *>(data); }
KtEntityClassRecord *kv_sn_mat_class_record() noexcept;
// The record of a material entity (following no reference), or null.
KvSnMaterialData *kv_sn_mat_record(KtEntity entity) noexcept;
// Whether two scales differ by more than 1e-5 x (|a| + |b| + 1).
bool kv_sn_mat_scale_differs(KtDouble a, KtDouble b) noexcept;

// A new record around the material (taken): the interface descriptor with
// "interface data" and the callback pair (none when it cannot be made),
// image state 4, scale 1. Null without memory (the material stays the caller's).
KvSnMaterialData *sn_material_data_create(KtMaterial material) noexcept;
// Releases everything the record owns (components with the flags) and the record.
KtStatus sn_material_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;

// Component i becomes entity (null: none): the slot and the descriptor's
// entity argument.
KtStatus sn_material_set_component(KtEntity material, KvSnMaterialData *t, int i, KtEntity entity) noexcept;
// The component a class id (0x50001-0x50005) names, or -1.
int kv_sn_mat_part_of_class(KtNat32 class_id) noexcept;
// The component that holds the entity, or -1.
int kv_sn_mat_part_holding(const KvSnMaterialData *t, KtEntity entity) noexcept;
// The default material's shader for component i (0-3) put back into the
// engine material.
KtStatus kv_sn_mat_restore_default(KvSnMaterialData *t, int i) noexcept;

// The update callback (slot 9).
KtStatus sn_material_update(KtEntity entity, void *data, KtInt32 mode, KtNat32 *state) noexcept;
// Creates (or links and unlinks) the components whose mask items are in mask.
KtStatus sn_material_create_shaders(KtEntity entity, KvSnMaterialData *t, const _KtMask *mask) noexcept;
// A copy of the engine material with the unedited components folded in,
// or null (*out) when nothing was folded. writing: an archive write asks.
KtStatus sn_material_get_base_material(KvSnMaterialData *t, bool writing, KtMaterial *out) noexcept;
// The material scale written into the interface's "scale" (as a double).
KtStatus sn_material_update_shader_desc(KtEntity entity, KvSnMaterialData *t) noexcept;
// The "kimaterialunitsscale" of the interface: 1 exists and true, 0
// exists and false, -1 absent.
int kv_sn_mat_units_switch(KtEntity entity, KvSnMaterialData *t) noexcept;

// The session streams (slots 12 and 13) and the archive quartet.
KtStatus sn_material_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_material_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;
KtStatus sn_material_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept;
KtStatus sn_material_kva_read(KcTagStackElement *element, KtStatus status) noexcept;

// The studio's entities destroyed (module stop).
void kv_sn_mat_studio_destroy(KvSnMatState *st) noexcept;

// A shader of the prototype with its arguments set, or null when it cannot
// be made (the preview studios build their scenes from these).
inline KtShader kv_sn_mat_shader(KtNat32 shader_class, const char *prototype,
                                 std::initializer_list<std::pair<const char *, KtData>> arguments = {}) noexcept {
  KtShader s = KiShaderCreate(shader_class, prototype);
  for (const auto &[name, value] : arguments)
    if (s) KiShaderSetArg(s, name, &value);
  return s;
}

#endif
