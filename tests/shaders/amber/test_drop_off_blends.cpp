// The Amber drop-off shaders, "x ray" (coverage) and "colour blend"
// (colour): each drop-off kind at the angle fractions 0, 2/3 and 1 from
// the world z axis, against the closed forms of the drop-off curves, as
// one table for both; a kind the drop-off does not know (7) and an unknown
// direction both give the weight 1; a zero normal gives 1/2; the GPU
// uniforms of each kind; the colour blend's sides from images through the
// placement space, with its predefined outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ki/shader.h"
#include "ki/shading.h"
#include "shaders/amber/wrapped_map_fixture.h"
#include "support/files_support.h"

namespace amber_drop_off_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr KtNat32 kWorldZ = 8;

class DropOffBlendTest : public amber_test::WrappedMapTest {
 protected:
  void SetUp() override {
    WrappedMapTest::SetUp();
    x_ray = Keep(KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "x ray"));
    blend = Keep(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "colour blend"));
    ASSERT_TRUE(x_ray && blend);
  }
  static void SetEnum(KtShader s, const char *arg, KtNat32 v) {
    KtData cell = kv_cell_enum(v);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // A value the enumeration's constraint refuses, as a file read without
  // the constraint checks leaves it: written into the instance's argument.
  static void Force(KtShader s, const char *arg, KtNat32 v) {
    KtShaderData *d = KvShaderGetData(s);
    const KtNat32 index = KvShaderGetArgIndex(s, arg);
    ASSERT_TRUE(index != 0 && index < d->arg_count) << arg;
    d->args[index].value.n32 = v;
  }
  static void SetColour(KtShader s, const char *arg, float r, float g, float b) {
    KtData cell = kv_cell_triple(KI_TYPE_COLOUR, r, g, b);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // The point at (s, t) with its normal `across` (as a fraction of a right
  // angle) from +z towards +x, and "alpha" and "Co" marked.
  void Aim(double across, float u = 0.5f, float v = 0.5f) {
    Place(u, v);
    const double a = across * kPi / 2;
    g->N[0] = float(std::sin(a)), g->N[1] = 0, g->N[2] = float(std::cos(a));
    g->alpha = -1;
    g->Co[0] = g->Co[1] = g->Co[2] = -1;
  }
  void Run(KtShader s, KtNat32 entry = KI_SHADER_ENTRY_FULL) {
    ASSERT_EQ(KiShaderReset(s), 0u);
    ASSERT_EQ(KvShaderPerformExecution(s, g, entry), 0u);
  }
  KtShader x_ray = nullptr, blend = nullptr;
};

// The drop-off curves written from their definitions, with the curve
// parameter 0.5: kind 0 the angle fraction, 1 the angle over a half-turn
// (acos(c) / pi), 2 the contrast curve (linear at 0.5), 3 and 4 the
// constants, 5 the smoothstep of the fraction with its edge at 1 - 0.5.
double Curve(KtNat32 kind, double across) {
  const double c = std::cos(across * kPi / 2);
  switch (kind) {
    case 0: return across;
    case 1: return std::acos(c) / kPi;
    case 2: return across;
    case 3: return 1;
    case 4: return 0;
    case 5: {
      const double q = std::min(across / 0.5, 1.0);
      return q * q * (3 - 2 * q);
    }
    default: return 1;  // no curve of its own: the weight 1
  }
}

TEST_F(DropOffBlendTest, EachKindWeighsTheCoverageAndTheColoursAlike) {
  Set(x_ray, "min coverage", 0.2f);
  Set(x_ray, "max coverage", 0.9f);
  SetColour(blend, "primary colour", 0.1f, 0.5f, 0.9f);
  SetColour(blend, "secondary colour", 0.7f, 0.3f, 0.0f);
  for (KtShader s : {x_ray, blend}) SetEnum(s, "drop off direction", kWorldZ);
  for (KtNat32 kind : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
    for (KtShader s : {x_ray, blend}) {
      if (kind < 6) {
        SetEnum(s, "drop off type", kind);
      } else {
        Force(s, "drop off type", kind);
      }
    }
    for (double across : {0.0, 2.0 / 3, 1.0}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " at " << across);
      const double x = Curve(kind, across);
      Aim(across);
      Run(x_ray);
      EXPECT_NEAR(g->alpha, 0.2 + 0.7 * x, 2e-6);
      Aim(across);
      Run(blend);
      EXPECT_NEAR(g->Co[0], 0.1 + 0.6 * x, 2e-6);
      EXPECT_NEAR(g->Co[1], 0.5 - 0.2 * x, 2e-6);
      EXPECT_NEAR(g->Co[2], 0.9 - 0.9 * x, 2e-6);
    }
  }
  // An unknown direction fails the drop-off: the weight 1 (max coverage,
  // the secondary side); a zero normal weighs 1/2.
  for (KtShader s : {x_ray, blend}) SetEnum(s, "drop off type", 0), Force(s, "drop off direction", 9);
  Aim(0.5);
  Run(x_ray);
  EXPECT_FLOAT_EQ(g->alpha, 0.9f);
  Run(blend, KI_SHADER_ENTRY_PREVIEW);
  EXPECT_FLOAT_EQ(g->Co[1], 0.3f);
  for (KtShader s : {x_ray, blend}) SetEnum(s, "drop off direction", kWorldZ);
  Aim(0.5);
  g->N[0] = g->N[2] = 0;
  Run(x_ray);
  EXPECT_FLOAT_EQ(g->alpha, 0.55f);
  // min above max inverts the effect.
  Set(x_ray, "min coverage", 1);
  Set(x_ray, "max coverage", 0);
  Aim(1);
  Run(x_ray);
  EXPECT_FLOAT_EQ(g->alpha, 0);
}

