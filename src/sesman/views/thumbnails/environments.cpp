/*
** The preview environments' builders: each kind's scene (the preview light
** studio, and the scenery a studio or style preview stands on), its
** preview objects in the environment's geometry list, and its session
** view, built from the scene tables. A step that cannot be made (a shader
** no library registered, memory) leaves its part out: a builder never
** fails for it.
**
** Lengths are divided by the session manager's linear unit scale, unless
** it is within 1e-5 of 1.
**
** Runs inside the session manager's guard.
*/
#include <cmath>

#include "ki/entity_directory.h"
#include "ki/entity_reference.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/sesman_utilities.h"
#include "ki/shading_ids.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/fgbg/fgbg.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/light/light.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/material/material_private.h"
#include "sesman/types/scene/scene.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/thumbnails/thumbnails.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kPlace = 0x40030000u;
constexpr KtNat32 kWritable = 0x40000092u, kCommonFlags = 0x88009u;
constexpr KtNat32 kImageDriverSlot = 9;
constexpr KtNat32 kSceneOfView = 0xB08000u | (KI_SESSION_VIEW_VAR_CHILD + KI_ENTITY_TYPE_SCENE);
constexpr KtNat32 kAuxFlags = 0x40000001u;
constexpr KtNat32 kPredefinedGeometry = 4;
constexpr KtNat32 kStudioVariable = 0x60800Au, kStudioFlags = 0x60C001u, kStudioFlagOp = 0x40000010u;
constexpr KtNat32 kSceneryFlags = 0x90C001u, kSceneryA = 0x90800Au, kSceneryB = 0x90800Bu, kSceneryReplace = 0x2000u;
constexpr KtNat32 kSphereInwards = 8;
constexpr KtFloat kStudioBounds[6] = {-0.5f, 0.8f, -0.5f, 0.5f, -0.5f, 0.5f};

// The divisor of lengths: 1 when the manager's unit is (nearly) the scenes'.
KtDouble unit_scale() noexcept {
  const KtDouble s = kv_sn_utils_get_linear_scale(1.0, nullptr);
  return std::fabs(s - 1.0) < 1e-5 || !(s > 0) ? 1.0 : s;
}

void set(KtEntity e, KtNat32 variable, KtData value) noexcept {
  if (e) kv_sn_entity_set_variable(e, variable, &value);
}


// The preview sceneries' settings: replaced flags, both orientations 0.
void scenery_settings(KtEntity e) noexcept {
  set(e, kSceneryFlags, kv_cell_word(KI_TYPE_BITFIELD, kSceneryReplace));
  set(e, kSceneryB, kv_cell_enum(0));
  set(e, kSceneryA, kv_cell_enum(0));
}

KtData point(const KtFloat p[3], KtDouble s) noexcept {
  return kv_cell_triple(KI_TYPE_POINT, KtFloat(p[0] / s), KtFloat(p[1] / s), KtFloat(p[2] / s));
}

// A material of the shaders that could be made, with the shared "none" transparency.
KtMaterial material(KtThumbnailState *st, std::initializer_list<KtShader> shaders) noexcept {
  KtMaterial m = KiMaterialCreate();
  for (KtShader s : shaders) {
    if (!s) continue;
    if (m) KiMaterialSetShader(m, s);
    KiShaderDestroy(s);
  }
  if (m && st->transparency[0]) KiMaterialSetShader(m, st->transparency[0]);
  return m;
}

KtShader matte(KtDouble ambient, KtDouble diffuse) noexcept {
  return kv_sn_mat_shader(KI_SHADER_CLASS_REFLECTANCE, "matte",
                {{"ambient factor", kv_cell_float(KtFloat(ambient))}, {"diffuse factor", kv_cell_float(KtFloat(diffuse))}});
}

// Appends the primitive (with its material, which it takes) to the geometry list.
void append(KtThumbnailEnv *env, KtPrim p, KtMaterial m) noexcept {
  if (!p) {
    if (m) KiMaterialDestroy(m);
    return;
  }
  if (m) {
    KiPrimitiveSetMaterial(p, m);
    KiMaterialDestroy(m);
  }
  KtPrimRef r = KiPrimitiveReferenceCreate(p);
  if (!r) {
    KiPrimitiveDestroy(p);
    return;
  }
  env->geometry = env->geometry ? KiPrimitiveReferenceAppend(env->geometry, r) : r;
}

