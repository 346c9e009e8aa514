// The Slate image-driven transparencies and height map: grey, RGBA and
// grey-and-alpha PNGs written by python3-pil, read through the search
// paths; at texel centres the point-sampled "alpha" and "To" equal the
// file's bytes / 255 exactly, inverted on request, the alpha channel only
// for four channels; the GPU layout and "Params" follow the channels; a
// repeat of 0 gives a finite placement; an absolute or ".." file name is
// refused unless the application trusts its names, and a stray "image"
// pointer is refused. The height map's amplitude, its placement of (1, 1)
// and the row shift of a negative "shift" (wrapped into [0, 1) for both
// the bump map and its tile space). A mask image handed in with a gamma
// is raised to it on the CPU. The GLSL texts compile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace slate_image_transparency_test {
namespace {

// Bytes of the files: 4 x 2 texels, row 0 first.
constexpr int kW = 4, kH = 2;
constexpr int kGrey[kH][kW] = {{0, 51, 102, 153}, {204, 255, 17, 34}};
constexpr int kRgba[kH][kW][4] = {{{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}, {130, 140, 150, 160}},
                                  {{170, 180, 190, 200}, {210, 220, 230, 240}, {250, 5, 15, 25}, {35, 45, 55, 65}}};

class ImageShaderTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    dir = testing::TempDir();
    const std::string py = dir + "/slate_masks.py";
    std::ofstream(py) << "import sys\nfrom PIL import Image\nd = sys.argv[1]\n"
                         "g = [[0, 51, 102, 153], [204, 255, 17, 34]]\n"
                         "c = [[(10, 20, 30, 40), (50, 60, 70, 80), (90, 100, 110, 120), (130, 140, 150, 160)],\n"
                         "     [(170, 180, 190, 200), (210, 220, 230, 240), (250, 5, 15, 25), (35, 45, 55, 65)]]\n"
                         "im = Image.new('L', (4, 2)); im.putdata([v for r in g for v in r]); im.save(d + '/slate_grey.png')\n"
                         "im = Image.new('RGBA', (4, 2)); im.putdata([v for r in c for v in r]); im.save(d + '/slate_rgba.png')\n"
                         "im = Image.new('LA', (4, 2)); im.putdata([(v, 255 - v) for r in g for v in r]); "
                         "im.save(d + '/slate_la.png')\n";
    if (std::system(("/usr/bin/python3 '" + py + "' '" + dir + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "python3-pil is not installed: no PNG to read";
    std::remove(py.c_str());
    KtData path = kv_cell_string(dir.c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  }
  void TearDown() override {
    for (KtShader x : made) KiShaderDestroy(x);
    for (const char *f : {"slate_grey.png", "slate_rgba.png", "slate_la.png"}) std::remove((dir + "/" + f).c_str());
    WholeEngineTest::TearDown();
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  static void Set(KtShader s, const char *arg, KtData cell) {
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  // The entry at the centre of texel (x, y), the coordinates put back.
  void At(KtShader s, int x, int y, KtNat32 entry) {
    g->s = (x + 0.5f) / kW, g->t = (y + 0.5f) / kH, g->ds = 0.01f, g->dt = 0.02f;
    EXPECT_EQ(KvShaderPerformExecution(s, g, entry), 0u);
    EXPECT_EQ(g->s, (x + 0.5f) / kW);
    EXPECT_EQ(g->dt, 0.02f);
  }
  static const KtShaderData &Data(KtShader s) { return *KvShaderGetData(s); }
  KtShaderGlobals *g = nullptr;
  std::string dir;
  std::vector<KtShader> made;
};

constexpr KtNat32 kEntries[] = {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL};

TEST_F(ImageShaderTest, MaskAlphaIsTheChosenChannelAtTexelCentres) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask");
  Set(s, "softness", kv_cell_float(0));
  const struct {
    const char *file;
    bool use_alpha, invert;
    KtNat32 channels, layout;
    float z;
    int (*byte)(int x, int y);
  } cases[] = {
      // The image readers give a grey file as three channels and grey and alpha as four.
      {"slate_grey.png", false, false, 3, 0, 1, [](int x, int y) { return kGrey[y][x]; }},
      {"slate_grey.png", true, true, 3, 0, 1, [](int x, int y) { return kGrey[y][x]; }},
      {"slate_rgba.png", false, false, 4, 1, 1, [](int x, int y) { return kRgba[y][x][0]; }},
      {"slate_rgba.png", true, false, 4, 1, 0, [](int x, int y) { return kRgba[y][x][3]; }},
      {"slate_rgba.png", true, true, 4, 1, 0, [](int x, int y) { return kRgba[y][x][3]; }},
      {"slate_la.png", true, false, 4, 1, 0, [](int x, int y) { return 255 - kGrey[y][x]; }},
      {"slate_la.png", false, false, 4, 1, 1, [](int x, int y) { return kGrey[y][x]; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " alpha " << c.use_alpha << " invert " << c.invert);
    Set(s, "use alpha channel", kv_cell_boolean(c.use_alpha));
    Set(s, "invert mask", kv_cell_boolean(c.invert));
    Set(s, "file name", kv_cell_string(c.file));
    const KtShaderData &d = Data(s);
    EXPECT_EQ(d.uniforms[3].value.n32, c.channels);
    const auto *info = static_cast<const KtTextureInfo *>(d.uniforms[6].value.ptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pixel_layout, c.layout);
    EXPECT_EQ(info->flags, 0x2u);
    EXPECT_EQ(info->data, d.uniforms[0].value.ptr);
    EXPECT_EQ(d.uniforms[5].value.f[2], c.z);
    EXPECT_EQ(d.uniforms[5].value.f[3], c.invert ? 1.0f : 0.0f);
    for (KtNat32 entry : kEntries)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          At(s, x, y, entry);
          const float byte = c.byte(x, y) / 255.0f, want = c.invert ? 1 - byte : byte;
          EXPECT_NEAR(g->alpha, want, 2e-7) << entry << " texel " << x << "," << y;  // an ulp of the texel
        }
  }
}

// An 8-bit image handed in: one channel, GPU layout 3 (it arrives as
// alpha), selector 0; a 32-bit one with its alpha.
TEST_F(ImageShaderTest, MaskChannelsOfAnImageFollowItsDepth) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask");
  Set(s, "softness", kv_cell_float(0));
  Set(s, "use alpha channel", kv_cell_boolean(KI_TRUE));
  for (KtNat32 depth : {8u, 32u}) {
    SCOPED_TRACE(depth);
    KtImage *im = KiImageCreate();
    ASSERT_NE(im, nullptr);
    im->Width = kW, im->Height = kH;
    ASSERT_EQ(KiImageSetDepth(im, depth), 0u);
    ASSERT_EQ(KiImageAllocateData(im), 0u);
    const int n = int(depth / 8);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < n; ++k) static_cast<KtNat8 *>(im->Data)[y * im->RowOffset + n * x + k] = KtNat8(kRgba[y][x][k]);
    Set(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, im));
    const KtShaderData &d = Data(s);
    EXPECT_EQ(d.uniforms[3].value.n32, KtNat32(n == 1 ? 1 : 4));
    EXPECT_EQ(static_cast<const KtTextureInfo *>(d.uniforms[6].value.ptr)->pixel_layout, n == 1 ? 3u : 1u);
    EXPECT_EQ(d.uniforms[5].value.f[2], 0.0f);
    At(s, 2, 1, KI_SHADER_ENTRY_FULL);
    EXPECT_FLOAT_EQ(g->alpha, (n == 1 ? kRgba[1][2][0] : kRgba[1][2][3]) / 255.0f);
    Set(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    KiImageDestroy(im);
  }
}

// A 24-bit mask handed in with a gamma, as drop scenery hands its shadow
// (the display gamma squared): on the CPU both entries raise the texel to
// the image's gamma before the inversion, v = 1 - (byte / 255)^gamma,
// while the GPU text is told to take the source image after the inverse
// gamma (flag 0x2).
TEST_F(ImageShaderTest, MaskOfAnImageTakesTheImagesGammaOnTheCpu) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask");
  Set(s, "softness", kv_cell_float(0));
  Set(s, "invert mask", kv_cell_boolean(KI_TRUE));
  for (double gamma : {1.0, 2.2, 2.2 * 2.2}) {
    SCOPED_TRACE(gamma);
    KtImage *im = KiImageCreate();
    ASSERT_NE(im, nullptr);
    im->Width = kW, im->Height = kH;
    ASSERT_EQ(KiImageSetDepth(im, 24), 0u);
    ASSERT_EQ(KiImageAllocateData(im), 0u);
    ASSERT_EQ(KiImageSetGamma(im, gamma), 0u);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < 3; ++k) static_cast<KtNat8 *>(im->Data)[y * im->RowOffset + 3 * x + k] = KtNat8(kGrey[y][x]);
    Set(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, im));
    const KtShaderData &d = Data(s);
    EXPECT_EQ(d.uniforms[3].value.n32, 3u);
    EXPECT_EQ(static_cast<const KtTextureInfo *>(d.uniforms[6].value.ptr)->flags, 0x2u);
    for (KtNat32 entry : kEntries)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          At(s, x, y, entry);
          const double texel = kGrey[y][x] / 255.0f;
          EXPECT_NEAR(g->alpha, 1 - float(std::pow(texel, gamma)), 2e-7) << entry << " texel " << x << "," << y;
        }
    Set(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    KiImageDestroy(im);
  }
}