// "DropOff" (the GPU's mode, sub-mode and curve) by kind, "Coverage" the
// two coverages, and the GPU-globals word set by load on the instance only.
TEST_F(DropOffBlendTest, TheGpuUniformsCarryTheKindsCode) {
  struct Code {
    KtNat32 kind;
    float x, y;
  };
  Set(x_ray, "curve parameter", 0.25f);
  Set(blend, "curve parameter", 0.25f);
  for (Code c : {Code{0, 1, 1}, Code{1, 1, 0}, Code{2, 1, 2}, Code{3, 0, 1}, Code{4, 0, 0}, Code{5, 1, 0}}) {
    for (auto [s, slot] : {std::pair{x_ray, 1}, std::pair{blend, 10}}) {
      SetEnum(s, "drop off type", c.kind);
      ASSERT_EQ(KiShaderReset(s), 0u);
      const KtFloat *d = Uniform(s, slot).value.f;
      EXPECT_EQ(d[0], c.x) << c.kind;
      EXPECT_EQ(d[1], c.y) << c.kind;
      EXPECT_EQ(d[2], 0.25f) << c.kind;
    }
  }
  Set(x_ray, "min coverage", 0.3f);
  ASSERT_EQ(KiShaderReset(x_ray), 0u);
  EXPECT_EQ(Uniform(x_ray, 0).value.f[0], 0.3f);
  EXPECT_EQ(Uniform(x_ray, 0).value.f[1], 1.0f);
  EXPECT_EQ(KvShaderGetData(x_ray)->flags[7], 64u);
  EXPECT_EQ(KvShaderGetData(blend)->flags[7], 0x620u);
}

// The primary side from an image, the secondary from its colour: black on
// the image's left half, white on its right, repeating every 6 along s
// (scale 2 x width 3) and 3 along t; the drop-off weight 0 (kind 4) shows
// the primary side alone, 1 (kind 3) the secondary.
TEST_F(DropOffBlendTest, ImageSidesRepeatThroughThePlacement) {
  KtImage *im = HalfImage(24);
  SetImage(blend, im);
  Set(blend, "scale", 2);
  Set(blend, "width", 3);
  Set(blend, "height", 1.5f);
  Set(blend, "softness", 0);
  SetColour(blend, "secondary colour", 0.25f, 0.5f, 0.75f);
  SetEnum(blend, "drop off type", 4);
  for (auto [u, white] : {std::pair{1.0f, false}, std::pair{4.0f, true}, std::pair{7.0f, false}, std::pair{10.0f, true}}) {
    for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      Aim(0, u, 1.0f);
      Run(blend, entry);
      EXPECT_NEAR(g->Co[0], white ? 1.0f : 0.0f, 1e-6f) << u << " entry " << entry;
      EXPECT_EQ(g->s, u) << "the coordinates put back";
    }
  }
  const KtShaderData *d = KvShaderGetData(blend);
  EXPECT_FLOAT_EQ(d->uniforms[9].value.f[0], 1.0f / 3) << "1 / y size";
  EXPECT_FLOAT_EQ(d->uniforms[9].value.f[1], 1.0f / 6) << "1 / x size";
  EXPECT_EQ(d->uniforms[9].value.f[2], 1.0f);
  EXPECT_EQ(d->uniforms[9].value.f[3], 0.0f);
  KtData x{}, y{}, shown{}, file{};
  ASSERT_EQ(KiShaderGetArg(blend, "wrapped x resolution", &x), 0u);
  ASSERT_EQ(KiShaderGetArg(blend, "wrapped y resolution", &y), 0u);
  EXPECT_EQ(x.value.i32, 16);
  EXPECT_EQ(y.value.i32, 8);
  ASSERT_EQ(KiShaderGetArg(blend, "shader image ptr", &shown), 0u);
  EXPECT_EQ(shown.value.ptr, im);
  SetEnum(blend, "drop off type", 3);
  Aim(0, 1.0f, 1.0f);
  Run(blend);
  EXPECT_FLOAT_EQ(g->Co[2], 0.75f) << "the secondary colour";
  // A file name that cannot be read, the image gone: the name is kept, no texture, the colour stands.
  SetImage(blend, nullptr);
  KtData name = kv_cell_string("no such blend.png");
  ASSERT_EQ(KiShaderSetArg(blend, "file name", &name), 0u);
  SetEnum(blend, "drop off type", 4);
  SetColour(blend, "primary colour", 0.5f, 0.5f, 0.5f);
  Aim(0, 4.0f, 1.0f);
  Run(blend);
  EXPECT_FLOAT_EQ(g->Co[0], 0.5f);
  ASSERT_EQ(KiShaderGetArg(blend, "shader image file", &file), 0u);
  ASSERT_NE(file.value.str, nullptr);
  EXPECT_STREQ(file.value.str, "no such blend.png");
  EXPECT_EQ(d->uniforms[0].value.ptr, nullptr);
}

