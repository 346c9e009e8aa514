/*
** The material entity type: one engine material shown as five component
** entities (colour, reflectance, transparency and displacement shader
** entities and a texture space) under an interface descriptor of the
** "material" interface, whose "scale" is the material scale. The module
** also owns the shader entity type, the default material, the
** component-picture material and the thumbnail studio. C++ only; included
** by the type sub-modules (types.cpp), the "material" interface shader,
** the shader type and tests.
*/
#ifndef KV_SN_MATERIAL_H
#define KV_SN_MATERIAL_H

#include <cstddef>

#include "ki/api.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/shader_descriptor.h"
#include "sesman/types/type_module.h"

// The components, in their order everywhere (slots, archives, streams).
enum KvSnMaterialPart : int {
  KV_SN_MAT_COLOUR, KV_SN_MAT_REFLECTANCE, KV_SN_MAT_TRANSPARENCY, KV_SN_MAT_DISPLACEMENT, KV_SN_MAT_TEXTURE_SPACE
};
constexpr int KV_SN_MAT_PARTS = 5;

// Material flags.
constexpr KtNat32 KV_SN_MAT_HELD = 0x1u;             // << i: component i is held as an entity
constexpr KtNat32 KV_SN_MAT_LINKED = 0x100u;         // << i: component i is linked to the template's
constexpr KtNat32 KV_SN_MAT_CREATING = 0x10000u;     // component entities are being created
constexpr KtNat32 KV_SN_MAT_DESTROYING = 0x20000u;   // the material is being destroyed or merged
constexpr KtNat32 KV_SN_MAT_SCALES = 0x40000u;       // some component scales with the material scale
constexpr KtNat32 KV_SN_MAT_NEEDS_COORDS = 0x80000u; // some component needs texture coordinates
constexpr KtNat32 KV_SN_MAT_SCALE_CHANGED = 0x100000u;
constexpr KtNat32 KV_SN_MAT_AUTO_SPACE = 0x1000000u; // the texture space was made automatically
constexpr KtNat32 KV_SN_MAT_UPDATING = 0x2000000u;
constexpr KtNat32 KV_SN_MAT_PART_DYING = 0x4000000u; // a component entity is being destroyed
constexpr KtNat32 KV_SN_MAT_STORED = 0xFFFFFFu;      // what archives and streams keep
constexpr KtNat32 KV_SN_MAT_UNITS_OFF = 0x10000000u; // archives: "kimaterialunitsscale" exists and is false

// Change bits of an update (and of kv_sn_material_invalidate): per
// component i a replaced shader, a moved parameter time, a new scaled value.
constexpr KtNat32 KV_SN_MAT_CHANGE_SHADER = 0x1u, KV_SN_MAT_CHANGE_PARAMS = 0x20u, KV_SN_MAT_CHANGE_SCALED = 0x400u;
constexpr KtNat32 KV_SN_MAT_CHANGE_ALL = 0x7FFFu;

// What a material remembers of one component since its last update.
struct KvSnMaterialSeen {
  KtEntityTimeRecord entity;  // the component entity last seen and its stamp
  KtNat32 index;              // its table index (16 bits)
  KtFloat scaled;             // its one scaled argument's value
  KtNat32 params_time;        // its descriptor's parameter time
  KtNat32 entry_flags;        // the table's flags of the entry at index, with KV_SN_MAT_ENTRY_KNOWN
};
constexpr KtNat32 KV_SN_MAT_ENTRY_KNOWN = 0x80000000u;  // entry_flags hold the entry's flags

// The type data; the "material" interface's "interface data" points here.
struct KvSnMaterialData {
  KtShaderDescriptor *descriptor;       // the interface descriptor (owned), null when none could be made
  KtMaterial material;                  // the engine material (owned)
  KtEntity parts[KV_SN_MAT_PARTS];      // component entities, null when absent
  KvSnMaterialSeen seen[KV_SN_MAT_PARTS];
  KtImage *image;                       // the user image (owned), or null
  KtNat32 image_state;                  // KV_SN_IMAGE_... ; 4 at creation
  KtFloat scale;                        // the material scale, 1 at creation
  KtNat32 flags;                        // KV_SN_MAT_...
  void *unknown;                        // kept unknown sub-elements of "MaterialEntity"
};
static_assert(offsetof(KvSnMaterialData, descriptor) == 0, "the descriptor is the first word of the type data");

// The thumbnail studio, built at the first picture and kept to shut-down.
struct KvSnMaterialStudio {
  KtEntity sphere, scene, sphere_view, plane, picture_material, picture_scenery, picture_view;
};

// The module's own state (the material slot's own word).
struct KvSnMatState {
  KtEntity component_picture;    // "$Comp material", made by the shader type's picture action
  KvSnMaterialStudio studio;
  KtMaterial defaults;           // the default material, made on first use
  char *names[KV_SN_MAT_PARTS];  // the component names (messages 960-964), owned
  KtNat32 items[KV_SN_MAT_PARTS];  // the components' mask items
  KtShaderDescFuncs *funcs;      // the interface descriptors' callback pair
  KtNat32 interface_index, scale_index, colour_index;  // resolved at the first update; component i: colour + i
  KtBoolean resolved;
  KtNat32 options;               // bit 0x2: component names do not decide what is held
  KtNat32 change;                // the change word of material updates (low 15 bits)
};

extern const TypeModuleSpec kv_sn_material_type;

// The component-picture material "$Comp material" ("plain", "matte",
// "none", "none"), made on first use and kept to shut-down; null without memory.
KtEntity kv_sn_mat_component_picture() noexcept;

KI_BEGIN_DECLS
// The module's state while it is started, else null.
KI_API KvSnMatState *kv_sn_mat_state() noexcept;
// The default material (made on first use, kept to shut-down), or null.
KI_API KtMaterial sn_get_default_material() noexcept;
// Brings the entity up to date; *changes: the change bits this update made.
KI_API KtStatus kv_sn_material_update(KtEntity entity, KtInt32 mode, KtNat32 *changes) noexcept;
// Stores the scale the interface pushes, flagging a change beyond the tolerance.
KI_API KtStatus kv_sn_material_update_from_interface(KvSnMaterialData *data, KtDouble scale) noexcept;
// The change bits mapped to the shading module's flags and handed to the
// material-change hook with the material: 0 without a hook,
// KI_STATUS_BAD_ARGUMENT when nothing maps.
KI_API KtStatus kv_sn_material_invalidate(KtMaterial material, KtNat32 changes) noexcept;
// The material's thumbnail rendered in the studio into *image (replaced on success).
KI_API KtStatus kv_sn_material_create_image(KtEntity entity, KtImage **image) noexcept;
// Whether the texture-space entity holds the automatic setting ("st
// layout" arguments 1210-1217 and 1224 as an automatic one has them).
KI_API bool sn_material_tex_space_is_auto(KtEntity space) noexcept;
KI_END_DECLS

#endif
