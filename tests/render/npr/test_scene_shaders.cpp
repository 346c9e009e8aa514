// The NPR scene shaders: their registration (class, version, default
// flags, capability, parameters), "edge" against smoothstep's closed form,
// "buffered image" reading a buffer's pixel, "two shaders" running what is
// set and not itself, "npr atmospheric"'s fog against exp(-d / h) and its
// snow flakes at cell centres against the blend rule, and the jitter table
// counted by its loaded instances.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ki/image.h"
#include "ki/memory.h"
#include "ki/npr.h"
#include "ki/parameter.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "render/npr/np_private.h"
#include "support/engine_fixture.h"
#include "support/stored_args.h"
#include "system/kit/cells.h"

namespace {

class NprSceneShaders : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) KiShaderDestroy(*it);
    WholeEngineTest::TearDown();
  }
  KtShader Make(KtNat32 cls, const char *name) {
    KtShader s = KiShaderCreate(cls, name);
    if (s) made_.push_back(s);
    return s;
  }
  void Set(KtShader s, const char *name, KtData v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  KtShaderGlobals &G() { return *KiShaderGetGlobals(); }
  std::vector<KtShader> made_;
};

TEST_F(NprSceneShaders, RegisteredAsStated) {
  struct Case {
    const char *name;
    KtNat32 cls, capability;
    KtNat32 flags[10];
    std::vector<std::pair<const char *, KtNat32>> params;  // name, uid
  } cases[] = {
      {"buffered image", KI_SHADER_CLASS_BACKGROUND, 6, {1, 0, 3, 35}, {{"buffer", 58}}},
      {"edge", KI_SHADER_CLASS_TRANSPARENCY, 2, {1, 1, 3, 35}, {{"step size", 58}, {"edge level", 59}, {"centre level", 60}}},
      {"npr image", KI_SHADER_CLASS_BACKGROUND, 6, {1, 0, 3, 35}, {{"background", 58}}},
      {"two shaders", KI_SHADER_CLASS_FOREGROUND, 5, {0, 0, 4, 35, 16}, {{"shader 1", 58}, {"shader 2", 59}}},
      {"npr atmospheric", KI_SHADER_CLASS_FOREGROUND, 5, {3, 0, 4, 35},
       {{"fog half distance", 58}, {"fog min half distance", 59}, {"fog max distance", 60},
        {"fog vertical variation", 61}, {"fog noise", 62}, {"fog noise scale", 63}, {"fog colour", 64},
        {"fog amount", 65}, {"snow near scale", 66}, {"snow far scale", 67}, {"snow flake size", 68},
        {"snow flake density", 69}, {"snow noise amplitude", 70}, {"snow noise scale", 71},
        {"snow flake colour", 72}, {"snow amount", 73}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader s = Make(c.cls, c.name);
    ASSERT_NE(s, nullptr);
    KtShaderPrototype p = KiShaderGetShaderPrototype(s);
    KtData out{};
    ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSION, nullptr, &out), 0u);
    EXPECT_EQ(out.value.n32, 0x5060300u);
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(s, c.capability, &has), 0u);
    EXPECT_TRUE(has);
    for (KtNat32 w = 0; w < 10; ++w) {
      KtNat32 word = 99;
      ASSERT_EQ(KiShaderGetFlags(s, w, &word), 0u);
      EXPECT_EQ(word, c.flags[w]) << w;
    }
    ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_PARAMETERS, nullptr, &out), 0u);
    auto *params = static_cast<KtCollection>(out.value.ptr);
    KtNat32 count = 0;
    ASSERT_EQ(KiCollectionGetCount(params, KI_INDEX_INSERTION, &count), 0u);
    ASSERT_EQ(count, c.params.size());
    for (KtNat32 i = 0; i < count; ++i) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(params, KI_INDEX_INSERTION, i, &e), 0u);
      KtData d{};
      ASSERT_EQ(KiParameterEnquire(static_cast<KtParameterDef>(e), KI_PARAM_ITEM_NAME, &d), 0u);
      EXPECT_EQ(std::string(d.value.str), c.params[i].first);
      ASSERT_EQ(KiParameterEnquire(static_cast<KtParameterDef>(e), KI_PARAM_ITEM_UID, &d), 0u);
      EXPECT_EQ(d.value.n32, c.params[i].second);
      ASSERT_EQ(KiParameterEnquire(static_cast<KtParameterDef>(e), KI_PARAM_ITEM_VERSION, &d), 0u);
      EXPECT_EQ(d.value.n32, 0x5060300u);
    }
  }
}