TEST_F(ImageShaderTest, ImageTransmitsItsColourAndTheGpuInvertsIt) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped image");
  Set(s, "softness", kv_cell_float(0));
  Set(s, "file name", kv_cell_string("slate_rgba.png"));
  KtData w{};
  ASSERT_EQ(KiShaderGetArg(s, "wrapped x resolution", &w), 0u);
  EXPECT_EQ(w.value.i32, kW);
  for (KtNat32 entry : kEntries)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        At(s, x, y, entry);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(g->To[k], kRgba[y][x][k] / 255.0f) << x << "," << y;
      }
  // Scale 2: (1, 1) reads the image at (0.5, 0.5), and the GPU repeats at half the rate.
  Set(s, "scale", kv_cell_float(2));
  const float *p = Data(s).uniforms[3].value.f;
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_FLOAT_EQ(p[1], 0.5f);
  g->s = 0.75f, g->t = 0.5f;  // texel (1, 0)'s centre, doubled
  EXPECT_EQ(KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL), 0u);
  EXPECT_FLOAT_EQ(g->To[0], kRgba[0][1][0] / 255.0f);
  // A repeat of 0 (past the range, as unchecked data may hold it) stands as
  // 1e-6: a placement, and finite GPU reciprocals.
  KvShaderGetData(s)->args[2].value.f32 = 0;
  Set(s, "softness", kv_cell_float(0.5f));
  EXPECT_NE(Data(s).uniforms[2].value.ptr, nullptr);
  EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  EXPECT_FLOAT_EQ(p[0], 1e6f);
}

