/*
** The preview environments' builders, each given its environment: the
** geometry builders fill its list of preview objects, the view builders
** make its scene (the preview light studio, the background, the scenery a
** studio or style preview stands on) and its session view, all from the
** scene tables. A step that cannot be made (a shader no library
** registered, memory) leaves its part out: a builder never fails for it.
**
** Lengths are divided by the session manager's linear unit scale, unless
** it is within 1e-5 of 1; directions are not.
**
** Runs inside the session manager's guard.
*/
#include "ki/entity_directory.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/sesman_utilities.h"
#include "ki/shader_table_operations.h"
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

constexpr KtNat32 kDiscard = KV_SN_DESTROY_DISCARD;
constexpr KtNat32 kSceneOfView = 0xB08000u | (KI_SESSION_VIEW_VAR_CHILD + KI_ENTITY_TYPE_SCENE);
constexpr KtNat32 kPredefinedGeometry = 4;
constexpr KtNat32 kStudioVariable = 0x60800Au, kStudioFlags = 0x60C001u, kStudioFlagOp = 0x40000010u;
constexpr KtNat32 kSceneryFlags = 0x90C001u, kSceneryA = 0x90800Au, kSceneryB = 0x90800Bu, kSceneryReplace = 0x2000u;
constexpr KtNat32 kMaterialCamera = 0, kStudioCamera = 1, kStyleCamera = 2;

void set(KtEntity e, KtNat32 variable, KtData value) noexcept {
  if (e) kv_sn_entity_set_variable(e, variable, &value);
}

KtData point(const KtFloat p[3], KtDouble s) noexcept {
  return kv_cell_triple(KI_TYPE_POINT, KtFloat(p[0] / s), KtFloat(p[1] / s), KtFloat(p[2] / s));
}
KtData vector(const KtFloat v[3]) noexcept { return kv_cell_triple(KI_TYPE_VECTOR, v[0], v[1], v[2]); }
KtData colour(const KtFloat c[3]) noexcept { return kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]); }
constexpr KtFloat kWhite[3] = {1, 1, 1};

// Positions only, through the state's first vertex property, as an array of points.
KtPrim mesh(KtNat32 polygons, const KtNat32 *indices, const KtFloat *points) noexcept {
  KtThumbnailState *st = kv_sn_thumb_state();
  const KtNat32 id = st ? st->properties[0] : KtNat32(KI_PROP_VERT_WORLD);
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(points));
  if (polygons == 1) return KiPrimitiveCreatePolygon(4, 1, &id, &cell);
  KtNat32 fours[6] = {4, 4, 4, 4, 4, 4};
  return KiPrimitiveCreateMesh(polygons, nullptr, fours, indices, 1, &id, &cell);
}

KtPrim quad(const KtFloat (&c)[4][3], KtDouble s, KtNat32 flags = 0) noexcept {
  KtFloat q[4][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) q[i][k] = KtFloat(c[i][k] / s);
  KtPrim p = mesh(1, nullptr, &q[0][0]);
  if (p && flags) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | flags);
  return p;
}

// One face of a box as a quad.
KtPrim box_face(const KvSnThumbBox &b, int face, KtDouble s) noexcept {
  KtFloat q[4][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) q[i][k] = b.corners[kv_sn_thumb_box_faces[face][i]][k];
  return quad(q, s);
}

// The six faces of a box as one mesh; a room's faces wound the other way round.
KtPrim box_mesh(const KvSnThumbBox &b, bool room, KtDouble s) noexcept {
  KtFloat points[8][3];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) points[i][k] = KtFloat(b.corners[i][k] / s);
  KtNat32 indices[24];
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 4; ++i) indices[4 * f + i] = kv_sn_thumb_box_faces[f][room ? 3 - i : i];
  return mesh(6, indices, &points[0][0]);
}

