/*
** Preview thumbnails of materials, light studios and render styles: the
** session manager's thumbnail state, one preview environment per kind
** (a scene, its preview objects and a session view looking at them, built
** at first use and reused), the flat preview of wrapped-image materials,
** the building blocks the environments are made of, and the scene tables
** they are built from, as data.
**
** C++ only; included by src/sesman/views/ and its tests.
*/
#ifndef KV_SN_THUMBNAILS_H
#define KV_SN_THUMBNAILS_H

#include <initializer_list>

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/status.h"

// Kinds: the entity types previewed.
constexpr KtNat32 KV_SN_THUMB_MATERIAL = 3, KV_SN_THUMB_STUDIO = 6, KV_SN_THUMB_STYLE = 17;
// Each render: the main, forced, synchronous update.
constexpr KtNat32 KV_SN_THUMB_UPDATE_FLAGS = 0x1040000u;
// The shader-table entries the previews know: the material scene's
// backgrounds and the colour shown flat.
constexpr KtNat32 KV_SN_THUMB_BACKGROUND_INDEX = 88, KV_SN_THUMB_COMPOUND_BACKGROUND_INDEX = 406;
constexpr KtNat32 KV_SN_THUMB_FLAT_COLOUR_INDEX = 25;
// The flat preview's renderer (A-buffer).
constexpr KtNat32 KV_SN_THUMB_FLAT_EXECUTE = 0x200001u;

struct KtThumbnailEnv {
  KtPrimRef geometry;   // the preview objects in order of creation
  KtEntity scene;
  KtEntity view;        // the session view
  KtEntity directory;
};

struct KtWrappedImageEnv {
  KtEntity plane, plane_material, view;
};

struct KtThumbnailState {
  KtEntity directory;
  KtEntity archive;
  KtThumbnailEnv *material;
  KtWrappedImageEnv *wrapped;
  KtThumbnailEnv *studio;
  KtThumbnailEnv *style;
  KtNat32 properties[2];     // 1025 world position, 1030 normal
  KtShader transparency[2];  // the shared "none" transparency shaders
  KtMaterial matte;
  KtNat32 width, height;     // 48 x 48
  KtNat32 notices;           // 0x4: the fixed-renderer notice went out
  KtNat32 on_demand;
  KtNat32 archived_states;
};

// ---- the scene tables ----

struct KvSnThumbCamera {
  const char *name;
  KtFloat from[3], to[3], up[3];
  KtDouble angle;        // perspective, degrees
  KtNat32 predefined;    // the view's geometry: predefined kind 20-22
  KtNat32 execute;       // the update's execute id
};
struct KvSnThumbLights {  // "$Ambient" and "$Distant" of the preview light studio
  KtFloat ambient, distant;
  KtFloat location[3];
};
// An "arbitrary plane" texture space.
struct KvSnThumbPlane {
  KtFloat scale, aspect, origin[3], normal[3], up[3];
};
// The material scene's spheres, about one centre.
struct KvSnThumbSphere {
  const char *name;
  KtNat32 shape_flags;  // 8: normals facing inwards
  KtDouble radius;
  KtNat32 prim_flags;   // two-sided and shadow flags
};
// The material scene's quads: a "plain" white colour when no image is
// named, "matte" with the two factors, and their texture space.
struct KvSnThumbQuad {
  const char *name;
  KtFloat corners[4][3];
  KtNat32 prim_flags;
  const char *image;
  KtFloat ambient, diffuse;
  KvSnThumbPlane plane;  // scale 0: none
};
// A box of eight corners and six quad faces.
struct KvSnThumbBox {
  KtFloat corners[8][3];
};

extern const KvSnThumbCamera kv_sn_thumb_cameras[3];  // material, light studio, render style
extern const KvSnThumbLights kv_sn_thumb_lights[2];   // material, render style
extern const KvSnThumbSphere kv_sn_thumb_material_spheres[2];
extern const KtDouble kv_sn_thumb_sphere_centre[3];
extern const KtFloat kv_sn_thumb_spherical_origin[3], kv_sn_thumb_spherical_axis[3];
extern const KvSnThumbQuad kv_sn_thumb_material_quads[4];
extern const KtFloat kv_sn_thumb_secondary_colours[2][3];  // "top colour", "bottom colour"
extern const KvSnThumbBox kv_sn_thumb_studio_room, kv_sn_thumb_studio_box, kv_sn_thumb_style_cube;
extern const KtNat32 kv_sn_thumb_box_faces[6][4];
extern const KtFloat kv_sn_thumb_studio_bounds[6];
extern const KtFloat kv_sn_thumb_flat_quad[4][3];

