// The Amber "wrapped specular map" reflectance: a specular map read from a
// PNG file (written by python3-pil) gives the highlight, and the sharpness
// of its lobe, only where it is white; the scatter entry draws its events
// by the four factors (chi-square), absorbs when they are all 0 and leaves
// a glossy-only request without a lobe as it came; the uniforms follow
// the arguments; an image the instance keeps is referenced until unload;
// and the uniforms run survives every refused allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ki/control.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_optics.h"
#include "shaders/amber/wrapped_map_fixture.h"
#include "support/allocation_failure.h"
#include "support/files_support.h"

namespace amber_gloss_map_test {
namespace {

constexpr double kTwoPi = 2 * 3.14159265358979323846;
// Uniform slots and flag words the tables give.
constexpr int kSpecularTexture = 2, kSpecularChannels = 5, kSpecularFile = 8, kHeldImage = 9, kParams0 = 10,
              kParams1 = 11, kSpecExp = 14, kUseSpecularAlpha = 16, kInvSpecularAlpha = 18;

class WrappedSpecularMapTest : public amber_test::WrappedMapTest {
 protected:
  KtShader Make(float a, float d, float min_ks, float max_ks, float m) {
    KtShader s = Keep(KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "wrapped specular map"));
    if (!s) return nullptr;
    Set(s, "ambient factor", a);
    Set(s, "diffuse factor", d);
    Set(s, "min specular factor", min_ks);
    Set(s, "max specular factor", max_ks);
    Set(s, "mirror factor", m);
    return s;
  }
  // The event a glossy-only request at (s, t) comes back with, and the lobe's integral there.
  std::pair<KtNat32, float> Lobe(KtShader s, float u, float v) {
    Place(u, v);
    float I[3] = {0, 0, -1}, out[3] = {0, 0, 0}, weight[3];
    KtNat32 event = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY;
    EXPECT_EQ(KiShaderScatter(s, g, nullptr, 0, I, out, &event, weight), 0u);
    float integral = 0;
    EXPECT_EQ(KiShaderScatterIntegral(s, g, 0, I, &integral), 0u);
    return {event, integral};
  }
};

// 16 x 8, black left of the middle and white right of it, through the
// texture search path. Black: specular factor 0, so no lobe to draw, and
// the max roughness 0.5 (exponent 2, integral 2pi/4); white: a lobe and
// the min roughness 0.01 (exponent 100, integral 2pi/102).
TEST_F(WrappedSpecularMapTest, OnlyTheWhiteHalfOfAPngMapHasAHighlight) {
  const std::string dir = testing::TempDir(), png = dir + "/amber_half_specular.png",
                    py = dir + "/amber_half_specular.py";
  std::ofstream(py) << "import sys\nfrom PIL import Image\nim = Image.new('RGB', (16, 8))\n"
                       "im.putdata([(0, 0, 0) if x < 8 else (255, 255, 255) for y in range(8) for x in range(16)])\n"
                       "im.save(sys.argv[1])\n";
  const bool made = std::system(("/usr/bin/python3 '" + py + "' '" + png + "' 2>/dev/null").c_str()) == 0;
  std::remove(py.c_str());
  if (!made) GTEST_SKIP() << "python3-pil is not installed: no PNG to read";
  KtData path = kv_cell_string(dir.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  KtShader s = Make(0.1f, 0.2f, 0, 0.8f, 0.3f);
  Set(s, "min roughness", 0.01f);
  Set(s, "max roughness", 0.5f);
  Set(s, "softness", 0);  // point samples: no footprint reaches across the edge
  KtData name = kv_cell_string("amber_half_specular.png");
  ASSERT_EQ(KiShaderSetArg(s, "specular map file name", &name), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_NE(Uniform(s, kSpecularTexture).value.ptr, nullptr);
  EXPECT_EQ(Uniform(s, kSpecularChannels).value.n32, 3u);
  ASSERT_NE(Uniform(s, kSpecularFile).value.str, nullptr);
  EXPECT_STREQ(Uniform(s, kSpecularFile).value.str, "amber_half_specular.png");
  EXPECT_EQ(Uniform(s, kHeldImage).value.ptr, nullptr);
  for (float v : {0.1f, 0.6f}) {
    for (float u : {0.25f, 1.3f}) {  // the map repeats over (s, t)
      const auto [event, integral] = Lobe(s, u, v);
      EXPECT_EQ(event, KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY) << u << ": black, no lobe";
      EXPECT_NEAR(integral, kTwoPi / 4, 1e-5) << u;
    }
    for (float u : {0.75f, 1.8f}) {
      const auto [event, integral] = Lobe(s, u, v);
      EXPECT_EQ(event, KI_SCATTER_SPECULAR_REFLECTION) << u << ": white";
      EXPECT_NEAR(integral, kTwoPi / 102, 1e-5) << u;
    }
  }
  // Lit by one white sample 30 degrees off the normal and seen head on, a
  // black point (its own colour black) shows the specular term alone:
  // nothing on the black half, the Blinn term 0.8 (N.H)^100 with
  // N.H = cos 15 degrees on the white half.
  KtLightSample light{};
  light.colour[0] = light.colour[1] = light.colour[2] = 1;
  light.direction[0] = 0.5f, light.direction[2] = float(std::sqrt(0.75));
  light.cosine = light.direction[2];
  light.next = &light;
  KtLightGroup *group = KvLightGroupGetDefault();
  ASSERT_NE(group, nullptr);
  const KtLightGroup saved = *group;
  group->active = 1, group->shared = &light, group->initialised = KI_LIGHT_COMPONENTS_ALL;
  Set(s, "mirror factor", 0);
  const double highlight = 0.8 * std::pow(std::cos(kTwoPi / 24), 100);
  for (auto [u, expected] : {std::pair{0.25f, 0.0}, std::pair{0.75f, highlight}, std::pair{1.75f, highlight}}) {
    Shade(s, u, 0.5f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], expected, 1e-5) << u << " channel " << i;
  }
  *group = saved;
  Set(s, "mirror factor", 0.3f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The mirror map is absent: the mirror factor acts alone, everywhere.
  Shade(s, 0.25f, 0.5f, false);
  ASSERT_EQ(amber_test::g_rays.size(), 1u);
  EXPECT_NEAR(amber_test::g_rays[0], 0.3, 1e-6);
  KtData shown{};
  ASSERT_EQ(KiShaderGetArg(s, "shader image file", &shown), 0u);
  EXPECT_TRUE(!shown.value.str || !*shown.value.str) << "names the mirror map's file, and there is none";
  std::remove(png.c_str());
}

// The mirror map (given as an image) scales the reflected ray by its
// white half and by the inverted alpha of a 32-bit map.
TEST_F(WrappedSpecularMapTest, TheMirrorMapScalesTheReflection) {
  KtShader s = Make(0, 0, 0, 0, 0.6f);
  SetImage(s, HalfImage(32));
  Set(s, "softness", 0);
  Shade(s, 0.25f, 0.5f);
  EXPECT_TRUE(amber_test::g_rays.empty()) << "black: no ray";
  Shade(s, 0.75f, 0.5f);
  ASSERT_EQ(amber_test::g_rays.size(), 1u);
  EXPECT_NEAR(amber_test::g_rays[0], 0.6, 1e-6);
  EXPECT_NEAR(g->Co[0], 0.6f, 1e-6f);
  for (const char *flag : {"use mirror map alpha channel", "invert mirror map alpha"}) {
    KtData on = kv_cell_boolean(KI_TRUE);
    ASSERT_EQ(KiShaderSetArg(s, flag, &on), 0u);
  }
  Shade(s, 0.25f, 0.5f);  // alpha 255 on the black half, inverted: 0
  EXPECT_TRUE(amber_test::g_rays.empty());
  Shade(s, 0.75f, 0.5f);
  EXPECT_EQ(amber_test::g_rays.size(), 1u);
}

// 10^6 draws against the fractions 0.1, 0.2, 0.3 and 0.4 of a + d + ks + m
// (no map: ks is the min specular factor): chi-square with three degrees
// of freedom below 16.27 (p > 0.001). The shading generator's first 10^5
// numbers from its fixed seed are a one-in-10^4 stretch for these
// fractions (the mirror map's test found it), so the test takes 10^6.
TEST_F(WrappedSpecularMapTest, ScatterEventsFollowTheFactors) {
  KtShader s = Make(0.1f, 0.2f, 0.3f, 0.9f, 0.4f);
  Set(s, "min roughness", 0.02f);
  Shade(s, 0, 0);
  const KtNat32 kinds[4] = {KI_SCATTER_ABSORBED, KI_SCATTER_DIFFUSE, KI_SCATTER_SPECULAR_REFLECTION,
                            KI_SCATTER_MIRROR_REFLECTION};
  const double expected[4] = {0.1, 0.2, 0.3, 0.4};
  double count[4] = {0, 0, 0, 0};
  constexpr int kDraws = 1000000;
  float out[3], weight[3];
  for (int k = 0; k < kDraws; ++k) {
    float in[3] = {0.6f, 0, -0.8f};
    KtNat32 event = KI_SCATTER_ALLOW_REFLECTION;
    ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, in, out, &event, weight), 0u);
    int i = 0;
    while (i < 4 && kinds[i] != event) ++i;
    ASSERT_LT(i, 4) << std::hex << event;
    ++count[i];
    if (event == KI_SCATTER_MIRROR_REFLECTION) {
      EXPECT_NEAR(out[0], 0.6f, 1e-6f);
      EXPECT_NEAR(out[2], 0.8f, 1e-6f);
    }
  }
  double chi2 = 0;
  for (int i = 0; i < 4; ++i) chi2 += std::pow(count[i] - kDraws * expected[i], 2) / (kDraws * expected[i]);
  EXPECT_LT(chi2, 16.27) << count[0] << " " << count[1] << " " << count[2] << " " << count[3];
  float I[3] = {0, 0, -1}, integral = 0;
  ASSERT_EQ(KiShaderScatterIntegral(s, g, 0, I, &integral), 0u);
  EXPECT_NEAR(integral, kTwoPi / 52, 1e-6) << "the min roughness: exponent 50";
  KtNat32 event = KI_SCATTER_GLOSSY_ONLY;  // no reflection asked for
  ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, I, out, &event, weight), 0u);
  EXPECT_EQ(event, KI_SCATTER_ABSORBED);
}

