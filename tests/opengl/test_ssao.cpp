// The public GLSL programs and the screen-space occlusion's texts on the
// headless llvmpipe context: a text that does not compile or link gives
// null with diagnostic 1465 carrying the compiler's log; uniforms by name,
// an unknown one ignored. The nine occlusion texts are held to
// glslangValidator and linked by Mesa; the occlusion program, run over
// depth data written here, leaves a camera-facing plane exactly unoccluded
// and darkens the foot of a step by the horizon sine worked out here.
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/opengl_extensions.h"
#include "ki/opengl_device.h"
#include "ki/driver_ids.h"
#include "opengl/gl_image_engine.h"
#include "opengl/glsl_harness.h"
#include "support/diagnostics_support.h"
#include "support/gl_support.h"

namespace gl_ssao {

using velum_test::GLSLProgramTest;

constexpr KtInt32 kNoProgram = 1465;

std::string SourceText(const std::string &name) {
  std::ifstream in(std::string(VELUM_OPENGL_SSAO) + "/" + name + ".glsl");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char *const kVertex = "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }\n";

TEST_F(GLSLProgramTest, ABrokenTextGivesNullAndTheCompilersLog) {
  velum_test::DiagnosticRecorder recorder;
  const struct {
    const char *vertex, *fragment, *in_log;
  } cases[] = {
      {"void main() { gl_Position = undeclared; }\n", "void main() { gl_FragColor = vec4(1.0); }\n", "undeclared"},
      {kVertex, "void main() { gl_FragColor = vec3(1.0) }\n", "error"},
      // compiles, but the varying the fragment reads is never written
      {kVertex, "varying vec3 missing; void main() { gl_FragColor = vec4(missing, 1.0); }\n", ""},
  };
  for (const auto &c : cases) {
    recorder.Seen().clear();
    EXPECT_EQ(KiOpenGLGLSLProgramCreate(c.vertex, c.fragment), nullptr) << c.fragment;
    const auto seen = recorder.With(kNoProgram);
    ASSERT_EQ(seen.size(), 1u) << c.fragment;
    EXPECT_EQ(seen[0].status, KI_STATUS_WARNING);
    EXPECT_EQ(seen[0].module, KtNat32(KI_MODULE_REALTIME));
    EXPECT_NE(seen[0].Text(0).find(c.in_log), std::string::npos) << seen[0].Text(0);
  }
  EXPECT_EQ(KiOpenGLGLSLProgramCreate(nullptr, kVertex), nullptr);
  EXPECT_EQ(KiOpenGLGLSLProgramDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLSLProgramTest, UniformsAreSetByNameAndAnUnknownNameIsIgnored) {
  KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(
      kVertex,
      "uniform int i; uniform float f; uniform vec2 v2; uniform vec3 v3; uniform vec4 v4;\n"
      "void main() { gl_FragColor = vec4(float(i) + f, v2.x + v2.y, v3.x + v3.y + v3.z, v4.x + v4.y + v4.z + v4.w); }\n");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiOpenGLGLSLProgramBind(p), 0u);
  const KtInt32 i = 3;
  const KtFloat f = 0.25f, v2[2] = {1, 2}, v3[3] = {1, 2, 4}, v4[4] = {1, 2, 4, 8};
  EXPECT_EQ(KiOpenGLGLSLProgramUniform1iv(p, "i", &i), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform1fv(p, "f", &f), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform2fv(p, "v2", v2), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform3fv(p, "v3", v3), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform4fv(p, "v4", v4), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform1fv(p, "no such uniform", &f), 0u);
  const std::vector<float> out = Run(2, 2);
  EXPECT_EQ(out[0], 3.25f);
  EXPECT_EQ(out[1], 3.0f);
  EXPECT_EQ(out[2], 7.0f);
  EXPECT_EQ(out[3], 15.0f);
  EXPECT_EQ(KiOpenGLGLSLProgramBind(nullptr), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramDestroy(p), 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Vertex and fragment text of each occlusion program.
const std::pair<const char *, const char *> kPrograms[] = {
    {"glslAODataGenVert", "glslAODataGenFrag"}, {"glslSSAOVert", "glslSSAOFrag"},
    {"glslSSAOVert", "glslBlurXFrag"},          {"glslSSAOVert", "glslBlurYFrag"},
    {"glslAOBlendVert", "glslAOBlendFrag"},     {"glslAOBlendVert", "glslAOCopyTileFrag"},
};

TEST_F(GLSLProgramTest, TheOcclusionTextsPassGlslangAndLinkOnMesa) {
#ifdef VELUM_GLSLANG
  for (const auto &[vertex, fragment] : kPrograms) {
    const std::string base = testing::TempDir() + "ssao_" + fragment;
    std::ofstream(base + ".vert") << SourceText(vertex);
    std::ofstream(base + ".frag") << SourceText(fragment);
    const std::string command = std::string(VELUM_GLSLANG) + " -d -l " + base + ".vert " + base + ".frag 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string log;
    char buffer[1024];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) log.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << fragment << "\n" << log;
    std::remove((base + ".vert").c_str()), std::remove((base + ".frag").c_str());
  }
#else
  GTEST_FAIL() << "glslangValidator was not found at configure time";
#endif
  velum_test::DiagnosticRecorder recorder;
  for (const auto &[vertex, fragment] : kPrograms) {
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(SourceText(vertex).c_str(), SourceText(fragment).c_str());
    ASSERT_NE(p, nullptr) << fragment;
    EXPECT_EQ(KiOpenGLGLSLProgramDestroy(p), 0u);
  }
  EXPECT_TRUE(recorder.With(kNoProgram).empty());
}

// The occlusion program over hand-made data: an orthographic view one eye
// unit per pixel, one direction (the random texture turns nothing and
// jitters nothing), radius 8 pixels in 4 steps: increments of 2 pixels.
class OcclusionTest : public GLSLProgramTest {
 protected:
  static constexpr int kW = 64, kH = 8;
  std::vector<float> Occlusion(const std::vector<float> &data) {
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(SourceText("glslSSAOVert").c_str(), SourceText("glslSSAOFrag").c_str());
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    const std::vector<float> unturned(64 * 64 * 4, 0.0f);
    std::vector<float> random = unturned;
    for (size_t i = 0; i < random.size(); i += 4) random[i] = 1.0f;  // (cos 0, sin 0, jitter 0)
    const GLuint data_texture = FloatTexture(kW, kH, data.data()), random_texture = FloatTexture(64, 64, random.data());
    glActiveTexture(GL_TEXTURE1), glBindTexture(GL_TEXTURE_2D, random_texture);
    glActiveTexture(GL_TEXTURE0), glBindTexture(GL_TEXTURE_2D, data_texture);
    KiOpenGLGLSLProgramBind(p);
    const KtInt32 unit0 = 0, unit1 = 1;
    KiOpenGLGLSLProgramUniform1iv(p, "AOBuffer", &unit0);
    KiOpenGLGLSLProgramUniform1iv(p, "randomTex", &unit1);
    const auto f1 = [&](const char *name, KtFloat v) { KiOpenGLGLSLProgramUniform1fv(p, name, &v); };
    const auto f2 = [&](const char *name, KtFloat x, KtFloat y) {
      const KtFloat v[2] = {x, y};
      KiOpenGLGLSLProgramUniform2fv(p, name, v);
    };
    f2("stNormalisation", kW / 64.0f, kH / 64.0f);
    f1("g_NumSteps", 4), f1("g_NumDir", 1), f1("g_RDim", 0), f1("g_R", 8), f1("g_AngleBias", 0);
    f1("g_Attenuation", 0), f1("g_Contrast", 1), f1("g_DepthBias", 1e9f), f1("g_OrthoView", 1);
    f1("g_ToleranceTest", 0), f1("g_TiledViewParamsA", 1);
    const KtFloat params_b[4] = {1, 1, 0, 0};
    KiOpenGLGLSLProgramUniform4fv(p, "g_TiledViewParamsB", params_b);
    f2("g_FocalLen", 2.0f / kW, 2.0f / kH), f2("g_InvFocalLen", kW / 2.0f, kH / 2.0f);
    f2("g_Resolution", kW, kH), f2("g_InvResolution", 1.0f / kW, 1.0f / kH), f2("g_DepthRange", 1, 0.01f);
    std::vector<float> out = Run(kW, kH);
    KiOpenGLGLSLProgramBind(nullptr);
    KiOpenGLGLSLProgramDestroy(p);
    glDeleteTextures(1, &data_texture), glDeleteTextures(1, &random_texture);
    return out;
  }
  // Data of camera-facing planes: eye depth -depth(column).
  template <typename Depth>
  static std::vector<float> Planes(Depth depth) {
    std::vector<float> data(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float *t = &data[(size_t(y) * kW + x) * 4];
        t[0] = 0, t[1] = 0, t[2] = -1, t[3] = -depth(x);
      }
    return data;
  }
};

TEST_F(OcclusionTest, ACameraFacingPlaneIsNotDarkened) {
  const std::vector<float> out = Occlusion(Planes([](int) { return 5.0f; }));
  ASSERT_EQ(out.size(), size_t(kW) * kH * 4);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 1.0f) << i;
}

TEST_F(OcclusionTest, TheFootOfAStepIsDarkenedByTheHorizonSine) {
  constexpr int kEdge = 40;  // columns from 40 on stand 2 units nearer
  const std::vector<float> out = Occlusion(Planes([](int x) { return x < kEdge ? 5.0f : 3.0f; }));
  ASSERT_EQ(out.size(), size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The first sample past the edge, 2 pixels at a time, is the horizon;
      // the rest see it lower. None within 4 steps: unoccluded.
      const int m = kEdge - x, j = (m + 1) / 2;
      double expected = 1;
      if (m > 0 && j <= 4) {
        const double elevation = 2.0 / (2 * j);
        expected = 1 - elevation / std::sqrt(1 + elevation * elevation);
      }
      EXPECT_NEAR(out[(size_t(y) * kW + x) * 4], expected, 1e-5) << x << "," << y;
      if (expected == 1) {
        EXPECT_EQ(out[(size_t(y) * kW + x) * 4], 1.0f) << x << "," << y;
      }
    }
}

// Frames with occlusion at 256 x 256: an orthographic view straight down
// onto a plane at z = 0, 32 pixels a unit, lit by an ambient light alone,
// with or without a box [-1, 1]^2 x [0, 1] standing on it. Occlusion in
// pixel radius (mode 2), 8 pixels of the half-size buffer.
class GLSSAOFrameTest : public ::testing::Test {
 protected:
  static constexpr KtNat32 kSize = 256;
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    KtDouble volume[6] = {};
    engine_.StartFacingZ(kSize, 10, 8.0, volume);
    if (HasFatalFailure()) return;
    Enum(KI_CONTROL_OPENGL_LIGHTING, 2);
    KtData on = kv_cell_boolean(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &on), 0u);
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    using Corner = std::array<KtFloat, 3>;
    plane_ = Mesh({{Corner{-4, -4, 0}, Corner{4, -4, 0}, Corner{4, 4, 0}, Corner{-4, 4, 0}}});
    const Corner p[8] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    box_ = Mesh({{p[4], p[5], p[6], p[7]}, {p[0], p[1], p[5], p[4]}, {p[1], p[2], p[6], p[5]}, {p[2], p[3], p[7], p[6]},
                 {p[3], p[0], p[4], p[7]}});
    KtShader ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
    ASSERT_NE(ambient, nullptr);
    lights_ = KiShaderReferenceCreate(ambient);
    KtData grey = kv_cell_triple(KI_TYPE_COLOUR, 0.8f, 0.8f, 0.8f), one = kv_cell_float(9);
    ASSERT_EQ(KiShaderSetArg(ambient, "colour", &grey), 0u);
    ASSERT_EQ(KiShaderSetArg(ambient, "intensity", &one), 0u);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    Enum(KI_CONTROL_OPENGL_AO_DISPLAY, 1);
    Float(KI_CONTROL_OPENGL_AO_RADIUS, 8);
    Float(KI_CONTROL_OPENGL_AO_DEPTH_BIAS, 1);
    Float(KI_CONTROL_OPENGL_AO_CONTRAST, 1);
    Float(KI_CONTROL_OPENGL_AO_ANGLE_BIAS, 0);
    Float(KI_CONTROL_OPENGL_AO_BLUR_RADIUS, 2);
  }
  void TearDown() override {
    if (!engine_.up) return;
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    for (KtPrim p : {plane_, box_})
      if (p) KiPrimitiveDestroy(p);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    if (material_) KiMaterialDestroy(material_);
    engine_.Stop();
  }
  static void Enum(KtNat32 id, KtEnum value) {
    KtData cell = kv_cell_enum(value);
    ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  static void Float(KtNat32 id, KtFloat value) {
    KtData cell = kv_cell_float(value);
    ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  KtPrim Mesh(const std::vector<std::array<std::array<KtFloat, 3>, 4>> &faces) {
    return velum_test::FlatQuadMesh(faces, material_);
  }
  void Scene(bool with_box) {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    list_ = KiPrimitiveReferenceCreate(plane_);
    if (with_box) list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(box_));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  // The frame's grey levels (mean of R, G and B), top row first.
  std::vector<double> Frame(KtEnum mode, KtEnum display = 1) {
    Enum(KI_CONTROL_OPENGL_AO_MODE, mode);
    Enum(KI_CONTROL_OPENGL_AO_DISPLAY, display);
    velum_test::DiagnosticRecorder seen;
    EXPECT_EQ(KiOpenGLRender(), 0u);
    EXPECT_TRUE(seen.With(939).empty()) << "no GL error";
    std::vector<double> grey(size_t(kSize) * kSize);
    const KtImage *image = engine_.image;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        const auto *p = static_cast<const unsigned char *>(image->Data) + size_t(y) * image->RowOffset + 3 * x;
        grey[size_t(y) * kSize + x] = (p[0] + p[1] + p[2]) / 3.0;
      }
    return grey;
  }
  // Pixels from the box's outline, in image pixels (0 inside it).
  static double FromBox(KtNat32 x, KtNat32 y) {
    const double u = std::fabs((x + 0.5) - kSize / 2.0) - 32, v = std::fabs((y + 0.5) - kSize / 2.0) - 32;
    return std::sqrt(std::max(u, 0.0) * std::max(u, 0.0) + std::max(v, 0.0) * std::max(v, 0.0));
  }

  velum_test::GLImageEngine engine_;
  KtMaterial material_ = nullptr;
  KtPrim plane_ = nullptr, box_ = nullptr;
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

TEST_F(GLSSAOFrameTest, ACameraFacingPlaneIsNotDarkenedAtEitherQuality) {
  Scene(false);
  const std::vector<double> plain = Frame(0);
  ASSERT_GT(plain[kSize * kSize / 2 + kSize / 2], 100);  // the lit plane
  for (KtEnum quality : {0u, 1u}) {
    Enum(KI_CONTROL_OPENGL_AO_QUALITY, quality);
    EXPECT_EQ(Frame(2), plain) << quality;
    const std::vector<double> occlusion = Frame(2, 0);
    for (size_t i = 0; i < occlusion.size(); ++i) ASSERT_EQ(occlusion[i], 255) << quality << " pixel " << i;
  }
}

TEST_F(GLSSAOFrameTest, ABoxDarkensThePlaneOnlyWithinTheRadiusOfItsFoot) {
  Scene(true);
  const std::vector<double> plain = Frame(0);
  for (KtEnum quality : {0u, 1u}) {
    Enum(KI_CONTROL_OPENGL_AO_QUALITY, quality);
    const std::vector<double> occluded = Frame(2), occlusion = Frame(2, 0);
    // Within reach of the box: the walk's 4 whole-pixel increments of 2 and
    // a jitter of at most one more (10), the blur's 2 and 1 for the
    // enlargement, in pixels of the half-size buffer: 26 image pixels.
    size_t darkened = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        const size_t i = size_t(y) * kSize + x;
        const double d = FromBox(x, y);
        if (d > 26) {
          ASSERT_EQ(occluded[i], plain[i]) << quality << " at " << x << "," << y;
        }
        if (d > 0 && d < 4 && occluded[i] < plain[i] - 10) ++darkened;
        if (d == 0 && std::max(std::fabs(x + 0.5 - 128.0), std::fabs(y + 0.5 - 128.0)) < 10) {
          ASSERT_EQ(occluded[i], plain[i]) << "the box's top is flat";
        }
        // display 1 is the plain frame times display 0's image
        ASSERT_NEAR(occluded[i], plain[i] * occlusion[i] / 255, 1.01) << quality << " at " << x << "," << y;
      }
    EXPECT_GT(darkened, size_t(4 * 64 * 3)) << "the foot of each side is darkened, quality " << quality;
  }
}

TEST_F(GLSSAOFrameTest, WithoutProgrammableShadingOcclusionWarnsOnceAndLeavesTheFrame) {
  Scene(true);
  const std::vector<double> plain = Frame(0);
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &off), 0u);
  velum_test::DiagnosticRecorder seen;
  Enum(KI_CONTROL_OPENGL_AO_MODE, 2);
  for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(seen.With(1466).size(), 1u);
  EXPECT_EQ(Frame(2), plain);
}

