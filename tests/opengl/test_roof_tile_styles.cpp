// The roof tiles' eight GLSL style functions (the shader's utility text)
// run on llvmpipe: the tile numbers, values and attenuations worked out by
// hand at chosen points (229 at (0.25, 1.25) of the flat style, a negative
// whole coordinate's fl and GLSL fraction, the classic's and spanish's
// edge branches), and, over a grid of (s, t) with the instance's own
// uniforms, the tile or gap of every style on at least 99 % of the grid
// as the roof-tile pattern's point samples give it (the soft edges, thin
// here, are where the two may part).
#include <string>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "opengl/glsl_harness.h"
#include "system/kit/cells.h"

namespace {

const char *const kStyleVertex = "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }\n";
const char *const kStyleNames[8] = {"flat", "scalloped", "diamond", "hexagonal", "classic", "espana", "spanish", "roma"};
constexpr int kGridW = 64, kGridH = 64;

class RoofTileStyles : public velum_test::GLSLProgramTest {
 protected:
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    GLSLProgramTest::TearDown();
  }
  KtShader Roof(KtNat32 style) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped roof tiles");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    made_.push_back(s);
    const KtData p = kv_cell_enum(style), fuzz = kv_cell_float(0.01f), white = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
    EXPECT_EQ(KiShaderSetArg(s, "pattern", &p), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "fuzz", &fuzz), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "tile colour 2", &white), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "tile colour 1", &white), 0u);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  // The style function of `style` at `coords` (a uniform "At", or the grid
  // of (s, t) times Param3.zw): (value, tile number, attenuation, 0) per pixel.
  std::vector<float> Run(KtShader s, KtNat32 style, bool grid, const KtFloat at[2], int w, int h) {
    const char *utility = nullptr;
    EXPECT_EQ(KvShaderGetSource(s, 101, &utility), 0u);
    if (!utility) return {};
    std::string fragment = "uniform vec4 Param1;\nuniform vec4 Param2;\nuniform vec4 Param3;\nuniform vec4 Param4;\n"
                           "uniform vec2 At;\n";
    fragment += utility;
    fragment += "\nvoid main() {\n  vec2 cell = floor(gl_FragCoord.xy);\n";
    fragment += grid ? "  vec2 coords = vec2(cell.x * 0.0625 - 1.5, cell.y * 0.0625 - 1.5) * Param3.zw;\n"
                     : "  vec2 coords = At;\n";
    fragment += "  vec4 r = vec4(0.0);\n  float a = 0.0;\n  glsl_tile_colour_" + std::string(kStyleNames[style]) +
                "(coords, Param2, Param1, Param3, Param4, r, a);\n  gl_FragColor = vec4(r.x, r.y, a, 0.0);\n}\n";
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(kStyleVertex, fragment.c_str());
    EXPECT_NE(p, nullptr) << fragment;
    if (!p) return {};
    KiOpenGLGLSLProgramBind(p);
    const KtShaderData *d = KvShaderGetData(s);
    const char *names[4] = {"Param1", "Param2", "Param3", "Param4"};
    for (KtNat32 i = 0; i < 4; ++i) KiOpenGLGLSLProgramUniform4fv(p, names[i], d->uniforms[3 + i].value.f);
    KiOpenGLGLSLProgramUniform2fv(p, "At", at);
    std::vector<float> out = GLSLProgramTest::Run(w, h);
    KiOpenGLGLSLProgramBind(nullptr);
    KiOpenGLGLSLProgramDestroy(p);
    return out;
  }
  std::vector<KtShader> made_;
};

