// Test fixture: the session manager up with the previews' shaders, and a
// fake renderer bound as the session views' update that records what each
// render was given (view, flags, size, renderer, camera, geometry) and
// paints the image from the camera, so the same camera gives the same bytes.
// The preview shaders that no library registers yet stand in as
// prototypes with their arguments, and join the table where it lacks them.
#ifndef VELUM_TEST_THUMBNAIL_FIXTURE_H
#define VELUM_TEST_THUMBNAIL_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/entity.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/types/test_style_setup.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/primitive_views.h"
#include "sesman/views/views_private.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace velum_test {

struct ThumbRender {
  KtEntity view;
  KtNat32 flags, width, height, execute;
  bool styled;  // a render-style entity of the view's took part
  KtEnum projection;
  KtDouble from[3], to[3], up[3], angle;
  std::vector<KtPrim> geometry;  // the view's own geometry list, first to last
};

inline std::vector<ThumbRender> g_renders;
inline KtStatus g_render_answer = KI_STATUS_OK;
inline void (*g_render_hook)(KtSessionViewData *) = nullptr;  // runs inside each render

inline KtStatus FakeThumbnailRender(KtSessionViewData *v, KtNat32 flags) noexcept {
  ThumbRender r{v->entity, flags, v->width, v->height, v->std_method.execute, v->std_method.style != nullptr,
                0, {}, {}, {}, 0, {}};
  KtData in_use{};
  KiEntityGetVariable(v->entity, KI_SESSION_VIEW_VAR_VIEW, &in_use);
  KtPoint from{}, to{};
  KtVector up{};
  if (auto camera = static_cast<KtView>(in_use.value.ptr))
    KiViewGetPinhole(camera, from, to, up, &r.projection, &r.angle);
  for (int i = 0; i < 3; ++i) r.from[i] = from[i], r.to[i] = to[i], r.up[i] = up[i];
  if (auto list = static_cast<KtPrimRef>(v->geometry))
    for (KtPrimRef n = list->next;; n = n->next) {
      r.geometry.push_back(n->primitive);
      if (n == list) break;
    }
  g_renders.push_back(r);
  if (g_render_hook) g_render_hook(v);
  if (KI_FAILED(g_render_answer)) return g_render_answer;
  auto *image = static_cast<KtImage *>(v->device);
  if (!image || !image->Data) return KI_STATUS_BAD_ARGUMENT;
  const size_t n = size_t(image->Width) * image->Height;
  auto *bytes = static_cast<unsigned char *>(image->Data);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(std::lround(from[i % 3] * 10 + i));
  return KI_STATUS_OK;
}

// The preview shaders' table entries beside the engine's.
inline void AddPreviewShadersToTable() {
  AddTestStyleToTable();
  AddToTable("test_previews.dat",
             "6960 5 spherical SHADER\n6961 5 \"arbitrary plane\" SHADER\n6962 8 ambient SHADER\n"
             "6963 2 constant SHADER\n"
             "1395 16 \"test real time\" SHADER\n6964 16 \"test real time b\" SHADER\n");
}

// Render styles drawn in real time (capability 212): the table's entry 1395 and another.
constexpr const char *kRealTimeStyles[2] = {"test real time", "test real time b"};

// The preview shaders, between the engine's start and the session manager's.
inline void RegisterPreviewShaders() {
  const KtData none = Pointer(nullptr, KI_TYPE_SHADER);
  const KtData origin = kv_cell_triple(KI_TYPE_POINT, 0, 0, 0), z = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1);
  StandIn(KI_SHADER_CLASS_COLOUR, "wrapped image",
               {{"image", Pointer(nullptr, KI_TYPE_GENERIC_PTR)}, {"file name", kv_cell_string("")}});
  EXPECT_TRUE(KvShaderExists(KI_SHADER_CLASS_REFLECTANCE, "constant"));  // the Quartz library's own
  StandIn(KI_SHADER_CLASS_TRANSPARENCY, "none", {});
  StandIn(KI_SHADER_CLASS_TEXTURE_SPACE, "spherical",
               {{"latitude scale", Float(1)}, {"longitude scale", Float(1)}, {"origin", origin},
                {"axis direction", z}});
  StandIn(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane",
               {{"scale", Float(1)}, {"aspect ratio", Float(1)}, {"origin", origin}, {"normal vector", z},
                {"up", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0)}});
  StandIn(KI_SHADER_CLASS_BACKGROUND, "plain", {{"colour", Colour(0, 0, 0)}});
  StandIn(KI_SHADER_CLASS_BACKGROUND, "graduated", {{"top colour", Colour(0, 0, 0)}, {"bottom colour", Colour(1, 1, 1)}});
  StandIn(KI_SHADER_CLASS_LIGHT, "ambient", {{"intensity", Float(1)}});
  StandIn(KI_SHADER_CLASS_LIGHT, "distant",
          {{"intensity", Float(1)}, {"location", origin}, {"to", origin}, {"shadows", kv_cell_boolean(0)},
           {"shadow resolution", kv_cell_int32(0)}, {"shadow quality", kv_cell_int32(0)},
           {"shadow softness", Float(0)}});
  for (const char *name : kRealTimeStyles) {
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_INTERFACE, name, {0x5060300u, 0x8030300u}, {}), 0u) << name;
    ASSERT_EQ(AddCapabilities(name, {16u, 100u, 117u, 212u}), 0u) << name;
  }
  StandIn(KI_SHADER_CLASS_BACKGROUND, "ray cube",
               {{"primary shader", none}, {"secondary shader", none}, {"reflected shader", none},
                {"refracted shader", none}});
}

class ThumbnailTest : public SesmanTest {
 protected:
  void SetUp() override {
    AddPreviewShadersToTable();
    SesmanTest::SetUp();
    RegisterTestStyle();
    RegisterPreviewShaders();
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
    g_renders.clear();
    g_render_answer = KI_STATUS_OK;
    g_render_hook = nullptr;
    kv_sn_session_view_bind_update(FakeThumbnailRender);
  }
  static std::vector<unsigned char> Bytes(const KtImage *image) {
    const auto *b = static_cast<const unsigned char *>(image->Data);
    return {b, b + size_t(image->Width) * image->Height};
  }
};

}  // namespace velum_test

#endif
