// The preview scenes as the renderer receives them, against the tables
// written out here: the flat preview of a wrapped-image material (its
// plane, its orthographic camera, its renderer, the colour and texture
// space it borrows), the material scene's graduated background, and the
// preview objects' texture spaces, flags and material entities at unit
// scales 1 and 2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ki/shading_material.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/shader_descriptor.h"
#include "ki/shader_table.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_strings.h"
#include "ki/sesman_utilities.h"
#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/session.h"
#include "thumbnail_fixture.h"

namespace {

using velum_test::g_renders;
using ThumbnailScenes = velum_test::ThumbnailTest;

// The name is a copy and outlives the list it was read from. The entity pointer is borrowed:
// nothing here keeps it alive or destroys it.
struct Child {
  std::string name;
  KtNat32 type;
  KtEntity entity;
};

// Flattens the child list into a vector that can be searched repeatedly. The list pointer starts
// out null, so an entity that hands back no list gives an empty vector, and a child without a name
// is kept under the empty string.
std::vector<Child> Children(KtEntity e) {
  std::vector<Child> out;
  KtEntityRef list = nullptr;
  KiEntityGetChildren(e, nullptr, KI_ENTITY_EXPAND_HIDDEN, &list);
  for (KtEntityRef n = list; n; n = n->next) {
    const char *name = kv_sn_entity_get_name_for_output(n->entity);
    out.push_back({name ? name : "", KiEntityGetType(n->entity, nullptr), n->entity});
  }
  // The list nodes belong to the caller of the query and are released here, after the loop has
  // copied what it needs from them.
  kv_sn_entity_ref_destroy(list);
  return out;
}

// Returns the first exact match in list order and null when there is none, so the tests use it to
// prove that a child is absent as well as to find one.
KtEntity ChildNamed(KtEntity e, const std::string &name) {
  for (const Child &c : Children(e))
    if (c.name == name) return c.entity;
  return nullptr;
}

// The entity a reference stands for.
KtEntity TargetOf(KtEntity ref) {
  KtData cell{};
  // A failed read gives null, which then compares unequal to whatever real entity the caller
  // expects.
  return KiEntityGetVariable(ref, KI_ENTITY_VAR_FINAL_TARGET, &cell) == KI_STATUS_OK
             ? static_cast<KtEntity>(cell.value.ptr)
             : nullptr;
}

// A polygon's corners, first to last.
std::vector<std::vector<KtFloat>> Corners(KtPrim p) {
  std::vector<std::vector<KtFloat>> out;
  KtData cell{};
  // A primitive without vertices yields an empty result, which shows up in the caller as a
  // mismatch with the expected corners.
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell) != KI_STATUS_OK || !cell.value.ptr) return out;
  const KtVert first = *static_cast<KtVert *>(cell.value.ptr);
  // The vertices form a ring, so the walk has to recognise its start. The limit of 16 ends it even
  // if the links never lead back to the first vertex; a quad leaves through the break after four
  // corners.
  for (KtVert v = first; v && out.size() < 16;) {
    EXPECT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &cell), KI_STATUS_OK);
    const auto *w = static_cast<const KtFloat *>(cell.value.ptr);
    out.push_back({w[0], w[1], w[2]});
    // The same cell is reused for the link to the next vertex, so the coordinates were copied out
    // first. The link arrives as a pointer to a vertex handle, and a null pointer ends the walk.
    KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &cell);
    v = cell.value.ptr ? *static_cast<KtVert *>(cell.value.ptr) : nullptr;
    if (v == first) break;
  }
  return out;
}

// A shader-backed entity's shader, as it was given.
KtShader ShaderOf(KtEntity e) {
  // An entity without a descriptor gives null instead of being dereferenced.
  const KtShaderDescriptor *d = kv_sn_shader_entity_get_shader_desc(e);
  return d ? d->shader : nullptr;
}

