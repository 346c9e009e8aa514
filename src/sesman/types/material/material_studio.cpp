/*
** The material's 48 by 48 thumbnail: a private studio, built at the first
** picture and kept to shut-down, of a scene with a ground and two side
** quads, a light studio with an ambient and a spot light, a sphere view
** and a flat picture view for colours shown as they are (table index 25),
** each a session view over the session manager's image driver. A picture
** places a reference to the material (or its colour) into the studio,
** renders the view into a new image and takes the reference out again.
**
** Parts of the studio whose shaders no library has registered are left
** out (their entity is not made); a picture needs only its view.
**
** Runs inside the session manager's guard.
*/
#include <iterator>

#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/sesman_shader_types.h"
#include "ki/sesman_utilities.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/light/light.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/material/material_private.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/texture_space/texture_space.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kPlace = 0x40030000u;  // quiet, taken out of any parent, added
constexpr KtNat32 kStudioDiscard = KV_SN_DESTROY_DISCARD;
constexpr KtNat32 kImageDriverSlot = 9;
constexpr KtNat32 kSize = 48;
constexpr KtNat32 kSceneOfView = 0xB08000u | (KI_SESSION_VIEW_VAR_CHILD + KI_ENTITY_TYPE_SCENE);
constexpr KtNat32 kSphereMethod = KI_EXECUTE_ADVANCED_FULL, kPictureMethod = KI_EXECUTE_ADVANCED_PREVIEW;
constexpr KtNat32 kSceneryFlags = 0x90C001u, kSceneryA = 0x90800Au, kSceneryB = 0x90800Bu;
constexpr KtNat32 kStudioVariable = 0x60800Au, kStudioFlags = 0x60C001u;
constexpr KtNat32 kFlatColourIndex = 25;  // a colour shown flat, in the picture view
constexpr KtNat32 kColourIndexVar = 0x408002u;
constexpr KtNat32 kAllGeometry = 4, kAllViews = 255;


KtData point(KtFloat x, KtFloat y, KtFloat z) noexcept { return kv_cell_triple(KI_TYPE_POINT, x, y, z); }

void set(KtEntity e, KtNat32 variable, KtData value) noexcept {
  if (e) kv_sn_entity_set_variable(e, variable, &value);
}

// Places the child under the parent; a child that the parent refuses goes
// (with what it holds), unless the studio keeps it, when it stays parentless.
KtEntity place(KtEntity child, KtEntity parent, bool kept = false) noexcept {
  if (!child || !parent || !KI_FAILED(kv_sn_entity_exchange(child, parent, nullptr, kPlace)) || kept) return child;
  kv_sn_entity_destroy(child, kStudioDiscard);
  return nullptr;
}

// A material entity of the shaders that can be made (the rest as the engine's default material has them).
KtEntity material(const char *name, std::initializer_list<KtShader> shaders) noexcept {
  KtMaterial m = KiMaterialCreate();
  if (!m) {
    for (KtShader s : shaders)
      if (s) KiShaderDestroy(s);
    return nullptr;
  }
  for (KtShader s : shaders) {
    if (!s) continue;
    KiMaterialSetShader(m, s);
    KiShaderDestroy(s);
  }
  return kv_sn_material_create(name, m);
}

// A primitive entity of the quads, with its material (kept by the studio
// when the primitive refuses it) and texture space.
KtEntity surface(const char *name, KtPrim prim, KtEntity material, KtEntity space, bool kept = false) noexcept {
  KtEntity e = prim ? kv_sn_primitive_create(name, KI_PRIMITIVE_ENTITY_PRIMITIVE, prim) : nullptr;
  if (!e) {
    if (material) kv_sn_entity_destroy(material, kStudioDiscard);
    if (space) kv_sn_entity_destroy(space, kStudioDiscard);
    return nullptr;
  }
  set(e, KI_PRIMITIVE_VAR_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_PRIMITIVE_ENTITY_DIRECT));
  place(material, e, kept);
  place(space, e);
  return e;
}

// A session view over the image driver, 48 by 48, rendering with the method.
KtEntity view(const char *name, const KtPoint eye, const KtPoint to, const KtVector up, KtEnum projection,
              KtDouble dimension, KtEntity scene, KtNat32 method) noexcept {
  KtView v = KiViewCreate();
  if (!v) return nullptr;
  KtEntity e = KI_FAILED(KiViewSetPinhole(v, eye, to, up, projection, dimension))
                   ? nullptr
                   : kv_sn_session_view_create(name, 1, kv_sn_driver_lookup(kImageDriverSlot), nullptr, v);
  KiViewDestroy(v);  // the session view keeps a copy
  if (!e) return nullptr;
  if (scene) set(e, kSceneOfView, kv_cell_pointer(KI_TYPE_GENERIC_PTR, scene));
  set(e, KI_SESSION_VIEW_VAR_WIDTH, kv_cell_nat32(kSize));
  set(e, KI_SESSION_VIEW_VAR_HEIGHT, kv_cell_nat32(kSize));
  set(e, KI_SESSION_VIEW_VAR_STD_EXECUTE, kv_cell_enum(method));
  return e;
}