TEST_F(ImageShaderTest, FileNamesLeaveTheSearchPathsOnlyWhenTrusted) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask");
  Set(s, "softness", kv_cell_float(0));
  for (const std::string &name : {dir + "/slate_grey.png", std::string("../") + "x/slate_grey.png"}) {
    SCOPED_TRACE(name);
    Set(s, "file name", kv_cell_string(name.c_str()));
    EXPECT_EQ(Data(s).uniforms[0].value.ptr, nullptr) << "refused";
    KtData shown{};
    ASSERT_EQ(KiShaderGetArg(s, "shader image file", &shown), 0u);
    EXPECT_STREQ(shown.value.str, name.c_str()) << "the name is kept even so";
    At(s, 1, 0, KI_SHADER_ENTRY_FULL);
    EXPECT_EQ(g->alpha, 0.0f) << "no mask: cut away";
  }
  KtData trusted = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &trusted), 0u);
  Set(s, "file name", kv_cell_string((dir + "/slate_grey.png").c_str()));
  At(s, 1, 0, KI_SHADER_ENTRY_FULL);
  EXPECT_FLOAT_EQ(g->alpha, kGrey[0][1] / 255.0f);
  trusted = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &trusted), 0u);
}

TEST_F(ImageShaderTest, AStrayImagePointerIsRefusedAndTheFileServes) {
  for (const char *name : {"wrapped image", "wrapped mask"}) {
    SCOPED_TRACE(name);
    KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, name);
    int stray[16] = {};
    Set(s, "file name", kv_cell_string("slate_grey.png"));
    Set(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, stray));
    KtData shown{};
    ASSERT_EQ(KiShaderGetArg(s, "shader image ptr", &shown), 0u);
    EXPECT_EQ(shown.value.ptr, nullptr);
    ASSERT_EQ(KiShaderGetArg(s, "shader image file", &shown), 0u);
    EXPECT_STREQ(shown.value.str, "slate_grey.png");
    EXPECT_NE(Data(s).uniforms[0].value.ptr, nullptr);
    Set(s, "image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  }
}