// A failed read is recorded under the argument's name but does not stop the test, because the
// fatal assertions of GoogleTest cannot be used in a function that returns a value. The same holds
// for the single-value reader below.
std::vector<KtFloat> ShaderTriple(KtShader s, const char *argument) {
  KtData cell{};
  EXPECT_EQ(KiShaderGetArg(s, argument, &cell), KI_STATUS_OK) << argument;
  return {cell.value.f[0], cell.value.f[1], cell.value.f[2]};
}
KtFloat Scalar(KtShader s, const char *argument) {
  KtData cell{};
  EXPECT_EQ(KiShaderGetArg(s, argument, &cell), KI_STATUS_OK) << argument;
  return cell.value.f32;
}

// A material whose colour is a wrapped image (the table's entry 25), with a texture space of its own.
KtEntity WrappedImageMaterial() {
  // The caller owns the material and destroys it. The checks here are non-fatal because the
  // function returns a value, so the loop further down has to skip a part that could not be
  // created.
  KtEntity e = KiEntityCreateMaterial("checks", nullptr);
  EXPECT_NE(e, nullptr);
  KtEntity colour = KiEntityCreateShader("Colour", KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image"));
  KtEntity space = KiEntityCreateTextureSpace("own space", KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "spherical"));
  EXPECT_NE(colour, nullptr);
  EXPECT_NE(space, nullptr);
  for (KtEntity part : {colour, space})
    if (part) {
      EXPECT_FALSE(KI_FAILED(KiEntitySetEntity(e, part, nullptr, 0x30000u)));
    }
  return e;
}

// Finds the colour by its shader table entry instead of its name, passing over other shader
// children. Null means that no child carries entry 25.
KtEntity ColourOf(KtEntity material) {
  for (const Child &c : Children(material))
    if (c.type == KI_ENTITY_TYPE_SHADER) {
      KtData cell{};
      // Just the low 16 bits are compared, so a value such as 0x00050019 would match too: its low
      // half is 0x19, which is 25.
      if (KiEntityGetVariable(c.entity, 0x408002u, &cell) == KI_STATUS_OK && (cell.value.n32 & 0xFFFFu) == 25)
        return c.entity;
    }
  return nullptr;
}

// The view of the one render a thumbnail request made; null when it made none or several.
KtEntity ViewOfThumbnail(KtEntity entity, KtNat32 flags) {
  // The record is emptied first, so the count at the end covers this request alone. The image is
  // dropped at once, since callers want the render's view and afterwards read the rest from the
  // record.
  g_renders.clear();
  KtImage *image = nullptr;
  EXPECT_EQ(kv_sn_thumbnail_create(entity, flags, &image), KI_STATUS_OK);
  if (image) KiImageDestroy(image);
  return g_renders.size() == 1 ? g_renders[0].view : nullptr;
}

// What the flat plane's material held while the renderer ran.
std::vector<Child> g_plane_material_children;
// Installed as the render hook, because the texture-space reference is there during the render and
// gone afterwards. Without a wrapped-image environment the list is emptied, so results of an
// earlier render are not mistaken for new ones.
void RecordPlaneMaterial(KtSessionViewData *) {
  const KtWrappedImageEnv *w = kv_sn_thumb_state()->wrapped;
  g_plane_material_children = w ? Children(w->plane_material) : std::vector<Child>{};
}