KtPrim quad(const KtFloat (&c)[4][3], KtDouble s) noexcept {
  KtFloat q[4][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) q[i][k] = KtFloat(c[i][k] / s);
  return kv_sn_geometry_quad(q);
}

KtPrim box_face(const KtFloat (&corners)[8][3], int face, KtDouble s) noexcept {
  KtFloat q[4][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) q[i][k] = corners[kv_sn_thumb_box_faces[face][i]][k];
  return quad(q, s);
}

KtPrim sphere(KtNat32 flags, KtDouble radius, const KtDouble at[3], KtDouble s) noexcept {
  KtPrim p = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, flags, radius / s, 0, 0, 0, nullptr);
  if (!p) return nullptr;
  const KtDouble move[3] = {at[0] / s, at[1] / s, at[2] / s};
  if (KtTransform t = KiTransformCreate()) {
    if (!KI_FAILED(KiTransformTranslate(t, move))) KiPrimitiveSetTransform(p, t);
    KiTransformDestroy(t);
  }
  return p;
}

// The preview light studio of a scene: "$Ambient" and "$Distant" from the table row.
void light_studio(KtEntity scene, const KvSnThumbLights &l, KtDouble s) noexcept {
  KtEntity studio = kv_sn_light_studio_create("$Light studio", nullptr);
  if (!studio || KI_FAILED(sn_thumbnail_entity_add(scene, studio))) {
    if (studio) kv_sn_entity_destroy(studio, KV_SN_DESTROY_DISCARD);
    return;
  }
  set(studio, kStudioVariable, kv_cell_enum(0));
  set(studio, kStudioFlags, kv_cell_word(KI_TYPE_BITFIELD, kStudioFlagOp));
  const KtFloat origin[3] = {0, 0, 0};
  KtShader ambient = kv_sn_mat_shader(KI_SHADER_CLASS_LIGHT, "ambient", {{"intensity", kv_cell_float(l.ambient)}});
  KtShader distant = kv_sn_mat_shader(KI_SHADER_CLASS_LIGHT, "distant",
                            {{"intensity", kv_cell_float(l.distant)}, {"location", point(l.location, s)},
                             {"to", point(origin, s)}, {"shadows", kv_cell_boolean(1)},
                             {"shadow resolution", kv_cell_int32(256)}, {"shadow quality", kv_cell_int32(8)},
                             {"shadow softness", kv_cell_float(2.0f)}});
  if (ambient) sn_thumbnail_entity_add(studio, kv_sn_light_create("$Ambient", ambient));
  if (distant) sn_thumbnail_entity_add(studio, kv_sn_light_create("$Distant", distant));
}

// A scenery of type 0 with the preview settings, holding one primitive entity.
void scenery(KtEntity scene, const char *name, const char *object, KtPrim p, KtMaterial m) noexcept {
  KtEntity e = kv_sn_scenery_create(name, 0);
  if (!e || KI_FAILED(sn_thumbnail_entity_add(scene, e))) {
    if (e) kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    if (p) KiPrimitiveDestroy(p);
    if (m) KiMaterialDestroy(m);
    return;
  }
  scenery_settings(e);
  if (!p) return;
  if (m) {
    KiPrimitiveSetMaterial(p, m);
    KiMaterialDestroy(m);
  }
  if (KtEntity prim = kv_sn_primitive_create(object, KI_PRIMITIVE_ENTITY_PRIMITIVE, p)) sn_thumbnail_entity_add(e, prim);
}

KtMaterial copy_matte(KtThumbnailState *st) noexcept {
  KtMaterial m = sn_thumb_get_plain_matte(st);
  return m ? KiMaterialCopy(m) : nullptr;
}