// All four factors 0: nothing to scatter by, so every draw is absorbed (a
// specular event of weight 0 would carry on a path that holds nothing).
TEST_F(WrappedSpecularMapTest, AllFactorsZeroAbsorbEveryDraw) {
  KtShader s = Make(0, 0, 0, 0, 0);
  Shade(s, 0, 0);
  float out[3], weight[3];
  for (int k = 0; k < 200; ++k) {
    float in[3] = {0, 0, -1};
    KtNat32 event = KI_SCATTER_ALLOW_REFLECTION;
    ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, in, out, &event, weight), 0u);
    ASSERT_EQ(event, KI_SCATTER_ABSORBED) << k;
  }
  float in[3] = {0, 0, -1};
  KtNat32 event = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY;
  ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, in, out, &event, weight), 0u);
  EXPECT_EQ(event, KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY) << "no lobe: the request as it came";
}

TEST_F(WrappedSpecularMapTest, TheUniformsFollowTheArguments) {
  KtShader s = Make(0.15f, 0.35f, 0.2f, 0.6f, 0.7f);
  Set(s, "scale", 2);
  Set(s, "aspect ratio", 1);
  Set(s, "width", 3);
  Set(s, "height", 4);
  Set(s, "min roughness", 0.1f);
  Set(s, "max roughness", 0.3f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData *d = KvShaderGetData(s);
  const KtFloat *p0 = d->uniforms[kParams0].value.f, *p1 = d->uniforms[kParams1].value.f;
  EXPECT_FLOAT_EQ(p0[0], 0.125f);
  EXPECT_FLOAT_EQ(p0[1], 1.0f / 6);
  EXPECT_FLOAT_EQ(p0[2], 0.15f);
  EXPECT_FLOAT_EQ(p0[3], 0.35f);
  EXPECT_FLOAT_EQ(p1[0], 0.2f);
  EXPECT_FLOAT_EQ(p1[1], 0.6f);
  EXPECT_FLOAT_EQ(p1[2], 0.7f);
  EXPECT_FLOAT_EQ(d->uniforms[kSpecExp].value.f32, 5.0f);
  EXPECT_EQ(d->flags[7], 0x10f0622u);
  EXPECT_EQ(d->flags[8] & 1u, 1u);
  KtData kd{};
  ASSERT_EQ(KiShaderGetArg(s, "reflectance kd", &kd), 0u);
  EXPECT_FLOAT_EQ(kd.value.f32, 0.35f);
  Set(s, "min specular factor", 0);
  Set(s, "max specular factor", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d->flags[8] & 1u, 0u) << "no specular term";
  struct Softness {
    float softness, factor;
  };
  for (Softness c : {Softness{0.0005f, 0}, Softness{1.00005f, 1}, Softness{2, 0.5f}}) {
    Set(s, "softness", c.softness);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(d->uniforms[0].value.f32, c.factor) << c.softness;
  }
  // The specular map's alpha is used only where it has one.
  struct Alpha {
    KtNat32 depth;
    float use, invert;
  };
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiShaderSetArg(s, "use specular map alpha channel", &on), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "invert specular map alpha", &on), 0u);
  for (Alpha c : {Alpha{24, 0, 1}, Alpha{32, 1, 1}}) {
    SetImage(s, HalfImage(c.depth), "specular map image", KI_TYPE_POINTER);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(d->uniforms[kUseSpecularAlpha].value.f32, c.use) << c.depth;
    EXPECT_EQ(d->uniforms[kInvSpecularAlpha].value.f32, c.invert) << c.depth;
  }
}