// The flat preview's render against its table at unit scale s: its view,
// renderer and flags, the camera straight down on the unit square
// (orthographic, one unit across), and the plane entity's quad
// (0,0,0) (1,0,0) (1,1,0) (0,1,0) as its only geometry; lengths over s.
void CheckFlatPreview(const velum_test::ThumbRender &r, KtFloat s) {
  // A fatal assertion leaves this function but not the test that called it; here it guards the
  // dereferences of the environment below.
  const KtWrappedImageEnv *w = kv_sn_thumb_state()->wrapped;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(r.view, w->view);
  EXPECT_EQ(std::string(kv_sn_entity_get_name_for_output(r.view)), "$Wrapped-image view");
  EXPECT_EQ(r.execute, 0x200001u);
  // Masking and comparing with the same value demands both bits, 0x1000000 and 0x40000, and
  // ignores the others. A plain non-zero test would accept either one alone.
  EXPECT_EQ(r.flags & 0x1040000u, 0x1040000u);
  EXPECT_EQ(r.width, 48u);
  EXPECT_EQ(r.projection, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  const KtDouble from[3] = {0.5, 0.5, 1}, to[3] = {0.5, 0.5, 0}, up[3] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    // At scale 2 the camera goes from (0.25, 0.25, 0.5) to (0.25, 0.25, 0). The up vector is a
    // direction, not a length, and so is not divided.
    EXPECT_DOUBLE_EQ(r.from[i], from[i] / s);
    EXPECT_DOUBLE_EQ(r.to[i], to[i] / s);
    EXPECT_DOUBLE_EQ(r.up[i], up[i]);
  }
  // In this orthographic view the angle carries the width of the picture, so it shrinks with the
  // lengths: 0.5 at scale 2.
  EXPECT_DOUBLE_EQ(r.angle, 1.0 / s);
  ASSERT_EQ(r.geometry.size(), 1u);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(w->plane, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &cell), KI_STATUS_OK);
  // The renderer is handed the primitive that stands for the plane entity, while the corners are
  // read further down from the entity's content, which is a different variable.
  EXPECT_EQ(r.geometry[0], cell.value.ptr);
  EXPECT_EQ(std::string(kv_sn_entity_get_name_for_output(w->plane)), "$Wrapped-image plane");
  ASSERT_EQ(KiEntityGetVariable(w->plane, KI_PRIMITIVE_VAR_CONTENT, &cell), KI_STATUS_OK);
  const KtFloat one = 1 / s;
  const std::vector<std::vector<KtFloat>> quad = {{0, 0, 0}, {one, 0, 0}, {one, one, 0}, {0, one, 0}};
  // Exact comparison works here because 0, 1 and 0.5, the coordinates at scales 1 and 2, have
  // exact float forms.
  EXPECT_EQ(Corners(static_cast<KtPrim>(cell.value.ptr)), quad);
}

TEST_F(ThumbnailScenes, AWrappedImageColourIsPreviewedFlatOnlyWhenAsked) {
  KtEntity material = WrappedImageMaterial();
  KtEntity colour = ColourOf(material);
  ASSERT_NE(colour, nullptr) << "the table's entry 25 makes the colour";
  // The hook has to be in place before the request, since the material's contents are captured
  // while the renderer runs.
  velum_test::g_render_hook = RecordPlaneMaterial;
  KtImage *image = nullptr;
  ASSERT_EQ(kv_sn_thumbnail_create(material, 1, &image), KI_STATUS_OK);
  ASSERT_EQ(g_renders.size(), 1u);
  CheckFlatPreview(g_renders[0], 1);
  const KtWrappedImageEnv *w = kv_sn_thumb_state()->wrapped;
  ASSERT_NE(w, nullptr);
  // While it rendered, the plane's material held the colour and the material's texture space.
  bool colour_seen = false, space_seen = false;
  for (const Child &c : g_plane_material_children) {
    // The name alone would accept a reference to some other colour, so the target is compared as
    // well. The flags accumulate over the children, whose order does not matter.
    colour_seen |= c.name == "$Material ref" && TargetOf(c.entity) == colour;
    space_seen |= c.name == "$Material tex-sp ref";
  }
  EXPECT_TRUE(colour_seen);
  EXPECT_TRUE(space_seen);
  EXPECT_EQ(ChildNamed(w->plane_material, "$Material tex-sp ref"), nullptr) << "taken out after the render";
  KiImageDestroy(image);
  // Without bit 0 the same material gets the sphere.
  KtEntity sphere_view = ViewOfThumbnail(material, 0);
  ASSERT_NE(kv_sn_thumb_state()->material, nullptr);
  // The flat environment still exists at this point, so comparing the view proves which of the two
  // scenes this request used.
  EXPECT_EQ(sphere_view, kv_sn_thumb_state()->material->view);
  EXPECT_EQ(KiEntityDestroy(material), KI_STATUS_OK);
}

