// Material pictures: the thumbnail studio built once (its scene, sphere and
// flat picture views of 48 by 48 over the session manager's image driver)
// and one render request per picture through the view a material's colour
// asks for; the picture action of materials, and the component picture a
// shader entity draws on the "$Comp material".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/types/material/material_fixture.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kPictureAction = 0x8001u;
constexpr KtNat32 kManagerPictures = 0x1u;  // manager flag: material pictures through the studio

// One recorded update call: the view that was asked to draw and the device it had at that moment.
// Both are noted during the call, so later changes to the view don't alter them.
struct Render {
  KtEntity view;
  void *device;
};
// Global because the bound update is a plain function with no place for a context pointer.
std::vector<Render> g_renders;
// Reports success without drawing anything, so the tests can check the size and target of a
// picture but not its pixels.
KtStatus RecordingUpdate(KtSessionViewData *view, KtNat32) noexcept {
  g_renders.push_back({view->entity, view->device});
  return KI_STATUS_OK;
}

class MaterialPictures : public velum_test::MaterialTest {
 protected:
  // The list outlives a single test, so it is emptied here, or the counts would include earlier
  // renders. The recorder is bound anew for each test because one of them unbinds it.
  void SetUp() override {
    MaterialTest::SetUp();
    g_renders.clear();
    kv_sn_session_view_bind_update(RecordingUpdate);
  }
  static KtNat32 ViewWord(KtEntity view, KtNat32 variable) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(view, variable, &cell), 0u) << std::hex << variable;
    return cell.value.n32;
  }
  // An ASSERT that fails in here leaves only this helper, not the test that called it. The flag
  // belongs to the session manager and not to an entity, so the tests that turn it on also turn it
  // off at their end.
  static void ManagerPictures(bool on) {
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, (on ? KI_ENTITY_ADD_FLAGS : KI_ENTITY_REMOVE_FLAGS) | kManagerPictures);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_FLAGS, &flags), 0u);
  }
};