// A shared image kept as the specular map holds a reference of its own:
// the caller's destroy leaves it alive for the instance's shading, and the
// instance's unload releases it (ASan would report the use or the leak).
TEST_F(WrappedSpecularMapTest, AKeptImageIsReferencedUntilUnload) {
  KtImage *image = HalfImage(24);
  KtImage *other = HalfImage(24);
  for (KtImage *im : {image, other}) im->ShareMarker = KI_IMAGE_SHARE_MARKER, im->RefCount = 1;
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "wrapped specular map");
  ASSERT_NE(s, nullptr);
  Set(s, "max specular factor", 1);
  Set(s, "softness", 0);
  SetImage(s, image, "specular map image", KI_TYPE_POINTER);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(image->RefCount, 2u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(image->RefCount, 2u) << "one reference however many resets";
  SetImage(s, other, "specular map image", KI_TYPE_POINTER);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(image->RefCount, 1u) << "the image left behind is released";
  EXPECT_EQ(other->RefCount, 2u);
  EXPECT_EQ(Lobe(s, 0.75f, 0.5f).first, KI_SCATTER_SPECULAR_REFLECTION);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  EXPECT_EQ(other->RefCount, 1u) << "released at unload";
}

// The uniforms run makes two textures, a space and a name copy: with any
// allocation refused the reset leaves the slots it could not fill null
// (nothing behind, nothing freed twice), and a map that could not be made
// counts as absent: no lobe on the white half, the min roughness there.
TEST_F(WrappedSpecularMapTest, AMapThatCannotBeMadeIsAbsent) {
  KtImage *im = HalfImage(24);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "wrapped specular map");
    ASSERT_NE(s, nullptr);
    Set(s, "max specular factor", 1);
    Set(s, "max roughness", 0.5f);
    Set(s, "softness", 0);
    SetImage(s, im, "specular map image", KI_TYPE_POINTER);
    SetImage(s, im);
    run.Armed([&] {
      const KtStatus reset = KiShaderReset(s);
      const bool made = Uniform(s, kSpecularTexture).value.ptr && Uniform(s, 3).value.ptr;
      return reset | (made ? KI_STATUS_OK : KI_STATUS_NO_MEMORY);
    });
    const bool made = Uniform(s, kSpecularTexture).value.ptr && Uniform(s, 3).value.ptr;
    const auto [event, integral] = Lobe(s, 0.75f, 0.5f);
    if (made) {
      EXPECT_EQ(event, KI_SCATTER_SPECULAR_REFLECTION) << run.point();
      EXPECT_NEAR(integral, kTwoPi / 102, 1e-5) << run.point();
    } else {
      EXPECT_EQ(event, KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY) << run.point();
      EXPECT_NEAR(integral, kTwoPi / 102, 1e-5) << run.point() << ": the min roughness";
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  });
}

// The GLSL text over the stubs of what the program assembly supplies
// (the lights' terms, the environment look-up): glslangValidator compiles
// and links it as the fragment stage.
TEST_F(WrappedSpecularMapTest, TheGlslTextPassesTheReferenceCompiler) {
  KtShader s = Make(0.1f, 0.1f, 0, 1, 0.8f);
  const char *glsl = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  const std::string prelude = velum_test::ReadFile(std::string(VELUM_AMBER_TEST_DIR) + "/gpu_prelude.glsl");
  ASSERT_FALSE(prelude.empty());
  const std::string program = prelude + glsl +
                              "varying vec4 TexCoordsv;\nvoid main() { vec3 Co = vec3(1.0); "
                              "ki_shader_function_wrapped_specular_map_reflectance(Co, View, Normal, TexCoordsv); "
                              "gl_FragColor = vec4(Co, 1.0); }\n";
  const std::string path = testing::TempDir() + "/amber_wrapped_specular_map.frag";
  std::ofstream(path) << program;
  EXPECT_EQ(std::system(("glslangValidator -l '" + path + "' >/dev/null").c_str()), 0) << program;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace amber_gloss_map_test
