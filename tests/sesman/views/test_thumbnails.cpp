// Thumbnails through a fake renderer bound as the session views' update:
// each preview environment renders its own view once per thumbnail, 48 x 48,
// with the synchronous main update flags, its table's camera and renderer;
// environments are built once; a failed render keeps the old image; a
// light studio's shown state comes back; other entities are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ki/entity.h"
#include "ki/interfaces.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/types/test_style_setup.h"
#include "support/scene_parts.h"
#include "support/shader_table_start.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/primitive_views.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

struct Thumbnail {
  KtEntity view;
  KtNat32 flags, width, height, execute;
  bool styled;
  KtDouble from[3], to[3], angle;
};
std::vector<Thumbnail> g_thumbnails;
KtStatus g_answer = KI_STATUS_OK;

// A renderer: records what it was given, then paints the image from the camera, so
// that the same camera gives the same bytes.
KtStatus FakeRender(KtSessionViewData *v, KtNat32 flags) noexcept {
  Thumbnail s{v->entity, flags, v->width, v->height, v->std_method.execute, v->std_method.shader != nullptr, {}, {}, 0};
  KtData in_use{};
  KiEntityGetVariable(v->entity, KI_SESSION_VIEW_VAR_VIEW, &in_use);
  auto camera = static_cast<KtView>(in_use.value.ptr);
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  if (camera) KiViewGetPinhole(camera, from, to, up, &projection, &s.angle);
  for (int i = 0; i < 3; ++i) s.from[i] = from[i], s.to[i] = to[i];
  g_thumbnails.push_back(s);
  if (KI_FAILED(g_answer)) return g_answer;
  auto *image = static_cast<KtImage *>(v->device);
  if (!image || !image->Data) return KI_STATUS_BAD_ARGUMENT;
  const size_t n = size_t(image->Width) * image->Height;
  auto *bytes = static_cast<unsigned char *>(image->Data);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(std::lround(from[i % 3] * 10 + i));
  return KI_STATUS_OK;
}

class Thumbnails : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    velum_test::AddTestStyleToTable();  // render styles of the test shader
    SesmanTest::SetUp();
    velum_test::RegisterTestStyle();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);  // the previews' shaders
    g_thumbnails.clear();
    g_answer = KI_STATUS_OK;
    kv_sn_session_view_bind_update(FakeRender);
  }
  std::vector<unsigned char> Bytes(const KtImage *image) {
    const auto *b = static_cast<const unsigned char *>(image->Data);
    return {b, b + size_t(image->Width) * image->Height};
  }
};

TEST_F(Thumbnails, EachKindRendersItsOwnViewWithItsCameraAndRenderer) {
  KtEntity material = KiEntityCreateMaterial("m", nullptr);
  KtEntity studio = velum_test::SceneStudio();
  KtEntity style = velum_test::MakeTestStyle("r");
  ASSERT_NE(material, nullptr);
  ASSERT_NE(studio, nullptr);
  ASSERT_NE(style, nullptr);
  const struct {
    KtEntity entity;
    KtDouble from[3], angle;
    KtNat32 execute;
  } cases[] = {
      {material, {3, -5.4687, 1.4}, 41.5548, 0x890001u},
      {studio, {1.73205, -0.1, -0.15}, 27.4, 0x200002u},
      // The test style's shader is no real-time one: a copy of the style is the view's renderer.
      {style, {0.662, 1.413, 0.8}, 60.0, 0},
  };
  std::vector<KtEntity> views;
  for (const auto &c : cases) {
    g_thumbnails.clear();
    KtImage *image = nullptr;
    ASSERT_EQ(kv_sn_thumbnail_create(c.entity, 0, &image), KI_STATUS_OK);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width, 48u);
    EXPECT_EQ(image->Height, 48u);
    ASSERT_EQ(g_thumbnails.size(), 1u) << "one render per thumbnail";
    const Thumbnail &s = g_thumbnails[0];
    EXPECT_EQ(s.flags & KV_SN_THUMB_UPDATE_FLAGS, KV_SN_THUMB_UPDATE_FLAGS);
    EXPECT_EQ(s.width, 48u);
    EXPECT_EQ(s.height, 48u);
    EXPECT_EQ(s.execute, c.execute);
    EXPECT_EQ(s.styled, c.entity == style);
    KtData after{};
    ASSERT_EQ(KiEntityGetVariable(s.view, KI_SESSION_VIEW_VAR_STD_STYLE, &after), KI_STATUS_OK);
    if (c.entity == style) {
      EXPECT_EQ(after.value.ptr, nullptr) << "the copy leaves the view afterwards";
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.from[i], c.from[i], 1e-5);
    EXPECT_NEAR(s.angle, c.angle, 1e-4);
    views.push_back(s.view);
    KiImageDestroy(image);
  }
  EXPECT_NE(views[0], views[1]);
  EXPECT_NE(views[1], views[2]);
  for (KtEntity e : {material, studio, style}) EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
}