KtPrim sphere(KtNat32 shape_flags, KtDouble radius, const KtDouble at[3], KtDouble s, KtNat32 flags = 0) noexcept {
  KtPrim p = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, shape_flags, radius / s, 0, 0, 0, nullptr);
  if (!p) return nullptr;
  const KtDouble move[3] = {at[0] / s, at[1] / s, at[2] / s};
  if (KtTransform t = KiTransformCreate()) {
    if (!KI_FAILED(KiTransformTranslate(t, move))) KiPrimitiveSetTransform(p, t);
    KiTransformDestroy(t);
  }
  if (flags) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | flags);
  return p;
}

KtShader matte(KtFloat ambient, KtFloat diffuse) noexcept {
  return kv_sn_mat_shader(KI_SHADER_CLASS_REFLECTANCE, "matte",
                          {{"ambient factor", kv_cell_float(ambient)}, {"diffuse factor", kv_cell_float(diffuse)}});
}
KtShader plain_white() noexcept {
  return kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour(kWhite)}});
}

KtShader arbitrary_plane(const KvSnThumbPlane &p, KtDouble s) noexcept {
  return kv_sn_mat_shader(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane",
                          {{"scale", kv_cell_float(KtFloat(p.scale / s))}, {"aspect ratio", kv_cell_float(p.aspect)},
                           {"origin", point(p.origin, s)}, {"normal vector", vector(p.normal)}, {"up", vector(p.up)}});
}

// The spheres' texture space: its two scales are the unit scale itself.
KtShader spherical(KtDouble s) noexcept {
  return kv_sn_mat_shader(KI_SHADER_CLASS_TEXTURE_SPACE, "spherical",
                          {{"latitude scale", kv_cell_float(KtFloat(s))}, {"longitude scale", kv_cell_float(KtFloat(s))},
                           {"origin", point(kv_sn_thumb_spherical_origin, s)},
                           {"axis direction", vector(kv_sn_thumb_spherical_axis)}});
}

KtMaterial copy_matte() noexcept {
  KtMaterial m = sn_thumb_get_plain_matte();
  return m ? KiMaterialCopy(m) : nullptr;
}

// Places a new entity in the parent; it goes when the parent refuses it.
KtEntity place(KtEntity parent, KtEntity child) noexcept {
  if (!child || !KI_FAILED(sn_thumbnail_entity_add(parent, child))) return child;
  kv_sn_entity_destroy(child, kDiscard);
  return nullptr;
}

// The preview light studio of a scene: "$Ambient" and "$Distant" from the table row.
void light_studio(KtEntity scene, const KvSnThumbLights &l, KtDouble s) noexcept {
  KtEntity studio = place(scene, kv_sn_light_studio_create("$Light studio", nullptr));
  if (!studio) return;
  set(studio, kStudioVariable, kv_cell_enum(0));
  set(studio, kStudioFlags, kv_cell_word(KI_TYPE_BITFIELD, kStudioFlagOp));
  const KtFloat origin[3] = {0, 0, 0};
  if (KtShader a = kv_sn_mat_shader(KI_SHADER_CLASS_LIGHT, "ambient", {{"intensity", kv_cell_float(l.ambient)}}))
    place(studio, kv_sn_light_create("$Ambient", a));
  if (KtShader d = kv_sn_mat_shader(KI_SHADER_CLASS_LIGHT, "distant",
                                    {{"intensity", kv_cell_float(l.distant)}, {"location", point(l.location, s)},
                                     {"to", point(origin, s)}, {"shadows", kv_cell_boolean(1)},
                                     {"shadow resolution", kv_cell_int32(256)}, {"shadow quality", kv_cell_int32(8)},
                                     {"shadow softness", kv_cell_float(2.0f)}}))
    place(studio, kv_sn_light_create("$Distant", d));
}

// A scenery of type 0 with the preview settings: replaced flags, both orientations 0.
KtEntity scenery(KtEntity scene, const char *name) noexcept {
  KtEntity e = place(scene, kv_sn_scenery_create(name, 0));
  set(e, kSceneryFlags, kv_cell_word(KI_TYPE_BITFIELD, kSceneryReplace));
  set(e, kSceneryB, kv_cell_enum(0));
  set(e, kSceneryA, kv_cell_enum(0));
  return e;
}