// Each text as the program assembly places it: its uniforms declared, the
// "KVD drop off" library before it, the body inside a function of the
// outputs and the coordinates; glslangValidator compiles and links it.
TEST_F(DropOffBlendTest, TheGlslTextsPassTheReferenceCompiler) {
  const std::string library = velum_test::ReadFile(VELUM_AMBER_DROP_OFF_GLSL);
  ASSERT_FALSE(library.empty());
  struct Text {
    KtShader shader;
    const char *uniforms, *call;
  };
  const Text texts[] = {
      {x_ray, "uniform vec4 Coverage;\nuniform vec4 DropOff;\n", "float Alpha = 1.0; body(Alpha, TexCoordsv);"
       " gl_FragColor = vec4(Alpha);"},
      {blend,
       "uniform vec4 Params;\nuniform vec4 DropOff;\nuniform sampler2D TextureMap1;\nuniform sampler2D TextureMap2;\n"
       "uniform vec3 PrimaryColour;\nuniform vec3 SecondaryColour;\n",
       "vec3 Co = vec3(0.0); body(Co, TexCoordsv); gl_FragColor = vec4(Co, 1.0);"},
  };
  for (const Text &t : texts) {
    const char *glsl = nullptr;
    ASSERT_EQ(KvShaderGetSource(t.shader, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_NE(glsl, nullptr);
    const bool colour = t.shader == blend;
    const std::string program = std::string("#version 120\nvarying vec3 N;\nvarying vec3 EyeVec;\nvarying vec4 TexCoordsv;\n") +
                                library + t.uniforms + "void body(inout " + (colour ? "vec3 Co" : "float Alpha") +
                                ", vec4 TexCoords)\n{\n" + glsl + "\n}\nvoid main() { " + t.call + " }\n";
    const std::string path = testing::TempDir() + (colour ? "/amber_colour_blend.frag" : "/amber_x_ray.frag");
    std::ofstream(path) << program;
    EXPECT_EQ(std::system(("glslangValidator -l '" + path + "' >/dev/null").c_str()), 0) << program;
    std::remove(path.c_str());
  }
}

// A shared image kept as the secondary side holds a reference of the
// instance's own: its caller's destroy leaves it for the next uniforms run
// and the shading (ASan reports a use after free otherwise), and the
// instance's unload frees it (ASan reports the leak otherwise).
TEST_F(DropOffBlendTest, AKeptSecondaryImageOutlivesItsCallersDestroy) {
  KtImage *im = HalfImage(24, false);
  im->ShareMarker = KI_IMAGE_SHARE_MARKER, im->RefCount = 1;
  SetImage(blend, im, "secondary image", KI_TYPE_POINTER);
  Set(blend, "softness", 0);
  SetEnum(blend, "drop off type", 3);  // the secondary side alone
  ASSERT_EQ(KiShaderReset(blend), 0u);
  EXPECT_EQ(im->RefCount, 2u);
  EXPECT_EQ(KiImageDestroy(im), 0u);  // the caller lets go; the argument still names it
  for (auto [u, white] : {std::pair{0.25f, false}, std::pair{0.75f, true}}) {
    Aim(0, u, 0.5f);
    Run(blend);
    EXPECT_NEAR(g->Co[1], white ? 1.0f : 0.0f, 1e-6f) << u;
  }
  EXPECT_EQ(im->RefCount, 1u) << "one hold however many runs";
}

}  // namespace
}  // namespace amber_drop_off_test