KI_BEGIN_DECLS
// The state, or null while the sub-module is not started.
KI_API KtThumbnailState *kv_sn_thumb_state(void) KI_NOEXCEPT;
// The environment of a kind (what: 1 its geometry, 2 its session view, built when missing).
KI_API KtStatus sn_thumbnail_get_env(KtNat32 kind, KtNat32 what, KtThumbnailEnv **env) KI_NOEXCEPT;
// Copies of the environment's view configuration and scene (either cell may be null).
KI_API KtStatus kv_sn_thumbnail_query(KtNat32 kind, KtEntity *scene, KtEntity *view) KI_NOEXCEPT;
KI_END_DECLS

// ---- building blocks (building_blocks.cpp) ----

// Lengths of the scenes over the session manager's linear unit scale.
KtDouble sn_thumbnail_unit_scale() noexcept;
// A directory for any entity.
KtEntity sn_thumbnail_directory_create(const char *name) noexcept;
// Makes the entity writable (common flags 0x92).
KtStatus sn_thumbnail_set_writeable(KtEntity entity) noexcept;
// Places the child in the parent, writable.
KtStatus sn_thumbnail_entity_add(KtEntity parent, KtEntity child) noexcept;
// The shared matte material, made at first use.
KtMaterial sn_thumb_get_plain_matte() noexcept;
// A material of the shaders (each destroyed once the material took it)
// and the shared "none" transparency; null when none can be made.
KtMaterial sn_thumbnail_material(std::initializer_list<KtShader> shaders) noexcept;
// A primitive entity of the primitive in the parent, with a material
// entity and a texture-space entity of its name below it; it takes the
// primitive, the material and the texture space; null when it cannot be made.
KtEntity sn_thumbnail_create_entity_primitive(KtEntity parent, const char *name, KtPrim primitive,
                                              KtMaterial material, KtShader texture_space) noexcept;
// Gives the primitive the material and texture space, places entities of
// them (named after the object) in the parent and appends the primitive to
// the environment's geometry; it takes all three. 0.
KtStatus sn_thumbnail_append_geometry(KtEntity parent, const char *name, KtPrim primitive, KtMaterial material,
                                      KtShader texture_space, KtThumbnailEnv *env) noexcept;
// A session view of the application over the icon image driver, its
// camera from one point to another (points over the unit scale s), its
// aux flags set; null when it cannot be made.
KtEntity sn_thumbnail_view_create(const char *name, const KtFloat from[3], const KtFloat to[3], const KtFloat up[3],
                                  KtEnum projection, KtDouble dimension, KtDouble s) noexcept;
// The environment's scene and view, its geometry and the record.
KtStatus sn_thumbnail_env_destroy(KtThumbnailEnv *env) noexcept;

// ---- the environments' builders (environments.cpp), each 0 ----

KtStatus sn_thumbnail_create_general_material_geometry(KtThumbnailEnv *env) noexcept;
KtStatus sn_thumbnail_create_general_material_sview(KtThumbnailEnv *env) noexcept;
KtStatus sn_thumbnail_create_light_studio_geometry(KtThumbnailEnv *env) noexcept;
KtStatus sn_thumbnail_create_light_studio_sview(KtThumbnailEnv *env) noexcept;
KtStatus sn_thumbnail_create_render_style_geometry(KtThumbnailEnv *env) noexcept;
KtStatus sn_thumbnail_create_render_style_sview(KtThumbnailEnv *env) noexcept;

// ---- rendering (thumbnails.cpp) and the flat preview (wrapped_image.cpp) ----

// One render of the session view into a new image, which replaces the cell's on success.
KtStatus sn_thumbnail_create(KtThumbnailState *state, KtEntity view, KtImage **image) noexcept;
// The flat preview of a material through its colour shader entity.
KtStatus sn_thumbnail_wrapped_image_preview(KtThumbnailState *state, KtEntity material, KtEntity colour,
                                            KtImage **image) noexcept;
// The wrapped-image view and the record (the plane lies in the thumbnails directory).
KtStatus sn_thumbnail_wrapped_image_destroy(KtThumbnailState *state) noexcept;

#endif