// A background entity of the shader, or null.
KtEntity background(const char *name, KtShader shader) noexcept {
  return shader ? kv_sn_background_create(name, shader) : nullptr;
}

// The material scene's background: the white "primary shader", inside a
// compound "$Background" with a graduated "secondary shader" when the
// table has the compound.
void material_background(KtEntity scene) noexcept {
  KtShader white = kv_sn_shade_create_shader(KI_SHADER_CLASS_BACKGROUND, KV_SN_THUMB_BACKGROUND_INDEX);
  if (white) {
    const KtData c = colour(kWhite);
    KiShaderSetArg(white, "colour", &c);
  }
  KtEntity primary = background("primary shader", white);
  KtEntity compound =
      background("$Background", kv_sn_shade_create_shader(KI_SHADER_CLASS_BACKGROUND,
                                                           KV_SN_THUMB_COMPOUND_BACKGROUND_INDEX));
  if (!compound) {
    place(scene, primary);
    return;
  }
  place(compound, primary);
  place(compound, background("secondary shader",
                             kv_sn_mat_shader(KI_SHADER_CLASS_BACKGROUND, "graduated",
                                              {{"top colour", colour(kv_sn_thumb_secondary_colours[0])},
                                               {"bottom colour", colour(kv_sn_thumb_secondary_colours[1])}})));
  place(scene, compound);
}

// A new scene of the environment, in its directory.
KtEntity scene_of(KtThumbnailEnv *env, const char *name) noexcept {
  env->scene = kv_sn_scene_create(name, nullptr);
  if (env->scene && env->directory) sn_thumbnail_entity_add(env->directory, env->scene);
  return env->scene;
}

// The session view of a table row over the environment's scene.
KtEntity preview_view(KtThumbnailEnv *env, const KvSnThumbCamera &c, KtDouble s) noexcept {
  KtEntity e = sn_thumbnail_view_create(c.name, c.from, c.to, c.up, KI_VIEW_PROJECTION_PERSPECTIVE, c.angle, s);
  if (!e) return nullptr;
  env->view = e;
  if (env->scene) set(e, kSceneOfView, kv_cell_pointer(KI_TYPE_GENERIC_PTR, env->scene));
  kv_sn_entity_action_call(e, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, kPredefinedGeometry, c.predefined, nullptr);
  set(e, KI_SESSION_VIEW_VAR_STD_EXECUTE, kv_cell_enum(c.execute));
  return e;
}

}  // namespace

KtStatus sn_thumbnail_create_general_material_geometry(KtThumbnailEnv *env) noexcept {
  const KtDouble s = sn_thumbnail_unit_scale();
  // The spheres carry no material: the previewed one reaches them through the view.
  // The inner sphere's texture space is a copy of the outer one's.
  KtShader spaces[2] = {spherical(s), nullptr};
  if (spaces[0]) spaces[1] = KiShaderCopy(spaces[0]);
  for (int i = 0; i < 2; ++i) {
    const KvSnThumbSphere &b = kv_sn_thumb_material_spheres[i];
    sn_thumbnail_append_geometry(env->directory, b.name,
                                 sphere(b.shape_flags, b.radius, kv_sn_thumb_sphere_centre, s, b.prim_flags), nullptr,
                                 spaces[i], env);
  }
  for (const KvSnThumbQuad &q : kv_sn_thumb_material_quads) {
    KtShader tint = q.image ? kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "wrapped image",
                                               {{"file name", kv_cell_string(q.image)}})
                            : plain_white();
    sn_thumbnail_append_geometry(env->directory, q.name, quad(q.corners, s, q.prim_flags),
                                 sn_thumbnail_material({tint, matte(q.ambient, q.diffuse)}),
                                 q.plane.scale > 0 ? arbitrary_plane(q.plane, s) : nullptr, env);
  }
  return KI_STATUS_OK;
}