TEST_F(ThumbnailScenes, OtherColoursGetTheSphereAndManagerFlag8LeavesTheTextureSpaceOut) {
  KtEntity plain = KiEntityCreateMaterial("plain", nullptr);
  KtEntity sphere_view = ViewOfThumbnail(plain, 1);
  ASSERT_NE(kv_sn_thumb_state()->material, nullptr);
  EXPECT_EQ(sphere_view, kv_sn_thumb_state()->material->view);
  // Bit 0 alone does not build the flat environment. This has to be checked before the
  // wrapped-image material is requested below, as that request creates it.
  EXPECT_EQ(kv_sn_thumb_state()->wrapped, nullptr);

  KtData flag8 = kv_cell_word(KI_TYPE_BITFIELD, 0x40000008u);  // set bit 8
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_FLAGS, &flag8), KI_STATUS_OK);
  KtEntity material = WrappedImageMaterial();
  velum_test::g_render_hook = RecordPlaneMaterial;
  KtEntity view = ViewOfThumbnail(material, 1);
  ASSERT_NE(kv_sn_thumb_state()->wrapped, nullptr);
  EXPECT_EQ(view, kv_sn_thumb_state()->wrapped->view);
  bool colour_seen = false;
  for (const Child &c : g_plane_material_children) {
    colour_seen |= c.name == "$Material ref";
    EXPECT_NE(c.name, "$Material tex-sp ref");
  }
  // Also guards the loop above: with an empty list its check for the texture-space reference would
  // pass without having looked at anything.
  EXPECT_TRUE(colour_seen);
  EXPECT_EQ(KiEntityDestroy(material), KI_STATUS_OK);
  EXPECT_EQ(KiEntityDestroy(plain), KI_STATUS_OK);
}

// The sphere and the flat preview: the second request reuses every part of
// the first's environment and paints the same bytes.
TEST_F(ThumbnailScenes, TheSameRequestTwiceReusesTheEnvironmentAndGivesTheSameBytes) {
  const struct {
    bool flat;
    KtNat32 flags;
  } cases[] = {{false, 0}, {true, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flat ? "flat" : "sphere");
    KtEntity material = c.flat ? WrappedImageMaterial() : KiEntityCreateMaterial("m", nullptr);
    KtImage *first = nullptr, *second = nullptr;
    g_renders.clear();
    ASSERT_EQ(kv_sn_thumbnail_create(material, c.flags, &first), KI_STATUS_OK);
    // The state is copied by value, and so is the environment it points to. Keeping just the
    // pointers would compare the live objects with themselves after the second request, and a
    // rebuilt view or plane would go unnoticed.
    const KtThumbnailState st = *kv_sn_thumb_state();
    // The cast gives both branches of the conditional a common pointer type, as the two
    // environments are of different types.
    ASSERT_NE(c.flat ? static_cast<const void *>(st.wrapped) : st.material, nullptr);
    // Each case dereferences just the environment its own request was shown to have built; the
    // other copy stays empty and is not compared.
    const KtThumbnailEnv env = c.flat ? KtThumbnailEnv{} : *st.material;
    const KtWrappedImageEnv flat = c.flat ? *st.wrapped : KtWrappedImageEnv{};
    ASSERT_EQ(kv_sn_thumbnail_create(material, c.flags, &second), KI_STATUS_OK);
    const KtThumbnailState *now = kv_sn_thumb_state();
    EXPECT_EQ(now->material, st.material);
    EXPECT_EQ(now->wrapped, st.wrapped);
    if (c.flat) {
      EXPECT_EQ(now->wrapped->view, flat.view);
      EXPECT_EQ(now->wrapped->plane, flat.plane);
      EXPECT_EQ(now->wrapped->plane_material, flat.plane_material);
    } else {
      EXPECT_EQ(now->material->view, env.view);
      EXPECT_EQ(now->material->scene, env.scene);
      EXPECT_EQ(now->material->geometry, env.geometry);
    }
    ASSERT_EQ(g_renders.size(), 2u);
    EXPECT_EQ(g_renders[0].view, g_renders[1].view);
    // The pixels are compared while both images still exist; they are destroyed right after.
    EXPECT_EQ(Bytes(first), Bytes(second));
    KiImageDestroy(first);
    KiImageDestroy(second);
    EXPECT_EQ(KiEntityDestroy(material), KI_STATUS_OK);
  }
}