// The view renders the primitive entity as its geometry.
void show(KtEntity view, KtEntity primitive) noexcept {
  if (view && primitive)
    kv_sn_entity_action_call(view, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, kAllGeometry, kAllViews, primitive);
}

void build_scene(KvSnMaterialStudio &s) noexcept {
  s.scene = kv_sn_scene_create("$Material scene", nullptr);
  KtEntity scenery = place(kv_sn_scenery_create("$Material scenery", 0), s.scene);
  set(scenery, kSceneryFlags, kv_cell_word(KI_TYPE_BITFIELD, 8192));
  set(scenery, kSceneryB, kv_cell_enum(0));
  set(scenery, kSceneryA, kv_cell_enum(0));
  constexpr KtFloat kBase[4][3] = {{1.4f, -1.4f, 0}, {1.4f, 1.4f, 0}, {-1.4f, 1.4f, 0}, {-1.4f, -1.4f, 0}};
  constexpr KtFloat kSides[2][4][3] = {{{1.4f, -1.4f, 0}, {-1.4f, -1.4f, 0}, {-1.4f, -1.4f, 2.8f}, {1.4f, -1.4f, 2.8f}},
                                       {{-1.4f, -1.4f, 0}, {-1.4f, 1.4f, 0}, {-1.4f, 1.4f, 2.8f}, {-1.4f, -1.4f, 2.8f}}};
  KtEntity checker = material("$Material icon checker base", {kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "wrapped checker"),
                                                              kv_sn_mat_shader(KI_SHADER_CLASS_REFLECTANCE, "plastic")});
  KtShader plane = kv_sn_mat_shader(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane",
                          {{"origin", point(1.4f, 1.4f, 0)}, {"scale", kv_cell_float(1.12f)}});
  KtEntity space = plane ? kv_sn_texture_space_create("$Material icon tex-sp", plane) : nullptr;
  place(surface("$Material icon base", kv_sn_geometry_quad(kBase), checker, space), scenery);
  for (const auto &side : kSides) place(surface("$Material icon sides", kv_sn_geometry_quad(side), nullptr, nullptr), scenery);

  KtEntity studio = place(kv_sn_light_studio_create("$Material icon studio", nullptr), s.scene);
  set(studio, kStudioVariable, kv_cell_enum(0));
  set(studio, kStudioFlags, kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | 0x10));
  if (KtShader ambient = kv_sn_mat_shader(KI_SHADER_CLASS_LIGHT, "ambient"))
    place(kv_sn_light_create("$Material icon ambient", ambient), studio);
  if (KtShader spot = kv_sn_mat_shader(KI_SHADER_CLASS_LIGHT, "spot",
                             {{"location", point(1, 5, 3)}, {"to", point(0, 0, 1)}, {"shadows", kv_cell_boolean(1)}}))
    place(kv_sn_light_create("$Material icon spot", spot), studio);
}

void build_sphere_view(KvSnMaterialStudio &s) noexcept {
  const KtPoint eye = {2, 1.75f, 1.8f}, to = {0, 0, 1};
  const KtVector up = {0, 0, 1};
  s.sphere_view = view("$Material icon view", eye, to, up, 2, 60.0, s.scene, kSphereMethod);
  KtShader spherical = kv_sn_mat_shader(KI_SHADER_CLASS_TEXTURE_SPACE, "spherical",
                              {{"centre point", point(0, 0, 1)}, {"origin", point(1, 0, 1)}});
  KtEntity space = spherical ? kv_sn_texture_space_create("$Material icon sph tex-sp", spherical) : nullptr;
  s.sphere = surface("$Material icon sphere", kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 0.9, 0, 0, 1, nullptr),
                     nullptr, space);
  show(s.sphere_view, s.sphere);
}

void build_picture_view(KvSnMaterialStudio &s) noexcept {
  s.picture_scenery = kv_sn_scenery_create("$Material icon wi-scene", 0);
  const KtPoint eye = {0.5f, 0.5f, 1}, to = {0.5f, 0.5f, 0};
  const KtVector up = {0, 1, 0};
  s.picture_view = view("$Material icon wi-view", eye, to, up, 1, 1.0, s.scene, kPictureMethod);
  set(s.picture_view, KI_SESSION_VIEW_VAR_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, 0x40000420u));
  constexpr KtFloat kUnit[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  s.picture_material = material("$Material icon wi-mat", {kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "wrapped image"),
                                                          kv_sn_mat_shader(KI_SHADER_CLASS_REFLECTANCE, "constant"),
                                                          kv_sn_mat_shader(KI_SHADER_CLASS_TRANSPARENCY, "none"),
                                                          kv_sn_mat_shader(KI_SHADER_CLASS_DISPLACEMENT, "none")});
  KtShader plane = kv_sn_mat_shader(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
  KtEntity space = plane ? kv_sn_texture_space_create("$Material icon plane tex-sp", plane) : nullptr;
  s.plane = surface("$Material icon plane", kv_sn_geometry_quad(kUnit), s.picture_material, space, true);
  if (!s.plane) s.picture_material = nullptr;  // went with it
  place(s.plane, s.picture_scenery, true);
  show(s.picture_view, s.plane);
}