TEST_F(Thumbnails, TheSameRequestTwiceReusesTheEnvironmentAndGivesTheSameBytes) {
  KtEntity material = KiEntityCreateMaterial("m", nullptr);
  KtImage *first = nullptr, *second = nullptr;
  ASSERT_EQ(kv_sn_thumbnail_create(material, 0, &first), KI_STATUS_OK);
  KtThumbnailEnv *env = kv_sn_thumb_state()->material;
  ASSERT_NE(env, nullptr);
  const KtThumbnailEnv before = *env;
  ASSERT_EQ(kv_sn_thumbnail_create(material, 0, &second), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_thumb_state()->material, env);
  EXPECT_EQ(env->view, before.view);
  EXPECT_EQ(env->scene, before.scene);
  EXPECT_EQ(env->geometry, before.geometry);
  EXPECT_EQ(Bytes(first), Bytes(second));
  KiImageDestroy(first);
  KiImageDestroy(second);
  EXPECT_EQ(KiEntityDestroy(material), KI_STATUS_OK);
}

TEST_F(Thumbnails, AFailedRenderKeepsThePreviousImage) {
  KtEntity material = KiEntityCreateMaterial("m", nullptr);
  KtImage *image = nullptr;
  ASSERT_EQ(kv_sn_thumbnail_create(material, 0, &image), KI_STATUS_OK);
  KtImage *kept = image;
  g_answer = KI_STATUS_ACCESS_DENIED;
  EXPECT_TRUE(KI_FAILED(kv_sn_thumbnail_create(material, 0, &image)));
  EXPECT_EQ(image, kept);
  KiImageDestroy(image);
  EXPECT_EQ(KiEntityDestroy(material), KI_STATUS_OK);
}

TEST_F(Thumbnails, OtherEntitiesAreRefusedAndTheCellIsUntouched) {
  KtEntity scene = KiEntityCreateScene("not previewed", KiInterfaceCreate("scene"));
  ASSERT_NE(scene, nullptr);
  KtImage *image = reinterpret_cast<KtImage *>(uintptr_t{0x1000});
  EXPECT_EQ(kv_sn_thumbnail_create(scene, 0, &image), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(image, reinterpret_cast<KtImage *>(uintptr_t{0x1000}));
  EXPECT_TRUE(g_thumbnails.empty());
  KtPrimRef list = nullptr;
  EXPECT_EQ(kv_sn_thumbnail_get_geometry(9, &list), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(KiEntityDestroy(scene), KI_STATUS_OK);
}

TEST_F(Thumbnails, AStudiosShownStateComesBackAfterItsPreview) {
  KtEntity studio = velum_test::SceneStudio();
  constexpr KtNat32 kShown = 0x62800Au;
  KtData three = kv_cell_enum(3);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(studio, kShown, &three)));
  KtImage *image = nullptr;
  ASSERT_EQ(kv_sn_thumbnail_create(studio, 0, &image), KI_STATUS_OK);
  KtData after{};
  ASSERT_EQ(KiEntityGetVariable(studio, kShown, &after), KI_STATUS_OK);
  EXPECT_EQ(after.value.n32, 3u);
  g_answer = KI_STATUS_ACCESS_DENIED;  // also when the render fails
  EXPECT_TRUE(KI_FAILED(kv_sn_thumbnail_create(studio, 0, &image)));
  ASSERT_EQ(KiEntityGetVariable(studio, kShown, &after), KI_STATUS_OK);
  EXPECT_EQ(after.value.n32, 3u);
  KiImageDestroy(image);
  EXPECT_EQ(KiEntityDestroy(studio), KI_STATUS_OK);
}

TEST_F(Thumbnails, TheGeometryListsHoldThePreviewObjects) {
  const struct {
    KtNat32 kind;
    int objects;
  } cases[] = {{3, 6}, {6, 7}, {17, 6}};
  for (const auto &c : cases) {
    KtPrimRef list = nullptr;
    ASSERT_EQ(kv_sn_thumbnail_get_geometry(c.kind, &list), KI_STATUS_OK) << c.kind;
    int n = 0;
    for (KtPrimRef r = list; r; r = r->next == list ? nullptr : r->next) {
      EXPECT_NE(r->primitive, nullptr);
      ++n;
    }
    EXPECT_EQ(n, c.objects) << c.kind;
  }
}

}  // namespace