TEST_F(MaterialPictures, TheStudioIsBuiltOnceAndEachPictureIsOneRenderOfItsView) {
  KtEntity e = KiEntityCreateMaterial("pictured", nullptr);
  KtImage *image = nullptr;
  ASSERT_EQ(kv_sn_material_create_image(e, &image), 0u);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width, 48u);
  EXPECT_EQ(image->Height, 48u);
  // Taken by value on purpose: the later checks compare this first state with the current one, and
  // a reference would compare the studio with itself.
  const KvSnMaterialStudio studio = kv_sn_mat_state()->studio;
  for (KtEntity part : {studio.scene, studio.sphere_view, studio.picture_view, studio.sphere, studio.plane,
                        studio.picture_material, studio.picture_scenery})
    EXPECT_NE(part, nullptr);
  EXPECT_EQ(Name(studio.sphere_view), "$Material icon view");
  EXPECT_EQ(Name(studio.picture_view), "$Material icon wi-view");
  EXPECT_EQ(Name(studio.scene), "$Material scene");
  const struct {
    KtEntity view;
    KtNat32 method;
  } views[] = {{studio.sphere_view, 0x200002u}, {studio.picture_view, 0x200001u}};
  for (const auto &v : views) {
    EXPECT_EQ(ViewWord(v.view, KI_SESSION_VIEW_VAR_WIDTH), 48u);
    EXPECT_EQ(ViewWord(v.view, KI_SESSION_VIEW_VAR_HEIGHT), 48u);
    EXPECT_EQ(ViewWord(v.view, KI_SESSION_VIEW_VAR_STD_EXECUTE), v.method);
  }
  ASSERT_EQ(g_renders.size(), 1u);
  EXPECT_EQ(g_renders[0].view, studio.sphere_view) << "a shaded colour is shown on the sphere";
  EXPECT_EQ(g_renders[0].device, image) << "rendered into the new picture";

  // Only the address is kept for the comparison. The picture behind it is not touched again after
  // the next call, which replaces it.
  KtImage *first = image;
  ASSERT_EQ(kv_sn_material_create_image(e, &image), 0u);
  EXPECT_NE(image, first) << "a new picture replaces the old one";
  ASSERT_EQ(g_renders.size(), 2u);
  EXPECT_EQ(kv_sn_mat_state()->studio.scene, studio.scene) << "the studio is built once";
  EXPECT_EQ(kv_sn_mat_state()->studio.sphere, studio.sphere);

  // A colour shown as it is goes through the flat picture view.
  KtEntity flat = Material({Make(KI_SHADER_CLASS_COLOUR, "wrapped image")}, "flat");
  // A pointer of its own, so that the picture in image stays in place for the failure check
  // further down.
  KtImage *picture = nullptr;
  ASSERT_EQ(kv_sn_material_create_image(flat, &picture), 0u);
  ASSERT_EQ(g_renders.size(), 3u);
  EXPECT_EQ(g_renders[2].view, studio.picture_view);
  KiImageDestroy(picture);

  // A render that fails leaves the caller's picture as it was.
  kv_sn_session_view_bind_update(nullptr);
  KtImage *kept = image;
  // With no update bound the render can't succeed. The caller's pointer must be unchanged, and the
  // picture is still the caller's to destroy.
  EXPECT_TRUE(KI_FAILED(kv_sn_material_create_image(e, &image)));
  EXPECT_EQ(image, kept);
  KiImageDestroy(image);
  EXPECT_EQ(KiEntityDestroy(flat), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(MaterialPictures, ThePictureActionTakesTheStudioOnlyWhenTheManagerSaysSo) {
  // Without the manager's word the picture is the session manager's thumbnail, rendered in its own view.
  for (bool studio : {false, true}) {
    SCOPED_TRACE(studio);
    // Emptied on each pass, so that exactly one render is expected both times.
    g_renders.clear();
    ManagerPictures(studio);
    KtEntity e = KiEntityCreateMaterial("action", nullptr);
    ASSERT_EQ(KiEntityAction(e, kPictureAction), 0u);
    ASSERT_EQ(g_renders.size(), 1u);
    const KvSnMaterialStudio &s = kv_sn_mat_state()->studio;
    // One check serves both passes: with the flag off the view must be some other one, with it on
    // it must be the studio's sphere view.
    EXPECT_EQ(g_renders[0].view == s.sphere_view, studio);
    KtData picture{};
    // The picture is only looked at through the entity's variable. Unlike those returned by
    // kv_sn_material_create_image, it isn't destroyed by the test.
    ASSERT_EQ(KiEntityGetVariable(e, KI_ENTITY_VAR_IMAGE, &picture), 0u);
    ASSERT_NE(picture.value.ptr, nullptr);
    EXPECT_EQ(static_cast<KtImage *>(picture.value.ptr)->Width, 48u);
    EXPECT_EQ(Record(e)->image_state, 1u) << "made on request, with the thumbnail switch off";
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
  ManagerPictures(false);
}

TEST_F(MaterialPictures, AShaderEntityDrawsItsComponentOnTheComponentPictureMaterial) {
  ManagerPictures(true);
  KtEntity colour = KiEntityCreateShader("swatch", Make(KI_SHADER_CLASS_COLOUR, velum_test::kScaled));
  ASSERT_NE(colour, nullptr);
  ASSERT_EQ(KiEntityAction(colour, kPictureAction), 0u);
  // Kept for the comparison after the second picture, which must find the same material in place.
  KtEntity material = kv_sn_mat_state()->component_picture;
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(Name(material), "$Comp material");
  EXPECT_EQ(EngineShader(material, KI_SHADER_CLASS_REFLECTANCE), "matte");
  KtData picture{};
  ASSERT_EQ(KiEntityGetVariable(colour, KI_ENTITY_VAR_IMAGE, &picture), 0u);
  EXPECT_NE(picture.value.ptr, nullptr) << "the picture is the shader entity's own";
  EXPECT_EQ(g_renders.size(), 1u);
  // Slots may be empty, hence the null check. A reference left behind would tie the shared
  // material to a shader entity that is destroyed at the end.
  for (KtEntity part : Record(material)->parts) {
    if (part) {
      EXPECT_NE(Name(part), "$Component ref") << "the reference is gone after the picture";
    }
  }
  ASSERT_EQ(KiEntityAction(colour, kPictureAction), 0u);
  EXPECT_EQ(kv_sn_mat_state()->component_picture, material) << "made once";

  // Only the four material component classes have a component picture.
  StandIn(KI_SHADER_CLASS_BACKGROUND, "plain", {{"colour", velum_test::Colour(0, 0, 0)}});
  KtEntity background = kv_sn_shader_create("not a component", Make(KI_SHADER_CLASS_BACKGROUND, "plain"));
  ASSERT_NE(background, nullptr);
  // The manager's flag is still on and the shader itself is valid, so the refusal comes from the
  // class alone.
  EXPECT_EQ(KiEntityAction(background, kPictureAction), KtStatus(KI_STATUS_BAD_ARGUMENT));
  kv_sn_entity_discard(background);
  EXPECT_EQ(KiEntityDestroy(colour), 0u);
  ManagerPictures(false);
}

}  // namespace