TEST_F(ThumbnailScenes, TheMaterialSceneStandsOnAGraduatedBackground) {
  KtEntity material = KiEntityCreateMaterial("m", nullptr);
  ASSERT_NE(ViewOfThumbnail(material, 0), nullptr);
  // The scene as the session views take it: a copy through the query.
  KtEntity scene = nullptr;
  ASSERT_EQ(kv_sn_thumbnail_query(KV_SN_THUMB_MATERIAL, &scene, nullptr), KI_STATUS_OK);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(std::string(kv_sn_entity_get_name_for_output(scene)), "$Material scene");
  KtEntity compound = ChildNamed(scene, "$Background");
  ASSERT_NE(compound, nullptr) << "entry 406 takes the two backgrounds";
  // The two backgrounds belong one level down, inside the compound. Finding the primary one
  // directly below the scene would mean that the compound had not taken it.
  EXPECT_EQ(ChildNamed(scene, "primary shader"), nullptr);
  EXPECT_EQ(kv_sn_shader_get_index(ShaderOf(compound)), 406u);
  KtEntity primary = ChildNamed(compound, "primary shader"), secondary = ChildNamed(compound, "secondary shader");
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(secondary, nullptr);
  auto white = ShaderOf(primary);
  auto graduated = ShaderOf(secondary);
  EXPECT_EQ(kv_sn_shader_get_index(white), 88u);
  EXPECT_EQ(ShaderTriple(white, "colour"), (std::vector<KtFloat>{1, 1, 1}));
  EXPECT_STREQ(kv_sn_shader_get_type(graduated, nullptr), "graduated");
  EXPECT_EQ(ShaderTriple(graduated, "top colour"), (std::vector<KtFloat>{0.7f, 0.7f, 0.7f}));
  // The bottom colour lies above 1, so this also shows that colour values are not clamped to the
  // range 0 to 1 on their way into the shader.
  EXPECT_EQ(ShaderTriple(graduated, "bottom colour"), (std::vector<KtFloat>{1.2f, 1.2f, 1.2f}));
  // The query handed out a copy, so the test has to destroy it.
  EXPECT_EQ(KiEntityDestroy(scene), KI_STATUS_OK);
  EXPECT_EQ(KiEntityDestroy(material), KI_STATUS_OK);
}