void material_geometry(KtThumbnailState *st, KtThumbnailEnv *env, KtDouble s) noexcept {
  const KtDouble at[3] = {-0.6, -0.2, -0.2};
  append(env, sphere(0, 1.7, at, s), nullptr);
  append(env, sphere(kSphereInwards, 1.3, at, s), nullptr);
  const KtFloat white[3] = {1, 1, 1};
  append(env, quad(kv_sn_thumb_material_quads[0].corners, s),
         material(st, {kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", kv_cell_triple(KI_TYPE_COLOUR, white[0], white[1], white[2])}}),
                       matte(1.2, 1.2)}));
  const KtDouble factors[3][2] = {{4.5, 1.0}, {2.5, 0.9}, {5.0, 0.9}};
  for (int i = 0; i < 3; ++i)
    append(env, quad(kv_sn_thumb_material_quads[i + 1].corners, s),
           material(st, {kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "wrapped image",
                                {{"file name", kv_cell_string(kv_sn_thumb_material_images[i])}}),
                         matte(factors[i][0], factors[i][1])}));
}

void studio_geometry(KtThumbnailState *st, KtThumbnailEnv *env, KtDouble s) noexcept {
  for (int f = 0; f < 6; ++f) append(env, box_face(kv_sn_thumb_studio_box, f, s), copy_matte(st));
  const KtDouble at[3] = {0.159, -0.144, -0.315};
  append(env, sphere(0, 0.178, at, s), copy_matte(st));
}

void style_geometry(KtThumbnailState *st, KtThumbnailEnv *env, KtDouble s) noexcept {
  KtMaterial red = copy_matte(st);
  const KtFloat colour[3] = {1, 0, 0};
  if (red) KiMaterialSetColour(red, colour);
  for (int f = 0; f < 6; ++f) append(env, box_face(kv_sn_thumb_style_cube, f, s), red ? KiMaterialCopy(red) : nullptr);
  if (red) KiMaterialDestroy(red);
}

// The scenes: their light studio, background and scenery.
KtEntity build_scene(KtThumbnailState *st, KtNat32 kind, KtThumbnailEnv *env, KtDouble s) noexcept {
  const char *name = kind == KV_SN_THUMB_MATERIAL ? "$Material scene"
                     : kind == KV_SN_THUMB_STUDIO ? "$Studio scene"
                                                  : "$Render Style scene";
  KtEntity scene = kv_sn_scene_create(name, nullptr);
  if (!scene) return nullptr;
  if (env->directory) sn_thumbnail_entity_add(env->directory, scene);
  const KtFloat white[3] = {1, 1, 1};
  const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, white[0], white[1], white[2]);
  switch (kind) {
    case KV_SN_THUMB_MATERIAL:
      if (KtShader b = kv_sn_mat_shader(KI_SHADER_CLASS_BACKGROUND, "plain", {{"colour", colour}}))
        sn_thumbnail_entity_add(scene, kv_sn_background_create("primary shader", b));
      light_studio(scene, kv_sn_thumb_lights[0], s);
      break;
    case KV_SN_THUMB_STUDIO: {
      const KtFloat x0 = 0.8f, x1 = -0.5f, h = 0.5f;
      const KtFloat corners[8][3] = {{x0, -h, -h}, {x0, h, -h}, {x1, h, -h}, {x1, -h, -h},
                                     {x0, -h, h},  {x0, h, h},  {x1, h, h},  {x1, -h, h}};
      // The room's six quads face inwards: each face wound the other way round.
      KtPrimRef walls = nullptr;
      for (int f = 0; f < 6; ++f) {
        KtFloat q[4][3];
        for (int i = 0; i < 4; ++i)
          for (int k = 0; k < 3; ++k) q[i][k] = corners[kv_sn_thumb_box_faces[f][3 - i]][k];
        KtPrim p = quad(q, s);
        if (!p) continue;
        if (KtMaterial m = copy_matte(st)) {
          KiPrimitiveSetMaterial(p, m);
          KiMaterialDestroy(m);
        }
        KtPrimRef r = KiPrimitiveReferenceCreate(p);
        if (!r) {
          KiPrimitiveDestroy(p);
          continue;
        }
        walls = walls ? KiPrimitiveReferenceAppend(walls, r) : r;
      }
      KtEntity e = kv_sn_scenery_create("$Studio icon scenery", 0);
      if (e && !KI_FAILED(sn_thumbnail_entity_add(scene, e))) {
        scenery_settings(e);
        for (KtPrimRef n = walls; n;) {
          KtPrimRef next = n->next == walls ? nullptr : n->next;
          if (KtEntity p = kv_sn_primitive_create("$Studio icon scenery box", KI_PRIMITIVE_ENTITY_PRIMITIVE, n->primitive))
            sn_thumbnail_entity_add(e, p);
          n = next;
        }
      }
      if (walls) KiPrimitiveReferenceDestroy(walls, 0);  // the primitive entities hold them
      break;
    }
    default: {
      const KtFloat ground[4][3] = {{100, -100, -0.5f}, {100, 100, -0.5f}, {-100, 100, -0.5f}, {-100, -100, -0.5f}};
      scenery(scene, "$Render Style icon scenery", "$Render Style icon scenery base", quad(ground, s),
              material(st, {kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour}}), matte(1.2, 1.2)}));
      if (KtShader b = kv_sn_mat_shader(KI_SHADER_CLASS_BACKGROUND, "plain", {{"colour", colour}}))
        sn_thumbnail_entity_add(scene, kv_sn_background_create("$Render style background", b));
      light_studio(scene, kv_sn_thumb_lights[1], s);
      break;
    }
  }
  return scene;
}

