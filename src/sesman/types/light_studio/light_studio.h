// C++ only.
/*
** The light-studio entity type: a directory of lights and studios, the
** interface shader that carries the studio's settings, the orientation
** that places its lights, and the settings the light lists read. Included
** by the light types, the light lists, the content interfaces and tests.
*/
#ifndef KV_SN_LIGHT_STUDIO_H
#define KV_SN_LIGHT_STUDIO_H

#include <cstddef>

#include "ki/api.h"
#include "ki/image.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/shader_descriptor.h"
#include "ki/shading_light_groups.h"
#include "sesman/types/orientation/orientation.h"
#include "sesman/types/type_module.h"

struct KvSnDirectory;

// Image states of a studio's picture.
constexpr KtNat32 KV_SN_STUDIO_IMAGE_USER = 1, KV_SN_STUDIO_IMAGE_READ = 2, KV_SN_STUDIO_IMAGE_THUMBNAIL = 4;
// List-state bits, cleared by every update.
constexpr KtNat32 KV_SN_STUDIO_LISTS_BUILT = 0x1, KV_SN_STUDIO_LISTS_GROUPED = 0x2,
                  KV_SN_STUDIO_GROUPS_HANDED = 0x4;

struct KtLightStudioEntityData {
  KtShaderDescriptor *descriptor;  // owned: the interface shader (standard: "light studio")
  KtShader working;                // owned: the up-to-date interface shader
  KvSnDirectory *directory;        // owned: lights and light studios
  KvSnOrientation orientation;     // places the lights
  KtTransform fix_transform;       // owned: what the lights were moved by when fixed; null when free
  KtTransform orient_transform;    // owned: rebuilt by every light-list build
  KtLightGroupRef group_refs;      // owned: one reference per light group of the lights
  KtLightGroup *group;             // owned: the studio's own group
  KtImage *image;                  // owned: the studio's picture
  KtNat32 image_state;             // KV_SN_STUDIO_IMAGE_...
  KtNat32 resolution;              // shadow resolution forced with OVERRIDE_SHADOW_RES
  KtFloat intensity;               // intensity scale
  KtNat32 flags;                   // KI_LIGHT_STUDIO_...
  KtNat32 usage;                   // bits 0-3 and the usage marker
  KtNat32 list_state;              // KV_SN_STUDIO_LISTS_...
  void *unknown;                   // kept unknown sub-elements of the element
};
static_assert(offsetof(KtLightStudioEntityData, descriptor) == 0, "the descriptor is the first word of the type data");

extern const TypeModuleSpec kv_sn_light_studio_type;

// A studio around the interface shader (taken) or, without one, around a
// new standard interface; null on failure.
KtEntity kv_sn_light_studio_create(const char *name, KtShader shader) noexcept;
// The studio's type data, or null for anything else.
KI_BEGIN_DECLS
KI_API KtLightStudioEntityData *kv_sn_light_studio_data(KtEntity entity) noexcept;
KI_END_DECLS
// Whether the studio's descriptor is the standard interface (or it has none).
bool kv_sn_light_studio_is_standard(const KtLightStudioEntityData *studio) noexcept;

// The studio interface's push: orientation (null resets it to modes 0, 0),
// intensity scale, shadow resolution, a reserved word, usage and flags.
KI_BEGIN_DECLS
KI_API KtStatus kv_sn_light_studio_update_from_interface(KtEntity studio, const KvSnOrientation *orientation,
                                                  KtDouble intensity, KtNat32 resolution, KtNat32 reserved,
                                                  KtNat32 usage, KtNat32 flags) noexcept;
// Stores the flags: fixing or freeing the lights as FIXED changes, then
// the conflicts resolved towards the second of each pair.
KI_API KtStatus sn_light_studio_update_flags(KtEntity studio, KtNat32 flags) noexcept;
KI_END_DECLS
// Fixes the studio: its lights moved once by the orientation transform.
KtStatus sn_light_studio_fix(KtEntity studio, const KtDouble *bounds, KtEntity entity) noexcept;
// Writes the studio's settings into its standard interface's arguments.
KtStatus sn_light_studio_update_shader_desc(KtEntity studio, KtLightStudioEntityData *data) noexcept;
// A new standard interface in a descriptor, or null.
KtShaderDescriptor *sn_light_studio_create_shader_desc() noexcept;
// Type data (make_default: a standard interface when none is given), or null.
KtLightStudioEntityData *sn_light_studio_create(KtShaderDescriptor *descriptor, bool make_default) noexcept;
KtStatus sn_light_studio_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;
// The studio's children (directory, then the descriptor's entity arguments).
KtInt32 sn_light_studio_get_children(KtLightStudioEntityData *studio, const _KtMask *mask, KtNat32 flags,
                                     KtEntityRef *list) noexcept;

// Stored forms.
KtStatus sn_light_studio_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_light_studio_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;
KtStatus sn_light_studio_kva_pre_read(KcTagStackElement *element) noexcept;
KtStatus sn_light_studio_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus sn_light_studio_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept;

#endif