TEST_F(NprSceneShaders, EdgeSoftensTheRibbonBorders) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "edge");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const auto alpha = [&](float t) {
    G().t = t, G().alpha = -1;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return G().alpha;
  };
  EXPECT_FLOAT_EQ(alpha(0.1f), 0.5f);  // smoothstep at the middle of [0, 0.2]
  EXPECT_FLOAT_EQ(alpha(0.5f), 1.0f);
  EXPECT_FLOAT_EQ(alpha(0.3f), 1.0f);
  EXPECT_FLOAT_EQ(alpha(0.95f), alpha(0.05f));
  EXPECT_FLOAT_EQ(alpha(0.05f), 0.125f);  // the engine's smoothstep, 2u^2 below the middle, at u = 1/4
  EXPECT_FLOAT_EQ(alpha(0.15f), 0.875f);  // 1 - 2(1 - u)^2 above it
  EXPECT_FLOAT_EQ(alpha(0.0f), 0.0f);
  Set(s, "edge level", kv_cell_float(0.2f));
  Set(s, "centre level", kv_cell_float(0.6f));
  EXPECT_FLOAT_EQ(alpha(0.1f), 0.4f);
}

TEST_F(NprSceneShaders, BufferedImageShowsTheBuffersColour) {
  KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, "buffered image");
  ASSERT_NE(s, nullptr);
  KtScreenBuffer b = KiScreenBufferCreate();
  ASSERT_NE(b, nullptr);
  KtNat32 size[2] = {4, 3};
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB), 0u);
  KtData px = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 0.5f, 0.75f);
  ASSERT_EQ(KiScreenBufferSetPixel(b, KI_SCREEN_BUFFER_RGB, 2, 1, &px), 0u);
  Set(s, "buffer", kv_cell_pointer(KI_TYPE_GENERIC_PTR, b));
  ASSERT_EQ(KiShaderReset(s), 0u);
  G().xp = 2, G().yp = 1;
  std::fill(G().Cb, G().Cb + 3, 9.0f);
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_FLOAT_EQ(G().Cb[0], 0.25f);
  EXPECT_FLOAT_EQ(G().Cb[1], 0.5f);
  EXPECT_FLOAT_EQ(G().Cb[2], 0.75f);
  // Off the buffer "Cb" stays as it was.
  G().xp = -1;
  std::fill(G().Cb, G().Cb + 3, 9.0f);
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_FLOAT_EQ(G().Cb[0], 9.0f);
  // Exported and imported, the handle does not come back.
  char *text = nullptr;
  ASSERT_EQ(KiShaderExport(s, &text), 0u);
  KtShader back = KiShaderImport(text);
  KiDeallocate(text);
  ASSERT_NE(back, nullptr);
  made_.push_back(back);
  KtData got{};
  ASSERT_EQ(KiShaderGetArg(back, "buffer", &got), 0u);
  EXPECT_EQ(got.value.ptr, nullptr);
  Set(s, "buffer", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  KiScreenBufferDestroy(b);
}