// The preview light studio of the material and render-style scenes.
TEST_F(ThumbnailScenes, ThePreviewStudiosHoldTheirTablesLights) {
  // In both studios the ambient and distant intensities add up to 1: 0.1 + 0.9 for the material
  // scene and 0.4 + 0.6 for the style scene.
  const struct {
    KtNat32 kind;
    KtFloat ambient, distant, location[3];
  } cases[] = {{KV_SN_THUMB_MATERIAL, 0.1f, 0.9f, {3, -2, 5}}, {KV_SN_THUMB_STYLE, 0.4f, 0.6f, {1.32f, -0.39f, 2.5f}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    KtThumbnailEnv *env = nullptr;
    ASSERT_EQ(sn_thumbnail_get_env(c.kind, 2, &env), KI_STATUS_OK);
    KtEntity studio = ChildNamed(env->scene, "$Light studio");
    ASSERT_NE(studio, nullptr);
    KtData shown{};
    ASSERT_EQ(KiEntityGetVariable(studio, 0x60800Au, &shown), KI_STATUS_OK);
    EXPECT_EQ(shown.value.n32, 0u);
    KtEntity ambient = ChildNamed(studio, "$Ambient"), distant = ChildNamed(studio, "$Distant");
    ASSERT_NE(ambient, nullptr);
    ASSERT_NE(distant, nullptr);
    EXPECT_FLOAT_EQ(Scalar(ShaderOf(ambient), "intensity"), c.ambient);
    KtShader d = ShaderOf(distant);
    EXPECT_FLOAT_EQ(Scalar(d, "intensity"), c.distant);
    EXPECT_EQ(ShaderTriple(d, "location"), (std::vector<KtFloat>{c.location[0], c.location[1], c.location[2]}));
    EXPECT_EQ(ShaderTriple(d, "to"), (std::vector<KtFloat>{0, 0, 0}));
    KtData cell{};
    // The integer arguments are read through the cell directly, because the Scalar helper returns
    // the cell's float member.
    ASSERT_EQ(KiShaderGetArg(d, "shadows", &cell), KI_STATUS_OK);
    EXPECT_EQ(cell.value.n32, 1u);
    ASSERT_EQ(KiShaderGetArg(d, "shadow resolution", &cell), KI_STATUS_OK);
    EXPECT_EQ(cell.value.i32, 256);
    ASSERT_EQ(KiShaderGetArg(d, "shadow quality", &cell), KI_STATUS_OK);
    EXPECT_EQ(cell.value.i32, 8);
    EXPECT_FLOAT_EQ(Scalar(d, "shadow softness"), 2.0f);
  }
}

// The material scene's objects in list order, at unit scale s.
struct Expected {
  // The same name is looked up in the environment's directory twice, once as a material entity and
  // once as a texture-space entity.
  const char *name;
  KtNat32 flags;           // two-sided and shadow flags
  const char *space;       // texture-space prototype, or null
  KtFloat scale;           // "latitude scale" or "scale"
  KtFloat origin[3];
  KtFloat direction[3];    // "axis direction" or "normal vector"
  bool material;
};
// Just these three flags are compared with the table; other flags on a primitive are masked out
// and may change freely.
constexpr KtNat32 kTwo = KI_PRIM_FLAG_SIDEDNESS, kNoCast = KI_PRIM_FLAG_NO_SHADOW_CAST,
                  kNoReceive = KI_PRIM_FLAG_NO_SHADOW_RECEIVE;

void CheckMaterialObjects(KtFloat s) {
  // Lengths are divided by s, but the spherical scales are s itself. At scale 2 the spheres have
  // scale 2 and origin (0.5, 0, 0), while the floor has scale 0.8 and origin (-1.2, -1, -1).
  // Directions do not change.
  const Expected rows[] = {
      {"$Outer sphere", kTwo, "spherical", s, {1 / s, 0, 0}, {0, 0, 1}, false},
      {"$Inner sphere", kTwo | kNoCast | kNoReceive, "spherical", s, {1 / s, 0, 0}, {0, 0, 1}, false},
      {"$Shadowed", kNoCast, nullptr, 0, {}, {}, true},
      {"$Back", 0, "arbitrary plane", 1.6f / s, {-2 / s, -2 / s, -2 / s}, {1, 0, 0}, true},
      {"$Floor", 0, "arbitrary plane", 1.6f / s, {-2.4f / s, -2 / s, -2 / s}, {0, 0, 1}, true},
      {"$Left", kNoCast, "arbitrary plane", 1.6f / s, {-2 / s, -2 / s, -2 / s}, {0, 1, 0}, true},
  };
  KtPrimRef list = nullptr;
  // Comes before the directory is read, because the next line uses the material environment
  // without a null check.
  ASSERT_EQ(kv_sn_thumbnail_get_geometry(KV_SN_THUMB_MATERIAL, &list), KI_STATUS_OK);
  const KtEntity directory = kv_sn_thumb_state()->material->directory;
  const std::vector<Child> entities = Children(directory);
  // The directory tells same-named entities apart by a number: "$Back", "$Back (2)".
  auto has = [&](const char *name, KtNat32 type) {
    // Accepts the exact name or the name followed by a space and an opening bracket. So "$Back
    // (2)" counts as "$Back", but a longer name such as "$Backdrop" does not.
    for (const Child &c : entities)
      if (c.type == type && (c.name == name || c.name.rfind(std::string(name) + " (", 0) == 0)) return true;
    return false;
  };
  std::vector<KtShader> spaces;
  KtPrimRef n = list->next;  // the first follows the handle
  for (const Expected &e : rows) {
    SCOPED_TRACE(e.name);
    ASSERT_NE(n, nullptr);
    KtPrim p = n->primitive;
    // The list is a ring whose handle is its last node. The handle is therefore visited as an
    // object too, and the walk ends after it instead of starting again at the first.
    n = n == list ? nullptr : n->next;
    EXPECT_EQ(KiPrimitiveGetFlags(p) & (kTwo | kNoCast | kNoReceive), e.flags);
    // Compared in both directions: a material entity where the table has none fails just like a
    // missing one. The texture-space check works the same way.
    EXPECT_EQ(has(e.name, KI_ENTITY_TYPE_MATERIAL), e.material);
    EXPECT_EQ(has(e.name, KI_ENTITY_TYPE_TEXTURE_SPACE), e.space != nullptr);
    // A negative offset means that the primitive's own contents do not hold the property. The
    // contents are searched directly so that the question is what the primitive itself carries.
    const bool own_space = KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_TEXTURE_SPACE) >= 0;
    EXPECT_EQ(own_space, e.space != nullptr);
    // A disagreement has already been recorded above; going on would read arguments from a texture
    // space that one side does not have.
    if (!e.space || !own_space) continue;
    KtShader t = KiPrimitiveGetTextureSpace(p);
    spaces.push_back(t);
    EXPECT_STREQ(kv_sn_shader_get_type(t, nullptr), e.space);
    // The two prototypes name their arguments differently, so this choice decides which scale and
    // direction arguments are read below.
    const bool sphere = std::string(e.space) == "spherical";
    EXPECT_FLOAT_EQ(Scalar(t, sphere ? "latitude scale" : "scale"), e.scale);
    if (sphere) {
      EXPECT_FLOAT_EQ(Scalar(t, "longitude scale"), e.scale);
    } else {
      EXPECT_FLOAT_EQ(Scalar(t, "aspect ratio"), 1);
    }
    const std::vector<KtFloat> origin = ShaderTriple(t, "origin"), direction = ShaderTriple(t, sphere ? "axis direction" : "normal vector");
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(origin[i], e.origin[i]);
      EXPECT_FLOAT_EQ(direction[i], e.direction[i]);
    }
  }
  // The walk sets n to null just after the handle, so a seventh object would leave it non-null
  // here, while a missing one stops the loop earlier.
  EXPECT_EQ(n, nullptr) << "six objects";
  ASSERT_GE(spaces.size(), 2u);
  // The two spheres have equal values in the table, so comparing the shader pointers is what shows
  // that they do not share one texture space.
  EXPECT_NE(spaces[0], spaces[1]) << "the inner sphere's texture space is a copy";
}

