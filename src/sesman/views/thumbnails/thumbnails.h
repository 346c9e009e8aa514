/*
** Preview thumbnails of materials, light studios and render styles: the
** session manager's thumbnail state, one preview environment per kind
** (a scene, its preview objects and a session view looking at them, built
** at first use and reused), and the scene tables the environments are
** built from, as data.
**
** C++ only; included by src/sesman/views/ and its tests.
*/
#ifndef KV_SN_THUMBNAILS_H
#define KV_SN_THUMBNAILS_H

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/material.h"
#include "ki/shader.h"
#include "ki/status.h"

// Kinds: the entity types previewed.
constexpr KtNat32 KV_SN_THUMB_MATERIAL = 3, KV_SN_THUMB_STUDIO = 6, KV_SN_THUMB_STYLE = 17;
// Each render: the main, forced, synchronous update.
constexpr KtNat32 KV_SN_THUMB_UPDATE_FLAGS = 0x1040000u;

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
struct KvSnThumbQuad {
  const char *name;
  KtFloat corners[4][3];
};

extern const KvSnThumbCamera kv_sn_thumb_cameras[3];  // material, light studio, render style
extern const KvSnThumbLights kv_sn_thumb_lights[2];   // material, render style
extern const KvSnThumbQuad kv_sn_thumb_material_quads[4];
extern const char *const kv_sn_thumb_material_images[3];  // "$Back", "$Floor", "$Left"
extern const KtFloat kv_sn_thumb_studio_box[8][3];
extern const KtFloat kv_sn_thumb_style_cube[8][3];
extern const KtNat32 kv_sn_thumb_box_faces[6][4];

KI_BEGIN_DECLS
// The state, or null while the sub-module is not started.
KI_API KtThumbnailState *kv_sn_thumb_state(void) KI_NOEXCEPT;
// The environment of a kind (what: 1 its geometry, 2 its session view, built when missing).
KI_API KtStatus sn_thumbnail_get_env(KtNat32 kind, KtNat32 what, KtThumbnailEnv **env) KI_NOEXCEPT;
// Copies of the environment's view configuration and scene (either cell may be null).
KI_API KtStatus kv_sn_thumbnail_query(KtNat32 kind, KtEntity *scene, KtEntity *view) KI_NOEXCEPT;
KI_END_DECLS

// Builders of the environments (environments.cpp).
KtStatus sn_thumbnail_build_geometry(KtThumbnailState *state, KtNat32 kind, KtThumbnailEnv *env) noexcept;
KtStatus sn_thumbnail_build_sview(KtThumbnailState *state, KtNat32 kind, KtThumbnailEnv *env) noexcept;
// The shared matte material, made at first use.
KtMaterial sn_thumb_get_plain_matte(KtThumbnailState *state) noexcept;
// Places the child in the parent, writable.
KtStatus sn_thumbnail_entity_add(KtEntity parent, KtEntity child) noexcept;

#endif