// "npr image" shows a live NPR background: its image inside, its default
// colour outside; a pointer that is no background of the module's, or no
// longer one, leaves "Cb" as it was.
TEST_F(NprSceneShaders, NprImageShowsALiveBackgroundOnly) {
  KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, "npr image");
  ASSERT_NE(s, nullptr);
  KtImage *im = KiImageCreate();  // 24 bits: 2 x 2
  ASSERT_NE(im, nullptr);
  im->Width = im->Height = 2;
  ASSERT_EQ(KiImageAllocateData(im), 0u);
  auto *bytes = static_cast<unsigned char *>(im->Data);
  bytes[im->RowOffset + 3] = 255, bytes[im->RowOffset + 4] = 51, bytes[im->RowOffset + 5] = 0;  // (1, 1)
  const KtFloat grey[3] = {0.5f, 0.5f, 0.5f};
  KtNPRBackground *b = KiNPRBackgroundCreate(im, 4, 4, KI_NPR_BACKGROUND_CENTRED, grey);
  ASSERT_NE(b, nullptr);
  Set(s, "background", kv_cell_pointer(KI_TYPE_GENERIC_PTR, b));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const struct {
    KtInt32 x, y;
    KtFloat r, g, b;
  } cases[] = {{2, 2, 1, 0.2f, 0}, {0, 0, 0.5f, 0.5f, 0.5f}};  // centred: pixel (1, 1) of the image at (2, 2)
  for (const auto &c : cases) {
    G().xp = c.x, G().yp = c.y;
    std::fill(G().Cb, G().Cb + 3, 9.0f);
    EXPECT_EQ(KiShaderExecute(s), 0u);
    EXPECT_NEAR(G().Cb[0], c.r, 1e-6) << c.x;
    EXPECT_NEAR(G().Cb[1], c.g, 1e-6) << c.x;
    EXPECT_NEAR(G().Cb[2], c.b, 1e-6) << c.x;
  }
  KtFloat forged[16] = {};
  Set(s, "background", kv_cell_pointer(KI_TYPE_GENERIC_PTR, forged));
  std::fill(G().Cb, G().Cb + 3, 9.0f);
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_EQ(G().Cb[0], 9.0f) << "not a background: nothing read through it";
  // Read once more, then destroyed: the pointer left in the argument is no background any more.
  Set(s, "background", kv_cell_pointer(KI_TYPE_GENERIC_PTR, b));
  G().xp = 2, G().yp = 2;
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_NEAR(G().Cb[0], 1.0f, 1e-6);
  KiNPRBackgroundDestroy(b);
  std::fill(G().Cb, G().Cb + 3, 9.0f);
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_EQ(G().Cb[0], 9.0f) << "a destroyed background is not read";
  Set(s, "background", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  KiImageDestroy(im);
}

TEST_F(NprSceneShaders, TwoShadersRunWhatIsSetAndNeverThemselves) {
  KtShader two = Make(KI_SHADER_CLASS_FOREGROUND, "two shaders");
  KtShader edge = Make(KI_SHADER_CLASS_TRANSPARENCY, "edge");
  ASSERT_NE(two, nullptr);
  ASSERT_NE(edge, nullptr);
  Set(two, "shader 2", kv_cell_pointer(KI_TYPE_SHADER, edge));
  ASSERT_EQ(KiShaderReset(two), 0u);
  G().t = 0.1f, G().alpha = -1;
  EXPECT_EQ(KiShaderExecute(two), 0u);
  EXPECT_FLOAT_EQ(G().alpha, 0.5f);  // "shader 2" alone ran
  // A chain back into itself ends instead of recursing.
  // Refused when set; as stored data, still never run.
  const KtData self = kv_cell_pointer(KI_TYPE_SHADER, two);
  EXPECT_EQ(KiShaderSetArg(two, "shader 1", &self), KI_STATUS_BAD_ARGUMENT);
  velum_test::StoreArg(two, "shader 1", self);
  ASSERT_EQ(KiShaderReset(two), 0u);
  G().alpha = -1;
  EXPECT_EQ(KiShaderExecute(two), 0u);
  EXPECT_FLOAT_EQ(G().alpha, 0.5f);
  Set(two, "shader 1", kv_cell_pointer(KI_TYPE_SHADER, nullptr));
  Set(two, "shader 2", kv_cell_pointer(KI_TYPE_SHADER, nullptr));
}