TEST_F(ThumbnailScenes, TheMaterialObjectsCarryTheirTextureSpacesAndSettings) { CheckMaterialObjects(1); }

TEST_F(ThumbnailScenes, AUnitScaleOf2HalvesTheLengthsAndSetsTheSphericalScales) {
  // A current session whose length scale is 2.
  KtEntity session = KiEntityCreateSession("halved", nullptr);
  ASSERT_NE(session, nullptr);
  KtData length = kv_cell_float(2);
  ASSERT_EQ(KiEntityAction(session, KI_SESSION_ACTION_KEEP_CONTROL, KI_CONTROL_GEOMETRY_LENGTH_SCALE, &length), 0u);
  // The session is made current before anything is previewed, so the scene is built under its
  // length scale.
  ASSERT_EQ(KiSessionSet(session), KI_STATUS_OK);
  // Fatal, because the numbers below all rest on a length of 1 becoming 0.5.
  ASSERT_DOUBLE_EQ(kv_sn_utils_get_linear_scale(1.0, nullptr), 0.5);
  CheckMaterialObjects(2);
  // The quads too: the shadowed quad's first corner (-3, -2.5, -2.4) halved.
  KtPrimRef list = nullptr;
  ASSERT_EQ(kv_sn_thumbnail_get_geometry(KV_SN_THUMB_MATERIAL, &list), KI_STATUS_OK);
  // The handle's next node is the outer sphere, the one after it the inner sphere, and the third
  // the shadowed quad, in the order of the table above.
  KtPrim shadowed = list->next->next->next->primitive;
  const std::vector<std::vector<KtFloat>> corners = Corners(shadowed);
  ASSERT_EQ(corners.size(), 4u);
  // Halving a float changes its exponent and not its digits, so -2.4f becomes exactly -1.2f and no
  // tolerance is needed.
  EXPECT_EQ(corners[0], (std::vector<KtFloat>{-1.5f, -1.25f, -1.2f}));
  // And the flat preview's.
  KtEntity material = WrappedImageMaterial();
  // A non-null view also means that exactly one render was recorded, which makes the first entry
  // valid on the next line.
  ASSERT_NE(ViewOfThumbnail(material, 1), nullptr);
  CheckFlatPreview(g_renders[0], 2);
  EXPECT_EQ(KiEntityDestroy(material), KI_STATUS_OK);
  // The session stops being the current one before it is destroyed, so no current session is left
  // pointing at a destroyed entity.
  KiSessionSet(nullptr);
  EXPECT_EQ(KiEntityDestroy(session), KI_STATUS_OK);
}