TEST_F(GLSSAOFrameTest, TheRandomRotationsAreTheSharedGeneratorsDraws) {
  // (cos a, sin a, r2, 0) with a = r1 2 pi / directions, r1 and r2 the shared generator's draws.
  Scene(false);
  Enum(KI_CONTROL_OPENGL_AO_QUALITY, 1);
  ASSERT_EQ(KiRandomInitialise(77), 0u);
  Frame(2);
  const KtFloat after = KiRandomFloat();
  unsigned short x[3] = {0x330E, 77, 0};
  for (size_t i = 0; i < 2 * 64 * 64; ++i) erand48(x);
  EXPECT_NEAR(after, std::ldexp(double(nrand48(x)), -31), 1e-7) << "the frame drew 8192 values";
}

TEST_F(GLSSAOFrameTest, TiledOcclusionAgreesWithTheUntiledAwayFromTheBorder) {
  Scene(true);
  Enum(KI_CONTROL_OPENGL_AO_QUALITY, 3);
  KtData steps = kv_cell_nat32(6), directions = kv_cell_nat32(8), shift = kv_cell_int32(1), border = kv_cell_float(0.25f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_AO_CUSTOM_STEPS, &steps), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_AO_CUSTOM_DIRECTIONS, &directions), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_AO_CUSTOM_RESOLUTION_SHIFT, &shift), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_AO_TILE_BORDER, &border), 0u);
  const auto level = [](KtNat32 l) {
    KtData cell = kv_cell_nat32(l);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_AO_CUSTOM_TILE_LEVEL, &cell), 0u);
  };
  level(1);  // a buffer twice the size, one pass
  const std::vector<double> whole = Frame(2, 0);
  level(0);  // four tiles of the image's size with their borders
  const std::vector<double> tiled = Frame(2, 0);
  double most = 0;
  size_t dark = 0;
  for (KtNat32 y = 16; y < kSize - 16; ++y)
    for (KtNat32 x = 16; x < kSize - 16; ++x) {
      const size_t i = size_t(y) * kSize + x;
      most = std::max(most, std::fabs(whole[i] - tiled[i]));
      dark += whole[i] < 245;
    }
  // Tiles and borders are whole multiples of the random texture's 64
  // texels, so both walk with the same rotations: equal in fact.
  EXPECT_LE(most, 4.0);
  EXPECT_GT(dark, size_t(500)) << "the box's foot is darkened in both";
}