TEST_F(ImageShaderTest, HeightMapAmplitudePlacementAndShiftedRows) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped height map");
  Set(s, "file name", kv_cell_string("slate_grey.png"));
  const KtShaderData &d = Data(s);
  EXPECT_FLOAT_EQ(d.uniforms[1].value.f32, 25.5f) << "255 x 0.1 x 1";
  Set(s, "depth scale", kv_cell_float(0));
  EXPECT_EQ(d.uniforms[1].value.f32, 0.0f);
  Set(s, "scale", kv_cell_float(2));
  auto *space = static_cast<KtTextureSpace2D *>(d.uniforms[3].value.ptr);
  ASSERT_NE(space, nullptr);
  KtFloat st[2] = {1, 1};
  ASSERT_EQ(KiTextureSpace2DTransform(space, &st[0], &st[1], nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_FLOAT_EQ(st[0], 0.5f);
  EXPECT_FLOAT_EQ(st[1], 0.5f);
  EXPECT_FLOAT_EQ(d.uniforms[4].value.f[0], 0.5f) << "Params.x = 1 / ys";
  // Rows shifted by half a repeat along s; -0.5 lays the same rows as 0.5.
  Set(s, "shift axis", kv_cell_enum(1));
  for (float shift : {0.5f, -0.5f, 1.5f}) {
    SCOPED_TRACE(shift);
    Set(s, "shift", kv_cell_float(shift));
    space = static_cast<KtTextureSpace2D *>(d.uniforms[3].value.ptr);
    KtData laid{};
    ASSERT_EQ(KiTextureSpace2DGetArg(space, 15, &laid), 0u);
    EXPECT_FLOAT_EQ(laid.value.f32, 0.5f);
    KtFloat s0 = 0.4f, t0 = 3.0f;  // mapped (0.2, 1.5): the second row of repeats
    ASSERT_EQ(KiTextureSpace2DTransform(space, &s0, &t0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_FLOAT_EQ(s0, 0.2f + 0.5f);
    EXPECT_GE(t0, 1.0f);
    EXPECT_LT(t0, 2.0f);
  }
}

TEST_F(ImageShaderTest, TheGlslTextsCompile) {
  const struct {
    KtNat32 class_id;
    const char *name, *declarations;
  } texts[] = {
      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped image",
       "uniform vec4 Params;\nuniform sampler2D Filter;\nvarying vec4 TexCoords;\nvoid main() {\nvec3 To;\nfloat Alpha;\n"},
      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask",
       "uniform vec4 Params;\nuniform sampler2D TextureMap;\nvarying vec4 TexCoords;\nvoid main() {\nvec3 To;\n"
       "float Alpha;\n"},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped height map",
       "uniform vec4 Params;\nuniform sampler2D BumpMap;\nvarying vec4 TexCoords;\nvarying vec3 N0;\n"
       "varying vec3 dPds;\nvarying vec3 dPdt;\nvoid main() {\nvec3 N = N0;\nvec3 To = N;\nfloat Alpha = 1.0;\n"},
  };
  for (const auto &t : texts) {
    SCOPED_TRACE(t.name);
    KtShader s = Make(t.class_id, t.name);
    const char *text = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
    ASSERT_NE(text, nullptr);
    const std::string path = testing::TempDir() + "/slate_image_text.frag";
    std::ofstream(path) << "#version 120\n" << t.declarations << text << "\ngl_FragColor = vec4(To, Alpha);\n}\n";
    EXPECT_EQ(std::system(("glslangValidator '" + path + "' >/dev/null").c_str()), 0) << path;
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace slate_image_transparency_test