// Follows the scenery down level by level: the scene holds the room, the room holds the box, and
// the box holds its material.
TEST_F(ThumbnailScenes, SceneryObjectsAreEntitiesWithMaterialEntitiesBelowThem) {
  KtThumbnailEnv *env = nullptr;
  ASSERT_EQ(sn_thumbnail_get_env(KV_SN_THUMB_STUDIO, 2, &env), KI_STATUS_OK);
  KtEntity room = ChildNamed(env->scene, "$Studio icon scenery");
  ASSERT_NE(room, nullptr);
  KtEntity box = ChildNamed(room, "$Studio icon scenery box");
  ASSERT_NE(box, nullptr);
  bool material = false;
  // The material has the same name as the box above it, so the type is tested together with the
  // name.
  for (const Child &c : Children(box)) material |= c.type == KI_ENTITY_TYPE_MATERIAL && c.name == "$Studio icon scenery box";
  EXPECT_TRUE(material);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(box, KI_PRIMITIVE_VAR_CONTENT, &cell), KI_STATUS_OK);
  auto mesh = static_cast<KtPrim>(cell.value.ptr);
  ASSERT_NE(mesh, nullptr);
  // A negative offset means that the mesh holds no material property of its own. One stored there
  // would be a second source beside the entity's material.
  EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(mesh), KI_PROP_PRIM_MATERIAL), 0)
      << "the material comes from the entity below, not the primitive";
}

}  // namespace