TEST_F(RoofTileStyles, TileNumbersAndBranchesAtChosenPoints) {
  struct Case {
    KtNat32 style;
    KtFloat x, y;
    float number, attenuation;
  } cases[] = {
      {0, 0.25f, 0.25f, 0, 0},     // first row: tile 0
      {0, 0.25f, 1.25f, 229, 0},   // second row, shifted below 0: (0 x 2 + 1) x 230 + fl(-0.25)
      {0, -1, 0.25f, -2, 0},       // fl(-1) = -2
      {4, 0.2f, 1.5f, 460, 0.97f},  // classic at sc2 = 0.2: the last branch, wave -1
      {6, 0, 0.25f, 0, 0.7f},      // spanish at s2 = 0: 0 raised to 0.6, then + 0.1
  };
  for (const Case &c : cases) {
    KtShader s = Roof(c.style);
    ASSERT_NE(s, nullptr);
    const KtFloat at[2] = {c.x, c.y};
    const std::vector<float> r = Run(s, c.style, false, at, 1, 1);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1], c.number) << kStyleNames[c.style] << " at " << c.x << ", " << c.y;
    EXPECT_NEAR(r[2], c.attenuation, 1e-6) << kStyleNames[c.style];
  }
  // GLSL's fraction of -1 is 0 (Cg's form gives 1): the flat tile's left
  // edge, in the gap.
  KtShader flat = Roof(0);
  const KtFloat left[2] = {-1, 0.25f};
  EXPECT_EQ(Run(flat, 0, false, left, 1, 1)[0], 0.0f);
  const char *cg = nullptr;
  ASSERT_EQ(KvShaderGetSource(flat, 100, &cg), 0u);
  ASSERT_NE(cg, nullptr);
  EXPECT_NE(std::string(cg).find("v >= 0.0 ? fmod(v, 1.0) : 1.0 + fmod(v, 1.0)"), std::string::npos);
  // Both texts define the eight functions in one order, under their language's names.
  const char *glsl = nullptr;
  ASSERT_EQ(KvShaderGetSource(flat, 101, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  const char *const order[2][8] = {
      {"void cg_tile_colour_flat(float2 coords, float4 P2, float4 P1, float4 P3, float4 P4",
       "void cg_tile_colour_scalloped(", "void cg_tile_colour_diamond(", "void cg_tile_colour_hexagonal(",
       "void cg_tile_colour_espana(", "void cg_tile_colour_spanish(", "void cg_tile_colour_roma(",
       "void cg_tile_colour_classic("},
      {"void glsl_tile_colour_flat(vec2 coords, vec4 P2, vec4 P1, vec4 P3, vec4 P4",
       "void glsl_tile_colour_scalloped(", "void glsl_tile_colour_diamond(", "void glsl_tile_colour_hexagonal(",
       "void glsl_tile_colour_espana(", "void glsl_tile_colour_spanish(", "void glsl_tile_colour_roma(",
       "void glsl_tile_colour_classic("}};
  for (int language = 0; language < 2; ++language) {
    const std::string text = language ? glsl : cg;
    size_t at = 0;
    for (const char *name : order[language]) {
      const size_t found = text.find(name);
      ASSERT_NE(found, std::string::npos) << name;
      EXPECT_GT(found, at) << name << " after the one before";
      at = found;
    }
  }
  EXPECT_EQ(std::string(glsl).find("cg_"), std::string::npos) << "no Cg name in the GLSL text";
}

TEST_F(RoofTileStyles, TilesAndGapsAreThePatternsOnTheGrid) {
  for (KtNat32 style = 0; style < 8; ++style) {
    KtShader s = Roof(style);
    ASSERT_NE(s, nullptr);
    const KtFloat at[2] = {0, 0};
    const std::vector<float> gpu = Run(s, style, true, at, kGridW, kGridH);
    ASSERT_EQ(gpu.size(), size_t(kGridW) * kGridH * 4);
    int agree = 0;
    for (int y = 0; y < kGridH; ++y)
      for (int x = 0; x < kGridW; ++x) {
        KtShaderGlobals &g = *KiShaderGetGlobals();  // the pattern samples the thread's point
        g.s = x * 0.0625f - 1.5f, g.t = y * 0.0625f - 1.5f;
        ASSERT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_PREVIEW), 0u);
        const bool cpu_gap = g.Co[0] == 0 && g.Co[1] == 0 && g.Co[2] == 0;
        const bool gpu_gap = gpu[(size_t(y) * kGridW + x) * 4] < 0.5f;
        agree += cpu_gap == gpu_gap;

      }
    EXPECT_GE(agree, kGridW * kGridH * 99 / 100) << kStyleNames[style] << ": " << agree << " of " << kGridW * kGridH;
  }
}

}  // namespace