const KvSnThumbCamera &camera_of(KtNat32 kind) noexcept {
  return kv_sn_thumb_cameras[kind == KV_SN_THUMB_MATERIAL ? 0 : kind == KV_SN_THUMB_STUDIO ? 1 : 2];
}

}  // namespace

KtStatus sn_thumbnail_entity_add(KtEntity parent, KtEntity child) noexcept {
  if (!child) return KI_STATUS_INVALID;
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, kWritable);
  kv_sn_entity_set_variable(child, kCommonFlags, &flags);
  return kv_sn_entity_exchange(child, parent, nullptr, kPlace);
}

KtMaterial sn_thumb_get_plain_matte(KtThumbnailState *st) noexcept {
  if (!st->matte) {
    const KtData white = kv_cell_triple(KI_TYPE_COLOUR, 1.0f, 1.0f, 1.0f);
    if (!st->transparency[0]) st->transparency[0] = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "none");
    st->matte = material(st, {kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", white}}), matte(1.0, 1.0)});
  }
  return st->matte;
}

KtStatus sn_thumbnail_build_geometry(KtThumbnailState *st, KtNat32 kind, KtThumbnailEnv *env) noexcept {
  const KtDouble s = unit_scale();
  switch (kind) {
    case KV_SN_THUMB_MATERIAL: material_geometry(st, env, s); break;
    case KV_SN_THUMB_STUDIO: studio_geometry(st, env, s); break;
    default: style_geometry(st, env, s); break;
  }
  return KI_STATUS_OK;
}

KtStatus sn_thumbnail_build_sview(KtThumbnailState *st, KtNat32 kind, KtThumbnailEnv *env) noexcept {
  const KtDouble s = unit_scale();
  if (!env->scene) env->scene = build_scene(st, kind, env, s);
  const KvSnThumbCamera &c = camera_of(kind);
  KtView v = KiViewCreate();
  if (!v) return KI_STATUS_OK;
  KtPoint from, to;
  for (int i = 0; i < 3; ++i) from[i] = KtFloat(c.from[i] / s), to[i] = KtFloat(c.to[i] / s);
  KtEntity e = KI_FAILED(KiViewSetPinhole(v, from, to, c.up, KI_VIEW_PROJECTION_PERSPECTIVE, c.angle))
                   ? nullptr
                   : kv_sn_session_view_create(c.name, 1, kv_sn_driver_lookup(kImageDriverSlot), nullptr, v);
  KiViewDestroy(v);  // the session view keeps a copy
  if (!e) return KI_STATUS_OK;
  env->view = e;
  KtData aux = kv_cell_word(KI_TYPE_BITFIELD, kAuxFlags);
  KiEntitySetVariable(e, KI_SESSION_VIEW_VAR_AUX_FLAGS, &aux);
  if (env->scene) set(e, kSceneOfView, kv_cell_pointer(KI_TYPE_GENERIC_PTR, env->scene));
  kv_sn_entity_action_call(e, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, kPredefinedGeometry, c.predefined, nullptr);
  set(e, KI_SESSION_VIEW_VAR_STD_EXECUTE, kv_cell_enum(c.execute));
  if (kind == KV_SN_THUMB_STUDIO)
    if (KtSessionViewData *d = sn_session_view_get(e))
      for (int i = 0; i < 6; ++i) d->bounds[i] = KtFloat(kStudioBounds[i] / s);
  return KI_STATUS_OK;
}