KtStatus sn_thumbnail_create_general_material_sview(KtThumbnailEnv *env) noexcept {
  const KtDouble s = sn_thumbnail_unit_scale();
  if (!env->scene && scene_of(env, "$Material scene")) {
    material_background(env->scene);
    light_studio(env->scene, kv_sn_thumb_lights[0], s);
  }
  preview_view(env, kv_sn_thumb_cameras[kMaterialCamera], s);
  return KI_STATUS_OK;
}

KtStatus sn_thumbnail_create_light_studio_geometry(KtThumbnailEnv *env) noexcept {
  const KtDouble s = sn_thumbnail_unit_scale();
  sn_thumbnail_append_geometry(env->directory, "$Studio box", box_mesh(kv_sn_thumb_studio_box, false, s), copy_matte(),
                               nullptr, env);
  const KtDouble at[3] = {0.159, -0.144, -0.315};
  sn_thumbnail_append_geometry(env->directory, "$Studio sphere", sphere(0, 0.178, at, s), copy_matte(), nullptr, env);
  return KI_STATUS_OK;
}

KtStatus sn_thumbnail_create_light_studio_sview(KtThumbnailEnv *env) noexcept {
  const KtDouble s = sn_thumbnail_unit_scale();
  // The previewed studio enters the scene through its reference: no studio or background of its own.
  if (!env->scene && scene_of(env, "$Studio scene"))
    if (KtEntity room = scenery(env->scene, "$Studio icon scenery"))
      sn_thumbnail_create_entity_primitive(room, "$Studio icon scenery box", box_mesh(kv_sn_thumb_studio_room, true, s),
                                           copy_matte(), nullptr);
  KtEntity e = preview_view(env, kv_sn_thumb_cameras[kStudioCamera], s);
  if (KtSessionViewData *d = e ? sn_session_view_get(e) : nullptr)
    for (int i = 0; i < 6; ++i) d->bounds[i] = KtFloat(kv_sn_thumb_studio_bounds[i] / s);
  return KI_STATUS_OK;
}

KtStatus sn_thumbnail_create_render_style_geometry(KtThumbnailEnv *env) noexcept {
  const KtDouble s = sn_thumbnail_unit_scale();
  KtMaterial red = copy_matte();
  const KtFloat colour[3] = {1, 0, 0};
  if (red) KiMaterialSetColour(red, colour);
  for (int f = 0; f < 6; ++f)
    sn_thumbnail_append_geometry(env->directory, "$Render style box", box_face(kv_sn_thumb_style_cube, f, s),
                                 red ? KiMaterialCopy(red) : nullptr, nullptr, env);
  if (red) KiMaterialDestroy(red);
  return KI_STATUS_OK;
}

KtStatus sn_thumbnail_create_render_style_sview(KtThumbnailEnv *env) noexcept {
  const KtDouble s = sn_thumbnail_unit_scale();
  if (!env->scene && scene_of(env, "$Render Style scene")) {
    const KtFloat ground[4][3] = {{100, -100, -0.5f}, {100, 100, -0.5f}, {-100, 100, -0.5f}, {-100, -100, -0.5f}};
    if (KtEntity base = scenery(env->scene, "$Render Style icon scenery"))
      sn_thumbnail_create_entity_primitive(base, "$Render Style icon scenery base",
                                           quad(ground, s, KI_PRIM_FLAG_NO_SHADOW_CAST),
                                           sn_thumbnail_material({plain_white(), matte(1.2f, 1.2f)}), nullptr);
    place(env->scene, background("$Render style background",
                                 kv_sn_mat_shader(KI_SHADER_CLASS_BACKGROUND, "plain", {{"colour", colour(kWhite)}})));
    light_studio(env->scene, kv_sn_thumb_lights[1], s);
  }
  preview_view(env, kv_sn_thumb_cameras[kStyleCamera], s);
  return KI_STATUS_OK;
}
