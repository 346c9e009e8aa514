// Thumbnails through a fake renderer bound as the session views' update:
// each preview environment renders its own view once per thumbnail, 48 x 48,
// with the synchronous main update flags, its table's camera and renderer
// and its predefined kind for the preview objects;
// a failed render keeps the old image; a light studio's shown state comes
// back; other entities are refused.
#include <gtest/gtest.h>

#include <vector>

#include "ki/interfaces.h"
#include "ki/notify.h"
#include "sesman/types/primitive/primitive.h"
#include "support/scene_parts.h"
#include "thumbnail_fixture.h"

namespace {

using velum_test::g_renders;
using Thumbnails = velum_test::ThumbnailTest;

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
    KtNat32 execute, kind, predefined;
  } cases[] = {
      {material, {3, -5.4687, 1.4}, 41.5548, 0x890001u, 3, 20},
      {studio, {1.73205, -0.1, -0.15}, 27.4, 0x200002u, 6, 21},
      // The test style's shader is no real-time one: a copy of the style is the view's renderer.
      {style, {0.662, 1.413, 0.8}, 60.0, 0, 17, 22},
  };
  std::vector<KtEntity> views;
  for (const auto &c : cases) {
    g_renders.clear();
    KtImage *image = nullptr;
    ASSERT_EQ(kv_sn_thumbnail_create(c.entity, 0, &image), KI_STATUS_OK);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width, 48u);
    EXPECT_EQ(image->Height, 48u);
    ASSERT_EQ(g_renders.size(), 1u) << "one render per thumbnail";
    const velum_test::ThumbRender &s = g_renders[0];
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
    // It shows its predefined kind, which stands for the environment's preview objects.
    EXPECT_EQ(s.geometry.size(), 1u);
    KtPrimRef objects = nullptr;
    ASSERT_EQ(kv_sn_thumbnail_get_geometry(c.kind, &objects), KI_STATUS_OK);
    EXPECT_EQ(kv_sn_prim_cached(c.predefined), objects);
    views.push_back(s.view);
    KiImageDestroy(image);
  }
  EXPECT_NE(views[0], views[1]);
  EXPECT_NE(views[1], views[2]);
  for (KtEntity e : {material, studio, style}) EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
}

std::vector<KtNat32> g_warnings;
KtNat32 RecordWarning(void *, KtNat32 notification_class, KtNat32 message, const char *, KtData *, va_list) {
  if (notification_class == KI_NOTIFY_WARNING) g_warnings.push_back(message);
  return 0;
}

// A style drawn in real time is previewed by a fixed renderer instead: the
// wireframe for the table's entry 1395, another for the rest; the session
// hears of it once.
TEST_F(Thumbnails, RealTimeStylesGetAFixedRendererAndOneNotice) {
  g_warnings.clear();
  kv_sn_notify_set_handler(nullptr, RecordWarning);
  const struct {
    const char *shader;
    KtNat32 execute;
  } cases[] = {{velum_test::kRealTimeStyles[0], 0xA0001u}, {velum_test::kRealTimeStyles[1], 0xC0003u},
               {velum_test::kRealTimeStyles[0], 0xA0001u}};
  for (const auto &c : cases) {
    KtEntity style = KiEntityCreateRenderStyle(c.shader, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, c.shader));
    ASSERT_NE(style, nullptr) << c.shader;
    g_renders.clear();
    KtImage *image = nullptr;
    ASSERT_EQ(kv_sn_thumbnail_create(style, 0, &image), KI_STATUS_OK) << c.shader;
    ASSERT_EQ(g_renders.size(), 1u);
    EXPECT_EQ(g_renders[0].execute, c.execute) << c.shader;
    EXPECT_FALSE(g_renders[0].styled) << "the style takes no part";
    KiImageDestroy(image);
    EXPECT_EQ(KiEntityDestroy(style), KI_STATUS_OK);
  }
  EXPECT_EQ(g_warnings, std::vector<KtNat32>{213u});
  kv_sn_notify_set_handler(nullptr, nullptr);
}

TEST_F(Thumbnails, AFailedRenderKeepsThePreviousImage) {
  KtEntity material = KiEntityCreateMaterial("m", nullptr);
  KtImage *image = nullptr;
  ASSERT_EQ(kv_sn_thumbnail_create(material, 0, &image), KI_STATUS_OK);
  KtImage *kept = image;
  velum_test::g_render_answer = KI_STATUS_ACCESS_DENIED;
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
  EXPECT_TRUE(g_renders.empty());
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
  velum_test::g_render_answer = KI_STATUS_ACCESS_DENIED;  // also when the render fails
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
  } cases[] = {{3, 6}, {6, 2}, {17, 6}};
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