class Atmosphere : public NprSceneShaders {
 protected:
  void SetUp() override {
    NprSceneShaders::SetUp();
    s_ = Make(KI_SHADER_CLASS_FOREGROUND, "npr atmospheric");
    ASSERT_NE(s_, nullptr);
    Set(s_, "fog vertical variation", kv_cell_float(0));
    Set(s_, "fog noise", kv_cell_float(0));
  }
  float Shade(float co, float modI, KtNat32 xi = 0, KtNat32 yi = 0) {
    EXPECT_EQ(KiShaderReset(s_), 0u);
    std::fill(G().Co, G().Co + 3, co);
    G().modI = modI, G().xi = xi, G().yi = yi;
    EXPECT_EQ(KiShaderExecute(s_), 0u);
    return G().Co[0];
  }
  KtShader s_ = nullptr;
};

TEST_F(Atmosphere, FogFollowsTheExponentialUpToTheMaximumDistance) {
  Set(s_, "snow amount", kv_cell_float(0));
  EXPECT_NEAR(Shade(0, 1000), 1 - std::exp(-1.0), 1e-6);  // 63.2 % of the way to white
  EXPECT_FLOAT_EQ(Shade(0, 1e9f), 1);  // beyond 10000 as 10000: k = e^-10, all fog
  Set(s_, "fog max distance", kv_cell_float(3000));
  EXPECT_NEAR(Shade(0, 1e9f), 1 - std::exp(-3.0), 1e-6);
  Set(s_, "fog max distance", kv_cell_float(10000));
  Set(s_, "fog amount", kv_cell_float(0.5f));
  EXPECT_NEAR(Shade(0.2f, 1000), 1 + (0.2 - 1) * (1 - (1 - std::exp(-1.0)) * 0.5), 1e-6);
  Set(s_, "fog half distance", kv_cell_float(10));  // below the minimum half distance 100
  EXPECT_NEAR(Shade(0, 100), (1 - std::exp(-1.0)) * 0.5, 1e-6);
}

// Flake size 1 (no jitter, radius 1/2), every cell flagged, no noise: a
// pixel at a cell's centre takes blend 0.4 in each of the two layers; one
// at a cell's corner none.
TEST_F(Atmosphere, SnowFlakesAtCellCentres) {
  Set(s_, "fog amount", kv_cell_float(0));
  Set(s_, "snow flake size", kv_cell_float(1));
  Set(s_, "snow flake density", kv_cell_float(2));
  Set(s_, "snow noise amplitude", kv_cell_float(0));
  for (float near : {2.0f, -2.0f}) {  // a negative scale still lands in a cell
    SCOPED_TRACE(near);
    Set(s_, "snow near scale", kv_cell_float(near));
    Set(s_, "snow far scale", kv_cell_float(2));
    EXPECT_NEAR(Shade(0, 1, 3, 5), 1 + (1 + (0 - 1) * 0.4 - 1) * 0.4, 1e-6);  // 0.6, then 0.84
    EXPECT_FLOAT_EQ(Shade(0, 1, 2, 2), 0);
  }
  Set(s_, "snow amount", kv_cell_float(0.5f));
  Set(s_, "snow near scale", kv_cell_float(2));
  const double b = 1 - (1 - 0.4) * 0.5;  // 0.7
  EXPECT_NEAR(Shade(0, 1, 3, 5), 1 + (1 + (0 - 1) * b - 1) * b, 1e-6);
}

TEST_F(NprSceneShaders, TheJitterTableLivesFromTheFirstLoadToTheLastUnload) {
  kv_np_vars_t *v = kv_np_vars();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->ncopies, 0u);
  KtShader a = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "npr atmospheric");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(v->ncopies, 1u);
  ASSERT_NE(v->indices, nullptr);
  const KtFloat *table = v->indices;
  for (KtNat32 i = 0; i < kv_np_jitter_count; ++i) {
    EXPECT_GE(table[i], -0.5f);
    EXPECT_LT(table[i], 0.5f);
  }
  KtShader b = KiShaderCopy(a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(v->ncopies, 2u);
  EXPECT_EQ(v->indices, table);  // shared, not drawn again
  KiShaderDestroy(a);
  EXPECT_EQ(v->ncopies, 1u);
  EXPECT_EQ(v->indices, table);
  KiShaderDestroy(b);
  EXPECT_EQ(v->ncopies, 0u);
  EXPECT_EQ(v->indices, nullptr);
}

}  // namespace