// The material's colour component, brought up to date, or null. The core's
// listing filters by entity type alone, so the colour is taken from the
// material rather than listed by its mask item.
KtEntity colour_of(KtEntity material) noexcept {
  KtData cell{};
  if (!KI_FAILED(kv_sn_entity_get_variable(material, KI_ENTITY_VAR_FINAL_TARGET, &cell)) && cell.value.ptr)
    material = static_cast<KtEntity>(cell.value.ptr);
  kv_sn_entity_update_state(material, 0, nullptr);
  const KvSnMaterialData *t = kv_sn_mat_record(material);
  return t ? t->parts[KV_SN_MAT_COLOUR] : nullptr;
}

// Whether the colour is one shown as it is, through the picture view.
bool shown_flat(KtEntity colour) noexcept {
  KtData index{};
  return colour && !KI_FAILED(kv_sn_entity_get_variable(colour, kColourIndexVar, &index)) &&
         index.value.n32 == kFlatColourIndex;
}

}  // namespace

void kv_sn_mat_studio_destroy(KvSnMatState *st) noexcept {
  KvSnMaterialStudio &s = st->studio;
  // Views before what they show; a child before its parent, which it leaves.
  // One listed below another that goes first goes with it: its handle is
  // freed then, so it is dropped from the list beforehand, never read.
  KtEntity *const order[] = {&s.sphere_view, &s.picture_view, &s.picture_material, &s.sphere,
                             &s.plane,       &s.picture_scenery, &s.scene};
  auto below = [](KtEntity c, KtEntity p) {
    for (KtEntity a = c->parent; a; a = a->parent)
      if (a == p) return true;
    return false;
  };
  for (size_t i = 0; i < std::size(order); ++i) {
    KtEntity e = *order[i];
    *order[i] = nullptr;
    if (!e) continue;
    for (size_t later = i + 1; later < std::size(order); ++later)
      if (*order[later] && below(*order[later], e)) *order[later] = nullptr;
    kv_sn_entity_destroy(e, kStudioDiscard);
  }
}

KtStatus kv_sn_material_create_image(KtEntity entity, KtImage **image) noexcept {
  KvSnMatState *st = kv_sn_mat_state();
  if (!st || !entity || !image) return KI_STATUS_BAD_ARGUMENT;
  KvSnMaterialStudio &s = st->studio;
  if (!s.scene && !s.sphere_view && !s.picture_view) {
    build_scene(s);
    build_sphere_view(s);
    build_picture_view(s);
  }
  KtImage *made = KiImageCreate();
  if (!made) return KI_STATUS_NO_MEMORY;
  made->Width = kSize;
  made->Height = kSize;
  if (KI_FAILED(KiImageAllocateData(made))) {
    KiImageDestroy(made);
    return KI_STATUS_NO_MEMORY;
  }
  KtEntity colour = colour_of(entity);
  const bool flat = shown_flat(colour) && s.picture_material;
  KtEntity target = flat ? s.picture_material : s.sphere;
  KtEntity v = flat ? s.picture_view : s.sphere_view;
  KtEntity ref = target && v ? flat ? kv_sn_reference_create("$Material icon wi-ref", 0, colour)
                                    : kv_sn_reference_create("$Material icon ref", 0, entity)
                             : nullptr;
  KtStatus status = ref ? KI_STATUS_OK : KtStatus(KI_STATUS_BAD_ARGUMENT);
  if (ref && KI_FAILED(status = kv_sn_entity_exchange(ref, target, nullptr, kPlace))) {
    kv_sn_entity_destroy(ref, kStudioDiscard);
    ref = nullptr;
  }
  if (ref) {
    KtData device = kv_cell_pointer(KI_TYPE_GENERIC_PTR, made);
    status = kv_sn_entity_set_variable(v, KI_SESSION_VIEW_VAR_DEVICE, &device);
    if (!KI_FAILED(status)) status = kv_sn_entity_action_call(v, KI_SESSION_VIEW_ACTION_RENDER, 0u);
    KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    kv_sn_entity_set_variable(v, KI_SESSION_VIEW_VAR_DEVICE, &none);
    kv_sn_entity_destroy(ref, kStudioDiscard);
  }
  if (KI_FAILED(status)) {
    KiImageDestroy(made);
    return status;
  }
  if (*image) KiImageDestroy(*image);
  *image = made;
  return KI_STATUS_OK;
}