// The occlusion's objects are kept from frame to frame and remade for a new
// size or share group: frames at two sizes in turn, and a frame after every
// context was remade under the same identifier, are each byte for byte the
// frame a fresh module renders at that size from the same random draws.
class GLSSAOKeptDataTest : public GLSSAOFrameTest {
 protected:
  static constexpr KtNat32 kOther = 192;  // a buffer of 96, not a multiple of the 64 random texels
  void TearDown() override {
    KtData into = kv_cell_pointer(KI_TYPE_GENERIC_PTR, engine_.image);
    if (engine_.up) {
      EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &into), 0u);
    }
    if (other_) KiImageDestroy(other_);
    GLSSAOFrameTest::TearDown();
  }
  // The frame's bytes at size 256 (the fixture's image) or kOther.
  std::vector<unsigned char> At(KtNat32 size, KtEnum mode = 2) {
    if (!other_) {
      other_ = KiImageCreate();
      other_->Width = other_->Height = kOther;
      EXPECT_EQ(KiImageAllocateData(other_), 0u);
    }
    KtImage *image = size == kSize ? engine_.image : other_;
    KtData into = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &into), 0u);
    EXPECT_EQ(KiViewSetResolution(KiViewGet(), size, size, 1.0), 0u);
    Enum(KI_CONTROL_OPENGL_AO_MODE, mode);
    velum_test::DiagnosticRecorder seen;
    EXPECT_EQ(KiOpenGLRender(), 0u);
    const auto errors = seen.With(939);
    EXPECT_TRUE(errors.empty()) << "a GL error at " << size << ": " << (errors.empty() ? "" : errors[0].Text(0));
    const auto *bytes = static_cast<const unsigned char *>(image->Data);
    std::vector<unsigned char> out;
    for (KtNat32 y = 0; y < size; ++y) {
      const unsigned char *row = bytes + size_t(y) * image->RowOffset;
      out.insert(out.end(), row, row + 3 * size);
    }
    return out;
  }
  // A fresh module's frame: the module's GL side terminated and started
  // again (no record, no contexts), the generator reseeded.
  std::vector<unsigned char> Fresh(KtNat32 size) {
    Restart();
    return At(size);
  }
  static void Restart() {
    EXPECT_EQ(KiOpenGLTerminate(), 0u);
    EXPECT_EQ(KiOpenGLInitialise(), 0u);
    EXPECT_EQ(KiRandomInitialise(77), 0u);
  }
  KtImage *other_ = nullptr;
};

TEST_F(GLSSAOKeptDataTest, TwoSizesInTurnEachGiveAFreshModulesFrame) {
  Scene(true);
  Enum(KI_CONTROL_OPENGL_AO_QUALITY, 1);
  const std::vector<unsigned char> fresh[2] = {Fresh(kSize), Fresh(kOther)};
  EXPECT_NE(fresh[0], At(kSize, 0)) << "the box's foot is darkened";
  EXPECT_NE(fresh[1], At(kOther, 0));
  Restart();
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 2; ++i) {
      const KtNat32 size = i ? kOther : kSize;
      EXPECT_EQ(At(size), fresh[i]) << "size " << size << ", round " << round;
    }
}

TEST_F(GLSSAOKeptDataTest, AContextRemadeUnderTheSameIdentifierGetsItsOwnObjects) {
  // The occlusion image alone (display 0): the material pass, whose own
  // programs are kept by identifier, is not drawn.
  Scene(true);
  Enum(KI_CONTROL_OPENGL_AO_QUALITY, 1);
  Enum(KI_CONTROL_OPENGL_AO_DISPLAY, 0);
  const std::vector<unsigned char> fresh = Fresh(kSize);
  EXPECT_NE(fresh, std::vector<unsigned char>(fresh.size(), 255)) << "the box's foot is darkened";
  Restart();
  ASSERT_EQ(At(kSize), fresh);
  // Every context and pixel format destroyed: the next frame's context is
  // made anew and answers identifier 1 again, and the old names are not its.
  ASSERT_EQ(KiOGLDrvReleaseState(), 0u);
  EXPECT_EQ(KiRandomInitialise(77), 0u);
  EXPECT_EQ(At(kSize), fresh);
  EXPECT_EQ(KiOpenGLTerminate(), 0u) << "the remade record is deleted in its own context";
  EXPECT_EQ(KiOpenGLInitialise(), 0u);
}

}  // namespace gl_ssao
